// stackclient devscan: a page of the device's chart through scandev, as PNG.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

// 0 when the page was scanned and written, 1 with the reason printed.
int DevScan(const std::string& out, DWORD dpi, const std::string& mode);
// Writes lines of scanner data as PNG: colour as three planes a line (RGB
// in the file), grey a byte a pixel, black and white bits with 1 = black.
bool WritePng(const std::string& file, const std::vector<BYTE>& data, int pixels, int lines, DWORD colour);
