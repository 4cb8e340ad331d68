// The supervisor's console lines: banner, test header, verdict, closing dots.
#pragma once

#include "kov_types.h"

void PrintBanner(const char8 *boardName);
void PrintTestHeader(const char8 *boardName, const char8 *testName);
void PrintTestVerdict(const char8 *testName, u32 failed);
void PrintTestFooter(void);
