#pragma once

int buttons_test(void);
