// Dialog templates of any bytes, both forms: parsed and, when accepted,
// made headless and destroyed. A template in memory carries no size, so the
// bytes sit at the front of a zeroed buffer larger than any template the
// parser would read; a read past the fuzzer's bytes meets zeros, never
// memory outside the buffer.
#include <cstring>
#include <vector>

#include "windows.h"

namespace {
INT_PTR CALLBACK Proc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::vector<uint8_t> buf(size + (1 << 20) + 64, 0);
  memcpy(buf.data(), data, size);
  HWND dlg = CreateDialogIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(buf.data()), nullptr, Proc, 0);
  if (dlg) {
    if (!IsWindow(dlg)) __builtin_trap();
    DestroyWindow(dlg);
  } else if (GetLastError() == 0) {
    __builtin_trap();  // a refusal always says why
  }
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  return 0;
}
