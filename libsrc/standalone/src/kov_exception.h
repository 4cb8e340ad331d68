// The table of exception handlers behind the EL3 vectors, and the FIQ mask.
//
// The assembly vectors save the interrupted context and call the
// dispatchers of vectors.h; each dispatcher calls the Handler of its entry
// here with that entry's Data. Interrupts reach EL3 as FIQs (group 0 at
// EL3), so an interrupt handler registered for IRQ is served on the FIQ
// path.
#pragma once

#include "kov_types.h"

#define KOV_EXCEPTION_ID_FIRST 0U
#define KOV_EXCEPTION_ID_SYNC_INT 1U
#define KOV_EXCEPTION_ID_IRQ_INT 2U
#define KOV_EXCEPTION_ID_FIQ_INT 3U
#define KOV_EXCEPTION_ID_SERROR_ABORT_INT 4U
#define KOV_EXCEPTION_ID_LAST 5U
#define KOV_EXCEPTION_ID_INT KOV_EXCEPTION_ID_FIQ_INT

// The F and I bits of DAIF.
#define KOV_EXCEPTION_FIQ 0x40U
#define KOV_EXCEPTION_IRQ 0x80U
#define KOV_EXCEPTION_ALL (KOV_EXCEPTION_FIQ | KOV_EXCEPTION_IRQ)

typedef void (*Kov_ExceptionHandler)(void *Data);

typedef struct {
	Kov_ExceptionHandler Handler;
	void *Data;
} KExc_VectorTableEntry;

extern KExc_VectorTableEntry KExc_VectorTable[KOV_EXCEPTION_ID_LAST + 1U];

void Kov_ExceptionInit(void);
void Kov_ExceptionRegisterHandler(u32 Exception_id, Kov_ExceptionHandler Handler, void *Data);
void Kov_GetExceptionRegisterHandler(u32 Exception_id, Kov_ExceptionHandler *Handler, void **Data);
void Kov_ExceptionRemoveHandler(u32 Exception_id);

void Kov_ExceptionNullHandler(void *Data);
void Kov_SyncErrorHandler(void *Data);
void Kov_SErrorHandler(void *Data);

// Unmask / mask FIQ. The Mask forms act on the F bit whatever Mask names:
// every interrupt of this system is taken as an FIQ.
void Kov_ExceptionEnable(void);
void Kov_ExceptionDisable(void);
void Kov_ExceptionEnableMask(u32 Mask);
void Kov_ExceptionDisableMask(u32 Mask);
