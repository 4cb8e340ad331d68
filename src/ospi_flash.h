// The flash command layer under the OSPI flash test (both in ospi.cpp):
// each flash operation (identification, configuration register, 4-byte
// addressing, erase, read, program, ready wait) is one or more single flash
// commands, each sent as one message through the OSPI driver.
#pragma once

#include "common.h"
#include "kospipso.h"
#include "ospi.h"

// Geometry of one serial NOR flash device.
typedef struct {
	u32 JedecId;          // manufacturer << 16 | memory type << 8 | capacity
	u32 SectSize;         // sector size in bytes
	u32 NumSect;          // number of sectors
	u32 PageSize;         // program page size in bytes
	u32 NumPage;          // number of pages
	u32 FlashDeviceSize;  // device size in bytes
	u32 SectMask;         // keeps the sector-aligned part of an address
	u8 NumDie;            // number of dies
} FlashInfo;

#define FLASH_CONFIG_ROWS 11U
extern const FlashInfo FlashConfigTable[FLASH_CONFIG_ROWS];

// Row of the detected flash: written by a successful identification and
// kept for the rest of the program.
extern u32 FCTIndex;

// Identification bytes.
#define MICRON_ID_BYTE0 0x20U
#define MICRON_ID_BYTE2_128 0x18U
#define MICRON_ID_BYTE2_256 0x19U
#define MICRON_ID_BYTE2_512 0x20U
#define MICRON_ID_BYTE2_1G 0x21U

#define FLASH_SECTOR_SIZE_64KB 0x10000U
#define FLASH_SECTOR_SIZE_128KB 0x20000U
#define FLASH_PAGE_SIZE_256 256U
#define FLASH_DEVICE_SIZE_512M 0x4000000U
#define FLASH_DEVICE_SIZE_1G 0x8000000U
#define FLASH_DEVICE_SIZE_2G 0x10000000U

// Command set. The commands the layer sends:
#define WRITE_ENABLE_CMD 0x06U
#define READ_FLAG_STATUS_CMD 0x70U
#define CLEAR_FLAG_STATUS_CMD 0x50U
#define WRITE_CONFIG_REG 0x81U
#define READ_CONFIG_REG 0x85U
#define ENTER_4B_ADDR_MODE 0xB7U
#define EXIT_4B_ADDR_MODE 0xE9U
#define READ_ID 0x9FU
#define SUB_SEC_ERASE_CMD_4B 0x21U
#define READ_CMD_OCTAL_IO_4B 0xCCU
#define WRITE_CMD_4B 0x12U
// and the rest of the vocabulary, which no operation sends:
#define WRITE_STATUS_CMD 0x01U
#define WRITE_CMD 0x02U
#define READ_CMD 0x03U
#define WRITE_DISABLE_CMD 0x04U
#define READ_STATUS_CMD 0x05U
#define FAST_READ_CMD 0x0BU
#define DUAL_READ_CMD 0x3BU
#define QUAD_READ_CMD 0x6BU
#define SUB_SEC_ERASE_CMD 0x20U
#define SEC_ERASE_CMD 0xD8U
#define READ_CONFIG_CMD 0x35U
#define WRITE_CMD_OCTAL_4B 0x84U
#define WRITE_CONFIG_CMD 0x01U
#define READ_CMD_4B 0x13U
#define FAST_READ_CMD_4B 0x0CU
#define DUAL_READ_CMD_4B 0x3CU
#define QUAD_READ_CMD_4B 0x6CU
#define SEC_ERASE_CMD_4B 0xDCU
#define EXTADD_REG_RD 0xC8U
#define EXTADD_REG_WR 0xC5U
#define DIE_ERASE_CMD 0xC4U

#define FLASH_MSG_FLAG_RX 0x2U
#define FLASH_MSG_FLAG_TX 0x4U

// Flag status register: bit 7 is set once a program or erase has ended;
// the error bits say that it failed (erase, program, protection; bit 3 is
// the supply error of parts that have one). They stay set until a clear
// flag status command.
#define FLAG_STATUS_READY 0x80U
#define FLAG_STATUS_ERASE_ERROR 0x20U
#define FLAG_STATUS_PROGRAM_ERROR 0x10U
#define FLAG_STATUS_VPP_ERROR 0x08U
#define FLAG_STATUS_PROTECTION_ERROR 0x02U
#define FLAG_STATUS_ERRORS                                                   \
	(FLAG_STATUS_ERASE_ERROR | FLAG_STATUS_PROGRAM_ERROR | FLAG_STATUS_VPP_ERROR | FLAG_STATUS_PROTECTION_ERROR)

#define SUB_SECTOR_SIZE 4096U
#define CHUNK_SIZE 8U
#define MAX_DELAY_CNT 1000000U
#define CONFIG_REG_VALUE 0xFFU

int GetFCTIndex(u32 JedecId, u32 *Index);
int WriteEnable(KOspiPso *OspiPsvPtr);
int FlashWaitReady(KOspiPso *OspiPsvPtr, u8 *FlagStatus);
int GetFlashStatus(KOspiPso *OspiPsvPtr);
int FlashSetSDRDDRMode(KOspiPso *OspiPsvPtr, int Mode);
int FlashEnterExit4BAddMode(KOspiPso *OspiPsvPtr, u8 Mode);
int FlashReadID(KOspiPso *OspiPsvPtr);
int FlashErase(KOspiPso *OspiPsvPtr, u32 Address, u32 ByteCount);
int FlashRead(KOspiPso *OspiPsvPtr, u32 Address, u8 *ReadBfrPtr, u32 ByteCount);
int FlashWrite(KOspiPso *OspiPsvPtr, u32 Address, u8 *WriteBfrPtr, u32 ByteCount);

// The test's flash range and pattern.
#define TEST_ADDRESS 0x000000U
#define UNIQUE_VALUE 0x06U
#define TEST_LENGTH SUB_SECTOR_SIZE

// Test pattern and read-back, and the range's previous contents: the DMA
// targets of the flash reads.
extern u8 DataBuf[TEST_LENGTH];
extern u8 SaveDataBuf[TEST_LENGTH];
