// Device information sets over the root's device nodes (sets made without
// DIGCF_DEVICEINTERFACE). The interface sets of setupapi.cpp hand these
// calls over when a handle is one of them.
#pragma once

#include "setupapi.h"

namespace tl::nodeset {

HDEVINFO Make(const GUID* classGuid, PCSTR enumerator, DWORD flags);
bool Is(HDEVINFO set);
BOOL GetInstanceId(HDEVINFO set, PSP_DEVINFO_DATA info, PSTR id, DWORD size, PDWORD required);

}  // namespace tl::nodeset
