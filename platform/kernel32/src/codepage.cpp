// Code pages: 936 (GBK), 1250..1258, the OEM pages 437/850 and UTF-8, through
// iconv. Wide text is UTF-16 (char16_t, little-endian host).
#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <string>

#include "internal/sysinfo.h"
#include "win/errors.h"
#include "win/sysinfo.h"

namespace {

// Converts text between byte code pages and UTF-16 through iconv, for the layer's string helpers
// and the Win32 calls alike. Pseudo pages such as CP_ACP are resolved through the current
// identity, and the page's kind then decides validity, flags and replacement. BytesToWide and
// WideToBytes do the work: plain ASCII is copied directly, other text passes through a per-thread
// descriptor into a growing buffer, and bad input is replaced piece by piece. Results are built
// whole first, so the Win32 conversions write to the caller's buffer only when everything fits.
enum class PageKind { Invalid, Single, Double, Utf8 };

// Expects a resolved page number: CP_ACP and the other pseudo pages are Invalid here.
PageKind KindOf(UINT cp) {
  if (cp == 936) return PageKind::Double;
  if ((cp >= 1250 && cp <= 1258) || cp == 437 || cp == 850) return PageKind::Single;
  if (cp == CP_UTF8) return PageKind::Utf8;
  return PageKind::Invalid;
}

// CP_ACP and friends to a real page number.
UINT ResolvePage(UINT cp) {
  switch (cp) {
    case CP_ACP:
    case CP_THREAD_ACP:
      // The identity is asked on each call, so a changed setting takes effect without a restart.
      // The thread's page is the same as the ANSI page.
      return tl::CurrentIdentity()->acp;
    case CP_OEMCP:
      return tl::CurrentIdentity()->oemcp;
    default:
      return cp;
  }
}

std::string IconvName(UINT cp) { return cp == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(cp); }

// iconv descriptors are not shareable between threads: each thread keeps its own.
class IconvCache {
 public:
  // Runs when the owning thread ends, since the cache is thread_local.
  ~IconvCache() {
    for (auto& [k, cd] : map_) iconv_close(cd);
  }
  iconv_t Get(const std::string& from, const std::string& to) {
    // The direction is part of the key, because a descriptor converts one way only.
    auto key = from + ">" + to;
    auto it = map_.find(key);
    if (it != map_.end()) {
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      return it->second;
    }
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    // A failed open is not cached, so the next call tries again; callers must test for -1.
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    map_.emplace(key, cd);
    return cd;
  }

 private:
  std::map<std::string, iconv_t> map_;
};

thread_local IconvCache t_iconv;

bool AllAscii(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

// Bytes of code page `cp` to UTF-16. An invalid or undefined sequence makes
// *invalid true and, unless strict, is replaced: U+FFFD for UTF-8, the byte's
// Latin-1 value for a single-byte page (as the platform maps the holes of
// 1252), '?' for a DBCS page.
bool BytesToWide(UINT cp, const char* in, size_t n, bool strict, std::u16string* out, bool* invalid) {
  *invalid = false;
  out->clear();
  auto* u = reinterpret_cast<const unsigned char*>(in);
  // Bytes below 0x80 mean the same in the supported pages, so they widen one to one. Empty input
  // also ends here.
  if (AllAscii(u, n)) {
    out->assign(u, u + n);
    return true;
  }
  PageKind kind = KindOf(cp);
  iconv_t cd = t_iconv.Get(IconvName(cp), "UTF-16LE");
  // False means that no converter exists. Bad input is reported differently: the result is true,
  // with *invalid set.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Room for one UTF-16 unit per input byte, plus some spare; the loops double it if that is not
  // enough.
  std::string buf(n * 2 + 16, '\0');
  char* ip = const_cast<char*>(in);
  size_t ileft = n;
  char* op = buf.data();
  size_t oleft = buf.size();
  // Appends one unit. The write position is kept as an offset across resize, which may move the
  // storage.
  auto put = [&](char16_t c) {
    if (oleft < 2) {
      size_t used = static_cast<size_t>(op - buf.data());
      buf.resize(buf.size() * 2);
      op = buf.data() + used;
      oleft = buf.size() - used;
    }
    memcpy(op, &c, 2);
    op += 2;
    oleft -= 2;
  };
  while (ileft > 0) {
    // iconv advances the pointers and counts even when it fails, so the next round resumes exactly
    // where this one stopped.
    size_t r = iconv(cd, &ip, &ileft, &op, &oleft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      size_t used = static_cast<size_t>(op - buf.data());
      buf.resize(buf.size() * 2);
      op = buf.data() + used;
      oleft = buf.size() - used;
      continue;
    }
    // EILSEQ or EINVAL (a sequence cut at the end): one byte is bad.
    *invalid = true;
    // Strict callers get an empty *out and must look at *invalid, as the return value is still
    // true.
    if (strict) return true;
    // Read as unsigned, since a signed char of 0x81 would widen to U+FF81.
    unsigned char bad = static_cast<unsigned char>(*ip);
    // Emit what a stateful page still holds before the replacement.
    while (iconv(cd, nullptr, nullptr, &op, &oleft) == static_cast<size_t>(-1) && errno == E2BIG) {
      size_t used = static_cast<size_t>(op - buf.data());
      buf.resize(buf.size() * 2);
      op = buf.data() + used;
      oleft = buf.size() - used;
    }
    put(kind == PageKind::Utf8 ? u'\xFFFD' : kind == PageKind::Single ? static_cast<char16_t>(bad) : u'?');
    // Only one byte is skipped, so the byte after a bad lead gets its own chance: 0x81 0x20 in
    // page 936 becomes '?' and a space.
    ++ip;
    --ileft;
  }
  // Stateful pages (1255, 1258) hold back the last character until flushed.
  while (iconv(cd, nullptr, nullptr, &op, &oleft) == static_cast<size_t>(-1) && errno == E2BIG) {
    size_t used = static_cast<size_t>(op - buf.data());
    buf.resize(buf.size() * 2);
    op = buf.data() + used;
    oleft = buf.size() - used;
  }
  // The buffer is usually larger than the text, so the length comes from the write position.
  size_t bytes = static_cast<size_t>(op - buf.data());
  out->resize(bytes / 2);
  memcpy(out->data(), buf.data(), bytes & ~size_t{1});
  return true;
}

// UTF-16 to bytes of `cp`. A character the page lacks (or a lone surrogate)
// becomes `defaultChar` and sets *usedDefault; for UTF-8 a lone surrogate
// becomes U+FFFD and sets *invalid.
bool WideToBytes(UINT cp, const char16_t* in, size_t n, const std::string& defaultChar, std::string* out,
                 bool* usedDefault, bool* invalid) {
  *usedDefault = false;
  *invalid = false;
  out->clear();
  bool ascii = true;
  for (size_t i = 0; i < n && ascii; ++i) ascii = in[i] < 0x80;
  if (ascii) {
    out->resize(n);
    for (size_t i = 0; i < n; ++i) (*out)[i] = static_cast<char>(in[i]);
    return true;
  }
  // Chooses between U+FFFD and the caller's default character when a unit cannot be converted.
  bool utf8 = KindOf(cp) == PageKind::Utf8;
  iconv_t cd = t_iconv.Get("UTF-16LE", IconvName(cp));
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Three bytes per unit cover UTF-8: a unit outside surrogates needs at most three, and a
  // surrogate pair needs four for two units.
  std::string buf(n * 3 + 16, '\0');
  char* ip = reinterpret_cast<char*>(const_cast<char16_t*>(in));
  size_t ileft = n * 2;
  char* op = buf.data();
  size_t oleft = buf.size();
  auto grow = [&] {
    size_t used = static_cast<size_t>(op - buf.data());
    buf.resize(buf.size() * 2);
    op = buf.data() + used;
    oleft = buf.size() - used;
  };
  while (ileft > 0) {
    size_t r = iconv(cd, &ip, &ileft, &op, &oleft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      grow();
      continue;
    }
    char16_t c;
    // ip stands at the unit iconv refused, which may also be the first half of a pair cut off by
    // the end of the text.
    memcpy(&c, ip, 2);
    // A valid pair is skipped whole, so a character outside the page's range gives one
    // replacement, not two.
    size_t skip = 2;
    bool lone = false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // Stays 0 when fewer than four bytes remain, which makes a high surrogate at the very end
      // count as lone.
      char16_t next = 0;
      if (ileft >= 4) memcpy(&next, ip + 2, 2);
      if (next >= 0xDC00 && next <= 0xDFFF)
        skip = 4;
      else
        lone = true;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      lone = true;
    }
    while (iconv(cd, nullptr, nullptr, &op, &oleft) == static_cast<size_t>(-1) && errno == E2BIG) grow();
    std::string sub;
    if (utf8) {
      sub = "\xEF\xBF\xBD";
      *invalid = *invalid || lone;
    } else {
      sub = defaultChar;
      *usedDefault = true;
    }
    while (oleft < sub.size()) grow();
    // The replacement bypasses iconv, so it must already be in the target encoding.
    memcpy(op, sub.data(), sub.size());
    op += sub.size();
    oleft -= sub.size();
    // Moving past the refused unit guarantees progress; otherwise the loop would meet the same
    // error forever.
    ip += skip;
    ileft -= skip;
  }
  while (iconv(cd, nullptr, nullptr, &op, &oleft) == static_cast<size_t>(-1) && errno == E2BIG) grow();
  out->assign(buf.data(), static_cast<size_t>(op - buf.data()));
  return true;
}

}  // namespace

namespace tl {

// Invalid input answers false even when not strict, but *out then holds the text with
// replacements, which Utf8ToAnsi relies on. In strict mode *out is empty.
bool Utf8ToUtf16(const std::string& in, std::u16string* out, bool strict) {
  bool invalid;
  if (!BytesToWide(CP_UTF8, in.data(), in.size(), strict, out, &invalid)) return false;
  return !invalid;
}

bool Utf16ToUtf8(const std::u16string& in, std::string* out, bool strict) {
  bool used, invalid;
  if (!WideToBytes(CP_UTF8, in.data(), in.size(), "?", out, &used, &invalid)) return false;
  // Unlike Utf8ToUtf16, a lone surrogate fails only in strict mode; *out holds the replaced text
  // either way.
  return !(strict && invalid);
}

// A false answer for bad bytes still leaves the replaced text in *out; for an unsupported page
// *out is not touched.
bool AnsiToUtf16(const std::string& in, std::u16string* out, UINT cp) {
  cp = ResolvePage(cp);
  if (KindOf(cp) == PageKind::Invalid) return false;
  bool invalid;
  return BytesToWide(cp, in.data(), in.size(), false, out, &invalid) && !invalid;
}

// True only for a lossless conversion: a single '?' put in for a missing character makes it false,
// though *out is filled.
bool Utf16ToAnsi(const std::u16string& in, std::string* out, UINT cp) {
  cp = ResolvePage(cp);
  if (KindOf(cp) == PageKind::Invalid) return false;
  bool used, invalid;
  return WideToBytes(cp, in.data(), in.size(), "?", out, &used, &invalid) && !used && !invalid;
}

// Both results are ignored on purpose, since the text with replacements is wanted. An unsupported
// page gives an empty string.
std::string Utf8ToAnsi(const std::string& in, UINT cp) {
  std::u16string w;
  Utf8ToUtf16(in, &w);
  std::string out;
  Utf16ToAnsi(w, &out, cp);
  return out;
}

// Bad bytes pass on as their replacements rather than failing the call; an unsupported page yields
// an empty string.
std::string AnsiToUtf8(const std::string& in, UINT cp) {
  std::u16string w;
  AnsiToUtf16(in, &w, cp);
  std::string out;
  Utf16ToUtf8(w, &out);
  return out;
}

}  // namespace tl

extern "C" {

UINT WINAPI GetACP(void) { return tl::CurrentIdentity()->acp; }

UINT WINAPI GetOEMCP(void) { return tl::CurrentIdentity()->oemcp; }

// The number is not resolved first, so CP_ACP and the other pseudo pages answer FALSE.
BOOL WINAPI IsValidCodePage(UINT cp) { return KindOf(cp) != PageKind::Invalid; }

BOOL WINAPI GetCPInfo(UINT cp, LPCPINFO info) {
  cp = ResolvePage(cp);
  PageKind kind = KindOf(cp);
  if (!info || kind == PageKind::Invalid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  memset(info, 0, sizeof *info);
  info->MaxCharSize = kind == PageKind::Double ? 2 : kind == PageKind::Utf8 ? 4 : 1;
  info->DefaultChar[0] = '?';
  if (kind == PageKind::Double) {
    // One range, first and last lead byte, matching IsLead936; the zeros left by memset end the
    // list.
    info->LeadByte[0] = 0x81;
    info->LeadByte[1] = 0xFE;
  }
  return TRUE;
}

// FALSE sets the last error only for an unsupported page; for a single-byte page or UTF-8 it is an
// ordinary answer.
BOOL WINAPI IsDBCSLeadByteEx(UINT cp, BYTE c) {
  cp = ResolvePage(cp);
  PageKind kind = KindOf(cp);
  if (kind == PageKind::Invalid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return kind == PageKind::Double && tl::IsLead936(c);
}

BOOL WINAPI IsDBCSLeadByte(BYTE c) { return IsDBCSLeadByteEx(CP_ACP, c); }

int WINAPI MultiByteToWideChar(UINT cp, DWORD flags, LPCSTR src, int cb, LPWSTR dst, int cch) {
  cp = ResolvePage(cp);
  PageKind kind = KindOf(cp);
  // A null dst is accepted only with cch 0, the size query. Converting in place is refused.
  if (kind == PageKind::Invalid || !src || cb == 0 || cb < -1 || cch < 0 || (cch > 0 && !dst) ||
      (dst && static_cast<const void*>(dst) == static_cast<const void*>(src))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD allowed = kind == PageKind::Utf8 ? MB_ERR_INVALID_CHARS
                                         : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
  // Precomposed and composite exclude each other. Of the accepted flags, only MB_ERR_INVALID_CHARS
  // changes the conversion.
  if ((flags & ~allowed) || ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminator is counted and converted too; with an explicit length none is added.
  size_t n = cb == -1 ? strlen(src) + 1 : static_cast<size_t>(cb);
  std::u16string out;
  bool invalid = false;
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  if (!BytesToWide(cp, src, n, strict, &out, &invalid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (strict && invalid) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int need = static_cast<int>(out.size());
  // The size query comes after the full conversion, so the count is exact and bad input is
  // reported here as well.
  if (cch == 0) return need;
  if (need > cch) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(dst, out.data(), out.size() * sizeof(char16_t));
  return need;
}

int WINAPI WideCharToMultiByte(UINT cp, DWORD flags, LPCWSTR src, int cch, LPSTR dst, int cb, LPCSTR defaultChar,
                               LPBOOL usedDefaultChar) {
  cp = ResolvePage(cp);
  PageKind kind = KindOf(cp);
  if (kind == PageKind::Invalid || !src || cch == 0 || cch < -1 || cb < 0 || (cb > 0 && !dst) ||
      (dst && static_cast<const void*>(dst) == static_cast<const void*>(src))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (kind == PageKind::Utf8) {
    // UTF-8 has no default character, so both pointers must be null.
    if (defaultChar || usedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
  } else if (flags & ~static_cast<DWORD>(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR |
                                         WC_NO_BEST_FIT_CHARS)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t n = 0;
  if (cch == -1) {
    while (src[n]) ++n;
    // Counts the terminator, so the output is terminated as well.
    ++n;
  } else {
    n = static_cast<size_t>(cch);
  }
  // The replacement: the caller's character (a whole DBCS pair in 936), else '?'.
  std::string def = "?";
  // An empty default string keeps '?'.
  if (defaultChar && defaultChar[0]) {
    auto b0 = static_cast<unsigned char>(defaultChar[0]);
    // A lead byte alone would be half a character, so its trail byte is taken too, unless the
    // string ends there.
    if (kind == PageKind::Double && tl::IsLead936(b0) && defaultChar[1])
      def.assign(defaultChar, 2);
    else
      def.assign(defaultChar, 1);
  }
  std::string out;
  bool used = false, invalid = false;
  if (!WideToBytes(cp, src, n, def, &out, &used, &invalid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Can fire only for UTF-8, because the flag check above refuses this flag for other pages.
  if (invalid && (flags & WC_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (out.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Set before the size checks, so a size query or a buffer that is too small still tells the
  // caller about lost characters.
  if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
  int need = static_cast<int>(out.size());
  if (cb == 0) return need;
  if (need > cb) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(dst, out.data(), out.size());
  return need;
}

}  // extern "C"
