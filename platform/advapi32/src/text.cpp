/*
 * Converts registry text between the ANSI code page and UTF-16, measuring with a first call and
 * converting with a second, and folds a copy of a name to upper case unit by unit, keeping its
 * length.
 */
#include "text.h"

#include <locale.h>
#include <wctype.h>

#include "windows.h"

namespace tl::reg {
namespace {

locale_t UnicodeLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  return loc;
}

}  // namespace

bool AnsiToWide(const char* s, size_t n, std::u16string* out, bool strict) {
  out->clear();
  if (n == 0) return true;
  if (n > 0x7FFFFFFF) return false;
  DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  int len = MultiByteToWideChar(CP_ACP, flags, s, static_cast<int>(n), nullptr, 0);
  if (len <= 0) return false;
  out->resize(len);
  return MultiByteToWideChar(CP_ACP, flags, s, static_cast<int>(n), out->data(), len) == len;
}

std::string WideToAnsi(const std::u16string& s) {
  std::string out;
  // Empty input, text over the limit and a failed conversion give the same empty result, so a
  // caller cannot tell them apart.
  if (s.empty() || s.size() > 0x3FFFFFFF) return out;
  int n = static_cast<int>(s.size());
  int len = WideCharToMultiByte(CP_ACP, 0, s.data(), n, nullptr, 0, nullptr, nullptr);
  if (len <= 0) return out;
  out.resize(len);
  if (WideCharToMultiByte(CP_ACP, 0, s.data(), n, out.data(), len, nullptr, nullptr) != len) out.clear();
  return out;
}

std::u16string Fold(const std::u16string& s) {
  std::u16string out(s);
  locale_t loc = UnicodeLocale();
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - 32);
    } else if (c >= 0x80 && (c < 0xD800 || c > 0xDFFF) && loc != (locale_t)0) {
      wint_t u = towupper_l(static_cast<wint_t>(c), loc);
      // Surrogate halves and results outside one unit stay as they are; otherwise half a pair
      // could be changed.
      if (u <= 0xFFFF && (u < 0xD800 || u > 0xDFFF)) c = static_cast<char16_t>(u);
    }
  }
  return out;
}

}  // namespace tl::reg
