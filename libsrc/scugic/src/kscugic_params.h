// Hardware parameters of the SoC's GICv3 interrupt controller, fixed at
// build time: one controller, seen from the application processor.
#pragma once

#define KPAR_SCUGIC_NUM_INSTANCES 1U

#define KPAR_SCUGIC_0_DEVICE_ID 0U
#define KPAR_SCUGIC_0_DIST_BASEADDR 0xF9000000U
// The memory-mapped CPU interface: kept in the table, never accessed (the
// CPU interface is used through its system registers).
#define KPAR_SCUGIC_0_CPU_BASEADDR 0xF9040000U
