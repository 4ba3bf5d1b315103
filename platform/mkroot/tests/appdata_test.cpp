// The logon user's application data folder and its Shell Folders value, for
// each Windows family, kept on a second lay-out and rewritten with --force.
#include <gtest/gtest.h>

#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

// Each way to fail gives its own text, none of which can be a path, so a failed comparison shows
// which step went wrong.
std::string AppData() {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                    KEY_READ, &k) != ERROR_SUCCESS)
    return "<no key>";
  char buf[MAX_PATH] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, "AppData", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return "<no value>";
  return type == REG_SZ ? std::string(buf) : "<not REG_SZ>";
}

bool IsFolder(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so a missing path must be
  // ruled out first.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(MkrootAppData, EachFamilyGetsItsFolder) {
  struct Case {
    const char* version;
    std::string folder;  // for the user "User"
  } cases[] = {
      {"xp", "C:\\Documents and Settings\\User\\Application Data"},
      {"98", "C:\\WINDOWS\\Application Data"},
      {"me", "C:\\WINDOWS\\Application Data"},
      {"nt4", "C:\\Documents and Settings\\User\\Application Data"},
      {"2000", "C:\\Documents and Settings\\User\\Application Data"},
      {"2003", "C:\\Documents and Settings\\User\\Application Data"},
      {"vista", "C:\\Users\\User\\AppData\\Roaming"},
      {"7", "C:\\Users\\User\\AppData\\Roaming"},
  };
  // The cases share one root. From the second on --force is needed, because without it the value
  // of the case before would stay, as the next test shows.
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // A lay-out that fails ends the test, while a wrong folder is reported and the next version
    // still runs.
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + c.version + (first ? "" : " --force")), 0);
    first = false;
    std::string folder = AppData();
    EXPECT_EQ(folder, c.folder);
    EXPECT_TRUE(IsFolder(folder)) << folder;
  }
}

TEST(MkrootAppData, ARootKeepsItsValueUntilForced) {
  ASSERT_EQ(tltest::RunMkroot(), 0);
  std::string made = AppData();
  ASSERT_TRUE(IsFolder(made)) << made;
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                          KEY_ALL_ACCESS, &k),
            ERROR_SUCCESS);
  // sizeof counts the closing zero: 7 characters and the zero make the 8 bytes stored. The folder
  // itself is not made, as only the value is compared.
  const char mine[] = "D:\\Mine";
  RegSetValueExA(k, "AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(mine), sizeof mine);
  RegCloseKey(k);
  // Without --force the changed value must stay; the forced run after it must bring back the path
  // of the first lay-out.
  ASSERT_EQ(tltest::RunMkroot(), 0);
  EXPECT_EQ(AppData(), "D:\\Mine");
  ASSERT_EQ(tltest::RunMkroot("--force"), 0);
  EXPECT_EQ(AppData(), made);
}

// The folder names the root's logon user.
TEST(MkrootAppData, TheFolderIsTheLogonUsers) {
  // The first run lays out the root with its own user name. The name is then changed in the
  // Winlogon key, and the forced run must build the path from it and make the folder.
  ASSERT_EQ(tltest::RunMkroot(), 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", &k),
            ERROR_SUCCESS);
  const char name[] = "Zhang";
  RegSetValueExA(k, "DefaultUserName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
  RegCloseKey(k);
  ASSERT_EQ(tltest::RunMkroot("--force"), 0);
  EXPECT_EQ(AppData(), "C:\\Documents and Settings\\Zhang\\Application Data");
  EXPECT_TRUE(IsFolder(AppData()));
}

}  // namespace
