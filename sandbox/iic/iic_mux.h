// The board's I2C multiplexer (PCA9548-type): one control byte whose bit n
// connects downstream channel n to the upstream bus. A write sets the byte,
// a read returns it; it powers up with every channel off.
#pragma once

#include "iic/iic_bus.h"

namespace sim {

class IicMux : public IicTarget {
public:
	std::string name() const override { return "I2C multiplexer"; }
	bool addressed(bool) override
	{
		refused = refused || nack;
		return !nack;
	}
	bool write(uint8_t byte) override
	{
		control_ = byte;
		return true;
	}
	uint8_t read() override { return control_; }

	bool channelSelected(unsigned bit) const { return (control_ & (1U << bit)) != 0; }
	uint8_t control() const { return control_; }

	bool nack = false;      // fault: the multiplexer does not acknowledge its address
	bool refused = false;   // the fault acted: the multiplexer was addressed

private:
	uint8_t control_ = 0;
};

} // namespace sim
