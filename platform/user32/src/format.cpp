// wsprintfA / wvsprintfA: the platform's subset of printf. Conversions
// %c %C %d %i %u %x %X %p %s %S and %%, flags '-' '0' '#', width, precision,
// size prefixes h, l and I64; wide arguments (%ls %lc %S %C) are converted to
// the ANSI code page. No floating point. Output stops at 1023 characters plus
// the terminator; an unknown conversion is copied as it stands.
#include <cstdint>
#include <cstring>
#include <string>

#include "win/sysinfo.h"
#include "win/user.h"

namespace {

// This counts the terminator, so at most 1023 characters of text are kept. Width and precision are
// capped at the same number.
constexpr size_t kMaxOut = 1024;

// Appends to the caller's buffer and silently drops what no longer fits. Since n_ never passes
// 1023, Finish has room for the terminator, and callers need not check the length before a Put.
class Out {
 public:
  explicit Out(LPSTR buf) : buf_(buf) {}
  void Put(char c) {
    if (n_ + 1 < kMaxOut) buf_[n_++] = c;
  }
  void Put(const char* s, size_t len) {
    for (size_t i = 0; i < len; ++i) Put(s[i]);
  }
  void Pad(char c, size_t count) {
    for (size_t i = 0; i < count; ++i) Put(c);
  }
  int Finish() {
    buf_[n_] = '\0';
    return static_cast<int>(n_);
  }

 private:
  LPSTR buf_;
  size_t n_ = 0;
};

// Converts in two calls, one to measure and one to fill. The explicit length keeps a terminator
// out of the result; a failed conversion gives an empty string.
std::string WideToAnsi(const WCHAR* w, size_t len) {
  if (len == 0) return {};
  int need = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(need > 0 ? static_cast<size_t>(need) : 0, '\0');
  if (need > 0) WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(len), s.data(), need, nullptr, nullptr);
  return s;
}

// At most `max` bytes of s without cutting a double-byte character.
size_t Clip(const std::string& s, size_t max) {
  if (s.size() <= max) return s.size();
  // The walk starts at the front because a trail byte can have the value of a lead byte. With two
  // double-byte characters and max 3, i reaches 2 and the next step would pass 3, so 2 is
  // returned.
  size_t i = 0;
  while (i < max) {
    size_t step = IsDBCSLeadByte(static_cast<BYTE>(s[i])) && i + 1 < s.size() ? 2 : 1;
    if (i + step > max) break;
    i += step;
  }
  return i;
}

}  // namespace

extern "C" {

int WINAPI wvsprintfA(LPSTR out, LPCSTR fmt, va_list ap) {
  if (!out) return 0;
  Out o(out);
  if (!fmt) return o.Finish();
  for (const char* p = fmt; *p;) {
    if (*p != '%') {
      o.Put(*p++);
      continue;
    }
    const char* conv = p++;
    if (*p == '%') {
      o.Put('%');
      ++p;
      continue;
    }
    bool left = false, zero = false, alt = false;
    for (;; ++p) {
      if (*p == '-')
        left = true;
      else if (*p == '0')
        zero = true;
      else if (*p == '#')
        alt = true;
      else
        break;
    }
    size_t width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<size_t>(*p++ - '0');
    // Bounds the padding loop. Width 5000 with a five-letter text becomes 1024: 1019 spaces, then
    // the first four letters fit.
    if (width > kMaxOut) width = kMaxOut;
    bool hasPrec = false;
    size_t prec = 0;
    if (*p == '.') {
      hasPrec = true;
      ++p;
      while (*p >= '0' && *p <= '9') prec = prec * 10 + static_cast<size_t>(*p++ - '0');
      if (prec > kMaxOut) prec = kMaxOut;
    }
    bool wide = false, narrow = false, i64 = false;
    if (*p == 'l') {
      wide = true;
      ++p;
    } else if (*p == 'h') {
      narrow = true;
      ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      i64 = true;
      p += 3;
    }
    char type = *p;
    // The format ended inside a conversion: what was read from the percent sign on is copied, so
    // "%-5" comes out as "%-5".
    if (!type) {
      o.Put(conv, strlen(conv));
      break;
    }
    ++p;
    std::string body, prefix;
    switch (type) {
      case 'c':
      case 'C': {
        // The capital letter is wide unless h says otherwise; the small one is narrow unless l
        // says otherwise.
        bool w = (type == 'C' && !narrow) || (type == 'c' && wide);
        if (w) {
          WCHAR wc = static_cast<WCHAR>(va_arg(ap, int));
          body = WideToAnsi(&wc, 1);
        } else {
          body.assign(1, static_cast<char>(va_arg(ap, int)));
        }
        zero = false;
        break;
      }
      case 's':
      case 'S': {
        bool w = (type == 'S' && !narrow) || (type == 's' && wide);
        if (w) {
          const WCHAR* ws = va_arg(ap, const WCHAR*);
          if (!ws) {
            body = "(null)";
          } else {
            size_t len = 0;
            while (ws[len] && (!hasPrec || len < prec)) ++len;
            body = WideToAnsi(ws, len);
          }
        } else {
          const char* s = va_arg(ap, const char*);
          if (!s) {
            body = "(null)";
          } else {
            // One byte past the precision, so Clip sees a cut double-byte character.
            size_t len = 0;
            while (s[len] && (!hasPrec || len <= prec)) ++len;
            body.assign(s, len);
          }
        }
        // Precision counts ANSI bytes, also for wide text: three double-byte characters under %.3S
        // convert to six bytes and are clipped to two. It shortens "(null)" as well.
        if (hasPrec) body.resize(Clip(body, prec));
        zero = false;
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'p': {
        uint64_t mag;
        bool neg = false;
        if (type == 'p') {
          mag = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(ap, void*)));
        } else if (i64) {
          long long v = va_arg(ap, long long);
          neg = (type == 'd' || type == 'i') && v < 0;
          // Negating as unsigned gives even the most negative value its magnitude without signed
          // overflow.
          mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        } else {
          // 32-bit: int, LONG, DWORD, UINT (a pointer passed here keeps its low 32 bits)
          int v = va_arg(ap, int);
          // Only the low 16 bits count: 65535 prints as -1 with %hd and as 65535 with %hu.
          if (narrow) v = (type == 'd' || type == 'i') ? static_cast<short>(v) : static_cast<unsigned short>(v);
          neg = (type == 'd' || type == 'i') && v < 0;
          // The cast to uint32_t prevents sign extension, so -1 under %u prints 4294967295.
          mag = neg ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint32_t>(v);
        }
        const char* digits = (type == 'X' || type == 'p') ? "0123456789ABCDEF" : "0123456789abcdef";
        unsigned base = (type == 'x' || type == 'X' || type == 'p') ? 16 : 10;
        char tmp[32];
        size_t n = 0;
        // Runs at least once, so zero yields "0". Digits come out lowest first and are reversed
        // below.
        do {
          tmp[n++] = digits[mag % base];
          mag /= base;
        } while (mag);
        std::string num(tmp, n);
        num.assign(num.rbegin(), num.rend());
        if (type == 'p') {
          hasPrec = true;
          prec = 8;
        }
        // Zeros go in before the sign is added: -5 with %.3d becomes "-005".
        if (hasPrec && num.size() < prec) num.insert(0, prec - num.size(), '0');
        if (neg) prefix = "-";
        if (alt && (type == 'x' || type == 'X')) prefix += (type == 'x') ? "0x" : "0X";
        body = num;
        // A precision overrides the 0 flag: 5 with %08.3d is five spaces and "005".
        if (hasPrec) zero = false;
        break;
      }
      default:
        o.Put(type);
        continue;
    }
    // The prefix counts towards the width but stays apart from the digits, so zeros can go between
    // them: -42 with %06d has length 3 and pad 3, giving "-00042". The left flag wins over zero.
    size_t len = prefix.size() + body.size();
    size_t pad = width > len ? width - len : 0;
    if (left) {
      o.Put(prefix.data(), prefix.size());
      o.Put(body.data(), body.size());
      o.Pad(' ', pad);
    } else if (zero) {
      o.Put(prefix.data(), prefix.size());
      o.Pad('0', pad);
      o.Put(body.data(), body.size());
    } else {
      o.Pad(' ', pad);
      o.Put(prefix.data(), prefix.size());
      o.Put(body.data(), body.size());
    }
  }
  return o.Finish();
}

// Has wvsprintfA's limit, so a buffer of 1024 bytes holds any result.
int CDECL wsprintfA(LPSTR out, LPCSTR fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = wvsprintfA(out, fmt, ap);
  va_end(ap);
  return n;
}

}  // extern "C"
