// Device mode checks and conversions. The 8-bit record is the wide one with
// its two 32-character names in single bytes: 64 bytes shorter, with the
// fields between and after the names in the same order.
#include "devmode.h"

#include <algorithm>
#include <cstring>

#include "store.h"

namespace tlspl {

namespace {
// Converts device modes between the 8-bit and wide forms and checks their sizes. DevModeBytesW
// copies a caller's wide record, DevModeAToW builds a wide one from an 8-bit one, DevModeWToA goes
// back, and DevModeWhole tests stored bytes. The conversions work on zero-filled full records,
// move the fields around the two names as blocks, then cut the result to the converted public size
// and append the private bytes unchanged. The offsets below carry the block copies, so they must
// match both layouts.
constexpr size_t kHeadW = offsetof(DEVMODEW, dmOrientation);
constexpr size_t kHeadA = offsetof(DEVMODEA, dmOrientation);
constexpr size_t kDelta = sizeof(DEVMODEW) - sizeof(DEVMODEA);
// The fields from dmSpecVersion to dmCollate, the same in both forms.
constexpr size_t kMiddle = offsetof(DEVMODEA, dmFormName) - offsetof(DEVMODEA, dmSpecVersion);
// The whole difference in size lies in the two names, 32 bytes each, and the first 32 come before
// dmOrientation. The block copies and the size arithmetic rest on this.
static_assert(kDelta == 64 && kHeadW - kHeadA == 32);
static_assert(offsetof(DEVMODEW, dmFormName) - offsetof(DEVMODEW, dmSpecVersion) == kMiddle);

// The public size and private size of a record, checked against the record.
bool Sizes(WORD size, WORD extra, size_t min, size_t max) { return size >= min && size <= max && extra <= 0x8000; }

// A name that fills all 32 bytes needs no terminator in the source. The result keeps at most 31
// characters, so the cleared array always ends in a null.
void NameToWide(const BYTE* a, WCHAR* w) {
  size_t n = 0;
  while (n < CCHDEVICENAME && a[n]) ++n;
  u16string s = Widen(std::string(reinterpret_cast<const char*>(a), n));
  s.resize(std::min<size_t>(s.size(), CCHDEVICENAME - 1));
  memset(w, 0, CCHDEVICENAME * sizeof(WCHAR));
  memcpy(w, s.data(), s.size() * sizeof(WCHAR));
}

void NameToAnsi(const WCHAR* w, BYTE* a) {
  size_t n = 0;
  while (n < CCHDEVICENAME && w[n]) ++n;
  std::string s = Narrow(u16string(w, n));
  // Never cut a double-byte character in half.
  size_t keep = 0;
  // Steps over whole characters, counting a byte from 0x81 up as the first of a pair. With 30
  // single bytes and then a pair, 30 + 2 exceeds 31, so keep stays 30.
  for (size_t i = 0; i < s.size();) {
    size_t len = (static_cast<unsigned char>(s[i]) >= 0x81 && i + 1 < s.size()) ? 2 : 1;
    if (i + len > CCHDEVICENAME - 1) break;
    i += len;
    keep = i;
  }
  memset(a, 0, CCHDEVICENAME);
  memcpy(a, s.data(), keep);
}
}  // namespace

bool DevModeBytesW(const DEVMODEW* dm, std::vector<BYTE>* out) {
  if (!Sizes(dm->dmSize, dm->dmDriverExtra, kHeadW, sizeof(DEVMODEW))) return false;
  const BYTE* p = reinterpret_cast<const BYTE*>(dm);
  out->assign(p, p + dm->dmSize + dm->dmDriverExtra);
  return true;
}

bool DevModeWhole(const std::vector<BYTE>& bytes) {
  if (bytes.size() < kHeadW) return false;
  WORD size, extra;
  memcpy(&size, bytes.data() + offsetof(DEVMODEW, dmSize), 2);
  memcpy(&extra, bytes.data() + offsetof(DEVMODEW, dmDriverExtra), 2);
  return size >= kHeadW && size <= sizeof(DEVMODEW) && size_t(size) + extra == bytes.size();
}

bool DevModeAToW(const DEVMODEA* a, std::vector<BYTE>* out) {
  if (!Sizes(a->dmSize, a->dmDriverExtra, kHeadA, sizeof(DEVMODEA))) return false;
  const BYTE* pa = reinterpret_cast<const BYTE*>(a);
  // A record ending at or before dmFormName holds one name and grows by 32; a longer one holds
  // both and grows by 64. So 44 becomes 76, while 71 becomes 135.
  size_t sizeW = a->dmSize <= offsetof(DEVMODEA, dmFormName) ? a->dmSize + 32 : a->dmSize + kDelta;
  out->assign(sizeW + a->dmDriverExtra, 0);
  DEVMODEW w{};
  BYTE full[sizeof(DEVMODEA)] = {};
  // Copies just the public bytes the caller declared; fields past them read as zero.
  memcpy(full, pa, a->dmSize);
  const DEVMODEA* fa = reinterpret_cast<const DEVMODEA*>(full);
  NameToWide(fa->dmDeviceName, w.dmDeviceName);
  memcpy(reinterpret_cast<BYTE*>(&w) + offsetof(DEVMODEW, dmSpecVersion), full + offsetof(DEVMODEA, dmSpecVersion),
         kMiddle);
  NameToWide(fa->dmFormName, w.dmFormName);
  memcpy(reinterpret_cast<BYTE*>(&w) + offsetof(DEVMODEW, dmLogPixels), full + offsetof(DEVMODEA, dmLogPixels),
         sizeof(DEVMODEA) - offsetof(DEVMODEA, dmLogPixels));
  // The middle block brought the 8-bit dmSize along, so it is set again here.
  w.dmSize = static_cast<WORD>(sizeW);
  memcpy(out->data(), &w, sizeW);
  memcpy(out->data() + sizeW, pa + a->dmSize, a->dmDriverExtra);
  return true;
}

std::vector<BYTE> DevModeWToA(const std::vector<BYTE>& wbytes) {
  if (wbytes.size() < kHeadW) return {};
  DEVMODEW w{};
  memcpy(&w, wbytes.data(), std::min(wbytes.size(), sizeof w));
  size_t sizeW = std::min<size_t>(w.dmSize, sizeof w);
  // The private bytes must lie within the stored ones; otherwise the result is empty.
  if (sizeW < kHeadW || sizeW + w.dmDriverExtra > wbytes.size()) return {};
  size_t sizeA = sizeW <= offsetof(DEVMODEW, dmFormName) ? sizeW - 32 : sizeW - kDelta;
  DEVMODEA a{};
  NameToAnsi(w.dmDeviceName, a.dmDeviceName);
  memcpy(reinterpret_cast<BYTE*>(&a) + offsetof(DEVMODEA, dmSpecVersion),
         reinterpret_cast<const BYTE*>(&w) + offsetof(DEVMODEW, dmSpecVersion), kMiddle);
  NameToAnsi(w.dmFormName, a.dmFormName);
  memcpy(reinterpret_cast<BYTE*>(&a) + offsetof(DEVMODEA, dmLogPixels),
         reinterpret_cast<const BYTE*>(&w) + offsetof(DEVMODEW, dmLogPixels),
         sizeof(DEVMODEA) - offsetof(DEVMODEA, dmLogPixels));
  a.dmSize = static_cast<WORD>(sizeA);
  std::vector<BYTE> out(sizeA + w.dmDriverExtra);
  memcpy(out.data(), &a, sizeA);
  memcpy(out.data() + sizeA, wbytes.data() + sizeW, w.dmDriverExtra);
  return out;
}

}  // namespace tlspl
