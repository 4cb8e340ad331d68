// A stand-in for main: one DMA read of the flash through the OSPI driver's
// own DMA path (KOspiPso_StartDmaTransfer, then KOspiPso_CheckDmaDone, with
// the driver's cache maintenance of its destination before and after),
// into a buffer placed in a 64-byte-aligned block of three cache lines
// beside a variable the core writes just before the read starts and again
// while the DMA runs:
//   PROBE_BUFFER     the buffer's offset in the block (64: a line of its
//                    own, as the firmware keeps its DMA buffers; 8 or 72:
//                    off the line boundary)
//   PROBE_NEIGHBOUR  the variable's offset (0: the line of the buffer's
//                    start when that is 8; 160: the line of its end when
//                    that is 72)
// Then it reads both back and says on the console whether the variable's
// last write survived and which of the buffer's bytes are not the flash's.
// It answers the system controller as the supervisor does (the request's
// bits cleared, a result word with the pass-complete bit), each requested
// test failed when the write or the data was lost, so that the run ends as
// a pass and its exit status says what a pass's does.
#define PROBE_CONSOLE_DCC
#include "kospipso.h"
#include "kov_cache.h"
#include "kov_status.h"
#include "kparameters.h"
#include "probe_console.h"
#include "sleep.h"
#include "supervisor.h"

#define LINE 64U
#define READ_BYTES 64U
#define POISON 0xA5U        // what the buffer holds before the read
#define BEFORE 0x11111111U  // the variable just before the read starts
#define DURING 0x22222222U  // and while the DMA runs

static_assert(PROBE_BUFFER % 4U == 0U && PROBE_BUFFER + READ_BYTES <= 3U * LINE, "a word-aligned buffer in the block");
static_assert(PROBE_NEIGHBOUR + 4U <= PROBE_BUFFER || PROBE_NEIGHBOUR >= PROBE_BUFFER + READ_BYTES,
	      "the variable outside the buffer");

alignas(64) static u32 Block[3U * LINE / 4U];

static volatile u32 &Neighbour()
{
	return *static_cast<volatile u32 *>(&Block[PROBE_NEIGHBOUR / 4U]);
}

static u8 *Buffer()
{
	return reinterpret_cast<u8 *>(Block) + PROBE_BUFFER;
}

// The controller set up as the OSPI test sets it up, then a read command
// (0x03: three address bytes, one lane, no dummy cycles: the flash's state
// after its reset) of READ_BYTES from address 0 by DMA, the variable
// written just before it starts and again once it runs.
static s32 ReadFlash(void)
{
	static KOspiPso Ospi;
	KOspiPso_Config *Config = KOspiPso_LookupConfig(KPAR_KOSPIPSO_0_DEVICE_ID);
	if (Config == nullptr || KOspiPso_CfgInitialize(&Ospi, Config) != KST_SUCCESS)
		return KST_FAILURE;
	if (KOspiPso_DeviceReset(KOSPIPSO_HWPIN_RESET) != KST_SUCCESS)
		return KST_FAILURE;
	(void)KOspiPso_SetOptions(&Ospi, KOSPIPSO_IDAC_EN_OPTION);
	(void)KOspiPso_SetClkPrescaler(&Ospi, KOSPIPSO_CLK_PRESCALE_12);
	(void)KOspiPso_SelectFlash(&Ospi, KOSPIPSO_SELECT_FLASH_CS0);

	KOspiPso_Msg Msg = {};
	Msg.Opcode = 0x03U;
	Msg.Addrsize = 3U;
	Msg.Addrvalid = 1U;
	Msg.RxBfrPtr = Buffer();
	Msg.ByteCount = READ_BYTES;
	Msg.Flags = KOSPIPSO_MSG_FLAG_RX;
	Msg.Addr = 0U;
	Msg.Proto = KOSPIPSO_READ_1_1_1;

	Neighbour() = BEFORE;
	const s32 Status = KOspiPso_StartDmaTransfer(&Ospi, &Msg);
	if (Status != KST_SUCCESS)
		return Status;
	Neighbour() = DURING;
	for (u32 Poll = 0U; Poll < 1000000U; Poll++) {
		if (KOspiPso_CheckDmaDone(&Ospi) == KST_SUCCESS)
			return KST_SUCCESS;
		usleep(1U);
	}
	return KST_FAILURE;
}

// Whether the case kept both the variable's last write and the flash's
// data (no byte of the buffer left as it was before the read; the flash
// holds no POISON byte there), said on the console.
static bool RunCase(void)
{
	putHex("BUFFER", (u64)(UINTPTR)Buffer());
	putHex("NEIGHBOUR", (u64)(UINTPTR)&Neighbour());
	for (u32 i = 0U; i < READ_BYTES; i++)
		Buffer()[i] = POISON;
	Neighbour() = 0U;
	// The block in memory as the read finds it: nothing of it dirty yet.
	for (u32 Line = 0U; Line < sizeof Block; Line += LINE)
		Kov_DCacheFlushLine((INTPTR)Block + (INTPTR)Line);

	if (ReadFlash() != KST_SUCCESS) {
		put("the DMA read failed\n");
		return false;
	}

	const u32 Read = Neighbour();
	putHex("NEIGHBOUR_READ", Read);
	const bool Kept = Read == DURING;
	put(Kept ? "the neighbour's write kept\n" : "the neighbour's write lost\n");
	u32 Stale = 0U;
	for (u32 i = 0U; i < READ_BYTES; i++)
		Stale += Buffer()[i] == POISON ? 1U : 0U;
	putHex("DATA_NOT_WRITTEN", Stale);
	put(Stale == 0U ? "the DMA's data kept\n" : "the DMA's data lost\n");
	// The buffer as 64-bit words, its first byte the least significant.
	for (u32 i = 0U; i < READ_BYTES; i += 8U) {
		u64 Word = 0U;
		for (u32 b = 0U; b < 8U; b++)
			Word |= (u64)Buffer()[i + b] << (8U * b);
		putHex("DATA", Word);
	}
	return Kept && Stale == 0U;
}

int main(void)
{
	// The controller's request comes once the mailbox is first read.
	u32 Request;
	while ((Request = Kov_In32(PGGS_REG1)) == 0U)
		usleep(1000U);
	Kov_Out32(PGGS_REG1, 0U);

	const bool Kept = RunCase();
	u32 Result = PASS_COMPLETE;
	for (u32 i = 0U; i < NUMBER_OF_TESTS; i++) {
		if (!Kept && (Request & (1U << i)) != 0U)
			Result |= 1U << (2U * i);
	}
	Kov_Out32(PGGS_REG4, Result);
	return 0;
}
