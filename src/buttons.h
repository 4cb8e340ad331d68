// Push-button test: the operator presses SW4, then SW5, then either.
#pragma once

#include "kov_types.h"

int buttons_test(void);
// Waits for a press of one of the buttons in the mask, then for both
// buttons to be up. TEST_PASSED or TEST_FAILED (a wait ran out).
int ReadButton(u32 button);
