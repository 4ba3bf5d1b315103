// The driver's support routines and its three named entry points: unit
// arithmetic, the square root of the aspect value, the string loader over a
// string table of this program, the text conversions at their size limits,
// the memory blocks' padding.
#include <gtest/gtest.h>

#include <cstring>

#include "faxgraph.h"
#include "win/exports.h"

using namespace faxgraph;

extern "C" {
BOOL WINAPI DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
BOOL WINAPI DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded);
}

// Block 1 holds strings 0 to 15, block 2 strings 16 to 31.
TL_STRING_TABLE(kStrings) = {{1, "one"}, {3, "three"}, {15, "last of the block"}, {17, "ab"}};
TL_RESOURCES(kStrings, nullptr, nullptr);

namespace {

TEST(FaxUnits, PAndSquareRoot) {
  struct {
    LONG t, r;
    int mode;
    LONG want;
  } cases[] = {
      {2159, 200, 2, 17000},  // Letter width: 1700 pixels
      {2794, 200, 2, 22000},  // Letter length
      {2970, 200, 2, 23385},  // A4 length: 2338 pixels
      {2100, 200, 2, 16535},  // A4 width: 1653 pixels
      {1, 200, 2, 7},         // 2000 / 254 cut
      {1, 200, 1, 8},         // mode 1 rounds up
      {0, 200, 1, 0},         // 253 / 254 is still 0
      {3556, 200, 1, 28000},  // exact stays exact
  };
  for (const auto& c : cases) EXPECT_EQ(P(c.t, c.r, c.mode), c.want) << c.t << " at " << c.r << " mode " << c.mode;
  EXPECT_EQ(IntegerSqrt(200, 200), 282);
  EXPECT_EQ(IntegerSqrt(3, 4), 5);
  EXPECT_EQ(IntegerSqrt(100, 100), 141);
  EXPECT_EQ(IntegerSqrt(0, 0), 0);
  EXPECT_EQ(ToFix24_8(3), 768);
  EXPECT_EQ(ToFix24_8(-1), -256);
  EXPECT_EQ(Difference(5, 8), -3);
}

TEST(FaxText, StringLoader) {
  HANDLE self = GetModuleHandleA(nullptr);
  struct {
    UINT id;
    int size;
    int want;
    const char16_t* text;
  } cases[] = {
      {1, 64, 3, u"one"}, {3, 64, 5, u"three"}, {15, 64, 17, u"last of the block"},  // the last string of a block
      {17, 64, 2, u"ab"}, {2, 64, 0, u""},                                           // an empty slot of a present block
      {40, 64, 0, u""},                                                              // a missing block
      {3, 1, 0, u""},                                                                // room for the terminator only
      {3, 2, 1, u"t"},    {3, 6, 5, u"three"},  // exactly the string and its terminator
  };
  for (const auto& c : cases) {
    WCHAR buf[80];
    for (WCHAR& w : buf) w = u'#';
    EXPECT_EQ(LoadStringOf(self, c.id, buf, c.size), c.want) << c.id << " size " << c.size;
    EXPECT_EQ(std::u16string(buf), std::u16string(c.text)) << c.id << " size " << c.size;
    EXPECT_EQ(buf[c.size], u'#') << "nothing past the buffer";
  }
  WCHAR buf[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(LoadStringOf(self, 1, buf, 0), 0);
  EXPECT_EQ(LoadStringOf(self, 1, buf, -5), 0);
  EXPECT_EQ(buf[0], u'#') << "a buffer of size 0 receives nothing";
}

TEST(FaxText, ConversionsAndCopyAtTheirLimits) {
  char a[8];
  WCHAR w[8];
  // Size 0 or less: nothing written, 0 answered.
  memset(a, '#', sizeof a);
  EXPECT_EQ(WideToAnsi(a, u"abc", 0), 0);
  EXPECT_EQ(WideToAnsi(a, u"abc", -1), 0);
  EXPECT_EQ(a[0], '#');
  for (WCHAR& c : w) c = u'#';
  EXPECT_EQ(AnsiToWide(w, "abc", 0), 0);
  EXPECT_EQ(BoundedWideCopy(w, u"abc", 0), 0);
  EXPECT_EQ(BoundedWideCopy(w, u"abc", -3), 0);
  EXPECT_EQ(w[0], u'#');
  // Size 1: the terminator alone.
  memset(a, '#', sizeof a);
  EXPECT_EQ(WideToAnsi(a, u"abc", 1), 0);
  EXPECT_EQ(a[0], '\0');
  EXPECT_EQ(a[1], '#');
  for (WCHAR& c : w) c = u'#';
  EXPECT_EQ(AnsiToWide(w, "abc", 1), 0);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1], u'#');
  // Exactly the string and its terminator.
  memset(a, '#', sizeof a);
  EXPECT_EQ(WideToAnsi(a, u"abc", 4), 3);
  EXPECT_STREQ(a, "abc");
  EXPECT_EQ(a[4], '#');
  for (WCHAR& c : w) c = u'#';
  EXPECT_EQ(AnsiToWide(w, "abc", 4), 3);
  EXPECT_EQ(std::u16string(w), u"abc");
  EXPECT_EQ(w[4], u'#');
  // One short: cut and terminated.
  EXPECT_EQ(WideToAnsi(a, u"abc", 3), 2);
  EXPECT_STREQ(a, "ab");
  // Double-byte text through the ANSI code page (936).
  char g[8] = {};
  EXPECT_EQ(WideToAnsi(g, u"传真", 8), 5);
  EXPECT_STREQ(g, "\xb4\xab\xd5\xe6");
  // The bounded copy fills the rest of the destination with zeros.
  for (WCHAR& c : w) c = u'#';
  EXPECT_EQ(BoundedWideCopy(w, u"abcdefghij", 8), 7);
  EXPECT_EQ(std::u16string(w), u"abcdefg");
  for (WCHAR& c : w) c = u'#';
  EXPECT_EQ(BoundedWideCopy(w, u"ab", 8), 2);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(w[i], 0) << i;
}

TEST(FaxMemory, BlocksAreZeroedAndPadded) {
  auto* b = static_cast<BYTE*>(Allocate(kTag, kHeapId, 10));
  ASSERT_NE(b, nullptr);
  for (int i = -16; i < 26; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_TRUE(Free(kHeapId, b));
  EXPECT_TRUE(Free(kHeapId, nullptr));
  SetLastError(0);
  EXPECT_EQ(Allocate(kTag, kHeapId, SIZE_MAX - 8), nullptr) << "size + 32 must not wrap";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(CreateHeap("gener", 4096), 0xDEAD);
  EXPECT_TRUE(DestroyHeap(0xDEAD));
  EXPECT_TRUE(CheckHeap(0xDEAD));
}

TEST(FaxDriverEntry, EnableAndQuery) {
  DRVENABLEDATA ded{};
  struct {
    ULONG version, size;
    BOOL ok;
    DWORD error;
  } cases[] = {
      {0x1FFFF, sizeof ded, FALSE, ERROR_INVALID_PARAMETER},
      {0x20000, 11, FALSE, ERROR_INSUFFICIENT_BUFFER},
      {0x30100, 15, FALSE, ERROR_INSUFFICIENT_BUFFER},  // the 12 bytes of a 32-bit table are 16 here
      {0x20000, sizeof ded, TRUE, 0},
      {0x30100, sizeof ded + 8, TRUE, 0},
  };
  for (const auto& c : cases) {
    ded = DRVENABLEDATA{};
    SetLastError(0);
    EXPECT_EQ(DrvEnableDriver(c.version, c.size, &ded), c.ok) << std::hex << c.version << " " << c.size;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(ded.c, 0u);
      continue;
    }
    EXPECT_EQ(ded.iDriverVersion, 0x30000u);
    ASSERT_EQ(ded.c, 14u);
    const ULONG order[14] = {0, 7, 1, 2, 3, 4, 35, 34, 33, 32, 13, 20, 57, 58};
    for (int i = 0; i < 14; ++i) {
      EXPECT_EQ(ded.pdrvfn[i].iFunc, order[i]) << i;
      EXPECT_NE(ded.pdrvfn[i].pfn, nullptr) << i;
    }
  }

  DWORD out = 0, need = 0;
  EXPECT_TRUE(DrvQueryDriverInfo(DRVQUERY_USERMODE, &out, 4, &need));
  EXPECT_EQ(out, 1u);
  BYTE small[3] = {};
  SetLastError(0);
  EXPECT_FALSE(DrvQueryDriverInfo(DRVQUERY_USERMODE, small, 3, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(need, 4u);
  need = 0;
  EXPECT_FALSE(DrvQueryDriverInfo(2, &out, 4, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(need, 4u);
  EXPECT_FALSE(DrvQueryDriverInfo(2, &out, 4, nullptr));
}

}  // namespace
