// What the registry takes from the system identity and the memory functions.
#pragma once

#include <cstddef>

namespace tl::reg {

// True when the root is set to a Windows 9x version (dwPlatformId 1).
bool PlatformIs9x();

// Tests: force the answer of PlatformIs9x (1 = 9x, 0 = NT, -1 = ask the
// system identity again).
void SetPlatformIs9xForTesting(int v);

// Memory that the caller frees with LocalFree.
void* AllocLocal(size_t n);

}  // namespace tl::reg
