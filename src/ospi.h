#pragma once

int ospi_test(void);
