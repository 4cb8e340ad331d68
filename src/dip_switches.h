#pragma once

int dip_switches_test(void);
