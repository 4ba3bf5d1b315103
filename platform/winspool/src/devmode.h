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
// Whether stored bytes are one whole wide device mode: a public part from
// the fields up to dmFields to the whole record, and the private bytes
// after it, the two sizes adding up to the bytes. Job records and printer
// keys are outside input; a device mode that fails is dropped, never handed
// to a driver or a caller.
bool DevModeWhole(const std::vector<BYTE>& bytes);
// A stored wide device mode in the 8-bit form.
std::vector<BYTE> DevModeWToA(const std::vector<BYTE>& w);

}  // namespace tlspl
