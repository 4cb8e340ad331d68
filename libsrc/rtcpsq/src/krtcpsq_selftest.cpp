// Self test: the scratch register must take and give back its reset value.
#include "krtcpsq.h"
#include "kov_assert.h"
#include "kov_status.h"

s32 KRtcPsq_SelfTest(KRtcPsq *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);

	KRtcPsq_SetSafetyCheck(InstancePtr, 0U);
	if (KRtcPsq_GetSafetyCheck(InstancePtr) != 0U)
		return KST_FAILURE;
	return KST_SUCCESS;
}
