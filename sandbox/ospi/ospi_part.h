// The octal-SPI flash subsystem: the controller with its memory-mapped port,
// the serial NOR flash on chip select 0, the I/O configuration block with
// the OSPI multiplexer and the PMC GPIO whose MIO pin 12 drives the flash's
// reset line. The reset line is also driven low by the controller's reset
// pin output (RESET_CFG and RESET_PIN set); otherwise its pull-up holds it
// high.
#pragma once

#include <memory>
#include <vector>

#include "core/board.h"
#include "ospi/nor_flash.h"
#include "ospi/ospi_controller.h"
#include "ospi/pmc_io.h"

namespace sim {

class OspiPart : public BoardPart {
public:
	static constexpr unsigned kResetPin = 12;
	static constexpr uint32_t kTestedSubSector = 0;   // the flash test's range
	static constexpr std::array<uint8_t, 8> kDefaultId = {0x2C, 0x5B, 0x1C, 0x10, 0x41, 0x00, 0x00, 0x00};

	// Device size for an identification (its first three bytes), as the
	// flash command layer's geometry table gives it; 256 MiB for one it
	// does not know.
	static uint64_t sizeFor(const std::array<uint8_t, 8> &id);

	OspiPart(Board &board, std::array<uint8_t, 8> id);

	NorFlash &flash() const { return *flash_; }
	OspiController &controller() const { return *controller_; }
	IouSlcr &iou() const { return *iou_; }
	PmcGpio &gpio() const { return *gpio_; }

	// Takes the tested sub-sector's contents as they are now as "before".
	void snapshot();
	const std::vector<uint8_t> &before() const { return before_; }
	std::vector<uint8_t> tested() const;

	struct ResetEdge {
		uint64_t tick;
		bool high;
	};
	const std::vector<ResetEdge> &resetLine() const { return resetEdges_; }

	void report(Report &r) const override;
	void unusedFaults(std::vector<UnusedFault> &out) const override;
	void trace(vcd::Dump &dump, uint64_t endTick) override;

	// The faults in force: each --flash-fault as given with its kind and
	// operation number, the named ones.
	struct FlashFault {
		std::string text, kind;
		uint64_t n;
	};
	std::vector<FlashFault> flashFaults;
	std::vector<std::string> namedFaults;

private:
	void resetLineMayHaveChanged();

	Board &board_;
	std::unique_ptr<NorFlash> flash_;
	std::unique_ptr<IouSlcr> iou_;
	std::unique_ptr<PmcGpio> gpio_;
	std::unique_ptr<OspiController> controller_;
	std::unique_ptr<OspiWindow> window_;
	std::vector<uint8_t> before_;
	bool resetHigh_ = true;
	std::vector<ResetEdge> resetEdges_;
};

} // namespace sim
