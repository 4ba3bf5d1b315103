// System identity: version records per version setting, folders, locale,
// computer name and administrator rights, from the testing override and
// from the root's settings file.
#include "internal/sysinfo.h"

#include <gtest/gtest.h>

#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

// The testing override is shared by the whole process. Clearing it after each test lets the next
// one start from the root's settings file or, without one, from the defaults. A test that calls
// Use again simply replaces the override.
class SysInfo : public ::testing::Test {
 protected:
  void TearDown() override { tl::SetIdentityForTesting(nullptr); }
  static void Use(const char* version) {
    tl::Identity id;
    ASSERT_TRUE(tl::ApplyVersionName(version, &id)) << version;
    tl::SetIdentityForTesting(&id);
  }
};

// Runs with no override and expects no settings file in the root, so each value checked here is a
// built-in default. A test that leaves a settings file behind on the same root would change these
// answers.
TEST_F(SysInfo, EmptyRootIsXpSp2WithChineseDefaults) {
  OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 5u);
  EXPECT_EQ(ex.dwMinorVersion, 1u);
  EXPECT_EQ(ex.dwBuildNumber, 2600u);
  EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_STREQ(ex.szCSDVersion, "Service Pack 2");
  EXPECT_EQ(ex.wServicePackMajor, 2);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(GetACP(), 936u);
  EXPECT_EQ(GetOEMCP(), 936u);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0804u);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0804);
  EXPECT_TRUE(IsUserAnAdmin());
  // The packed form: the high word 0x0A28 is build 2600, the low byte 5 is the major version and
  // the byte above it, 1, the minor. The clear top bit marks the NT family.
  EXPECT_EQ(GetVersion(), 0x0A280105u);
}

TEST_F(SysInfo, VersionRecordsPerVersion) {
  struct Row {
    const char* name;
    // On the 9x rows the build number repeats the version in its high word: 0x040A07CE is 4, 10
    // and build 1998. The NT rows hold the bare build.
    DWORD major, minor, build, platform;
    const char* csd;
    // Whether the longer record with the service pack fields is answered. The 9x rows refuse it,
    // and a caller then has to fall back to the short one.
    bool exAnswers;
    WORD sp;
    const char* sysdir;
  } rows[] = {
      {"98", 4, 10, 0x040A07CE, VER_PLATFORM_WIN32_WINDOWS, " ", false, 0, "C:\\WINDOWS\\SYSTEM"},
      {"98se", 4, 10, 0x040A08AE, VER_PLATFORM_WIN32_WINDOWS, " A ", false, 0, "C:\\WINDOWS\\SYSTEM"},
      {"Me", 4, 90, 0x045A0BB8, VER_PLATFORM_WIN32_WINDOWS, " ", false, 0, "C:\\WINDOWS\\SYSTEM"},
      {"nt351", 3, 51, 1057, VER_PLATFORM_WIN32_NT, "Service Pack 5", true, 5, "C:\\WINDOWS\\system32"},
      {"nt4", 4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 6", true, 6, "C:\\WINDOWS\\system32"},
      {"2000", 5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4", true, 4, "C:\\WINDOWS\\system32"},
      {"2000sp0", 5, 0, 2195, VER_PLATFORM_WIN32_NT, "", true, 0, "C:\\WINDOWS\\system32"},
      {"xp", 5, 1, 2600, VER_PLATFORM_WIN32_NT, "", true, 0, "C:\\WINDOWS\\system32"},
      {"xpsp2", 5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 2", true, 2, "C:\\WINDOWS\\system32"},
      {"2003", 5, 2, 3790, VER_PLATFORM_WIN32_NT, "Service Pack 2", true, 2, "C:\\WINDOWS\\system32"},
      {"vista", 6, 0, 6002, VER_PLATFORM_WIN32_NT, "Service Pack 2", true, 2, "C:\\WINDOWS\\system32"},
      {"7", 6, 1, 7601, VER_PLATFORM_WIN32_NT, "Service Pack 1", true, 1, "C:\\WINDOWS\\system32"},
  };
  for (const Row& r : rows) {
    Use(r.name);
    OSVERSIONINFOA v;
    // The fill makes a field that the call fails to write show up as 0xCCCCCCCC instead of a
    // plausible zero. The size has to be set after it, or the fill would overwrite it.
    memset(&v, 0xCC, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v)) << r.name;
    EXPECT_EQ(v.dwMajorVersion, r.major) << r.name;
    EXPECT_EQ(v.dwMinorVersion, r.minor) << r.name;
    EXPECT_EQ(v.dwBuildNumber, r.build) << r.name;
    EXPECT_EQ(v.dwPlatformId, r.platform) << r.name;
    EXPECT_STREQ(v.szCSDVersion, r.csd) << r.name;

    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    // The comparison with FALSE turns the BOOL into a bool, so any nonzero answer counts as
    // success.
    EXPECT_EQ(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)) != FALSE, r.exAnswers) << r.name;
    if (r.exAnswers) {
      EXPECT_EQ(ex.wServicePackMajor, r.sp) << r.name;
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << r.name;
    }
    char dir[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryA(dir, sizeof dir), strlen(r.sysdir)) << r.name;
    EXPECT_STREQ(dir, r.sysdir) << r.name;
    // The top bit of GetVersion is how older programs tell 9x from NT, so it has to agree with the
    // platform field of the record.
    EXPECT_EQ((GetVersion() & 0x80000000u) != 0, r.platform == VER_PLATFORM_WIN32_WINDOWS) << r.name;
  }
  tl::Identity id;
  // Names must match whole. "98sp1" is not taken as 98 with something after it, "xpsp" lacks its
  // number, and "xpsp12" is not read as "xpsp1".
  for (const char* bad : {"", "3.1", "98sp1", "xpsp", "xpsp12", "vista7"})
    EXPECT_FALSE(tl::ApplyVersionName(bad, &id)) << bad;
}

TEST_F(SysInfo, VersionRecordSizeMustBeExact) {
  // The ANSI call takes 148 bytes for the short record and 156 for the long one. The list holds
  // the neighbours of both, and the sizes of the two wide records, 276 and 284. Since ex is just
  // 156 bytes long, a larger size must be refused before anything is written.
  for (DWORD size : {0u, 1u, 147u, 149u, 155u, 157u, 276u, 284u, 0xFFFFFFFFu}) {
    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex))) << size;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << size;
  }
  EXPECT_FALSE(GetVersionExA(nullptr));
  OSVERSIONINFOW w{};
  w.dwOSVersionInfoSize = sizeof w;
  ASSERT_TRUE(GetVersionExW(&w));
  EXPECT_EQ(std::u16string(w.szCSDVersion), u"Service Pack 2");
  // The wide record is 276 bytes, so the ANSI size of 148 is refused here instead of being taken
  // as a shorter buffer.
  w.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  EXPECT_FALSE(GetVersionExW(&w));
}

TEST_F(SysInfo, FolderLengthRules) {
  const std::string sys = "C:\\WINDOWS\\system32";
  char buf[64];
  EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), sys.size() + 1);
  // The folder has 19 characters. A buffer of 19 has no room for the terminator and gets the size
  // needed, 20; a buffer of 20 fits and gets the length, 19.
  EXPECT_EQ(GetSystemDirectoryA(buf, static_cast<UINT>(sys.size())), sys.size() + 1);
  EXPECT_EQ(GetSystemDirectoryA(buf, static_cast<UINT>(sys.size() + 1)), sys.size());
  EXPECT_EQ(buf, sys);
  EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "C:\\WINDOWS");
  // The same edge for the Windows folder: 10 characters do not fit in 10 bytes, so the answer is
  // 11.
  EXPECT_EQ(GetWindowsDirectoryA(buf, 10), 11u);
}

// No override is set, so the queries answer from the settings file. Each rewrite is followed
// directly by a query, which must show the new contents without any call to reload.
TEST_F(SysInfo, SettingsFileIsReadAndReReadWhenItChanges) {
  tltest::WriteRootFile(".tessaline/system.ini",
                        "; test\n[System]\nVersion=ME\nCodePage=1252\nLocale=0x0409\nAdministrator=0\n"
                        "ComputerName=office7\n");
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwMinorVersion, 90u);
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
  EXPECT_TRUE(IsUserAnAdmin());  // every 9x user is
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  // The size goes in as the buffer's capacity and comes out as the name's length, 7 here, so it
  // must be set again before the next call. The name itself is answered in capitals.
  DWORD n = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &n));
  EXPECT_STREQ(name, "OFFICE7");
  EXPECT_EQ(n, 7u);

  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=2000\nServicePack=1\nAdministrator=no\n");
  OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  EXPECT_EQ(ex.dwMinorVersion, 0u);
  // The separate ServicePack key overrides the pack that the version name brings: "2000" alone
  // means Service Pack 4.
  EXPECT_EQ(ex.wServicePackMajor, 1);
  EXPECT_STREQ(ex.szCSDVersion, "Service Pack 1");
  EXPECT_FALSE(IsUserAnAdmin());
  // This file names no code page, so the default returns. Nothing carries over from the 1252 of
  // the file before.
  EXPECT_EQ(GetACP(), 936u);

  // Bad values keep their defaults; the rest still counts.
  tltest::WriteRootFile(".tessaline/system.ini",
                        "[System]\nVersion=95x\nCodePage=65001\nLocale=zz\nComputerName=../../etc\n"
                        "ServicePack=99\ngarbage\n=\nOEMCodePage=1250\n");
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  // The refused "95x" leaves the default version 5.1, and the refused pack 99 leaves its Service
  // Pack 2.
  EXPECT_EQ(ex.dwMinorVersion, 1u);
  EXPECT_EQ(ex.wServicePackMajor, 2);
  EXPECT_EQ(GetACP(), 936u);
  // This key follows the garbage line and the lone "=", so its value shows that reading goes on
  // past lines that cannot be used.
  EXPECT_EQ(GetOEMCP(), 1250u);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0804u);
  n = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &n));
  EXPECT_STREQ(name, "TESSALINE");

  // The file form round-trips.
  tl::Identity id;
  ASSERT_TRUE(tl::ApplyVersionName("nt4", &id));
  id.acp = 1250;
  id.admin = false;
  ASSERT_TRUE(tl::WriteIdentityFile(id));
  // The record was only written to the file, so these answers come from reading it back.
  EXPECT_EQ(tl::CurrentIdentity()->version, "nt4");
  EXPECT_EQ(GetACP(), 1250u);
  EXPECT_FALSE(IsUserAnAdmin());
}

// A query trusts its last look at the settings file for a while; a change
// another process makes through the layer is seen at once all the same, and
// so is one this process makes, through the layer or as a plain write of the
// test's root writer.
TEST_F(SysInfo, AChangeByAnotherProcessIsSeenAtTheNextQuery) {
  // Gives the child program a place on drive C:, where the command line below looks for it.
  tltest::LinkRootFile("c/tools/tlchild_ipc.exe", tltest::Program("tlchild_ipc"));
  // Both events are manual-reset and start unsignalled. They exist before the child starts, so
  // neither side can miss a signal: go holds the child's write back, and written reports that it
  // is done.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "identity-go");
  HANDLE written = CreateEventA(nullptr, TRUE, FALSE, "identity-written");
  ASSERT_TRUE(go && written);
  std::string line = "C:\\tools\\tlchild_ipc.exe identity-write 98";
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Many queries in a row, the last just before the child writes.
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(tl::CurrentIdentity()->Is9x());
  // Released only after the loop, so the last look at the settings is as recent as possible when
  // the file changes. That is the case in which a remembered answer would be stale.
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(written, 1000000), WAIT_OBJECT_0);
  EXPECT_EQ(tl::CurrentIdentity()->version, "98");
  // The low byte of the low word is the major version, 4 for Windows 98.
  EXPECT_EQ(LOBYTE(LOWORD(GetVersion())), 4);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 1000000), WAIT_OBJECT_0);
  // A start value that is not 0, so a failed query of the exit code cannot pass for success. The
  // wait above matters too: a running process would report STILL_ACTIVE.
  DWORD code = 1000;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(go);
  CloseHandle(written);

  // This process's own writes, right after a query.
  tl::Identity id;
  ASSERT_TRUE(tl::ApplyVersionName("2000", &id));
  ASSERT_TRUE(tl::WriteIdentityFile(id));
  EXPECT_EQ(tl::CurrentIdentity()->version, "2000");
  // This write goes around WriteIdentityFile, so the next query must notice the changed file
  // without help from that function.
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=me\n");
  EXPECT_EQ(tl::CurrentIdentity()->version, "me");
}

TEST_F(SysInfo, ComputerNameSizes) {
  char buf[32];
  // On failure the size comes back as the room needed with the terminator, 10; on success as the
  // length without it, 9.
  DWORD n = 9;  // "TESSALINE" needs 10
  EXPECT_FALSE(GetComputerNameA(buf, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(n, 10u);
  n = 10;
  EXPECT_TRUE(GetComputerNameA(buf, &n));
  EXPECT_EQ(n, 9u);
  EXPECT_FALSE(GetComputerNameA(buf, nullptr));
}

TEST_F(SysInfo, LocaleInfo) {
  char buf[64];
  struct Case {
    LCID lcid;
    DWORD type;
    const char* value;
  } cases[] = {
      {LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, "86"},
      {LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, "936"},
      {0x0804, LOCALE_ILANGUAGE, "0804"},
      {0x0804, LOCALE_SISO3166CTRYNAME, "CN"},
      {0x0409, LOCALE_ICOUNTRY, "1"},
      {0x0409, LOCALE_SENGLANGUAGE, "English"},
      {0x0407, LOCALE_SDECIMAL | LOCALE_NOUSEROVERRIDE, ","},
  };
  for (const Case& c : cases) {
    int n = GetLocaleInfoA(c.lcid, c.type, buf, sizeof buf);
    // Unlike the folder calls, this one counts the terminator on success: "86" answers 3.
    EXPECT_EQ(n, static_cast<int>(strlen(c.value) + 1)) << c.type;
    EXPECT_STREQ(buf, c.value) << c.type;
  }
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, nullptr, 0), 3);
  // "936" needs 4 bytes, so 3 are refused with an error instead of giving a shortened value.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, buf, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The error tells the caller which argument was bad: an unknown type gives ERROR_INVALID_FLAGS,
  // an unknown locale ERROR_INVALID_PARAMETER.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x7777, buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(GetLocaleInfoA(0x1234, LOCALE_ICOUNTRY, buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A null buffer is accepted only with size 0.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, nullptr, 5), 0);
}

TEST_F(SysInfo, AdministratorSetting) {
  tl::Identity id;
  id.admin = false;
  tl::SetIdentityForTesting(&id);
  EXPECT_FALSE(IsUserAnAdmin());
  EXPECT_FALSE(tl::IsAdministrator());
  // The administrator flag was cleared above and is not set again here, yet the answer turns to
  // true with the version, because 9x has no users without these rights.
  ASSERT_TRUE(tl::ApplyVersionName("98", &id));
  tl::SetIdentityForTesting(&id);
  EXPECT_TRUE(IsUserAnAdmin());
}

}  // namespace

// Rewriting the identity keeps what other layers keep in the settings file.
TEST_F(SysInfo, RewritingTheIdentityKeepsOtherSettings) {
  tltest::WriteRootFile(".tessaline/system.ini",
                        "; written by hand\r\n[System]\r\nVersion=2000\r\nGuidSeed=1234\r\nCodePage=1250\r\n"
                        "Future=yes ; a later setting\r\n[Other]\r\nKey=value\r\n");
  // A copy, so the change below does not touch the current identity before it is written.
  tl::Identity id = *tl::CurrentIdentity();
  EXPECT_EQ(id.version, "2000");
  id.acp = 1252;
  ASSERT_TRUE(tl::WriteIdentityFile(id));
  // The second write starts from the first one's output, so a key or section added instead of
  // replaced would be counted twice below.
  ASSERT_TRUE(tl::WriteIdentityFile(*tl::CurrentIdentity()));  // twice: nothing doubles
  const std::string text = tltest::ReadRootFile(".tessaline/system.ini");
  struct Case {
    // The text is searched as plain bytes. Most entries end in "\n" to pin the end of the line,
    // with no carriage return before it although the input had them. "CodePage=1250" leaves it
    // out, so the old value is found in any form.
    const char* line;
    size_t count;
  } cases[] = {
      {"GuidSeed=1234\n", 1},      {"Future=yes ; a later setting\n", 1},
      {"[Other]\nKey=value\n", 1}, {"CodePage=1252\n", 1},
      {"CodePage=1250", 0},        {"Version=2000\n", 1},
  };
  for (const Case& c : cases) {
    size_t n = 0;
    for (size_t p = text.find(c.line); p != std::string::npos; p = text.find(c.line, p + 1)) ++n;
    EXPECT_EQ(n, c.count) << c.line << " in\n" << text;
  }
  // The kept seed is still in [System], before any other section.
  EXPECT_LT(text.find("GuidSeed="), text.find("[Other]")) << text;
  EXPECT_EQ(GetACP(), 1252u);
}
