// DIP-switch test: the operator turns all four switches on, then all off.
#pragma once

int dip_switches_test(void);
