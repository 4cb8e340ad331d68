// The operator model: the script format, its one-line errors, how steps
// follow the console and board time, and the run report.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/board.h"
#include "gpio/gpio_part.h"
#include "kov_io.h"
#include "kov_printf.h"
#include "scenario.h"

namespace {

using sim::OperatorScript;
using Kind = sim::OperatorStep::Kind;

std::string parseError(const std::string &text)
{
	try {
		OperatorScript::parse(text, "s.op");
	} catch (const sim::ConfigError &e) {
		return e.what();
	}
	// No expected message can equal this text, since each starts with "--operator: ", so a bad
	// line that gets through shows up plainly in the failure output.
	return "(accepted)";
}

TEST(OperatorScript, BadLinesAreNamedInOneLine)
{
	const struct {
		const char *text;
		// Kept without the "--operator: " prefix, which the loop below adds to each one before
		// comparing.
		const char *message;
	} cases[] = {
		{"wait", "s.op:1: 'wait' takes 1 argument"},
		{"\n# a comment\nwait soon", "s.op:3: 'wait' needs seconds of board time (0 to 1000000), not 'soon'"},
		{"wait -1", "s.op:1: 'wait' needs seconds of board time (0 to 1000000), not '-1'"},
		{"at 1e9", "s.op:1: 'at' needs seconds of board time (0 to 1000000), not '1e9'"},
		{"wait nan", "s.op:1: 'wait' needs seconds of board time (0 to 1000000), not 'nan'"},
		{"wait 0x10", "s.op:1: 'wait' needs seconds of board time (0 to 1000000), not '0x10'"},
		{"wait 1 2", "s.op:1: 'wait' takes 1 argument"},
		{"press SW6", "s.op:1: unknown button 'SW6' (SW4 or SW5)"},
		{"press", "s.op:1: 'press' needs a button (SW4 or SW5)"},
		{"press all", "s.op:1: unknown button 'all' (SW4 or SW5)"},
		{"switches 0x10", "s.op:1: 'switches' needs the four switch positions as a number from 0x0 to 0xF, not '0x10'"},
		{"switches -1", "s.op:1: 'switches' needs the four switch positions as a number from 0x0 to 0xF, not '-1'"},
		{"switches on", "s.op:1: 'switches' needs the four switch positions as a number from 0x0 to 0xF, not 'on'"},
		{"await Press", "s.op:1: 'await' needs a non-empty text in double quotes"},
		{"await \"\"", "s.op:1: 'await' needs a non-empty text in double quotes"},
		{"await \"Press", "s.op:1: text not closed with '\"'"},
		{"await \"a\\q\"", "s.op:1: unknown escape '\\q' (\\r \\n \\t \\\\ \\\")"},
		{"jump 3", "s.op:1: unknown command 'jump' (wait, at, await, press, release, switches, on)"},
		{"\"Press\"", "s.op:1: a line starts with a command, not a quoted text"},
		{"switches 016", "s.op:1: 'switches' needs the four switch positions as a number from 0x0 to 0xF, not '016'"},
		{"on", "s.op:1: 'on' takes 1 argument"},
		{"on Press", "s.op:1: 'on' needs a non-empty text in double quotes"},
		{"on \"\"\nwait 1", "s.op:1: 'on' needs a non-empty text in double quotes"},
		{"wait 1\non \"Press\"", "s.op:2: 'on' needs the steps of its response on the lines after it"},
		{"on \"A\"\non \"B\"\npress SW4", "s.op:1: 'on' needs the steps of its response on the lines after it"},
		{"on \"A\"\nwait 1\nawait \"B\"",
		 "s.op:3: 'await' cannot be part of a response (the 'on' at line 1): a response runs when its prompt shows"},
		{"on \"A\"\n\nat 3", "s.op:3: 'at' cannot be part of a response (the 'on' at line 1): a response runs when its prompt shows"},
	};
	for (const auto &c : cases) {
		const std::string msg = parseError(c.text);
		EXPECT_EQ(msg, std::string("--operator: ") + c.message) << c.text;
		// The error must stay on one line even for scripts that span several lines.
		EXPECT_EQ(msg.find('\n'), std::string::npos) << c.text;
	}
}

TEST(OperatorScript, Format)
{
	const OperatorScript s = OperatorScript::parse("# header\r\n"
						       "\r\n"
						       "await \"Press \\\"SW4\\\"\\r\\n\"  # trailing comment\r\n"
						       "wait .25\r\n"
						       "press sw4 SW5\r\n"
						       "release all\r\n"
						       "at 12\r\n"
						       "switches 0xA\r\n"
						       "switches 7\r\n",
						       "f");
	ASSERT_EQ(s.steps.size(), 7U);
	EXPECT_EQ(s.steps[0].kind, Kind::Await);
	// The escapes are already decoded in the stored text, and the comment after the closing quote
	// is gone.
	EXPECT_EQ(s.steps[0].text, "Press \"SW4\"\r\n");
	EXPECT_EQ(s.steps[0].line, 3);
	EXPECT_EQ(s.steps[1].kind, Kind::Wait);
	EXPECT_EQ(s.steps[1].ticks, sim::secondsToTicks(0.25));
	EXPECT_EQ(s.steps[2].kind, Kind::Press);
	// Buttons are a bit mask with SW4 as 0x1 and SW5 as 0x2, so both together give 0x3. The
	// lower-case sw4 counts as well, and "release all" below yields the same mask.
	EXPECT_EQ(s.steps[2].value, 0x3U);
	EXPECT_EQ(s.steps[3].kind, Kind::Release);
	EXPECT_EQ(s.steps[3].value, 0x3U);
	EXPECT_EQ(s.steps[4].kind, Kind::At);
	EXPECT_EQ(s.steps[4].ticks, sim::secondsToTicks(12));
	EXPECT_EQ(s.steps[5].value, 0xAU);
	EXPECT_EQ(s.steps[6].value, 0x7U);
	EXPECT_EQ(s.steps[6].line, 9);
	EXPECT_TRUE(OperatorScript::parse("", "empty").steps.empty());

	// Steps before the first `on` are the script's own; each `on` takes the
	// steps up to the next one.
	const OperatorScript r = OperatorScript::parse("switches 0x1\non \"A?\"  # first\nwait 1\npress SW4\n\non \"B?\"\nrelease all\n", "r");
	ASSERT_EQ(r.steps.size(), 1U);
	ASSERT_EQ(r.responses.size(), 2U);
	EXPECT_EQ(r.responses[0].prompt, "A?");
	EXPECT_EQ(r.responses[0].line, 2);
	ASSERT_EQ(r.responses[0].steps.size(), 2U);
	EXPECT_EQ(r.responses[0].steps[1].kind, Kind::Press);
	EXPECT_EQ(r.responses[1].prompt, "B?");
	ASSERT_EQ(r.responses[1].steps.size(), 1U);
	EXPECT_EQ(r.responses[1].steps[0].line, 7);
	// The default operator is responses only.
	const OperatorScript d = OperatorScript::standard();
	EXPECT_TRUE(d.steps.empty());
	EXPECT_EQ(d.responses.size(), 4U);
}

// A script on disk for the tests that pass a path to the board. The object owns the file and
// removes it when it goes out of scope, so it has to outlive the board that reads it.
class ScriptFile {
public:
	explicit ScriptFile(const std::string &text)
	{
		// A writable array, because mkstemp replaces the X characters in place with the name it
		// picked.
		char name[] = "/tmp/operator-test-XXXXXX";
		const int fd = mkstemp(name);
		// Only the unique name is wanted; the descriptor is closed and the stream below opens the
		// file again by its path.
		if (fd >= 0)
			close(fd);
		path = name;
		// The unnamed stream is destroyed at the end of this statement, which flushes and closes
		// the file before anyone reads it.
		std::ofstream(path) << text;
	}
	~ScriptFile() { unlink(path.c_str()); }
	std::string path;
};

// Sets the operator option to the path and returns the resulting configuration error, or
// "(accepted)" when there is none.
std::string boardError(const std::string &operatorPath)
{
	sim::Config config;
	config.set("operator", operatorPath);
	return simtest::configError(config).value_or("(accepted)");
}

TEST(OperatorScript, OptionErrorsNameTheFile)
{
	ScriptFile bad("wait 1\npress SW9\n");
	EXPECT_EQ(boardError(bad.path), "--operator: " + bad.path + ":2: unknown button 'SW9' (SW4 or SW5)");
	EXPECT_EQ(boardError("/nonexistent/op"), "--operator: cannot read '/nonexistent/op': No such file or directory");
	// A directory is refused with the system's own reason, just as the missing file above is.
	EXPECT_EQ(boardError("/tmp"), "--operator: cannot read '/tmp': Is a directory");
	ScriptFile good("switches 0x5\n");
	EXPECT_EQ(boardError(good.path), "(accepted)");
}

class OperatorRun : public ::testing::Test {
protected:
	// Must stay the first member: the two references below are initialised from it, and members
	// are set up in the order they are declared.
	sim::Board board;
	sim::GpioPart &part = *board.part<sim::GpioPart>();
	sim::Operator &person = part.person();

	// Replaces whatever the operator was following. The name "t" is what the report later prints
	// as "operator (t)".
	void follow(const char *text) { person.follow(OperatorScript::parse(text, "t")); }
	void pass(double seconds) { board.clock.advance(sim::secondsToTicks(seconds)); }
};

TEST_F(OperatorRun, AwaitFollowsTheConsole)
{
	// Two equal prompts need two awaits; a prompt may arrive in pieces.
	follow("await \"Press\"\npress SW4\nawait \"Press\"\nwait 0.5\nrelease SW4");
	// The await has no time of its own to run out: a silent console for a whole second leaves the
	// button alone.
	pass(1);
	EXPECT_EQ(person.held(), 0U);
	// The piece ends one character short of the prompt, which starts at
	// the last place a match could start from.
	kov_printf("Ready.\r\nPres");
	pass(0.01);
	EXPECT_EQ(person.held(), 0U);
	kov_printf("s here\r\n");
	const uint64_t printed = board.clock.now();
	pass(0.002);
	EXPECT_EQ(person.held(), 0x1U);
	EXPECT_EQ(part.buttons().read32(0), 0x1U) << "the button block sees the press";
	ASSERT_FALSE(person.actions().empty());
	// The ticks are unsigned, so a press logged before the prompt was complete would wrap to a
	// huge difference and fail too.
	EXPECT_LE(person.actions().back().tick - printed, sim::Operator::kLookTicks);

	// Taken before the second prompt is printed, so an action at or after this tick cannot come
	// from the first one.
	const uint64_t again = board.clock.now();
	kov_printf("Press again\r\n");
	pass(0.4);
	EXPECT_EQ(person.held(), 0x1U);
	// 0.4 s was still inside the half-second wait; 0.6 s in total is past it.
	pass(0.2);
	EXPECT_EQ(person.held(), 0U);
	EXPECT_EQ(person.pending(), nullptr);
	// The second await matched the second prompt, not the first one again.
	const auto &acts = person.actions();
	// Saw, press, saw, release: the wait step leaves no entry of its own.
	ASSERT_EQ(acts.size(), 4U);
	EXPECT_EQ(acts[2].what, "saw \"Press\"");
	EXPECT_GE(acts[2].tick, again);
	EXPECT_GE(acts[3].tick, again + sim::secondsToTicks(0.5));
}

TEST_F(OperatorRun, ResponsesAnswerEachPromptInTheOrderShown)
{
	follow("on \"Switch A\"\nwait 0.5\npress SW4\nwait 0.1\nrelease SW4\n"
	       "on \"Switch B\"\nswitches 0x3\n"
	       "on \"Switch B now\"\nswitches 0xC\n");
	// B shows first: answered at once. Of two prompts starting at one place
	// the longer is the one shown.
	const uint64_t t0 = board.clock.now();
	kov_printf("Switch B\r\nSwitch A\r\n");
	pass(0.002);
	EXPECT_EQ(person.switches(), 0x3U);
	EXPECT_EQ(person.held(), 0U) << "A waits its half second";
	// A shows again while its first response runs: answered after it.
	pass(0.2);
	kov_printf("Switch A\r\nSwitch B now\r\n");
	// About 0.55 s after the start: the first A pressed at 0.5 s and releases at 0.6 s. The second
	// A can start only then, so its press falls near 1.1 s and its release near 1.2 s, which the
	// passes below step around.
	pass(0.35);
	EXPECT_EQ(person.held(), 0x1U);
	// The index of the running response in script order, here A; -1 means that none is running.
	EXPECT_EQ(person.responding(), 0);
	pass(0.1);
	EXPECT_EQ(person.held(), 0U);
	pass(0.5);
	EXPECT_EQ(person.held(), 0x1U) << "the second A";
	pass(0.1);
	EXPECT_EQ(person.switches(), 0xCU) << "B now, shown after the second A, answered last";
	EXPECT_EQ(person.answered(), 4U);
	EXPECT_EQ(person.responding(), -1);

	std::vector<std::string> seen;
	for (const sim::OperatorAction &a : person.actions())
		if (a.what.rfind("saw", 0) == 0)
			seen.push_back(a.what);
	EXPECT_EQ(seen, (std::vector<std::string>{"saw \"Switch B\"", "saw \"Switch A\"", "saw \"Switch A\"",
						  "saw \"Switch B now\""}));
	// The first A's press half a second after it was seen, within a look.
	ASSERT_GE(person.actions().size(), 4U);
	// Index 3 because both sightings and B's switch change are logged before it.
	EXPECT_EQ(person.actions()[3].what, "press SW4");
	EXPECT_GE(person.actions()[3].tick - t0, sim::secondsToTicks(0.5));
	EXPECT_LE(person.actions()[3].tick - t0, sim::secondsToTicks(0.5) + 2 * sim::Operator::kLookTicks);

	// A prompt that arrives in pieces is seen once whole; nothing is seen
	// again after it.
	kov_printf("Swit");
	pass(0.01);
	EXPECT_EQ(person.answered(), 4U);
	// The line end rules out the longer "Switch B now", so the switches must go back from 0xC to
	// 0x3.
	kov_printf("ch B\r\n");
	pass(0.002);
	EXPECT_EQ(person.answered(), 5U);
	EXPECT_EQ(person.switches(), 0x3U);
	pass(2);
	EXPECT_EQ(person.answered(), 5U);
}

TEST_F(OperatorRun, WaitIsRelativeAtIsAbsolute)
{
	pass(2);
	follow("wait 1\nswitches 0x3\nat 3.5\nswitches 0x1\nat 2\nswitches 0xF");
	pass(0.99);
	EXPECT_EQ(person.switches(), 0U);
	pass(0.02);
	EXPECT_EQ(person.switches(), 0x3U);
	EXPECT_EQ(part.dipSwitches().read32(0), 0x3U);
	pass(0.5);
	// At 3.5 s; "at 2" is already past and does not wait.
	EXPECT_EQ(person.switches(), 0xFU);
	const auto &acts = person.actions();
	ASSERT_EQ(acts.size(), 3U);
	// Steps that depend on time alone are expected on the exact tick, with none of the look
	// interval allowed for console prompts. The wait counts from the 2 s at which the script was
	// handed over.
	EXPECT_EQ(acts[0].tick, sim::secondsToTicks(2) + sim::secondsToTicks(1));
	EXPECT_EQ(acts[1].tick, sim::secondsToTicks(3.5));
	EXPECT_EQ(acts[2].tick, sim::secondsToTicks(3.5));
	EXPECT_EQ(acts[2].what, "switches 0xF");
	EXPECT_EQ(acts[2].line, 6);
}

TEST_F(OperatorRun, FollowingANewScriptDropsTheOldOne)
{
	follow("wait 1\npress SW5");
	follow("wait 2\npress SW4");
	pass(1.5);
	EXPECT_EQ(person.held(), 0U);
	pass(1);
	// Only SW4's bit: had the dropped script survived, SW5 would have added 0x2.
	EXPECT_EQ(person.held(), 0x1U);
}

TEST_F(OperatorRun, ReportShowsTheLedsAndHowFarTheScriptGot)
{
	// A run that never touched the user I/O adds no summary lines.
	sim::Report fresh;
	part.report(fresh);
	EXPECT_TRUE(fresh.lines.empty());
	// The JSON entries for the LEDs and the operator are there even when the summary lines are
	// not.
	ASSERT_EQ(fresh.json.size(), 2U);
	EXPECT_EQ(fresh.json[0].second, "[]");

	(void)Kov_In32(0xA40E0000);
	// One read of a user I/O register was enough to bring the summary lines out.
	sim::Report idle;
	part.report(idle);
	ASSERT_EQ(idle.lines.size(), 2U);
	EXPECT_EQ(idle.lines[0], "LEDs showed nothing (all dark)");
	EXPECT_EQ(idle.lines[1], "operator (default): no prompt seen");
	EXPECT_NE(idle.json[1].second.find("\"responses\":4,\"answered\":0"), std::string::npos) << idle.json[1].second;

	Kov_Out32(0xA40D0004, 0);
	pass(1);
	Kov_Out32(0xA40D0000, 0x5);
	Kov_Out32(0xA40D0000, 0x5);   // no change, no entry
	pass(1);
	Kov_Out32(0xA40D0000, 0x0);
	sim::Report r;
	part.report(r);
	// Only the start of the line is compared, which leaves the later digits of the time open. The
	// two changes are 0x5 and 0x0; the repeated 0x5 is not counted.
	EXPECT_EQ(r.lines[0].rfind("LEDs showed 0x5 0x0; 2 changes, the last at 2.0", 0), 0U) << r.lines[0];
	ASSERT_EQ(r.json[0].first, "leds");
	EXPECT_EQ(r.json[0].second.rfind("[{\"t\":1.0", 0), 0U) << r.json[0].second;
	EXPECT_NE(r.json[0].second.find("\"value\":5},{\"t\":2.0"), std::string::npos) << r.json[0].second;

	follow("wait 1\nawait \"Press SW4 button\"\npress SW4");
	pass(1);
	sim::Report waiting;
	part.report(waiting);
	// The wait is done and the await is not, so one of three steps counts and the report quotes
	// the step it is stuck on.
	EXPECT_EQ(waiting.lines[1], "operator (t): 1 of 3 steps done, stopped at line 2: await \"Press SW4 button\"");
	EXPECT_NE(waiting.json[1].second.find("\"stopped_at_line\":2"), std::string::npos) << waiting.json[1].second;

	follow("");
	sim::Report none;
	part.report(none);
	// An empty script means no operator at all, unlike the default one, which reports that it saw
	// no prompt.
	EXPECT_EQ(none.lines[1], "operator (t): nobody at the board");
}

} // namespace
