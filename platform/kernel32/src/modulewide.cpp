// Wide forms of the loader's entry points: the name is converted to the ANSI
// code page at the edge and the ANSI core resolves and loads it, so both forms
// share one set of rules (the folders a full path may name, data files that
// run none of the module's code).
#include <string>

#include "internal/sysinfo.h"
#include "windows.h"

extern "C" {

HMODULE WINAPI LoadLibraryExW(LPCWSTR name, HANDLE hFile, DWORD flags) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string ansi;
  if (!tl::Utf16ToAnsi(std::u16string(reinterpret_cast<const char16_t*>(name)), &ansi)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return LoadLibraryExA(ansi.c_str(), hFile, flags);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR name) { return LoadLibraryExW(name, nullptr, 0); }

}  // extern "C"
