#include "iic/iic_controller.h"

namespace sim {

namespace {

constexpr uint32_t CR_DIV_A = 0xC000, CR_DIV_B = 0x3F00, CR_CLR_FIFO = 0x40, CR_SLVMON = 0x20, CR_HOLD = 0x10,
		   CR_NEA = 0x04, CR_MS = 0x02, CR_RD_WR = 0x01;
constexpr uint32_t CR_BITS = 0xFF3F;   // bit 6 (CLR_FIFO) reads 0, bit 7 is reserved
constexpr uint32_t SR_BA = 0x100, SR_RXOVF = 0x80, SR_TXDV = 0x40, SR_RXDV = 0x20;
constexpr uint32_t IXR_COMP = 0x001, IXR_DATA = 0x002, IXR_NACK = 0x004, IXR_TO = 0x008, IXR_SLV_RDY = 0x010,
		   IXR_RX_OVR = 0x020, IXR_TX_OVR = 0x040, IXR_RX_UNF = 0x080, IXR_ARB_LOST = 0x200,
		   IXR_ALL = 0x2FF;
constexpr size_t kDataDepthRx = 14, kDataDepthTx = 2;

} // namespace

IicController::IicController(std::string name, Clock &clock, IicBus &bus, uint32_t inputClockHz)
	: name_(std::move(name)), clock_(clock), bus_(bus), inputHz_(inputClockHz)
{
}

uint64_t IicController::bitTicks() const
{
	const uint64_t a = (cr_ & CR_DIV_A) >> 14, b = (cr_ & CR_DIV_B) >> 8;
	const uint64_t inputClocks = 22 * (a + 1) * (b + 1);
	const uint64_t t = inputClocks * kTicksPerSecond / inputHz_;
	return t != 0 ? t : 1;
}

uint32_t IicController::sclHz() const
{
	const uint32_t a = (cr_ & CR_DIV_A) >> 14, b = (cr_ & CR_DIV_B) >> 8;
	return inputHz_ / (22 * (a + 1) * (b + 1));
}

bool IicController::receiving() const
{
	// The FIFO receives in master-receive mode and in slave mode.
	return (cr_ & CR_RD_WR) != 0 || (cr_ & CR_MS) == 0;
}

bool IicController::busActive() const
{
	return phase_ != Phase::Idle || bus_.heldLow();
}

void IicController::update()
{
	for (;;) {
		const uint64_t now = clock_.now();
		switch (phase_) {
		case Phase::Idle:
		case Phase::ReadFull:
			return;
		case Phase::WaitBus:
			if (bus_.heldLow())
				return;
			startTransfer(now);
			continue;
		case Phase::Hold:
		case Phase::Stalled:
			if (!toRaised_ && now - heldSince_ >= (uint64_t(timeout_) + 1) * bitTicks()) {
				setIsr(IXR_TO);
				toRaised_ = true;
			}
			return;
		default:
			if (due_ > now)
				return;
			step();
		}
	}
}

void IicController::startTransfer(uint64_t t)
{
	reading_ = (cr_ & CR_RD_WR) != 0;
	toRaised_ = false;
	if (bus_.heldLow() && phase_ != Phase::Hold) {
		phase_ = Phase::WaitBus;
		return;
	}
	if (arbLostOn_ != 0 && transfers_ == arbLostOn_) {
		// Another master starts at the same moment and wins on an address bit.
		phase_ = Phase::ArbLost;
		due_ = t + 2 * bitTicks();
		slot(IicWireSlot::Kind::LostArbitration, t, static_cast<uint8_t>(((addr_ & 0x7F) << 1) | (reading_ ? 1 : 0)));
		return;
	}
	const bool tenBit = (cr_ & CR_NEA) == 0;
	phase_ = (cr_ & CR_SLVMON) != 0 ? Phase::Monitor : Phase::Address;
	due_ = t + (1 + 9 * (tenBit ? 2 : 1)) * bitTicks();
	addressSlots(t);
}

// The start and the address byte(s) of a transfer that begins at t (a
// 10-bit address: 11110, its two high bits and the direction, then its low
// byte); the acknowledge is filled in once the address has gone out.
void IicController::addressSlots(uint64_t t)
{
	const bool rd = phase_ != Phase::Monitor && reading_;
	slot(IicWireSlot::Kind::Start, t);
	if ((cr_ & CR_NEA) != 0) {
		slot(IicWireSlot::Kind::Byte, t + bitTicks(), static_cast<uint8_t>(((addr_ & 0x7F) << 1) | (rd ? 1 : 0)));
	} else {
		slot(IicWireSlot::Kind::Byte, t + bitTicks(), static_cast<uint8_t>(0xF0 | ((addr_ >> 7) & 0x6) | (rd ? 1 : 0)));
		slot(IicWireSlot::Kind::Byte, t + 10 * bitTicks(), static_cast<uint8_t>(addr_ & 0xFF));
	}
}

void IicController::addressAcknowledged(bool ack)
{
	for (auto it = wire_.rbegin(); it != wire_.rend() && it->kind == IicWireSlot::Kind::Byte; ++it)
		it->ack = ack;
}

// A stop (or letting go of the bus) at t; the bus may stay held from then on.
void IicController::busStop(uint64_t t)
{
	const bool wasHeld = bus_.heldLow();
	bus_.stop();
	if (!wasHeld && bus_.heldLow())
		slot(IicWireSlot::Kind::SdaHeld, t);
}

void IicController::beginStop(uint64_t t, bool comp)
{
	phase_ = Phase::Stop;
	compAtStop_ = comp;
	due_ = t + bitTicks();
	slot(IicWireSlot::Kind::Stop, t);
}

void IicController::hold(uint64_t t)
{
	setIsr(IXR_COMP);
	phase_ = Phase::Hold;
	heldSince_ = t;
	toRaised_ = false;
}

void IicController::beginWriteByte(uint64_t t)
{
	if (!fifo_.empty()) {
		shift_ = fifo_.front();
		fifo_.pop_front();
		if (fifo_.size() <= kDataDepthTx)
			setIsr(IXR_DATA);
		phase_ = Phase::Write;
		due_ = t + 9 * bitTicks();
		slot(IicWireSlot::Kind::Byte, t, shift_);
	} else if ((cr_ & CR_HOLD) != 0) {
		hold(t);
	} else {
		beginStop(t, true);
	}
}

void IicController::beginReadByte(uint64_t t)
{
	if (ts_ == 0) {
		if ((cr_ & CR_HOLD) != 0)
			hold(t);
		else
			beginStop(t, true);
	} else if (fifo_.size() >= kFifoDepth) {
		phase_ = Phase::ReadFull;   // clock stretched until a byte is taken
	} else {
		phase_ = Phase::Read;
		due_ = t + 9 * bitTicks();
		slot(IicWireSlot::Kind::Byte, t);
	}
}

void IicController::step()
{
	const uint64_t t = due_;
	switch (phase_) {
	case Phase::Address: {
		const bool tenBit = (cr_ & CR_NEA) == 0;
		const uint16_t address = static_cast<uint16_t>(addr_ & (tenBit ? 0x3FF : 0x7F));
		const bool ack = bus_.start(address, tenBit, reading_);
		addressAcknowledged(ack);
		if (!ack) {
			setIsr(IXR_NACK);
			beginStop(t, false);
		} else if (neverComplete_) {
			phase_ = Phase::Stalled;
			heldSince_ = t;
		} else if (reading_) {
			beginReadByte(t);
		} else {
			beginWriteByte(t);
		}
		return;
	}
	case Phase::Monitor: {
		// Address the slave; a pause after each refusal, then again.
		const bool tenBit = (cr_ & CR_NEA) == 0;
		const uint16_t address = static_cast<uint16_t>(addr_ & (tenBit ? 0x3FF : 0x7F));
		const bool ack = bus_.start(address, tenBit, false);
		addressAcknowledged(ack);
		slot(IicWireSlot::Kind::Stop, t);
		busStop(t);
		if (ack) {
			// Monitoring ends; SLVMON stays set until the program clears it.
			setIsr(IXR_SLV_RDY);
			phase_ = Phase::Idle;
		} else if ((cr_ & CR_SLVMON) == 0) {
			phase_ = Phase::Idle;
		} else {
			due_ = t + (2 + 9 * (uint64_t(pause_) + 1)) * bitTicks();
			addressSlots(due_ - (1 + 9 * (tenBit ? 2 : 1)) * bitTicks());
		}
		return;
	}
	case Phase::Write:
		wire_.back().ack = bus_.write(shift_);
		if (!wire_.back().ack) {
			setIsr(IXR_NACK);
			beginStop(t, false);
		} else {
			beginWriteByte(t);
		}
		return;
	case Phase::Read: {
		const uint8_t b = bus_.read();
		ts_--;
		// The master acknowledges every byte but the last of the count
		// (with HOLD set more may follow).
		wire_.back().byte = b;
		wire_.back().ack = ts_ != 0 || (cr_ & CR_HOLD) != 0;
		if (overflowNext_) {
			overflowNext_ = false;
			setIsr(IXR_RX_OVR);
			rxovf_ = true;
		} else {
			fifo_.push_back(b);
			if (fifo_.size() >= kDataDepthRx)
				setIsr(IXR_DATA);
		}
		beginReadByte(t);
		return;
	}
	case Phase::Stop:
		busStop(t);
		if (compAtStop_)
			setIsr(IXR_COMP);
		phase_ = Phase::Idle;
		if (startPending_) {
			startPending_ = false;
			startTransfer(t);
		}
		return;
	case Phase::ArbLost:
		// The winner's transfer goes on for a while; this controller waits.
		setIsr(IXR_ARB_LOST);
		phase_ = Phase::Foreign;
		due_ = t + 19 * bitTicks();
		return;
	case Phase::Foreign:
		phase_ = Phase::Idle;
		if (startPending_) {
			startPending_ = false;
			startTransfer(t);
		}
		return;
	default:
		return;
	}
}

uint32_t IicController::read32(uint64_t offset)
{
	update();
	switch (offset) {
	case 0x00: return cr_;
	case 0x04: {
		uint32_t sr = 0;
		if (busActive()) sr |= SR_BA;
		if (rxovf_) sr |= SR_RXOVF;
		if (!fifo_.empty()) sr |= receiving() ? SR_RXDV : SR_TXDV;
		return sr;
	}
	case 0x08: return addr_;
	case 0x0C: {
		if (!receiving() || fifo_.empty()) {
			setIsr(IXR_RX_UNF);
			return 0;
		}
		const uint8_t b = fifo_.front();
		fifo_.pop_front();
		if (phase_ == Phase::ReadFull)
			beginReadByte(clock_.now());
		return b;
	}
	case 0x10: return isr_;
	case 0x14:
		tsRead_ = true;
		return (receiving() ? ts_ : static_cast<uint32_t>(fifo_.size())) | (tsStuck_ ? 1U : 0U);
	case 0x18: return pause_;
	case 0x1C: return timeout_;
	case 0x20: return imr_;
	case 0x24:
	case 0x28: return 0;
	default: refuse(offset, "no register there");
	}
}

void IicController::write32(uint64_t offset, uint32_t value)
{
	update();
	const uint64_t now = clock_.now();
	switch (offset) {
	case 0x00: {
		const uint32_t old = cr_;
		cr_ = value & CR_BITS;
		if ((value & CR_CLR_FIFO) != 0) {
			fifo_.clear();
			ts_ = 0;
			rxovf_ = false;
		}
		if ((old & CR_MS) != 0 && (cr_ & CR_MS) == 0 && phase_ != Phase::Idle && phase_ != Phase::Foreign) {
			// Leaving master mode abandons the transfer (or the wait for a
			// free bus) and lets go of the bus.
			if (phase_ != Phase::WaitBus) {
				while (!wire_.empty() && wire_.back().tick > now)
					wire_.pop_back();   // a monitor's next attempt, not begun
				slot(IicWireSlot::Kind::Release, now);
				busStop(now);
			}
			phase_ = Phase::Idle;
			startPending_ = false;
		} else if ((old & CR_HOLD) != 0 && (cr_ & CR_HOLD) == 0 && phase_ == Phase::Hold) {
			beginStop(now, false);
		}
		return;
	}
	case 0x04: return;   // read-only
	case 0x08:
		addr_ = value & 0x3FF;
		if ((cr_ & CR_MS) == 0)
			return;
		if (phase_ == Phase::Idle || phase_ == Phase::Hold) {
			transfers_++;
			startTransfer(now);
		} else if (phase_ == Phase::Stop || phase_ == Phase::Foreign) {
			// A master starts only on a free bus: once the stop is out.
			transfers_++;
			startPending_ = true;
		}
		return;
	case 0x0C:
		if (receiving())
			return;
		if (fifo_.size() >= kFifoDepth) {
			setIsr(IXR_TX_OVR);
			return;
		}
		fifo_.push_back(static_cast<uint8_t>(value & 0xFF));
		if (phase_ == Phase::Hold && !reading_)
			beginWriteByte(now);
		return;
	case 0x10: isr_ &= ~(value & IXR_ALL); return;
	case 0x14: ts_ = value & 0xFF; return;
	case 0x18: pause_ = value & 0xF; return;
	case 0x1C: timeout_ = value & 0xFF; return;
	case 0x20: return;   // read-only
	case 0x24: imr_ &= ~(value & IXR_ALL); return;
	case 0x28: imr_ |= value & IXR_ALL; return;
	default: refuse(offset, "no register there");
	}
}

bool IicController::externalMasterWrite(uint16_t address, const std::vector<uint8_t> &bytes)
{
	update();
	if ((cr_ & CR_MS) != 0 || address != (addr_ & 0x7F))
		return false;
	for (uint8_t b : bytes) {
		if (fifo_.size() >= kFifoDepth) {
			setIsr(IXR_RX_OVR);
			rxovf_ = true;
			continue;
		}
		fifo_.push_back(b);
		if (fifo_.size() >= kDataDepthRx)
			setIsr(IXR_DATA);
	}
	setIsr(IXR_COMP);
	return true;
}

} // namespace sim
