// The version test of the help path over roots of each Windows version, and
// a failing version query that is asked again.
#include "winver.h"

#include <gtest/gtest.h>

#include <string>

#include "dialogs.h"
#include "tltest.h"
#include "windows.h"
#include "winspool.h"

namespace {

// Remakes the root for each version and expects the help file in the printer driver directory,
// under "\3", for the NT 5 family and in the system directory for the rest.
TEST(WabHelpPath, FollowsTheWindowsVersion) {
  // True only for versions 5.0 to 5.2, so the newer Vista (6.0) and 7 (6.1) are false again.
  struct Case {
    const char* version;
    bool nt5;
  } cases[] = {{"98", false}, {"me", false},  {"nt4", false},   {"2000", true},
               {"xp", true},  {"2003", true}, {"vista", false}, {"7", false}};
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Only the first run goes without --force; the later ones replace the root already there.
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + c.version + (first ? "" : " --force")), 0);
    first = false;
    SetWinVersionQuery(nullptr);  // forgets the answer of the last root
    EXPECT_EQ(IsWinNT5() != FALSE, c.nt5);
    HMODULE lib = LoadLibraryA("abookwab.dll");
    ASSERT_TRUE(lib);
    char path[MAX_PATH] = {};
    abwab::GetFaxHelpFilePath(lib, path);
    char folder[MAX_PATH] = {};
    DWORD needed = 0;
    if (c.nt5) {
      ASSERT_TRUE(
          GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed));
      EXPECT_EQ(std::string(path), std::string(folder) + "\\3\\faxhelp50.hlp");
    } else {
      GetSystemDirectoryA(folder, sizeof folder);
      EXPECT_EQ(std::string(path), std::string(folder) + "\\faxhelp50.hlp");
    }
    FreeLibrary(lib);
  }
  SetWinVersionQuery(nullptr);
}

int g_asked = 0;
// The counter goes up on successful calls too, so it shows whether a later question reached the
// query at all.
BOOL FailOnce(OSVERSIONINFOA* info) {
  if (g_asked++ == 0) return FALSE;
  return GetVersionExA(info);
}

// The first call fails and gives false, the second asks again and gives true, the third uses the
// kept answer, so the count stops at 2.
TEST(WabHelpPath, AFailedVersionQueryIsAskedAgain) {
  ASSERT_EQ(tltest::RunMkroot("--version xp"), 0);
  g_asked = 0;
  SetWinVersionQuery(FailOnce);
  EXPECT_FALSE(IsWinNT5());
  EXPECT_TRUE(IsWinNT5());
  EXPECT_TRUE(IsWinNT5());
  EXPECT_EQ(g_asked, 2) << "the first successful answer is kept";
  SetWinVersionQuery(nullptr);
}

}  // namespace
