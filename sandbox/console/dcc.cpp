#include "console/dcc.h"

namespace sim {

void DebugChannel::drain()
{
	if (txFull_ && host_ && clock_.now() >= txAt_ + kHostFetchTicks) {
		txFull_ = false;
		transcript_.push_back(static_cast<char>(tx_));
		if (onChar_)
			onChar_(static_cast<char>(tx_));
	}
}

uint32_t DebugChannel::status()
{
	statusReads_++;
	drain();
	return (txFull_ ? kTxFull : 0U) | (rxFull_ ? kRxFull : 0U);
}

void DebugChannel::writeTx(uint32_t value)
{
	txWrites_++;
	drain();
	if (txFull_) {
		// The transmit register still holds a character: the new one is lost.
		overruns_++;
		return;
	}
	txFull_ = true;
	tx_ = static_cast<uint8_t>(value);
	txAt_ = clock_.now();
	// The host fetches on its own schedule, not only when the core looks.
	if (host_)
		clock_.at(txAt_ + kHostFetchTicks, [this] { drain(); });
}

uint32_t DebugChannel::readRx()
{
	rxFull_ = false;
	return rx_;
}

void DebugChannel::hostSend(uint8_t ch)
{
	rx_ = ch;
	rxFull_ = true;
}

} // namespace sim
