// GUIDs: random version-4 GUIDs, or a repeatable sequence when the root's
// settings name a seed, and the braced text form "{XXXXXXXX-XXXX-XXXX-XXXX-
// XXXXXXXXXXXX}" in both directions. The text reader takes exactly that form
// (hex digits in either case) and nothing else.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "internal/root.h"
#include "win/com.h"

namespace {

// ---- the seed setting ----

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool EqualNoCase(const std::string& a, const char* b) {
  if (a.size() != strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The seed named in [System] of the settings file; false when none (or when
// the value is not a number: such a root draws random GUIDs).
bool ReadSeed(const std::string& text, unsigned long long* seed) {
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t e = line.find(']');
      section = Trim(line.substr(1, e == std::string::npos ? std::string::npos : e - 1));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || !EqualNoCase(section, "System")) continue;
    if (!EqualNoCase(Trim(line.substr(0, eq)), TL_GUID_SEED_SETTING)) continue;
    std::string v = Trim(line.substr(eq + 1));
    if (size_t sc = v.find(';'); sc != std::string::npos) v = Trim(v.substr(0, sc));
    if (v.empty()) return false;
    char* end = nullptr;
    unsigned long long n = strtoull(v.c_str(), &end, 0);
    if (!end || *end || v[0] == '-') return false;
    *seed = n;
    return true;
  }
  return false;
}

struct GuidState {
  std::mutex mu;
  bool seeded = false;
  unsigned long long seed = 0;
  unsigned long long counter = 0;  // draws since the seed was taken
};

GuidState& G() {
  static GuidState* g = new GuidState;
  return *g;
}

// Reads the seed setting; a changed seed (or one newly set) restarts the
// sequence. The file is small and GUIDs are made rarely, so it is read on
// every call rather than trusting a time stamp that may not have moved.
// Called with the state's lock held.
void RefreshSeed(GuidState& g) {
  std::ifstream f(tl::StateDir() + "/system.ini", std::ios::binary);
  unsigned long long seed = 0;
  bool seeded = false;
  if (f) {
    std::stringstream ss;
    ss << f.rdbuf();
    seeded = ReadSeed(ss.str(), &seed);
  }
  if (seeded != g.seeded || seed != g.seed) g.counter = 0;
  g.seeded = seeded;
  g.seed = seed;
}

// splitmix64: a small generator whose outputs for consecutive inputs are
// well spread, so GUID n of a seed is a function of (seed, n) alone.
unsigned long long Mix(unsigned long long x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

bool RandomBytes(BYTE* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

// ---- text ----

int HexValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits at s (which holds at least that many characters).
bool ReadHex(const WCHAR* s, int digits, unsigned long long* v) {
  unsigned long long n = 0;
  for (int i = 0; i < digits; ++i) {
    int h = HexValue(s[i]);
    if (h < 0) return false;
    n = (n << 4) | static_cast<unsigned>(h);
  }
  *v = n;
  return true;
}

HRESULT ParseGuid(LPCOLESTR s, GUID* out) {
  // Positions in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  size_t len = 0;
  while (len < 39 && s[len]) ++len;  // never reads past the terminator
  if (len != 38 || s[0] != u'{' || s[37] != u'}' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' || s[24] != u'-')
    return CO_E_CLASSSTRING;
  unsigned long long v;
  GUID g;
  if (!ReadHex(s + 1, 8, &v)) return CO_E_CLASSSTRING;
  g.Data1 = static_cast<DWORD>(v);
  if (!ReadHex(s + 10, 4, &v)) return CO_E_CLASSSTRING;
  g.Data2 = static_cast<WORD>(v);
  if (!ReadHex(s + 15, 4, &v)) return CO_E_CLASSSTRING;
  g.Data3 = static_cast<WORD>(v);
  static const int kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(s + kBytePos[i], 2, &v)) return CO_E_CLASSSTRING;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  *out = g;
  return S_OK;
}

}  // namespace

extern "C" {

HRESULT WINAPI CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  BYTE b[16];
  {
    GuidState& g = G();
    std::lock_guard<std::mutex> lock(g.mu);
    RefreshSeed(g);
    if (g.seeded) {
      unsigned long long n = g.counter++;
      unsigned long long a = Mix(g.seed ^ Mix(2 * n)), c = Mix(g.seed ^ Mix(2 * n + 1));
      memcpy(b, &a, 8);
      memcpy(b + 8, &c, 8);
    } else if (!RandomBytes(b, sizeof b)) {
      return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
  }
  GUID r;
  r.Data1 = static_cast<DWORD>(b[0]) << 24 | static_cast<DWORD>(b[1]) << 16 | static_cast<DWORD>(b[2]) << 8 | b[3];
  r.Data2 = static_cast<WORD>(b[4] << 8 | b[5]);
  r.Data3 = static_cast<WORD>(((b[6] << 8) | b[7]) & 0x0FFF) | 0x4000;  // version 4
  memcpy(r.Data4, b + 8, 8);
  r.Data4[0] = static_cast<BYTE>((r.Data4[0] & 0x3F) | 0x80);  // variant bits 10
  *pguid = r;
  return S_OK;
}

int WINAPI StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax) {
  if (!lpsz || cchMax < 39) return 0;
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
           g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
           g.Data4[7]);
  for (int i = 0; i < 39; ++i) lpsz[i] = static_cast<WCHAR>(text[i]);
  return 39;
}

HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (!lplpsz) return E_INVALIDARG;
  *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (!*lplpsz) return E_OUTOFMEMORY;
  StringFromGUID2(rclsid, *lplpsz, 39);
  return S_OK;
}

HRESULT WINAPI StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return StringFromCLSID(riid, lplpsz); }

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  *pclsid = GUID_NULL;
  if (!lpsz) return CO_E_CLASSSTRING;
  return ParseGuid(lpsz, pclsid);
}

HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return CLSIDFromString(lpsz, lpiid); }
}
