// mkroot --pnp: the Plug and Play setting, pnpmgr and the in-box INFs,
// kept by a refresh; the drivers' registry defaults left to the installation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tltest.h"

namespace {

bool Exists(const std::string& rel) { return std::filesystem::exists(std::filesystem::path(tltest::Root()) / rel); }

TEST(MkrootPnpTest, APlugAndPlayRootAndItsRefresh) {
  // Defaults of their own: one driver data file, one other.
  std::filesystem::path defaults =
      std::filesystem::path(tltest::Root()).parent_path() / ("pnp-defaults-" + std::to_string(getpid()));
  std::filesystem::create_directories(defaults / "REGISTRY");
  std::ofstream(defaults / "REGISTRY" / "scanner-drivers.reg")
      << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\DriverData]\n\"A\"=\"1\"\n";
  std::ofstream(defaults / "REGISTRY" / "other.reg")
      << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"B\"=\"2\"\n";
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("--pnp --version xp --defaults '" + defaults.string() + "'", &out), 0) << out;
  EXPECT_NE(tltest::ReadRootFile(".tessaline/system.ini").find("PnP=1"), std::string::npos);
  for (const char* inf : {"usb.inf", "usbprint.inf", "usbstor.inf", "disk.inf"})
    EXPECT_TRUE(Exists(std::string("c/WINDOWS/inf/") + inf)) << inf;
  EXPECT_TRUE(Exists("c/WINDOWS/system32/pnpmgr.exe"));
  EXPECT_FALSE(Exists("c/WINDOWS/system32/svrapi.dll"));  // 98 and Me alone have it
  ASSERT_EQ(tltest::RunMkroot("--defaults '" + defaults.string() + "'", &out), 0) << out;
  EXPECT_NE(tltest::ReadRootFile(".tessaline/system.ini").find("PnP=1"), std::string::npos);  // kept
  EXPECT_NE(out.find("registry defaults from 1 file(s)"), std::string::npos) << out;          // other.reg only
  std::filesystem::remove_all(defaults);
}

TEST(MkrootPnpTest, WithoutItRootsAreAsBefore) {
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("--version 98", &out), 0) << out;
  EXPECT_EQ(tltest::ReadRootFile(".tessaline/system.ini").find("PnP="), std::string::npos);
  EXPECT_FALSE(Exists("c/WINDOWS/inf/usbprint.inf"));
  EXPECT_FALSE(Exists("c/WINDOWS/SYSTEM/pnpmgr.exe"));
  EXPECT_TRUE(Exists("c/WINDOWS/SYSTEM/svrapi.dll"));
}

}  // namespace
