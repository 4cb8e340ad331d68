// LED test: fixed light patterns for the operator to watch.
#pragma once

int leds_test(void);
