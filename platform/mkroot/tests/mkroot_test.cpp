// mkroot lays out the root this test process runs on; the loader then finds
// a module that lies away from the program folder only through the link
// mkroot placed in the system folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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
  RunResult r =
      Mkroot("--test-modules --bin " + Q(TL_REMOTE_DIR) + " --defaults " + Q(defaults) + " " + Q(tltest::Root()));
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

// A second root beside this process's, read and written through child
// processes, for a test that lays out a root more than once.
std::string FreshRoot() {
  static int n = 0;
  std::string dir = tltest::Root() + "/sub" + std::to_string(++n);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A REG_SZ value of HKLM in another root; "<absent>" when it cannot be read.
std::string RegGet(const std::string& root, const std::string& key, const std::string& name) {
  std::string cmd = "TESSALINE_ROOT=" + Q(root) + " " + Q(tltest::Program("tlchild_reg")) + " get " + Q(key) + " " +
                    Q(name) + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<absent>";
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? out : "<absent>";
}

void RegSet(const std::string& root, const std::string& key, const std::string& name, const std::string& value) {
  std::string cmd = "TESSALINE_ROOT=" + Q(root) + " " + Q(tltest::Program("tlchild_reg")) + " set " + Q(key) + " " +
                    Q(name) + " " + Q(value);
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A refresh writes the defaults the root lacks and keeps every value, INI key
// and file written since; the .reg file's deletion applies to the fresh root
// only.
TEST(Mkroot, RefreshKeepsWhatWasWrittenSince) {
  const std::string root = FreshRoot(), defaults = root + "-defaults";
  fs::remove_all(defaults);
  WriteFile(defaults + "/SYSTEM/test.ini", "[Sec]\r\nA=1\r\nB=2\r\n");
  const std::string reg =
      "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\T\\Doomed]\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"V\"=\"default\"\r\n";
  WriteFile(defaults + "/REGISTRY/t.reg", reg);
  RegSet(root, "Software\\T\\Doomed", "x", "before the lay-out");
  const std::string args = "--test-modules --bin " + Q(TL_REMOTE_DIR) + " --defaults " + Q(defaults) + " " + Q(root);

  RunResult r = Mkroot(args);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("laid out"), std::string::npos) << r.out;
  EXPECT_EQ(RegGet(root, "Software\\T\\Doomed", "x"), "<absent>") << "a fresh root takes the deletion";
  EXPECT_EQ(RegGet(root, "Software\\T", "V"), "default");
  EXPECT_EQ(RegGet(root, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP"), "936");

  // Written since: a value, a key the defaults delete, INI keys, a job file.
  RegSet(root, "Software\\T", "V", "mine");
  RegSet(root, "Software\\T\\Doomed", "x", "since");
  const std::string ini = root + "/c/WINDOWS/system32/test.ini";
  WriteFile(ini, "[Sec]\r\nA=changed\r\nOwn=kept\r\n");
  WriteFile(root + "/c/WINDOWS/TEMP/job.tif", "job");
  WriteFile(defaults + "/REGISTRY/t.reg", reg + "\"New\"=\"added later\"\r\n");

  r = Mkroot(args);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("refreshed"), std::string::npos) << r.out;
  EXPECT_EQ(RegGet(root, "Software\\T", "V"), "mine");
  EXPECT_EQ(RegGet(root, "Software\\T", "New"), "added later") << "an absent default is written";
  EXPECT_EQ(RegGet(root, "Software\\T\\Doomed", "x"), "since") << "a refresh deletes nothing";
  std::string text = ReadFile(ini);
  EXPECT_NE(text.find("A=changed"), std::string::npos) << text;
  EXPECT_NE(text.find("Own=kept"), std::string::npos) << text;
  EXPECT_NE(text.find("B=2"), std::string::npos) << "the missing default key is added: " << text;
  EXPECT_EQ(text.find("A=1"), std::string::npos) << text;
  EXPECT_EQ(ReadFile(root + "/c/WINDOWS/TEMP/job.tif"), "job");
  fs::remove_all(defaults);
}

// A bad line in any .reg file stops the whole registry import: not even the
// good files before it are written.
TEST(Mkroot, ABadRegFileImportsNothing) {
  const std::string root = FreshRoot(), defaults = root + "-defaults";
  fs::remove_all(defaults);
  WriteFile(defaults + "/REGISTRY/a.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Good]\n\"v\"=\"1\"\n");
  WriteFile(defaults + "/REGISTRY/b.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\n\"v\"=dword:xyz\n");
  RunResult r = Mkroot("--bin " + Q(TL_REMOTE_DIR) + " --defaults " + Q(defaults) + " " + Q(root));
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("b.reg:3: dword: takes one to eight hex digits"), std::string::npos) << r.out;
  EXPECT_EQ(RegGet(root, "Software\\Good", "v"), "<absent>");
  fs::remove_all(defaults);
}

// --show lists what the last lay-out placed: a link of an earlier build's
// module is gone after a refresh, a file of the root's own stays.
TEST(Mkroot, ShowListsOnlyWhatThisBuildPlaced) {
  const std::string root = FreshRoot(), firstBin = root + "-bin1", nextBin = root + "-bin2";
  const std::string sys = root + "/c/WINDOWS/system32";
  for (const std::string& d : {firstBin, nextBin}) {
    fs::remove_all(d);
    fs::create_directories(d);
    fs::create_symlink(tltest::Program("tlmod_sample.so"), d + "/tlmod_sample.so");
  }
  // The next build no longer has one of the first build's modules.
  fs::create_symlink(std::string(TL_REMOTE_DIR) + "/tlmod_remote.so", firstBin + "/tlmod_remote.so");
  RunResult r = Mkroot("--test-modules --bin " + Q(firstBin) + " " + Q(root));
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_TRUE(fs::is_symlink(sys + "/tlmod_remote.dll"));
  WriteFile(sys + "/own.dll", "not a module");
  r = Mkroot("--test-modules --bin " + Q(nextBin) + " " + Q(root));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("1 links of an earlier build removed"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(fs::symlink_status(sys + "/tlmod_remote.dll")));
  EXPECT_TRUE(fs::is_regular_file(sys + "/own.dll"));

  RunResult show = Mkroot("--show " + Q(root));
  EXPECT_EQ(show.code, 0) << show.out;
  EXPECT_NE(show.out.find("placed by the build in " + fs::canonical(nextBin).string()), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("tlmod_sample.dll"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find(" loads ("), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("tlmod_remote"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("own.dll"), std::string::npos) << show.out;
  fs::remove_all(firstBin);
  fs::remove_all(nextBin);
}

// The modules a build lists as built only for tests stay out of a root
// unless asked for.
TEST(Mkroot, TestModulesOfTheBuildStayOut) {
  const std::string root = FreshRoot(), bin = root + "-bin", sys = root + "/c/WINDOWS/system32";
  fs::remove_all(bin);
  fs::create_directories(bin);
  fs::create_symlink(tltest::Program("tlmod_sample.so"), bin + "/probe.so");
  fs::create_symlink(tltest::Program("tlmod_sample.so"), bin + "/kept.so");
  WriteFile(bin + "/test-modules.txt", "probe\n");
  RunResult r = Mkroot("--bin " + Q(bin) + " " + Q(root));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(sys + "/kept.dll"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sys + "/probe.dll")));
  r = Mkroot("--test-modules --bin " + Q(bin) + " " + Q(root));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(sys + "/probe.dll"));
  fs::remove_all(bin);
}

TEST(Mkroot, RefusesBadArguments) {
  EXPECT_EQ(Mkroot("").code, 2);
  EXPECT_EQ(Mkroot("--version 3.11 " + Q(tltest::Root())).code, 2);
  EXPECT_EQ(Mkroot("--acp 65001 " + Q(tltest::Root())).code, 2);
  EXPECT_EQ(Mkroot("--bogus " + Q(tltest::Root())).code, 2);
  EXPECT_EQ(Mkroot("--bin").code, 2);
}

}  // namespace

namespace {

TEST(Mkroot, WritesTheDisplayAndFontDefaultsAPersonCanChange) {
  ASSERT_EQ(tltest::RunMkroot(), 0);
  const char* ini = "C:\\WINDOWS\\system.ini";
  EXPECT_EQ(GetPrivateProfileIntA("Display", "Width", 0, ini), 1024u);
  EXPECT_EQ(GetPrivateProfileIntA("Display", "Height", 0, ini), 768u);
  char face[MAX_PATH] = {};
  GetPrivateProfileStringA("Fonts", "MS Shell Dlg", "", face, sizeof face, ini);
  EXPECT_NE(std::string(face).find("uming.ttc"), std::string::npos);
  // A person's change stays through a refresh.
  ASSERT_TRUE(WritePrivateProfileStringA("Display", "Width", "800", ini));
  ASSERT_EQ(tltest::RunMkroot(), 0);
  EXPECT_EQ(GetPrivateProfileIntA("Display", "Width", 0, ini), 800u);
}

}  // namespace
