/*
 * Declares rtc_test, whose signature fits the test table's TestRoutine pointer.
 */
#pragma once

int rtc_test(void);
