// The test table and the command mailbox of the supervisor.
#pragma once

#include "common.h"
#include "kparameters.h"

typedef int (*TestRoutine)(void);

typedef struct {
	const char8 *name;
	TestRoutine test;
} TestEntry;

#define NUMBER_OF_TESTS 9U
extern const TestEntry Tests[NUMBER_OF_TESTS];

// General-storage registers of the platform management controller that the
// system controller uses as a mailbox: request bits in, result word out.
#define PGGS_REG1 (KPS_PMC_GLOBAL_BASEADDRESS + 0x54U)
#define PGGS_REG4 (KPS_PMC_GLOBAL_BASEADDRESS + 0x5CU)
#define PASS_COMPLETE 0x80000000U

#define POLL_INTERVAL_US (10U * _mSecs)
#define AFTER_TEST_PAUSE_US (1U * _Secs)
