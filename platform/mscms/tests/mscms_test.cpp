// The colour system: the colour directory by Windows version with its size
// query, and device associations with their profile lists.
#include "mscms.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "internal/root.h"
#include "tltest.h"

namespace {

// Checks the colour calls against roots built by RunMkroot, using the same two-step pattern as a
// real caller: ask for the size, then fetch. The first test rebuilds the root for each Windows
// version, because the directory depends on it. The second puts profiles into the colour
// directory, associates them with two devices and follows the lists through filtering and removal.
TEST(Mscms, ColourDirectoryByVersionWithSizeQuery) {
  const struct {
    const char* version;
    const char* want;
  } cases[] = {{"--version xpsp2", "C:\\WINDOWS\\system32\\spool\\drivers\\color"},
               {"--version 2000", "C:\\WINDOWS\\system32\\spool\\drivers\\color"},
               {"--version me", "C:\\WINDOWS\\SYSTEM\\COLOR"}};
  for (const auto& c : cases) {
    tl::ResetRootForTesting();
    ASSERT_EQ(tltest::RunMkroot(c.version), 0);
    char dir[MAX_PATH];
    // Five bytes are too few for any of the paths. The call must replace the value with the exact
    // need, 24 for the Me path, and the next call succeeds with just that much.
    DWORD size = 5;
    SetLastError(0);
    EXPECT_FALSE(GetColorDirectoryA(nullptr, dir, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, strlen(c.want) + 1);
    ASSERT_TRUE(GetColorDirectoryA(nullptr, dir, &size)) << c.version;
    EXPECT_STREQ(dir, c.want);
    EXPECT_FALSE(GetColorDirectoryA("\\\\OTHER", dir, &size));
    EXPECT_FALSE(GetColorDirectoryA(nullptr, dir, nullptr));
  }
}

TEST(Mscms, AssociationsListedByDeviceAndClass) {
  ASSERT_EQ(tltest::RunMkroot(), 0);
  char dir[MAX_PATH];
  DWORD size = sizeof dir;
  ASSERT_TRUE(GetColorDirectoryA(nullptr, dir, &size));
  char sys[MAX_PATH];
  GetSystemDirectoryA(sys, sizeof sys);
  // The profiles are copied into the colour directory first, because an association is accepted
  // only for a readable profile there.
  const std::string engine = std::string(sys) + "\\HVC\\Profiles\\";
  for (const char* name : {"vorls04b.icm", "hvcz005.icm"})
    ASSERT_TRUE(CopyFileA((engine + name).c_str(), (std::string(dir) + "\\" + name).c_str(), FALSE));
  const char* scanner = "USB\\VID_1A2B&PID_0250\\QD250";
  const char* monitor = "MONITOR\\Default_Monitor\\0000";

  // This name is well formed but has no file, whereas the next one has a folder part and is
  // refused before any file is looked for; hence the two different errors.
  EXPECT_FALSE(AssociateColorProfileWithDeviceA(nullptr, "missing.icm", scanner));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(AssociateColorProfileWithDeviceA(nullptr, "..\\x.icm", scanner));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(AssociateColorProfileWithDeviceA(nullptr, "vorls04b.icm", scanner));
  ASSERT_TRUE(AssociateColorProfileWithDeviceA(nullptr, "hvcz005.icm", scanner));
  ASSERT_TRUE(AssociateColorProfileWithDeviceA(nullptr, "vorls04b.icm", scanner)) << "twice is once";
  // This profile is not copied above, so the root itself must supply it.
  ASSERT_TRUE(AssociateColorProfileWithDeviceA(nullptr, "sRGB Color Space Profile.icm", monitor));

  auto list = [](const char* device, DWORD cls, DWORD* count) {
    ENUMTYPEA t = {};
    t.dwSize = sizeof t;
    t.dwVersion = ENUM_TYPE_VERSION;
    t.dwFields = ET_DEVICENAME | (cls ? ET_DEVICECLASS : 0);
    t.pDeviceName = device;
    t.dwDeviceClass = cls;
    DWORD size = 0;
    EXPECT_FALSE(EnumColorProfilesA(nullptr, &t, nullptr, &size, count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The filler is not zero, so a terminator the call failed to write would show up in the joined
    // text.
    std::string buffer(size, '\xEE');
    // The result is ignored because a device without profiles answers FALSE and still writes an
    // empty list.
    EnumColorProfilesA(nullptr, &t, reinterpret_cast<BYTE*>(buffer.data()), &size, count);
    std::string joined;
    for (const char* p = buffer.c_str(); *p; p += strlen(p) + 1) joined += std::string(p) + ";";
    return joined;
  };
  // Class 0 here means no class filter: the lambda then leaves ET_DEVICECLASS out, and both
  // scanner profiles come back in the order they were associated.
  const struct {
    const char* device;
    DWORD cls;
    const char* want;
    DWORD count;
  } cases[] = {
      {scanner, 0, "vorls04b.icm;hvcz005.icm;", 2},
      {scanner, 0x73636E72 /* scnr */, "vorls04b.icm;", 1},
      {scanner, 0x6D6E7472 /* mntr */, "hvcz005.icm;", 1},
      {monitor, 0x6D6E7472, "sRGB Color Space Profile.icm;", 1},
      {"NoDevice", 0, "", 0},
  };
  for (const auto& c : cases) {
    // Starting at 99 shows that the call really writes the count, also for the unknown device,
    // where 0 is expected.
    DWORD count = 99;
    EXPECT_EQ(list(c.device, c.cls, &count), c.want) << c.device;
    EXPECT_EQ(count, c.count);
  }
  // The upper-case spelling must remove the entry stored in lower case; the second removal then
  // finds nothing and fails.
  ASSERT_TRUE(DisassociateColorProfileFromDeviceA(nullptr, "VORLS04B.ICM", scanner));
  EXPECT_FALSE(DisassociateColorProfileFromDeviceA(nullptr, "vorls04b.icm", scanner));
  DWORD count = 0;
  EXPECT_EQ(list(scanner, 0, &count), "hvcz005.icm;");

  ENUMTYPEA wrong = {};
  // 89 matches neither layout of the record, 88 bytes with 4-byte pointers or 96 otherwise, so the
  // size check rejects it in both builds.
  wrong.dwSize = 88 + 1;
  wrong.dwVersion = ENUM_TYPE_VERSION;
  wrong.dwFields = ET_DEVICENAME;
  wrong.pDeviceName = scanner;
  size = 0;
  EXPECT_FALSE(EnumColorProfilesA(nullptr, &wrong, nullptr, &size, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
