#include "kov_exception.h"
#include "kov_assert.h"
#include "kov_sysreg.h"

// DAIFSet/DAIFClr immediate of the F mask.
#define KOV_DAIF_IMM_F 0x1U

KExc_VectorTableEntry KExc_VectorTable[KOV_EXCEPTION_ID_LAST + 1U] = {
	{Kov_ExceptionNullHandler, nullptr},
	{Kov_SyncErrorHandler, nullptr},
	{Kov_ExceptionNullHandler, nullptr},
	{Kov_ExceptionNullHandler, nullptr},
	{Kov_SErrorHandler, nullptr},
	{nullptr, nullptr},
};

// Interrupts reach EL3 as FIQs (group 0, SCR_EL3.FIQ set), so a handler
// registered for IRQ is kept in the FIQ entry and served on that path.
static u32 Kov_ExceptionEntry(u32 Exception_id)
{
	return (Exception_id == KOV_EXCEPTION_ID_IRQ_INT) ? KOV_EXCEPTION_ID_FIQ_INT : Exception_id;
}

void Kov_ExceptionInit(void)
{
}

// The identifier is checked against the table: an identifier past its end
// would otherwise overwrite whatever follows it in memory. A null handler is
// refused too, since the dispatcher would branch to address 0.
void Kov_ExceptionRegisterHandler(u32 Exception_id, Kov_ExceptionHandler Handler, void *Data)
{
	Kov_AssertVoid(Exception_id <= KOV_EXCEPTION_ID_LAST);
	Kov_AssertVoid(Handler != nullptr);
	const u32 Entry = Kov_ExceptionEntry(Exception_id);
	KExc_VectorTable[Entry].Handler = Handler;
	KExc_VectorTable[Entry].Data = Data;
}

void Kov_GetExceptionRegisterHandler(u32 Exception_id, Kov_ExceptionHandler *Handler, void **Data)
{
	Kov_AssertVoid(Exception_id <= KOV_EXCEPTION_ID_LAST);
	Kov_AssertVoid(Handler != nullptr);
	Kov_AssertVoid(Data != nullptr);
	const u32 Entry = Kov_ExceptionEntry(Exception_id);
	*Handler = KExc_VectorTable[Entry].Handler;
	*Data = KExc_VectorTable[Entry].Data;
}

void Kov_ExceptionRemoveHandler(u32 Exception_id)
{
	Kov_AssertVoid(Exception_id <= KOV_EXCEPTION_ID_LAST);
	const u32 Entry = Kov_ExceptionEntry(Exception_id);
	KExc_VectorTable[Entry].Handler = Kov_ExceptionNullHandler;
	KExc_VectorTable[Entry].Data = nullptr;
}

// The default handlers stop the core where it is: nothing is reported.
void Kov_ExceptionNullHandler(void *Data)
{
	(void)Data;
	Kov_HaltCore();
}

void Kov_SyncErrorHandler(void *Data)
{
	(void)Data;
	Kov_HaltCore();
}

void Kov_SErrorHandler(void *Data)
{
	(void)Data;
	Kov_HaltCore();
}

void Kov_ExceptionEnable(void)
{
	daifclr(KOV_DAIF_IMM_F);
}

void Kov_ExceptionDisable(void)
{
	daifset(KOV_DAIF_IMM_F);
}

void Kov_ExceptionEnableMask(u32 Mask)
{
	(void)Mask;
	daifclr(KOV_DAIF_IMM_F);
}

void Kov_ExceptionDisableMask(u32 Mask)
{
	(void)Mask;
	daifset(KOV_DAIF_IMM_F);
}
