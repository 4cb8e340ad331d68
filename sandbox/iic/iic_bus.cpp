#include "iic/iic_bus.h"

namespace sim {

void IicBus::attach(uint16_t address, IicTarget *target, std::function<bool()> reachable)
{
	targets_.push_back({address, target, std::move(reachable)});
}

bool IicBus::start(uint16_t address, bool tenBit, bool read)
{
	// A repeated start ends the previous transaction for its target.
	if (current_ != nullptr)
		current_->stop();
	current_ = nullptr;
	open_ = true;

	IicTransaction t;
	t.tick = clock_.now();
	t.address = address;
	t.tenBit = tenBit;
	t.read = read;
	// The targets here have 7-bit addresses: none answers a 10-bit one.
	if (!tenBit) {
		for (Attached &a : targets_) {
			if (a.address != address || (a.reachable && !a.reachable()))
				continue;
			if (a.target->addressed(read)) {
				current_ = a.target;
				t.acked = true;
			}
			break;
		}
	}
	log_.push_back(std::move(t));
	return log_.back().acked;
}

bool IicBus::write(uint8_t byte)
{
	if (current_ == nullptr || log_.empty())
		return false;
	const bool ack = current_->write(byte);
	log_.back().bytes.push_back(byte);
	if (!ack)
		log_.back().dataNacked = true;
	return ack;
}

uint8_t IicBus::read()
{
	// Nobody drives SDA: the pull-up reads as ones.
	if (current_ == nullptr || log_.empty())
		return 0xFF;
	const uint8_t b = current_->read();
	log_.back().bytes.push_back(b);
	return b;
}

void IicBus::stop()
{
	if (current_ != nullptr)
		current_->stop();
	current_ = nullptr;
	if (open_ && stickAfterFirst_)
		stuck_ = true;
	open_ = false;
}

} // namespace sim
