/*
 * Tests the INI file calls of the Win32 API against one small settings file that is rewritten
 * before each test. The read tests check values, lists and numbers together with the returned
 * counts, because truncation shows up only there. The write tests compare the whole file text
 * afterwards, so a lost comment or a moved line fails them as surely as a wrong value. The last
 * test covers files named without a folder and input that must be refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

// Nearly every line is a parsing case of its own: blanks, quotes, an empty value, number formats,
// comments and the empty line between sections. The list counts and the full texts expected by the
// write tests depend on it, so a change here has to be carried through to them.
const char kIni[] =
    "; settings of the device\r\n"
    "[Device]\r\n"
    "Model = QD250  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "Number=  42xyz\r\n"
    "Neg=-17\r\n"
    "Hex=0x1F\r\n"
    "Plus=+5\r\n"
    "Junk=abc\r\n"
    "\r\n"
    "[Fax]\r\n"
    "Retries=3\r\n"
    "; a comment in a section\r\n"
    "Station=Office\r\n";

class Profile : public ::testing::Test {
 protected:
  // Writing the file anew keeps one test's edits and deletions out of the next.
  void SetUp() override { tltest::WriteRootFile("c/cfg/dev.ini", kIni); }
  // Spelled in another case than the file on disk, so each use also relies on paths being matched
  // without regard to case.
  static constexpr const char* kFile = "C:\\CFG\\Dev.INI";
};

// Result of GetPrivateProfileString with lists shown as "a|b|" (each zero as '|').
std::string Get(const char* app, const char* key, const char* def, DWORD size, DWORD* count,
                const char* file = "C:\\CFG\\Dev.INI") {
  // Filled with '#' so that zeros written by the call stand out from untouched bytes, with four
  // bytes more than the call is told about.
  std::string buf(size + 4, '#');
  *count = GetPrivateProfileStringA(app, key, def, buf.data(), size, file);
  std::string out;
  // With both names given the result is a single value that ends at its first zero; otherwise it
  // is a list of names, which needs the loop below.
  if (app && key) return std::string(buf.c_str());
  for (DWORD i = 0; i < size; ++i) {
    out += buf[i] ? buf[i] : '|';
    // Two zeros in a row end a list. The break comes after both have been added, so "Fax" alone
    // shows as "Fax||" and an empty list as "||". The test on i keeps buf[i - 1] inside the
    // buffer.
    if (i > 0 && buf[i] == 0 && buf[i - 1] == 0) break;
  }
  return out;
}

TEST_F(Profile, GetStringCases) {
  struct Case {
    const char* app;
    const char* key;
    const char* def;
    DWORD size;
    std::string expect;
    // The call's return value: characters stored, without the terminating zero. For "QD250" in a
    // buffer of 4 that is 3, in a buffer of 1 it is 0.
    DWORD count;
  } cases[] = {
      {"Device", "Model", "d", 64, "QD250", 5},         // value trimmed
      {"DEVICE", "model", "d", 64, "QD250", 5},         // names case-insensitive
      {"Device", "Quoted", "d", 64, "  spaced  ", 10},  // one pair of quotes removed
      {"Device", "Single", "d", 64, "x", 1},
      {"Device", "Half", "d", 64, "\"open", 5},                // unmatched quote kept
      {"Device", "Empty", "d", 64, "", 0},                     // present but empty: no default
      {"Device", "Missing", "fallback  ", 64, "fallback", 8},  // default, trailing blanks trimmed
      {"Device", "Missing", nullptr, 64, "", 0},
      {"Nope", "Model", "def", 64, "def", 3},
      {"Device", "Model", "d", 4, "QD2", 3},  // truncated: size-1 with terminator
      {"Device", "Model", "d", 1, "", 0},
      {"Device", "Missing", "longdefault", 5, "long", 4},
      {"Fax", "Station", "", 64, "Office", 6},
      {"Fax", "; a comment in a section", "d", 64, "d", 1},  // comments are not keys
  };
  for (const Case& c : cases) {
    DWORD n = 0;
    EXPECT_EQ(Get(c.app, c.key, c.def, c.size, &n), c.expect) << c.app << "/" << c.key << "/" << c.size;
    EXPECT_EQ(n, c.count) << c.app << "/" << c.key << "/" << c.size;
  }
  DWORD n = 0;
  // A missing file still yields the default; only the last error tells it from a missing key.
  EXPECT_EQ(Get("Device", "Model", "none", 64, &n, "C:\\CFG\\missing.ini"), "none");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetPrivateProfileStringA("Device", "Model", "d", nullptr, 10, kFile), 0u);
  char one[1] = {'#'};
  EXPECT_EQ(GetPrivateProfileStringA("Device", "Model", "d", one, 0, kFile), 0u);
  EXPECT_EQ(one[0], '#');  // a size of 0 writes nothing
}

// The count includes the zero after each name but not the final one: "Device" and "Fax" give 7 + 4
// = 11. A list that does not fit is cut to make room for two closing zeros, so size 8 leaves 6
// letters. The default plays no part, and an unknown section gives an empty list.
TEST_F(Profile, SectionAndKeyLists) {
  struct Case {
    const char* app;
    DWORD size;
    std::string expect;
    DWORD count;
  } cases[] = {
      {nullptr, 64, "Device|Fax||", 11},
      {nullptr, 8, "Device||", 6},  // cut: ends with two zeros, size-2 returned
      {nullptr, 5, "Dev||", 3},
      {"fax", 64, "Retries|Station||", 16},
      {"Fax", 10, "Retries||", 8},  // cut after size-2 bytes
      {"Nope", 64, "||", 0},
  };
  for (const Case& c : cases) {
    DWORD n = 0;
    EXPECT_EQ(Get(c.app, nullptr, "def", c.size, &n), c.expect) << (c.app ? c.app : "(null)") << "/" << c.size;
    EXPECT_EQ(n, c.count) << (c.app ? c.app : "(null)") << "/" << c.size;
  }
  char buf[64];
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, kFile), 11u);
  DWORD n = GetPrivateProfileSectionA("FAX", buf, sizeof buf, kFile);
  // The section comes back as key=value entries without its comment line. Each entry ends in a
  // zero, 10 + 15 = 25 bytes, and the explicit length keeps those zeros in the expected string.
  EXPECT_EQ(std::string(buf, n), std::string("Retries=3\0Station=Office\0", 25));
  EXPECT_EQ(buf[n], 0);
}

// Digits are read up to the first character that does not fit, so 42xyz gives 42. Text with no
// number in it gives 0, not the default; the default is for a missing key or an empty value.
TEST_F(Profile, GetIntCases) {
  struct Case {
    const char* key;
    INT def;
    // The call returns unsigned, so negative values and negative defaults are expected in wrapped
    // form; -1 becomes 0xFFFFFFFF.
    UINT expect;
  } cases[] = {
      {"Number", 7, 42u}, {"Neg", 7, static_cast<UINT>(-17)},     {"Hex", 7, 0x1Fu}, {"Plus", 7, 5u}, {"Junk", 7, 0u},
      {"Empty", 7, 7u},   {"Missing", -1, static_cast<UINT>(-1)}, {"Model", 7, 0u},
  };
  for (const Case& c : cases) EXPECT_EQ(GetPrivateProfileIntA("Device", c.key, c.def, kFile), c.expect) << c.key;
  EXPECT_EQ(GetPrivateProfileIntA("fax", "RETRIES", 0, kFile), 3u);
  EXPECT_EQ(GetPrivateProfileIntA("Fax", "Retries", 9, "C:\\nowhere\\x.ini"), 9u);
}

// An existing key is changed in its place and keeps the file's spelling, "Retries" and not
// "retries". A new key goes to the end of its section, and a new section goes to the end of the
// file after an empty line.
TEST_F(Profile, WritesKeepCommentsAndLayout) {
  EXPECT_TRUE(WritePrivateProfileStringA("fax", "retries", "5", kFile));  // existing key, other case
  EXPECT_TRUE(WritePrivateProfileStringA("Fax", "Speed", "14400", kFile));
  EXPECT_TRUE(WritePrivateProfileStringA("New", "Key", "v", kFile));
  std::string text = tltest::ReadRootFile("c/cfg/dev.ini");
  EXPECT_EQ(
      text,
      "; settings of the device\r\n[Device]\r\nModel = QD250  \r\nQuoted=\"  spaced  \"\r\nSingle='x'\r\n"
      "Half=\"open\r\nEmpty=\r\nNumber=  42xyz\r\nNeg=-17\r\nHex=0x1F\r\nPlus=+5\r\nJunk=abc\r\n\r\n"
      "[Fax]\r\nRetries=5\r\n; a comment in a section\r\nStation=Office\r\nSpeed=14400\r\n\r\n[New]\r\nKey=v\r\n");
  DWORD n;
  EXPECT_EQ(Get("FAX", "speed", "", 64, &n), "14400");
  EXPECT_TRUE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, kFile));  // flush
}

TEST_F(Profile, DeletesKeysAndSections) {
  EXPECT_TRUE(WritePrivateProfileStringA("Fax", "Station", nullptr, kFile));
  DWORD n;
  EXPECT_EQ(Get("Fax", "Station", "gone", 64, &n), "gone");
  EXPECT_EQ(Get("Fax", nullptr, "", 64, &n), "Retries||");
  // A null key removes the whole section.
  EXPECT_TRUE(WritePrivateProfileStringA("DEVICE", nullptr, nullptr, kFile));
  EXPECT_EQ(Get(nullptr, nullptr, "", 64, &n), "Fax||");
  // The comment above [Device] stays, while the empty line before [Fax] goes with the deleted
  // section. The comment inside [Fax] outlives the key that followed it.
  EXPECT_EQ(tltest::ReadRootFile("c/cfg/dev.ini"),
            "; settings of the device\r\n[Fax]\r\nRetries=3\r\n; a comment in a section\r\n");
  EXPECT_TRUE(WritePrivateProfileStringA("Nope", "x", nullptr, kFile));  // deleting nothing is fine
  // Replaces the entire section. The literal's own terminator supplies the second zero that closes
  // the list.
  EXPECT_TRUE(WritePrivateProfileSectionA("Fax", "A=1\0B=2\0", kFile));
  EXPECT_EQ(Get("Fax", nullptr, "", 64, &n), "A|B||");
  EXPECT_TRUE(WritePrivateProfileSectionA("Fax", nullptr, kFile));
  EXPECT_EQ(Get(nullptr, nullptr, "", 64, &n), "||");
}

// Blanks around the caller's section and key names do not count, on reads
// and on writes, as blanks around the names in the file do not.
TEST_F(Profile, BlanksAroundCallersNamesAreTrimmed) {
  struct Read {
    const char* app;
    const char* key;
    const char* expect;
  } reads[] = {
      {" Device ", "Model", "QD250"},  // section padded
      {"Device", " Model ", "QD250"},  // key padded
      {"\tFax\t", "\tStation ", "Office"},
      {"  fax", "retries  ", "3"},  // with a change of case
      {" ", "Model", "none"},       // blanks only name no section of the file
  };
  for (const Read& r : reads) {
    DWORD n;
    EXPECT_EQ(Get(r.app, r.key, "none", 64, &n), r.expect) << "[" << r.app << "] [" << r.key << "]";
  }
  EXPECT_EQ(GetPrivateProfileIntA(" Fax ", " Retries ", 9, kFile), 3u);
  char buf[64];
  DWORD n = GetPrivateProfileSectionA(" Fax ", buf, sizeof buf, kFile);
  EXPECT_EQ(std::string(buf, n), std::string("Retries=3\0Station=Office\0", 25));
  EXPECT_EQ(Get(" Fax ", nullptr, "", 64, &n), "Retries|Station||");

  // Writes: one section, one key, however the names are padded.
  const char* kNew = "C:\\CFG\\new.ini";
  // The first write creates the file, and the section name is stored without its blanks. The
  // writes that follow must all land in that one section, whatever their padding or case.
  EXPECT_TRUE(WritePrivateProfileStringA(" Sec ", "K", "1", kNew));
  EXPECT_TRUE(WritePrivateProfileStringA(" Sec ", " K ", "2", kNew));
  EXPECT_TRUE(WritePrivateProfileStringA("Sec", "K2 ", "3", kNew));
  EXPECT_TRUE(WritePrivateProfileStringA("\tsec", " Gone", "x", kNew));
  EXPECT_TRUE(WritePrivateProfileStringA("sec ", "gone ", nullptr, kNew));  // delete a padded key
  // K was overwritten rather than added twice, and Gone was written and then removed.
  EXPECT_EQ(tltest::ReadRootFile("c/cfg/new.ini"), "[Sec]\r\nK=2\r\nK2=3\r\n");
  EXPECT_TRUE(WritePrivateProfileStringA(" Fax ", " Station ", nullptr, kFile));
  EXPECT_TRUE(WritePrivateProfileStringA("  Device", nullptr, nullptr, kFile));  // delete a padded section
  EXPECT_EQ(tltest::ReadRootFile("c/cfg/dev.ini"),
            "; settings of the device\r\n[Fax]\r\nRetries=3\r\n; a comment in a section\r\n");
}

TEST_F(Profile, BareNamesLiveInTheWindowsFolderAndBadInputIsRefused) {
  // A name without a folder refers to the Windows folder; the full path built below must reach the
  // same file, again in another case.
  EXPECT_TRUE(WritePrivateProfileStringA("Sec", "Key", "val", "zylocal.ini"));
  char win[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(win, sizeof win), 0u);
  std::string path = std::string(win) + "\\ZYLOCAL.INI";
  DWORD n;
  EXPECT_EQ(Get("sec", "key", "", 64, &n, path.c_str()), "val");
  EXPECT_TRUE(WriteProfileStringA("windows", "device", "Fax,winspool,FAX:"));
  char buf[64];
  // "Fax,winspool,FAX:" has 4 + 9 + 4 = 17 characters.
  EXPECT_EQ(GetProfileStringA("Windows", "Device", "", buf, sizeof buf), 17u);
  EXPECT_EQ(GetProfileIntA("windows", "nothing", 12), 12u);

  // Values and names that would add lines of their own are refused; the file is unchanged.
  std::string before = tltest::ReadRootFile("c/cfg/dev.ini");
  EXPECT_FALSE(WritePrivateProfileStringA("Fax", "K", "v\r\n[Evil]\r\nx=1", kFile));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WritePrivateProfileStringA("Fax]\r\n[X", "K", "v", kFile));
  // With '=' in the name the line would read a=b=v, which parses as key "a" with the value "b=v".
  EXPECT_FALSE(WritePrivateProfileStringA("Fax", "a=b", "v", kFile));
  EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "K", "v", kFile));
  // A missing folder is reported and not created.
  EXPECT_FALSE(WritePrivateProfileStringA("Fax", "K", "v", "C:\\no\\such\\dir.ini"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(WritePrivateProfileStringA("Fax", "K", "v", "C:\\bad|name.ini"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
  ASSERT_TRUE(SetFileAttributesA(kFile, FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(WritePrivateProfileStringA("Fax", "K", "v", kFile));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // One comparison at the end covers all the refused writes to this file, including the one
  // stopped by the read-only attribute.
  EXPECT_EQ(tltest::ReadRootFile("c/cfg/dev.ini"), before);
}

}  // namespace
