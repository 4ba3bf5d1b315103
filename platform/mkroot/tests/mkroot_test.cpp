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
#include "winspool.h"

namespace {

namespace fs = std::filesystem;

// What a run of the mkroot program hands back to a test, which then inspects the root on disk,
// through a child's registry calls or through this process's own Windows calls. The exit code
// separates a run that worked (0), input that was refused (1) and bad arguments (2); out is
// streamed into the checks so a failure shows what mkroot printed.
struct RunResult {
  // Stays -1 when the command could not be started or did not exit normally, so it cannot be taken
  // for 0, 1 or 2.
  int code;
  std::string out;
};

// Runs mkroot through the shell and waits for it. args is pasted in as shell text, so a caller
// must quote paths with Q; stderr is joined to stdout because the tests look for error messages in
// the same text as the reports.
RunResult Mkroot(const std::string& args) {
  std::string cmd = "'" + tltest::Program("mkroot") + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  RunResult r{-1, {}};
  if (!p) return r;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  // The pipe is read to its end before pclose, so the child cannot block on a full pipe while this
  // process waits for it. pclose gives a wait status and not the exit code: exit code 2 arrives as
  // 512 and has to be unpacked.
  int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Single quotes keep the shell from touching spaces, dollar signs and the backslashes of registry
// keys. The text itself must hold no single quote, as that would end the quoting early.
std::string Q(const std::string& s) { return "'" + s + "'"; }

TEST(Mkroot, LaysOutAnNtRootWhoseLinksTheLoaderUses) {
  // The module is unknown before the root is laid out.
  EXPECT_EQ(LoadLibraryA("tlmod_remote.DLL"), nullptr);
  // Read directly after the failed load, before another call can replace the thread's last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  // The defaults lie next to the root and carry its folder name, so processes with differently
  // named roots do not share them.
  std::string defaults = tltest::Root() + "/../" + fs::path(tltest::Root()).filename().string() + "-defaults";
  fs::create_directories(defaults + "/WINDOWS/sub");
  { std::ofstream(defaults + "/WINDOWS/devlist50.ini") << "[Devices]\nCount=0\n"; }
  { std::ofstream(defaults + "/WINDOWS/sub/x.ini") << "x"; }
  // No --version is given here, so the checks on xpsp2 and system32 below also pin down the
  // default platform.
  RunResult r =
      Mkroot("--test-modules --bin " + Q(TL_REMOTE_DIR) + " --defaults " + Q(defaults) + " " + Q(tltest::Root()));
  // Removed before the first check that can leave the test, so a failure leaves no folder behind.
  // It also means the files read below must be copies: links into the defaults would now dangle.
  fs::remove_all(defaults);
  ASSERT_EQ(r.code, 0) << r.out;

  const std::string root = tltest::Root();
  EXPECT_TRUE(fs::is_directory(root + "/c/WINDOWS/system32"));
  EXPECT_TRUE(fs::is_directory(root + "/c/WINDOWS/TEMP"));
  EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/devlist50.ini"), "[Devices]\nCount=0\n");
  EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/sub/x.ini"), "x");
  EXPECT_NE(tltest::ReadRootFile(".tessaline/system.ini").find("Version=xpsp2"), std::string::npos);
  // Must hold before the next check, because canonical throws when the path does not exist.
  ASSERT_TRUE(fs::is_symlink(root + "/c/WINDOWS/system32/tlmod_remote.dll"));
  // Both sides are resolved in full, so the check holds even if the module in the build folder is
  // itself a link.
  EXPECT_EQ(fs::canonical(root + "/c/WINDOWS/system32/tlmod_remote.dll"),
            fs::canonical(std::string(TL_REMOTE_DIR) + "/tlmod_remote.so"));

  // Asked for in capitals although the link has a lower-case name: the lookup must ignore case,
  // and the path reported below must be the one in the system folder, not the build folder the
  // link leads to.
  HMODULE h = LoadLibraryA("TLMOD_REMOTE.DLL");
  ASSERT_NE(h, nullptr) << GetLastError();
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(h, path, sizeof path), 0u);
  EXPECT_STREQ(path, "C:\\WINDOWS\\system32\\tlmod_remote.dll");
  // GetProcAddress returns a generic pointer. The type it is cast to must match the export's
  // arguments and calling convention, or the call below is undefined.
  auto add = reinterpret_cast<int(WINAPI*)(int, int)>(reinterpret_cast<void*>(GetProcAddress(h, "SampleAdd")));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_TRUE(FreeLibrary(h));

  // --show gets nothing but the root, so what it prints must come from what the first run left
  // there.
  RunResult show = Mkroot("--show " + Q(root));
  EXPECT_EQ(show.code, 0) << show.out;
  EXPECT_NE(show.out.find("tlmod_remote.dll"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("loads (C:\\WINDOWS\\system32\\tlmod_remote.dll)"), std::string::npos) << show.out;
}

// mkroot runs as a child but changes the root this process uses, so the version, code page and
// system folder asked for here must follow the new settings without a restart.
TEST(Mkroot, VersionSettingsReachThisProcess) {
  RunResult r = Mkroot("--test-modules --bin " + Q(TL_REMOTE_DIR) + " --version 98 --acp 1252 " + Q(tltest::Root()));
  ASSERT_EQ(r.code, 0) << r.out;
  // Version 98 has its system folder at SYSTEM, where the NT platforms use system32, so the link
  // moves with the version.
  EXPECT_TRUE(fs::is_symlink(tltest::Root() + "/c/WINDOWS/SYSTEM/tlmod_remote.dll"));
  OSVERSIONINFOA vi{};
  // The caller states the structure's size before the call; GetVersionExA uses it to tell the
  // short form from the extended one.
  vi.dwOSVersionInfoSize = sizeof vi;
  ASSERT_TRUE(GetVersionExA(&vi));
  EXPECT_EQ(vi.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS));
  // Windows 98 is version 4.10, so the minor number is ten.
  EXPECT_EQ(vi.dwMinorVersion, 10u);
  EXPECT_EQ(GetACP(), 1252u);
  char dir[MAX_PATH];
  GetSystemDirectoryA(dir, sizeof dir);
  EXPECT_STREQ(dir, "C:\\WINDOWS\\SYSTEM");
  // Without an extension the loader adds .dll itself, so this finds the tlmod_remote.dll link.
  HMODULE h = LoadLibraryA("tlmod_remote");
  EXPECT_NE(h, nullptr) << GetLastError();
  if (h) FreeLibrary(h);

  // A later run keeps what it is not told to change.
  r = Mkroot("--sp 1 --version 2000 " + Q(tltest::Root()));
  ASSERT_EQ(r.code, 0) << r.out;
  // The extended form starts with the same fields as OSVERSIONINFOA, which is why it can be passed
  // through the cast below; its larger size asks for the service pack fields as well.
  OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 5u);
  // Windows 2000 is 5.0, while XP is 5.1, so the minor number tells them apart.
  EXPECT_EQ(ex.dwMinorVersion, 0u);
  EXPECT_EQ(ex.wServicePackMajor, 1);
  // The second run had no --acp, so this is the 1252 the first run stored.
  EXPECT_EQ(GetACP(), 1252u);
}

// A second root beside this process's, read and written through child
// processes, for a test that lays out a root more than once.
std::string FreshRoot() {
  // Counts through the whole process, so two calls never share a folder: the first gives sub1, the
  // next sub2.
  static int n = 0;
  std::string dir = tltest::Root() + "/sub" + std::to_string(++n);
  // Clears what an earlier run of the tests may have left. Folders the tests name after the root,
  // such as sub1-defaults, are siblings and not covered, so the tests clear those themselves.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A REG_SZ value of HKLM in another root; "<absent>" when it cannot be read.
std::string RegGet(const std::string& root, const std::string& key, const std::string& name) {
  // The assignment before the command sets the variable for this one child, so the child opens the
  // other root while this process keeps its own. stderr is dropped here so that the result is the
  // bare value.
  std::string cmd = "TESSALINE_ROOT=" + Q(root) + " " + Q(tltest::Program("tlchild_reg")) + " get " + Q(key) + " " +
                    Q(name) + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<absent>";
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int st = pclose(p);
  // The exit code decides, not the text: a value that exists but is empty comes back as an empty
  // string and differs from "<absent>".
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? out : "<absent>";
}

// The assertion inside ends this helper and marks the test failed, but the calling test runs on.
void RegSet(const std::string& root, const std::string& key, const std::string& name, const std::string& value) {
  std::string cmd = "TESSALINE_ROOT=" + Q(root) + " " + Q(tltest::Program("tlchild_reg")) + " set " + Q(key) + " " +
                    Q(name) + " " + Q(value);
  // system returns a wait status, and zero means the child exited normally with code 0.
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// Creates the parent folders, so a test can build a defaults tree file by file. Binary mode keeps
// the line ends as given, and an existing file is replaced whole.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, so checks that look for some text in it
// fail instead of throwing.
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
  // A file under SYSTEM in the defaults lands in the platform's system folder, here system32,
  // where the test edits it later.
  WriteFile(defaults + "/SYSTEM/test.ini", "[Sec]\r\nA=1\r\nB=2\r\n");
  const std::string reg =
      "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\T\\Doomed]\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"V\"=\"default\"\r\n";
  WriteFile(defaults + "/REGISTRY/t.reg", reg);
  // The registry already holds a key before mkroot has run, yet the first run must still treat the
  // root as fresh and apply the deletion.
  RegSet(root, "Software\\T\\Doomed", "x", "before the lay-out");
  // Both runs get the same arguments, so the difference between "laid out" and "refreshed" comes
  // from the state of the root alone.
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
  // Replaces the whole file and leaves B out, so the refresh has a changed key to keep, a foreign
  // key to keep and a missing one to add.
  WriteFile(ini, "[Sec]\r\nA=changed\r\nOwn=kept\r\n");
  WriteFile(root + "/c/WINDOWS/TEMP/job.tif", "job");
  // The added line falls under [HKEY_LOCAL_MACHINE\Software\T], the last key of the text it is
  // joined to.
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
  // The old default must not come back beside the changed value, which looking for A=changed alone
  // would not show.
  EXPECT_EQ(text.find("A=1"), std::string::npos) << text;
  EXPECT_EQ(ReadFile(root + "/c/WINDOWS/TEMP/job.tif"), "job");
  fs::remove_all(defaults);
}

// A bad line in any .reg file stops the whole registry import: not even the
// good files before it are written.
TEST(Mkroot, ABadRegFileImportsNothing) {
  const std::string root = FreshRoot(), defaults = root + "-defaults";
  fs::remove_all(defaults);
  // a.reg is sound and comes before b.reg by name; the fault in b.reg is on its third line, after
  // the header and the key.
  WriteFile(defaults + "/REGISTRY/a.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Good]\n\"v\"=\"1\"\n");
  WriteFile(defaults + "/REGISTRY/b.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\n\"v\"=dword:xyz\n");
  RunResult r = Mkroot("--bin " + Q(TL_REMOTE_DIR) + " --defaults " + Q(defaults) + " " + Q(root));
  // Exit code 1 stands for input that was refused; faults in the arguments themselves give 2.
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("b.reg:3: dword: takes one to eight hex digits"), std::string::npos) << r.out;
  EXPECT_EQ(RegGet(root, "Software\\Good", "v"), "<absent>");
  fs::remove_all(defaults);
}

// --show lists what the last lay-out placed: a link of an earlier build's
// module is gone after a refresh, a file of the root's own stays.
TEST(Mkroot, ShowListsOnlyWhatThisBuildPlaced) {
  // Two build folders stand for two builds laid out into one root, one after the other.
  const std::string root = FreshRoot(), firstBin = root + "-bin1", nextBin = root + "-bin2";
  const std::string sys = root + "/c/WINDOWS/system32";
  for (const std::string& d : {firstBin, nextBin}) {
    fs::remove_all(d);
    fs::create_directories(d);
    // Both builds have the sample module, so its link must outlive the change of build while the
    // remote one goes.
    fs::create_symlink(tltest::Program("tlmod_sample.so"), d + "/tlmod_sample.so");
  }
  // The next build no longer has one of the first build's modules.
  fs::create_symlink(std::string(TL_REMOTE_DIR) + "/tlmod_remote.so", firstBin + "/tlmod_remote.so");
  RunResult r = Mkroot("--test-modules --bin " + Q(firstBin) + " " + Q(root));
  ASSERT_EQ(r.code, 0) << r.out;
  // Without this the later check that the link is gone would pass even if it had never been
  // placed.
  ASSERT_TRUE(fs::is_symlink(sys + "/tlmod_remote.dll"));
  // A plain file that mkroot did not place, lying among the links it manages.
  WriteFile(sys + "/own.dll", "not a module");
  r = Mkroot("--test-modules --bin " + Q(nextBin) + " " + Q(root));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("1 links of an earlier build removed"), std::string::npos) << r.out;
  // symlink_status looks at the link itself. A plain exists follows it and would report a dangling
  // link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(sys + "/tlmod_remote.dll")));
  EXPECT_TRUE(fs::is_regular_file(sys + "/own.dll"));

  RunResult show = Mkroot("--show " + Q(root));
  EXPECT_EQ(show.code, 0) << show.out;
  // The build folder is reported in resolved form, so the expected text is resolved too.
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
  // The list names modules by their file name without .so, one to a line; probe stands for
  // probe.so.
  WriteFile(bin + "/test-modules.txt", "probe\n");
  RunResult r = Mkroot("--bin " + Q(bin) + " " + Q(root));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(sys + "/kept.dll"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sys + "/probe.dll")));
  // The same root is laid out again with the option, so a module held back before must now be
  // added to an existing root.
  r = Mkroot("--test-modules --bin " + Q(bin) + " " + Q(root));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(sys + "/probe.dll"));
  fs::remove_all(bin);
}

// The root's calendar and its ANSI code page, as the programs read them.
TEST(Mkroot, CalendarStartAndCodePageReachTheRoot) {
  const std::string root = FreshRoot();
  // The blanks at both ends let the options be joined on either side, even when a step has none.
  const std::string bin = " --bin " + Q(TL_REMOTE_DIR) + " ";
  const std::string cp = "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
  // The steps share one root and must run in this order: the third has no option and expects 1250
  // just because the second stored it.
  struct Step {
    std::string args;
    const char* acp;  // the ACP value afterwards
    const char* why;
  } steps[] = {
      {"", "936", "a fresh root: 936"},
      {"--acp 1250", "1250", "the option rewrites it"},
      {"", "1250", "a refresh keeps it"},
      {"--acp 936", "936", "and back"},
  };
  for (const Step& s : steps) {
    RunResult r = Mkroot(s.args + bin + Q(root));
    ASSERT_EQ(r.code, 0) << s.why << r.out;
    EXPECT_EQ(RegGet(root, cp, "ACP"), s.acp) << s.why;
  }

  // This process's own root with a calendar start: the local time runs from it.
  RunResult r = Mkroot("--clock '2004-11-30 09:05'" + bin + Q(tltest::Root()));
  ASSERT_EQ(r.code, 0) << r.out;
  // The option is given without seconds, and the stored form fills them in as :00.
  EXPECT_NE(tltest::ReadRootFile(".tessaline/system.ini").find("Clock=2004-11-30 09:05:00"), std::string::npos);
  SYSTEMTIME st;
  GetLocalTime(&st);
  EXPECT_EQ(st.wYear, 2004);
  EXPECT_EQ(st.wMonth, 11);
  EXPECT_EQ(st.wDay, 30);
  EXPECT_EQ(st.wHour, 9);
  EXPECT_GE(st.wMinute, 5);
  EXPECT_LE(st.wMinute, 6);  // at most a minute of scaled time since mkroot set it
  // The system time is in UTC and may differ from local time by hours, so day and hour are not
  // compared; from 30 November no offset reaches another year.
  GetSystemTime(&st);
  EXPECT_EQ(st.wYear, 2004);
  // A later run without the option keeps the calendar.
  r = Mkroot(bin + Q(tltest::Root()));
  ASSERT_EQ(r.code, 0) << r.out;
  GetLocalTime(&st);
  EXPECT_EQ(st.wYear, 2004);
  // November has 30 days, so the date is refused as a bad argument and not rolled over to 1
  // December.
  EXPECT_EQ(Mkroot("--clock '2004-11-31 09:05'" + bin + Q(tltest::Root())).code, 2);
}

// One more registry file from the command line: imported after the defaults,
// or, with a line that does not parse, named with its line and not written.
TEST(Mkroot, ImportsARegFileNamedOnTheCommandLine) {
  const std::string root = FreshRoot(), dir = root + "-reg";
  fs::remove_all(dir);
  const std::string args = " --bin " + Q(TL_REMOTE_DIR) + " " + Q(root);
  WriteFile(dir + "/good.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Extra]\n\"Name\"=\"from the file\"\n");
  WriteFile(dir + "/bad.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\n\"First\"=\"1\"\n\"Second\"=nonsense\n");
  RunResult r = Mkroot("--reg " + Q(dir + "/good.reg") + args);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(RegGet(root, "Software\\Extra", "Name"), "from the file");
  // The record of what was placed names the imported file as well, as a kind, a tab and the path.
  EXPECT_NE(ReadFile(root + "/.tessaline/placed.txt").find("registry\t" + dir + "/good.reg"), std::string::npos);

  r = Mkroot("--reg " + Q(dir + "/bad.reg") + args);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("bad.reg:4"), std::string::npos) << r.out;
  EXPECT_EQ(RegGet(root, "Software\\Bad", "First"), "<absent>") << "nothing of a bad file is written";

  // A path that cannot be read is a failure of the run and gives 1; --reg with no path after it,
  // below, is a usage error and gives 2.
  r = Mkroot("--reg " + Q(dir + "/missing.reg") + args);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("cannot read"), std::string::npos) << r.out;
  EXPECT_EQ(Mkroot("--reg").code, 2);
  fs::remove_all(dir);
}

// The service hosts go where the platform has them, and only when asked.
TEST(Mkroot, PlacesTheServiceHostsWhenAsked) {
  // What each platform expects: its system folder relative to the root, and whether STIMON.EXE is
  // placed there along with the two hosts.
  struct Case {
    const char* version;
    const char* sys;
    bool stimon;
  } cases[] = {{"xp", "c/WINDOWS/system32", false},
               {"2000", "c/WINDOWS/system32", false},
               {"me", "c/WINDOWS/SYSTEM", true},
               {"98", "c/WINDOWS/SYSTEM", true}};
  for (const Case& c : cases) {
    const std::string root = FreshRoot(), bin = root + "-bin";
    fs::remove_all(bin);
    fs::create_directories(bin);
    // The links bear the hosts' names but lead to another test program; this test checks where
    // they are placed and does not start them.
    for (const char* prog : {"svchost", "stisvc"}) fs::create_symlink(tltest::Program("tlchild_reg"), bin + "/" + prog);
    const std::string sys = root + "/" + c.sys;
    RunResult r = Mkroot("--version " + std::string(c.version) + " --bin " + Q(bin) + " " + Q(root));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(sys + "/svchost.exe"))) << c.version << ": not asked for";
    // --version is not repeated, so the platform must come from the root; otherwise the 98 and Me
    // cases would get their hosts in system32.
    r = Mkroot("--service-hosts --bin " + Q(bin) + " " + Q(root));
    ASSERT_EQ(r.code, 0) << r.out;
    for (const char* name : {"svchost.exe", "stisvc.exe"}) {
      ASSERT_TRUE(fs::is_symlink(sys + "/" + name)) << c.version << " " << name;
      // read_symlink returns the target as written, so the link must lead straight to the resolved
      // program and not to the link in the build folder.
      EXPECT_EQ(fs::read_symlink(sys + "/" + name), fs::canonical(tltest::Program("tlchild_reg")))
          << c.version << " " << name;
    }
    EXPECT_EQ(fs::is_symlink(sys + "/STIMON.EXE"), c.stimon) << c.version;
    // A refresh that does not ask keeps the hosts while the build has them.
    r = Mkroot("--bin " + Q(bin) + " " + Q(root));
    ASSERT_EQ(r.code, 0) << r.out;
    for (const char* name : {"svchost.exe", "stisvc.exe"})
      EXPECT_TRUE(fs::is_symlink(sys + "/" + name)) << c.version << " " << name << " after a refresh";
    EXPECT_EQ(fs::is_symlink(sys + "/STIMON.EXE"), c.stimon) << c.version << " after a refresh";
    // The placed link leads to the program itself and would still work after this. It has to go
    // because the build folder no longer offers that name, while stisvc, which is still there,
    // stays.
    fs::remove(bin + "/svchost");
    r = Mkroot("--bin " + Q(bin) + " " + Q(root));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(sys + "/svchost.exe"))) << c.version << ": the build has it no more";
    EXPECT_TRUE(fs::is_symlink(sys + "/stisvc.exe")) << c.version;
    fs::remove_all(bin);
  }
}

// The placed host starts through the layer under the platform's command line.
TEST(Mkroot, ThePlacedWiaHostRunsUnderThePlatformsCommandLine) {
  ASSERT_TRUE(fs::exists(tltest::Program("svchost")));
  RunResult r = Mkroot("--service-hosts --bin " + Q(tltest::BinDir()) + " " + Q(tltest::Root()));
  ASSERT_EQ(r.code, 0) << r.out;
  struct Case {
    // Held as a string of its own because CreateProcessA takes a writable command line; the loop
    // below binds by non-const reference for the same reason.
    std::string line;
    DWORD code;
  } cases[] = {
      {"C:\\WINDOWS\\system32\\svchost.exe -k imgsvc list", 0},
      {"C:\\WINDOWS\\system32\\svchost.exe -k netsvcs", 1},  // a group it does not host
  };
  for (Case& c : cases) {
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    // No application name is passed, so the program is taken from the first word of the command
    // line, a Windows path that must lead to the link placed above.
    ASSERT_TRUE(CreateProcessA(nullptr, c.line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << c.line << " error " << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 1000000), WAIT_OBJECT_0) << c.line;
    // Differs from both expected codes, so a GetExitCodeProcess that fails and leaves it alone
    // cannot pass. The wait comes first because a running process reports STILL_ACTIVE.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, c.code) << c.line;
    // The caller owns both handles from CreateProcessA, the thread's as well as the process's.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

// Print configurations are laid out through the spooler: the printer, its
// driver (the build's module linked, the folder's own file copied), its port
// on the monitor, and the default printer; a re-run skips the printer, and a
// configuration that does not read is named and leaves no printer.
TEST(Mkroot, LaysOutPrintConfigurationsThroughTheSpooler) {
  std::string print = tltest::Root() + "/../" + fs::path(tltest::Root()).filename().string() + "-print";
  fs::create_directories(print);
  { std::ofstream(print + "/raw.gpd") << "raw data"; }
  { std::ofstream(print + "/rawui.dll") << "ui"; }
  {
    // DriverPath names a file that is not in this folder, so it has to come from the build, while
    // raw.gpd and rawui.dll lie beside the configuration. [Printer] names no driver and takes the
    // one from [Driver].
    std::ofstream(print + "/qd.ini") << "[Port]\nName=MKP1:\nMonitor=Tessaline Port Monitor\nModel=QD250\n"
                                        "Interface=0\n[Driver]\nName=Raw Driver\nVersion=3\n"
                                        "DriverPath=winprint.dll\nDataFile=raw.gpd\nConfigFile=rawui.dll\n"
                                        "DependentFiles=raw.gpd\n"
                                        "[Printer]\nName=QD Raw\nPort=MKP1:\nAttributes=2\nDefault=1\n";
  }
  { std::ofstream(print + "/zbad.ini") << "[Printer]\nName=Bad\\Name\nPort=MKP1:\nDriver=Raw Driver\n"; }
  RunResult r = Mkroot("--print " + Q(print) + " " + Q(tltest::Root()));
  // One bad file turns the exit code to 1 but does not hold up the good one, whose printer is
  // still added.
  EXPECT_EQ(r.code, 1) << "the bad file is reported: " << r.out;
  EXPECT_NE(r.out.find("zbad.ini: line 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("printers: 1 added, 0 already there"), std::string::npos) << r.out;

  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<char*>("QD Raw"), &h, nullptr)) << GetLastError();
  DWORD need = 0;
  // The first call has no buffer and serves to learn the size; the second fills it.
  GetPrinterA(h, 2, nullptr, 0, &need);
  std::vector<BYTE> buf(need);
  ASSERT_TRUE(GetPrinterA(h, 2, buf.data(), need, &need));
  // The strings lie in the same buffer as the structure, so buf must live as long as pi is used.
  auto* pi = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
  EXPECT_STREQ(pi->pDriverName, "Raw Driver");
  EXPECT_STREQ(pi->pPortName, "MKP1:");
  EXPECT_STREQ(pi->pPrintProcessor, "winprint");
  // Attributes=2 in the file is the direct bit. The others are masked out, as they may be set too.
  EXPECT_EQ(pi->Attributes & PRINTER_ATTRIBUTE_DIRECT, static_cast<DWORD>(PRINTER_ATTRIBUTE_DIRECT));
  ClosePrinter(h);
  char def[64];
  // Goes in as the room in def and comes back as the length of the name.
  DWORD len = sizeof def;
  ASSERT_TRUE(GetDefaultPrinterA(def, &len));
  EXPECT_STREQ(def, "QD Raw");
  // The 3 at the end of the path is the driver version given in the configuration.
  const std::string folder = tltest::Root() + "/c/WINDOWS/system32/spool/drivers/w32x86/3/";
  EXPECT_TRUE(fs::is_symlink(folder + "winprint.dll")) << "the build's module is linked";
  EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/system32/spool/drivers/w32x86/3/raw.gpd"), "raw data");
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Tessaline Port Monitor\\Ports\\MKP1:",
                          0, KEY_READ, &k),
            ERROR_SUCCESS);
  char model[16] = {};
  DWORD type = 0, cb = sizeof model;
  EXPECT_EQ(RegQueryValueExA(k, "Model", nullptr, &type, reinterpret_cast<BYTE*>(model), &cb), ERROR_SUCCESS);
  EXPECT_STREQ(model, "QD250");
  RegCloseKey(k);

  // With the bad file gone, the same folder gives exit code 0, and the printer from the first run
  // is counted as already there.
  fs::remove(print + "/zbad.ini");
  r = Mkroot("--print " + Q(print) + " " + Q(tltest::Root()));
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("printers: 0 added, 1 already there"), std::string::npos) << r.out;
  r = Mkroot("--show " + Q(tltest::Root()));
  fs::remove_all(print);
  EXPECT_NE(r.out.find("QD Raw"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("driver Raw Driver"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("port MKP1:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("monitor Tessaline Port Monitor"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("default printer: QD Raw"), std::string::npos) << r.out;
}

// Each fault here is one of usage and gives 2: no root, an unknown version, a code page that is
// not accepted, an unknown option, and an option without its value.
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
  // This is the file the programs see under C:\WINDOWS, not the .tessaline/system.ini that holds
  // mkroot's own settings.
  const char* ini = "C:\\WINDOWS\\system.ini";
  // The fallback is 0, so a missing key cannot be mistaken for the default width.
  EXPECT_EQ(GetPrivateProfileIntA("Display", "Width", 0, ini), 1024u);
  EXPECT_EQ(GetPrivateProfileIntA("Display", "Height", 0, ini), 768u);
  char face[MAX_PATH] = {};
  GetPrivateProfileStringA("Fonts", "MS Shell Dlg", "", face, sizeof face, ini);
  EXPECT_NE(std::string(face).find("uming.ttc"), std::string::npos);
  // A person's change stays through a refresh.
  ASSERT_TRUE(WritePrivateProfileStringA("Display", "Width", "800", ini));
  // Run again with the same empty arguments, so 800 survives only if the refresh leaves existing
  // keys alone.
  ASSERT_EQ(tltest::RunMkroot(), 0);
  EXPECT_EQ(GetPrivateProfileIntA("Display", "Width", 0, ini), 800u);
}

}  // namespace
