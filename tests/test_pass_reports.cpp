// The single run's reports rendered from what a pass left: the JUnit
// error's type and place for every way a pass can stop, and the JSON
// object's exact text (the campaign's merge and the CI scripts read it).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/junit.h"
#include "cli/pass_report.h"
#include "core/json.h"

namespace {

const std::string kBanner = "\r\n********************************************************\r\n"
			    "**                   KOVTB1 - Board Test\r\n";
const std::string kClocksHeader = "\n\r\n\r   **          KOVTB1 - Clocks Test\r\n" + std::string(56, '.') + "\r\n";

// A pass of the Clocks and RTC tests that stopped: before the banner,
// after it with no test begun, or in the Clocks test.
enum class Where { BeforeBanner, BeforeFirstTest, InClocks };

sim::PassInput stoppedPass(sim::StopReason reason, Where where)
{
	sim::PassInput in;
	in.request = 0x3;
	if (where != Where::BeforeBanner)
		in.console = kBanner;
	if (where == Where::InClocks) {
		in.console += kClocksHeader + "Checking clocks\r\n";
		in.requestWrites.emplace_back(sim::kTicksPerSecond / 10, 0x2);
	}
	in.charTicks.assign(in.console.size(), sim::kTicksPerSecond / 10);
	in.outcome = {reason, "what happened", reason == sim::StopReason::MainReturned ? 1 : 0};
	in.endTick = sim::kTicksPerSecond / 5;
	return in;
}

// The testcase holding the report's one error element, and the error's type.
void errorOf(const std::string &xml, std::string &testcase, std::string &type)
{
	const size_t error = xml.find("<error ");
	ASSERT_NE(error, std::string::npos) << xml;
	ASSERT_EQ(xml.find("<error ", error + 1), std::string::npos) << "more than one error: " << xml;
	const size_t tc = xml.rfind("<testcase ", error);
	const size_t name = xml.find(" name=\"", tc) + 7;
	testcase = xml.substr(name, xml.find('"', name) - name);
	const size_t t = xml.find(" type=\"", error) + 7;
	type = xml.substr(t, xml.find('"', t) - t);
}

// The error's type is the stop's name wherever the pass stopped; only main
// returning before any banner (the board-name read failed) is "no board
// name". With no test running the error is a testcase "pass" of its own.
TEST(PassReports, JUnitErrorTypeForEveryStop)
{
	using R = sim::StopReason;
	const struct {
		R reason;
		Where where;
		const char *testcase, *type;
	} cases[] = {
		{R::MainReturned, Where::BeforeBanner, "pass", "no board name"},
		{R::MainReturned, Where::BeforeFirstTest, "pass", "main returned"},
		{R::TimeLimit, Where::BeforeBanner, "pass", "time limit"},
		{R::BusFault, Where::BeforeBanner, "pass", "bus fault"},
		{R::Halted, Where::BeforeBanner, "pass", "core halted"},
		{R::Undefined, Where::BeforeBanner, "pass", "undefined instruction"},
		{R::Interrupted, Where::BeforeBanner, "pass", "interrupted"},
		{R::StackOverflow, Where::BeforeBanner, "pass", "stack overflow"},
		{R::TimeLimit, Where::BeforeFirstTest, "pass", "time limit"},
		{R::Interrupted, Where::BeforeFirstTest, "pass", "interrupted"},
		{R::TimeLimit, Where::InClocks, "Clocks", "time limit"},
		{R::BusFault, Where::InClocks, "Clocks", "bus fault"},
		{R::Halted, Where::InClocks, "Clocks", "core halted"},
		{R::Undefined, Where::InClocks, "Clocks", "undefined instruction"},
		{R::StackOverflow, Where::InClocks, "Clocks", "stack overflow"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(sim::stopReasonName(c.reason)) + " " + std::to_string(static_cast<int>(c.where)));
		std::string testcase, type;
		errorOf(sim::junitReport(sim::makePassReport(stoppedPass(c.reason, c.where))), testcase, type);
		EXPECT_EQ(testcase, c.testcase);
		EXPECT_EQ(type, c.type);
	}
}

// The JSON's bytes: members in this order, no blanks, board times with
// six decimals, text escaped the one way every report escapes it, the
// parts' members after the pass's own.
TEST(PassReports, JsonText)
{
	sim::PassInput in = stoppedPass(sim::StopReason::TimeLimit, Where::InClocks);
	in.unusedFaults.push_back({"--fault gpio-led3-open", "LED 3 was never driven on"});
	sim::Report parts;
	parts.json.emplace_back("ddr", "{\"faults\":[]}");
	EXPECT_EQ(sim::jsonReport(sim::makePassReport(in), parts),
		  "{\"completed\":false,\"result\":null,\"result_hex\":null,\"request\":3,\"request_hex\":\"0x003\","
		  "\"stop\":\"time limit\",\"message\":\"what happened\",\"board_time_s\":0.200000,\"exit_code\":2,"
		  "\"board_name\":\"KOVTB1\",\"tests\":[],\"test_in_progress\":{\"bit\":0,\"name\":\"Clocks\","
		  "\"board_time_s\":0.100000},\"tests_not_run\":[\"RTC\"],\"unused_faults\":[{\"fault\":\"--fault "
		  "gpio-led3-open\",\"why\":\"LED 3 was never driven on\"}],\"console\":\"\\r\\n*****************"
		  "***************************************\\r\\n**                   KOVTB1 - Board Test\\r\\n\\n\\r\\n\\r"
		  "   **          KOVTB1 - Clocks Test\\r\\n........................................................\\r\\n"
		  "Checking clocks\\r\\n\",\"ddr\":{\"faults\":[]}}\n");

	sim::PassInput done;
	done.request = 0x21;
	done.completed = true;
	done.result = 0x80000001;
	done.console = kBanner + kClocksHeader + "A34001_Q6_OUT = 0.000000000 failed\r\n\n\rClocks Test FAILED!!\r\n" +
		       "\n\r\n\r   **          KOVTB1 - PL UART Test\r\n\n\rPL UART Test PASSED!!\r\n\xFF";
	for (size_t i = 0; i < done.console.size(); i++)
		done.charTicks.push_back(i * 1000);
	done.endTick = 3 * sim::kTicksPerSecond / 2;
	const std::string json = sim::jsonReport(sim::makePassReport(done), sim::Report{});
	const std::string head =
		  "{\"completed\":true,\"result\":2147483649,\"result_hex\":\"0x80000001\",\"request\":33,"
		  "\"request_hex\":\"0x021\",\"stop\":\"completed\",\"message\":\"pass complete\",\"board_time_s\":1.500000,"
		  "\"exit_code\":1,\"board_name\":\"KOVTB1\",\"tests\":[{\"bit\":0,\"name\":\"Clocks\",\"verdict\":\"FAILED\","
		  "\"board_time_s\":0.001580,\"message\":\"A34001_Q6_OUT = 0.000000000 failed\"},{\"bit\":5,\"name\":\"PL "
		  "UART\",\"verdict\":\"PASSED\",\"board_time_s\":0.000660,\"message\":null}],\"test_in_progress\":null,"
		  "\"tests_not_run\":[],\"unused_faults\":[],\"console\":\"\\r\\n";
	EXPECT_EQ(json.substr(0, head.size()), head);
	// A byte that starts no UTF-8 sequence is kept, as its Latin-1 character.
	const std::string tail = "PASSED!!\\r\\n\\u00FF\"}\n";
	EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
	// What a reader of the report gets back.
	const sim::Json read = sim::Json::parse(json);
	EXPECT_EQ(read["tests"][0]["board_time_s"], 0.00158);
	EXPECT_EQ(read["tests"][1]["message"], nullptr);
	const std::string console = read["console"];
	EXPECT_EQ(console.substr(console.size() - 4), "\r\n\u00FF");
}

} // namespace

namespace {

// A pass whose every test passed but that named a cache hazard is a failed
// one for CI: exit status 1, a summary line per kind, and a failed JUnit
// case of its own; without the hazard the same pass exits 0.
TEST(PassReports, ACacheHazardFailsAPassThatPassed)
{
	sim::PassInput in;
	in.request = 0x20;
	in.completed = true;
	in.result = 0x80000000;
	in.console = kBanner + "\n\r\n\r   **          KOVTB1 - PL UART Test\r\n\n\rPL UART Test PASSED!!\r\n";
	in.charTicks.assign(in.console.size(), 1000);
	in.endTick = sim::kTicksPerSecond;
	EXPECT_EQ(sim::makePassReport(in).exitCode, 0);
	const std::string hazard = "DMA write to a line the cache holds dirty: 1 line, 0xFFFF62C0 at 0.035317 s board time";
	in.cacheHazards = {hazard};
	const sim::PassReport r = sim::makePassReport(in);
	EXPECT_EQ(r.exitCode, 1);
	const std::vector<std::string> lines = sim::summaryLines(r);
	EXPECT_NE(std::find(lines.begin(), lines.end(), "cache hazard: " + hazard), lines.end());
	const std::string xml = sim::junitReport(r);
	EXPECT_NE(xml.find("failures=\"1\""), std::string::npos) << xml;
	EXPECT_NE(xml.find("<testcase classname=\"KOVTB1\" name=\"cache hazards\" time=\"0\">\n      <failure message=\"" +
			   hazard + "\" type=\"cache hazard\"/>"),
		  std::string::npos)
		<< xml;
}

} // namespace
