// MulDiv rounding and the one CompareString order.
#include <gtest/gtest.h>

#include <climits>

#include "windows.h"

namespace {

// MulDiv returns -1 both for a zero divisor and for a result outside int. The product needs 64
// bits: INT_MAX x INT_MAX / INT_MAX must come back as INT_MAX.
TEST(MulDiv, RoundsHalfAwayFromZeroAndRefusesOverflow) {
  struct Case {
    int a, b, c, want;
    const char* why;
  } cases[] = {
      {10, 6, 4, 15, "dialog units: 10 x 6 / 4"},
      {7, 13, 8, 11, "11.375 rounds down"},
      {5, 3, 2, 8, "7.5 rounds up"},
      {-5, 3, 2, -8, "-7.5 rounds away from zero"},
      {5, -3, -2, 8, "two negatives"},
      {1, 1, 0, -1, "division by zero"},
      {INT_MAX, 2, 1, -1, "result does not fit"},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, "intermediate wider than 32 bits"},
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.why;
}

// Each pair goes through the ANSI and the wide call, and both must give the same order. Zeta shows
// why folding comes first: raw 'Z' (5A) sorts before 'a' (61), folded 'z' (7A) after it.
TEST(CompareText, AnsiByteOrderWithFoldedLetters) {
  // 啊 B0A1, 北 B1B1, 中 D6D0 in code page 936: pinyin order a, bei, zhong.
  const char* a = "\xB0\xA1";
  const char* bei = "\xB1\xB1";
  const char* zhong = "\xD6\xD0";
  struct Case {
    DWORD flags;
    const char* x;
    const char* y;
    int want;
    const char* why;
  } cases[] = {
      {0, "abc", "abc", CSTR_EQUAL, "equal"},
      {0, "ab", "abc", CSTR_LESS_THAN, "a prefix first"},
      {0, "abc", "ab", CSTR_GREATER_THAN, "longer after its prefix"},
      {0, "ABC", "abc", CSTR_LESS_THAN, "case counts without the flag"},
      {NORM_IGNORECASE, "ABC", "abc", CSTR_EQUAL, "letters folded"},
      {NORM_IGNORECASE, "Zeta", "alpha", CSTR_GREATER_THAN, "folded before comparing"},
      {0, a, bei, CSTR_LESS_THAN, "pinyin a before bei"},
      {0, bei, zhong, CSTR_LESS_THAN, "pinyin bei before zhong"},
      {0, "z", a, CSTR_LESS_THAN, "ASCII before Chinese"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, c.flags, c.x, -1, c.y, -1), c.want) << c.why;
    std::u16string wx, wy;
    wx.resize(8);
    wy.resize(8);
    // With length -1 the terminator is converted and counted, so "ab" gives 3 and the comparison
    // below passes nx - 1.
    int nx = MultiByteToWideChar(CP_ACP, 0, c.x, -1, wx.data(), 8);
    int ny = MultiByteToWideChar(CP_ACP, 0, c.y, -1, wy.data(), 8);
    // Plain UTF-16 order would fail here: 中 is 4E2D, 北 5317 and 啊 554A, the reverse of pinyin, so
    // the wide call has to follow the code page order.
    EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, c.flags, wx.c_str(), nx - 1, wy.c_str(), ny - 1), c.want)
        << "wide: " << c.why;
  }
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, "abX", 2, "abY", 2), CSTR_EQUAL) << "counts honoured";
  // 0 means failure and differs from CSTR_EQUAL, which is 2.
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, nullptr, -1, "a", -1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0x80000000u, "a", -1, "a", -1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

}  // namespace
