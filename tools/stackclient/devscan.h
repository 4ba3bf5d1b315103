// stackclient devscan: a page of the device's chart through scandev, as PNG.
#pragma once

#include <string>

#include "win/types.h"

// 0 when the page was scanned and written, 1 with the reason printed.
int DevScan(const std::string& out, DWORD dpi, const std::string& mode);
