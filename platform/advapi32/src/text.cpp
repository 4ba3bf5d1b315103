#include "text.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>

namespace tl::reg {
namespace {

// Converts with one iconv descriptor per call; returns false on an invalid
// sequence when strict, else substitutes `bad` for the offending input unit.
bool Convert(const char* to, const char* from, const char* in, size_t n, size_t unit, std::string* out, bool strict,
             const std::string& bad) {
  out->clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return false;
  char buf[1024];
  char* src = const_cast<char*>(in);
  size_t left = n;
  bool ok = true;
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof(buf);
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out->append(buf, dst - buf);
    if (r == (size_t)-1) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated sequence at the end).
      if (strict) {
        ok = false;
        break;
      }
      out->append(bad);
      size_t skip = unit < left ? unit : left;
      src += skip;
      left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return ok;
}

locale_t UnicodeLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  return loc;
}

}  // namespace

bool AnsiToWide(const char* s, size_t n, std::u16string* out, bool strict) {
  std::string bytes;
  static const std::string kReplacement("\xFD\xFF", 2);  // U+FFFD little-endian
  if (!Convert("UTF-16LE", "CP936", s, n, 1, &bytes, strict, kReplacement)) return false;
  out->assign(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out->size(); ++i)
    (*out)[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return true;
}

std::string WideToAnsi(const std::u16string& s) {
  std::string le(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    le[2 * i] = static_cast<char>(s[i] & 0xFF);
    le[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  std::string out;
  Convert("CP936", "UTF-16LE", le.data(), le.size(), 2, &out, false, "?");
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
      if (u <= 0xFFFF && (u < 0xD800 || u > 0xDFFF)) c = static_cast<char16_t>(u);
    }
  }
  return out;
}

}  // namespace tl::reg
