// Exports a Windows version lacks are not found on a root of that version.
#include <gtest/gtest.h>

#include "internal/module.h"
#include "internal/sysinfo.h"
#include "win/errors.h"
#include "windows.h"

namespace {

// Puts the whole process on the named version. There is no fixture here to undo it, so each test
// clears the override itself at its end.
void UseVersion(const char* name) {
  tl::Identity id;
  ASSERT_TRUE(tl::ApplyVersionName(name, &id));
  tl::SetIdentityForTesting(&id);
}

TEST(VersionExportsTest, TheUiLanguageIsMissingOn9x) {
  const struct {
    const char* version;
    bool found;
  } cases[] = {{"95", false}, {"98", false}, {"me", false}, {"2000", true}, {"xp", true}};
  // One handle serves all the cases. The lookup must therefore follow the version set at the time
  // of the call, not the one in force when the module was loaded.
  HMODULE k = LoadLibraryA("KERNEL32");
  ASSERT_NE(k, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    UseVersion(c.version);
    // Keeps the error of the previous case from passing for this one's.
    SetLastError(0);
    FARPROC p = GetProcAddress(k, "GetSystemDefaultUILanguage");
    EXPECT_EQ(p != nullptr, c.found);
    if (!c.found) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    // Every other export stays.
    EXPECT_NE(GetProcAddress(k, "GetVersionExA"), nullptr);
  }
  tl::SetIdentityForTesting(nullptr);
  FreeLibrary(k);
}

TEST(VersionExportsTest, TheOemInfUninstallIsMissingBeforeXp) {
  const struct {
    const char* version;
    bool absent;
  } cases[] = {{"98", true}, {"nt4", true}, {"2000", true}, {"xp", false}, {"2003", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    UseVersion(c.version);
    EXPECT_EQ(tl::ExportAbsentOnVersion("SETUPAPI.DLL", "SetupUninstallOEMInfA"), c.absent);
    // The module name matches in either letter case and with or without its extension.
    EXPECT_EQ(tl::ExportAbsentOnVersion("setupapi", "SetupUninstallOEMInfA"), c.absent);
    // A neighbouring export of the same module stays, so the rule applies to single names and not
    // to the module.
    EXPECT_FALSE(tl::ExportAbsentOnVersion("setupapi.dll", "SetupCopyOEMInfA"));
  }
  tl::SetIdentityForTesting(nullptr);
}

// Programs that delete a port through the monitor's transceiver fall back to
// the plain port deletion where the call does not exist.
TEST(VersionExportsTest, ThePortTransceiverIsMissingBefore2000) {
  const struct {
    const char* version;
    // The line runs between NT 4 and 2000, not between 9x and NT: nt4 lacks the call just as 98
    // does.
    bool absent;
  } cases[] = {{"95", true}, {"98", true}, {"me", true}, {"nt4", true}, {"2000", false}, {"xp", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    UseVersion(c.version);
    EXPECT_EQ(tl::ExportAbsentOnVersion("WINSPOOL.DRV", "XcvDataW"), c.absent);
    EXPECT_FALSE(tl::ExportAbsentOnVersion("winspool.drv", "DeletePortA"));
  }
  tl::SetIdentityForTesting(nullptr);
}

}  // namespace
