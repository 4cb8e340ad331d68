/*
 * Builds the simulated octal-SPI flash subsystem and accounts for what a run did to it. makeOspi
 * turns the command-line settings into a configured part, whose constructor puts the controller,
 * its memory window, the I/O configuration block and the GPIO on the board's bus. While the
 * simulation runs, change callbacks from three of these meet in one function that works out the
 * flash's reset level and keeps its edges. The waveform, the report and the list of faults that
 * never acted are then drawn from those edges, the controller's transaction log, the flash's
 * counters and an earlier copy of one sub-sector.
 */
#include "ospi/ospi_part.h"

#include <cstdlib>
#include <cstring>

#include "core/json.h"
#include "trace/board_trace.h"

namespace sim {

uint64_t OspiPart::sizeFor(const std::array<uint8_t, 8> &id)
{
	// Packed high byte first, so the default 0x2C, 0x5B, 0x1C becomes 0x2C5B1C. The other five
	// bytes have no say in the size.
	const uint32_t jedec = static_cast<uint32_t>(id[0]) << 16 | id[1] << 8 | id[2];
	if (jedec == 0x2C5B1C)
		return 0x10000000;
	if (id[0] == 0x20 && (id[1] == 0xBB || id[1] == 0xBA)) {
		// The third byte is a code to look up, not an exponent. 0x18 and 0x19 happen to equal the
		// power of two (16 and 32 MiB), but the next size, 64 MiB, is 0x20, where a shift by the
		// byte would give 4 GiB.
		switch (id[2]) {
		case 0x18: return 0x1000000;
		case 0x19: return 0x2000000;
		case 0x20: return 0x4000000;
		case 0x21: return 0x8000000;
		case 0x22: return 0x10000000;
		default: break;
		}
	}
	return 0x10000000;
}

// Members are initialised in the order the class declares them, and each one here uses only those
// before it: the GPIO needs the I/O block, the controller needs that and the flash, the window
// needs the controller. Reordering the declarations would hand out null or unbuilt objects.
OspiPart::OspiPart(Board &board, std::array<uint8_t, 8> id)
	: board_(board), flash_(std::make_unique<NorFlash>(id, sizeFor(id))), iou_(std::make_unique<IouSlcr>()),
	  gpio_(std::make_unique<PmcGpio>(*iou_)),
	  controller_(std::make_unique<OspiController>(board.clock, board.bus, *iou_, flash_.get())),
	  window_(std::make_unique<OspiWindow>(*controller_))
{
	// The bus receives plain pointers while the part keeps ownership, so the part has to outlive
	// any bus access to these ranges.
	board.bus.map(OspiController::kBase, OspiController::kSize, controller_.get());
	board.bus.map(OspiController::kWindowBase, OspiController::kWindowSize, window_.get());
	board.bus.map(IouSlcr::kBase, IouSlcr::kSize, iou_.get());
	board.bus.map(PmcGpio::kBase, PmcGpio::kSize, gpio_.get());
	// The controller hears of the new routing first, because the reset level worked out next asks
	// it for its pin. The callbacks capture this, which ties them to the part staying at one
	// address.
	iou_->onChange = [this] {
		controller_->routingChanged();
		resetLineMayHaveChanged();
	};
	gpio_->onChange = [this] { resetLineMayHaveChanged(); };
	controller_->onResetPin = [this] { resetLineMayHaveChanged(); };
	// Gives the report a "before" of full length even when no image is loaded.
	snapshot();
}

// The line is high only while both the GPIO pin and the controller's pin are high. If the GPIO
// goes low and the controller's pin follows, that is one falling edge; the line rises again only
// once both are back up. Calls that leave the level unchanged do nothing, so callers may call it
// on any change, and the recorded edges alternate, starting with a fall because resetHigh_ begins
// true.
void OspiPart::resetLineMayHaveChanged()
{
	const bool high = gpio_->level(kResetPin) && controller_->resetPinHigh();
	if (high == resetHigh_)
		return;
	resetHigh_ = high;
	resetEdges_.push_back({board_.clock.now(), high});
	flash_->resetLine(high, board_.clock.now());
}

void OspiPart::snapshot()
{
	before_ = tested();
}

std::vector<uint8_t> OspiPart::tested() const
{
	// The flash is brought up to the present board time before its bytes are read, so the copy
	// belongs to this moment and not to the last access.
	flash_->settle(board_.clock.now());
	std::vector<uint8_t> out(NorFlash::kSubSector);
	for (uint32_t i = 0; i < NorFlash::kSubSector; i++)
		out[i] = flash_->peek(kTestedSubSector + i);
	return out;
}

namespace {

// High digit first and no separators: the bytes 0x2C, 0x05 give "2C05", and an empty vector gives
// an empty string.
std::string hexBytes(const std::vector<uint8_t> &b)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string s;
	s.reserve(b.size() * 2);
	for (uint8_t v : b) {
		s.push_back(digits[v >> 4]);
		s.push_back(digits[v & 15]);
	}
	return s;
}

// Lanes for instruction, address and data, with 0 for a phase the command lacks. An opcode sent
// alone on one lane reads "1-0-0". Data in either direction counts as a data phase.
std::string lanesText(const WireCommand &c)
{
	return std::to_string(c.instrLanes) + "-" + (c.addrBytes != 0 ? std::to_string(c.addrLanes) : "0") + "-" +
	       (c.inBytes != 0 || !c.out.empty() ? std::to_string(c.dataLanes) : "0");
}

} // namespace

void OspiPart::trace(vcd::Dump &dump, uint64_t)
{
	using sim::trace::nanoseconds;
	const unsigned reset = dump.wire("flash_reset_n", 1, 1);
	for (const ResetEdge &e : resetLine())
		dump.change(reset, nanoseconds(e.tick), e.high ? 1 : 0);

	const unsigned cs = dump.wire("ospi_cs0_n", 1, 1), opcode = dump.unknownWire("ospi_opcode", 8);
	struct Command {
		uint64_t start, end;
		uint8_t opcode;
	};
	std::vector<Command> commands;
	for (const OspiController::Transaction &t : controller().log()) {
		if (t.cs != 0)
			continue;
		// One log entry can stand for several runs of a command. The pairs in earlier are those
		// before the last, and lastStart and end give the last, so two pairs in earlier make three
		// commands here.
		for (const auto &e : t.earlier)
			commands.push_back({e.first, e.second, t.cmd.opcode});
		commands.push_back({t.lastStart, t.end, t.cmd.opcode});
	}
	// Unfolding the entries breaks time order: one entry may cover starts at 0 and 20 while the
	// next one starts at 10. The loop below looks one command ahead and needs them ascending; the
	// stable sort keeps log order for equal starts.
	std::stable_sort(commands.begin(), commands.end(),
			 [](const Command &a, const Command &b) { return a.start < b.start; });
	// Chip select low from a command's start to its end (a command still
	// running at the end of the run keeps it low).
	uint64_t busyUntil = 0;
	for (size_t i = 0; i < commands.size(); i++) {
		const Command &c = commands[i];
		dump.change(cs, nanoseconds(c.start), 0);
		dump.change(opcode, nanoseconds(c.start), c.opcode);
		// The latest end seen so far, not just this command's. With commands 0 to 100 and 50 to
		// 60, the first does not raise chip select since 100 is past the next start, and the
		// second raises it at 100, not at 60.
		busyUntil = std::max(busyUntil, c.end);
		const uint64_t next = i + 1 < commands.size() ? commands[i + 1].start : UINT64_MAX;
		// An end of UINT64_MAX marks a command still running; once it is in busyUntil it stays
		// there, so chip select never rises again. When one command ends exactly where the next
		// starts, the rise and the fall are both written at that time.
		if (busyUntil != UINT64_MAX && busyUntil <= next) {
			dump.change(cs, nanoseconds(busyUntil), 1);
			dump.unknown(opcode, nanoseconds(busyUntil));
		}
	}
}

void OspiPart::unusedFaults(std::vector<UnusedFault> &out) const
{
	// A flash fault acts on the N-th operation of its kind: it never did
	// when the run made fewer.
	for (const auto &[text, kind, n] : flashFaults) {
		uint64_t made;
		const char *what;
		// rfind with position 0 tests for a prefix, so this branch takes erase-error and
		// erase-stuck alike, and the next takes the three program kinds.
		if (kind.rfind("erase-", 0) == 0)
			made = flash_->erases(), what = "erases";
		else if (kind.rfind("program-", 0) == 0)
			made = flash_->programs(), what = "page programs";
		else if (kind == "protect-error" || kind == "supply-error")
			made = flash_->erases() + flash_->programs(), what = "erases and page programs";
		else if (kind == "config-bad")
			made = flash_->configWrites(), what = "configuration writes";
		else if (kind == "addressing-error")
			made = flash_->fourByteEntries(), what = "entries into 4-byte addressing";
		else if (kind == "dma-stuck")
			made = controller_->dmaTransfers(), what = "DMA transfers";
		else
			continue;
		// For erase-error@3 and a run with two erases, 2 < 3 reports it as unused. The continue
		// keeps a fault from being listed a second time by the check below.
		if (made < n) {
			out.push_back({"--flash-fault " + text, "the run made " + std::to_string(made) + " " + what});
			continue;
		}
		// Two faults on one operation: a protection or supply fault refuses
		// it before it starts, so an erase or program fault there never acts.
		const bool erase = kind.rfind("erase-", 0) == 0, program = kind.rfind("program-", 0) == 0;
		// The lookup uses the fault's own number among erases or among page programs, while a
		// protection or supply fault counts both together. After two programs, protect-error@3
		// falls on erase 1 and so keeps erase-error@1 from acting.
		if ((erase && flash_->refusedErases().count(n) != 0) || (program && flash_->refusedPrograms().count(n) != 0))
			out.push_back({"--flash-fault " + text, std::string("the ") + (erase ? "erase" : "page program") +
									" it names was refused before it started, by a protect-error or supply-error fault"});
	}
	const OspiController::Acted &a = controller_->acted();
	// A fault that did act leaves why null and is not listed. The DMA fault is judged by the
	// number of transfers; the others by flags the controller sets.
	for (const std::string &f : namedFaults) {
		const char *why = nullptr;
		if (f == "ospi-never-idle" && !a.neverIdle)
			why = "nothing read the controller's idle bit";
		else if (f == "ospi-stig-stuck" && !a.stigStuck)
			why = "no STIG command was started";
		else if (f == "ospi-dma-stuck" && controller_->dmaTransfers() == 0)
			why = "no DMA transfer was started";
		else if (f == "ospi-dll-no-lock" && !a.dllNoLock)
			why = "nothing released the PHY's DLL";
		else if (f == "ospi-phy-no-window" && !a.noWindow)
			why = "no read was sampled through the PHY";
		if (why != nullptr)
			out.push_back({"--fault " + f, why});
	}
}

void OspiPart::report(Report &r) const
{
	const std::vector<OspiController::Transaction> &log = controller_->log();
	const std::vector<uint8_t> after = tested();
	const NorFlash &f = *flash_;

	// The tested sub-sector, before and after.
	size_t diffs = 0, first = 0;
	Json differences = Json::array();
	for (size_t i = 0; i < after.size(); i++) {
		// Both copies come from tested(), so they have the same length and one index serves both.
		if (after[i] == before_[i])
			continue;
		if (diffs == 0)
			first = i;
		// Only the first 64 differences are itemised, to bound the list, while diffs goes on
		// counting. The full "before" and "after" bytes in the JSON still show the rest.
		if (diffs < 64)
			differences.push_back({{"offset", i}, {"before", before_[i]}, {"after", after[i]}});
		diffs++;
	}

	uint64_t commands = 0;
	// An entry counts once for each repeat, so a status poll logged once with repeat 5 adds five
	// commands.
	for (const auto &t : log)
		commands += t.repeat;
	// The text lines appear only if the run touched the subsystem through a command, a reset edge
	// or a controller access. The JSON below is written regardless.
	if (commands != 0 || !resetEdges_.empty() || controller_->accessed()) {
		std::string id;
		for (uint8_t b : f.id())
			id += (id.empty() ? "" : " ") + hex(b, 2).substr(2);
		r.lines.push_back("OSPI flash (ID " + id + ", " + std::to_string(f.size() >> 20) + " MiB): " +
				  std::to_string(commands) + " commands on the wire, " + std::to_string(f.erases()) +
				  " erases, " + std::to_string(f.programs()) + " programs, " +
				  std::to_string(controller_->dmaTransfers()) + " DMA transfers; left in " +
				  (f.fourByteMode() ? "4" : "3") + "-byte addressing, configuration " +
				  hex(f.configReg(0), 2));
		std::string line = "OSPI flash sub-sector " + hex(kTestedSubSector, 6) + "-" +
				   hex(kTestedSubSector + NorFlash::kSubSector - 1, 6) + ": ";
		if (diffs == 0)
			line += "the same after the run as before";
		else
			line += std::to_string(diffs) + (diffs == 1 ? " byte differs" : " bytes differ") +
				" after the run, the first at " + hex(first, 6) +
				" (" + hex(before_[first], 2) + " before, " + hex(after[first], 2) + " after)";
		r.lines.push_back(line);
	}

	// Board times to the nanosecond: a command on the wire lasts microseconds.
	Json tx = Json::array();
	for (const auto &t : log) {
		const WireCommand &c = t.cmd;
		// A command still running has no end time, so "end" becomes null instead of a huge number
		// of seconds. A negative chip select and a missing address phase become null in the same
		// way below.
		Json e = {{"t", jsonSeconds(t.start, 9)},
			  {"end", t.end == UINT64_MAX ? Json() : jsonSeconds(t.end, 9)},
			  {"repeat", t.repeat}};
		if (t.repeat > 1)
			e["last_t"] = jsonSeconds(t.lastStart, 9);
		e["cs"] = t.cs < 0 ? Json() : Json(t.cs);
		e["path"] = t.path;
		e["opcode"] = hex(c.opcode, 2);
		if (c.twoByteOpcode)
			e["opcode2"] = hex(c.opcode2, 2);
		// Two digits per address byte, so the width shows the addressing in use: six digits for
		// 3-byte and eight for 4-byte.
		e["address"] = c.addrBytes != 0 ? Json(hex(c.addr, 2 * c.addrBytes)) : Json();
		e["address_bytes"] = c.addrBytes;
		if (c.modeBit)
			e["mode"] = hex(c.mode, 2);
		e["lanes"] = lanesText(c);
		e["dtr"] = c.dtr;
		e["dummy"] = c.dummy;
		e["out"] = hexBytes(c.out);
		e["in"] = hexBytes(t.in);
		if (!t.note.empty())
			e["note"] = t.note;
		tx.push_back(e);
	}

	Json resets = Json::array();
	for (const auto &edge : resetEdges_)
		resets.push_back({{"t", jsonSeconds(edge.tick, 9)}, {"level", edge.high ? 1 : 0}});

	std::vector<uint8_t> id(f.id().begin(), f.id().end());
	std::vector<uint8_t> cfg;
	for (unsigned a = 0; a < 8; a++)
		cfg.push_back(f.configReg(a));
	r.json.emplace_back("ospi", jsonText({{"flash_id", hexBytes(id)},
					      {"size", f.size()},
					      {"four_byte_addressing", f.fourByteMode()},
					      {"configuration", hexBytes(cfg)},
					      {"flag_status", f.flagStatus(board_.clock.now())},
					      {"erases", f.erases()},
					      {"programs", f.programs()},
					      {"dma_transfers", controller_->dmaTransfers()},
					      {"reset_line", resets},
					      {"subsector",
					       {{"address", hex(kTestedSubSector)},
						{"equal", diffs == 0},
						{"differing_bytes", diffs},
						{"differences", differences},
						{"before", hexBytes(before_)},
						{"after", hexBytes(after)}}},
					      {"transactions", tx}}));
}

namespace {

std::array<uint8_t, 8> parseId(const std::string &text)
{
	// Starts as all zeros, so a short list leaves the rest 0: "0x20,0xBB,0x19" sets three bytes,
	// which sizeFor takes as 32 MiB.
	std::array<uint8_t, 8> id{};
	size_t n = 0, pos = 0;
	for (;;) {
		const size_t comma = text.find(',', pos);
		const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
		// Checked before the store, so a ninth item throws instead of writing past the array,
		// while exactly eight are accepted.
		if (n == id.size())
			throw ConfigError("--flash-id: '" + text + "' has more than 8 bytes");
		id[n++] = static_cast<uint8_t>(parseUnsigned("flash-id", item, 0xFF, Shown::Hex));
		if (comma == std::string::npos)
			break;
		pos = comma + 1;
	}
	return id;
}

// "LO-HI" in delay elements, "+1" when the window needs one more dummy clock.
OspiController::RxWindow parseWindow(const std::string &text)
{
	OspiController::RxWindow w;
	std::string s = text;
	// "10-22+1" becomes latency 1 and "10-22". The length test leaves a bare "+1" whole, which
	// then fails for want of a dash.
	if (s.size() > 2 && s.compare(s.size() - 2, 2, "+1") == 0) {
		w.latency = 1;
		s.resize(s.size() - 2);
	}
	const size_t dash = s.find('-');
	if (dash == std::string::npos)
		throw ConfigError("--ospi-window: '" + text + "' is not LO-HI (receive delay elements 0 to 127)");
	w.lo = static_cast<unsigned>(parseUnsigned("ospi-window", s.substr(0, dash), 127));
	w.hi = static_cast<unsigned>(parseUnsigned("ospi-window", s.substr(dash + 1), 127));
	// Equal ends are allowed and give a window one element wide.
	if (w.lo > w.hi)
		throw ConfigError("--ospi-window: '" + text + "' ends before it starts");
	return w;
}

std::string windowText(const OspiController::RxWindow &w)
{
	return std::to_string(w.lo) + "-" + std::to_string(w.hi) + (w.latency != 0 ? "+1" : "");
}

// Every --ospi-window is one of the receive path's windows. A window is
// bounded by failing elements, so two that share an element cannot both
// hold unless they are the same window given twice.
std::vector<OspiController::RxWindow> parseWindows(const std::vector<std::string> &texts)
{
	std::vector<OspiController::RxWindow> out;
	for (const std::string &text : texts) {
		const OspiController::RxWindow w = parseWindow(text);
		bool same = false;
		for (const OspiController::RxWindow &o : out) {
			// An exact repeat is dropped without an error, but the loop goes on to compare it with
			// the remaining windows.
			if (o.lo == w.lo && o.hi == w.hi && o.latency == w.latency) {
				same = true;
				continue;
			}
			// Both ends are inclusive: 10-22 and 22-30 share element 22 and are refused, 10-22 and
			// 23-30 are not. Latency does not separate windows, so 10-22 and 10-22+1 are refused
			// as well.
			if (w.lo <= o.hi && o.lo <= w.hi)
				throw ConfigError("--ospi-window: '" + text + "' and '" + windowText(o) +
						  "' overlap: a receive window ends where sampling fails");
		}
		if (!same)
			out.push_back(w);
	}
	return out;
}

OspiPart::FlashFault parseFlashFault(const std::string &text, NorFlash::Faults &f, OspiController::Faults &c)
{
	const size_t at = text.find('@');
	// Without an "@", at is npos and substr takes the whole text as the kind, with n left at 1.
	const std::string kind = text.substr(0, at);
	uint64_t n = 1;
	if (at != std::string::npos) {
		const std::string count = text.substr(at + 1);
		// Zero gets a message of its own here, before the general range check on the next line
		// reads the number again.
		if (readUnsigned(count, n) && n == 0)
			throw ConfigError("--flash-fault: '" + text + "': operations are counted from 1");
		n = parseUnsigned("flash-fault", count, 1, UINT32_MAX);
	}
	// The kinds that act on the same operation exclude one another: an
	// erase or program cannot be refused, never finish and leave a bit
	// unprogrammed at once.
	const struct {
		const char *kind;
		// Points into the flash's or the controller's own fault settings, so storing a number
		// there is what arms the fault. A new kind also needs a branch in unusedFaults, which
		// silently passes over kinds it does not recognise.
		std::set<uint64_t> *slot;
		const char *operation;   // the operations it shares with others, or null
	} kinds[] = {
		{"erase-error", &f.eraseError, "erase"},       {"erase-stuck", &f.eraseStuck, "erase"},
		{"program-error", &f.programError, "program"}, {"program-stuck", &f.programStuck, "program"},
		{"program-bit", &f.programBit, "program"},     {"config-bad", &f.configBad, nullptr},
		{"dma-stuck", &c.dmaStuckNth, nullptr},        {"addressing-error", &f.addressingError, nullptr},
		// Counted over programs and erases together, checked before either
		// starts: they exclude each other, and take precedence over the
		// kinds above on the same operation.
		{"protect-error", &f.protectError, "program or erase"},
		{"supply-error", &f.supplyError, "program or erase"},
	};
	for (const auto &k : kinds) {
		if (kind != k.kind)
			continue;
		for (const auto &other : kinds)
			if (&other != &k && k.operation != nullptr && other.operation == k.operation &&
			    other.slot->count(n) != 0)
				throw ConfigError("--flash-fault: '" + text + "' and '" + other.kind + "@" + std::to_string(n) +
						  "' name the same " + k.operation);
		// The same fault given twice is one number in the set, but each mention returns its own
		// record, so unusedFaults would list both.
		k.slot->insert(n);
		return {text, kind, n};
	}
	throw ConfigError("--flash-fault: unknown kind '" + kind +
			  "' (erase-error, erase-stuck, program-error, program-stuck, program-bit, config-bad, dma-stuck, "
			  "protect-error, supply-error, addressing-error)");
}

std::unique_ptr<BoardPart> makeOspi(Board &board, const Config &config)
{
	// Settled before the part is built, because the constructor sizes the flash from it and the
	// image is checked against that size.
	const std::array<uint8_t, 8> id = config.has("flash-id") ? parseId(config.get("flash-id")) : OspiPart::kDefaultId;
	auto part = std::make_unique<OspiPart>(board, id);
	NorFlash &flash = part->flash();
	OspiController &ctrl = part->controller();

	if (config.has("flash-image")) {
		const std::string path = config.get("flash-image");
		std::string bytes, why;
		if (!readInput(path, flash.size(), bytes, why))
			throw ConfigError("--flash-image: cannot read '" + path + "': " + why);
		std::vector<uint8_t> image(bytes.begin(), bytes.end());
		if (image.size() > flash.size())
			throw ConfigError("--flash-image: '" + path + "' is larger than the flash's " +
					  std::to_string(flash.size()) + " bytes");
		flash.load(image);
		// The constructor's snapshot was taken before the load. Without a second one, the report
		// would count loaded bytes as changes made by the run.
		part->snapshot();
	}
	if (config.has("flash-erase-time"))
		flash.setEraseTicks(parseSeconds("flash-erase-time", config.get("flash-erase-time")));
	if (config.has("flash-program-time"))
		flash.setProgramTicks(parseSeconds("flash-program-time", config.get("flash-program-time")));
	// Replaces the controller's windows as a whole, so giving one window drops the default.
	// Without the option the controller keeps what it has.
	if (config.has("ospi-window"))
		ctrl.windows = parseWindows(config.all("ospi-window"));
	for (const std::string &f : config.all("flash-fault"))
		part->flashFaults.push_back(parseFlashFault(f, flash.faults, ctrl.faults));
	// These names are kept for unusedFaults; the flags below are what change the controller's
	// behaviour. A new named fault needs both, as well as its reason in unusedFaults and its entry
	// in the registration.
	for (const char *f : {"ospi-never-idle", "ospi-stig-stuck", "ospi-dma-stuck", "ospi-dll-no-lock", "ospi-phy-no-window"})
		if (config.fault(f))
			part->namedFaults.push_back(f);

	ctrl.faults.neverIdle = config.fault("ospi-never-idle");
	ctrl.faults.stigStuck = config.fault("ospi-stig-stuck");
	// Applies to the DMA as a whole and stops data from moving, unlike --flash-fault dma-stuck,
	// which picks one transfer by number and lets its data through.
	ctrl.faults.dmaStuck = config.fault("ospi-dma-stuck");
	ctrl.faults.dllNoLock = config.fault("ospi-dll-no-lock");
	ctrl.faults.noWindow = config.fault("ospi-phy-no-window");
	return part;
}

// An object at namespace scope, so its constructor registers the part, its factory and its options
// during static initialisation, with no call from elsewhere. The rows ending in true are the
// repeatable options, the ones makeOspi reads with config.all.
PartRegistration reg(
	"ospi", makeOspi,
	{
		{"flash-id", "B0,B1,...",
		 "the flash's identification bytes (up to 8, the rest 0; default 0x2C,0x5B,0x1C,0x10,0x41,0,0,0); the "
		 "first three set its size"},
		{"flash-image", "FILE", "the flash's contents at power-on from address 0 (the rest erased)"},
		{"flash-erase-time", "SECONDS", "busy time of a 4 KiB sub-sector erase (default 0.05, at most 1e10)"},
		{"flash-program-time", "SECONDS", "busy time of a page program (default 0.00012, at most 1e10)"},
		{"ospi-window", "LO-HI[+1]",
		 "a receive window of the PHY in delay elements of 160 ps, 0 to 127 (default 10-22); +1: it needs one "
		 "more dummy clock; repeatable, one window each (windows may not overlap)",
		 true},
		{"flash-fault", "KIND[@N]",
		 "fault on the N-th operation of a kind (default the first): erase-error, program-error (refused, flag "
		 "status error bit), erase-stuck, program-stuck (never finishes), program-bit (leaves one bit "
		 "unprogrammed), config-bad (a configuration write stored with bit 0 cleared), dma-stuck (the DMA "
		 "moves its data but never finishes), protect-error, supply-error (the N-th program or erase, counted "
		 "together, refused with the flag status protection or supply error bit), addressing-error (the N-th "
		 "entry into 4-byte addressing refused with the protection error bit)",
		 true},
	},
	{
		{"ospi-never-idle", "the OSPI controller never reports idle"},
		{"ospi-stig-stuck", "no software-triggered OSPI command ever completes"},
		{"ospi-dma-stuck", "the OSPI DMA never moves data: it never finishes and reads stall the controller"},
		{"ospi-dll-no-lock", "the OSPI PHY's DLL never locks"},
		{"ospi-phy-no-window", "the OSPI PHY finds no receive window: every tap samples corrupted data"},
	});

} // namespace

} // namespace sim
