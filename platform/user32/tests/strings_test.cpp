// LoadString over a module's string table, and the DBCS character functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internal/sysinfo.h"
#include "win/errors.h"
#include "win/user.h"
#include "windows.h"

namespace {

// "就绪" and "ab中文" in code page 936.
const char kReady936[] = "\xBE\xCD\xD0\xF7";
const char kAbChinese936[] = "ab\xD6\xD0\xCE\xC4";

class LoadStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mod_ = LoadLibraryA("tlmod_sample");
    ASSERT_NE(mod_, nullptr) << GetLastError();
  }
  void TearDown() override { FreeLibrary(mod_); }
  HMODULE mod_ = nullptr;
};

TEST_F(LoadStringTest, ConvertsToCodePage936) {
  char buf[64];
  EXPECT_EQ(LoadStringA(mod_, 100, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, kReady936);
  EXPECT_EQ(LoadStringA(mod_, 1, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "Ready");
  EXPECT_EQ(LoadStringA(mod_, 17, buf, sizeof buf), 12);
  EXPECT_STREQ(buf, "Second block");
}

TEST_F(LoadStringTest, TruncatesWithoutSplittingDoubleByteCharacters) {
  struct Case {
    int max;
    int len;
    const char* text;
  } cases[] = {
      {7, 6, kAbChinese936},  // fits exactly
      {6, 4, "ab\xD6\xD0"},   // 5 bytes allowed, the second character would be cut
      {5, 4, "ab\xD6\xD0"},   // 4 bytes
      {4, 2, "ab"},           // 3 bytes: half of the first character is dropped
      {2, 1, "a"},           {1, 0, ""},
  };
  for (const Case& c : cases) {
    char buf[16];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(LoadStringA(mod_, 102, buf, c.max), c.len) << c.max;
    EXPECT_STREQ(buf, c.text) << c.max;
  }
}

TEST_F(LoadStringTest, MissingStringAndBadArguments) {
  char buf[8] = "xyz";
  EXPECT_EQ(LoadStringA(mod_, 9999, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(LoadStringA(mod_, 2, buf, sizeof buf), 0);  // same block as 1, no text
  EXPECT_EQ(LoadStringA(mod_, 1, nullptr, 10), 0);
  EXPECT_EQ(LoadStringA(mod_, 1, buf, 0), 0);
  EXPECT_EQ(LoadStringA(reinterpret_cast<HMODULE>(0x7FFC), 1, buf, sizeof buf), 0);
}

TEST_F(LoadStringTest, WideVersionAndReadOnlyPointer) {
  WCHAR buf[16];
  EXPECT_EQ(LoadStringW(mod_, 100, buf, 16), 2);
  EXPECT_EQ(std::u16string(buf), u"就绪");
  EXPECT_EQ(LoadStringW(mod_, 1, buf, 3), 2);
  EXPECT_EQ(std::u16string(buf), u"Re");
  const WCHAR* ro = nullptr;
  EXPECT_EQ(LoadStringW(mod_, 101, reinterpret_cast<LPWSTR>(&ro), 0), 13);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(std::u16string(ro, 13), u"此程序复制驱动程序到硬盘。");
}

TEST_F(LoadStringTest, FollowsTheAnsiCodePage) {
  tl::Identity id;
  id.acp = 1252;
  tl::SetIdentityForTesting(&id);
  char buf[16];
  EXPECT_EQ(LoadStringA(mod_, 100, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "??");
  tl::SetIdentityForTesting(nullptr);
}

TEST(CharFunctions, WalkDoubleByteText) {
  const char s[] =
      "a\xD6\xD0"
      "b\xCE";  // a, 中, b, a lone lead byte at the end
  EXPECT_EQ(CharNextA(s), s + 1);
  EXPECT_EQ(CharNextA(s + 1), s + 3);
  EXPECT_EQ(CharNextA(s + 3), s + 4);
  EXPECT_EQ(CharNextA(s + 4), s + 5);  // lead byte before the terminator
  EXPECT_EQ(CharNextA(s + 5), s + 5);  // stays on the terminator
  EXPECT_EQ(CharPrevA(s, s + 4), s + 3);
  EXPECT_EQ(CharPrevA(s, s + 3), s + 1);
  EXPECT_EQ(CharPrevA(s, s + 1), s);
  EXPECT_EQ(CharPrevA(s, s), s);
  EXPECT_EQ(CharNextA(nullptr), nullptr);
  // In a single-byte page every byte is a character.
  EXPECT_EQ(CharNextExA(1252, s + 1, 0), s + 2);
}

TEST(CharFunctions, CaseMappingLeavesDoubleByteCharactersAlone) {
  // 0xC5 0x61 is one character in 936: its trail byte 'a' must not change.
  char s[] =
      "ab\xC5"
      "acD";
  EXPECT_EQ(CharUpperA(s), s);
  EXPECT_STREQ(s,
               "AB\xC5"
               "aCD");
  EXPECT_EQ(CharLowerBuffA(s, 2), 2u);
  EXPECT_STREQ(s,
               "ab\xC5"
               "aCD");
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>('q')))),
            static_cast<ULONG_PTR>('Q'));
  EXPECT_TRUE(IsCharAlphaA('x'));
  EXPECT_FALSE(IsCharAlphaA('1'));
  EXPECT_TRUE(IsCharAlphaNumericA('1'));
  EXPECT_TRUE(IsCharUpperA('Q'));
  EXPECT_FALSE(IsCharLowerA('Q'));
}

}  // namespace
