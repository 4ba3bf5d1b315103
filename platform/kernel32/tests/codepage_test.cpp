// MultiByteToWideChar / WideCharToMultiByte over 936, the 125x pages and
// UTF-8; DBCS lead bytes and code page information.
#include <gtest/gtest.h>

#include <string>

#include "internal/sysinfo.h"
#include "windows.h"

namespace {

// Asks for the length first, then converts into a buffer of exactly that size and expects the same
// count again. The explicit length means no terminator is counted. A failed query gives an empty
// string.
std::u16string ToWide(UINT cp, const std::string& s, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string w(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) {
    EXPECT_EQ(MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), w.data(), n), n);
  }
  return w;
}

// The same two steps in the other direction. `def` and `used` go to both calls, so the size query
// already allows for the length of the default character.
std::string ToBytes(UINT cp, const std::u16string& w, BOOL* used = nullptr, LPCSTR def = nullptr) {
  int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, def, used);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    EXPECT_EQ(WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), s.data(), n, def, used), n);
  }
  return s;
}

TEST(CodePage, RoundTripsPerPage) {
  struct Case {
    UINT cp;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {936, "\xD6\xD0\xCE\xC4 ok \xCA\xBE\xC0\xFD", u"中文 ok 示例"},
      {936, "\x80", u"€"},
      {1250, "\xF8", u"ř"},
      {1251, "\xC6", u"Ж"},
      {1252, "caf\xE9", u"café"},
      {1253, "\xE1", u"α"},
      {1254, "\xFE", u"ş"},
      {1255, "\xE0", u"א"},
      {1256, "\xC8", u"ب"},
      {1257, "\xE2", u"ā"},
      {1258, "\xF5", u"ơ"},
      {CP_UTF8, "\xE4\xB8\xAD\xF0\x9F\x98\x80", u"中\U0001F600"},
      {CP_ACP, "\xD6\xD0", u"中"},
      {CP_OEMCP, "\xD6\xD0", u"中"},
      {CP_ACP, "plain", u"plain"},
  };
  // Every row must convert both ways without loss. The CP_ACP and CP_OEMCP rows expect the same
  // result as 936, so they depend on the root's default identity.
  for (const Case& c : cases) {
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.text) << c.cp;
    // Starts as TRUE so that the FALSE expected below must have been written by the call. UTF-8
    // gets no pointer, as it refuses one.
    BOOL used = TRUE;
    EXPECT_EQ(ToBytes(c.cp, c.text, c.cp == CP_UTF8 ? nullptr : &used), c.bytes) << c.cp;
    if (c.cp != CP_UTF8) {
      EXPECT_FALSE(used) << c.cp;
    }
  }
}

TEST(CodePage, SizeQueryTerminatorAndSmallBuffers) {
  const char* s = "\xD6\xD0\xCE\xC4";
  // A length of -1 means the input is terminated, and the terminator is converted and counted too.
  EXPECT_EQ(MultiByteToWideChar(936, 0, s, -1, nullptr, 0), 3);  // two characters and the terminator
  WCHAR w[3];
  EXPECT_EQ(MultiByteToWideChar(936, 0, s, -1, w, 3), 3);
  EXPECT_EQ(std::u16string(w), u"中文");
  // One unit short is a failure that returns 0, not a shortened result.
  EXPECT_EQ(MultiByteToWideChar(936, 0, s, -1, w, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // Two bytes for each of the two characters plus the terminator make 5, so the 4-byte buffer
  // below has to fail.
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"中文", -1, nullptr, 0, nullptr, nullptr), 5);
  char b[5];
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"中文", -1, b, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"中文", -1, b, 5, nullptr, nullptr), 5);
  EXPECT_STREQ(b, s);
}

TEST(CodePage, InvalidBytes) {
  // Bad input becomes '?' in 936 and U+FFFD in UTF-8, where each of the three bytes of an encoded
  // surrogate is replaced separately. The byte after a bad lead is kept: D6 20 gives '?' and a
  // space. The first literal is split because "\xFFb" would read as one escape.
  struct Case {
    UINT cp;
    std::string bytes;
    std::u16string replaced;
  } cases[] = {
      {936,
       "a\xFF"
       "b",
       u"a?b"},
      {936, "a\xD6", u"a?"},     // lead byte without its trail
      {936, "\xD6\x20", u"? "},  // a trail byte that is not one
      {CP_UTF8, "a\xC3\x28", u"a\xFFFD("},
      {CP_UTF8, "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},  // an encoded surrogate
      {1252, "\x81", u"\x0081"},
      {1255, "\xE0\xFF", u"\x05D0\x00FF"},  // the held-back letter is not lost
  };
  for (const Case& c : cases) {
    // Cleared so that the error checked below must come from this call.
    SetLastError(0);
    EXPECT_EQ(
        MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr, 0),
        0)
        << c.cp << " " << c.bytes;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // Without the flag the same bytes convert. Even 1252's 0x81, refused above, passes through as
    // U+0081.
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.replaced) << c.cp;
  }
}

TEST(CodePage, UnmappableCharactersUseTheDefault) {
  BOOL used = FALSE;
  EXPECT_EQ(ToBytes(1252, u"a中b", &used), "a?b");
  EXPECT_TRUE(used);
  EXPECT_EQ(ToBytes(1252, u"中", &used, "*"), "*");
  // The surrogate pair is one character, so it yields a single default, here two bytes long, and
  // the x survives.
  EXPECT_EQ(ToBytes(936, u"\U0001F600x", &used, "\xA1\xF6"), "\xA1\xF6x");  // a 936 default pair
  EXPECT_EQ(ToBytes(936, u"\xD800x", &used), "?x");                         // lone surrogate
  EXPECT_TRUE(used);
  // UTF-8 replaces a lone surrogate with the three bytes of U+FFFD; with WC_ERR_INVALID_CHARS the
  // same input fails.
  EXPECT_EQ(ToBytes(CP_UTF8, u"\xDC00"), "\xEF\xBF\xBD");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xDC00", 1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // UTF-8 takes no used-default pointer, so passing one is an invalid parameter.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"x", 1, nullptr, 0, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, BadArguments) {
  WCHAR w[4];
  char b[4];
  // All these calls run while the array is being initialised, so GetLastError afterwards could
  // only tell about the last one. The loop therefore checks just the results.
  struct Case {
    int result;
    DWORD err;
  } cases[] = {
      {MultiByteToWideChar(12345, 0, "a", 1, w, 4), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(936, 0, nullptr, 1, w, 4), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(936, 0, "a", 0, w, 4), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(936, 0, "a", -2, w, 4), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(936, 0, "a", 1, nullptr, 4), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(936, 0x100, "a", 1, w, 4), ERROR_INVALID_FLAGS},
      {MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 4), ERROR_INVALID_FLAGS},
      {WideCharToMultiByte(12345, 0, u"a", 1, b, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {WideCharToMultiByte(936, 0, nullptr, 1, b, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {WideCharToMultiByte(936, 0, u"a", 0, b, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {WideCharToMultiByte(936, 0, u"a", 1, b, -1, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {WideCharToMultiByte(936, 0x8000, u"a", 1, b, 4, nullptr, nullptr), ERROR_INVALID_FLAGS},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].result, 0) << i;
  }
  // Each error code, checked one call at a time.
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, w, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(936, 0x100, "a", 1, w, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(WideCharToMultiByte(936, 0x8000, u"a", 1, b, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(CodePage, AnsiPageFollowsTheRoot) {
  tl::Identity id;
  id.acp = 1252;
  // Must be undone before `id` goes out of scope, and so that later tests see the default page
  // again. EXPECT does not leave the test on failure, so the reset is still reached.
  tl::SetIdentityForTesting(&id);
  EXPECT_EQ(ToWide(CP_ACP, "\xE9"), u"é");
  // 0xD6 leads a pair in 936 but is a whole character in 1252.
  EXPECT_FALSE(IsDBCSLeadByte(0xD6));
  tl::SetIdentityForTesting(nullptr);
  EXPECT_EQ(ToWide(CP_ACP, "\xD6\xD0"), u"中");
}

TEST(CodePage, LeadBytesAndPageInfo) {
  // Both ends of the lead byte range, 0x81 and 0xFE, and below their neighbours 0x80 and 0xFF just
  // outside it.
  for (int b : {0x81, 0xB0, 0xD6, 0xFE}) EXPECT_TRUE(IsDBCSLeadByte(static_cast<BYTE>(b))) << b;
  for (int b : {0x00, 0x41, 0x7F, 0x80, 0xFF}) EXPECT_FALSE(IsDBCSLeadByte(static_cast<BYTE>(b))) << b;
  EXPECT_FALSE(IsDBCSLeadByteEx(1252, 0x81));
  EXPECT_TRUE(IsDBCSLeadByteEx(936, 0x81));
  // 0xE4 starts a multibyte UTF-8 sequence, yet UTF-8 is not a double-byte page and has no lead
  // bytes in this sense.
  EXPECT_FALSE(IsDBCSLeadByteEx(CP_UTF8, 0xE4));

  CPINFO info;
  // ASSERT rather than EXPECT, because `info` is uninitialised if the call fails.
  ASSERT_TRUE(GetCPInfo(936, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  EXPECT_EQ(info.DefaultChar[0], '?');
  // LeadByte lists ranges as first and last byte, ended by zero: 936 has the one range 81 to FE,
  // 1252 none.
  EXPECT_EQ(info.LeadByte[0], 0x81);
  EXPECT_EQ(info.LeadByte[1], 0xFE);
  EXPECT_EQ(info.LeadByte[2], 0);
  ASSERT_TRUE(GetCPInfo(1252, &info));
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_EQ(info.LeadByte[0], 0);
  ASSERT_TRUE(GetCPInfo(CP_UTF8, &info));
  EXPECT_EQ(info.MaxCharSize, 4u);
  EXPECT_FALSE(GetCPInfo(777, &info));
  EXPECT_FALSE(GetCPInfo(936, nullptr));
  EXPECT_TRUE(IsValidCodePage(1258));
  EXPECT_FALSE(IsValidCodePage(1259));
}

TEST(CodePage, InternalHelpers) {
  std::u16string w;
  EXPECT_TRUE(tl::Utf8ToUtf16("就绪", &w));
  EXPECT_EQ(w, u"就绪");
  // 0xFF can never occur in UTF-8, and the helper reports that by returning false.
  EXPECT_FALSE(tl::Utf8ToUtf16("\xFF", &w));
  EXPECT_EQ(tl::Utf8ToAnsi("中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(tl::AnsiToUtf8("\xD6\xD0"), "中");
  // An explicit page overrides the default used above; 1252 has no such character, so '?' stands
  // in.
  EXPECT_EQ(tl::Utf8ToAnsi("中", 1252), "?");
}

}  // namespace
