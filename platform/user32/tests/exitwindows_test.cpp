// ExitWindowsEx and the shutdown privilege: refused on NT until the token
// has it enabled, refused for a user who does not hold it (AdjustTokenPrivileges
// then answers ERROR_NOT_ALL_ASSIGNED), granted on 98; every granted request
// is one journal line and nothing ends.
#include <gtest/gtest.h>

#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

bool EnableShutdown(DWORD* error) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    *error = GetLastError();
    return false;
  }
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  EXPECT_TRUE(LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid));
  BOOL ok = AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
  *error = GetLastError();
  CloseHandle(token);
  return ok;
}

size_t Restarts() {
  std::string j = tltest::ReadRootFile("ui/journal.txt");
  size_t n = 0;
  for (size_t p = 0; (p = j.find(" restart flags=0x2 ", p)) != std::string::npos; ++p) ++n;
  return n;
}

TEST(ExitWindowsTest, ThePrivilegeOnNtAndNoneOn98) {
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=xp\nShutdownPrivilege=0\n");
  // What an earlier case of this process enabled goes first.
  HANDLE own;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &own));
  ASSERT_TRUE(AdjustTokenPrivileges(own, TRUE, nullptr, 0, nullptr, nullptr));
  CloseHandle(own);
  DWORD error = 0;
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  // A user without the privilege cannot enable it.
  EXPECT_TRUE(EnableShutdown(&error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(Restarts(), 0u);

  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=xp\n");  // held by default
  EXPECT_TRUE(EnableShutdown(&error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(Restarts(), 1u);

  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=98\nShutdownPrivilege=0\n");
  HANDLE token;
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(Restarts(), 2u);
  LUID luid;
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=xp\n");
  EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
}

}  // namespace
