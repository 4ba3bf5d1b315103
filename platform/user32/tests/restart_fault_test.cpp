// ExitWindowsEx refused by the root's fault script: nothing journalled.
#include <gtest/gtest.h>

#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

// Refuse=0x5 makes the restart fail with last error 5 and leaves no "restart" entry in the
// journal.
TEST(RestartFault, ARefusedRestartIsNotJournalled) {
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=98\n");
  tltest::WriteRootFile(".tessaline/faults.ini", "[restart]\nRefuse=0x5\n");
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_EQ(tltest::ReadRootFile("ui/journal.txt").find("restart"), std::string::npos);
  // Dropping Refuse lifts the refusal within the same process, so the identical call now succeeds
  // and writes the entry.
  tltest::WriteRootFile(".tessaline/faults.ini", "[restart]\n");
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_NE(tltest::ReadRootFile("ui/journal.txt").find("restart"), std::string::npos);
}

}  // namespace
