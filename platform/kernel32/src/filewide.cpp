// Wide forms of the file calls: the name is converted to the ANSI code page
// at the edge and the ANSI core does the work, so both forms share one set of
// rules (path mapping, share modes, delete checks).
#include <string>

#include "internal/sysinfo.h"
#include "windows.h"

namespace {

bool WideName(LPCWSTR name, std::string* out) {
  std::u16string wide(reinterpret_cast<const char16_t*>(name));
  if (!tl::Utf16ToAnsi(wide, out)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                          DWORD flagsAttrs, HANDLE tmpl) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string ansi;
  if (!WideName(name, &ansi)) return INVALID_HANDLE_VALUE;
  return CreateFileA(ansi.c_str(), access, share, sa, disposition, flagsAttrs, tmpl);
}

BOOL WINAPI DeleteFileW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string ansi;
  if (!WideName(name, &ansi)) return FALSE;
  return DeleteFileA(ansi.c_str());
}

}  // extern "C"
