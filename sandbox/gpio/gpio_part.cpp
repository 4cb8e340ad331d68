/*
 * Puts the board's GPIO blocks on the bus, lets a scripted operator work the buttons and DIP
 * switches, and keeps a timed history of the LEDs. The constructor builds every block but maps
 * only those that are not counters; allPartsBuilt later fills the counter windows still free. LED
 * changes arrive through the block's onOutputs callback, and trace and report read that history
 * together with the operator's record. The factory at the end turns configured faults into stuck
 * or dead lines, and unusedFaults names those the run never exercised.
 */
#include "gpio/gpio_part.h"

#include <cstdio>

#include "core/json.h"
#include "trace/board_trace.h"

namespace sim {

// The position in this table is the device identifier, so the order matters: isCounter takes
// entries 1 to 19 as counters, and kDipId, kLedId and kButtonId pick entries 30, 31 and 32. Moving
// a row without changing those gives a block the wrong shape.
const GpioPart::BlockInfo GpioPart::kMap[kBlocks] = {
	{"A34001_GPIO", 0xA4010000},
	{"CLOCK_COUNTERS_A34001_Q2_OUT", 0x80000000},
	{"CLOCK_COUNTERS_A34001_Q6_OUT", 0x80010000},
	{"CLOCK_COUNTERS_A34001_Q7_OUT", 0x80020000},
	{"CLOCK_COUNTERS_A34001_Q8_OUT", 0x80030000},
	{"CLOCK_COUNTERS_A34001_Q9_OUT", 0x80040000},
	{"CLOCK_COUNTERS_FMCP1_CLK0_M2C", 0x80050000},
	{"CLOCK_COUNTERS_FMCP1_CLK1_M2C", 0x80060000},
	{"CLOCK_COUNTERS_FMCP1_GBTCLK0", 0x80070000},
	{"CLOCK_COUNTERS_FMCP1_GBTCLK1", 0x80080000},
	{"CLOCK_COUNTERS_FMCP1_SYNC_M2C", 0x80090000},
	{"CLOCK_COUNTERS_GTM_RC21008A_GTCLK1_OUT10", 0x800E0000},
	{"CLOCK_COUNTERS_GTM_RC21008A_GTCLK1_OUT2", 0x800F0000},
	{"CLOCK_COUNTERS_GTM_RC21008A_GTCLK1_OUT6", 0x80100000},
	{"CLOCK_COUNTERS_GTM_RC21008A_GTCLK1_OUT7", 0x80110000},
	{"CLOCK_COUNTERS_GTM_RC21008A_GTCLK1_OUT8", 0x80120000},
	{"CLOCK_COUNTERS_RC21008A_GTCLK1_OUT1", 0x800A0000},
	{"CLOCK_COUNTERS_RC21008A_GTCLK1_OUT3", 0x800B0000},
	{"CLOCK_COUNTERS_RC21008A_GTCLK2_OUT2", 0x800C0000},
	{"CLOCK_COUNTERS_RC21008A_GTCLK2_OUT3", 0x800D0000},
	{"FMCP1_LA_IN", 0xA4020000},
	{"FMCP1_LA_OUT", 0xA4030000},
	{"MICTOR1_IN", 0xA4040000},
	{"MICTOR1_OUT", 0xA4050000},
	{"QSFPDD_INTL", 0xA4060000},
	{"QSFPDD_LPMODE", 0xA4070000},
	{"QSFPDD_MODPRSL", 0xA4080000},
	{"QSFPDD_MODSELL", 0xA4090000},
	{"QSFPDD_RESETL", 0xA40A0000},
	{"QSFP_SEL", 0xA40B0000},
	{"GPIO_DP", 0xA40C0000},
	{"GPIO_LED", 0xA40D0000},
	{"GPIO_PB", 0xA40E0000},
	{"SYSCTLR_GPIO", 0xA40F0000},
};

namespace {

bool isCounter(unsigned id)
{
	return id >= 1 && id <= 19;
}

GpioBlock::Shape shapeOf(unsigned id)
{
	switch (id) {
	case GpioPart::kLedId: return {4, GpioBlock::Lines::Bidirectional, false};
	case GpioPart::kDipId: return {32, GpioBlock::Lines::InputsOnly, false};
	case GpioPart::kButtonId: return {2, GpioBlock::Lines::Bidirectional, false};
	default: return {32, isCounter(id) ? GpioBlock::Lines::InputsOnly : GpioBlock::Lines::Bidirectional, false};
	}
}

std::string seconds(uint64_t tick)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%.6f", ticksToSeconds(tick));
	return buf;
}

} // namespace

// Builds a block for every identifier, counters included, so blocks_ can be indexed by identifier
// whether or not the block ends up on the bus.
std::vector<std::unique_ptr<GpioBlock>> GpioPart::makeBlocks()
{
	std::vector<std::unique_ptr<GpioBlock>> blocks;
	for (unsigned id = 0; id < kBlocks; id++)
		blocks.push_back(std::make_unique<GpioBlock>(std::string("GPIO ") + kMap[id].name, shapeOf(id)));
	return blocks;
}

// buttons() and dipSwitches() dereference blocks_ while operator_ is being initialised, so blocks_
// must stay declared before operator_ in the class.
GpioPart::GpioPart(Board &board, OperatorScript script)
	: board_(board), blocks_(makeBlocks()), mapped_(kBlocks, false),
	  operator_(board.clock, [&board]() -> const std::string & { return board.uart.sent(); }, buttons(),
		    dipSwitches())
{
	for (unsigned id = 0; id < kBlocks; id++) {
		if (!isCounter(id)) {
			board.bus.map(kMap[id].base, GpioBlock::kWindow, blocks_[id].get());
			mapped_[id] = true;
		}
	}

	// The callback holds this, so the part must stay at one address for as long as the LED block
	// can call it. Lines killed by a fault are already removed from the levels it receives.
	leds().onOutputs = [this](uint32_t lit, unsigned) { ledHistory_.push_back({board_.clock.now(), lit}); };
	operator_.follow(std::move(script));
}

// Parts are built in no set order: the counter windows are taken once every
// part is built, where no other part models a frequency counter.
void GpioPart::allPartsBuilt()
{
	for (unsigned id = 0; id < kBlocks; id++) {
		// Only the base address of a window is probed, so another part's model must cover that
		// address for its window to be left alone.
		if (!isCounter(id) || mapped_[id] || board_.bus.deviceAt(kMap[id].base) != nullptr)
			continue;
		board_.bus.map(kMap[id].base, GpioBlock::kWindow, blocks_[id].get());
		mapped_[id] = true;
	}
}

// A counter block that gave way to another part still exists in blocks_, so mapped_ decides here,
// not the pointer.
GpioBlock *GpioPart::block(unsigned id) const
{
	return id < kBlocks && mapped_[id] ? blocks_[id].get() : nullptr;
}

namespace {

// Wire i carries bit i of levels.
void traceBits(vcd::Dump &dump, const std::vector<unsigned> &wires, uint64_t ns, uint32_t levels)
{
	for (size_t i = 0; i < wires.size(); i++)
		dump.change(wires[i], ns, (levels >> i) & 1);
}

std::vector<unsigned> traceLines(vcd::Dump &dump, const char *name, unsigned n, uint32_t initial)
{
	std::vector<unsigned> w;
	for (unsigned i = 0; i < n; i++)
		w.push_back(dump.wire(name + std::to_string(i), 1, (initial >> i) & 1));
	return w;
}

} // namespace

void GpioPart::trace(vcd::Dump &dump, uint64_t)
{
	using sim::trace::nanoseconds;
	const std::vector<unsigned> ledWires = traceLines(dump, "led", leds().shape().width, 0);
	for (const LedsShown &e : ledHistory())
		traceBits(dump, ledWires, nanoseconds(e.tick), e.value);

	// The lines as the blocks see them: the operator's hands, and a line
	// stuck by a fault whatever they do.
	GpioBlock &pb = buttons(), &dp = dipSwitches();
	// Merges pins and stuck lines as GpioBlock::inputs does, but from the recorded hands, because
	// the block itself holds only its latest pins. The stuck masks are those in force when the
	// trace is written, and they are applied to the whole run.
	auto level = [](const GpioBlock &b, uint32_t hands) {
		return (hands & ~b.stuckMask()) | (b.stuckLevels() & b.stuckMask());
	};
	// The wire count is the number of bits set in the operator's mask, while wire i shows bit i;
	// the two agree only while the mask is contiguous from bit 0.
	const std::vector<unsigned> buttonWires =
		traceLines(dump, "button", __builtin_popcount(Operator::kButtons), level(pb, 0));
	const std::vector<unsigned> dipWires = traceLines(dump, "dip", __builtin_popcount(Operator::kSwitches), level(dp, 0));
	for (const OperatorHands &h : person().hands()) {
		traceBits(dump, buttonWires, nanoseconds(h.tick), level(pb, h.buttons));
		traceBits(dump, dipWires, nanoseconds(h.tick), level(dp, h.switches));
	}
}

void GpioPart::unusedFaults(std::vector<UnusedFault> &out) const
{
	// A stuck input counts as exercised once its data register is read. The open LED counts only
	// once its line was set to drive 1, since a dark LED looks the same with or without the fault.
	for (const std::string &f : faults) {
		if (f == "gpio-dip-lines-high" && dipSwitches().dataReads() == 0)
			out.push_back({"--fault " + f, "the DIP switches were never read"});
		else if (f == "gpio-sw4-stuck" && buttons().dataReads() == 0)
			out.push_back({"--fault " + f, "the push buttons were never read"});
		else if (f == "gpio-led3-open" && leds().deadLinesDriven() == 0)
			out.push_back({"--fault " + f, "LED 3 was never driven on"});
	}
}

void GpioPart::report(Report &r) const
{
	// The LEDs: a summary line of the patterns, the JSON with board times.
	std::string line = "LEDs showed";
	Json history = Json::array();
	if (ledHistory_.empty())
		line += " nothing (all dark)";
	// Caps the summary line only; the JSON history gets every entry. With 45 changes the line
	// lists 40 patterns and ends the list with "... (5 more)".
	const size_t shown = 40;
	for (size_t i = 0; i < ledHistory_.size(); i++) {
		const LedsShown &e = ledHistory_[i];
		if (i < shown)
			line += " " + hex(e.value, 1);
		history.push_back({{"t", jsonSeconds(e.tick)}, {"value", e.value}});
	}
	if (ledHistory_.size() > shown)
		line += " ... (" + std::to_string(ledHistory_.size() - shown) + " more)";
	if (!ledHistory_.empty())
		line += "; " + std::to_string(ledHistory_.size()) + " changes, the last at " +
			seconds(ledHistory_.back().tick) + " s";
	// Summary lines only for a run that used the user I/O.
	const bool used = !ledHistory_.empty() || !operator_.actions().empty() || buttons().dataReads() != 0 ||
			  dipSwitches().dataReads() != 0 || leds().dataWrites() != 0;
	if (used)
		r.lines.push_back(line);
	r.json.emplace_back("leds", jsonText(history));

	// The operator: how far the script got, and which prompts it answered.
	const OperatorScript &s = operator_.script();
	std::string op = "operator (" + s.source + "): ";
	// A script with responses but no steps matches no branch here, and the block below completes
	// the text.
	if (s.steps.empty() && s.responses.empty())
		op += "nobody at the board";
	else if (const OperatorStep *p = operator_.pending())
		op += std::to_string(operator_.stepsDone()) + " of " + std::to_string(s.steps.size()) +
		      " steps done, stopped at line " + std::to_string(p->line) + ": " + p->describe();
	else if (!s.steps.empty())
		op += "all " + std::to_string(s.steps.size()) + " steps done";
	if (!s.responses.empty()) {
		const size_t n = operator_.answered();
		// The separator is needed only when a phrase about steps came before.
		op += std::string(s.steps.empty() ? "" : "; ") + (n == 0 ? "no prompt seen" :
			n == 1 ? "answered 1 prompt" : "answered " + std::to_string(n) + " prompts");
		// responding() is used as an index only while a responding step exists.
		if (const OperatorStep *p = operator_.respondingStep())
			op += ", answering " +
			      jsonString(s.responses[static_cast<size_t>(operator_.responding())].prompt) + " at line " +
			      std::to_string(p->line) + ": " + p->describe();
	}
	if (used)
		r.lines.push_back(op);

	Json actions = Json::array();
	for (const OperatorAction &a : operator_.actions())
		actions.push_back({{"t", jsonSeconds(a.tick)}, {"line", a.line}, {"action", a.what}});
	const OperatorStep *p = operator_.pending();
	const OperatorStep *a = operator_.respondingStep();
	// Written whether or not the user I/O was used, unlike the summary line. The two line fields
	// hold a default Json when no step is pending or responding.
	r.json.emplace_back("operator", jsonText({{"script", s.source},
						  {"steps", s.steps.size()},
						  {"done", operator_.stepsDone()},
						  {"stopped_at_line", p != nullptr ? Json(p->line) : Json()},
						  {"responses", s.responses.size()},
						  {"answered", operator_.answered()},
						  {"answering_at_line", a != nullptr ? Json(a->line) : Json()},
						  {"actions", actions}}));
}

namespace {

std::unique_ptr<BoardPart> makeGpio(Board &board, const Config &config)
{
	OperatorScript script = config.has("operator") ? OperatorScript::load(config.get("operator"))
						       : OperatorScript::standard();
	auto part = std::make_unique<GpioPart>(board, std::move(script));
	// The names are kept on the part because unusedFaults compares against these same strings.
	for (const char *f : {"gpio-dip-lines-high", "gpio-sw4-stuck", "gpio-led3-open"})
		if (config.fault(f))
			part->faults.push_back(f);
	// Mask and levels are both 0xF0, so pins at 0x05 read as 0xF5.
	if (config.fault("gpio-dip-lines-high"))
		part->dipSwitches().stickInputs(0xF0, 0xF0);
	if (config.fault("gpio-sw4-stuck"))
		part->buttons().stickInputs(Operator::kSW4, Operator::kSW4);
	// Bit 3 is LED 3. The lines are still inputs at this point, so killing the driver changes no
	// output and adds nothing to the LED history.
	if (config.fault("gpio-led3-open"))
		part->leds().killOutputs(0x8);
	return part;
}

// The fault names here must match the strings makeGpio asks the configuration for; one that
// differs would be offered but have no effect.
PartRegistration reg("gpio", makeGpio,
		     {{"operator", "FILE",
		       "the person at the board: a script of button presses and DIP-switch settings (default: "
		       "someone who answers the button and DIP-switch prompts; an empty file: nobody there)"}},
		     {{"gpio-dip-lines-high", "DIP-switch block lines 4 to 7 read 1 (wiring fault)"},
		      {"gpio-sw4-stuck", "push button SW4 reads pressed all the time"},
		      {"gpio-led3-open", "LED 3 never lights (open LED)"}});

} // namespace

} // namespace sim
