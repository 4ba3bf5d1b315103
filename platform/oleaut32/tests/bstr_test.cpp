// BSTRs: layout, lengths, embedded zeros and reallocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "win/oleauto.h"

namespace {

TEST(Bstr, NullEmptyAndEmbeddedZeros) {
  ULONG before = TlCoTaskMemBlocksOutstanding();
  struct Case {
    const char16_t* src;
    UINT len;  // characters taken with SysAllocStringLen
    const char* why;
  } cases[] = {
      {u"", 0, "empty"},
      {u"abc", 3, "plain"},
      {u"a\0b\0c", 5, "embedded zeros survive"},
      {u"中文", 2, "non-ASCII"},
      {u"abcdef", 2, "a prefix of a longer text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    BSTR b = SysAllocStringLen(c.src, c.len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), c.len);
    EXPECT_EQ(SysStringByteLen(b), c.len * 2);
    EXPECT_EQ(memcmp(b, c.src, c.len * 2), 0);
    EXPECT_EQ(b[c.len], 0);  // terminated after the count
    uint32_t prefix;
    memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);  // the platform's layout
    EXPECT_EQ(prefix, c.len * 2);
    SysFreeString(b);
  }
  BSTR s = SysAllocString(u"a\0b");
  EXPECT_EQ(SysStringLen(s), 1u);  // a C string stops at its first zero
  SysFreeString(s);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  // A null source gives room for that many characters.
  BSTR room = SysAllocStringLen(nullptr, 10);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(SysStringLen(room), 10u);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(room[i], 0);
  SysFreeString(room);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);  // a size the count cannot hold
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before);
}

TEST(Bstr, ReallocReplacesEvenFromItsOwnCharacters) {
  ULONG before = TlCoTaskMemBlocksOutstanding();
  BSTR b = SysAllocString(u"hello world");
  ASSERT_EQ(SysReAllocString(&b, b + 6), TRUE);  // a source inside the old string
  EXPECT_EQ(std::u16string(b), u"world");
  EXPECT_EQ(SysStringLen(b), 5u);
  ASSERT_EQ(SysReAllocString(&b, u"longer than before"), TRUE);
  EXPECT_EQ(std::u16string(b), u"longer than before");
  ASSERT_EQ(SysReAllocString(&b, nullptr), TRUE);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(SysReAllocString(nullptr, u"x"), FALSE);
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before);
}

}  // namespace
