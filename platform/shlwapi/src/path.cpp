// Path helpers. Paths are code page 936 text: a drive letter is a single
// byte, and no trail byte of a double-byte character is a colon or a
// backslash at the place these checks look.
#include "internal/sysinfo.h"
#include "shlwapi.h"

extern "C" {

TL_EXPORT BOOL WINAPI PathIsRelativeA(LPCSTR pszPath) {
  if (!pszPath || !*pszPath) return TRUE;
  const auto first = static_cast<unsigned char>(pszPath[0]);
  if (first == '\\') return FALSE;  // the drive's root, or a server's
  if (!tl::IsLead936(first) && pszPath[1] == ':') return FALSE;
  return TRUE;
}

}  // extern "C"
