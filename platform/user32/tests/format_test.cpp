// wsprintfA: the platform's conversions, flags and output limit.
#include <gtest/gtest.h>

#include <string>

#include "win/user.h"
#include "windows.h"

namespace {

// Formats through wvsprintfA and checks that the returned count is the length of the text,
// terminator left out. The buffer has room past the 1023 characters that a call may write.
std::string Fmt(const char* fmt, ...) {
  char buf[1100];
  va_list ap;
  va_start(ap, fmt);
  int n = wvsprintfA(buf, fmt, ap);
  va_end(ap);
  EXPECT_EQ(static_cast<size_t>(n), std::string(buf).size());
  return buf;
}

TEST(Wsprintf, Numbers) {
  EXPECT_EQ(Fmt("%d|%i|%u", -5, 7, 4000000000u), "-5|7|4000000000");
  EXPECT_EQ(Fmt("%x|%X|%#x|%#X", 255, 255, 255, 255), "ff|FF|0xff|0XFF");
  EXPECT_EQ(Fmt("%5d|%-5d|%05d|%.3d", 42, 42, -42, 7), "   42|42   |-0042|007");
  EXPECT_EQ(Fmt("%ld|%lu|%lx", static_cast<LONG>(-1), static_cast<DWORD>(0xFFFFFFFFu), static_cast<DWORD>(0xBEEF)),
            "-1|4294967295|beef");
  // Only the low 16 bits count: 70000 - 65536 = 4464.
  EXPECT_EQ(Fmt("%hd|%hu", 70000, 70000), "4464|4464");
  EXPECT_EQ(Fmt("%I64d|%I64x", -12345678901LL, 0x123456789ALL), "-12345678901|123456789a");
  EXPECT_EQ(Fmt("%08lX", static_cast<DWORD>(0xABC)), "00000ABC");
}

TEST(Wsprintf, TextAndCharacters) {
  EXPECT_EQ(Fmt("[%s][%10s][%-4s][%.2s]", "abc", "right", "l", "xyz"), "[abc][     right][l   ][xy]");
  EXPECT_EQ(Fmt("%hs|%ls|%S", "narrow", u"wide", u"\u4E2D"), "narrow|wide|\xD6\xD0");
  EXPECT_EQ(Fmt("%c%c%lc", 'o', 'k', u'!'), "ok!");
  EXPECT_EQ(Fmt("%s", static_cast<const char*>(nullptr)), "(null)");
  // A precision never cuts a double-byte character in two.
  EXPECT_EQ(Fmt("%.3s", "a\xD6\xD0\xCE\xC4"), "a\xD6\xD0");
  // The second byte allowed would be half a character, so it is dropped and the result is one byte
  // shorter than the precision.
  EXPECT_EQ(Fmt("%.2s", "a\xD6\xD0"), "a");
  // An unknown conversion loses its percent sign and keeps its letter; a percent sign at the very
  // end stays.
  EXPECT_EQ(Fmt("100%% %q %"), "100% q %");
}

TEST(Wsprintf, StopsAt1023Characters) {
  std::string big(2000, 'x');
  char buf[1100];
  EXPECT_EQ(wsprintfA(buf, "%s", big.c_str()), 1023);
  EXPECT_EQ(std::string(buf), std::string(1023, 'x'));
  // Padding counts towards the limit as text does.
  EXPECT_EQ(wsprintfA(buf, "%1100d", 1), 1023);
  EXPECT_EQ(wsprintfA(nullptr, "%d", 1), 0);
}

TEST(Wsprintf, PointerPrintsLow32Bits) {
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(0x12345678ABCDull));
  EXPECT_EQ(Fmt("%p", p), "5678ABCD");
}

}  // namespace
