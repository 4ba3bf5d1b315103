// Settings in the registry, orvik4.ini and zylocal.ini.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "zysrvc.h"

namespace {

// The default value of a registry key, or "<none>".
std::string RegText(HKEY hive, const std::string& path) {
  HKEY k = nullptr;
  // Each setting is a key of its own with the text in its default value, so the path ends in the
  // name of the setting.
  if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<none>";
  char buf[600] = {};
  // One byte less than the zeroed buffer, so the text stays terminated even if it was stored
  // without its zero.
  DWORD type = 0, size = sizeof(buf) - 1;
  LONG rc = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "<none>";
}

std::string Read(const char* section, const char* key, const char* def = "dflt", WORD len = 256) {
  char buf[600];
  // The filler makes strlen depend on the zero written by the call. The returned length does not
  // count that zero.
  std::memset(buf, '#', sizeof buf);
  WORD n = ZySrvcReadProfileStr(section, key, buf, len, def);
  EXPECT_EQ(n, std::strlen(buf));
  return buf;
}

// Both branches end in a backslash, so section and setting are simply appended.
const std::string kShared = "Software\\Vorel\\Tessaline4\\Shared\\";
const std::string kServer = "Software\\Vorel\\Tessaline4\\Server\\";

TEST(Profile, SectionsResolveToTheirStore) {
  struct Case {
    const char* section;
    HKEY hive;
    std::string path;
  };
  const Case cases[] = {
      {"Common", HKEY_LOCAL_MACHINE, kShared + "Common\\Key"},
      {"TIMEOUTS", HKEY_LOCAL_MACHINE, kShared + "TIMEOUTS\\Key"},
      {"setup", HKEY_LOCAL_MACHINE, kServer + "setup\\Key"},
      {"RJ-TOV", HKEY_LOCAL_MACHINE, kServer + "RJ-TOV\\Key"},
      {"Monitor Position", HKEY_CURRENT_USER, kShared + "Monitor Position\\Key"},
      {"window placement/Main Frame", HKEY_CURRENT_USER, kShared + "window placement/Main Frame\\Key"},
      {"Debug Log/faxif", HKEY_LOCAL_MACHINE, kShared + "Debug Log/faxif\\Key"},
  };
  // Each section goes through the whole cycle of missing, written, read and deleted, so the
  // settings must not exist beforehand. The slash in some names is an ordinary character in a
  // registry key name and opens no further level.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    EXPECT_EQ(ZySrvcProfileKeyExist(c.section, "Key"), 0);
    EXPECT_EQ(Read(c.section, "Key"), "dflt");
    // The section name serves as the value, so a read that lands in another section would show.
    EXPECT_EQ(ZySrvcWrtProfileString(c.section, "Key", c.section), 0);
    EXPECT_EQ(RegText(c.hive, c.path), c.section);
    EXPECT_EQ(Read(c.section, "Key"), c.section);
    EXPECT_EQ(ZySrvcProfileKeyExist(c.section, "Key"), 1);
    // A null key asks whether the section itself exists.
    EXPECT_EQ(ZySrvcProfileKeyExist(c.section, nullptr), 1);
    EXPECT_EQ(ZySrvcDeleteProfileKey(c.section, "Key"), 0);
    EXPECT_EQ(ZySrvcProfileKeyExist(c.section, "Key"), 0);
    EXPECT_EQ(Read(c.section, "Key"), "dflt");
  }
  // The per-user section is not in the machine-wide hive.
  EXPECT_EQ(ZySrvcWrtProfileString("Window Placement/x", "K", "v"), 0);
  EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kShared + "Window Placement/x\\K"), "<none>");
}

TEST(Profile, UnknownSectionIsRecorded) {
  EXPECT_EQ(Read("Gadgets", "Colour", "blue"), "blue");
  // A mere read of an unknown section leaves this record. The write below still works and lands in
  // the shared branch.
  EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kShared + "Missing Section\\Gadgets"), "1");
  EXPECT_EQ(ZySrvcWrtProfileString("Gadgets", "Colour", "red"), 0);
  EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kShared + "Gadgets\\Colour"), "red");
  EXPECT_EQ(Read("Missing Section", "Gadgets"), "1");
}

TEST(Profile, ReadsCutAndTerminate) {
  ASSERT_EQ(ZySrvcWrtProfileString("Device", "Name", "ABCDEFGHIJ"), 0);
  // The length includes the terminating zero: 5 leaves room for 4 characters. Defaults are cut the
  // same way.
  EXPECT_EQ(Read("Device", "Name", "", 5), "ABCD");
  EXPECT_EQ(Read("Device", "Missing", "0123456789", 4), "012");
  EXPECT_EQ(Read("Device", "Missing", nullptr), "");
  char buf[4] = {'x', 'x', 'x', 'x'};
  // With length 0 there is no room even for the terminating zero, so the buffer must stay as it
  // was.
  EXPECT_EQ(ZySrvcReadProfileStr("Device", "Name", buf, 0, "d"), 0);  // nothing written
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(ZySrvcReadProfileStr("Device", "Name", nullptr, 10, "d"), 0);
  EXPECT_EQ(ZySrvcReadLocalProfileString("S", "K", buf, 0, "d"), 0u);
  EXPECT_EQ(buf[0], 'x');

  // A setting longer than the 512 bytes read is cut to them.
  std::string big(700, 'q');
  ASSERT_EQ(ZySrvcWrtProfileString("Device", "Big", big.c_str()), 0);
  // 600 bytes would hold more, so the limit of 512 comes from the read and not from the caller.
  EXPECT_EQ(Read("Device", "Big", "", 600).size(), 512u);
}

TEST(Profile, Numbers) {
  EXPECT_EQ(ZySrvcReadProfileInt("Timeouts", "Send", 300), 300u);
  ASSERT_EQ(ZySrvcWrtProfileInt("Timeouts", "Send", 65535), 0);
  EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kShared + "Timeouts\\Send"), "65535");
  EXPECT_EQ(ZySrvcReadProfileInt("Timeouts", "Send", 1), 65535u);
  const struct {
    const char* text;
    // Digits count up to the first other character, so 12abc gives 12. Text that does not start
    // with a digit gives 0, not the default 99, which is for a missing setting.
    DWORD value;
  } cases[] = {{"12abc", 12}, {"abc", 0}, {"", 0}, {"-5", 0}, {"007", 7}};
  for (const auto& c : cases) {
    ASSERT_EQ(ZySrvcWrtProfileString("Timeouts", "T", c.text), 0);
    EXPECT_EQ(ZySrvcReadProfileInt("Timeouts", "T", 99), c.value) << c.text;
  }
}

TEST(Profile, PublicLivesInOrvik4Ini) {
  EXPECT_EQ(ZySrvcProfileKeyExist("Public", "Model"), 0);
  EXPECT_EQ(ZySrvcProfileKeyExist("Public", nullptr), 0);
  // Written as public and read back as Public: ini section names ignore case.
  ASSERT_EQ(ZySrvcWrtProfileString("public", "Model", "QD250"), 0);
  char buf[64] = {};
  GetPrivateProfileStringA("Public", "Model", "", buf, sizeof buf, "orvik4.ini");
  EXPECT_STREQ(buf, "QD250");
  EXPECT_EQ(Read("Public", "Model"), "QD250");
  EXPECT_EQ(ZySrvcProfileKeyExist("Public", "Model"), 1);
  EXPECT_EQ(ZySrvcProfileKeyExist("Public", nullptr), 1);
  EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kShared + "Public\\Model"), "<none>");
  // A null value removes the setting.
  EXPECT_EQ(ZySrvcWrtProfileString("Public", "Model", nullptr), 0);
  EXPECT_EQ(ZySrvcProfileKeyExist("Public", "Model"), 0);
}

TEST(Profile, BasePathComesFromOrvik4Ini) {
  char base[256];
  EXPECT_EQ(ZySrvcGetRegBasePath(base), 16u);
  EXPECT_STREQ(base, "Vorel\\Tessaline4");
  ASSERT_TRUE(WritePrivateProfileStringA("Registry", "Base_Path", "Acme\\Fax5", "orvik4.ini"));
  EXPECT_EQ(ZySrvcGetRegBasePath(base), 9u);
  EXPECT_STREQ(base, "Acme\\Fax5");
  // The changed base applies to the very next call, without a restart, and sits between Software
  // and the branch name.
  ASSERT_EQ(ZySrvcWrtProfileString("Session", "Id", "7"), 0);
  EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, "Software\\Acme\\Fax5\\Shared\\Session\\Id"), "7");

  // A base that would climb or name empty keys is not used.
  for (const char* bad : {"..\\..\\System", "Acme\\..\\..", "\\Acme", "Acme\\\\X", ".", "Acme\\"}) {
    ASSERT_TRUE(WritePrivateProfileStringA("Registry", "Base_Path", bad, "orvik4.ini"));
    ZySrvcGetRegBasePath(base);
    EXPECT_STREQ(base, "Vorel\\Tessaline4") << bad;
  }
}

TEST(Profile, NamesStayInsideTheirBranch) {
  // The value several of the names below would reach if their dots were followed; it has to
  // survive all attempts.
  ASSERT_EQ(ZySrvcWrtProfileString("Common", "Victim", "keep"), 0);
  struct Case {
    const char* section;
    const char* key;
  };
  const Case cases[] = {{"Common\\..\\..", "Victim"},
                        {"Common", "..\\Common\\Victim"},
                        {"Common", "a\\b"},
                        {"..", "Victim"},
                        {"Common", ".."},
                        {"", "K"},
                        {"Common", ""},
                        {nullptr, "K"},
                        {"Common", nullptr}};
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so null names get a label.
    SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + " / " + (c.key ? c.key : "(null)"));
    EXPECT_EQ(ZySrvcWrtProfileString(c.section, c.key, "bad"), 6);
    EXPECT_EQ(ZySrvcDeleteProfileKey(c.section, c.key), 6);
    EXPECT_EQ(Read(c.section, c.key), "dflt");
    // A null key is left out because it asks about the section, and Common does exist.
    if (c.key) {
      EXPECT_EQ(ZySrvcProfileKeyExist(c.section, c.key), 0);
    }
  }
  EXPECT_EQ(Read("Common", "Victim"), "keep");
  EXPECT_EQ(ZySrvcProfileKeyExist("Common", nullptr), 1);

  // Names longer than 255 characters are cut to 255.
  std::string longKey(300, 'k');
  ASSERT_EQ(ZySrvcWrtProfileString("Common", longKey.c_str(), "long"), 0);
  // Written with 300 characters and found with 255: names that agree in their first 255 characters
  // are the same setting.
  EXPECT_EQ(Read("Common", std::string(255, 'k').c_str()), "long");
}

TEST(Profile, LocalProfileFollowsRootDirectory) {
  // The result is ignored because the folder may already exist. It has to be there, since writing
  // an ini file does not create folders.
  CreateDirectoryA("C:\\orvik4", nullptr);
  CreateDirectoryA("C:\\Product", nullptr);
  // No root directory is set yet, so this default folder is the one read.
  ASSERT_TRUE(WritePrivateProfileStringA("Scan", "Dpi", "600", "C:\\orvik4\\zylocal.ini"));
  char buf[64];
  EXPECT_EQ(ZySrvcReadLocalProfileString("Scan", "Dpi", buf, sizeof buf, "x"), 3u);
  EXPECT_STREQ(buf, "600");
  EXPECT_EQ(ZySrvcReadLocalProfileInt("Scan", "Dpi", 5), 600u);
  EXPECT_EQ(ZySrvcReadLocalProfileInt("Scan", "None", 5), 5u);
  EXPECT_EQ(ZySrvcReadLocalProfileString("Scan", "Dpi", buf, 2, "x"), 1u);
  EXPECT_STREQ(buf, "6");

  // A different number in the second file shows which of the two was read.
  ASSERT_TRUE(WritePrivateProfileStringA("Scan", "Dpi", "300", "C:\\Product\\zylocal.ini"));
  ASSERT_EQ(ZySrvcWrtProfileString("Common", "Root Directory", "C:\\Product"), 0);
  EXPECT_EQ(ZySrvcReadLocalProfileInt("Scan", "Dpi", 5), 300u);

  // A root whose file path would not fit a path buffer falls back to the default folder.
  std::string longRoot = "C:\\" + std::string(250, 'r');
  // The root alone has 253 characters and would fit; with the 12 of \zylocal.ini it comes to 265,
  // over the 260 of MAX_PATH.
  ASSERT_EQ(ZySrvcWrtProfileString("Common", "Root Directory", longRoot.c_str()), 0);
  EXPECT_EQ(ZySrvcReadLocalProfileInt("Scan", "Dpi", 5), 600u);
}

TEST(Profile, FixAllRegKeys) {
  if (!ZySrvcIsNT()) {
    EXPECT_EQ(ZySrvcZyFixAllRegKeys(), 0u);
    return;
  }
  // A base of its own gives this case a tree that does not exist yet and keeps the access change
  // away from the other settings.
  ASSERT_TRUE(WritePrivateProfileStringA("Registry", "Base_Path", "Vorel\\FixTest", "orvik4.ini"));
  // Only the low half is compared; the high half is left open.
  EXPECT_EQ(ZySrvcZyFixAllRegKeys() & 0xFFFF, 0xFFFFu);  // no tree yet
  ASSERT_EQ(ZySrvcWrtProfileString("Common", "A", "1"), 0);
  // One setting in each branch, so the walk has to cover both Shared and Server.
  ASSERT_EQ(ZySrvcWrtProfileString("setup", "B", "2"), 0);
  EXPECT_EQ(ZySrvcZyFixAllRegKeys(), 0u);
  EXPECT_EQ(Read("setup", "B"), "2");  // values untouched
  // Every key of the tree carries the three-entry access list.
  for (const char* path : {"Software\\Vorel\\FixTest", "Software\\Vorel\\FixTest\\Server\\setup\\B"}) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k), ERROR_SUCCESS) << path;
    // Aligned because the descriptor's structures are read in place from this byte buffer.
    alignas(8) BYTE sd[1024];
    DWORD size = sizeof sd;
    ASSERT_EQ(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, sd, &size), ERROR_SUCCESS) << path;
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
    EXPECT_TRUE(present);
    // A list that is present but null would grant everyone full access, so both are checked before
    // the entries are counted.
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->AceCount, 3) << path;
    RegCloseKey(k);
  }
}

}  // namespace
