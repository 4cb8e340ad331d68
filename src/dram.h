#pragma once

int dram_test(void);
