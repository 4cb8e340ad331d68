// Utility routines: hexadecimal conversion, bounded register polls,
// register read-modify-write, bounded string and memory operations.
#include "kov_util.h"

#include <stdarg.h>

#include "kov_io.h"
#include "sleep.h"

// Longest text Kov_ValidateHexStr accepts, without its terminating zero.
#define KOV_MAX_HEX_STR_LEN 512U

static s32 Kov_ConvertCharToNibble(u8 InChar, u8 *Num)
{
	if (InChar >= (u8)'0' && InChar <= (u8)'9')
		*Num = (u8)(InChar - (u8)'0');
	else if (InChar >= (u8)'a' && InChar <= (u8)'f')
		*Num = (u8)(InChar - (u8)'a' + 10U);
	else if (InChar >= (u8)'A' && InChar <= (u8)'F')
		*Num = (u8)(InChar - (u8)'A' + 10U);
	else
		return KST_FAILURE;
	return KST_SUCCESS;
}

static u32 Kov_Strnlen(const char8 *Str, u32 MaxLen)
{
	u32 Len = 0U;

	if (Str == nullptr)
		return 0U;
	while (Len < MaxLen && Str[Len] != '\0')
		Len++;
	return Len;
}

static s32 Kov_IsValidHexChar(const char8 *Ch)
{
	u8 Nibble;

	if (Ch == nullptr)
		return KST_FAILURE;
	return Kov_ConvertCharToNibble((u8)*Ch, &Nibble);
}

s32 Kov_Ceil(float Value)
{
	s32 Result = (s32)Value;

	if ((float)Result < Value)
		Result++;
	return Result;
}

s32 Kov_ConvertStringToHex(const char8 *Str, u32 *buf, u8 Len)
{
	u8 Nibble;

	if (Len == 0U)
		return KST_FAILURE;
	// Eight characters per word, the first the most significant nibble; the
	// last group is always read whole. The character index is kept wider
	// than the 8-bit length so that a length above 248 cannot wrap it to 0
	// and restart the conversion over the same text without end.
	for (u32 Index = 0U, Word = 0U; Index < Len; Index += 8U, Word++) {
		u32 Value = 0U;
		for (u32 Digit = 0U; Digit < 8U; Digit++) {
			if (Kov_ConvertCharToNibble((u8)Str[Index + Digit], &Nibble) != KST_SUCCESS)
				return KST_FAILURE;
			Value = (Value << 4) | Nibble;
		}
		buf[Word] = Value;
	}
	return KST_SUCCESS;
}

s32 Kov_WaitForEvent(UINTPTR RegAddr, u32 EventMask, u32 Event, u32 Timeout)
{
	for (u32 Polls = 0U; Polls < Timeout; Polls++) {
		if ((Kov_In32(RegAddr) & EventMask) == Event)
			return KST_SUCCESS;
		usleep(1U);
	}
	return KST_FAILURE;
}

s32 Kov_WaitForEvents(UINTPTR EventsRegAddr, u32 EventsMask, u32 WaitEvents, u32 Timeout, u32 *Events)
{
	*Events = 0U;
	// The budget is counted down after the first read: Timeout 0 wraps and
	// allows 2^32 reads.
	do {
		const u32 Value = Kov_In32(EventsRegAddr);
		if ((Value & EventsMask & WaitEvents) != 0U) {
			*Events = Value & EventsMask;
			return KST_SUCCESS;
		}
		usleep(1U);
		Timeout--;
	} while (Timeout != 0U);
	return KST_TIMEOUT;
}

s32 Kov_WaitForEventSet(u32 Timeout, u32 NumOfEvents, volatile u32 *EventAddr, ...)
{
	va_list Args;
	volatile u32 *Addr = EventAddr;
	s32 Status = KST_SUCCESS;

	if (NumOfEvents == 0U)
		return KST_SUCCESS;
	if (Timeout == 0U)
		return KST_FAILURE;

	va_start(Args, EventAddr);
	for (u32 Seen = 0U; Seen < NumOfEvents; Seen++) {
		if (Seen != 0U)
			Addr = va_arg(Args, volatile u32 *);
		u32 Budget = Timeout;
		while (Kov_In32((UINTPTR)Addr) == 0U) {
			usleep(1U);
			if (--Budget == 0U) {
				Status = KST_FAILURE;
				break;
			}
		}
		if (Status != KST_SUCCESS)
			break;
	}
	va_end(Args);
	return Status;
}

s32 Kov_ValidateHexStr(const char8 *HexStr)
{
	if (HexStr == nullptr)
		return KST_INVALID_PARAM;
	const u32 Len = Kov_Strnlen(HexStr, KOV_MAX_HEX_STR_LEN + 1U);
	if (Len == 0U || Len > KOV_MAX_HEX_STR_LEN)
		return KST_INVALID_PARAM;
	for (u32 Index = 0U; Index < Len; Index++) {
		if (Kov_IsValidHexChar(&HexStr[Index]) != KST_SUCCESS)
			return KST_FAILURE;
	}
	return KST_SUCCESS;
}

// Pairs of characters to bytes, the first of a pair the upper nibble; pair k
// lands at Buf[k] (big-endian) or Buf[Len / 8 - 1 - k] (little-endian).
static s32 ConvertStringToBytes(const char8 *Str, u8 *Buf, u32 Len, bool LittleEndian)
{
	if (Str == nullptr || Buf == nullptr || Len == 0U || (Len % 8U) != 0U)
		return KST_INVALID_PARAM;
	// The text must be exactly Len / 4 characters; counting one beyond is
	// enough to tell.
	if (Kov_Strnlen(Str, Len / 4U + 1U) != Len / 4U)
		return KST_INVALID_PARAM;

	const u32 Bytes = Len / 8U;
	for (u32 Pair = 0U; Pair < Bytes; Pair++) {
		u8 Upper, Lower;
		if (Kov_ConvertCharToNibble((u8)Str[2U * Pair], &Upper) != KST_SUCCESS ||
		    Kov_ConvertCharToNibble((u8)Str[2U * Pair + 1U], &Lower) != KST_SUCCESS)
			return KST_INVALID_PARAM;
		Buf[LittleEndian ? Bytes - 1U - Pair : Pair] = (u8)((Upper << 4) | Lower);
	}
	return KST_SUCCESS;
}

s32 Kov_ConvertStringToHexBE(const char8 *Str, u8 *Buf, u32 Len)
{
	return ConvertStringToBytes(Str, Buf, Len, false);
}

s32 Kov_ConvertStringToHexLE(const char8 *Str, u8 *Buf, u32 Len)
{
	return ConvertStringToBytes(Str, Buf, Len, true);
}

// The address is as wide as any other register address, so registers above
// 4 GiB are reachable too; 32-bit addresses pass unchanged.
void Kov_UtilRMW32(UINTPTR Addr, u32 Mask, u32 Value)
{
	const u32 Old = Kov_In32(Addr);
	Kov_Out32(Addr, (Old & ~Mask) | (Value & Mask));
}

s32 Kov_SecureRMW32(UINTPTR Addr, u32 Mask, u32 Value)
{
	Kov_UtilRMW32(Addr, Mask, Value);
	if (((Kov_In32(Addr) ^ Value) & Mask) != 0U)
		return KST_FAILURE;
	return KST_SUCCESS;
}

s32 Kov_Strcpy(char8 *DestPtr, const char8 *SrcPtr, u32 Size)
{
	u32 Count = 0U;

	if (DestPtr == nullptr || SrcPtr == nullptr || Size == 0U)
		return KST_FAILURE;
	while (Count < Size && SrcPtr[Count] != '\0') {
		DestPtr[Count] = SrcPtr[Count];
		Count++;
	}
	if (Count == Size) {
		// No room for the terminator: leave an empty text, not a torn one.
		DestPtr[0] = '\0';
		return KST_FAILURE;
	}
	DestPtr[Count] = '\0';
	return KST_SUCCESS;
}

s32 Kov_StrCpyRange(const u8 *Src, u8 *Dest, u32 From, u32 To, u32 MaxSrcLen, u32 MaxDstLen)
{
	if (Src == nullptr || Dest == nullptr || To >= MaxSrcLen || To < From || To - From + 1U >= MaxDstLen ||
	    To >= Kov_Strnlen((const char8 *)Src, MaxSrcLen))
		return KST_INVALID_PARAM;

	u32 Out = 0U;
	for (u32 Index = From; Index <= To && Src[Index] != 0U; Index++)
		Dest[Out++] = Src[Index];
	Dest[Out] = 0U;
	return KST_SUCCESS;
}

s32 Kov_Strcat(char8 *Str1Ptr, const char8 *Str2Ptr, u32 Size)
{
	if (Str1Ptr == nullptr || Str2Ptr == nullptr || Size == 0U)
		return KST_FAILURE;

	u32 Count = Kov_Strnlen(Str1Ptr, Size);
	for (u32 Index = 0U; Count < Size && Str2Ptr[Index] != '\0'; Index++)
		Str1Ptr[Count++] = Str2Ptr[Index];
	if (Count == Size) {
		Str1Ptr[0] = '\0';
		return KST_FAILURE;
	}
	Str1Ptr[Count] = '\0';
	return KST_SUCCESS;
}

s32 Kov_SecureMemCpy(void *DestPtr, u32 DestPtrLen, const void *SrcPtr, u32 Len)
{
	u8 *Dest = (u8 *)DestPtr;
	const u8 *Src = (const u8 *)SrcPtr;

	if (DestPtr == nullptr || SrcPtr == nullptr)
		return KST_FAILURE;
	if (Len <= DestPtrLen) {
		for (u32 Index = 0U; Index < Len; Index++)
			Dest[Index] = Src[Index];
		return KST_SUCCESS;
	}
	for (u32 Index = 0U; Index < DestPtrLen; Index++)
		Dest[Index] = 0U;
	return KST_FAILURE;
}

s32 Kov_MemCmp(const void *Buf1Ptr, const void *Buf2Ptr, u32 Len)
{
	const u8 *Buf1 = (const u8 *)Buf1Ptr;
	const u8 *Buf2 = (const u8 *)Buf2Ptr;

	if (Buf1Ptr == nullptr || Buf2Ptr == nullptr || Len == 0U)
		return 1;
	for (u32 Index = 0U; Index < Len; Index++) {
		if (Buf1[Index] != Buf2[Index])
			return Buf1[Index] > Buf2[Index] ? 1 : -1;
	}
	return 0;
}

s32 Kov_SecureZeroize(u8 *DataPtr, u32 Length)
{
	// Volatile, so that clearing a buffer that is not read again is not
	// optimised away.
	volatile u8 *Data = DataPtr;

	for (u32 Index = 0U; Index < Length; Index++)
		Data[Index] = 0U;
	for (u32 Index = 0U; Index < Length; Index++) {
		if (Data[Index] != 0U)
			return KST_FAILURE;
	}
	return KST_SUCCESS;
}

static bool CmpArgsValid(const void *Src1, u32 Src1Size, const void *Src2, u32 Src2Size, u32 CmpLen)
{
	return Src1 != nullptr && Src2 != nullptr && CmpLen != 0U && CmpLen <= Src1Size && CmpLen <= Src2Size;
}

s32 Kov_SMemCmp(const void *Src1, u32 Src1Size, const void *Src2, u32 Src2Size, u32 CmpLen)
{
	if (!CmpArgsValid(Src1, Src1Size, Src2, Src2Size, CmpLen))
		return KST_INVALID_PARAM;
	const u8 *A = (const u8 *)Src1;
	const u8 *B = (const u8 *)Src2;
	for (u32 Index = 0U; Index < CmpLen; Index++) {
		if (A[Index] != B[Index])
			return KST_FAILURE;
	}
	return KST_SUCCESS;
}

s32 Kov_SMemCmp_CT(const void *Src1, u32 Src1Size, const void *Src2, u32 Src2Size, u32 CmpLen)
{
	// Redundant words in memory: a glitch that skips one store or test
	// does not turn a difference into equality.
	volatile s32 Status = KST_FAILURE;
	volatile s32 StatusRedundant = KST_FAILURE;
	volatile u32 Data = 0U;
	volatile u32 DataRedundant = 0xFFFFFFFFU;

	if (!CmpArgsValid(Src1, Src1Size, Src2, Src2Size, CmpLen)) {
		Status = KST_INVALID_PARAM;
		return Status | StatusRedundant;
	}

	const u8 *A = (const u8 *)Src1;
	const u8 *B = (const u8 *)Src2;
	const u32 Words = CmpLen / 4U;
	u32 Index = 0U;
	// Every word and byte goes into Data: no early exit, so the time taken
	// does not depend on where the buffers differ.
	for (u32 Word = 0U; Word < Words; Word++, Index += 4U) {
		u32 W1, W2;
		__builtin_memcpy(&W1, A + Index, sizeof W1);
		__builtin_memcpy(&W2, B + Index, sizeof W2);
		Data = Data | (W1 ^ W2);
		DataRedundant = DataRedundant & ~Data;
	}
	for (; Index < CmpLen; Index++) {
		Data = Data | (u32)(A[Index] ^ B[Index]);
		DataRedundant = DataRedundant & ~Data;
	}

	if (Data == 0U && DataRedundant == 0xFFFFFFFFU) {
		Status = KST_SUCCESS;
		StatusRedundant = KST_SUCCESS;
	}
	return Status | StatusRedundant;
}

static bool CopyArgsValid(const void *Dest, u32 DestSize, const void *Src, u32 SrcSize, u32 CopyLen)
{
	return Dest != nullptr && Src != nullptr && CopyLen != 0U && CopyLen <= DestSize && CopyLen <= SrcSize;
}

static bool Overlap(const void *Dest, const void *Src, u32 CopyLen)
{
	const UINTPTR D = (UINTPTR)Dest;
	const UINTPTR S = (UINTPTR)Src;

	if (S < D)
		return S + CopyLen - 1U >= D;
	if (S > D)
		return D + CopyLen - 1U >= S;
	return false;
}

s32 Kov_SMemCpy(void *Dest, u32 DestSize, const void *Src, u32 SrcSize, u32 CopyLen)
{
	if (!CopyArgsValid(Dest, DestSize, Src, SrcSize, CopyLen) || Overlap(Dest, Src, CopyLen))
		return KST_INVALID_PARAM;
	u8 *D = (u8 *)Dest;
	const u8 *S = (const u8 *)Src;
	for (u32 Index = 0U; Index < CopyLen; Index++)
		D[Index] = S[Index];
	return KST_SUCCESS;
}

s32 Kov_SMemSet(void *Dest, u32 DestSize, u8 Data, u32 Len)
{
	// Len - 1 wraps for Len 0, so one comparison refuses both 0 and too long.
	if (Dest == nullptr || Len - 1U >= DestSize)
		return KST_INVALID_PARAM;
	u8 *D = (u8 *)Dest;
	for (u32 Index = 0U; Index < Len; Index++)
		D[Index] = Data;
	return KST_SUCCESS;
}

s32 Kov_SMemMove(void *Dest, u32 DestSize, const void *Src, u32 SrcSize, u32 CopyLen)
{
	if (!CopyArgsValid(Dest, DestSize, Src, SrcSize, CopyLen))
		return KST_INVALID_PARAM;
	u8 *D = (u8 *)Dest;
	const u8 *S = (const u8 *)Src;
	if ((UINTPTR)D < (UINTPTR)S) {
		for (u32 Index = 0U; Index < CopyLen; Index++)
			D[Index] = S[Index];
	} else if ((UINTPTR)D > (UINTPTR)S) {
		for (u32 Index = CopyLen; Index > 0U; Index--)
			D[Index - 1U] = S[Index - 1U];
	}
	return KST_SUCCESS;
}

s32 Kov_SStrCat(u8 *DestStr, u32 DestSize, const u8 *SrcStr, u32 SrcSize)
{
	if (DestStr == nullptr || SrcStr == nullptr)
		return KST_INVALID_PARAM;
	const u32 DestLen = Kov_Strnlen((const char8 *)DestStr, DestSize);
	const u32 SrcLen = Kov_Strnlen((const char8 *)SrcStr, SrcSize);
	if (DestLen >= DestSize || SrcLen >= SrcSize || (u64)DestLen + SrcLen >= DestSize)
		return KST_INVALID_PARAM;
	for (u32 Index = 0U; Index <= SrcLen; Index++)
		DestStr[DestLen + Index] = SrcStr[Index];
	return KST_SUCCESS;
}

// Lengths of two texts, each of which must end within its size.
static bool StrLengths(const u8 *Str1, u32 Str1Size, const u8 *Str2, u32 Str2Size, u32 *Len1, u32 *Len2)
{
	if (Str1 == nullptr || Str2 == nullptr)
		return false;
	*Len1 = Kov_Strnlen((const char8 *)Str1, Str1Size);
	*Len2 = Kov_Strnlen((const char8 *)Str2, Str2Size);
	return *Len1 < Str1Size && *Len2 < Str2Size;
}

s32 Kov_SStrCmp(const u8 *Str1, u32 Str1Size, const u8 *Str2, u32 Str2Size)
{
	u32 Len1, Len2;

	if (!StrLengths(Str1, Str1Size, Str2, Str2Size, &Len1, &Len2))
		return KST_INVALID_PARAM;
	if (Len1 != Len2)
		return KST_FAILURE;
	for (u32 Index = 0U; Index < Len1; Index++) {
		if (Str1[Index] != Str2[Index])
			return KST_FAILURE;
	}
	return KST_SUCCESS;
}

s32 Kov_SStrCmp_CT(const u8 *Str1, u32 Str1Size, const u8 *Str2, u32 Str2Size)
{
	u32 Len1, Len2;

	if (!StrLengths(Str1, Str1Size, Str2, Str2Size, &Len1, &Len2))
		return KST_INVALID_PARAM;
	if (Len1 != Len2)
		return KST_FAILURE;
	// Two empty texts reach the comparison with length 0, which it refuses.
	return Kov_SMemCmp_CT(Str1, Str1Size, Str2, Str2Size, Len1);
}

s32 Kov_SStrCpy(u8 *DestStr, u32 DestSize, const u8 *SrcStr, u32 SrcSize)
{
	if (DestStr == nullptr || SrcStr == nullptr)
		return KST_INVALID_PARAM;
	const u32 SrcLen = Kov_Strnlen((const char8 *)SrcStr, SrcSize);
	if (SrcLen >= DestSize || SrcLen >= SrcSize)
		return KST_INVALID_PARAM;
	for (u32 Index = 0U; Index <= SrcLen; Index++)
		DestStr[Index] = SrcStr[Index];
	return KST_SUCCESS;
}

s32 Kov_SChangeEndiannessAndCpy(void *Dest, u32 DestSize, const void *Src, u32 SrcSize, u32 CopyLen)
{
	// Re-read at every step, so that a skipped increment or an early exit
	// shows in the final check.
	volatile u32 Index = 0U;
	u8 *D = (u8 *)Dest;
	const u8 *S = (const u8 *)Src;

	if (!CopyArgsValid(Dest, DestSize, Src, SrcSize, CopyLen) || Overlap(Dest, Src, CopyLen))
		return KST_INVALID_PARAM;

	if (D == S) {
		// In place: swap from both ends, so the buffer ends reversed
		// rather than mirrored from half of it.
		for (Index = 0U; Index < CopyLen / 2U; Index = Index + 1U) {
			const u8 Low = D[Index];
			D[Index] = D[CopyLen - 1U - Index];
			D[CopyLen - 1U - Index] = Low;
		}
		return Index == CopyLen / 2U ? KST_SUCCESS : KST_FAILURE;
	}
	for (Index = 0U; Index < CopyLen; Index = Index + 1U)
		D[Index] = S[CopyLen - 1U - Index];
	return Index == CopyLen ? KST_SUCCESS : KST_FAILURE;
}
