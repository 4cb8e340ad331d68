// Common definitions of the emulated board.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sim {

// Board time is counted in ticks of the generic timer's system counter.
constexpr uint64_t kTicksPerSecond = 99999001ULL;

inline double ticksToSeconds(uint64_t ticks)
{
	return static_cast<double>(ticks) / static_cast<double>(kTicksPerSecond);
}

inline uint64_t secondsToTicks(double seconds)
{
	return static_cast<uint64_t>(seconds * static_cast<double>(kTicksPerSecond) + 0.5);
}

inline uint64_t microsToTicks(uint64_t us)
{
	return us * kTicksPerSecond / 1000000ULL;
}

// Why a firmware run on the emulated board ended. main never returns on a
// healthy board, so every run ends by one of these being thrown out of the
// firmware's call stack.
enum class StopReason {
	Completed,     // the scenario is over
	TimeLimit,     // board time passed its limit
	BusFault,      // an access no device claims, or one a device refuses
	Halted,        // the core stopped itself (failed assertion, handler loop)
	Undefined,     // an undefined instruction (its exception handler would halt the core)
	MainReturned,  // main returned (start-up would park the core)
	Interrupted,   // the host asked the run to stop (a signal)
	StackOverflow, // the image's stack pointer left its stack (memory the board would corrupt)
};

const char *stopReasonName(StopReason r);

struct RunStop {
	StopReason reason;
	std::string message;
};

// A bad sandbox setting (option value, script, image file).
struct ConfigError : std::runtime_error {
	using std::runtime_error::runtime_error;
};

std::string hex(uint64_t v, int digits = 8);
// s as a JSON string literal, quotes included. Valid UTF-8 stays as it is;
// a byte that starts no valid sequence is taken as Latin-1.
std::string jsonString(const std::string &s);
// The length of the valid UTF-8 sequence that starts at s[i] (1 for
// ASCII), or 0 when the bytes there are not one (overlong forms,
// surrogates and code points above U+10FFFF are not).
size_t utf8Length(const std::string &s, size_t i);

} // namespace sim
