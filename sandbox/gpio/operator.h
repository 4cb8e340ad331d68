// The person at the board: a script of timed actions on the push buttons
// and the DIP switches, and a log of what was done when.
//
// A script is a list of steps run in order on board time. `wait` and `at`
// let time pass; `await` waits until the console shows a text, looking at
// it every millisecond of board time as a person watching a terminal would;
// the other steps act at once. A step's time is the time the step before
// it finished, so "await the prompt, wait 0.5, press" presses half a second
// after the prompt was seen, wherever in the run the prompt comes.
//
// A script may also hold responses: `on "TEXT"` and the steps after it (up
// to the next `on`) are run each time the console shows TEXT, whenever that
// is. The operator answers one prompt at a time, in the order the prompts
// appeared; a prompt shown while another is being answered waits its turn.
// The steps before the first `on` run on their own, as a script without
// responses does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "gpio/gpio.h"

namespace sim {

struct OperatorStep {
	enum class Kind { Wait, At, Await, Press, Release, Switches };
	Kind kind = Kind::Wait;
	uint64_t ticks = 0;    // Wait: how long; At: the board time
	std::string text;      // Await: the console text
	uint32_t value = 0;    // Press, Release: button bits; Switches: positions
	int line = 0;          // line in the script
	std::string describe() const;
};

// What the operator does each time the console shows a prompt.
struct OperatorResponse {
	std::string prompt;
	int line = 0;                       // the `on` line
	std::vector<OperatorStep> steps;    // wait, press, release, switches
};

struct OperatorScript {
	// The largest script a file may hold: far more than any person's
	// steps, and a bound on what a wrong file (a device) can cost.
	static constexpr size_t kMaxScriptBytes = 1U << 20;

	std::string source;    // file name, or "default"
	std::vector<OperatorStep> steps;
	std::vector<OperatorResponse> responses;

	// Errors are one line: "--operator: SOURCE:LINE: what is wrong".
	static OperatorScript parse(const std::string &text, const std::string &source);
	static OperatorScript load(const std::string &path);
	static OperatorScript standard();      // the default operator
	static const char *standardText();
};

struct OperatorAction {
	uint64_t tick;
	std::string what;
	int line;
};

// What the operator's hands hold from a board time on.
struct OperatorHands {
	uint64_t tick;
	uint32_t buttons;    // bits as kButtons
	uint32_t switches;   // bits as kSwitches
};

class Operator {
public:
	// Button bits as the button block's data register shows them.
	static constexpr uint32_t kSW4 = 0x1, kSW5 = 0x2, kButtons = 0x3;
	static constexpr uint32_t kSwitches = 0xF;   // four DIP switches
	// How often the operator looks at the console while awaiting a text.
	static constexpr uint64_t kLookTicks = kTicksPerSecond / 1000;

	Operator(Clock &clock, std::function<const std::string &()> console, GpioBlock &buttons, GpioBlock &switches);

	// Follows this script from now on; what was left of the last one is dropped.
	void follow(OperatorScript script);

	// Hands on the board, now (the script's steps use these too).
	void press(uint32_t buttons);
	void release(uint32_t buttons);
	void setSwitches(uint32_t positions);
	uint32_t held() const { return held_; }
	uint32_t switches() const { return switches_; }

	const OperatorScript &script() const { return script_; }
	size_t stepsDone() const { return next_; }
	// The step the script is stopped at, or null once it has run to its end.
	const OperatorStep *pending() const { return next_ < script_.steps.size() ? &script_.steps[next_] : nullptr; }
	const std::vector<OperatorAction> &actions() const { return actions_; }
	// Every press, release and switch setting, at the board time it reached
	// the pins (nothing held and every switch off before the first).
	const std::vector<OperatorHands> &hands() const { return hands_; }

	// Prompts answered so far (a response counts from the moment its prompt
	// was seen), and the response under way: its index and the step it is
	// at, or -1.
	size_t answered() const { return answered_; }
	int responding() const { return current_; }
	const OperatorStep *respondingStep() const
	{
		return current_ < 0 ? nullptr : &script_.responses[static_cast<size_t>(current_)].steps[respStep_];
	}

private:
	// Calls (this->*step)() at board time at, with *now set to it, unless
	// a new script was followed since.
	void resumeAt(uint64_t at, uint64_t *now, void (Operator::*step)());
	void schedule(uint64_t at) { resumeAt(at, &t_, &Operator::run); }
	void run();
	void scheduleWatch(uint64_t at) { resumeAt(at, &rt_, &Operator::watch); }
	void watch();
	// Carries out a step that acts at once (press, release, switches).
	void hands(const OperatorStep &s, uint64_t tick);
	void act(const std::string &what, int line) { act(what, line, t_); }
	void act(const std::string &what, int line, uint64_t tick);

	Clock &clock_;
	std::function<const std::string &()> console_;
	GpioBlock &buttons_;
	GpioBlock &switchBlock_;
	uint32_t held_ = 0;
	uint32_t switches_ = 0;

	OperatorScript script_;
	size_t next_ = 0;
	uint64_t t_ = 0;            // board time the script has reached
	size_t scanFrom_ = 0;       // earliest console position a match may start
	uint64_t generation_ = 0;   // drops the events of a replaced script
	std::vector<OperatorAction> actions_;
	std::vector<OperatorHands> hands_;

	// The responses: the console is searched from watchFrom_ for the
	// earliest prompt.
	uint64_t rt_ = 0;           // board time the responses have reached
	size_t watchFrom_ = 0;
	size_t longestPrompt_ = 0;
	int current_ = -1;
	size_t respStep_ = 0;
	size_t answered_ = 0;
};

} // namespace sim
