/*
 * Puts together the board's I2C hardware: two controllers, each on its own bus, with the
 * multiplexer and the EEPROM both on bus 1. makeIic builds the part from the configuration, fills
 * the EEPROM, arms the requested faults and maps both controllers' registers on the board bus.
 * Once a program has run, results are drawn from what the models recorded: bus 1's transaction log
 * gives the report and the board name, controller 1's wire slots give the waveform, and flags and
 * counters show which faults never had a chance to act.
 */
#include "iic/iic_part.h"

#include <cstdio>

#include "core/json.h"
#include "trace/board_trace.h"

namespace sim {

IicPart::IicPart(Clock &clock)
	: bus0(clock), bus1(clock), iic0("I2C controller 0", clock, bus0, kInputClockHz),
	  iic1("I2C controller 1", clock, bus1, kInputClockHz), eeprom(clock)
{
	bus1.attach(kMuxAddress, &mux);
	// The check runs at each start on the bus, so the EEPROM answers only while bit 0 of the
	// multiplexer's control byte is set; that byte begins as 0. The lambda holds this, so the part
	// must stay at one address.
	bus1.attach(kEepromAddress, &eeprom, [this] { return mux.channelSelected(0); });
	setBoardName(kDefaultBoardName);
}

// Writes the memory directly, with no bus transaction. Shorter names are padded with zeros, a name
// that fills the field has no terminator, and anything longer is cut.
void IicPart::setBoardName(const std::string &name)
{
	for (size_t i = 0; i < kBoardNameLength; i++)
		eeprom.memory()[kBoardNameOffset + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
}

bool IicPart::boardNameRead(std::string &name) const
{
	// Searches from the newest transaction back, so the last acknowledged EEPROM read wins,
	// whichever internal address it began at. Without one, name is left untouched.
	for (auto it = bus1.log().rbegin(); it != bus1.log().rend(); ++it) {
		if (it->address != kEepromAddress || !it->read || !it->acked)
			continue;
		name.clear();
		for (uint8_t b : it->bytes) {
			if (b == 0)
				break;
			name.push_back(static_cast<char>(b));
		}
		return true;
	}
	return false;
}

void IicPart::unusedFaults(std::vector<UnusedFault> &out) const
{
	const bool transfers = iic1.transfersStarted() != 0;
	for (const std::string &f : faults) {
		const char *why = nullptr;
		if (f == "mux-nack" && !mux.refused)
			why = "nothing addressed the multiplexer";
		else if (f == "eeprom-addr-nack" && !eeprom.refusedWrite)
			why = "nothing addressed the EEPROM in a write";
		else if (f == "eeprom-read-nack" && !eeprom.refusedRead)
			why = "nothing addressed the EEPROM in a read";
		else if (f == "bus-stuck" && !bus1.heldLow())
			why = "no transfer ended on the bus";
		else if ((f == "arb-lost" || f == "no-complete") && !transfers)
			why = "I2C controller 1 started no transfer";
		else if (f == "transfer-size-stuck" && !iic1.transferSizeRead())
			why = "nothing read I2C controller 1's transfer size register";
		if (why != nullptr)
			out.push_back({"--fault " + f, why});
	}
}

void IicPart::report(Report &r) const
{
	std::string name;
	const bool read = boardNameRead(name);
	Json list = Json::array();
	for (const IicTransaction &t : bus1.log()) {
		std::string bytes;
		for (uint8_t b : t.bytes)
			bytes += hex(b, 2).substr(2);
		list.push_back({{"board_time_s", jsonSeconds(t.tick)},
				{"address", hex(t.address, 2)},
				{"direction", t.read ? "read" : "write"},
				{"acknowledged", t.acked},
				{"bytes", bytes}});
	}
	// A null value means that no read took place, as distinct from an empty name.
	r.json.emplace_back("iic_board_name", jsonText(read ? Json(name) : Json()));
	r.json.emplace_back("iic_transactions", jsonText(list));
}

void IicPart::trace(vcd::Dump &dump, uint64_t endTick)
{
	iic1.update();   // a transfer the run ended in, up to the end
	const unsigned scl = dump.wire("i2c1_scl", 1, 1), sda = dump.wire("i2c1_sda", 1, 1);
	sim::trace::iicWaveform(dump, scl, sda, iic1.wire(), endTick);
}

namespace {

// A new entry also needs arming in makeIic and a case in unusedFaults, which otherwise stays
// silent about it.
const std::vector<FaultSpec> kFaults = {
	{"mux-nack", "the I2C multiplexer does not acknowledge its address"},
	{"eeprom-addr-nack", "the EEPROM does not acknowledge its address in a write"},
	{"eeprom-read-nack", "the EEPROM does not acknowledge its address in a read"},
	{"arb-lost", "the I2C controller loses arbitration in its first transfer"},
	{"bus-stuck", "the I2C bus stays active after the first transfer"},
	{"no-complete", "the I2C controller never completes a transfer (SCL held low)"},
	{"transfer-size-stuck", "bit 0 of the I2C controller's transfer size register is stuck at 1: it never reads cleared"},
};

std::unique_ptr<BoardPart> makeIic(Board &board, const Config &config)
{
	auto part = std::make_unique<IicPart>(board.clock);

	if (config.has("eeprom")) {
		const std::string path = config.get("eeprom");
		std::string bytes, why;
		if (!readInput(path, IicEeprom::kSize, bytes, why))
			throw ConfigError("--eeprom: cannot read '" + path + "': " + why);
		std::vector<uint8_t> image(bytes.begin(), bytes.end());
		if (image.size() > IicEeprom::kSize)
			throw ConfigError("--eeprom: '" + path + "' is larger than the EEPROM's " +
					  std::to_string(IicEeprom::kSize) + " bytes");
		if (image.empty())
			throw ConfigError("--eeprom: '" + path + "' is empty");
		// A dump of the first pages: the rest of the EEPROM reads erased.
		image.resize(IicEeprom::kSize, 0xFF);
		part->eeprom.memory() = image;
	}
	// Comes after the image is loaded, so a given name overwrites the image's own name field;
	// without this option the image's field stands.
	if (config.has("board-name")) {
		const std::string name = config.get("board-name");
		if (name.size() > IicPart::kBoardNameLength)
			throw ConfigError("--board-name: '" + name + "' is longer than the field's 7 bytes");
		part->setBoardName(name);
	}

	for (const FaultSpec &f : kFaults)
		if (config.fault(f.name))
			part->faults.push_back(f.name);
	part->mux.nack = config.fault("mux-nack");
	part->eeprom.nackWriteAddress = config.fault("eeprom-addr-nack");
	part->eeprom.nackReadAddress = config.fault("eeprom-read-nack");
	// Transfers are counted from 1, and the controller's initial 0 matches none.
	if (config.fault("arb-lost"))
		part->iic1.loseArbitrationOnTransfer(1);
	part->bus1.stickAfterFirstTransaction(config.fault("bus-stuck"));
	part->iic1.setNeverComplete(config.fault("no-complete"));
	part->iic1.setTransferSizeBit0Stuck(config.fault("transfer-size-stuck"));

	// The bus gets pointers into the heap object, which stay valid when the unique_ptr is
	// returned.
	board.bus.map(IicPart::kBase0, IicController::kSize, &part->iic0);
	board.bus.map(IicPart::kBase1, IicController::kSize, &part->iic1);
	return part;
}

// Must stay below kFaults: objects in one source file are initialised in order of definition, and
// the table has to exist first.
PartRegistration reg("iic", makeIic,
		     {
			     {"board-name", "TEXT",
			      "board name in the EEPROM's name field, up to 7 bytes (default KOVTB1)"},
			     {"eeprom", "FILE", "contents of the board EEPROM from address 0: a binary image of 1 to 8192 bytes, the rest erased (0xFF)"},
		     },
		     kFaults);

} // namespace

} // namespace sim
