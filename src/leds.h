#pragma once

int leds_test(void);
