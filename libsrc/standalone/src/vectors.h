// Dispatchers of the EL3 vectors: asm_vectors.S calls them with the
// interrupted context saved, and each calls the handler registered in its
// entry of KExc_VectorTable.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void SynchronousInterrupt(void);
void IRQInterrupt(void);
void FIQInterrupt(void);
void SErrorInterrupt(void);

#ifdef __cplusplus
}
#endif
