// Country code translation, the connection id's character check and the
// dial string's preparation.
#include "country.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "mfd_internal.h"
#include "zysrvc.h"

namespace mfd {

namespace {

// What the European rules put in place of the characters 0xA0 to 0xFF, by
// the host's code page.
constexpr BYTE kLatinTable[96] = {
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // A0
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // B0
    0xE3, 0xE2, 0xE5, 0xE4, 0xE1, 0xE0, 0xFA, 0xFB, 0xE8, 0xE7, 0xE9, 0xE6, 0xEC, 0xEB, 0xED, 0xEA,  // C0
    0x1B, 0xEE, 0xF1, 0xF0, 0xF3, 0xF2, 0xEF, 0x2E, 0xF9, 0xF6, 0xF5, 0xF7, 0xF4, 0xF8, 0xFE, 0x2E,  // D0
    0x83, 0x82, 0x85, 0x84, 0x81, 0x80, 0x9A, 0x9B, 0x88, 0x87, 0x89, 0x86, 0x8C, 0x8B, 0x8D, 0x8A,  // E0
    0x1C, 0x8E, 0x91, 0x90, 0x93, 0x92, 0x8F, 0x2E, 0x99, 0x96, 0x95, 0x97, 0x94, 0x98, 0x9E, 0x2E,  // F0
};
constexpr BYTE kCentralEuropeTable[96] = {
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // A0
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // B0
    0x2E, 0xE2, 0xE5, 0x2E, 0xE1, 0x2E, 0x2E, 0xFB, 0x2E, 0xE7, 0x2E, 0xE6, 0x2E, 0xEB, 0xED, 0x2E,  // C0
    0x1B, 0x2E, 0x2E, 0xF0, 0xF3, 0x2E, 0xEF, 0x2E, 0x2E, 0x2E, 0xF5, 0x2E, 0xF4, 0xF8, 0x2E, 0x2E,  // D0
    0x2E, 0x82, 0x85, 0x2E, 0x81, 0x2E, 0x2E, 0x9B, 0x2E, 0x87, 0x2E, 0x86, 0x2E, 0x8B, 0x8D, 0x2E,  // E0
    0x2E, 0x2E, 0x2E, 0x90, 0x93, 0x2E, 0x8F, 0x2E, 0x2E, 0x2E, 0x95, 0x2E, 0x94, 0x98, 0x2E, 0x2E,  // F0
};
constexpr BYTE kCyrillicTable[96] = {
    0x2E, 0x2E, 0x2E, 0x4A, 0x2E, 0x2E, 0x2E, 0x2E, 0xE6, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0xEA,  // A0
    0x2E, 0x2E, 0x49, 0x69, 0x2E, 0x2E, 0x2E, 0x2E, 0x86, 0x2E, 0x2E, 0x2E, 0x6A, 0x53, 0x73, 0x8A,  // B0
    0x41, 0x2E, 0x42, 0x2E, 0x2E, 0x45, 0x2E, 0x2E, 0x2E, 0x2E, 0x4B, 0x2E, 0x4D, 0x48, 0x4F, 0x2E,  // C0
    0x50, 0x43, 0x54, 0x2E, 0x2E, 0x58, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // D0
    0x61, 0x2E, 0x2E, 0x2E, 0x2E, 0x65, 0x2E, 0x2E, 0x75, 0x2E, 0x6B, 0x2E, 0x2E, 0x2E, 0x6F, 0x6E,  // E0
    0x70, 0x63, 0x6D, 0x79, 0x2E, 0x78, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // F0
};

// The characters every rule keeps: " " to "[" and "]" to "}".
bool Plain(BYTE c) { return (c >= 0x20 && c <= 0x5B) || (c >= 0x5D && c <= 0x7D); }

// The lead byte of a double-byte character of the Japanese code page.
bool LeadByte(BYTE c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

const BYTE* EuropeanTable(DWORD codePage) {
  if (codePage == 1250) {
    Trace("CodePage: Centro Europe\n");
    return kCentralEuropeTable;
  }
  if (codePage == 1251) {
    Trace("CodePage: Russian etc\n");
    return kCyrillicTable;
  }
  Trace("CodePage: ACSII\n");
  return kLatinTable;
}

}  // namespace

DWORD TranslateCountryCode(DWORD deviceCode) {
  Trace("  -----> TranslateCountryCode(%lx).\n", static_cast<unsigned long>(deviceCode));
  if (deviceCode >= 2 && deviceCode <= 28) return deviceCode + 1;
  if (deviceCode == 30) return 0;
  if (deviceCode >= 31 && deviceCode <= 34) return deviceCode - 1;
  return 1;  // 0, 1, 29, and 35 and above
}

DWORD ReadAnsiCodePage() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return 0;
  char text[16] = {};
  DWORD type = 0, size = sizeof text - 1;
  LONG rc = RegQueryValueExA(key, "ACP", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return 0;
  text[size < sizeof text ? size : sizeof text - 1] = 0;
  // Decimal digits only; anything else is an unknown code page.
  DWORD value = 0;
  size_t n = 0;
  for (; text[n] >= '0' && text[n] <= '9' && n < 6; ++n) value = value * 10 + static_cast<DWORD>(text[n] - '0');
  return n > 0 && text[n] == 0 ? value : 0;
}

WORD CodePage(char* text, WORD limit, size_t size, DWORD country, DWORD codePage) {
  const BYTE* table = EuropeanTable(codePage);
  if (!text || size == 0) return 1;
  auto* t = reinterpret_cast<BYTE*>(text);
  // Never look at or write the last byte of the room but as a terminator.
  size_t most = limit < size ? limit : size;
  size_t i = 0;
  if (country == 1 || country == 2) {
    Trace("Country: (%lu) USA or CANADA\n", static_cast<unsigned long>(country));
    for (; i < most && t[i]; ++i)
      if (!Plain(t[i])) t[i] = '.';
    return 1;
  }
  if (country >= kCountryFirstEuropean) {
    Trace("Country: (%lu) European\n", static_cast<unsigned long>(country));
    size_t european = most < 30 ? most : 30;
    for (; i < european && t[i]; ++i) {
      if (t[i] >= 0xA0)
        t[i] = table[t[i] - 0xA0];
      else if (!Plain(t[i]))
        t[i] = '.';
    }
  } else {
    Trace("Country: (%lu) JAPAN\n", static_cast<unsigned long>(country));
    while (i < most && t[i]) {
      BYTE c = t[i];
      if (LeadByte(c)) {
        t[i++] = '.';
        // The byte after the lead goes with it, unless the text ends first.
        if (i < most && t[i]) t[i++] = '.';
        continue;
      }
      if (c == '\\' || !((c >= 0x20 && c <= 0x7D) || (c >= 0xA0 && c <= 0xDF))) t[i] = '.';
      ++i;
    }
  }
  if (i < limit && i < size) t[i] = 0;
  return 1;
}

char* NormalizeDialString(const char* prefix, const char* number, DWORD country) {
  if (!prefix) prefix = "";
  if (!number) number = "";
  const size_t prefixLength = strlen(prefix), numberLength = strlen(number);
  // The working text: the prefix, the comma it may get, and the number.
  std::string work(prefix);
  if (prefixLength && !strchr("EMPR", prefix[prefixLength - 1])) work += ',';
  work += number;
  const bool european = country >= kCountryFirstEuropean;
  const bool doubleBytes = country < kCountryFirstEuropean;
  // A lead byte at the end makes two dots of one byte: room for one more.
  const size_t room = prefixLength + 1 + numberLength + 2;
  auto* out = static_cast<char*>(ZySrvcMemAlloc(0, static_cast<DWORD>(room)));
  if (!out) return nullptr;
  size_t n = 0;
  bool haveT = false, haveE = false, haveM = false;
  const size_t length = work.size();
  for (size_t i = 0; i < length; ++i) {
    const BYTE c = static_cast<BYTE>(work[i]);
    const bool last = i + 1 == length;
    if (doubleBytes && LeadByte(c)) {
      out[n++] = '.';
      out[n++] = '.';
      if (!last) ++i;  // its second byte; a lead byte at the end has none
      continue;
    }
    switch (c) {
      case ' ':
        break;
      case ',':
        if (n && !last) out[n++] = 'p';
        break;
      case '.':
        if (european && n) out[n++] = '.';
        break;
      case 'P':
        if (work.find_first_not_of('P', i) == std::string::npos) out[n++] = 'P';
        break;
      case 'T':
        if (!haveT) out[n++] = country == kCountryMarkAsM ? 'M' : 'T';
        haveT = true;
        break;
      case 'p':
        if (n && !last) out[n++] = 'p';
        break;
      case '#':
      case '*':
      case '+':
        out[n++] = static_cast<char>(c);
        break;
      default:
        if (c >= '0' && c <= '9') {
          out[n++] = static_cast<char>(c);
        } else if (european && c == 'E' && !haveE) {
          out[n++] = 'E';
          haveE = true;
        } else if (european && c == 'M' && !haveM) {
          out[n++] = 'M';
          haveM = true;
        } else if (european && c == 'R' && n == 0) {
          out[n++] = 'R';
        }
        break;
    }
  }
  while (n && out[n - 1] == 'p') --n;
  if (n == 0) {
    ZySrvcMemFree(out);
    return nullptr;
  }
  out[n] = 0;
  return out;
}

}  // namespace mfd
