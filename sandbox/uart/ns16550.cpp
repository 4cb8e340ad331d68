#include "uart/ns16550.h"

#include "core/sim_types.h"

namespace sim {

namespace {

// Register offsets within the block and the bits the model acts on.
constexpr uint64_t kRbrThrDll = 0x00, kIerDlm = 0x04, kIirFcr = 0x08, kLcr = 0x0C, kMcr = 0x10, kLsr = 0x14,
		   kMsr = 0x18, kScr = 0x1C, kBlockEnd = 0x20;
constexpr uint32_t kLcrDlab = 0x80;
constexpr uint32_t kMcrLoop = 0x10;
constexpr uint32_t kIerRxData = 0x01, kIerTxEmpty = 0x02, kIerRxLine = 0x04;
constexpr uint32_t kFcrEnable = 0x01, kFcrRxReset = 0x02, kFcrTxReset = 0x04;

} // namespace

uint32_t UartLine::halfBits() const
{
	return 2U * (1U + static_cast<uint32_t>(dataBits) + (parity != 'N' ? 1U : 0U)) +
	       static_cast<uint32_t>(stopHalfBits);
}

double UartLine::baud(uint32_t inputClockHz) const
{
	return divisor == 0 ? 0.0 : static_cast<double>(inputClockHz) / (16.0 * divisor);
}

std::string UartLine::format() const
{
	const char *stop = stopHalfBits == 2 ? "1" : (stopHalfBits == 3 ? "1.5" : "2");
	return std::to_string(dataBits) + parity + stop + (brk ? " break" : "");
}

Ns16550::Ns16550(Clock &clock, uint32_t inputClockHz) : clock_(clock), inputClockHz_(inputClockHz) {}

UartLine Ns16550::line() const
{
	UartLine l;
	l.divisor = dl_;
	l.dataBits = 5 + static_cast<int>(lcr_ & 0x03);
	if ((lcr_ & 0x08) == 0)
		l.parity = 'N';
	else if ((lcr_ & 0x20) != 0)
		l.parity = (lcr_ & 0x10) != 0 ? 'S' : 'M';   // stick parity: always 0 or always 1
	else
		l.parity = (lcr_ & 0x10) != 0 ? 'E' : 'O';
	// Two stop bits are one and a half with 5-bit characters.
	l.stopHalfBits = (lcr_ & 0x04) == 0 ? 2 : (l.dataBits == 5 ? 3 : 4);
	l.brk = (lcr_ & 0x40) != 0;
	return l;
}

uint64_t Ns16550::charTicks(const UartLine &l) const
{
	if (l.divisor == 0)
		return 0;
	// 16 input clocks per bit, 8 per half bit, rounded up to whole ticks.
	const uint64_t clocks = 8ULL * l.divisor * l.halfBits();
	return (clocks * kTicksPerSecond + inputClockHz_ - 1) / inputClockHz_;
}

// A free shift register takes the next byte at tick, with the line
// settings of that moment.
void Ns16550::startNext(uint64_t tick)
{
	if (shifting_ || tx_.empty() || stuck_ || dl_ == 0)
		return;
	const UartLine l = line();
	const uint8_t mask = static_cast<uint8_t>((1U << l.dataBits) - 1U);
	shift_ = UartByte{static_cast<uint8_t>(tx_.front() & mask), l, tick, tick + charTicks(l)};
	tx_.pop_front();
	shifting_ = true;
	if (tx_.empty())
		thrInterrupt_ = true;
}

// Brings the transmitter up to the present board time; every byte keeps
// the exact times it would have on the wire.
void Ns16550::sync()
{
	const uint64_t now = clock_.now();
	while (shifting_ && shift_.endTick <= now) {
		shifting_ = false;
		if ((mcr_ & kMcrLoop) != 0)
			rxPush(shift_.value);
		else
			sent_.push_back(shift_);
		startNext(shift_.endTick);
	}
	startNext(now);
}

void Ns16550::receive(uint8_t byte)
{
	sync();
	rxPush(byte);
}

void Ns16550::rxPush(uint8_t byte)
{
	if (rx_.size() < rxCapacity()) {
		rx_.push_back(byte);
		return;
	}
	overrun_ = true;
	// Without FIFOs the new byte overwrites the receive buffer; a full FIFO
	// keeps what it has.
	if (!fifoEnabled())
		rx_.back() = byte;
}

uint32_t Ns16550::lsr(bool peek)
{
	uint32_t v = 0;
	if (!rx_.empty())
		v |= 0x01;
	if (overrun_)
		v |= 0x02;
	if (tx_.empty())
		v |= 0x20;
	if (tx_.empty() && !shifting_)
		v |= 0x40;
	if (!peek)
		overrun_ = false;   // cleared by the read that reports it
	return v;
}

uint32_t Ns16550::iir(bool peek)
{
	const uint32_t fifoBits = fifoEnabled() ? 0xC0U : 0U;
	if ((ier_ & kIerRxLine) != 0 && overrun_)
		return fifoBits | 0x06;
	static const size_t triggerLevels[4] = {1, 4, 8, 14};
	const size_t trigger = fifoEnabled() ? triggerLevels[(fcr_ >> 6) & 3] : 1;
	if ((ier_ & kIerRxData) != 0 && rx_.size() >= trigger)
		return fifoBits | 0x04;
	if ((ier_ & kIerTxEmpty) != 0 && thrInterrupt_) {
		if (!peek)
			thrInterrupt_ = false;   // reading the identification clears it
		return fifoBits | 0x02;
	}
	return fifoBits | 0x01;
}

uint32_t Ns16550::read32(uint64_t offset)
{
	if (offset < kRegs || offset - kRegs >= kBlockEnd)
		refuse(offset, "no register here (the NS16550 registers start at 0x1000)");
	accessed_ = true;
	return readRegister(offset, false);
}

// The transmitter's progress up to now is what any access would find:
// syncing it changes nothing a later access would not.
bool Ns16550::peek32(uint64_t offset, uint32_t &value)
{
	if (offset < kRegs || offset - kRegs >= kBlockEnd)
		return false;
	value = readRegister(offset, true);
	return true;
}

uint32_t Ns16550::readRegister(uint64_t offset, bool peek)
{
	sync();
	const bool dlab = (lcr_ & kLcrDlab) != 0;
	switch (offset - kRegs) {
	case kRbrThrDll:
		if (dlab)
			return dl_ & 0xFF;
		if (rx_.empty())
			return 0;
		{
			const uint8_t b = rx_.front();
			if (!peek)
				rx_.pop_front();
			return b;
		}
	case kIerDlm: return dlab ? (dl_ >> 8) & 0xFF : ier_;
	case kIirFcr: return iir(peek);
	case kLcr: return lcr_;
	case kMcr: return mcr_;
	case kLsr: return lsr(peek);
	case kMsr:
		// No modem lines are wired; in loopback the outputs come back.
		if ((mcr_ & kMcrLoop) == 0)
			return 0;
		return ((mcr_ & 0x02) << 3) | ((mcr_ & 0x01) << 5) | ((mcr_ & 0x04) << 4) | ((mcr_ & 0x08) << 4);
	case kScr: return scr_;
	default: return 0;
	}
}

void Ns16550::write32(uint64_t offset, uint32_t value)
{
	if (offset < kRegs || offset - kRegs >= kBlockEnd)
		refuse(offset, "no register here (the NS16550 registers start at 0x1000)");
	accessed_ = true;
	sync();
	const bool dlab = (lcr_ & kLcrDlab) != 0;
	value &= 0xFF;
	switch (offset - kRegs) {
	case kRbrThrDll:
		if (dlab) {
			dl_ = (dl_ & 0xFF00) | value;
			return;
		}
		thrInterrupt_ = false;
		if (tx_.size() < txCapacity()) {
			tx_.push_back(static_cast<uint8_t>(value));
		} else {
			// A full FIFO drops the byte; without FIFOs it replaces the
			// one still in the holding register.
			lost_++;
			if (!fifoEnabled())
				tx_.back() = static_cast<uint8_t>(value);
		}
		sync();
		return;
	case kIerDlm:
		if (dlab) {
			dl_ = (dl_ & 0x00FF) | (value << 8);
			return;
		}
		// Enabling the transmit interrupt with the holding register empty
		// raises it at once.
		if ((value & kIerTxEmpty) != 0 && (ier_ & kIerTxEmpty) == 0 && tx_.empty())
			thrInterrupt_ = true;
		ier_ = value & 0x0F;
		return;
	case kIirFcr: {
		// Turning the FIFOs on or off empties them.
		const bool toggled = ((value & kFcrEnable) != 0) != fifoEnabled();
		const bool hadTx = !tx_.empty();
		if (toggled || (value & kFcrRxReset) != 0)
			rx_.clear();
		if (toggled || (value & kFcrTxReset) != 0)
			tx_.clear();
		if (hadTx && tx_.empty())
			thrInterrupt_ = true;
		fcr_ = value & 0xC9;   // the reset bits clear themselves
		return;
	}
	case kLcr: lcr_ = value; return;
	case kMcr: mcr_ = value & 0x1F; return;
	case kScr: scr_ = value; return;
	default: return;   // IIR-side and status registers ignore writes
	}
}

const std::vector<UartByte> &Ns16550::sent()
{
	sync();
	return sent_;
}

std::string Ns16550::sentText()
{
	sync();
	std::string s;
	for (const UartByte &b : sent_)
		s.push_back(static_cast<char>(b.value));
	return s;
}

size_t Ns16550::pending()
{
	sync();
	return tx_.size() + (shifting_ ? 1 : 0);
}

} // namespace sim
