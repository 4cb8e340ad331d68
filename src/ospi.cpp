#include "ospi_flash.h"
#include "kov_printf.h"
#include "kov_status.h"
#include "sleep.h"

// The serial NOR flash devices the board may carry, first match wins.
const FlashInfo FlashConfigTable[FLASH_CONFIG_ROWS] = {
	{0x20BB18U, FLASH_SECTOR_SIZE_64KB, 256U, FLASH_PAGE_SIZE_256, 0x10000U, 0x1000000U, 0xFFFF0000U, 1U},
	{0x20BA18U, FLASH_SECTOR_SIZE_64KB, 256U, FLASH_PAGE_SIZE_256, 0x10000U, 0x1000000U, 0xFFFF0000U, 1U},
	{0x20BB19U, FLASH_SECTOR_SIZE_64KB, 512U, FLASH_PAGE_SIZE_256, 0x20000U, 0x2000000U, 0xFFFF0000U, 1U},
	{0x20BA19U, FLASH_SECTOR_SIZE_64KB, 512U, FLASH_PAGE_SIZE_256, 0x20000U, 0x2000000U, 0xFFFF0000U, 1U},
	{0x20BB20U, FLASH_SECTOR_SIZE_64KB, 1024U, FLASH_PAGE_SIZE_256, 0x40000U, FLASH_DEVICE_SIZE_512M, 0xFFFF0000U, 2U},
	{0x20BA20U, FLASH_SECTOR_SIZE_64KB, 1024U, FLASH_PAGE_SIZE_256, 0x40000U, FLASH_DEVICE_SIZE_512M, 0xFFFF0000U, 2U},
	{0x20BB21U, FLASH_SECTOR_SIZE_64KB, 2048U, FLASH_PAGE_SIZE_256, 0x80000U, FLASH_DEVICE_SIZE_1G, 0xFFFF0000U, 4U},
	{0x20BA21U, FLASH_SECTOR_SIZE_64KB, 2048U, FLASH_PAGE_SIZE_256, 0x80000U, FLASH_DEVICE_SIZE_1G, 0xFFFF0000U, 4U},
	{0x20BB22U, FLASH_SECTOR_SIZE_64KB, 4096U, FLASH_PAGE_SIZE_256, 0x100000U, FLASH_DEVICE_SIZE_2G, 0xFFFF0000U, 4U},
	{0x20BA22U, FLASH_SECTOR_SIZE_64KB, 4096U, FLASH_PAGE_SIZE_256, 0x100000U, FLASH_DEVICE_SIZE_2G, 0xFFFF0000U, 4U},
	{0x2C5B1CU, FLASH_SECTOR_SIZE_128KB, 2048U, FLASH_PAGE_SIZE_256, 0x100000U, FLASH_DEVICE_SIZE_2G, 0xFFFE0000U, 1U},
};

u32 FCTIndex = 0U;

// Every command is built in the first record.
static KOspiPso_Msg FlashMsg[5];

// Whole cache lines each: the DMA invalidates the data cache over them, which
// must not discard anyone else's data.
alignas(64) u8 DataBuf[TEST_LENGTH];
alignas(64) u8 SaveDataBuf[TEST_LENGTH];

// One command, sent through the driver. A command without an address has no
// use for Addr, one without received data none for Dummy; those pass 0.
static int SendMsg(KOspiPso *OspiPsvPtr, u8 Opcode, u8 Addrsize, u8 Addrvalid, u8 *TxBfrPtr, u8 *RxBfrPtr,
		   u32 ByteCount, u32 Flags, u32 Addr, u8 Dummy, u8 Proto)
{
	FlashMsg[0].Opcode = Opcode;
	FlashMsg[0].Addrsize = Addrsize;
	FlashMsg[0].Addrvalid = Addrvalid;
	FlashMsg[0].TxBfrPtr = TxBfrPtr;
	FlashMsg[0].RxBfrPtr = RxBfrPtr;
	FlashMsg[0].ByteCount = ByteCount;
	FlashMsg[0].Flags = Flags;
	FlashMsg[0].Addr = Addr;
	FlashMsg[0].Dummy = Dummy;
	FlashMsg[0].Proto = Proto;
	FlashMsg[0].IsDDROpCode = 0U;
	return (KOspiPso_PollTransfer(OspiPsvPtr, &FlashMsg[0]) == KST_SUCCESS) ? KST_SUCCESS : KST_FAILURE;
}

int GetFCTIndex(u32 JedecId, u32 *Index)
{
	for (u32 Row = 0U; Row < FLASH_CONFIG_ROWS; Row++) {
		if (FlashConfigTable[Row].JedecId == JedecId) {
			*Index = Row;
			return 0;
		}
	}
	return 1;
}

// An address-less command without data (software-triggered write).
static int SendCommand(KOspiPso *OspiPsvPtr, u8 Opcode)
{
	return SendMsg(OspiPsvPtr, Opcode, 0U, 0U, nullptr, nullptr, 0U, FLASH_MSG_FLAG_TX, 0U, 0U, 0U);
}

int WriteEnable(KOspiPso *OspiPsvPtr)
{
	return SendCommand(OspiPsvPtr, WRITE_ENABLE_CMD);
}

static int ReadFlagStatus(KOspiPso *OspiPsvPtr, u8 *FlagStatus)
{
	return SendMsg(OspiPsvPtr, READ_FLAG_STATUS_CMD, 0U, 0U, nullptr, FlagStatus, 1U, FLASH_MSG_FLAG_RX, 0U,
		       OspiPsvPtr->Extra_DummyCycle, 0U);
}

// Polls the flag status register until the program/erase controller is
// ready: up to MAX_DELAY_CNT reads 1 us apart, at least a second, longer
// than any erase or program of the test takes. A read that fails ends the
// wait at once. *FlagStatus receives the last byte read, whose error bits
// tell how the last erase or program ended.
int FlashWaitReady(KOspiPso *OspiPsvPtr, u8 *FlagStatus)
{
	*FlagStatus = 0U;
	for (u32 Poll = 0U; Poll < MAX_DELAY_CNT; Poll++) {
		if (ReadFlagStatus(OspiPsvPtr, FlagStatus) != KST_SUCCESS)
			return KST_FAILURE;
		if ((*FlagStatus & FLAG_STATUS_READY) != 0U)
			return KST_SUCCESS;
		usleep(1U);
	}
	return KST_FAILURE;
}

// Clears the flag status error bits. They stay set until cleared, and a
// later operation (the restore of the test's range, the next run) would
// take them for its own failure.
static int ClearFlagStatus(KOspiPso *OspiPsvPtr)
{
	return SendCommand(OspiPsvPtr, CLEAR_FLAG_STATUS_CMD);
}

// The ready wait, then the error bits: an erase or program the flash
// refused or could not complete ends ready too, and fails once its error
// bits are cleared.
int GetFlashStatus(KOspiPso *OspiPsvPtr)
{
	u8 FlagStatus;

	if (FlashWaitReady(OspiPsvPtr, &FlagStatus) != KST_SUCCESS)
		return KST_FAILURE;
	if ((FlagStatus & FLAG_STATUS_ERRORS) == 0U)
		return KST_SUCCESS;
	(void)ClearFlagStatus(OspiPsvPtr);
	return KST_FAILURE;
}

int FlashSetSDRDDRMode(KOspiPso *OspiPsvPtr, int Mode)
{
	u8 ConfigReg[1] = {CONFIG_REG_VALUE};
	u8 ReadBack[1] = {0U};

	if (WriteEnable(OspiPsvPtr) != KST_SUCCESS)
		return KST_FAILURE;

	// 0xFF whatever the mode: the flash keeps its single-lane interface.
	if (SendMsg(OspiPsvPtr, WRITE_CONFIG_REG, 3U, 1U, ConfigReg, nullptr, 1U, FLASH_MSG_FLAG_TX, 0U, 0U, 0U) !=
	    KST_SUCCESS)
		return KST_FAILURE;

	if (KOspiPso_SetSdrDdrMode(OspiPsvPtr, (u32)Mode) != KST_SUCCESS)
		return KST_FAILURE;

	// An address read: in indirect mode one DMA word, one byte of it kept.
	if (SendMsg(OspiPsvPtr, READ_CONFIG_REG, 3U, 1U, nullptr, ReadBack, 1U, FLASH_MSG_FLAG_RX, 0U,
		    (u8)(OspiPsvPtr->Extra_DummyCycle + 8U), 0U) != KST_SUCCESS)
		return KST_FAILURE;

	return (ReadBack[0] == CONFIG_REG_VALUE) ? KST_SUCCESS : KST_FAILURE;
}

int FlashEnterExit4BAddMode(KOspiPso *OspiPsvPtr, u8 Mode)
{
	if (WriteEnable(OspiPsvPtr) != KST_SUCCESS)
		return KST_FAILURE;

	if (SendMsg(OspiPsvPtr, Mode, 3U, 0U, nullptr, nullptr, 0U, FLASH_MSG_FLAG_TX, 0U, 0U, 0U) != KST_SUCCESS)
		return KST_FAILURE;

	return GetFlashStatus(OspiPsvPtr);
}

int FlashReadID(KOspiPso *OspiPsvPtr)
{
	u8 ReadBuffer[8] = {0U};
	u32 JedecId;

	if (SendMsg(OspiPsvPtr, READ_ID, 0U, 0U, nullptr, ReadBuffer, sizeof ReadBuffer, FLASH_MSG_FLAG_RX, 0U,
		    OspiPsvPtr->Extra_DummyCycle, 0U) != KST_SUCCESS)
		return KST_FAILURE;

	kov_printf("FlashID = ");
	for (u32 i = 0U; i < sizeof ReadBuffer; i++)
		kov_printf("0x%x ", ReadBuffer[i]);
	kov_printf("\n\r");

	// The reference pattern of receive tuning.
	OspiPsvPtr->DeviceIdData = (u32)ReadBuffer[0] | ((u32)ReadBuffer[1] << 8) | ((u32)ReadBuffer[2] << 16) |
				   ((u32)ReadBuffer[3] << 24);

	JedecId = ((u32)ReadBuffer[0] << 16) | ((u32)ReadBuffer[1] << 8) | (u32)ReadBuffer[2];
	return (GetFCTIndex(JedecId, &FCTIndex) == 0) ? KST_SUCCESS : KST_FAILURE;
}

// Each command erases the 4 KiB sub-sector that holds its address, so the
// range takes one command per sub-sector it touches, from the one holding
// its first byte to the one holding its last. An empty range touches none
// and erases nothing.
int FlashErase(KOspiPso *OspiPsvPtr, u32 Address, u32 ByteCount)
{
	const u64 End = (u64)Address + ByteCount;

	for (u64 SubSector = Address & ~(u64)(SUB_SECTOR_SIZE - 1U); SubSector < End; SubSector += SUB_SECTOR_SIZE) {
		if (WriteEnable(OspiPsvPtr) != KST_SUCCESS)
			return KST_FAILURE;

		if (SendMsg(OspiPsvPtr, SUB_SEC_ERASE_CMD_4B, 4U, 1U, nullptr, nullptr, 0U, FLASH_MSG_FLAG_TX,
			    (u32)SubSector, 0U, 0U) != KST_SUCCESS)
			return KST_FAILURE;

		if (GetFlashStatus(OspiPsvPtr) != KST_SUCCESS)
			return KST_FAILURE;
	}
	return KST_SUCCESS;
}

int FlashRead(KOspiPso *OspiPsvPtr, u32 Address, u8 *ReadBfrPtr, u32 ByteCount)
{
	return SendMsg(OspiPsvPtr, READ_CMD_OCTAL_IO_4B, 4U, 1U, nullptr, ReadBfrPtr, ByteCount, FLASH_MSG_FLAG_RX,
		       Address, (u8)(OspiPsvPtr->Extra_DummyCycle + 16U), KOSPIPSO_READ_1_8_8);
}

// Page programs of at most CHUNK_SIZE bytes, the most one software-triggered
// command carries. A program that reaches the end of its page wraps to the
// page's start inside the flash, so a chunk also ends at a page boundary;
// the last chunk carries whatever is left.
int FlashWrite(KOspiPso *OspiPsvPtr, u32 Address, u8 *WriteBfrPtr, u32 ByteCount)
{
	const u32 PageSize = FlashConfigTable[FCTIndex].PageSize;

	while (ByteCount != 0U) {
		u32 Chunk = CHUNK_SIZE;
		if (Chunk > ByteCount)
			Chunk = ByteCount;
		if (Chunk > PageSize - (Address % PageSize))
			Chunk = PageSize - (Address % PageSize);

		if (WriteEnable(OspiPsvPtr) != KST_SUCCESS)
			return KST_FAILURE;

		if (SendMsg(OspiPsvPtr, WRITE_CMD_4B, 4U, 1U, WriteBfrPtr, nullptr, Chunk, FLASH_MSG_FLAG_TX, Address,
			    0U, 0U) != KST_SUCCESS)
			return KST_FAILURE;

		usleep(100U);
		if (GetFlashStatus(OspiPsvPtr) != KST_SUCCESS)
			return KST_FAILURE;

		ByteCount -= Chunk;
		Address += Chunk;
		WriteBfrPtr += Chunk;
		usleep(100U);
	}
	return KST_SUCCESS;
}

static const char8 EraseSubSectorFailed[] = "Flash erase sub sector failed\r\n";
static const char8 WriteOriginalFailed[] = "Flash write original data failed\r\n";

// The restore's attempts on every path: a refused or stuck operation of the
// first may well pass the second time, and each is read back.
#define RESTORE_ATTEMPTS 2U

// Whether DataBuf, just read from the range, holds its previous contents.
static bool RangeHoldsSavedData(void)
{
	for (u32 i = 0U; i < TEST_LENGTH; i++) {
		if (DataBuf[i] != SaveDataBuf[i])
			return false;
	}
	return true;
}

// After a failure the flash may still be busy (an erase takes some 50 ms,
// a page program some 120 us): it is given the ready wait's whole bound. Only
// one still busy then, or one whose status cannot be read, is taken for
// stuck: a pulse on its reset line aborts the erase or program, leaving the
// cells it was changing indeterminate (the read that follows decides
// whether they are rewritten), and takes it back to 3-byte addressing and
// its default configuration. The driver's reset waits 1.2 ms after the
// release, longer than the 40 us after which the flash takes commands. It
// is given the test's mode again; should that fail, the restore is tried
// all the same: its own commands carry 4 address bytes in either mode, and
// its read-back judges it. Error bits a failed step left behind are cleared
// so that the restore's own operations are not taken for failed.
static void RecoverFlash(KOspiPso *OspiPsvPtr)
{
	u8 FlagStatus;

	if (FlashWaitReady(OspiPsvPtr, &FlagStatus) != KST_SUCCESS) {
		(void)KOspiPso_DeviceReset(KOSPIPSO_HWPIN_RESET);
		(void)FlashSetSDRDDRMode(OspiPsvPtr, KOSPIPSO_EDGE_MODE_SDR_NON_PHY);
		(void)FlashEnterExit4BAddMode(OspiPsvPtr, ENTER_4B_ADDR_MODE);
	} else if ((FlagStatus & FLAG_STATUS_ERRORS) != 0U) {
		(void)ClearFlagStatus(OspiPsvPtr);
	}
}

// One attempt at putting the range's previous contents back. A range that
// already holds them is left alone: an erase would only put them at risk
// (a failed step may have changed nothing, a refused erase or a protected
// sub-sector). Otherwise, and when the range cannot be read, it is erased,
// programmed with the saved copy and read back into DataBuf, which must
// match it. RangeRead: DataBuf already holds what the range holds, read
// with nothing gone wrong before it (the passing path's read-back), so
// neither the recovery nor another read is needed. Returns the message of
// the part that failed (a wrong or failed read-back is a failed program of
// the saved copy), or null.
static const char8 *RestoreOnce(KOspiPso *OspiPsvPtr, bool RangeRead)
{
	if (!RangeRead) {
		RecoverFlash(OspiPsvPtr);
		RangeRead = FlashRead(OspiPsvPtr, TEST_ADDRESS, DataBuf, TEST_LENGTH) == KST_SUCCESS;
	}
	if (RangeRead && RangeHoldsSavedData())
		return nullptr;

	if (FlashErase(OspiPsvPtr, TEST_ADDRESS, TEST_LENGTH) != KST_SUCCESS)
		return EraseSubSectorFailed;
	if (FlashWrite(OspiPsvPtr, TEST_ADDRESS, SaveDataBuf, TEST_LENGTH) != KST_SUCCESS)
		return WriteOriginalFailed;
	if (FlashRead(OspiPsvPtr, TEST_ADDRESS, DataBuf, TEST_LENGTH) != KST_SUCCESS)
		return WriteOriginalFailed;
	return RangeHoldsSavedData() ? nullptr : WriteOriginalFailed;
}

// Puts the range's previous contents back, in up to RESTORE_ATTEMPTS
// attempts, the first with RangeRead as RestoreOnce takes it. Messages
// receives the message of each attempt that failed; returns their number.
// Fewer than RESTORE_ATTEMPTS: the range holds its previous contents.
static u32 RestoreSavedData(KOspiPso *OspiPsvPtr, bool RangeRead, const char8 *Messages[RESTORE_ATTEMPTS])
{
	u32 Failed = 0U;

	while (Failed < RESTORE_ATTEMPTS) {
		Messages[Failed] = RestoreOnce(OspiPsvPtr, RangeRead && Failed == 0U);
		if (Messages[Failed] == nullptr)
			break;
		Failed++;
	}
	return Failed;
}

static void PrintMessages(const char8 *const Messages[], u32 Count)
{
	for (u32 i = 0U; i < Count; i++)
		kov_printf("%s", Messages[i]);
}

// A failure once the previous contents are saved: they live only in
// SaveDataBuf, which the next run overwrites, so the restore comes first.
// Then the step's message, then one line per failed attempt of the
// restore: two of them say that the range has lost its previous contents.
static int FailAfterSave(KOspiPso *OspiPsvPtr, const char8 *StepMessage)
{
	const char8 *Messages[RESTORE_ATTEMPTS];
	const u32 Failed = RestoreSavedData(OspiPsvPtr, false, Messages);

	kov_printf("%s", StepMessage);
	PrintMessages(Messages, Failed);
	return TEST_FAILED;
}

int ospi_test(void)
{
	int Status;
	u32 PageSize;
	u8 UniqueValue;
	u32 i;
	KOspiPso OspiInstance = {};
	KOspiPso_Config *OspiConfig;

	OspiConfig = KOspiPso_LookupConfig(KPAR_KOSPIPSO_0_DEVICE_ID);
	if (OspiConfig == nullptr)
		return TEST_FAILED;

	Status = KOspiPso_CfgInitialize(&OspiInstance, OspiConfig);
	if (Status != KST_SUCCESS)
		return TEST_FAILED;

	Status = KOspiPso_DeviceReset(KOSPIPSO_HWPIN_RESET);
	if (Status != KST_SUCCESS)
		return TEST_FAILED;

	// A failure here shows up in the flash operations that follow.
	(void)KOspiPso_SetOptions(&OspiInstance, KOSPIPSO_IDAC_EN_OPTION);
	(void)KOspiPso_SetClkPrescaler(&OspiInstance, KOSPIPSO_CLK_PRESCALE_12);
	(void)KOspiPso_SelectFlash(&OspiInstance, KOSPIPSO_SELECT_FLASH_CS0);

	if (FlashReadID(&OspiInstance) != KST_SUCCESS) {
		kov_printf("Flash read id failed\r\n");
		return TEST_FAILED;
	}

	PageSize = FlashConfigTable[FCTIndex].PageSize;
	if (FlashSetSDRDDRMode(&OspiInstance, KOSPIPSO_EDGE_MODE_SDR_NON_PHY) != KST_SUCCESS) {
		kov_printf("Flash set DDR mode failed\r\n");
		return TEST_FAILED;
	}

	if (FlashEnterExit4BAddMode(&OspiInstance, ENTER_4B_ADDR_MODE) != KST_SUCCESS) {
		kov_printf("Flash set 4-byte address mode failed\r\n");
		return TEST_FAILED;
	}

	if (FlashRead(&OspiInstance, TEST_ADDRESS, SaveDataBuf, TEST_LENGTH) != KST_SUCCESS) {
		kov_printf("Flash read sub sector failed\r\n");
		return TEST_FAILED;
	}

	// Any length inside it erases the whole sub-sector at the test address.
	if (FlashErase(&OspiInstance, TEST_ADDRESS, PageSize) != KST_SUCCESS)
		return FailAfterSave(&OspiInstance, "Flash erase failed\r\n");

	UniqueValue = UNIQUE_VALUE;
	for (i = 0U; i < TEST_LENGTH; i++, UniqueValue++)
		DataBuf[i] = UniqueValue;

	if (FlashWrite(&OspiInstance, TEST_ADDRESS, DataBuf, TEST_LENGTH) != KST_SUCCESS)
		return FailAfterSave(&OspiInstance, "Flash write failed\r\n");

	for (i = 0U; i < TEST_LENGTH; i++)
		DataBuf[i] = 0U;
	if (FlashRead(&OspiInstance, TEST_ADDRESS, DataBuf, TEST_LENGTH) != KST_SUCCESS)
		return FailAfterSave(&OspiInstance, "Flash read failed\r\n");

	// Every byte read back, so a page further in that did not program fails.
	// Judged here, reported once the previous contents are back: their
	// read-back takes DataBuf.
	bool PatternMatches = true;
	UniqueValue = UNIQUE_VALUE;
	for (i = 0U; i < TEST_LENGTH; i++, UniqueValue++) {
		if (DataBuf[i] != UniqueValue)
			PatternMatches = false;
	}

	// The previous contents go back before the read-back is reported, so the
	// range is restored whatever the comparison found; the read-back just
	// judged is what the range holds. A failed attempt of the restore is the
	// test's failure, and outranks the comparison's.
	const char8 *Messages[RESTORE_ATTEMPTS];
	const u32 Failed = RestoreSavedData(&OspiInstance, true, Messages);
	if (Failed != 0U) {
		PrintMessages(Messages, Failed);
		return TEST_FAILED;
	}

	if (!PatternMatches) {
		kov_printf("Flash data compare failed\r\n");
		return TEST_FAILED;
	}
	return TEST_PASSED;
}
