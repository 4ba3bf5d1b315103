// NetShareDel, loaded by name as the setup programs load it.
#include <gtest/gtest.h>

#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

using NetShareDelFn = unsigned(WINAPI*)(const char*, const char*, unsigned short);

// Ends in a backslash so that a share name can be appended directly.
const char kShares[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Network\\LanMan\\";

TEST(SvrapiTest, NetShareDelRemovesTheSharesKey) {
  // Written before the DLL call because IsLocal compares the server name with this computer name,
  // ignoring case: "\\tessaline" matches TESSALINE, "\\OTHER" gives 53.
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=98\nComputerName=TESSALINE\n");
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kShares) + "VOREL").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The size counts the terminating null: 10 characters plus 1 is 11.
  RegSetValueExA(k, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\VORELZY"), 11);
  RegCloseKey(k);
  HMODULE m = LoadLibraryA("svrapi.dll");
  ASSERT_NE(m, nullptr);
  auto del = reinterpret_cast<NetShareDelFn>(GetProcAddress(m, "NetShareDel"));
  ASSERT_NE(del, nullptr);
  // The order matters, since all rows share one key: the refused calls must leave VOREL in place
  // for the fifth row to delete, and the sixth then gets 2310.
  const struct {
    const char* server;
    const char* share;
    unsigned result;
  } cases[] = {
      {nullptr, "..", 87},     {nullptr, "A\\B", 87},         {"\\\\OTHER", "VOREL", 53},
      {nullptr, "NONE", 2310}, {"\\\\tessaline", "vorel", 0}, {nullptr, "VOREL", 2310},  // gone
  };
  for (const auto& c : cases) EXPECT_EQ(del(c.server, c.share, 0), c.result) << c.share;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kShares) + "VOREL").c_str(), 0, KEY_READ, &k),
            ERROR_SUCCESS);
  FreeLibrary(m);
}

}  // namespace
