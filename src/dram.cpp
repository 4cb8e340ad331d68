// The DRAM test: the memory test primitives on the first 4 KiB of every DDR
// region, then a five-step address and data test of one DRAM window with
// the caches on (pass A) and off (pass B).
#include "dram.h"

#include "common.h"
#include "kov_cache.h"
#include "kov_io.h"
#include "kov_printf.h"
#include "kov_testmem.h"

// The DDR geometry the address test assumes: a 64-bit bus, so a column is
// 8 bytes and the column bits start at address bit 3.
#define BANK_WIDTH 2U
#define ROW_WIDTH 15U
#define COL_WIDTH 10U
#define BUS_WIDTH 64U
// Bytes at the start of the window the address test never touches.
#define MEM_OFFSET 0x000F0000ULL

struct MemoryRange {
	const char8 *name;
	const char8 *ip;
	u64 base;
	u32 size;
};

// TEST3's reads: the forward block in 0-15, the inverse block in 16-31.
static u32 DataBuffer[32];

static const char8 *Verdict(s32 Status)
{
	return Status == 0 ? "PASSED!" : "FAILED!";
}

static const char8 *StepStatus(u32 Error)
{
	return Error != 0U ? "FAILURE" : "SUCCESS";
}

// Fills [StartAdr, EndAdr) with one word value.
static void Fill(u64 StartAdr, u64 EndAdr, u32 Value)
{
	for (u64 MyAdr = StartAdr; MyAdr < EndAdr; MyAdr += 4U)
		Kov_Out32(MyAdr, Value);
}

// Reads [StartAdr, EndAdr) back against one word value, printing each
// mismatch with the step's ErrorFormat. Returns the step's error count.
static u32 CheckAll(u64 StartAdr, u64 EndAdr, u32 Value, const char8 *ErrorFormat)
{
	u32 Error = 0U;
	for (u64 MyAdr = StartAdr; MyAdr < EndAdr; MyAdr += 4U) {
		const u32 DataRead = Kov_In32(MyAdr);
		if (DataRead != Value) {
			Error++;
			kov_printf(ErrorFormat, Error, MyAdr, Value, (u64)DataRead);
		}
	}
	return Error;
}

static u32 SolidStep(u64 StartAdr, u64 EndAdr, u32 Value, const char8 *Header, const char8 *ErrorFormat)
{
	kov_printf(Header, Value);
	Fill(StartAdr, EndAdr, Value);
	kov_printf("\r\n\t\tReading...");
	const u32 Error = CheckAll(StartAdr, EndAdr, Value, ErrorFormat);
	kov_printf("\r\n\tTest Complete Status = %s\r\n", StepStatus(Error));
	return Error;
}

// TEST2's probe number n: StartAdr itself, then StartAdr with bit n + 1 set
// (bit 1 is never probed). False once a probe is no longer below EndAdr.
static bool Probe(u64 StartAdr, u64 EndAdr, u32 n, u64 *Adr)
{
	if (n != 0U && n + 1U > 63U)
		return false;
	*Adr = n == 0U ? StartAdr : (StartAdr | (1ULL << (n + 1U)));
	return *Adr < EndAdr;
}

static u32 StuckTogetherStep(u64 StartAdr, u64 EndAdr)
{
	u32 Error = 0U;
	u64 WriteAdr;
	u64 MyAdr;

	kov_printf("\r\n\tTEST2: Testing for stuck together bank/row/col bits\r\n\t\tClearing memory to zeros...");
	Fill(StartAdr, EndAdr, 0x00000000U);
	kov_printf("\r\n\t\tWriting and Reading...");
	for (u32 i = 0U; Probe(StartAdr, EndAdr, i, &WriteAdr); i++) {
		Kov_Out32(WriteAdr, 0xFFFFFFFFU);
		for (u32 j = 0U; Probe(StartAdr, EndAdr, j, &MyAdr); j++) {
			const u32 DataRead = Kov_In32(MyAdr);
			if (DataRead != 0U && MyAdr != WriteAdr) {
				Error++;
				kov_printf("\r\n\t\tTEST2 - ERROR #%d:, Address = 0x%08lx, Data Expected was 0x%08X, "
					   "Data Received was 0x%08lx",
					   Error, MyAdr, 0U, (u64)DataRead);
			}
		}
		Kov_Out32(WriteAdr, 0x00000000U);
	}
	kov_printf("\r\n\tTest Complete Status = %s\r\n", StepStatus(Error));
	return Error;
}

// 16 words from Adr upward: 0xFFFFFFFF and 0 alternating. Returns the
// address after the block.
static u64 WriteBlock(u64 Adr)
{
	for (u32 j = 0U; j < 8U; j++) {
		Kov_Out32(Adr, 0xFFFFFFFFU);
		Kov_Out32(Adr + 4U, 0x00000000U);
		Adr += 8U;
	}
	return Adr;
}

static void ReadBlock(u64 Adr, u32 *Into)
{
	for (u32 j = 0U; j < 16U; j++)
		Into[j] = Kov_In32(Adr + 4U * j);
}

static u32 CheckBlock(u64 Adr, const u32 *Words, const char8 *OnesFormat, const char8 *ZerosFormat, u32 Error)
{
	for (u32 k = 0U; k < 16U; k += 2U) {
		if (Words[k] != 0xFFFFFFFFU) {
			Error++;
			kov_printf(OnesFormat, Error, Adr + 4U * k, 0xFFFFFFFFU, (u64)Words[k]);
		}
		if (Words[k + 1U] != 0U) {
			Error++;
			kov_printf(ZerosFormat, Error, Adr + 4U * k + 4U, 0U, (u64)Words[k + 1U]);
		}
	}
	return Error;
}

static u32 NoiseStep(u64 BaseAddr, u64 StartAdr, u64 EndAdr, u64 MemSize, u64 Range)
{
	const u16 StartBit = 3U;
	const u64 ColAddrMask = (((1ULL << COL_WIDTH) - 1U) << StartBit) & (MemSize - 1U);
	const u64 RowAddrMask = (((1ULL << ROW_WIDTH) - 1U) << (StartBit + COL_WIDTH)) & (MemSize - 1U);
	const u64 BankAddrMask = (((1ULL << BANK_WIDTH) - 1U) << (StartBit + COL_WIDTH + ROW_WIDTH)) & (MemSize - 1U);
	// One iteration per forward block over the window less a second
	// MEM_OFFSET; a window shorter than that gets no iteration rather than
	// a count wrapped around to nearly 2^64.
	const u64 Iterations = Range >= MEM_OFFSET ? (Range - MEM_OFFSET) / 128U : 0U;
	u32 Error = 0U;

	kov_printf("\r\n\tTEST3: Testing for maximum ba/row/col noise");
	kov_printf("\r\n\t\tThis test performs 16 word writes and 16 word reads");
	kov_printf("\r\n\t\tEach 64 bytes inverts the ba/row/col address\r\n\t\tInitializing Memory to 0xA5A5A5A5...");
	Fill(StartAdr, EndAdr, 0xA5A5A5A5U);
	u64 WriteAdr = StartAdr;
	kov_printf("\r\n\t\tWriting and Reading...");

	for (u32 i = 0U; i < Iterations; i++) {
		u64 MyAdr = WriteAdr;
		u64 BankAddr = WriteAdr & BankAddrMask;
		u64 Row = WriteAdr & RowAddrMask;
		u64 Col = WriteAdr & ColAddrMask & 0xFFFFFFFCU;

		WriteAdr = WriteBlock(WriteAdr);
		ReadBlock(MyAdr, &DataBuffer[0]);
		Error = CheckBlock(MyAdr, &DataBuffer[0],
				   "\r\n\t\tTEST3.1 - ERROR #%d: Address = 0x%08lx, Data Expected was 0x%08X, "
				   "Data Received was 0x%08lx",
				   "\r\n\t\tTEST3.2 - ERROR #%d: Address = 0x%08lx, Data Expected was 0x%08X, "
				   "Data Received was 0x%08lx",
				   Error);

		// The same block at the address with bank, row and column bits
		// inverted, its last word on the inverted address.
		BankAddr = BankAddrMask & ~BankAddr;
		Row = RowAddrMask & ~Row;
		Col = ColAddrMask & ~Col & 0xFFFFFFFCU;
		WriteAdr = (BankAddr | Row | Col) + BaseAddr - 60U;
		MyAdr = WriteAdr;
		WriteAdr = WriteBlock(WriteAdr);
		ReadBlock(MyAdr, &DataBuffer[16]);
		Error = CheckBlock(MyAdr, &DataBuffer[16],
				   "\r\n\t\tTEST3.3 - ERROR #%d: Address = 0x%08lx, Data Expected was 0x%08X, "
				   "Data Received was 0x%08lx",
				   "\r\n\t\tTEST3.4 - ERROR #%d: Address = 0x%08lx, Data Expected was 0x%08X, "
				   "Data Received was 0x%08lx",
				   Error);

		BankAddr = BankAddrMask & ~BankAddr;
		Row = RowAddrMask & ~Row;
		Col = ColAddrMask & ~Col & 0xFFFFFFFCU;
		WriteAdr = (BankAddr | Row | Col) + BaseAddr + 64U;
	}
	kov_printf("\r\n\tTest Complete Status = %s\r\n", StepStatus(Error));
	return Error;
}

// A word passes when, taken as the low half of a 64-bit value whose high
// half is one of these, it equals the 64-bit inverse of its address: the
// address's upper 32 bits are 0x10, 0x4, 0x5 or 0.
static const u32 InverseHighHalves[] = {0xFFFFFFEFU, 0xFFFFFFFBU, 0xFFFFFFFAU, 0xFFFFFFFFU};

static u32 InverseDataStep(u64 StartAdr, u64 EndAdr)
{
	u32 Error = 0U;

	kov_printf("\r\n\tTEST4: Testing for Inverse Data at Address\r\n\t\tWriting...");
	for (u64 MyAdr = StartAdr; MyAdr < EndAdr; MyAdr += 4U)
		Kov_Out32(MyAdr, (u32)~MyAdr);
	kov_printf("\r\n\t\tReading...");
	for (u64 MyAdr = StartAdr; MyAdr < EndAdr; MyAdr += 4U) {
		const u32 DataRead = Kov_In32(MyAdr);
		bool Pass = false;
		for (u32 k = 0U; k < ARRAY_ELEMENTS(InverseHighHalves); k++)
			Pass = Pass || ((((u64)InverseHighHalves[k]) << 32) | DataRead) == ~MyAdr;
		if (!Pass) {
			Error++;
			kov_printf("\n\t\t\tTEST4 - ERROR #%d: Address = 0x%08lx, \r\nData Expected was 0x%08lx, "
				   "Data Received was 0x%08lx",
				   Error, MyAdr, ~MyAdr, (u64)DataRead);
		}
	}
	kov_printf("\r\n\tTest Complete Status = %s\r\n", StepStatus(Error));
	return Error;
}

u32 DdrxMemTest(u64 BaseAddr, u64 HighAddr)
{
	const u64 StartAdr = BaseAddr + MEM_OFFSET;
	const u64 MemSize = HighAddr - BaseAddr + 1U;
	const u64 Range = MemSize - MEM_OFFSET;
	const u64 EndAdr = StartAdr + Range;
	u32 TotalErrors = 0U;

	if (MemSize < MEM_OFFSET) {
		kov_printf("\r\n\tMemory Offset can't be greater than the memory size");
		return 1U;
	}

	TotalErrors += SolidStep(StartAdr, EndAdr, 0x00000000U,
				 "\r\n\tTEST0: Write all memory to 0x%08X and check\r\n\t\tWriting...",
				 "\r\n\t\tTEST0 - ERROR #%d: Address = 0x%08lx, Data Expected was 0x%08X, "
				 "Data Received was 0x%08lx");
	TotalErrors += SolidStep(StartAdr, EndAdr, 0xFFFFFFFFU,
				 "\r\n\tTEST1: Write all memory to 0x%08X and check\r\n\t\tWriting...",
				 "\r\n\t\tTEST1 - ERROR #%d: Address = 0x%08lx, Data Expected was 0x%08X, "
				 "Data Received was 0x%08lx");
	TotalErrors += StuckTogetherStep(StartAdr, EndAdr);
	TotalErrors += NoiseStep(BaseAddr, StartAdr, EndAdr, MemSize, Range);
	TotalErrors += InverseDataStep(StartAdr, EndAdr);
	return TotalErrors;
}

int dram_test(void)
{
	const MemoryRange Ranges[] = {
		{"axi_noc_0_C0_DDR_LOW0x2", "axi_noc_0", 0x0ULL, 0x77359400U},
		{"axi_noc_0_C1_DDR_LOW0x2", "axi_noc_0", 0x0ULL, 0x77359400U},
		{"axi_noc_0_C2_DDR_LOW0x2", "axi_noc_0", 0x0ULL, 0x77359400U},
		{"axi_noc_0_C3_DDR_LOW0x2", "axi_noc_0", 0x0ULL, 0x77359400U},
		{"axi_noc_0_C0_DDR_LOW1x2", "axi_noc_0", 0x800000000ULL, 0x65A0BC00U},
		{"axi_noc_0_C1_DDR_LOW1x2", "axi_noc_0", 0x800000000ULL, 0x65A0BC00U},
		{"axi_noc_0_C2_DDR_LOW1x2", "axi_noc_0", 0x800000000ULL, 0x65A0BC00U},
		{"axi_noc_0_C3_DDR_LOW1x2", "axi_noc_0", 0x800000000ULL, 0x65A0BC00U},
	};
	s32 Status;
	bool RegionFailed = false;
	u32 MemError;
	u32 TotalErrors = 0U;

	for (u32 i = 0U; i < ARRAY_ELEMENTS(Ranges); i++) {
		const MemoryRange &R = Ranges[i];
		kov_printf("Testing memory region: %s\n\r", R.name);
		kov_printf("\tMemory Controller: %s\n\r", R.ip);
		kov_printf("\t\tBase Address: 0x%llX\n\r", R.base);
		kov_printf("\t\t\tSize: 0x%X bytes \n\r", R.size);

		Status = Kov_TestMem32((u32 *)(UINTPTR)R.base, 1024U, 0xAAAA5555U, KOV_TESTMEM_ALLMEMTESTS);
		kov_printf("\t\t32-bit test: %s\n\r", Verdict(Status));
		RegionFailed = RegionFailed || Status != 0;
		Status = Kov_TestMem16((u16 *)(UINTPTR)R.base, 2048U, 0xAA55U, KOV_TESTMEM_ALLMEMTESTS);
		kov_printf("\t\t16-bit test: %s\n\r", Verdict(Status));
		RegionFailed = RegionFailed || Status != 0;
		Status = Kov_TestMem8((u8 *)(UINTPTR)R.base, 4096U, 0xA5U, KOV_TESTMEM_ALLMEMTESTS);
		kov_printf("\t\t 8-bit test: %s\n\r", Verdict(Status));
		RegionFailed = RegionFailed || Status != 0;
	}

	// The last byte of an 8 MiB window: TEST3's masks are built from the
	// window's size less one and need a power of two to walk inside it.
	const u64 BaseAddr = 0x0ULL;
	const u64 HighAddr = 0x7FFFFFULL;
	kov_printf("\r\nTesting address range 0x%08lX-0x%08lX.", BaseAddr + MEM_OFFSET, HighAddr);

	Kov_ICacheEnable();
	Kov_DCacheEnable();
	kov_printf("\r\nPass A) ICache:  On, DCache:  On\r\n");
	MemError = DdrxMemTest(BaseAddr, HighAddr);
	kov_printf("\r\n\t\tNumber of errors = %d\r\n", MemError);
	TotalErrors += MemError;

	Kov_ICacheDisable();
	Kov_DCacheDisable();
	kov_printf("\r\nPass B) ICache: Off, DCache: Off\r\n");
	MemError = DdrxMemTest(BaseAddr, HighAddr);
	kov_printf("\r\n\t\tNumber of errors = %d\r\n", MemError);
	TotalErrors += MemError;

	kov_printf("\r\nTotal number of errors for all iterations = %d\r\n\r\n", TotalErrors);
	// A region whose primitive failed fails the test as well: its memory
	// is faulty even when the address test's window is not.
	return (TotalErrors != 0U || RegionFailed) ? TEST_FAILED : TEST_PASSED;
}
