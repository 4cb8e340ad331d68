/*
 * The four entry points differ only in the table index they pass on.
 */
#include "vectors.h"
#include "kov_exception.h"

// Neither Entry nor Handler is checked: the slot must already hold a callable handler.
static inline void Kov_Dispatch(u32 Entry)
{
	KExc_VectorTable[Entry].Handler(KExc_VectorTable[Entry].Data);
}

extern "C" void SynchronousInterrupt(void)
{
	Kov_Dispatch(KOV_EXCEPTION_ID_SYNC_INT);
}

extern "C" void IRQInterrupt(void)
{
	Kov_Dispatch(KOV_EXCEPTION_ID_IRQ_INT);
}

extern "C" void FIQInterrupt(void)
{
	Kov_Dispatch(KOV_EXCEPTION_ID_FIQ_INT);
}

extern "C" void SErrorInterrupt(void)
{
	Kov_Dispatch(KOV_EXCEPTION_ID_SERROR_ABORT_INT);
}
