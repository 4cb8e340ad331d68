/*
 * Computes register reads and output levels afresh from each channel's stored state: output data,
 * direction, outside pins and fault masks. Each bus access is first decoded to one channel's data
 * or direction register, and offsets that decode to none read 0 and drop writes. Whatever can
 * alter the outputs samples them first and then calls outputsMayHaveChanged, which reports only a
 * real difference.
 */
#include "gpio/gpio.h"

namespace sim {

namespace {
constexpr uint64_t kDecodeMask = 0x1FF;
constexpr uint64_t kData = 0x0, kTri = 0x4, kData2 = 0x8, kTri2 = 0xC;
} // namespace

// A 32-line mask is set apart because shifting a 32-bit one by 32 is undefined; width 4 gives 0xF.
GpioBlock::GpioBlock(std::string name, Shape shape)
	: name_(std::move(name)), shape_(shape),
	  mask_(shape.width >= 32 ? 0xFFFFFFFFU : ((1U << shape.width) - 1U))
{
	if (shape.width == 0 || shape.width > 32)
		throw ConfigError("GPIO block " + name_ + ": width must be 1 to 32 lines");
	for (Channel &c : ch_)
		c.tri = mask_;
}

GpioBlock::Channel *GpioBlock::channelAt(uint64_t offset, bool &isTri)
{
	switch (offset & kDecodeMask) {
	case kData: isTri = false; return &ch_[0];
	case kTri: isTri = true; return &ch_[0];
	case kData2: isTri = false; return shape_.dual ? &ch_[1] : nullptr;
	case kTri2: isTri = true; return shape_.dual ? &ch_[1] : nullptr;
	default: return nullptr;   // interrupt registers absent, the rest reserved
	}
}

uint32_t GpioBlock::inputs(const Channel &c) const
{
	return ((c.pins & ~c.stuckMask) | (c.stuckLevels & c.stuckMask)) & mask_;
}

uint32_t GpioBlock::read32(uint64_t offset)
{
	bool isTri = false;
	Channel *c = channelAt(offset, isTri);
	if (c == nullptr)
		return 0;
	if (isTri)
		return c->tri;
	c->dataReads++;
	if (beforeDataRead)
		beforeDataRead(c == &ch_[0] ? 1 : 2, c->dataReads);
	if (shape_.lines == Lines::InputsOnly)
		return inputs(*c);
	return (inputs(*c) & c->tri) | (c->data & ~c->tri & mask_);
}

uint64_t GpioBlock::steadyUntil(uint64_t offset, unsigned bits)
{
	bool isTri = false;
	if (bits != 32)
		return 0;
	if (channelAt(offset, isTri) != nullptr && !isTri && beforeDataRead)
		return 0;   // the hook counts on every read
	return UINT64_MAX;
}

void GpioBlock::countSteadyReads(uint64_t offset, unsigned bits, uint64_t reads)
{
	bool isTri = false;
	if (Channel *c = channelAt(offset, isTri); c != nullptr && !isTri && bits == 32)
		c->dataReads += reads;
}

void GpioBlock::write32(uint64_t offset, uint32_t value)
{
	bool isTri = false;
	Channel *c = channelAt(offset, isTri);
	if (c == nullptr)
		return;
	const unsigned index = c == &ch_[0] ? 0 : 1;
	// Sampled before the store, since a direction write can change the outputs as much as a data
	// write.
	const uint32_t before = outputs(index + 1);
	if (isTri) {
		c->tri = value & mask_;
	} else {
		c->dataWrites++;
		c->data = value & mask_;
	}
	outputsMayHaveChanged(index, before);
}

uint32_t GpioBlock::outputs(unsigned channel) const
{
	const Channel &c = ch_[channel - 1];
	if (shape_.lines == Lines::InputsOnly)
		return 0;
	return c.data & ~c.tri & ~c.deadOutputs & mask_;
}

void GpioBlock::outputsMayHaveChanged(unsigned index, uint32_t before)
{
	Channel &c = ch_[index];
	// Bits only accumulate here, so a dead line stays recorded after it is driven low again.
	if (shape_.lines != Lines::InputsOnly)
		c.deadDriven |= c.data & ~c.tri & c.deadOutputs & mask_;
	const uint32_t now = outputs(index + 1);
	if (now != before && onOutputs)
		onOutputs(now, index + 1);
}

void GpioBlock::drive(uint32_t levels, unsigned channel)
{
	ch_[channel - 1].pins = levels;
}

void GpioBlock::stickInputs(uint32_t mask, uint32_t levels, unsigned channel)
{
	Channel &c = ch_[channel - 1];
	c.stuckMask = mask;
	c.stuckLevels = levels & mask;
}

void GpioBlock::killOutputs(uint32_t mask, unsigned channel)
{
	const uint32_t before = outputs(channel);
	// Set before the call below, so a line already driving 1 is recorded as dead and its drop to 0
	// is reported at once.
	ch_[channel - 1].deadOutputs = mask;
	outputsMayHaveChanged(channel - 1, before);
}

} // namespace sim
