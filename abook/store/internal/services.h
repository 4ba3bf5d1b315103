// The services file abooksv50.ini in the system folder: the catalogue of
// services a profile can be given, read only.
#pragma once

#include "win/mapi.h"

namespace uab {

// The services of a list section ("Services" or "Default Services") as rows
// of the ten service values, in section order; `file` null is the system
// folder's abooksv50.ini. Any error returns no rows at all.
HRESULT ReadServicesFile(const char* file, const char* section, LPSRowSet* rows);

// The number of lines of a section ("Services" when null).
HRESULT CountServices(const char* file, const char* section, ULONG* count);

// The ten service columns, in table order.
const SPropTagArray* ServiceColumns();

}  // namespace uab
