// The exception handler table, its registration operations, the dispatchers
// the vectors call and the FIQ mask forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/board.h"
#include "kov_assert.h"
#include "kov_exception.h"
#include "vectors.h"

namespace {

// One record per handler call: 1 stands for HandlerA, 2 for HandlerB, next to the data pointer the
// handler was given.
struct Call {
	int handler;
	void *data;
};

// At file scope because the handlers are plain function pointers and receive nothing but Data;
// SetUp empties it for each test.
std::vector<Call> calls;

void HandlerA(void *Data) { calls.push_back({1, Data}); }
void HandlerB(void *Data) { calls.push_back({2, Data}); }

// Only the addresses matter, the values are not read: each element gives a distinct data pointer,
// so a mixed-up entry shows.
int tokens[8];

class Exception : public ::testing::Test {
protected:
	sim::Board board;
	// KOV_EXCEPTION_ID_LAST is itself a valid index, hence the extra element.
	KExc_VectorTableEntry saved[KOV_EXCEPTION_ID_LAST + 1U];
	s32 savedWait = 0;

	void SetUp() override
	{
		// The table and the assert flags are globals that outlive a test, so they are copied here
		// before the body can change them.
		std::memcpy(saved, KExc_VectorTable, sizeof saved);
		savedWait = Kov_AssertWait;
		calls.clear();
	}

	void TearDown() override
	{
		std::memcpy(KExc_VectorTable, saved, sizeof saved);
		Kov_AssertWait = savedWait;
		// The status is cleared instead of restored, so an assertion provoked in one test is not
		// still showing in the next.
		Kov_AssertStatus = KOV_ASSERT_NONE;
	}

	// Runs a dispatcher and returns the message of the halt it ends in, or
	// "" if it returned.
	static std::string haltOf(void (*dispatcher)(void))
	{
		// A halt of the simulated core arrives as a sim::RunStop exception; its message is what
		// the callers search for the name of the handler that stopped.
		try {
			dispatcher();
		} catch (const sim::RunStop &stop) {
			EXPECT_EQ(stop.reason, sim::StopReason::Halted);
			return stop.message;
		}
		// An empty message contains no handler name, so a dispatcher that wrongly returns fails
		// the callers' find() checks.
		return "";
	}
};

TEST_F(Exception, TableStartsWithTheDefaultHandlers)
{
	const KExc_VectorTableEntry expected[] = {
		{Kov_ExceptionNullHandler, nullptr}, {Kov_SyncErrorHandler, nullptr},
		{Kov_ExceptionNullHandler, nullptr}, {Kov_ExceptionNullHandler, nullptr},
		{Kov_SErrorHandler, nullptr},        {nullptr, nullptr},
	};
	for (u32 id = 0; id <= KOV_EXCEPTION_ID_LAST; id++) {
		SCOPED_TRACE(id);
		EXPECT_EQ(KExc_VectorTable[id].Handler, expected[id].Handler);
		EXPECT_EQ(KExc_VectorTable[id].Data, expected[id].Data);
	}
	EXPECT_EQ(KOV_EXCEPTION_ID_INT, KOV_EXCEPTION_ID_FIQ_INT);
}

TEST_F(Exception, RegisterStoresThePairInItsEntryIrqGoesToFiq)
{
	struct Case {
		u32 id;
		u32 entry;  // where the pair must land
	};
	const Case cases[] = {
		{KOV_EXCEPTION_ID_FIRST, 0}, {KOV_EXCEPTION_ID_SYNC_INT, 1}, {KOV_EXCEPTION_ID_IRQ_INT, 3},
		{KOV_EXCEPTION_ID_FIQ_INT, 3}, {KOV_EXCEPTION_ID_SERROR_ABORT_INT, 4},
		{KOV_EXCEPTION_ID_LAST, 5},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.id);
		// Start each case from the untouched table, otherwise an entry changed by the case before
		// would count as a stray write.
		std::memcpy(KExc_VectorTable, saved, sizeof saved);
		// The token follows the identifier, not the entry: IRQ and FIQ both land in entry 3, and
		// the data pointer tells which registration put it there.
		Kov_ExceptionRegisterHandler(c.id, HandlerA, &tokens[c.id]);
		for (u32 e = 0; e <= KOV_EXCEPTION_ID_LAST; e++) {
			const bool changed = (e == c.entry);
			EXPECT_EQ(KExc_VectorTable[e].Handler, changed ? HandlerA : saved[e].Handler) << e;
			EXPECT_EQ(KExc_VectorTable[e].Data, changed ? &tokens[c.id] : saved[e].Data) << e;
		}
		Kov_ExceptionHandler h = nullptr;
		void *d = nullptr;
		Kov_GetExceptionRegisterHandler(c.id, &h, &d);
		EXPECT_EQ(h, HandlerA);
		EXPECT_EQ(d, &tokens[c.id]);
	}
}

TEST_F(Exception, GetOfIrqReadsTheFiqEntry)
{
	Kov_ExceptionRegisterHandler(KOV_EXCEPTION_ID_FIQ_INT, HandlerB, &tokens[3]);
	// Written directly, because registering under the IRQ identifier would land in entry 3. The
	// two entries now differ, so a lookup that read the IRQ entry itself would return HandlerA and
	// &tokens[2].
	KExc_VectorTable[KOV_EXCEPTION_ID_IRQ_INT] = {HandlerA, &tokens[2]};
	Kov_ExceptionHandler h = nullptr;
	void *d = nullptr;
	Kov_GetExceptionRegisterHandler(KOV_EXCEPTION_ID_IRQ_INT, &h, &d);
	EXPECT_EQ(h, HandlerB);
	EXPECT_EQ(d, &tokens[3]);
}

TEST_F(Exception, RemovePutsBackTheNullHandler)
{
	Kov_ExceptionRegisterHandler(KOV_EXCEPTION_ID_SYNC_INT, HandlerA, &tokens[1]);
	Kov_ExceptionRegisterHandler(KOV_EXCEPTION_ID_FIQ_INT, HandlerB, &tokens[3]);

	Kov_ExceptionRemoveHandler(KOV_EXCEPTION_ID_SYNC_INT);
	// Removal does not bring back the start-up handler: this entry began with Kov_SyncErrorHandler
	// and now holds the null handler.
	EXPECT_EQ(KExc_VectorTable[1].Handler, Kov_ExceptionNullHandler);
	EXPECT_EQ(KExc_VectorTable[1].Data, nullptr);

	// Removing IRQ clears the FIQ entry it was served on.
	Kov_ExceptionRemoveHandler(KOV_EXCEPTION_ID_IRQ_INT);
	EXPECT_EQ(KExc_VectorTable[3].Handler, Kov_ExceptionNullHandler);
	EXPECT_EQ(KExc_VectorTable[3].Data, nullptr);
	EXPECT_EQ(KExc_VectorTable[2].Handler, saved[2].Handler);
	EXPECT_EQ(KExc_VectorTable[4].Handler, Kov_SErrorHandler);
}

TEST_F(Exception, EachDispatcherCallsItsEntryWithItsData)
{
	struct Case {
		void (*dispatcher)(void);
		u32 entry;
	};
	const Case cases[] = {
		{SynchronousInterrupt, 1}, {IRQInterrupt, 2}, {FIQInterrupt, 3}, {SErrorInterrupt, 4},
	};
	// Fill the whole table with HandlerB and a token per entry, so a dispatcher that picks the
	// wrong entry records handler 2 or a foreign token.
	for (u32 e = 0; e <= KOV_EXCEPTION_ID_LAST; e++)
		KExc_VectorTable[e] = {HandlerB, &tokens[e]};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.entry);
		KExc_VectorTable[c.entry].Handler = HandlerA;
		calls.clear();
		c.dispatcher();
		ASSERT_EQ(calls.size(), 1U);
		EXPECT_EQ(calls[0].handler, 1);
		EXPECT_EQ(calls[0].data, &tokens[c.entry]);
		// Back to HandlerB, so that only the entry under test holds HandlerA in the next round.
		KExc_VectorTable[c.entry].Handler = HandlerB;
	}
}

TEST_F(Exception, InterruptRegisteredAsIrqIsServedOnTheFiqPath)
{
	Kov_ExceptionRegisterHandler(KOV_EXCEPTION_ID_IRQ_INT, HandlerA, &tokens[5]);
	FIQInterrupt();
	ASSERT_EQ(calls.size(), 1U);
	EXPECT_EQ(calls[0].data, &tokens[5]);
	// The IRQ entry was left alone: an IRQ still ends in the null handler.
	EXPECT_NE(haltOf(IRQInterrupt).find("Kov_ExceptionNullHandler"), std::string::npos);
}

TEST_F(Exception, UnexpectedExceptionsStopTheCoreInTheDefaultHandlers)
{
	struct Case {
		void (*dispatcher)(void);
		const char *where;
	};
	const Case cases[] = {
		{SynchronousInterrupt, "Kov_SyncErrorHandler"},
		{SErrorInterrupt, "Kov_SErrorHandler"},
		{FIQInterrupt, "Kov_ExceptionNullHandler"},
		{IRQInterrupt, "Kov_ExceptionNullHandler"},
	};
	// No handler is registered in this test: it relies on the default entries, which TearDown puts
	// back after every test.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.where);
		EXPECT_NE(haltOf(c.dispatcher).find(c.where), std::string::npos);
	}
}

// Identifiers past the table and null handlers are refused, leaving the
// table and the memory after it as they were.
TEST_F(Exception, BadArgumentsAreRefused)
{
	// With the wait flag at 0 a failed assertion returns to its caller, which lets the loop go on
	// and inspect the status and the table.
	Kov_AssertWait = 0;
	// The first identifier past the table (6), one well beyond it, and the largest u32.
	const u32 badIds[] = {KOV_EXCEPTION_ID_LAST + 1U, 64U, 0xFFFFFFFFU};
	for (u32 id : badIds) {
		SCOPED_TRACE(id);
		Kov_ExceptionRegisterHandler(id, HandlerA, &tokens[0]);
		EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_OCCURRED);
		Kov_ExceptionRemoveHandler(id);
		EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_OCCURRED);
		// Preset to recognisable values: a refused lookup must leave both output arguments as they
		// were.
		Kov_ExceptionHandler h = HandlerB;
		void *d = &tokens[7];
		Kov_GetExceptionRegisterHandler(id, &h, &d);
		EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_OCCURRED);
		EXPECT_EQ(h, HandlerB);
		EXPECT_EQ(d, &tokens[7]);
	}
	Kov_ExceptionRegisterHandler(KOV_EXCEPTION_ID_FIQ_INT, nullptr, &tokens[0]);
	EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_OCCURRED);
	EXPECT_EQ(std::memcmp(KExc_VectorTable, saved, sizeof saved), 0);

	// With the wait flag set, as the firmware runs, the core stops.
	Kov_AssertWait = 1;
	EXPECT_THROW(Kov_ExceptionRegisterHandler(KOV_EXCEPTION_ID_LAST + 1U, HandlerA, nullptr),
		     sim::RunStop);
}

TEST_F(Exception, EnableAndDisableChangeOnlyTheFiqMask)
{
	// The mask bits where DAIF holds them, bits 9 to 6; a set bit masks that exception.
	constexpr u64 kD = 0x200, kA = 0x100, kI = 0x80, kF = 0x40;
	struct Case {
		const char *name;
		void (*op)(void);
		u64 before;
		u64 after;
	};
	const Case cases[] = {
		{"Enable", [] { Kov_ExceptionEnable(); }, kD | kA | kI | kF, kD | kA | kI},
		{"Disable", [] { Kov_ExceptionDisable(); }, kD | kI, kD | kI | kF},
		{"EnableMask(IRQ)", [] { Kov_ExceptionEnableMask(KOV_EXCEPTION_IRQ); }, kD | kI | kF, kD | kI},
		{"EnableMask(ALL)", [] { Kov_ExceptionEnableMask(KOV_EXCEPTION_ALL); }, kI | kF, kI},
		{"DisableMask(IRQ)", [] { Kov_ExceptionDisableMask(KOV_EXCEPTION_IRQ); }, kA, kA | kF},
		{"DisableMask(ALL)", [] { Kov_ExceptionDisableMask(KOV_EXCEPTION_ALL); }, 0, kF},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		board.core.poke(KOV_SYSREG_DAIF, c.before);
		c.op();
		EXPECT_EQ(board.core.peek(KOV_SYSREG_DAIF), c.after);
	}
}

} // namespace
