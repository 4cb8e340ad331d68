// Utility routines: hexadecimal text conversion, bounded register polls,
// read-modify-write of registers, and bounded string and memory operations,
// some with redundant status words or comparisons that take the same time
// whatever the data.
#pragma once

#include "kov_status.h"
#include "kov_types.h"

s32 Kov_Ceil(float Value);
// Characters are read in whole groups of eight: Len 9 reads 16 and fills two words.
s32 Kov_ConvertStringToHex(const char8 *Str, u32 *buf, u8 Len);
// Timeout counts polls; 0 fails without reading the register.
s32 Kov_WaitForEvent(UINTPTR RegAddr, u32 EventMask, u32 Event, u32 Timeout);
s32 Kov_WaitForEvents(UINTPTR EventsRegAddr, u32 EventsMask, u32 WaitEvents, u32 Timeout, u32 *Events);
// NumOfEvents includes EventAddr; further addresses follow as arguments, each given the full
// Timeout.
s32 Kov_WaitForEventSet(u32 Timeout, u32 NumOfEvents, volatile u32 *EventAddr, ...);
s32 Kov_ValidateHexStr(const char8 *HexStr);
// Len is in bits: 32 needs exactly 8 characters and fills 4 bytes.
s32 Kov_ConvertStringToHexBE(const char8 *Str, u8 *Buf, u32 Len);
s32 Kov_ConvertStringToHexLE(const char8 *Str, u8 *Buf, u32 Len);
void Kov_UtilRMW32(UINTPTR Addr, u32 Mask, u32 Value);
s32 Kov_SecureRMW32(UINTPTR Addr, u32 Mask, u32 Value);
s32 Kov_Strcpy(char8 *DestPtr, const char8 *SrcPtr, u32 Size);
// Both ends are inclusive: 2 to 4 copies three characters and needs MaxDstLen 4 or more.
s32 Kov_StrCpyRange(const u8 *Src, u8 *Dest, u32 From, u32 To, u32 MaxSrcLen, u32 MaxDstLen);
s32 Kov_Strcat(char8 *Str1Ptr, const char8 *Str2Ptr, u32 Size);
// When Len exceeds DestPtrLen, the whole destination is zeroed and the call fails.
s32 Kov_SecureMemCpy(void *DestPtr, u32 DestPtrLen, const void *SrcPtr, u32 Len);
s32 Kov_MemCmp(const void *Buf1Ptr, const void *Buf2Ptr, u32 Len);
s32 Kov_SecureZeroize(u8 *DataPtr, u32 Length);
s32 Kov_SMemCmp(const void *Src1, u32 Src1Size, const void *Src2, u32 Src2Size, u32 CmpLen);
s32 Kov_SMemCmp_CT(const void *Src1, u32 Src1Size, const void *Src2, u32 Src2Size, u32 CmpLen);
s32 Kov_SMemCpy(void *Dest, u32 DestSize, const void *Src, u32 SrcSize, u32 CopyLen);
s32 Kov_SMemSet(void *Dest, u32 DestSize, u8 Data, u32 Len);
// Copy direction follows address order, so overlapping source bytes are read before being
// overwritten.
s32 Kov_SMemMove(void *Dest, u32 DestSize, const void *Src, u32 SrcSize, u32 CopyLen);
s32 Kov_SStrCat(u8 *DestStr, u32 DestSize, const u8 *SrcStr, u32 SrcSize);
s32 Kov_SStrCmp(const u8 *Str1, u32 Str1Size, const u8 *Str2, u32 Str2Size);
s32 Kov_SStrCmp_CT(const u8 *Str1, u32 Str1Size, const u8 *Str2, u32 Str2Size);
s32 Kov_SStrCpy(u8 *DestStr, u32 DestSize, const u8 *SrcStr, u32 SrcSize);
// Dest equal to Src reverses in place; partial overlap is refused.
s32 Kov_SChangeEndiannessAndCpy(void *Dest, u32 DestSize, const void *Src, u32 SrcSize, u32 CopyLen);
