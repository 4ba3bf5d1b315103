// The version codes, the administrator test, the restart, folder removal,
// field splitting, key tests and the work allocations with their report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "setupcommon.h"
#include "tltest.h"
#include "windows.h"

namespace {

// The debug output goes to standard error, where the report is read.
const bool kDebugOn = setenv("TESSALINE_DEBUG", "1", 1) == 0;

// The text goes under the [System] header written here, so callers pass key lines alone, with
// their own line ends.
void SetSystem(const std::string& lines) { tltest::WriteRootFile(".tessaline/system.ini", "[System]\n" + lines); }

// The expected codes are plain numbers rather than the kOs constants, so a renumbered constant
// fails here. The fine code tells 95 from 95 OSR2 (1 and 101) and 2000 from XP (12 and 13), where
// the coarse code gives one number for both; 2003 and Vista share XP's 13.
TEST(OsCode, RootVersionsGiveCoarseAndFineCodes) {
  const struct {
    const char* version;
    WORD coarse, fine;
  } cases[] = {
      {"95", 1, 1},    {"95osr2", 1, 101}, {"98", 2, 2},   {"98se", 2, 201}, {"me", 2, 3},      {"nt351", 10, 10},
      {"nt4", 11, 11}, {"2000", 12, 12},   {"xp", 12, 13}, {"2003", 12, 13}, {"vista", 12, 13},
  };
  for (const auto& c : cases) {
    SetSystem(std::string("Version=") + c.version + "\n");
    EXPECT_EQ(GetOsCode(), c.coarse) << c.version;
    EXPECT_EQ(GetOsCodeEx(), c.fine) << c.version;
  }
}

// Feeds hand-built records straight to the two deciding functions, which reaches cases that the
// version names above do not, such as 9x minor 50: coarse 2, because the minor is not 0, but fine
// 0. The Win32s row has minor 10 like Windows 98 and still gives 0, since the platform is tested
// before the minor.
TEST(OsCode, ServicePackMarksAndUnknownPlatforms) {
  auto plain = [](DWORD platform, DWORD major, DWORD minor, const char* csd) {
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
    v.dwPlatformId = platform;
    v.dwMajorVersion = major;
    v.dwMinorVersion = minor;
    // A mark longer than the field would be cut and still terminated.
    snprintf(v.szCSDVersion, sizeof v.szCSDVersion, "%s", csd);
    return v;
  };
  const struct {
    OSVERSIONINFOA v;
    WORD coarse, fine;
    const char* why;
  } cases[] = {
      {plain(1, 4, 0, " C "), 1, 101, "95 OSR2 C"},
      {plain(1, 4, 0, " B "), 1, 101, "95 OSR2 B"},
      {plain(1, 4, 0, " A "), 1, 1, "95 with another mark"},
      {plain(1, 4, 10, " A "), 2, 201, "98 SE"},
      {plain(1, 4, 10, ""), 2, 2, "98 without a mark"},
      {plain(1, 4, 90, " "), 2, 3, "Me"},
      {plain(1, 4, 50, " "), 2, 0, "a 9x minor the table lacks"},
      {plain(0, 3, 10, ""), 0, 0, "Win32s"},
      {plain(2, 3, 51, ""), 10, 10, "NT 3.51"},
  };
  for (const auto& c : cases) {
    // The null extended record forces both functions to decide from the plain one.
    EXPECT_EQ(CoarseOsCode(nullptr, &c.v), c.coarse) << c.why;
    EXPECT_EQ(FineOsCode(nullptr, &c.v), c.fine) << c.why;
  }
  EXPECT_EQ(FineOsCode(nullptr, nullptr), 0);
  // Version 5.2 in the extended record is enough without a plain one: the coarse test is major 5
  // or more (12), and the fine test sees a minor other than 0 (13).
  OSVERSIONINFOEXA ex = {};
  ex.dwMajorVersion = 5;
  ex.dwMinorVersion = 2;
  EXPECT_EQ(FineOsCode(&ex, nullptr), 13);
  EXPECT_EQ(CoarseOsCode(&ex, nullptr), 12);
}

TEST(Administrator, FollowsTheRootsUser) {
  const struct {
    const char* system;
    int admin;
  } cases[] = {
      {"Version=xp\nAdministrator=1\n", 1},
      {"Version=98\nAdministrator=1\n", 1},
  };
  // The key has to exist first, because IsAdministrator opens it and does not create it; a missing
  // key would give 0 whatever the user's rights.
  SetSystem("Version=xp\n");
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  for (const auto& c : cases) {
    SetSystem(c.system);
    EXPECT_EQ(IsAdministrator(), c.admin) << c.system;
  }
}

// The key is created while the user still has the rights and the rights are taken away afterwards.
// That way the 0 from IsAdministrator comes from the refusal and not from a missing key.
TEST(Administrator, AUserWithoutRightsOnXp) {
  SetSystem("Version=xp\n");
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  SetSystem("Version=xp\nAdministrator=0\n");
  // Pins the reason for the failure before the function that hides it behind a plain 0 is tested.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System", 0, KEY_ALL_ACCESS, &k), ERROR_ACCESS_DENIED);
  EXPECT_EQ(IsAdministrator(), 0);
}

// Counts how often the word "restart" occurs in the journal; the search resumes one character
// after each hit, so it moves on and ends.
int RestartsJournalled() {
  const std::string j = tltest::ReadRootFile("ui/journal.txt");
  int n = 0;
  for (size_t at = j.find("restart"); at != std::string::npos; at = j.find("restart", at + 1)) ++n;
  return n;
}

// The 9x rows restart without a privilege line, while the NT rows depend on it: with
// ShutdownPrivilege=0 ExitWindowsEx is refused, the result is 0 and nothing is journalled.
TEST(RestartWindows, OnEachFamilyAndWithoutThePrivilege) {
  const struct {
    const char* system;
    int result;
    int journalled;
  } cases[] = {
      {"Version=98\n", 1, 1},
      {"Version=me\n", 1, 1},
      {"Version=xp\nShutdownPrivilege=1\n", 1, 1},
      {"Version=2000\nShutdownPrivilege=0\n", 0, 0},
  };
  for (const auto& c : cases) {
    // The journal can already hold restarts from earlier rows, so the difference is compared and
    // not the total.
    const int before = RestartsJournalled();
    SetSystem(c.system);
    EXPECT_EQ(RestartWindows(), c.result) << c.system;
    EXPECT_EQ(RestartsJournalled() - before, c.journalled) << c.system;
    // RestartWindows has to switch the privilege off again whether the restart was accepted or
    // refused.
    EXPECT_FALSE(TlPrivilegeEnabled(SE_SHUTDOWN_NAME)) << "left enabled: " << c.system;
  }
}

// Windows refuses to delete a read-only file, so the removal has to clear that attribute at each
// depth. Both variants must manage it, and the tree is built anew for each because the first pass
// removes it.
TEST(DeleteFolderTree, NestedReadOnlyFilesGoWithTheFolder) {
  for (SetupVariant v : {SetupVariant::kUninstaller, SetupVariant::kPreinstaller}) {
    tltest::WriteRootFile("c/Tree/a.txt", "a");
    tltest::WriteRootFile("c/Tree/Sub/b.txt", "b");
    tltest::WriteRootFile("c/Tree/Sub/Deeper/c.txt", "c");
    ASSERT_TRUE(SetFileAttributesA("C:\\Tree\\Sub\\b.txt", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesA("C:\\Tree\\Sub\\Deeper\\c.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(DeleteFolderTree("C:\\Tree", v), 1);
    EXPECT_EQ(GetFileAttributesA("C:\\Tree"), INVALID_FILE_ATTRIBUTES);
  }
  // A missing folder gives 0, the same result as a removal that failed.
  EXPECT_EQ(DeleteFolderTree("C:\\Missing"), 0);
}

TEST(DeleteFolderTree, StopsThirtyTwoLevelsDown) {
  std::string rel = "c/Deep";
  // Builds 34 nested folders under Deep, two more than the 32 levels of the limit, with the one
  // file at the very bottom where the removal does not reach.
  for (int i = 0; i < 34; ++i) rel += "/d";
  tltest::WriteRootFile(rel + "/leaf.txt", "x");
  EXPECT_EQ(DeleteFolderTree("C:\\Deep"), 0);  // the part below the limit stays, and so its parents
  EXPECT_NE(GetFileAttributesA("C:\\Deep"), INVALID_FILE_ATTRIBUTES);
}

// A link inside the tree points at a folder outside it. Descending through the link would delete
// keep.txt, so the removal has to take away the link itself and leave its target as it was.
TEST(DeleteFolderTree, ALinkIsRemovedAsALink) {
  tltest::WriteRootFile("c/Outside/keep.txt", "keep");
  tltest::WriteRootFile("c/Tree/own.txt", "own");
  // The link is made with the host's symlink, so both paths are host paths below the test root,
  // where c stands for drive C.
  ASSERT_EQ(symlink((tltest::Root() + "/c/Outside").c_str(), (tltest::Root() + "/c/Tree/Link").c_str()), 0);
  WIN32_FIND_DATAA d;
  HANDLE f = FindFirstFileA("C:\\Tree\\Link", &d);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  FindClose(f);
  // Checks that the link really shows up as a reparse point; otherwise the checks below would
  // prove nothing about links.
  EXPECT_TRUE(d.dwFileAttributes & 0x400u) << "a folder link is a reparse point";
  DeleteFolderTree("C:\\Tree");
  EXPECT_EQ(tltest::ReadRootFile("c/Outside/keep.txt"), "keep");
  EXPECT_EQ(GetFileAttributesA("C:\\Tree"), INVALID_FILE_ATTRIBUTES);
}

// A name has to stay a single path component: separators, a colon, "." and ".." are refused
// because they could lead to another folder, and an empty name would mean the parent itself. A
// blank inside a name is allowed.
TEST(FolderNames, OneNameOnly) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {{"QD250", true},   {"", false},    {".", false},  {"..", false},
               {"a\\b", false},   {"a/b", false}, {"C:", false}, {"..\\..\\WINDOWS", false},
               {"Vorel ZY", true}};
  for (const auto& c : cases) EXPECT_EQ(IsSingleFolderName(c.name), c.ok) << c.name;
}

TEST(DeleteTwainFolder, TheNamedFolderOnly) {
  tltest::WriteRootFile("c/WINDOWS/twain_32/QD250/ds.dll", "x");
  tltest::WriteRootFile("c/WINDOWS/twain_32/Other/ds.dll", "y");
  // The result is 1 although the name is refused and nothing goes, so 1 is no proof of a deletion.
  // Taken as a path, twain_32\.. would be the WINDOWS folder.
  EXPECT_EQ(DeleteTwainFolder(".."), 1);
  EXPECT_NE(GetFileAttributesA("C:\\WINDOWS\\twain_32\\QD250"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(DeleteTwainFolder("QD250"), 1);
  EXPECT_EQ(GetFileAttributesA("C:\\WINDOWS\\twain_32\\QD250"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/twain_32/Other/ds.dll"), "y");
  EXPECT_EQ(DeleteTwainFolder(""), 1);
}

// The result tells the two cases apart: 0 for a folder that still holds a file, 1 for one that was
// removed.
TEST(RemoveEmptyFolder, OnlyWhenEmpty) {
  tltest::WriteRootFile("c/Full/x.txt", "x");
  ASSERT_TRUE(CreateDirectoryA("C:\\Empty", nullptr));
  EXPECT_EQ(RemoveEmptyFolder("C:\\Full"), 0);
  EXPECT_EQ(RemoveEmptyFolder("C:\\Empty"), 1);
  EXPECT_EQ(GetFileAttributesA("C:\\Empty"), INVALID_FILE_ATTRIBUTES);
}

// The uninstaller variant keeps empty fields. The preinstaller variant drops an empty field that a
// separator ends but keeps the last field even when empty: "a,,b" gives a and b, "a," gives a and
// an empty field, and "," gives one empty field instead of two.
TEST(SplitFields, BothVariants) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    V uninstaller, preinstaller;
  } cases[] = {
      {",1", {"", "1"}, {"1"}},
      {"a,,b", {"a", "", "b"}, {"a", "b"}},
      {"a,", {"a", ""}, {"a", ""}},
      {",", {"", ""}, {""}},
      {"", {""}, {""}},
      {"a,b,c", {"a", "b", "c"}, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    V u, p;
    EXPECT_EQ(SplitFields(c.text, ',', &u, SetupVariant::kUninstaller), 1);
    EXPECT_EQ(SplitFields(c.text, ',', &p, SetupVariant::kPreinstaller), 1);
    EXPECT_EQ(u, c.uninstaller) << '"' << c.text << '"';
    EXPECT_EQ(p, c.preinstaller) << '"' << c.text << '"';
  }
  // Without a vector to fill, the call is refused with 0.
  EXPECT_EQ(SplitFields("a", ',', nullptr), 0);
}

TEST(RegistryKeys, SubkeysAndValues) {
  HKEY k;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T\\Values", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  // The size 2 counts the terminating NUL, as REG_SZ data should.
  RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
  RegCloseKey(k);
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T\\Empty", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(k);
  // The results are flags and not counts: SOFTWARE\T has two subkeys, Values and Empty, and still
  // gives 1. A missing key gives 0 for both questions, the same as an empty one.
  const struct {
    const char* key;
    int subkeys, values;
  } cases[] = {{"SOFTWARE\\T", 1, 0},
               {"SOFTWARE\\T\\Values", 0, 1},
               {"SOFTWARE\\T\\Empty", 0, 0},
               {"SOFTWARE\\T\\Missing", 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(HasSubkeys(HKEY_LOCAL_MACHINE, c.key), c.subkeys) << c.key;
    EXPECT_EQ(HasValues(HKEY_LOCAL_MACHINE, c.key), c.values) << c.key;
  }
}

// Follows two blocks through the list: one is freed before the report and must be absent from it,
// the other is still held and must appear with its file, line and address.
TEST(TrackedAlloc, ZeroFilledListedAndReported) {
  ASSERT_TRUE(kDebugOn);
  // Blocks from elsewhere may already be listed, so the counts below are compared with this
  // starting value.
  const size_t before = TrackedCount();
  // The file name and line are just labels for the report; these files need not exist.
  auto* a = static_cast<unsigned char*>(TrackedAlloc(64, "DevConFunc.cpp", 120));
  void* b = TrackedAlloc(8, "unsetupDlg.cpp", 7);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(a[i], 0);
  EXPECT_EQ(TrackedCount(), before + 2);
  EXPECT_EQ(TrackedFree(a), 1);
  EXPECT_EQ(TrackedFree(nullptr), 0);
  testing::internal::CaptureStderr();
  ReportLeaks();
  const std::string report = testing::internal::GetCapturedStderr();
  char expect[200];
  // Builds the expected line with the block's real address, so the report has to name this very
  // block. The text is searched for inside the report, which leaves room for other lines.
  snprintf(expect, sizeof expect, "File: unsetupDlg.cpp(7)   MemoryBlock: 0x%lx   is not freed.",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b)));
  EXPECT_NE(report.find(expect), std::string::npos) << report;
  EXPECT_EQ(report.find("DevConFunc.cpp"), std::string::npos);
  EXPECT_EQ(TrackedFree(b), 1);
  EXPECT_EQ(TrackedCount(), before);
  EXPECT_EQ(TrackedAlloc(size_t(1) << 62, "x", 1), nullptr);  // refused, never an abort
  void* w = WorkAlloc(16);
  ASSERT_NE(w, nullptr);
  WorkFree(w);
  // Freeing null must do no harm, as with free.
  WorkFree(nullptr);
}

TEST(TraceError, LabelAndCode) {
  testing::internal::CaptureStderr();
  TraceError("SetupUninstallOEMInfA", 2);
  const std::string text = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
  // what follows the code is left open.
  EXPECT_EQ(text.rfind("SetupUninstallOEMInfA: 2", 0), 0u) << text;
}

}  // namespace
