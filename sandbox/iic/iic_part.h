// The processing system's two I2C controllers and what hangs on their
// buses: on bus 1 the multiplexer at 0x74 and, behind its channel bit 0,
// the identification EEPROM at 0x54. Bus 0 has no targets.
#pragma once

#include <string>

#include "core/board.h"
#include "iic/iic_bus.h"
#include "iic/iic_controller.h"
#include "iic/iic_eeprom.h"
#include "iic/iic_mux.h"

namespace sim {

class IicPart : public BoardPart {
public:
	static constexpr uint64_t kBase0 = 0xFF020000ULL;
	static constexpr uint64_t kBase1 = 0xFF030000ULL;
	static constexpr uint32_t kInputClockHz = 99999001U;
	static constexpr uint16_t kMuxAddress = 0x74;
	static constexpr uint16_t kEepromAddress = 0x54;
	static constexpr size_t kBoardNameOffset = 0x16;
	static constexpr size_t kBoardNameLength = 7;
	static constexpr const char *kDefaultBoardName = "KOVTB1";

	explicit IicPart(Clock &clock);

	// Writes name into the board-name field, zero-padded to 7 bytes.
	void setBoardName(const std::string &name);
	// The name the firmware's last read of the field delivered, if any.
	bool boardNameRead(std::string &name) const;

	void report(Report &r) const override;
	void unusedFaults(std::vector<UnusedFault> &out) const override;
	void trace(vcd::Dump &dump, uint64_t endTick) override;

	// The faults in force, as named.
	std::vector<std::string> faults;

	IicBus bus0;
	IicBus bus1;
	IicController iic0;
	IicController iic1;
	IicMux mux;
	IicEeprom eeprom;
};

} // namespace sim
