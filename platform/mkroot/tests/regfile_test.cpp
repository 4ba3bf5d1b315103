// The REGEDIT4 reader: each value form read and written through the layer's
// registry and read back, each bad form refused with its line and nothing
// kept of the file, and the refresh rule (absent values only, no deletions).
#include "regfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/sysinfo.h"
#include "windows.h"

namespace {

// The tests write below this one key of HKEY_LOCAL_MACHINE, and the fixture removes it before and
// after each test.
const char kBase[] = "Software\\Tessaline\\RegFileTest";

// Deletes from the leaves up, because RegDeleteKeyA on NT refuses a key that still has subkeys.
// The index stays 0, since each deleted child moves the next one into its place. A key that is not
// there is skipped, so the first call on a clean registry does nothing.
void DeleteTree(HKEY parent, const std::string& path) {
  HKEY k;
  if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
  char name[256];
  while (RegEnumKeyA(k, 0, name, sizeof name) == ERROR_SUCCESS) DeleteTree(k, name);
  RegCloseKey(k);
  RegDeleteKeyA(parent, path.c_str());
}

// Puts each test on a fixed identity and an empty test key. Tests feed text to Import, which
// parses and applies it as a lay-out would, and check the outcome with Read and KeyExists, which
// go through the Windows registry calls.
class RegFile : public ::testing::Test {
 protected:
  // Code page 936, whatever another test of this process made of the root.
  void SetUp() override {
    // The layer is given the address of a member, so the fixture must take it back before it is
    // destroyed.
    tl::SetIdentityForTesting(&identity_);
    DeleteTree(HKEY_LOCAL_MACHINE, kBase);
  }
  void TearDown() override {
    // Cleans up while the test identity is still in force, and then hands the process back its
    // own.
    DeleteTree(HKEY_LOCAL_MACHINE, kBase);
    tl::SetIdentityForTesting(nullptr);
  }
  tl::Identity identity_;

  // Parses and applies one file; the parse error when it fails.
  std::string Import(const std::string& text, bool fresh = true, mkroot::RegCounts* counts = nullptr) {
    // Parsing fills the whole list before anything is applied, so a text with a bad line returns
    // its error with the registry untouched.
    std::vector<mkroot::RegOp> ops;
    std::string error;
    if (!mkroot::ParseRegFile(text, "t.reg", &ops, &error)) return error;
    mkroot::RegCounts c;
    // A caller that passes no counts still needs somewhere for them to go, hence the local one.
    if (!mkroot::ApplyRegOps(ops, fresh, counts ? counts : &c, &error)) return error;
    return {};
  }

  // A value of HKLM\<kBase>\<sub> through the ANSI call: type and bytes.
  static bool Read(const std::string& sub, const char* name, DWORD* type, std::string* bytes) {
    HKEY k;
    std::string path = std::string(kBase) + (sub.empty() ? "" : "\\" + sub);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    BYTE buf[256];
    DWORD cb = sizeof buf;
    // cb goes in as the size of buf and comes back as the size of the data.
    LONG rc = RegQueryValueExA(k, name, nullptr, type, buf, &cb);
    // Closed before the result is looked at, so the key is released on the failing path too.
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return false;
    // The length comes from cb and not from a terminating zero, so zeros inside and at the end of
    // a value are kept and can be compared.
    bytes->assign(reinterpret_cast<char*>(buf), cb);
    return true;
  }

  static bool KeyExists(const std::string& sub) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kBase) + "\\" + sub).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
      return false;
    RegCloseKey(k);
    return true;
  }
};

const std::string kHead = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Tessaline\\RegFileTest]\r\n";

TEST_F(RegFile, EachValueFormReadsBackAsWritten) {
  struct Case {
    const char* line;  // the value line(s) under the test key
    const char* name;  // the value read back
    DWORD type;
    // Built with an explicit length because the data holds zeros: "QD250" is five characters and
    // its terminator, so 6. A dword is in little-endian order, so 1c reads back as 1c 00 00 00.
    std::string bytes;  // as the ANSI call gives them (code page 936)
    const char* why;
  } cases[] = {
      {"\"Text\"=\"QD250\"", "Text", REG_SZ, std::string("QD250\0", 6), "plain text"},
      {"\"Path\"=\"C:\\\\WINDOWS \\\"x\\\"\"", "Path", REG_SZ, std::string("C:\\WINDOWS \"x\"\0", 15),
       "the two escapes"},
      {"@=\"default\"", "", REG_SZ, std::string("default\0", 8), "the key's default value"},
      {"\"Chinese\"=\"\xE4\xB8\xAD\xE6\x96\x87\"", "Chinese", REG_SZ, std::string("\xD6\xD0\xCE\xC4\0", 5),
       "UTF-8 source text reaches code page 936 callers"},
      {"\"Type\"=dword:0000001c", "Type", REG_DWORD, std::string("\x1c\0\0\0", 4), "eight digits"},
      {"\"Short\"=dword:1C", "Short", REG_DWORD, std::string("\x1c\0\0\0", 4), "fewer digits, upper case"},
      {"\"Max\"=dword:ffffffff", "Max", REG_DWORD, std::string("\xff\xff\xff\xff", 4), "the largest"},
      {"\"Bin\"=hex:01,02,ff", "Bin", REG_BINARY, std::string("\x01\x02\xff", 3), "binary"},
      {"\"Empty\"=hex:", "Empty", REG_BINARY, std::string(), "no bytes"},
      {"\"Long\"=hex:01,02,\\\r\n  03,04,\\\r\n  05", "Long", REG_BINARY, std::string("\x01\x02\x03\x04\x05", 5),
       "continuation lines"},
      {"\"Expand\"=hex(2):25,53,59,53,25,00", "Expand", REG_EXPAND_SZ, std::string("%SYS%\0", 6),
       "expandable text as code page bytes"},
      {"\"Multi\"=hex(7):61,00,d6,d0,00,00", "Multi", REG_MULTI_SZ, std::string("a\0\xD6\xD0\0\0", 6),
       "multi-text with a code page 936 character"},
      {"\"Q\"=hex(b):01,00,00,00,00,00,00,00", "Q", REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8),
       "any type by number"},
      {"  \"Spaced\" = \"x\"  ", "Spaced", REG_SZ, std::string("x\0", 2), "blanks around the parts"},
  };
  // The cases write different names under one key, so no case reads back a value left by another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(Import(kHead + c.line + "\r\n"), "");
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(Read("", c.name, &type, &bytes));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST_F(RegFile, KeysCommentsAndDeletions) {
  // The header is accepted after a UTF-8 byte order mark and a blank line, and A\B is created
  // without a line for A.
  ASSERT_EQ(Import("\xEF\xBB\xBF\nREGEDIT4\n; a comment\n\n"
                   "[HKEY_LOCAL_MACHINE\\Software\\Tessaline\\RegFileTest\\A\\B]\n"
                   "   ; an indented comment\n"
                   "\"v\"=\"1\"\n"
                   "\"w\"=\"2\"\n"
                   "[hkey_local_machine\\Software\\Tessaline\\RegFileTest\\C]\n"),
            "");
  EXPECT_TRUE(KeyExists("A\\B"));
  EXPECT_TRUE(KeyExists("C")) << "root names in any case; a key with no values";
  // A fresh root: deletions apply, the subtree too.
  mkroot::RegCounts counts;
  // Neither "gone" nor "never" exists under C, so both deletions have nothing to do and the count
  // below is 1, for the key A; its subkey B is not counted separately.
  ASSERT_EQ(Import("REGEDIT4\n[-HKEY_LOCAL_MACHINE\\Software\\Tessaline\\RegFileTest\\A]\n"
                   "[HKEY_LOCAL_MACHINE\\Software\\Tessaline\\RegFileTest\\C]\n\"gone\"=-\n\"never\"=-\n",
                   true, &counts),
            "");
  EXPECT_FALSE(KeyExists("A"));
  EXPECT_EQ(counts.deleted, 1) << "values that are not there are no error";
  ASSERT_EQ(Import("REGEDIT4\n[-HKEY_LOCAL_MACHINE\\Software\\Tessaline\\RegFileTest\\Never]\n"), "");
}

// A refresh writes what is absent and keeps what is there; it deletes nothing.
TEST_F(RegFile, RefreshKeepsValuesAndSkipsDeletions) {
  // Imported as a fresh root to set up the state the refresh meets: one value that also has a
  // default, and a key the defaults delete.
  ASSERT_EQ(Import(kHead + "\"Kept\"=\"changed since\"\n[HKEY_LOCAL_MACHINE\\Software\\Tessaline\\RegFileTest\\D]\n"
                           "\"x\"=\"y\"\n"),
            "");
  const std::string defaults = kHead +
                               "\"Kept\"=\"default\"\n\"New\"=dword:00000007\n"
                               "[-HKEY_LOCAL_MACHINE\\Software\\Tessaline\\RegFileTest\\D]\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Tessaline\\RegFileTest\\E]\n\"x\"=-\n";
  mkroot::RegCounts counts;
  // Passing false for fresh makes this a refresh. Of the two values, Kept is there already and
  // counts as kept, New is absent and counts as written, and both deletions are passed over.
  ASSERT_EQ(Import(defaults, false, &counts), "");
  DWORD type;
  std::string bytes;
  ASSERT_TRUE(Read("", "Kept", &type, &bytes));
  EXPECT_EQ(bytes, std::string("changed since\0", 14));
  ASSERT_TRUE(Read("", "New", &type, &bytes));
  EXPECT_EQ(bytes, std::string("\x07\0\0\0", 4));
  EXPECT_TRUE(KeyExists("D"));
  // The key alone could have been made again, so the value in it is looked for as well.
  ASSERT_TRUE(Read("D", "x", &type, &bytes));
  EXPECT_EQ(counts.kept, 1);
  EXPECT_EQ(counts.written, 1);
  EXPECT_EQ(counts.deleted, 0);
}

TEST_F(RegFile, BadLinesAreRefusedWithTheirLineAndNothingIsKept) {
  struct Case {
    std::string text;
    const char* error;  // the start of the message
  } cases[] = {
      {"Windows Registry Editor Version 5.00\n", "t.reg:1: not a REGEDIT4 file"},
      {"", "t.reg:1: not a REGEDIT4 file"},
      {"\n\nREGEDIT\n", "t.reg:3: not a REGEDIT4 file"},
      {"REGEDIT4\n\"v\"=\"x\"\n", "t.reg:2: a value before any [key]"},
      {"REGEDIT4\n[HKEY_NOWHERE\\X]\n", "t.reg:2: unknown root key \"HKEY_NOWHERE\""},
      {"REGEDIT4\n[HKLM\\X]\n", "t.reg:2: unknown root key \"HKLM\""},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X\n", "t.reg:2: a key line must end with \"]\""},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", "t.reg:2: an empty part in the key name"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n", "t.reg:2: a key name part over 255"},
      {"REGEDIT4\n[-HKEY_LOCAL_MACHINE]\n", "t.reg:2: a whole root key cannot be deleted"},
      {"REGEDIT4\n[-HKEY_LOCAL_MACHINE\\X]\n\"v\"=\"1\"\n", "t.reg:3: a value under a key that is being deleted"},
      {kHead + "\"v\"=\"a\\nb\"\n", "t.reg:4: unknown escape \\n"},
      {kHead + "\"v\"=\"open\n", "t.reg:4: a text without its closing quote"},
      {kHead + "\"v\"=\"x\" trailing\n", "t.reg:4: text after the closing quote"},
      {kHead + "\"v\"\n", "t.reg:4: expected \"=\" after the value name"},
      {kHead + "\"\"=\"x\"\n", "t.reg:4: an empty value name"},
      {kHead + "\"v\"=dword:123456789\n", "t.reg:4: dword: takes one to eight hex digits"},
      {kHead + "\"v\"=dword:\n", "t.reg:4: dword: takes one to eight hex digits"},
      {kHead + "\"v\"=dword:12g4\n", "t.reg:4: dword: takes one to eight hex digits"},
      {kHead + "\"v\"=hex:01,zz\n", "t.reg:4: \"zz\" is not a hex byte"},
      {kHead + "\"v\"=hex:01,,02\n", "t.reg:4: \"\" is not a hex byte"},
      {kHead + "\"v\"=hex:123\n", "t.reg:4: \"123\" is not a hex byte"},
      {kHead + "\"v\"=hex(2:00\n", "t.reg:4: hex data is written"},
      {kHead + "\"v\"=hex(zz):00\n", "t.reg:4: hex data is written"},
      {kHead + "\"v\"=hex:01,\\\n", "t.reg:4: a continued line without its next line"},
      {kHead + "\"v\"=hex:01,\\\n\n  02\n", "t.reg:4: a continued line without its next line"},
      {kHead + "\"v\"=hex:01,\\\n  02,\\\n  0x\n", "t.reg:4: \"0x\" is not a hex byte"},
      {kHead + "\"v\"=\"\xFF\xFE\"\n", "t.reg:4: a text that is not UTF-8"},
      {kHead + "\"v\"=string:x\n", "t.reg:4: unknown value form"},
      {kHead + "v=\"x\"\n", "t.reg:4: expected a [key], a value or a ; comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One entry is there beforehand, so a size of 1 afterwards shows that the parser neither added
    // operations from the bad file nor dropped those gathered earlier.
    std::vector<mkroot::RegOp> ops(1);  // what a file read before left
    std::string error;
    EXPECT_FALSE(mkroot::ParseRegFile(c.text, "t.reg", &ops, &error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(ops.size(), 1u) << "nothing of a bad file is taken";
  }
  // The good lines before a bad one are not written either.
  EXPECT_NE(Import(kHead + "\"Good\"=\"1\"\n[HKEY_LOCAL_MACHINE\\Software\\Tessaline\\RegFileTest\\Sub]\n\"Bad\"=x\n"),
            "");
  DWORD type;
  std::string bytes;
  EXPECT_FALSE(Read("", "Good", &type, &bytes));
  EXPECT_FALSE(KeyExists("Sub"));
}

}  // namespace
