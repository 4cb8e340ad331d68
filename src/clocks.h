#pragma once

int clocks_test(void);
