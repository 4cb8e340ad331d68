#include "kov_assert.h"
#include "kov_sysreg.h"

u32 Kov_AssertStatus = KOV_ASSERT_NONE;
s32 Kov_AssertWait = 1;
static Kov_AssertCallback Kov_AssertCallbackRoutine = nullptr;

void Kov_Assert(const char8 *File, s32 Line)
{
	if (Kov_AssertCallbackRoutine != nullptr)
		Kov_AssertCallbackRoutine(File, Line);

	// The flag is read once: a failed check with the flag set stops the
	// core for good, silently.
	if (*(volatile s32 *)&Kov_AssertWait != 0)
		Kov_HaltCore();
}

void Kov_AssertSetCallback(Kov_AssertCallback Routine)
{
	Kov_AssertCallbackRoutine = Routine;
}

void KNullHandler(void *NullParameter)
{
	(void)NullParameter;
}
