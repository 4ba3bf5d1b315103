// mkroot lays out the root this test process runs on; the loader then finds
// a module that lies away from the program folder only through the link
// mkroot placed in the system folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/sysinfo.h"
#include "tltest.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int code;
  std::string out;
};

RunResult Mkroot(const std::string& args) {
  std::string cmd = "'" + tltest::Program("mkroot") + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  RunResult r{-1, {}};
  if (!p) return r;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

TEST(Mkroot, LaysOutAnNtRootWhoseLinksTheLoaderUses) {
  // The module is unknown before the root is laid out.
  EXPECT_EQ(LoadLibraryA("tlmod_remote.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  std::string defaults = tltest::Root() + "/../" + fs::path(tltest::Root()).filename().string() + "-defaults";
  fs::create_directories(defaults + "/WINDOWS/sub");
  { std::ofstream(defaults + "/WINDOWS/devlist50.ini") << "[Devices]\nCount=0\n"; }
  { std::ofstream(defaults + "/WINDOWS/sub/x.ini") << "x"; }
  RunResult r = Mkroot("--test-modules --bin " + Q(TL_REMOTE_DIR) + " --defaults " + Q(defaults) + " " + Q(tltest::Root()));
  fs::remove_all(defaults);
  ASSERT_EQ(r.code, 0) << r.out;

  const std::string root = tltest::Root();
  EXPECT_TRUE(fs::is_directory(root + "/c/WINDOWS/system32"));
  EXPECT_TRUE(fs::is_directory(root + "/c/WINDOWS/TEMP"));
  EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/devlist50.ini"), "[Devices]\nCount=0\n");
  EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/sub/x.ini"), "x");
  EXPECT_NE(tltest::ReadRootFile(".tessaline/system.ini").find("Version=xpsp2"), std::string::npos);
  ASSERT_TRUE(fs::is_symlink(root + "/c/WINDOWS/system32/tlmod_remote.dll"));
  EXPECT_EQ(fs::canonical(root + "/c/WINDOWS/system32/tlmod_remote.dll"),
            fs::canonical(std::string(TL_REMOTE_DIR) + "/tlmod_remote.so"));

  HMODULE h = LoadLibraryA("TLMOD_REMOTE.DLL");
  ASSERT_NE(h, nullptr) << GetLastError();
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(h, path, sizeof path), 0u);
  EXPECT_STREQ(path, "C:\\WINDOWS\\system32\\tlmod_remote.dll");
  auto add = reinterpret_cast<int(WINAPI*)(int, int)>(reinterpret_cast<void*>(GetProcAddress(h, "SampleAdd")));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_TRUE(FreeLibrary(h));

  RunResult show = Mkroot("--show " + Q(root));
  EXPECT_EQ(show.code, 0) << show.out;
  EXPECT_NE(show.out.find("tlmod_remote.dll"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("loads (C:\\WINDOWS\\system32\\tlmod_remote.dll)"), std::string::npos) << show.out;
}

TEST(Mkroot, VersionSettingsReachThisProcess) {
  RunResult r = Mkroot("--test-modules --bin " + Q(TL_REMOTE_DIR) + " --version 98 --acp 1252 " + Q(tltest::Root()));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(tltest::Root() + "/c/WINDOWS/SYSTEM/tlmod_remote.dll"));
  OSVERSIONINFOA vi{};
  vi.dwOSVersionInfoSize = sizeof vi;
  ASSERT_TRUE(GetVersionExA(&vi));
  EXPECT_EQ(vi.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS));
  EXPECT_EQ(vi.dwMinorVersion, 10u);
  EXPECT_EQ(GetACP(), 1252u);
  char dir[MAX_PATH];
  GetSystemDirectoryA(dir, sizeof dir);
  EXPECT_STREQ(dir, "C:\\WINDOWS\\SYSTEM");
  HMODULE h = LoadLibraryA("tlmod_remote");
  EXPECT_NE(h, nullptr) << GetLastError();
  if (h) FreeLibrary(h);

  // A later run keeps what it is not told to change.
  r = Mkroot("--sp 1 --version 2000 " + Q(tltest::Root()));
  ASSERT_EQ(r.code, 0) << r.out;
  OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 5u);
  EXPECT_EQ(ex.dwMinorVersion, 0u);
  EXPECT_EQ(ex.wServicePackMajor, 1);
  EXPECT_EQ(GetACP(), 1252u);
}

TEST(Mkroot, RefusesBadArguments) {
  EXPECT_EQ(Mkroot("").code, 2);
  EXPECT_EQ(Mkroot("--version 3.11 " + Q(tltest::Root())).code, 2);
  EXPECT_EQ(Mkroot("--acp 65001 " + Q(tltest::Root())).code, 2);
  EXPECT_EQ(Mkroot("--bogus " + Q(tltest::Root())).code, 2);
  EXPECT_EQ(Mkroot("--bin").code, 2);
}

}  // namespace
