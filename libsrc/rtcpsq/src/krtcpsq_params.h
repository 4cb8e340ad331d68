// Hardware parameters of the SoC's real-time clock, fixed at build time.
#pragma once

#define KPAR_KRTCPSQ_NUM_INSTANCES 1U

#define KPAR_KRTCPSQ_0_DEVICE_ID 0U
#define KPAR_KRTCPSQ_0_BASEADDR 0xF12A0000U
#define KPAR_KRTCPSQ_0_HIGHADDR 0xF12AFFFFU
