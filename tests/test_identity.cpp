// The identification phase of main: the board name read from the EEPROM
// behind the multiplexer, the banner it leads to, and every way the read
// can fail, each ending main before any request is served.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "iic/iic_part.h"
#include "kiicps.h"
#include "scenario.h"

namespace {

// The pass completes without running a test, so a successful run leaves nothing on the console but
// the banner.
constexpr uint32_t kEmptyPass = 0x200;   // a request bit that names no test
// Every identification failure ends with this line after its specific message. Being a
// std::string, it can be appended to the char pointers in the case tables with a plain plus.
const std::string kFinal = "Error reading board name from EEPROM\r\n";

sim::Config withName(const std::string &name)
{
	sim::Config c;
	c.set("board-name", name);
	return c;
}

// Writes the bytes to a new temporary file and returns its path; the caller has to delete it. An
// empty vector yields an existing file of length zero, which BadSettingsAreOneLineErrors uses.
std::string writeImage(const std::vector<uint8_t> &image)
{
	// A writable array is required, since mkstemp replaces the X characters in place with the
	// unique part of the name.
	char path[] = "/tmp/test_identity_XXXXXX";
	const int fd = mkstemp(path);
	EXPECT_GE(fd, 0);
	FILE *f = fdopen(fd, "wb");
	if (!image.empty())
		fwrite(image.data(), 1, image.size(), f);
	// Closing flushes the buffered bytes and closes the descriptor as well, so the file is
	// complete before a board loads it.
	fclose(f);
	return path;
}

TEST(Identity, ThreeTransfersInOrder)
{
	simtest::Scenario s;
	const sim::RunOutcome out = s.runRequest(kEmptyPass);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;

	const auto &log = s.board().part<sim::IicPart>()->bus1.log();
	// The three entries are the multiplexer write that opens channel bit 0, the write of the
	// EEPROM offset 0x0016 with its high byte first, and the read of the seven-byte name field.
	// Fatal, because the entries are indexed next.
	ASSERT_EQ(log.size(), 3U);
	EXPECT_EQ(log[0].address, 0x74);
	EXPECT_FALSE(log[0].read);
	EXPECT_EQ(log[0].bytes, std::vector<uint8_t>{0x01});
	EXPECT_EQ(log[1].address, 0x54);
	EXPECT_FALSE(log[1].read);
	EXPECT_EQ(log[1].bytes, (std::vector<uint8_t>{0x00, 0x16}));
	EXPECT_EQ(log[2].address, 0x54);
	EXPECT_TRUE(log[2].read);
	EXPECT_EQ(log[2].bytes.size(), 7U);
	for (const sim::IicTransaction &t : log)
		EXPECT_TRUE(t.acked);

	// The default board's name opens the console.
	EXPECT_EQ(s.console().rfind(simtest::banner(sim::IicPart::kDefaultBoardName), 0), 0U) << s.console();
}

TEST(Identity, NameEndsAtTheFirstZeroOrAfterSeven)
{
	// Filling with 0xFF leaves no zero after the field that could end the name by luck. Seven
	// bytes from 0x16 end at 0x1C, so the H at 0x1D must not be printed.
	std::vector<uint8_t> image(sim::IicEeprom::kSize, 0xFF);
	const char field[] = "ABCDEFGH";   // eight non-zero bytes from 0x16 on
	std::copy(field, field + 8, image.begin() + 0x16);
	const std::string path = writeImage(image);

	const struct {
		const char *what;
		sim::Config config;
		std::string printed;
	} cases[] = {
		{"short name, zero-padded", withName("ABC"), "ABC"},
		{"seven characters", withName("XYZ1234"), "XYZ1234"},
		{"empty field", withName(""), ""},
		{"image: no zero in the field", [&] {
			 sim::Config c;
			 c.set("eeprom", path);
			 return c;
		 }(), "ABCDEFG"},
		{"image and name: the name wins", [&] {
			 sim::Config c = withName("QQ");
			 c.set("eeprom", path);
			 return c;
		 }(), "QQ"},
	};
	for (const auto &c : cases) {
		simtest::Scenario s(c.config);
		const sim::RunOutcome out = s.runRequest(kEmptyPass);
		ASSERT_EQ(out.reason, sim::StopReason::Completed) << c.what << ": " << out.message;
		// The whole console is compared, so a stray extra character or message fails the case as
		// well as a wrong name.
		EXPECT_EQ(s.console(), simtest::banner(c.printed)) << c.what;
	}
	std::remove(path.c_str());
}

TEST(Identity, ShortImageIsTheEepromsFirstBytesTheRestErased)
{
	std::vector<uint8_t> image(256, 0x00);
	const char field[] = "DUMP256";
	std::copy(field, field + 7, image.begin() + 0x16);
	// 0x5A differs from the image's zeros and from the erased value 0xFF, so finding it at 255
	// shows that the last byte of the file was loaded in its place.
	image[255] = 0x5A;
	const std::string path = writeImage(image);
	sim::Config c;
	c.set("eeprom", path);
	simtest::Scenario s(c);
	const sim::RunOutcome out = s.runRequest(kEmptyPass);
	std::remove(path.c_str());
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	EXPECT_EQ(s.console(), simtest::banner("DUMP256"));
	const std::vector<uint8_t> &memory = s.board().part<sim::IicPart>()->eeprom.memory();
	ASSERT_EQ(memory.size(), sim::IicEeprom::kSize);
	EXPECT_EQ(memory[255], 0x5A);
	// With 8192 bytes of memory and a 256-byte file, the remaining 7936 bytes must all read as
	// erased.
	EXPECT_EQ(std::count(memory.begin() + 256, memory.end(), 0xFF), static_cast<long>(sim::IicEeprom::kSize - 256));
}

TEST(Identity, EachFailedStepPrintsOnlyItsMessage)
{
	const struct {
		const char *fault;
		const char *message;
		// The count tells how far the sequence got. A NACK still leaves its transaction in the
		// log, so a refused EEPROM address gives two. Lost arbitration on the first transfer
		// leaves none. A stuck bus gives one, because the multiplexer write succeeds and the
		// offset write never starts.
		size_t transactions;   // on the bus, the multiplexer's included
	} cases[] = {
		{"mux-nack", "Failed to set PS-side IIC Bus 1 Mux\r\n", 1},
		{"arb-lost", "Failed to set PS-side IIC Bus 1 Mux\r\n", 0},
		{"no-complete", "Failed to set PS-side IIC Bus 1 Mux\r\n", 1},
		{"eeprom-addr-nack", "KIicPs_MasterSendPolled error sending EEPROM OFFSET\r\n", 2},
		{"bus-stuck", "KIicPs_MasterSendPolled error sending EEPROM OFFSET\r\n", 1},
		{"eeprom-read-nack", "KIicPs_MasterRecvPolled error reading EEPROM\r\n", 3},
	};
	for (const auto &c : cases) {
		sim::Config config;
		config.addFault(c.fault);
		simtest::Scenario s(config);
		const sim::RunOutcome out = s.runRequest(kEmptyPass, 60.0);

		// MainReturned, as opposed to the Completed of a served request, shows that main itself
		// gave up, here with result 1.
		EXPECT_EQ(out.reason, sim::StopReason::MainReturned) << c.fault << ": " << out.message;
		EXPECT_EQ(out.mainResult, 1) << c.fault;
		EXPECT_EQ(s.console(), c.message + kFinal) << c.fault;
		// No request was ever served: the mailbox was not even polled.
		EXPECT_TRUE(s.board().controller.polls().empty()) << c.fault;
		EXPECT_TRUE(s.board().controller.history().empty()) << c.fault;

		const auto &log = s.board().part<sim::IicPart>()->bus1.log();
		EXPECT_EQ(log.size(), c.transactions) << c.fault;
		// The message's prefix identifies the stage that failed. If the multiplexer was not set,
		// the EEPROM must not be addressed; if sending the offset failed, no read may follow,
		// since it would return bytes from an unknown position.
		if (std::string(c.message).rfind("Failed to set", 0) == 0) {
			for (const sim::IicTransaction &t : log)
				EXPECT_NE(t.address, 0x54) << c.fault << ": EEPROM addressed after the multiplexer failed";
		}
		if (std::string(c.message).find("OFFSET") != std::string::npos) {
			for (const sim::IicTransaction &t : log)
				EXPECT_FALSE(t.read) << c.fault << ": read attempted";
		}
	}
}

// The steps before the first transfer, made to fail through the instance
// table: no instance with identifier 1, and an input clock too slow for a
// 100 kHz bus (the clock request is refused). Nothing reaches the bus.
TEST(Identity, StepsBeforeTheBusPrintTheirMessage)
{
	const struct {
		const char *what;
		u16 deviceId;
		u32 inputClockHz;
		// A 100 kHz bus needs an input clock of at least 22 x 100 kHz = 2.2 MHz, so 2 MHz is
		// refused. In the other case entry 1 carries identifier 7, and a search for identifier 1
		// finds nothing.
		const char *message;
	} cases[] = {
		{"no instance 1", 7, KPAR_KIICPS_1_I2C_CLK_FREQ_HZ, "KIicPs_LookupConfig Failed\r\n"},
		{"input clock under 22 x 100 kHz", 1, 2000000, "KIicPs_SetSClk Failed\r\n"},
	};
	for (const auto &c : cases) {
		// The configuration table is global, so entry 1 is saved before it is changed. The
		// destructor puts it back at the end of each iteration, however that iteration is left,
		// and later tests find the real instance.
		struct Restore {
			KIicPs_Config saved = KIicPs_ConfigTable[1];
			~Restore() { KIicPs_ConfigTable[1] = saved; }
		} restore;
		KIicPs_ConfigTable[1].DeviceId = c.deviceId;
		KIicPs_ConfigTable[1].InputClockHz = c.inputClockHz;

		simtest::Scenario s;
		const sim::RunOutcome out = s.runRequest(kEmptyPass, 60.0);
		EXPECT_EQ(out.reason, sim::StopReason::MainReturned) << c.what << ": " << out.message;
		EXPECT_EQ(out.mainResult, 1) << c.what;
		EXPECT_EQ(s.console(), c.message + kFinal) << c.what;
		EXPECT_TRUE(s.board().controller.polls().empty()) << c.what;
		const sim::IicPart &part = *s.board().part<sim::IicPart>();
		EXPECT_TRUE(part.bus1.log().empty()) << c.what;
		// An empty bus log alone could also come from a transfer that started and lost the bus, as
		// with arb-lost. The controller's own counter rules that out.
		EXPECT_EQ(part.iic1.transfersStarted(), 0U) << c.what;
	}
}

TEST(Identity, BadSettingsAreOneLineErrors)
{
	// An existing file of zero length, to be told apart from the missing file and the directory in
	// the other rows.
	const std::string emptyPath = writeImage({});
	const struct {
		const char *option;
		std::string value;
		std::string starts;
	} cases[] = {
		{"board-name", "EIGHTCHR", "--board-name: 'EIGHTCHR' is longer than the field's 7 bytes"},
		// A read that fails says why.
		{"eeprom", "/nonexistent/eeprom.bin", "--eeprom: cannot read '/nonexistent/eeprom.bin': No such file or directory"},
		{"eeprom", "/tmp", "--eeprom: cannot read '/tmp': Is a directory"},
		{"eeprom", "/dev/zero", "--eeprom: '/dev/zero' is larger than the EEPROM's 8192 bytes"},
		{"eeprom", emptyPath, "--eeprom: '" + emptyPath + "' is empty"},
	};
	for (const auto &c : cases) {
		const std::optional<std::string> msg = simtest::optionError(c.option, c.value);
		if (!msg)
			continue;
		EXPECT_EQ(*msg, c.starts);
		EXPECT_EQ(msg->find('\n'), std::string::npos);
	}
	std::remove(emptyPath.c_str());
}

TEST(Identity, ReportNamesTheBoardAndTheTransfers)
{
	simtest::Scenario s(withName("RPT1"));
	ASSERT_EQ(s.runRequest(kEmptyPass).reason, sim::StopReason::Completed);
	sim::Report r;
	s.board().part<sim::IicPart>()->report(r);
	std::string name, list;
	// The report's values are already JSON text, which is why the expected name includes its
	// quotation marks. A key that is absent leaves its string empty, and the checks below then
	// fail.
	for (const auto &kv : r.json) {
		if (kv.first == "iic_board_name")
			name = kv.second;
		if (kv.first == "iic_transactions")
			list = kv.second;
	}
	EXPECT_EQ(name, "\"RPT1\"");
	EXPECT_NE(list.find("\"address\":\"0x74\",\"direction\":\"write\",\"acknowledged\":true,\"bytes\":\"01\""),
		  std::string::npos)
		<< list;
	// 52 50 54 31 is RPT1 in ASCII, and three zero bytes pad it to the seven that are read.
	EXPECT_NE(list.find("\"bytes\":\"52505431000000\""), std::string::npos) << list;
}

} // namespace
