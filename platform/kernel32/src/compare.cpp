// MulDiv and CompareString. CompareString has one documented order: both
// texts in the ANSI code page, compared byte by byte with ASCII letters
// folded when NORM_IGNORECASE is given; a text that is a prefix of the other
// comes first. Code page 936 lays out its first level of Chinese characters
// in pinyin order, so this byte order sorts them by pinyin too.
#include <climits>
#include <cstring>
#include <string>

#include "internal/sysinfo.h"
#include "windows.h"

namespace {

int CompareAnsi(DWORD flags, const unsigned char* a, size_t na, const unsigned char* b, size_t nb) {
  const bool fold = (flags & NORM_IGNORECASE) != 0;
  size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    unsigned ca = a[i], cb = b[i];
    if (fold) {
      if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
      if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    }
    if (ca != cb) return ca < cb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (na == nb) return CSTR_EQUAL;
  return na < nb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

constexpr DWORD kKnownFlags = NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS | NORM_IGNOREKANATYPE |
                              NORM_IGNOREWIDTH | SORT_STRINGSORT;

}  // namespace

extern "C" {

int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  long long p = static_cast<long long>(nNumber) * nNumerator;
  long long d = nDenominator;
  // Rounds half away from zero, as the platform does.
  bool negative = (p < 0) != (d < 0);
  unsigned long long up = p < 0 ? 0ull - static_cast<unsigned long long>(p) : static_cast<unsigned long long>(p);
  unsigned long long ud = d < 0 ? static_cast<unsigned long long>(-d) : static_cast<unsigned long long>(d);
  unsigned long long uq = (up + ud / 2) / ud;
  long long q = negative ? -static_cast<long long>(uq) : static_cast<long long>(uq);
  if (q > INT_MAX || q < INT_MIN) return -1;
  return static_cast<int>(q);
}

int WINAPI CompareStringA(LCID Locale, DWORD dwCmpFlags, LPCSTR lpString1, int cchCount1, LPCSTR lpString2,
                          int cchCount2) {
  (void)Locale;
  if (!lpString1 || !lpString2 || (dwCmpFlags & ~kKnownFlags) != 0) {
    SetLastError(lpString1 && lpString2 ? ERROR_INVALID_FLAGS : ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n1 = cchCount1 < 0 ? strlen(lpString1) : static_cast<size_t>(cchCount1);
  size_t n2 = cchCount2 < 0 ? strlen(lpString2) : static_cast<size_t>(cchCount2);
  return CompareAnsi(dwCmpFlags, reinterpret_cast<const unsigned char*>(lpString1), n1,
                     reinterpret_cast<const unsigned char*>(lpString2), n2);
}

int WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2,
                          int cchCount2) {
  (void)Locale;
  if (!lpString1 || !lpString2 || (dwCmpFlags & ~kKnownFlags) != 0) {
    SetLastError(lpString1 && lpString2 ? ERROR_INVALID_FLAGS : ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto len = [](LPCWSTR s, int n) {
    if (n >= 0) return static_cast<size_t>(n);
    size_t k = 0;
    while (s[k]) ++k;
    return k;
  };
  std::string a, b;
  tl::Utf16ToAnsi(std::u16string(lpString1, len(lpString1, cchCount1)), &a);
  tl::Utf16ToAnsi(std::u16string(lpString2, len(lpString2, cchCount2)), &b);
  return CompareAnsi(dwCmpFlags, reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                     reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

}  // extern "C"
