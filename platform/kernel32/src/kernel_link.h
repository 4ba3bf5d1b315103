// Event calls of the kernel area used by the file layer. Weak, so that the
// file layer links and degrades (no event signalling) while a build lacks them.
#pragma once

#include "win/types.h"

extern "C" {
BOOL WINAPI SetEvent(HANDLE hEvent) __attribute__((weak));
BOOL WINAPI ResetEvent(HANDLE hEvent) __attribute__((weak));
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) __attribute__((weak));
}

namespace tl {
inline void SignalEvent(HANDLE h) {
  if (h && SetEvent) SetEvent(h);
}
inline void ClearEvent(HANDLE h) {
  if (h && ResetEvent) ResetEvent(h);
}
}  // namespace tl
