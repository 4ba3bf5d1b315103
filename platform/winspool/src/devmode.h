// Device modes as the store keeps them: the wide record followed by the
// driver's private bytes, checked before they are kept or handed out.
#pragma once

#include <vector>

#include "winspool.h"

namespace tlspl {

// The bytes of a caller's wide device mode; false when its sizes are not
// plausible (a public part shorter than the fields up to dmFields, or longer
// than the record).
bool DevModeBytesW(const DEVMODEW* dm, std::vector<BYTE>* out);
// An 8-bit device mode converted to the wide form (names through the ANSI
// code page); false when its sizes are not plausible.
bool DevModeAToW(const DEVMODEA* dm, std::vector<BYTE>* out);
// A stored wide device mode in the 8-bit form.
std::vector<BYTE> DevModeWToA(const std::vector<BYTE>& w);

}  // namespace tlspl
