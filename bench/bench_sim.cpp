// How fast the sandbox runs the firmware: the default full pass (board
// seconds, wall time, peak memory; and without the wait charge, for what
// the charge costs), the DRAM test (board seconds per wall
// second, DDR accesses per wall second), the data cache on sweeps of the
// DRAM test's kind (per word, with every line filled and written back, and
// with every access a hit), board seconds per wall second for a pass made
// of delays, and console characters per second. The two passes
// are timed in wall time, as a person waiting for them sees it. The same
// full pass and DRAM test of the firmware image itself on the board's core
// (boardtest.elf, BOARDTEST_IMAGE or the tree's build/target), side by
// side: their wall time against the sandbox build's, and the image's
// instructions per second; the image's full pass once more with a debugger
// attached (--gdb) that has set nothing, which costs at most 5 %.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/board.h"
#include "ddr/ddr_part.h"
#include "delays.h"
#include "kov_printf.h"
#include "core/runner.h"
#include "image/gdb_server.h"
#include "image/image_core.h"

namespace {

// A pass over two rows that only pause (one second after each test), plus
// the 10 ms polls around it: Ostrel and OSPI, not built yet.
void BM_DelayPass(benchmark::State &state)
{
	double boardSeconds = 0;
	for (auto _ : state) {
		sim::Board board;
		board.controller.requestAfterFirstPoll(0x14);
		const sim::RunOutcome out = sim::runFirmware();
		if (out.reason != sim::StopReason::Completed)
			state.SkipWithError(out.message.c_str());
		boardSeconds += sim::ticksToSeconds(board.clock.now());
	}
	state.counters["board_s_per_wall_s"] = benchmark::Counter(boardSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DelayPass)->Unit(benchmark::kMillisecond);

// The default full pass: every row of the test table requested, the default
// operator at the board. Reports the pass's board seconds, its wall seconds
// (the best of the iterations, the figure least disturbed by other load)
// and the peak resident memory of the process so far (the emulated DDR's
// pages included).
// One pass of the built-in firmware for a request: its board seconds and
// the best of the iterations' wall seconds.
void firmwarePass(benchmark::State &state, uint32_t request, bool host = true, bool chargeWaits = true)
{
	double boardSeconds = 0, bestWall = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		sim::Board board;
		board.bus.setWaitCharge(chargeWaits);
		board.dcc.setHost(host);
		board.controller.requestAfterFirstPoll(request);
		board.setTimeLimit(sim::secondsToTicks(3600));
		const sim::RunOutcome out = sim::runFirmware();
		if (out.reason != sim::StopReason::Completed)
			state.SkipWithError(out.message.c_str());
		boardSeconds = sim::ticksToSeconds(board.clock.now());
		const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		bestWall = bestWall == 0 || wall < bestWall ? wall : bestWall;
	}
	state.counters["board_s"] = boardSeconds;
	state.counters["wall_s_best"] = bestWall;
}

void BM_FullPass(benchmark::State &state)
{
	firmwarePass(state, 0x1FF);
	struct rusage usage {};
	getrusage(RUSAGE_SELF, &usage);
	state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FullPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same pass without the charge of the core's instructions at a wait's
// accesses (core/poll_cost.h): the difference of the two wall times is
// what the charge costs (its board time is a little shorter).
void BM_FullPassNoWaitCharge(benchmark::State &state)
{
	firmwarePass(state, 0x1FF, true, false);
}
BENCHMARK(BM_FullPassNoWaitCharge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The DRAM test alone: some 39.5 million DDR accesses through the port,
// nearly all of them to pages no fault touches.
void BM_DramPass(benchmark::State &state)
{
	double boardSeconds = 0, accesses = 0;
	for (auto _ : state) {
		sim::Board board;
		board.controller.requestAfterFirstPoll(0x8);
		const sim::RunOutcome out = sim::runFirmware();
		if (out.reason != sim::StopReason::Completed)
			state.SkipWithError(out.message.c_str());
		boardSeconds += sim::ticksToSeconds(board.clock.now());
		const auto &acc = board.part<sim::DdrPart>()->accounting();
		accesses += static_cast<double>(acc.cacheOn().total() + acc.cacheOff().total());
	}
	state.counters["board_s_per_wall_s"] = benchmark::Counter(boardSeconds, benchmark::Counter::kIsRate);
	state.counters["ddr_accesses_per_s"] = benchmark::Counter(accesses, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DramPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The data cache on a run of the DRAM test's kind: 8 MiB of the DDR written
// a word at a time and read back, eight times the level-2 cache, so that
// nearly every line is filled, and written back, on each sweep. Per word.
void BM_CacheSweep(benchmark::State &state)
{
	const uint64_t kBytes = static_cast<uint64_t>(state.range(0)) << 10;
	sim::Board board;
	board.core.write(KOV_SYSREG_SCTLR_EL3, board.core.peek(KOV_SYSREG_SCTLR_EL3) | 1U << 2);
	uint64_t words = 0;
	uint32_t sum = 0;
	for (auto _ : state) {
		for (uint64_t pa = 0; pa < kBytes; pa += 4)
			board.memory.write<uint32_t>(pa, static_cast<uint32_t>(pa), sim::MemType::WriteBack);
		for (uint64_t pa = 0; pa < kBytes; pa += 4)
			sum += board.memory.read<uint32_t>(pa, sim::MemType::WriteBack);
		words += 2 * kBytes / 4;
	}
	benchmark::DoNotOptimize(sum);
	state.counters["fills"] = static_cast<double>(board.memory.cache().counts().fills);
	state.counters["ns_per_word"] =
		benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CacheSweep)->Arg(8192)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The firmware image on the board's core: one request, as the two passes
// above make it.
// A debugger that attaches, continues the core at once and waits for the
// run's end, as gdb's `continue` does.
void attachAndContinue(unsigned port)
{
	const int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in at{};
	at.sin_family = AF_INET;
	at.sin_port = htons(static_cast<uint16_t>(port));
	at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0) {
		static const char kContinue[] = "$c#63";
		if (send(fd, kContinue, sizeof kContinue - 1, 0) > 0) {
			char buf[256];
			while (recv(fd, buf, sizeof buf, 0) > 0) {
			}
		}
	}
	close(fd);
}

void imagePass(benchmark::State &state, uint32_t request, bool host = true, bool debugger = false)
{
	const char *env = std::getenv("BOARDTEST_IMAGE");
	const std::string path = env != nullptr ? env : BOARDTEST_DEFAULT_IMAGE;
	std::unique_ptr<sim::ElfImage> image;
	try {
		image = std::make_unique<sim::ElfImage>(sim::ElfImage::load(path));
	} catch (const sim::ConfigError &e) {
		state.SkipWithError(e.what());
		return;
	}
	double boardSeconds = 0, bestWall = 0, instructions = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		sim::Board board;
		board.dcc.setHost(host);
		board.controller.requestAfterFirstPoll(request);
		board.setTimeLimit(sim::secondsToTicks(3600));
		sim::ImageStats stats;
		std::unique_ptr<sim::gdb::Server> server;
		std::thread gdb;
		if (debugger) {
			server = std::make_unique<sim::gdb::Server>("0");
			gdb = std::thread(attachAndContinue, server->socket().port());
		}
		const sim::RunOutcome out = sim::runImage(*image, stats, server.get());
		if (server) {
			server->ended(out.message, 0);
			gdb.join();
		}
		if (out.reason != sim::StopReason::Completed)
			state.SkipWithError(out.message.c_str());
		boardSeconds = sim::ticksToSeconds(board.clock.now());
		instructions += static_cast<double>(stats.instructions);
		const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		bestWall = bestWall == 0 || wall < bestWall ? wall : bestWall;
	}
	state.counters["board_s"] = boardSeconds;
	state.counters["wall_s_best"] = bestWall;
	state.counters["instructions_per_s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
}

void BM_ImageFullPass(benchmark::State &state)
{
	imagePass(state, 0x1FF);
}
BENCHMARK(BM_ImageFullPass)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ImageFullPassGdb(benchmark::State &state)
{
	imagePass(state, 0x1FF, true, true);
}
BENCHMARK(BM_ImageFullPassGdb)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ImageDramPass(benchmark::State &state)
{
	imagePass(state, 0x8);
}
BENCHMARK(BM_ImageDramPass)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The Ostrel test with nothing draining the debug channel, both ways in:
// every character waits out the channel's time-out. The built-in firmware
// makes each of the 67 million status reads; the image's core skips those
// that cannot see the channel change.
void BM_NoHostOstrel(benchmark::State &state)
{
	firmwarePass(state, 0x4, false);
}
BENCHMARK(BM_NoHostOstrel)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ImageNoHostOstrel(benchmark::State &state)
{
	imagePass(state, 0x4, false);
}
BENCHMARK(BM_ImageNoHostOstrel)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One usleep(1 s) on the virtual counter.
void BM_OneSecondDelay(benchmark::State &state)
{
	sim::Board board;
	double boardSeconds = 0;
	for (auto _ : state) {
		const uint64_t t0 = board.clock.now();
		simtest::firmwareUsleep(1000000);
		boardSeconds += sim::ticksToSeconds(board.clock.now() - t0);
	}
	state.counters["board_s_per_wall_s"] = benchmark::Counter(boardSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OneSecondDelay)->Unit(benchmark::kMicrosecond);

// Formatted console output with the debug channel's host draining.
void BM_ConsoleChars(benchmark::State &state)
{
	sim::Board board;
	const char *fmt = "%-24s : %08X %5d %s\r\n";
	size_t chars = 0;
	for (auto _ : state) {
		const size_t before = board.uart.sent().size();
		kov_printf(fmt, "Clock name", 0xA5A5U, -42, "PASSED");
		chars += board.uart.sent().size() - before;
	}
	state.counters["chars_per_s"] = benchmark::Counter(static_cast<double>(chars), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConsoleChars);

} // namespace

BENCHMARK_MAIN();
