#include "kov_testmem.h"

#include "kov_assert.h"
#include "kov_io.h"

// Every element is one access of its own width through the port: a single
// volatile load or store on the board, the emulated memory in the sandbox,
// so no pass can be merged, reordered or answered from known values.
namespace {

template <typename T> struct Access;

template <> struct Access<u32> {
	static u32 In(UINTPTR a) { return Kov_In32(a); }
	static void Out(UINTPTR a, u32 v) { Kov_Out32(a, v); }
};

template <> struct Access<u16> {
	static u16 In(UINTPTR a) { return Kov_In16(a); }
	static void Out(UINTPTR a, u16 v) { Kov_Out16(a, v); }
};

template <> struct Access<u8> {
	static u8 In(UINTPTR a) { return Kov_In8(a); }
	static void Out(UINTPTR a, u8 v) { Kov_Out8(a, v); }
};

constexpr u32 Bits(u32 Bytes)
{
	return Bytes * 8U;
}

// The value each subtest puts in element i (at bus address Adr) in its pass
// number Pass.
template <typename T> struct Sequence {
	static T Increment(u32 i)
	{
		return (T)(KOV_TESTMEM_INIT_VALUE + i);
	}
	// One bit set, moving one place per element and per pass, so that every
	// element holds each bit position once over the element width's passes.
	static T WalkOne(u32 i, u32 Pass)
	{
		return (T)((T)1U << ((i + Pass) % Bits(sizeof(T))));
	}
	// The inverse of the address folded to the element width by
	// exclusive-or (for words below 4 GiB the inverse of the address
	// itself): two addresses that differ in any one bit get different
	// values, so aliased addresses show even at byte width.
	static T InverseAddr(UINTPTR Adr)
	{
		u64 v = (u64)Adr;
		for (u32 s = Bits(sizeof(T)); s < 64U; s += Bits(sizeof(T)))
			v ^= (u64)Adr >> s;
		return (T)~v;
	}
};

enum class Kind { Increment, WalkOnes, WalkZeros, InverseAddr, Fixed };

template <typename T> T Value(Kind K, u32 i, u32 Pass, UINTPTR Adr, T Pattern)
{
	switch (K) {
	case Kind::Increment:
		return Sequence<T>::Increment(i);
	case Kind::WalkOnes:
		return Sequence<T>::WalkOne(i, Pass);
	case Kind::WalkZeros:
		return (T)~Sequence<T>::WalkOne(i, Pass);
	case Kind::InverseAddr:
		return Sequence<T>::InverseAddr(Adr);
	default:
		return Pattern;
	}
}

// One write pass over every element, then one read pass that stops at the
// first element differing from what was written; walking ones and zeros
// repeat this once per bit position of the element.
template <typename T> s32 Run(UINTPTR Base, u32 Words, T Pattern, Kind K)
{
	const u32 Passes = (K == Kind::WalkOnes || K == Kind::WalkZeros) ? Bits(sizeof(T)) : 1U;
	for (u32 Pass = 0U; Pass < Passes; Pass++) {
		for (u32 i = 0U; i < Words; i++) {
			const UINTPTR Adr = Base + (UINTPTR)i * sizeof(T);
			Access<T>::Out(Adr, Value<T>(K, i, Pass, Adr, Pattern));
		}
		for (u32 i = 0U; i < Words; i++) {
			const UINTPTR Adr = Base + (UINTPTR)i * sizeof(T);
			if (Access<T>::In(Adr) != Value<T>(K, i, Pass, Adr, Pattern))
				return -1;
		}
	}
	return 0;
}

template <typename T> s32 TestMem(T *Addr, u32 Words, T Pattern, u8 Subtest)
{
	Kov_AssertNonvoid(Words != 0U);
	Kov_AssertNonvoid(Subtest <= KOV_TESTMEM_MAXTEST);

	// The address is a bus address: it is carried as a number, never
	// dereferenced here.
	const UINTPTR Base = (UINTPTR)Addr;
	switch (Subtest) {
	case KOV_TESTMEM_INCREMENT:
		return Run<T>(Base, Words, Pattern, Kind::Increment);
	case KOV_TESTMEM_WALKONES:
		return Run<T>(Base, Words, Pattern, Kind::WalkOnes);
	case KOV_TESTMEM_WALKZEROS:
		return Run<T>(Base, Words, Pattern, Kind::WalkZeros);
	case KOV_TESTMEM_INVERSEADDR:
		return Run<T>(Base, Words, Pattern, Kind::InverseAddr);
	case KOV_TESTMEM_FIXEDPATTERN:
		return Run<T>(Base, Words, Pattern, Kind::Fixed);
	default: {
		// All tests in turn, up to the first that fails.
		constexpr Kind All[] = {Kind::Increment, Kind::WalkOnes, Kind::WalkZeros, Kind::InverseAddr, Kind::Fixed};
		for (Kind K : All)
			if (Run<T>(Base, Words, Pattern, K) != 0)
				return -1;
		return 0;
	}
	}
}

} // namespace

s32 Kov_TestMem32(u32 *Addr, u32 Words, u32 Pattern, u8 Subtest)
{
	return TestMem<u32>(Addr, Words, Pattern, Subtest);
}

s32 Kov_TestMem16(u16 *Addr, u32 Words, u16 Pattern, u8 Subtest)
{
	return TestMem<u16>(Addr, Words, Pattern, Subtest);
}

s32 Kov_TestMem8(u8 *Addr, u32 Words, u8 Pattern, u8 Subtest)
{
	return TestMem<u8>(Addr, Words, Pattern, Subtest);
}
