// The OSPI flash test: erase, program and read back the flash's first
// sub-sector, putting its previous contents back.
#pragma once

int ospi_test(void);
