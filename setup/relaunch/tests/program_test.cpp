// relaunch as a process on a root: the shipped INI updating the XP system
// file with the stand-in update program (and nothing to do elsewhere), one
// instance at a time, the update program's command line, and the messages
// and restart of an interactive run, answered by a UI script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

// Waits on a clock ten times the real one, so that a loaded machine still
// finds the boxes in time.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
// In milliseconds on the scaled clock: at the default scale of 10, a hung launcher holds the test
// for about 60 real seconds.
constexpr DWORD kLimit = 600000;

// Takes a path of the host, not of the test root. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadHost(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The launcher runs as a process of its own here, so nothing can be set in its memory. What it
// should see goes into files of the root beforehand, and what it did is read back from its exit
// code, the recorder's text and the UI journal.
class RelaunchProgram : public ::testing::Test {
 protected:
  // The identity goes through a file because the launcher is another process. The lines land under
  // [System], each with its own line break.
  void Identity(const std::string& lines) {
    tltest::WriteRootFile(".tessaline/system.ini", "[System]\n" + lines);
    // The key whose full access is the administrator test (mkroot lays it out).
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The launcher in C:\ZY\Update with an INI and a recorder as u.exe.
  void Place(const std::string& ini) {
    tltest::LinkRootFile("c/ZY/Update/relaunch.exe", tltest::Program("relaunch"));
    tltest::LinkRootFile("c/ZY/Update/u.exe", tltest::Program("tlsetup_recorder"));
    tltest::WriteRootFile("c/ZY/Update/relaunch.ini", ini);
  }
  // Gives the launcher's exit code, or -1 if it could not be started. The command line is built in
  // a local string because CreateProcessA takes a writable buffer.
  static int Run(const std::string& args) {
    std::string line = "C:\\ZY\\Update\\relaunch.exe " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    // This value remains after a timeout, since the 98 passed to TerminateProcess is not read
    // back. Neither 99 nor -1 is a code the tests expect from the launcher.
    DWORD code = 99;
    if (WaitForSingleObject(pi.hProcess, kLimit) == WAIT_OBJECT_0)
      GetExitCodeProcess(pi.hProcess, &code);
    else
      TerminateProcess(pi.hProcess, 98);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<int>(code);
  }
  // Each 32-bit half packs two parts, the earlier one in its high word: 2600.1106 is 2600 * 65536
  // + 1106. A file without version data, or one that is missing, gives an empty string. The fixed
  // block points into the local buffer, so the text is built before returning.
  static std::string FileVersion(const char* path) {
    DWORD handle = 0, size = GetFileVersionInfoSizeA(path, &handle);
    std::string block(size, '\0');
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!size || !GetFileVersionInfoA(path, 0, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length))
      return "";
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
  }
  static std::string Journal() { return tltest::ReadRootFile("ui/journal.txt"); }
  // No test lays gone.dll, so this update stays due however often the launcher runs, and the OS
  // list covers 98, 2000 and xp.
  static std::string OneUpdate(const std::string& cmd) {
    return "[relaunch]\nUPDATE=U\n[U]\nOS=2,12,13\nChckPATH=%WINSYSDIR%\nChckFILE=gone.dll\nChckVERSION=1.0\n"
           "UpDtFILE=u.exe\nUpDtCMD=" +
           cmd + "\n";
  }
};

// The shipped INI with the medium's Update folder: the XP root's older
// system file is replaced (a restart is then needed); a second run finds
// nothing to do.
TEST_F(RelaunchProgram, TheShippedIniUpdatesTheXpSystemFile) {
  ASSERT_EQ(tltest::RunMkroot("--version xp"), 0);
  const char kSystemFile[] = "C:\\WINDOWS\\system32\\tlqfe.dll";
  ASSERT_EQ(FileVersion(kSystemFile), "5.1.2600.0") << "mkroot lays the older build into NT roots";
  tltest::LinkRootFile("c/ZY/Update/relaunch.exe", tltest::Program("relaunch"));
  tltest::LinkRootFile("c/ZY/Update/qfeupdate.exe", tltest::Program("qfeupdate"));
  // The newer build lies beside the update program under the system file's own name. The version
  // expected after the run, 5.1.2600.1106, is the one it carries.
  tltest::LinkRootFile("c/ZY/Update/tlqfe.dll", tltest::Program("tlqfenew.so"));
  tltest::WriteRootFile("c/ZY/Update/relaunch.ini", ReadHost(TL_RELAUNCH_INI));
  EXPECT_EQ(Run("/q"), 100);
  EXPECT_EQ(FileVersion(kSystemFile), "5.1.2600.1106");
  EXPECT_TRUE(std::filesystem::is_symlink(tltest::Root() + "/c/ZY/Update/tlqfe.dll")) << "the medium's file stays";
  EXPECT_FALSE(std::filesystem::is_symlink(tltest::Root() + "/c/WINDOWS/system32/tlqfe.dll"))
      << "the link was replaced, never written through";
  EXPECT_EQ(Run("/q"), 1) << "nothing left to update";
}

TEST_F(RelaunchProgram, TheShippedIniAppliesOnlyOnXp) {
  for (const char* version : {"2000", "98"}) {
    SCOPED_TRACE(version);
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + version), 0);
    tltest::LinkRootFile("c/ZY/Update/relaunch.exe", tltest::Program("relaunch"));
    // The recorder takes the update program's name, so a wrongly started update would leave its
    // command line in c/recorder.txt.
    tltest::LinkRootFile("c/ZY/Update/qfeupdate.exe", tltest::Program("tlsetup_recorder"));
    tltest::WriteRootFile("c/ZY/Update/relaunch.ini", ReadHost(TL_RELAUNCH_INI));
    EXPECT_EQ(Run("/q"), 1);
    EXPECT_EQ(tltest::ReadRootFile("c/recorder.txt"), "") << "no update program started";
  }
}

// UpDtCMD follows the quoted program path unchanged, inner quotes included. The recorder is told
// to end with 7, and the launcher still returns 100.
TEST_F(RelaunchProgram, TheUpdateProgramsCommandLineAndFolder) {
  Identity("Version=xp\n");
  Place(OneUpdate("/exit:7 a \"b c\""));
  EXPECT_EQ(Run("-Q"), 100) << "the update program's own exit code is not the launcher's";
  // The launcher and this test both start their child without naming a folder, so the update
  // program inherits the test's current one, not C:\ZY\Update.
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  EXPECT_EQ(tltest::ReadRootFile("c/recorder.txt"),
            std::string("\"C:\\ZY\\Update\\u.exe\" /exit:7 a \"b c\"|") + folder + "\r\n");
}

TEST_F(RelaunchProgram, ASecondInstanceEndsAtOnce) {
  Identity("Version=xp\n");
  Place(OneUpdate(""));
  // The name has to equal the one InitInstance creates. Owning the mutex makes no difference, as
  // the launcher only checks whether it already exists.
  HANDLE first = CreateMutexA(nullptr, TRUE, "YUQYNPXFSQPY");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Run("/q"), 1);
  EXPECT_EQ(tltest::ReadRootFile("c/recorder.txt"), "");
  // Closing the last handle removes the mutex, so the next launcher creates it anew and runs.
  CloseHandle(first);
  EXPECT_EQ(Run("/q"), 100) << "the instance gone, the next one runs";
}

// The closing message appears only if no restart follows: after No, or when the restart fails.
// With ShutdownPrivilege=0 the host cannot enable the privilege and reports failure before it asks
// Windows to restart.
TEST_F(RelaunchProgram, AnInteractiveRunAsksForTheRestart) {
  struct Case {
    const char* identity;
    const char* answer;   // of the restart question
    const char* closing;  // the last message's text, or none
    bool restart;
  } cases[] = {
      {"Version=xp\n", "Yes", nullptr, true},
      {"Version=98\n", "Yes", nullptr, true},
      {"Version=xp\n", "No", "必须重新启动计算机", false},
      {"Version=xp\nShutdownPrivilege=0\n", "Yes", "重新启动计算机时出错", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.identity) + c.answer);
    Identity(c.identity);
    Place(OneUpdate(""));
    std::string script = std::string("timeout 60000\nanswer text~=\"将更新系统文件\" OK\n") +
                         "answer text~=\"立即重新启动\" " + c.answer + "\n";
    if (c.closing) script += std::string("answer text~=\"") + c.closing + "\" OK\n";
    // The journal has to go before each case, or a restart entry from the case before would
    // satisfy the search below.
    std::remove((tltest::Root() + "/ui/journal.txt").c_str());
    // The answers have to be in place before the launcher starts, because Run returns only when it
    // has ended and its boxes would wait for a reply.
    ASSERT_TRUE(TlUiRunScript(script.c_str()));
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(TlUiWaitScript(60000), 0u) << Journal();
    std::string journal = Journal();
    EXPECT_NE(journal.find("caption=\"ZY QFE Update Launcher\""), std::string::npos) << journal;
    EXPECT_EQ(journal.find(" restart ") != std::string::npos, c.restart) << journal;
  }
}

TEST_F(RelaunchProgram, AQuietRunShowsNothing) {
  Identity("Version=xp\n");
  // The unknown %NOPE% leads to the no-data refusal, which an interactive run would show in a box.
  Place("[relaunch]\nUPDATE=U\n[U]\nOS=13\nChckPATH=%NOPE%\nChckFILE=x.dll\nChckVERSION=1\nUpDtFILE=u.exe\n");
  EXPECT_EQ(Run("/quiet"), 1);
  EXPECT_EQ(Journal().find("message-box"), std::string::npos) << Journal();
  tltest::WriteRootFile("c/ZY/Update/relaunch.ini", "");
  // With the INI gone the launcher has no list at all, another state that only an interactive run
  // reports.
  std::remove((tltest::Root() + "/c/ZY/Update/relaunch.ini").c_str());
  EXPECT_EQ(Run("/q"), 1) << "no INI";
  EXPECT_EQ(Journal().find("message-box"), std::string::npos) << Journal();
}

}  // namespace
