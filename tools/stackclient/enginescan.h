// stackclient scan --engine: a page read through the scanner engine library.
#pragma once

#include <string>

#include "win/types.h"

// 0 when the page was scanned and written, 1 with the reason printed.
int EngineScan(const std::string& out, DWORD dpi, const std::string& mode, const std::string& model);
