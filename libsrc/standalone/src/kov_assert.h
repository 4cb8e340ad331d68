// Argument checks of driver operations. They guard programming errors only:
// with the wait flag set and no callback a failed check stops the core.
#pragma once

#include "kov_types.h"

#define KOV_ASSERT_NONE 0U
#define KOV_ASSERT_OCCURRED 1U

typedef void (*Kov_AssertCallback)(const char8 *File, s32 Line);

// Reflects only the latest check: a passing one resets it, so read it before another check runs.
extern u32 Kov_AssertStatus;
// Starts at 1; at 0 a failed check returns to its caller instead of halting the core.
extern s32 Kov_AssertWait;

void Kov_Assert(const char8 *File, s32 Line);
// Holds one callback, and nullptr removes it. It runs before the wait flag is read, so it can
// report even when the core then stops.
void Kov_AssertSetCallback(Kov_AssertCallback Routine);
void KNullHandler(void *NullParameter);

// Returns from the function that uses it, so it belongs before steps that need undoing, such as
// masking interrupts. With the wait flag at 0, Kov_ExceptionRegisterHandler(6U, ...) fails 6 <= 5
// and leaves the table untouched.
#define Kov_AssertVoid(Expression)                                           \
	do {                                                                 \
		if (Expression) {                                            \
			Kov_AssertStatus = KOV_ASSERT_NONE;                  \
		} else {                                                     \
			Kov_Assert(__FILE__, __LINE__);                      \
			Kov_AssertStatus = KOV_ASSERT_OCCURRED;              \
			return;                                              \
		}                                                            \
	} while (0)

// The 0 returned can equal a genuine result; Kov_AssertStatus tells them apart until the next
// check.
#define Kov_AssertNonvoid(Expression)                                        \
	do {                                                                 \
		if (Expression) {                                            \
			Kov_AssertStatus = KOV_ASSERT_NONE;                  \
		} else {                                                     \
			Kov_Assert(__FILE__, __LINE__);                      \
			Kov_AssertStatus = KOV_ASSERT_OCCURRED;              \
			return 0;                                            \
		}                                                            \
	} while (0)

// Fails unconditionally; the status is written only if Kov_Assert returns.
#define Kov_AssertVoidAlways()                                               \
	do {                                                                 \
		Kov_Assert(__FILE__, __LINE__);                              \
		Kov_AssertStatus = KOV_ASSERT_OCCURRED;                      \
		return;                                                      \
	} while (0)

#define Kov_AssertNonvoidAlways()                                            \
	do {                                                                 \
		Kov_Assert(__FILE__, __LINE__);                              \
		Kov_AssertStatus = KOV_ASSERT_OCCURRED;                      \
		return 0;                                                    \
	} while (0)
