#include "version.h"

#include <atomic>

#include "windows.h"

namespace tl::reg {
namespace {
std::atomic<int> g_override{-1};
}  // namespace

bool PlatformIs9x() {
  int o = g_override.load();
  if (o >= 0) return o == 1;
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof(v);
  if (!GetVersionExA(&v)) return false;  // no answer: treat as NT, the stricter rule
  return v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

void SetPlatformIs9xForTesting(int v) { g_override.store(v); }

void* AllocLocal(size_t n) { return LocalAlloc(LPTR, n ? n : 1); }

}  // namespace tl::reg
