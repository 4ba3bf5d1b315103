// The computed answers and the export form, as one table each.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"

namespace {

using namespace rpxtest;

// Computed leaves for ids 0x1101 to 0x1107 (entries 1 to 7) and root id 8
// naming the silent window's value.
struct ComputedSet : Set {
  // Each leaf carries the id it is registered under as its tag, because a leaf answers only when
  // its tag equals the id asked for.
  ComputedSet() {
    for (uint32_t e = 1; e <= 7; ++e)
      Root(static_cast<uint16_t>(0x1100 + e), Computed(static_cast<uint16_t>(0x1100 + e), e));
    // Nodes name their children by index, so the name is placed first, then the case that points
    // at it, then the root.
    uint32_t name = Place({Text(8, "QvmUI_SilentModeTime")});
    uint32_t cases = Place({Eq(154, name)});
    // The engine asks id 8 for a value's name with the selector standing in as setting 0, so
    // selector 154 takes this case and gives the name that entry 7 reads from the printer.
    Root(8, Compare(0, cases, 1));
    // A plain root for the range test at the end, which needs an id that answers without any
    // computing.
    Root(2, Ints(2, {42}));
  }
};

// Takes the low n bytes of v, highest first, and drops what lies above them: Be(683, 2) gives 0x02
// 0xAB.
std::vector<uint8_t> Be(uint64_t v, int n) {
  std::vector<uint8_t> b;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

// Each value becomes four bytes, lowest first: 340 gives 0x54 0x01 0x00 0x00.
std::vector<uint8_t> Le(std::initializer_list<uint32_t> v) {
  std::vector<uint8_t> b;
  for (uint32_t x : v)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
  return b;
}

// Puts seven fixed bytes before the text and adds no closing zero, so the size is the text's
// length plus 7. The clock text has 58 characters and makes 65 bytes.
std::vector<uint8_t> Kwl(const std::string& body) {
  std::vector<uint8_t> b = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0x00, 0x1F};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Builds the expected 51-byte record of entry 1; places not written stay zero. The rows follow
// setting * 600 / 2540, rounded up: width 21000 gives w 4961, and 21000 - 680 = 20320 gives pw
// 4800. The two 16-bit fields are pl and pw divided by 10, again rounded up, so pl 6827 gives 683.
// Length comes before width in the first pair of arguments and after it in the others.
std::vector<uint8_t> PageFormat(uint32_t length60, uint32_t width60, uint32_t pw, uint32_t pl, uint32_t w, uint32_t h) {
  std::vector<uint8_t> b(51, 0);
  const uint8_t head[5] = {0x1B, 0x28, 0x70, 0x2E, 0x00};
  memcpy(b.data(), head, 5);
  auto put = [&](size_t at, const std::vector<uint8_t>& v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(at));
  };
  put(5, Be(length60, 2));
  put(9, Be(width60, 2));
  b[17] = 2;
  b[18] = 0x58;
  b[22] = 0x50;
  b[26] = 0x46;
  put(27, Be(pw, 4));
  put(31, Be(pl, 4));
  put(43, Be(w, 4));
  // The last field fills bytes 47 to 50 and so ends exactly at the record's end; put does no range
  // check of its own.
  put(47, Be(h, 4));
  return b;
}

// The blank line makes this text 49 characters long, the same as the OFF text, so entry 7 has one
// fixed size of 56 bytes with the lead bytes.
const std::string kOn = "KWLSTART\nControlMode=Common\nSetSilent=ON\n\nKWLEND\n";
const std::string kOff = "KWLSTART\nControlMode=Common\nSetSilent=OFF\nKWLEND\n";

// One row: the computed entry, the settings that differ from zero, and the expected answer. The
// bytes are compared only when the result is 0. count comes last with a default so that a row can
// end at its reason.
struct Case {
  uint32_t entry;
  std::vector<std::pair<size_t, uint32_t>> settings;
  int32_t result;
  std::vector<uint8_t> bytes;
  const char* why;
  size_t count = 106;
};

TEST(RpxComputed, EntriesUnderChosenSettings) {
  // Setting 52 = 5 is the form feed case: the full length is used, the 300 offset becomes 0 and a
  // length under 800 is accepted. Otherwise 800 is taken off the length. Entry 2 gives 20320 for
  // widths above 21000, while entry 3 keeps 21590 - 680 = 20910. For entry 1, length 2774315 makes
  // 655350, a tenth of which is 65535; one more rounds up to 65536 and is refused. In entry 6 the
  // last byte is no plain sum of bits: 0x100000 alone lowers it from 0x01 to 0x00.
  const Case cases[] = {
      {1, {{96, 21000}, {97, 29700}, {52, 0}}, 0, PageFormat(683, 480, 4800, 6827, 4961, 7016), "A4"},
      {1, {{96, 21590}, {97, 27940}, {52, 0}}, 0, PageFormat(642, 480, 4800, 6412, 5100, 6600), "Letter"},
      {1, {{96, 21000}, {97, 29700}, {52, 5}}, 0, PageFormat(702, 480, 4800, 7016, 4961, 7016), "A4, form feed"},
      {1, {{96, 680}, {97, 800}, {52, 0}}, 0, PageFormat(0, 0, 0, 0, 161, 189), "at the margins"},
      {1, {{96, 679}, {97, 800}, {52, 0}}, kRpxDamaged, {}, "W under 680"},
      {1, {{96, 680}, {97, 799}, {52, 0}}, kRpxDamaged, {}, "H under 800"},
      {1, {{96, 680}, {97, 799}, {52, 5}}, 0, PageFormat(19, 0, 0, 189, 161, 189), "H under 800, form feed"},
      {1,
       {{96, 21000}, {97, 2774315}, {52, 5}},
       0,
       PageFormat(65535, 480, 4800, 655350, 4961, 655350),
       "page length at the 16-bit limit"},
      {1, {{96, 21000}, {97, 2774316}, {52, 5}}, kRpxDamaged, {}, "page length past the 16-bit limit"},
      {2, {{29, 21590}, {30, 27940}, {52, 0}}, 0, Le({340, 20320, 300, 27140}), "Letter: above 21000"},
      {2, {{29, 21000}, {30, 29700}, {52, 0}}, 0, Le({340, 20320, 300, 28900}), "A4: 21000 - 680"},
      {2, {{29, 21000}, {30, 29700}, {52, 5}}, 0, Le({340, 20320, 0, 29700}), "form feed"},
      {2, {{29, 680}, {30, 800}, {52, 0}}, 0, Le({340, 0, 300, 0}), "at the margins"},
      {2, {{29, 679}, {30, 800}, {52, 0}}, kRpxDamaged, {}, "setting 29 under 680"},
      {2, {{29, 680}, {30, 799}, {52, 0}}, kRpxDamaged, {}, "setting 30 under 800"},
      {2, {{29, 680}, {30, 799}, {52, 5}}, 0, Le({340, 0, 0, 799}), "setting 30 under 800, form feed"},
      {3, {{25, 21590}, {26, 27940}, {52, 0}}, 0, Le({340, 20910, 300, 27140}), "no 21000 rule"},
      {3, {{25, 679}, {26, 27940}, {52, 0}}, kRpxDamaged, {}, "setting 25 under 680"},
      {3, {{25, 21000}, {26, 799}, {52, 0}}, kRpxDamaged, {}, "setting 26 under 800"},
      {4, {{97, 29700}}, 0, Le({7016}), "A4 length"},
      {4, {{97, 0}}, 0, Le({0}), "zero"},
      {4, {{97, 0xFFFFFFFFu}}, 0, Le({1014559204}), "the largest setting still fits"},
      {5, {}, 0, Kwl("KWLSTART\nControlMode=Common\nSetTime=20261215130509\nKWLEND\n"), "clock at the set time"},
      {6, {{79, 0}, {80, 300}}, 0, {0x1B, 0x28, 0x24, 7, 0, 1, 0, 0, 0x01, 0x2C, 0, 0x01}, "no bits"},
      {6, {{79, 0x100000}, {80, 0}}, 0, {0x1B, 0x28, 0x24, 7, 0, 1, 0, 0, 0, 0, 0, 0x00}, "0x100000 alone"},
      {6, {{79, 0x400000}, {80, 0}}, 0, {0x1B, 0x28, 0x24, 7, 0, 1, 0, 0, 0, 0, 0, 0x10}, "0x400000 alone"},
      {6, {{79, 0x500000}, {80, 0}}, 0, {0x1B, 0x28, 0x24, 7, 0, 1, 0, 0, 0, 0, 0, 0x11}, "both"},
      {6, {{79, 0x200000}, {80, 0}}, 0, {0x1B, 0x28, 0x24, 7, 0, 1, 0, 0, 0, 0, 0, 0x41}, "0x200000"},
      {6, {{79, 0xF00000}, {80, 65535}}, 0, {0x1B, 0x28, 0x24, 7, 0, 1, 0, 1, 0xFF, 0xFF, 0, 0x51}, "every bit"},
      {6, {{79, 0}, {80, 65536}}, kRpxDamaged, {}, "setting 80 past 16 bits"},
  };
  ComputedSet s;
  RpxDataSet d = s.View();
  for (const Case& c : cases) {
    FakeHost h;
    Ctx ctx(Settings(c.count, std::initializer_list<std::pair<size_t, uint32_t>>()));
    // The context points into ctx.settings, so values written after its construction are seen by
    // the engine. The highest index used is 97, within the 106 entries.
    for (auto [i, v] : c.settings) ctx.settings[i] = v;
    RpxHost host = h.Host();
    // Large enough for the longest computed answer, the 65 bytes of entry 5.
    uint8_t buf[80];
    uint32_t needed = 0;
    int32_t r = RpxAnswerTree(d, host, static_cast<uint16_t>(0x1100 + c.entry), ctx.c, sizeof buf, buf, &needed);
    EXPECT_EQ(r, c.result) << c.why;
    if (r == 0) {
      // The size reported by a run must agree with the fixed size the engine gives for the entry,
      // whatever the settings are.
      EXPECT_EQ(needed, RpxComputedSize(c.entry)) << c.why;
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + needed), c.bytes) << c.why;
    }
  }
}

TEST(RpxComputed, ShortSettingsAndTheClockText) {
  ComputedSet s;
  RpxDataSet d = s.View();
  FakeHost h;
  RpxHost host = h.Host();
  uint8_t buf[80];
  uint32_t needed;
  // 52 settings are numbers 0 to 51, so setting 52 is just missing although 29 and 30 are there.
  Ctx short52(Settings(52, {{29, 21000}, {30, 29700}}));
  // Entries 1 to 3 need setting 52, entry 4 needs 97 and entry 6 needs 79 and 80; each must refuse
  // and not read past the vector.
  for (uint32_t e : {1u, 2u, 3u, 4u, 6u})
    EXPECT_EQ(RpxAnswerTree(d, host, static_cast<uint16_t>(0x1100 + e), short52.c, sizeof buf, buf, &needed),
              kRpxNoSettings)
        << e;
  // The clock and the silent window take nothing from the settings. Entry 7 also has no printer
  // handle here and still answers, with its OFF text.
  for (uint32_t e : {5u, 7u})
    EXPECT_EQ(RpxAnswerTree(d, host, static_cast<uint16_t>(0x1100 + e), short52.c, sizeof buf, buf, &needed), 0) << e;
  Ctx none;
  EXPECT_EQ(RpxAnswerTree(d, host, 0x1105, none.c, sizeof buf, buf, &needed), 0) << "the clock needs no settings";
  // A year of five digits does not make 14 characters.
  h.time.wYear = 10000;
  // Year 10000 gives 15 digits instead of 14, which would break the fixed size of 65, so the entry
  // is refused.
  EXPECT_EQ(RpxAnswerTree(d, host, 0x1105, none.c, sizeof buf, buf, &needed), kRpxDamaged);
  // The fixed size is reported with a short buffer.
  h.time.wYear = 2026;
  // 64 is one byte short of the answer. The year was set back first, because the five-digit year
  // would give the other error.
  EXPECT_EQ(RpxAnswerTree(d, host, 0x1105, none.c, 64, buf, &needed), kRpxBufferSmall);
  EXPECT_EQ(needed, 65u);
}

TEST(RpxComputed, SilentWindow) {
  // The value holds two 16-bit minutes of the day, low byte first: 0x0564 = 1380 is 23:00 and
  // 0x01A4 = 420 is 07:00. With start below end the window is on from start to end, both included.
  // With start above end it is on from start to midnight and from midnight to end, so 02:30 = 150
  // is on and 08:00 = 480 is off.
  struct Window {
    int hour, minute;
    std::vector<uint8_t> value;  // empty: missing
    bool printer;
    bool on;
    const char* why;
  } cases[] = {
      {2, 30, {0x64, 0x05, 0xA4, 0x01}, true, true, "1380 to 420 at 02:30, across midnight"},
      {23, 30, {0x64, 0x05, 0xA4, 0x01}, true, true, "across midnight, before it"},
      {8, 0, {0x64, 0x05, 0xA4, 0x01}, true, false, "across midnight, outside"},
      {7, 0, {0x64, 0x05, 0xA4, 0x01}, true, true, "across midnight, at the end minute"},
      {7, 1, {0x64, 0x05, 0xA4, 0x01}, true, false, "across midnight, a minute after the end"},
      {23, 0, {0x64, 0x05, 0xA4, 0x01}, true, true, "across midnight, at the start minute"},
      {22, 59, {0x64, 0x05, 0xA4, 0x01}, true, false, "across midnight, a minute before the start"},
      {0, 0, {0x64, 0x05, 0xA4, 0x01}, true, true, "across midnight, at midnight"},
      {10, 50, {0x58, 0x02, 0xD0, 0x02}, true, true, "600 to 720 inside"},
      {10, 0, {0x58, 0x02, 0xD0, 0x02}, true, true, "at the start"},
      {12, 0, {0x58, 0x02, 0xD0, 0x02}, true, true, "at the end"},
      {12, 1, {0x58, 0x02, 0xD0, 0x02}, true, false, "a minute after the end"},
      {10, 0, {0x58, 0x02, 0x58, 0x02}, true, false, "start = end is always off"},
      {10, 0, {}, true, false, "value missing"},
      {10, 0, {0x58, 0x02}, true, false, "a value of 2 bytes counts as not read"},
      {10, 0, {0x58, 0x02, 0xD0, 0x02}, false, false, "no printer"},
  };
  ComputedSet s;
  RpxDataSet d = s.View();
  for (const Window& c : cases) {
    FakeHost h;
    h.time.wHour = static_cast<WORD>(c.hour);
    h.time.wMinute = static_cast<WORD>(c.minute);
    // An empty value is not stored at all, so the fake host reports it as not found.
    if (!c.value.empty()) h.Set(u"QvmUI_SilentModeTime", c.value);
    RpxHost host = h.Host();
    Ctx ctx({}, {}, c.printer ? kPrinter : nullptr);
    // Exactly the size of both texts with their lead bytes, so an answer one byte longer would
    // fail with a short buffer.
    uint8_t buf[56];
    uint32_t needed = 0;
    // A missing value, one of the wrong size and a missing printer handle all mean off; none of
    // them may turn into an error.
    ASSERT_EQ(RpxAnswerTree(d, host, 0x1107, ctx.c, sizeof buf, buf, &needed), 0) << c.why;
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + needed), Kwl(c.on ? kOn : kOff)) << c.why;
  }
}

TEST(RpxAccessForm, RangesContextAndLowBits) {
  ComputedSet s;
  RpxDataSet d = s.View();
  FakeHost h;
  RpxHost host = h.Host();
  Ctx ctx(Settings(4));
  uint8_t buf[8];
  uint32_t needed;
  // low and high are the range an export would pass. When context is false the call gets a null
  // pointer in place of a context.
  struct Case {
    uint32_t id;
    uint16_t low, high;
    bool drv;
    bool context;
    int32_t result;
    const char* why;
  } cases[] = {
      {0x0002, 0x0001, 0x0FFF, false, true, 0, "root id 2"},
      {0xABCD0002, 0x0001, 0x0FFF, false, true, 0, "only the low 16 bits count"},
      {0x0000, 0x0001, 0x0FFF, false, true, kRpxNoAnswer, "root 0"},
      {0x1000, 0x0001, 0x0FFF, false, true, kRpxNoAnswer, "past the root range"},
      {0x1000, 0x1001, 0x1FFF, true, true, kRpxNoAnswer, "below the drv range"},
      {0x2000, 0x1001, 0x1FFF, true, true, kRpxNoAnswer, "above the drv range"},
      {0x5008, 0x4001, 0x4FFF, false, true, kRpxNoAnswer, "internal ids are no export's"},
      {0x6000, 0x6001, 0x6FFF, false, true, kRpxNoAnswer, "below the status monitor range"},
      {0x0002, 0x0001, 0x0FFF, false, false, kRpxNoContext, "no context"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RpxAccess(d, host, c.id, c.low, c.high, c.drv, c.context ? &ctx.c : nullptr, sizeof buf, buf, &needed),
              c.result)
        << c.why;
}

}  // namespace
