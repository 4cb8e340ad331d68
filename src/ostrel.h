/*
 * Self test that brings up the interrupt controller.
 */
#pragma once

/* Each call repeats the whole initialisation from a zeroed instance. */
int ostrel_test(void);
