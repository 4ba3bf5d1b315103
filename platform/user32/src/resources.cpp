// LoadString over the string tables the loader keeps (UTF-16 blocks).
#include <cstring>
#include <string>

#include "internal/module.h"
#include "internal/sysinfo.h"
#include "win/errors.h"
#include "win/sysinfo.h"
#include "win/user.h"

extern "C" {

int WINAPI LoadStringW(HINSTANCE inst, UINT id, LPWSTR buf, int max) {
  if (!buf || max < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char16_t* text = nullptr;
  size_t len = 0;
  bool found = tl::FindStringResource(inst, id, &text, &len);
  if (max == 0) {
    // The caller receives a read-only pointer to the (unterminated) text.
    *reinterpret_cast<const WCHAR**>(buf) = found ? text : nullptr;
    return found ? static_cast<int>(len) : 0;
  }
  if (!found) {
    buf[0] = 0;
    return 0;
  }
  size_t n = len < static_cast<size_t>(max - 1) ? len : static_cast<size_t>(max - 1);
  // Never keep half of a surrogate pair.
  if (n > 0 && n < len && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  memcpy(buf, text, n * sizeof(WCHAR));
  buf[n] = 0;
  return static_cast<int>(n);
}

int WINAPI LoadStringA(HINSTANCE inst, UINT id, LPSTR buf, int max) {
  if (!buf || max <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char16_t* text = nullptr;
  size_t len = 0;
  if (!tl::FindStringResource(inst, id, &text, &len)) {
    buf[0] = 0;
    return 0;
  }
  std::string ansi;
  int need = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  if (need > 0) {
    ansi.resize(static_cast<size_t>(need));
    WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(len), ansi.data(), need, nullptr, nullptr);
  }
  // At most max-1 bytes, never splitting a double-byte character.
  size_t limit = static_cast<size_t>(max - 1), i = 0;
  while (i < ansi.size()) {
    size_t step = IsDBCSLeadByte(static_cast<BYTE>(ansi[i])) && i + 1 < ansi.size() ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  memcpy(buf, ansi.data(), i);
  buf[i] = '\0';
  return static_cast<int>(i);
}

}  // extern "C"
