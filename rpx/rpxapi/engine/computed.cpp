// The seven computed answers: page format, printable areas, page length,
// clock, option and silent mode commands. Paper sizes come in 1/100 mm and are
// converted up to the next whole 1/600 or 1/60 inch. Every value is computed
// in 64 bits: a setting under the margins, or a result that does not fit its
// 16- or 32-bit field, fails the answer (-1) rather than wrapping.
#include <cstdio>
#include <cstring>

#include "rpxengine.h"

namespace {

// Answer length in bytes by entry number; slot 0 is a filler because entries start at 1. Each
// length must equal what the entry's function returns.
constexpr uint32_t kSizes[8] = {0, 51, 16, 16, 4, 65, 12, 56};
constexpr uint8_t kKwlFrame[7] = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0x00, 0x1F};

// Margins taken off the paper in 1/100 mm, both sides together: 680 is twice the left offset of
// 340 that PrintableArea writes.
constexpr int64_t kMarginWidth = 680, kMarginHeight = 800;

// Adding 2539 before the division rounds up, for inputs of 0 or more: 21000 gives 4960.6, so 4961.
int64_t To600(int64_t x) { return (x * 600 + 2539) / 2540; }
// Takes six times the 1/100 mm value, since x * 60 / 2540 equals 6x / 254. A height of 29700 less
// its margin is 6 * 29700 - 4800 = 173400, which gives 683.
int64_t To60(int64_t sixTimes) { return sixTimes / 254 + (sixTimes % 254 ? 1 : 0); }

bool Fits16(int64_t v) { return v >= 0 && v <= 0xFFFF; }
bool Fits32(int64_t v) { return v >= 0 && v <= 0xFFFFFFFFll; }

void Be16(uint8_t* p, int64_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void Be32(uint8_t* p, int64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void Le32(uint8_t* p, int64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Pass the highest index the caller reads; the count must be larger than it.
bool Enough(const RpxQueryContext& c, uint32_t highest) { return c.settings && c.settingsCount > highest; }

int32_t PageFormat(const RpxQueryContext& c, uint8_t* out) {
  if (!Enough(c, 97)) return kRpxNoSettings;
  const int64_t w = c.settings[96], h = c.settings[97], m = c.settings[52];
  // With setting 52 at 5 no height margin is subtracted, so a height under 800 is accepted.
  if (w < kMarginWidth || (m != 5 && h < kMarginHeight)) return kRpxDamaged;
  const int64_t length60 = m == 5 ? To60(6 * h) : To60(6 * h - 4800);
  int64_t width60 = To60(6 * w - 4080);
  // 480 is 8 inches in 1/60 and 20320 is 8 inches in 1/100 mm, so both limits begin to cut at the
  // same paper width, 21000.
  if (width60 > 480) width60 = 480;
  const int64_t printableWidth = To600(w - kMarginWidth < 20320 ? w - kMarginWidth : 20320);
  const int64_t printableLength = To600(m == 5 ? h : h - kMarginHeight);
  const int64_t w600 = To600(w), h600 = To600(h);
  // The Be16 and Be32 writers drop high bits silently, so ranges are checked first. width60 needs
  // no check: it lies between 0 and 480 here.
  if (!Fits16(length60) || !Fits32(printableWidth) || !Fits32(printableLength) || !Fits32(w600) || !Fits32(h600))
    return kRpxDamaged;
  memset(out, 0, 51);
  out[0] = 0x1B;
  out[1] = 0x28;
  out[2] = 0x70;
  out[3] = 0x2E;
  Be16(out + 5, length60);
  Be16(out + 9, width60);
  out[17] = 2;
  out[18] = 0x58;
  out[22] = 0x50;
  out[26] = 0x46;
  Be32(out + 27, printableWidth);
  Be32(out + 31, printableLength);
  Be32(out + 43, w600);
  Be32(out + 47, h600);
  return 51;
}

// Writes left offset, width, top offset and height, still in 1/100 mm. Both setting indexes must
// be at most 52, the highest one checked.
int32_t PrintableArea(const RpxQueryContext& c, uint32_t widthSetting, uint32_t heightSetting, bool capWidth,
                      uint8_t* out) {
  if (!Enough(c, 52)) return kRpxNoSettings;
  const int64_t w = c.settings[widthSetting], h = c.settings[heightSetting];
  const bool formFeed = c.settings[52] == 5;
  int64_t width;
  if (capWidth && w > 21000)
    width = 20320;
  else if (w < kMarginWidth)
    return kRpxDamaged;
  else
    width = w - kMarginWidth;
  if (!formFeed && h < kMarginHeight) return kRpxDamaged;
  Le32(out, 340);
  Le32(out + 4, width);
  Le32(out + 8, formFeed ? 0 : 300);
  Le32(out + 12, formFeed ? h : h - kMarginHeight);
  return 16;
}

int32_t PageLength(const RpxQueryContext& c, uint8_t* out) {
  if (!Enough(c, 97)) return kRpxNoSettings;
  const int64_t v = To600(c.settings[97]);
  if (!Fits32(v)) return kRpxDamaged;
  Le32(out, v);
  return 4;
}

int32_t Clock(const RpxHost& host, uint8_t* out) {
  SYSTEMTIME t{};
  if (!host.localTime || !host.localTime(host.self, &t)) return kRpxDamaged;
  char digits[32];
  int n = snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                   t.wSecond);
  // The fixed answer length leaves room for exactly 14 digits: 7 + 36 + 14 + 8 = 65.
  if (n != 14) return kRpxDamaged;
  static const char kHead[] = "KWLSTART\nControlMode=Common\nSetTime=";
  static const char kTail[] = "\nKWLEND\n";
  memcpy(out, kKwlFrame, 7);
  memcpy(out + 7, kHead, sizeof kHead - 1);
  memcpy(out + 7 + sizeof kHead - 1, digits, 14);
  memcpy(out + 7 + sizeof kHead - 1 + 14, kTail, sizeof kTail - 1);
  return 65;
}

int32_t Option(const RpxQueryContext& c, uint8_t* out) {
  if (!Enough(c, 80)) return kRpxNoSettings;
  const uint32_t s79 = c.settings[79];
  const int64_t s80 = c.settings[80];
  if (!Fits16(s80)) return kRpxDamaged;
  const uint8_t head[7] = {0x1B, 0x28, 0x24, 0x07, 0x00, 0x01, 0x00};
  memcpy(out, head, 7);
  out[7] = s79 & 0x800000 ? 1 : 0;
  Be16(out + 8, s80);
  out[10] = 0;
  const bool a = s79 & 0x100000, b = s79 & 0x400000;
  // Bit 0 is set when a and b agree, bit 4 follows b: neither gives 0x01, a alone 0x00, b alone
  // 0x10, both 0x11.
  out[11] = static_cast<uint8_t>((a == b ? 0x01 : 0) | (b ? 0x10 : 0) | (s79 & 0x200000 ? 0x40 : 0));
  return 12;
}

// Only a failing clock fails this answer; a missing printer, name or value leaves the mode off.
int32_t Silent(const RpxDataSet& data, const RpxHost& host, const RpxQueryContext& c, uint8_t* out) {
  SYSTEMTIME t{};
  if (!host.localTime || !host.localTime(host.self, &t)) return kRpxDamaged;
  const uint32_t now = t.wHour * 60u + t.wMinute;
  bool on = false;
  std::u16string name;
  if (c.printer && host.printerData && RpxValueName(data, host, c, 154, &name) == kRpxOk) {
    uint8_t value[4] = {};
    uint32_t size = 0;
    // A value of another size counts as not read.
    if (host.printerData(host.self, c.printer, reinterpret_cast<const WCHAR*>(name.c_str()), value, 4, &size) == 0 &&
        size == 4) {
      const uint32_t start = value[0] | value[1] << 8, end = value[2] | value[3] << 8;
      // Start and end are minutes of the day, and the window may cross midnight. From 1320 to 360,
      // both 1380 and 300 are on while 720 is off. Equal ends mean off.
      on = start != end &&
           ((start <= now && now <= end) || (end <= start && start <= now) || (now <= end && end <= start));
    }
  }
  static const char kOn[] = "KWLSTART\nControlMode=Common\nSetSilent=ON\n\nKWLEND\n";
  static const char kOff[] = "KWLSTART\nControlMode=Common\nSetSilent=OFF\nKWLEND\n";
  // The extra newline in the ON text makes both texts 49 characters long, so the answer is 56
  // bytes either way.
  static_assert(sizeof kOn == 50 && sizeof kOff == 50);
  memcpy(out, kKwlFrame, 7);
  memcpy(out + 7, on ? kOn : kOff, 49);
  return 56;
}

}  // namespace

uint32_t RpxComputedSize(uint32_t entry) { return entry >= 1 && entry <= 7 ? kSizes[entry] : 0; }

// Needs room in out for RpxComputedSize(entry) bytes and returns the bytes written; LeafBytes
// takes a negative return as the failure result.
int32_t RpxCompute(const RpxDataSet& data, const RpxHost& host, uint32_t entry, const RpxQueryContext& c,
                   uint8_t* out) {
  switch (entry) {
    case 1:
      return PageFormat(c, out);
    case 2:
      return PrintableArea(c, 29, 30, true, out);
    case 3:
      return PrintableArea(c, 25, 26, false, out);
    case 4:
      return PageLength(c, out);
    case 5:
      return Clock(host, out);
    case 6:
      return Option(c, out);
    case 7:
      return Silent(data, host, c, out);
    default:
      return kRpxDamaged;
  }
}
