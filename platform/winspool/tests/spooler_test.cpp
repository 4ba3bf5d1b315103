// The spooler's port and monitor lists, from the monitors' registry keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows.h"
#include "winspool.h"

namespace {

// A null name creates only the key, and value may then be null too, since strlen is reached only
// when there is a name.
void SetText(const std::string& key, const char* name, const char* value) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  if (name) RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(strlen(value) + 1));
  RegCloseKey(k);
}

// Ends in a backslash so that a monitor's name can be appended; the tests cut that last character
// off to name the Monitors key itself.
const std::string kMon = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";

// Removes a key with everything below it.
void DeleteTree(HKEY parent, const std::string& path) {
  HKEY k;
  if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
  std::vector<std::string> subs;
  char name[256];
  for (DWORD i = 0; RegEnumKeyA(k, i, name, sizeof name) == ERROR_SUCCESS; ++i) subs.push_back(name);
  // Children go first, since RegDeleteKeyA does not remove a key that still has subkeys.
  for (const std::string& s : subs) DeleteTree(k, s);
  RegCloseKey(k);
  RegDeleteKeyA(parent, path.c_str());
}

TEST(SpoolerLists, PortsAndMonitorsAtLevelTwo) {
  DeleteTree(HKEY_LOCAL_MACHINE, kMon.substr(0, kMon.size() - 1));
  SetText(kMon + "Tessaline Port", "Driver", "tlusbmon.dll");
  SetText(kMon + "Tessaline Port\\Ports\\TSUSB001:", "Description", "Tessaline USB");
  SetText(kMon + "Local Port", "Driver", "localspl.dll");
  // LPT1: has no Description, so the listing must also cope with a port that is only a bare key.
  SetText(kMon + "Local Port\\Ports\\LPT1:", nullptr, nullptr);

  // Starting at 99 shows that the failing call really sets the count to 0.
  DWORD need = 0, count = 99;
  EXPECT_FALSE(EnumPortsA(nullptr, 2, nullptr, 0, &need, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(count, 0u);
  // The size must exceed the two structures because their texts are stored in the same buffer.
  ASSERT_GT(need, 2 * sizeof(PORT_INFO_2A));
  std::vector<BYTE> buf(need);
  EXPECT_FALSE(EnumPortsA(nullptr, 2, buf.data(), need - 1, &need, &count)) << "one byte short";
  ASSERT_TRUE(EnumPortsA(nullptr, 2, buf.data(), need, &need, &count));
  ASSERT_EQ(count, 2u);
  auto* ports = reinterpret_cast<PORT_INFO_2A*>(buf.data());
  // Port and monitor are joined and then searched for, so the test does not depend on the order of
  // the list.
  std::vector<std::string> seen;
  for (DWORD i = 0; i < count; ++i) seen.push_back(std::string(ports[i].pPortName) + "/" + ports[i].pMonitorName);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "TSUSB001:/Tessaline Port"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "LPT1:/Local Port"), seen.end());
  for (DWORD i = 0; i < count; ++i) {  // texts lie inside the caller's buffer
    // Texts start after the whole array of structures, not after each one.
    EXPECT_GE(reinterpret_cast<BYTE*>(ports[i].pPortName), buf.data() + count * sizeof(PORT_INFO_2A));
    EXPECT_LT(reinterpret_cast<BYTE*>(ports[i].pDescription), buf.data() + need);
  }

  // This call only fetches the size; need and count still hold the port results until it
  // overwrites them.
  EnumMonitorsA(nullptr, 2, nullptr, 0, &need, &count);
  buf.assign(need, 0);
  ASSERT_TRUE(EnumMonitorsA(nullptr, 2, buf.data(), need, &need, &count));
  ASSERT_EQ(count, 2u);
  auto* mons = reinterpret_cast<MONITOR_INFO_2A*>(buf.data());
  for (DWORD i = 0; i < count; ++i) {
    if (std::string(mons[i].pName) == "Tessaline Port") {
      EXPECT_STREQ(mons[i].pDLLName, "tlusbmon.dll");
    }
  }
}

TEST(SpoolerLists, BadArguments) {
  // Removing the Monitors key itself gives the empty store that the last checks rely on.
  DeleteTree(HKEY_LOCAL_MACHINE, kMon.substr(0, kMon.size() - 1));
  DWORD need, count;
  // A server name other than the local machine is refused, here before the missing buffer matters.
  char server[] = "\\\\other";
  EXPECT_FALSE(EnumPortsA(server, 2, nullptr, 0, &need, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_FALSE(EnumMonitorsA(nullptr, 3, nullptr, 0, &need, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  // The size pointer is required, even for a call that only asks for the size.
  EXPECT_FALSE(EnumPortsA(nullptr, 2, nullptr, 0, nullptr, &count));
  // No monitor registered: empty lists, whatever the buffer.
  EXPECT_TRUE(EnumPortsA(nullptr, 1, nullptr, 0, &need, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(need, 0u);
}

}  // namespace
