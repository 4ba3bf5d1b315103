// Paths in code page 936: a trail byte may be '\' (0x5C) or an upper-case
// letter, and is never split from its lead byte.
#include "path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "windows.h"

using namespace abwab;

namespace {

TEST(WabPath, SplitsWholeCharacters) {
  struct Case {
    std::string path, drive, dir, name, ext;
  } cases[] = {
      {"C:\\books\\office.wab", "C:", "\\books\\", "office", ".wab"},
      {"d:\\books\\office", "d:", "\\books\\", "office", ""},
      {"C:\\books\\", "C:", "\\books\\", "", ""},
      {"office.WAB", "", "", "office", ".WAB"},
      {"C:\\a.b\\c", "C:", "\\a.b\\", "c", ""},
      // 0x81 0x5C is one character: its trail byte is no separator.
      {"C:\\x\x81\\y.wab", "C:", "\\", "x\x81\\y", ".wab"},
      {"C:\\\xCD\xA8\xD1\xB6\xC2\xBC", "C:", "\\", "\xCD\xA8\xD1\xB6\xC2\xBC", ""},
  };
  for (const Case& c : cases) {
    PathParts p = SplitPath(c.path.c_str());
    EXPECT_EQ(p.drive, c.drive) << c.path;
    EXPECT_EQ(p.dir, c.dir) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.ext, c.ext) << c.path;
  }
}

TEST(WabPath, LowerCasesSingleByteLettersOnly) {
  char path[] = "D:\\Books\\\x81\x41\xB0\x5A.WAB";  // trail bytes 'A' and 'Z'
  LowerSingleByte(path);
  EXPECT_STREQ(path, "d:\\books\\\x81\x41\xB0\x5A.wab");
}

TEST(WabPath, BrowseStartsInThePathsFolder) {
  struct Case {
    const char* text;
    const char* folder;
  } cases[] = {{"C:\\file.wab", "C:\\"},  {"C:\\dir\\file.wab", "C:\\dir"},
               {"file.wab", ""},          {"  C:\\dir\\  ", "C:\\dir"},
               {"\\file.wab", "\\"},      {"C:file.wab", "C:"},
               {"C:\\\x81\\file", "C:\\"}};  // the trail byte '\' is no cut
  for (const Case& c : cases) EXPECT_EQ(InitialFolder(c.text), c.folder) << c.text;
  EXPECT_EQ(TrimBlanks(" \t\xCD\xA8 \t"), "\xCD\xA8");
}

TEST(WabPath, CheckPathAppendsTheExtensionWithinTheBuffer) {
  ASSERT_TRUE(CreateDirectoryA("C:\\books", nullptr));
  HANDLE h = CreateFileA("C:\\books\\office.wab", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  char path[kPathBuffer] = "C:\\books\\office";
  EXPECT_TRUE(CheckPath(path, ".wab"));
  EXPECT_STREQ(path, "C:\\books\\office.wab");
  char folder[kPathBuffer] = "C:\\books\\";
  EXPECT_FALSE(CheckPath(folder, ".wab"));
  char missing[kPathBuffer] = "C:\\books\\none.wab";
  EXPECT_FALSE(CheckPath(missing, ".wab"));
  char empty[kPathBuffer] = "";
  EXPECT_FALSE(CheckPath(empty, ".wab"));
  // 255 characters take ".wab"; 256 would pass 259 with it.
  for (size_t len : {255u, 256u, 259u}) {
    char p[kPathBuffer + 8];
    memset(p, 0x7E, sizeof p);  // a guard past the buffer
    std::string text = "C:\\books\\" + std::string(len - 9, 'a');
    memcpy(p, text.c_str(), text.size() + 1);
    EXPECT_FALSE(CheckPath(p, ".wab")) << len;  // no such file, but the form is checked first
    EXPECT_EQ(strlen(p), len <= 255 ? len + 4 : len) << len;
    EXPECT_EQ(static_cast<unsigned char>(p[kPathBuffer]), 0x7E) << "nothing written past the buffer";
  }
}

}  // namespace
