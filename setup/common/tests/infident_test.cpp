// INF identities: the "InfID:" line in ANSI and UTF-16 copies, line
// bounds, the deletion of a GUID's copies and the comparison of files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "setupcommon.h"
#include "tltest.h"
#include "windows.h"

namespace {

// A well-formed identity has 36 characters between the braces, 38 with them; the rows with 35 and
// 37 test both sides of that length.
const char kGuid[] = "{5F0C93A8-7B12-4E6D-8C45-D9A2E1C70B37}";
const char kOther[] = "{11111111-2222-3333-4444-555555555555}";

// Widens ASCII to little-endian UTF-16 by putting a zero byte after each character, with the byte
// order mark FF FE in front when asked for.
std::string Utf16(const std::string& ascii, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The marker and a complete GUID have to stand on the same line. A bad line does not end the
// search, as the row with 35 characters and then a good line shows. The 70000-byte lines exceed 64
// KiB (65536) and are passed over whole, yet the line after one is still read. In the row with
// NULs inside the braces the two NULs replace the characters "93", so the length stays right and
// the content alone is wrong.
TEST(ReadInfIdentity, LinesAndForms) {
  const std::string g = kGuid;
  const struct {
    std::string bytes;
    std::string identity;
    const char* why;
  } cases[] = {
      {"; InfID: " + g + "\r\n[Version]\r\n", g, "ANSI"},
      {Utf16("; InfID: " + g + "\r\n[Version]\r\n", true), g, "UTF-16 with BOM"},
      {Utf16("; InfID: " + g + "\r\n", false), "", "UTF-16 without BOM is no text"},
      {"; InfID: {5F0C93A8-7B12-4E6D-8C45-D9A2E1C70B3}\n; InfID: " + g + "\n", g, "35 inside, then a good line"},
      {"; InfID: {5F0C93A8-7B12-4E6D-8C45-D9A2E1C70B371}\n", "", "37 inside"},
      {"; InfID: }" + g.substr(1) + "\n", "", "a } before the {"},
      {"; InfID: none\n; " + g + "\n", "", "the GUID only on another line"},
      {std::string(9000, 'x') + "; InfID: " + g + std::string(1000, 'y') + "\n", g, "marker past byte 129"},
      {std::string(70000, 'x') + "; InfID: " + g + "\n", "", "a line over 64 KiB is skipped whole"},
      {std::string(70000, 'x') + "\n; InfID: " + g + "\n", g, "the next line after a long one"},
      {"[Version]\r; InfID: " + g + "\r[x]\r", g, "CR-only line ends"},
      {std::string("; Inf\0ID: ", 10) + g + "\n", "", "a NUL in the marker"},
      {"; InfID: {5F0C" + std::string("\0\0", 2) + g.substr(7) + "\n", "", "a NUL inside the braces"},
      {"", "", "empty file"},
      {"; infid: " + g + "\n", "", "the marker's case"},
  };
  for (const auto& c : cases) {
    tltest::WriteRootFile("c/T/a.inf", c.bytes);
    // The 64 bytes hold the 38 characters and their NUL. The field is cleared for each row so that
    // no identity is left over from the row before.
    char field[64] = {};
    const int got = ReadInfIdentity("C:\\T\\a.inf", field);
    // The field is looked at only when the call reports success, so its content after a failure is
    // left open.
    EXPECT_EQ(got ? std::string(field) : std::string(), c.identity) << c.why;
    EXPECT_EQ(got, c.identity.empty() ? 0 : 1) << c.why;
  }
  char field[64];
  EXPECT_EQ(ReadInfIdentity("C:\\T\\missing.inf", field), 0);
}

TEST(FileContainsText, ExactCaseWithinALine) {
  // The file is UTF-16 and the text searched for is ANSI, so a match shows that the file is
  // decoded before the search.
  tltest::WriteRootFile("c/T/b.inf", Utf16("[Version]\r\nClass=Printer\r\n", true));
  EXPECT_EQ(FileContainsText("C:\\T\\b.inf", "Class=Printer"), 1);
  EXPECT_EQ(FileContainsText("C:\\T\\b.inf", "class=printer"), 0);
  EXPECT_EQ(FileContainsText("C:\\T\\b.inf", "Version]\r\nClass"), 0);  // never across lines
  EXPECT_EQ(FileContainsText("C:\\T\\b.inf", ""), 0);
  EXPECT_EQ(FileContainsText("C:\\T\\none.inf", "x"), 0);
}

// FilesEqual against cmp on the host copies of the same files.
TEST(FilesEqual, AgreesWithCmp) {
  std::string base;
  // Gives 600 bytes of changing values, enough for the longest file compared, 512 + 1 bytes.
  for (int i = 0; i < 600; ++i) base += static_cast<char>(i * 7);
  // The sizes lie on and around 256 and at its double, where a comparison in blocks of that size
  // would go wrong at an edge.
  const int sizes[] = {0, 255, 256, 257, 512};
  for (int n : sizes) {
    const std::string a = base.substr(0, n);
    std::string changed = a;
    // Flips one bit of the last byte, so the difference is found only by reading to the end. At
    // size 0 there is no byte to change, and the pair is simply equal.
    if (n) changed[n - 1] ^= 1;
    // In the third pair the first file is a prefix of the second and one byte shorter, so the
    // lengths have to count as well.
    const std::string pairs[][2] = {{a, a}, {a, changed}, {a, base.substr(0, n + 1)}};
    for (const auto& p : pairs) {
      tltest::WriteRootFile("c/T/x.bin", p[0]);
      tltest::WriteRootFile("c/T/y.bin", p[1]);
      const std::string cmd = "cmp -s '" + tltest::Root() + "/c/T/x.bin' '" + tltest::Root() + "/c/T/y.bin'";
      const int same = system(cmd.c_str()) == 0 ? 1 : 0;
      EXPECT_EQ(FilesEqual("C:\\T\\x.bin", "C:\\T\\y.bin"), same) << n;
      // Files that differ are an answer and not an error: a result of 0 with last error 0 means
      // different, while 0 with another code means that a file could not be compared.
      EXPECT_EQ(GetLastError(), 0u);
    }
  }
  EXPECT_EQ(FilesEqual("C:\\T\\x.bin", "C:\\T\\missing.bin"), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Share mode 0 keeps others from opening the file while this handle is held. FilesEqual then
  // reports ERROR_OPEN_FAILED, which sets this case apart from a missing file.
  HANDLE held = CreateFileA("C:\\T\\y.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FilesEqual("C:\\T\\x.bin", "C:\\T\\y.bin"), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPEN_FAILED));
  CloseHandle(held);
}

void SetVersion(const char* v) {
  tltest::WriteRootFile(".tessaline/system.ini", std::string("[System]\nVersion=") + v + "\n");
}

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// The "InfID:" line decides and not the GUID as such: oem14.inf carries the GUID on its ClassGUID
// line and stays. The name counts too, since usbprint.inf has the right identity but is no oem
// copy.
TEST(DeleteInfFilesByIdentity, OwnIdentityOnly) {
  SetVersion("xp");
  const std::string g = kGuid;
  tltest::WriteRootFile("c/WINDOWS/inf/oem12.inf", Utf16("; InfID: " + g + "\r\n[Version]\r\n", true));
  tltest::WriteRootFile("c/WINDOWS/inf/oem12.PNF", "pnf");
  tltest::WriteRootFile("c/WINDOWS/inf/oem13.inf", std::string("; InfID: ") + kOther + "\r\n");
  tltest::WriteRootFile("c/WINDOWS/inf/oem14.inf", "; InfID: none\r\nClassGUID=" + g + "\r\n");
  tltest::WriteRootFile("c/WINDOWS/inf/usbprint.inf", "; InfID: " + g + "\r\n");  // not a copy
  // The PNF beside a deleted INF has to go even when it is read-only.
  ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\inf\\oem12.PNF", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(DeleteInfFilesByIdentity(kGuid), 1);
  EXPECT_FALSE(Exists("C:\\WINDOWS\\inf\\oem12.inf"));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\inf\\oem12.PNF"));
  EXPECT_TRUE(Exists("C:\\WINDOWS\\inf\\oem13.inf"));
  EXPECT_TRUE(Exists("C:\\WINDOWS\\inf\\oem14.inf"));
  EXPECT_TRUE(Exists("C:\\WINDOWS\\inf\\usbprint.inf"));
  // A second run finds nothing to delete and returns 0, although usbprint.inf still carries the
  // identity.
  EXPECT_EQ(DeleteInfFilesByIdentity(kGuid), 0);
}

// The folder searched depends on the system. On 98 it is inf\other, where the file needs no oem
// name, and a matching oem2.inf in inf itself stays. On NT 4 the same oem2.inf is left alone and
// the result is 0.
TEST(DeleteInfFilesByIdentity, On98TheOtherFolderAndNoneOnNt4) {
  const std::string line = std::string("; InfID: ") + kGuid + "\r\n";
  SetVersion("98");
  tltest::WriteRootFile("c/WINDOWS/inf/other/VorelZY50.INF", line);
  tltest::WriteRootFile("c/WINDOWS/inf/oem2.inf", line);
  EXPECT_EQ(DeleteInfFilesByIdentity(kGuid), 1);
  EXPECT_FALSE(Exists("C:\\WINDOWS\\inf\\other\\VorelZY50.INF"));
  EXPECT_TRUE(Exists("C:\\WINDOWS\\inf\\oem2.inf"));
  SetVersion("nt4");
  EXPECT_EQ(DeleteInfFilesByIdentity(kGuid), 0);
  EXPECT_TRUE(Exists("C:\\WINDOWS\\inf\\oem2.inf"));
}

// The copies compared share their identity with the medium's INF and differ in content. On XP
// oem3.inf is byte for byte the same and stays, while oem4.inf goes with its PNF. On 98 the
// identical copy goes too.
TEST(RemoveStaleInfCopies, IdenticalCopyKeptOnXpDeletedOn98) {
  const std::string g = kGuid;
  const std::string fresh = "; InfID: " + g + "\r\nDriverVer=2\r\n";
  const std::string old = "; InfID: " + g + "\r\nDriverVer=1\r\n";
  SetVersion("xp");
  tltest::WriteRootFile("c/Medium/zy.inf", fresh);
  tltest::WriteRootFile("c/WINDOWS/inf/oem3.inf", fresh);
  tltest::WriteRootFile("c/WINDOWS/inf/oem4.inf", old);
  tltest::WriteRootFile("c/WINDOWS/inf/oem4.PNF", "p");
  EXPECT_EQ(RemoveStaleInfCopies("C:\\Medium\\zy.inf"), 1);
  EXPECT_TRUE(Exists("C:\\WINDOWS\\inf\\oem3.inf"));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\inf\\oem4.inf"));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\inf\\oem4.PNF"));
  SetVersion("98");
  tltest::WriteRootFile("c/WINDOWS/inf/other/a.inf", fresh);
  tltest::WriteRootFile("c/WINDOWS/inf/other/b.inf", old);
  // Two copies are deleted and the result is still 1, so it is a flag and not a count.
  EXPECT_EQ(RemoveStaleInfCopies("C:\\Medium\\zy.inf"), 1);
  EXPECT_FALSE(Exists("C:\\WINDOWS\\inf\\other\\a.inf"));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\inf\\other\\b.inf"));
  // An INF without an identity gives nothing to look for, so the result is 0.
  tltest::WriteRootFile("c/Medium/none.inf", "[Version]\r\n");
  EXPECT_EQ(RemoveStaleInfCopies("C:\\Medium\\none.inf"), 0);
}

TEST(DeleteDriverDatabaseCache, ReadOnlyFilesGo) {
  tltest::WriteRootFile("c/WINDOWS/inf/drvdata.bin", "d");
  tltest::WriteRootFile("c/WINDOWS/inf/drvidx.bin", "i");
  ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\inf\\drvdata.bin", FILE_ATTRIBUTE_READONLY));
  // Read-only together with system: both cache files need their attributes cleared before Windows
  // lets them be deleted.
  ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\inf\\drvidx.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
  DeleteDriverDatabaseCache();
  EXPECT_FALSE(Exists("C:\\WINDOWS\\inf\\drvdata.bin"));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\inf\\drvidx.bin"));
  DeleteDriverDatabaseCache();  // nothing left: no harm
}

}  // namespace
