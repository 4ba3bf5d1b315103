// presetup as a process with its medium in "D:\ZY Driver\": the quiet
// install on XP and 98 with the update launcher played by the recorder,
// the restart it asks for, /C, the prerequisites under /T, a second copy,
// the interactive dialog answered by a UI script, and a planted "D:\ZY.exe"
// that never runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tltest.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

// Waits on a clock ten times the real one, so that a loaded machine still
// finds the windows in time.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
// Milliseconds on the scaled clock: ten minutes there, about one real minute at a scale of 10.
constexpr DWORD kLimit = 600000;

// Runs the real program as a child process and judges it by its exit code, the files it leaves,
// the journal of its windows and the record of the launcher. Root picks the Windows version and
// can be called again without clearing the tree; Medium must come before Run, which builds the
// program's path from medium_.
class PresetupProgram : public ::testing::Test {
 protected:
  void SetUp() override { Root("xp"); }
  void Root(const std::string& version, const std::string& extra = "") {
    // extra follows Version directly, so its lines belong to [System].
    tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=" + version + "\n" + extra);
    for (const char* key : {"System\\CurrentControlSet", "Software\\Microsoft\\Windows\\CurrentVersion"}) {
      HKEY k;
      ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(k);
    }
    for (const char* d : {"/c/WINDOWS/inf", "/c/WINDOWS/SYSTEM", "/c/WINDOWS/system32"})
      fs::create_directories(tltest::Root() + d);
  }
  // The medium: the program, both driver folders, the update launcher
  // (the recorder) and a planted D:\ZY.exe (the recorder too).
  void Medium(const std::string& folder = "d/ZY Driver/") {
    medium_ = folder;
    tltest::LinkRootFile(folder + "presetup.exe", tltest::Program("presetup"));
    for (const char* d : {"Win2KXP/", "Win98Me/"}) {
      tltest::WriteRootFile(folder + d + "zy50prn.inf",
                            "; InfID: {B8E21F94-5C3A-4D07-A96E-21F7C4D8B903}\r\n[Version]\r\nSignature=\"$Windows "
                            "NT$\"\r\nClass=Printer\r\nProvider=%Mfg%\r\n[SourceDisksNames]\r\n1=\"Vorel\",,,\r\n"
                            "[Strings]\r\nMfg=\"Vorel\"\r\n");
      tltest::WriteRootFile(folder + d + "zy50drv.dll", std::string(500, 'd'));
    }
    // Both links are the same recorder. It leaves its command line in c/recorder.txt and ends with
    // the code in c/recorder.code, which lets a test play the launcher's answer.
    tltest::LinkRootFile(folder + "Update/relaunch.exe", tltest::Program("tlsetup_recorder"));
    tltest::LinkRootFile("d/ZY.exe", tltest::Program("tlsetup_recorder"));
  }
  int Run(const std::string& args) {
    // "d/ZY Driver/" loses its first two characters and becomes "D:\ZY Driver\".
    std::string program = "D:\\" + medium_.substr(2);
    for (char& c : program)
      if (c == '/') c = '\\';
    std::string line = "\"" + program + "presetup.exe\" " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA may write into the command line, so it gets the string's own buffer and not a
    // constant. -99 marks a program that didn't start.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -99;
    DWORD code = 99;
    if (WaitForSingleObject(pi.hProcess, kLimit) == WAIT_OBJECT_0)
      GetExitCodeProcess(pi.hProcess, &code);
    else
      TerminateProcess(pi.hProcess, 98);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // An exit code of 0xFFFFFFFF comes back as -1.
    return static_cast<int>(code);
  }
  static std::string Journal() { return tltest::ReadRootFile("ui/journal.txt"); }
  static bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
  static bool Exists(const std::string& rel) { return fs::exists(tltest::Root() + "/" + rel); }

  std::string medium_;
};

TEST_F(PresetupProgram, AQuietInstallOnXpCopiesRegistersAndRunsTheLauncher) {
  Medium();
  EXPECT_EQ(Run("/Q"), 0);
  EXPECT_EQ(tltest::ReadRootFile("c/VorelZY/QD250210/Win2KXP/zy50drv.dll"), std::string(500, 'd'));
  EXPECT_FALSE(Exists("c/VorelZY/QD250210/Win2KXP/zy50prn.inf")) << "Windows holds the INF now";
  bool registered = false;
  // The number Windows picks isn't fixed, so a name beginning with "oem" is enough.
  for (const auto& e : fs::directory_iterator(tltest::Root() + "/c/WINDOWS/inf"))
    registered = registered || e.path().filename().string().rfind("oem", 0) == 0;
  EXPECT_TRUE(registered);
  const std::string record = tltest::ReadRootFile("c/recorder.txt");
  // The part of the record before the first "|" is the command line as the launcher received it.
  EXPECT_EQ(record.substr(0, record.find('|')), "\"D:\\ZY Driver\\Update\\relaunch.exe\" /q")
      << "the launcher by its full path, never D:\\ZY.exe";
  // One line means one start. A planted ZY.exe that ran would write to the same record.
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1);
  EXPECT_FALSE(Has(Journal(), "message-box")) << Journal();
  EXPECT_FALSE(Has(Journal(), " restart ")) << Journal();
  // Works on what the quiet run left, so it has to come after the checks of the copy.
  EXPECT_EQ(Run("/C"), 0);
  EXPECT_FALSE(Exists("c/VorelZY")) << "/C removes the copy and its folders";
}

TEST_F(PresetupProgram, On98TheInfGoesToInfOther) {
  Root("98");
  Medium();
  EXPECT_EQ(Run("/q"), 0);
  EXPECT_TRUE(Exists("c/WINDOWS/inf/other/Vorelzy50prn.inf"));
  // The system folder had no such library, so the one from the medium is put there although it
  // carries no version.
  EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/SYSTEM/zy50drv.dll"), std::string(500, 'd'));
}

TEST_F(PresetupProgram, TheLaunchersRestart) {
  Medium();
  // The launcher's code 100 asks for a restart.
  tltest::WriteRootFile("c/recorder.code", "100");
  // /Z hands the 100 on as the program's own code. This run comes first, since its check needs a
  // journal without a restart in it.
  EXPECT_EQ(Run("/Q /Z"), 100) << "no question, the restart left to the caller";
  EXPECT_FALSE(Has(Journal(), " restart ")) << Journal();
  EXPECT_EQ(Run("/Q"), 0);
  EXPECT_TRUE(Has(Journal(), " restart ")) << "a quiet run restarts without asking";
  EXPECT_FALSE(Has(Journal(), "message-box")) << Journal();
}

TEST_F(PresetupProgram, AFailedCopyEndsWithMinusOneWhateverTheLauncherSays) {
  Medium();
  tltest::WriteRootFile("c/recorder.code", "100");
  const std::string outside = tltest::Root() + "-outside";
  fs::create_directories(outside);
  fs::create_directories(tltest::Root() + "/c/VorelZY");
  // A link stands where the copy's folder belongs, which makes the copy fail.
  fs::create_directory_symlink(outside, tltest::Root() + "/c/VorelZY/QD250210");
  // The failed copy outweighs the launcher's 100: the code is -1 and no restart follows.
  EXPECT_EQ(Run("/Q"), -1);
  EXPECT_FALSE(Has(Journal(), " restart ")) << Journal();
  EXPECT_TRUE(Has(tltest::ReadRootFile("c/recorder.txt"), "relaunch.exe")) << "the launcher still runs";
  EXPECT_TRUE(fs::is_empty(outside));
  // This folder lies beside the test root and not in it, so the test removes it itself.
  fs::remove_all(outside);
}

TEST_F(PresetupProgram, PrerequisitesUnderT) {
  Medium();
  struct Case {
    const char* version;
    int code;
    const char* message;  // part of the message shown without /Q, or none
  } cases[] = {
      {"xp", 0, nullptr},
      {"2000sp0", -1, "ServicePack 1"},
      {"2000sp1", 0, nullptr},
      {"nt4", -1, "所安装系统的版本不支持此程序"},
      {"nt351", -1, "所安装系统的版本不支持此程序"},
      {"95", -1, "所安装系统的版本不支持此程序"},
      {"me", 0, nullptr},
  };
  for (const Case& c : cases) {
    Root(c.version);
    // /Q changes only whether the message is shown; the code must be the same both ways.
    for (const char* args : {"/T", "/T /Q"}) {
      // The journal of the previous run could still hold a message box and would spoil the check
      // for this one.
      std::remove((tltest::Root() + "/ui/journal.txt").c_str());
      EXPECT_EQ(Run(args), c.code) << c.version << " " << args;
      const bool quiet = std::string(args) == "/T /Q";
      EXPECT_EQ(Has(Journal(), "message-box"), c.message && !quiet) << c.version << " " << args << Journal();
      if (c.message && !quiet) {
        EXPECT_TRUE(Has(Journal(), c.message)) << Journal();
      }
    }
  }
  // Checked once after all versions: /T leaves no copy behind even where the prerequisites are
  // met.
  EXPECT_FALSE(Exists("c/VorelZY")) << "nothing changed";
}

TEST_F(PresetupProgram, AProgramFolderOfMoreThan180Characters) {
  // "D:\" + name + "\" of 180 and 181 characters.
  for (size_t length : {180u, 181u}) {
    // "D:\" and the closing "\" take 4 characters, so 176 letters make 180 and 177 make 181, the
    // first length refused.
    std::string name(length - 4, 'f');
    Medium("d/" + name + "/");
    std::remove((tltest::Root() + "/ui/journal.txt").c_str());
    EXPECT_EQ(Run("/T"), length == 180 ? 0 : -1) << length;
    EXPECT_EQ(Has(Journal(), "180 位字符"), length == 181) << Journal();
  }
}

TEST_F(PresetupProgram, ASecondCopyEndsAtOnce) {
  Medium();
  // Holding the mutex of this name makes the test look like a running first copy. It must stay
  // open until Run returns; the second copy then ends with 0 and touches nothing.
  HANDLE first = CreateMutexA(nullptr, TRUE, "__tessaline5_presetup__");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Run("/Q"), 0);
  EXPECT_FALSE(Exists("c/VorelZY"));
  CloseHandle(first);
}

TEST_F(PresetupProgram, TheDialogCancelledChangesNothing) {
  Medium();
  // The script is started before Run, because Run returns only when the program has ended and
  // somebody has to click meanwhile.
  ASSERT_TRUE(
      TlUiRunScript("timeout 60000\nwindow caption=\"ZY 驱动程序安装\" template=102\nclick text=\"退出(&X)\"\n"));
  EXPECT_EQ(Run(""), 0);
  // 0 means that the script got through all its steps.
  EXPECT_EQ(TlUiWaitScript(60000), 0u) << Journal();
  EXPECT_FALSE(Exists("c/VorelZY"));
  // An empty text also stands for a missing record: the launcher was never started.
  EXPECT_EQ(tltest::ReadRootFile("c/recorder.txt"), "");
}

TEST_F(PresetupProgram, TheDialogPerformsTheInstall) {
  Medium();
  ASSERT_TRUE(
      TlUiRunScript("timeout 60000\nwindow caption=\"ZY 驱动程序安装\" template=102\nclick text=\"执行(&P)\"\n"
                    "answer text~=\"即插即用安装已准备好\" OK\n"));
  EXPECT_EQ(Run(""), 0);
  EXPECT_EQ(TlUiWaitScript(60000), 0u) << Journal();
  EXPECT_TRUE(Exists("c/VorelZY/QD250210/Win2KXP/zy50drv.dll"));
  // The driver folder has two files, so the bar stands at 1 * 100 / 2 = 50 after the first and at
  // 100 after the second.
  EXPECT_TRUE(Has(Journal(), "progress id=1001 pos=50")) << Journal();
  EXPECT_TRUE(Has(Journal(), "progress id=1001 pos=100")) << Journal();
}

TEST_F(PresetupProgram, TheRestartQuestionAfterTheLauncher) {
  Medium();
  tltest::WriteRootFile("c/recorder.code", "100");
  // This time the launcher asks for a restart, so the script has to answer that question. No ends
  // the program with 0 and the journal shows no restart.
  ASSERT_TRUE(
      TlUiRunScript("timeout 60000\nwindow caption=\"ZY 驱动程序安装\" template=102\nclick text=\"执行(&P)\"\n"
                    "answer text~=\"必须重新启动计算机\" No\n"));
  EXPECT_EQ(Run(""), 0);
  EXPECT_EQ(TlUiWaitScript(60000), 0u) << Journal();
  EXPECT_FALSE(Has(Journal(), " restart ")) << Journal();
  // A user without the shutdown privilege: the restart is refused (10006).
  Root("xp", "ShutdownPrivilege=0\n");
  // The same run answered Yes: the refusal brings a second message, which the script must close as
  // well, and the code is still 0.
  ASSERT_TRUE(
      TlUiRunScript("timeout 60000\nwindow caption=\"ZY 驱动程序安装\" template=102\nclick text=\"执行(&P)\"\n"
                    "answer text~=\"必须重新启动计算机\" Yes\nanswer text~=\"计算机不能重新启动\" OK\n"));
  EXPECT_EQ(Run(""), 0);
  EXPECT_EQ(TlUiWaitScript(60000), 0u) << Journal();
}

TEST_F(PresetupProgram, TheStatusDialogShowsTheLaunchersText) {
  Medium();
  // While this file exists the launcher doesn't end, which keeps the status dialog open long
  // enough to inspect.
  tltest::WriteRootFile("c/recorder.hold", "");
  // Started by hand, since Run would wait for the end of a program that is being held.
  std::string line = "\"D:\\ZY Driver\\presetup.exe\" /P /Z";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The launcher has started (and holds) once it has written its record.
  for (DWORD start = GetTickCount(); tltest::ReadRootFile("c/recorder.txt").empty() && GetTickCount() - start < kLimit;)
    Sleep(20);
  // Started only after the launcher's record appears, so the dialog is past the copy: it shows the
  // update text and its bar is hidden.
  ASSERT_TRUE(
      TlUiRunScript("timeout 60000\nwindow template=103\nexpect id=1002 text=\"请稍候。正在更新系统。\"\n"
                    "expect id=1001 hidden\n"));
  EXPECT_EQ(TlUiWaitScript(60000), 0u) << Journal();
  // Lets the launcher go; without this the wait below would run into its limit.
  DeleteFileA("C:\\recorder.hold");
  DWORD code = 99;
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLimit), WAIT_OBJECT_0);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 0u);
  // The bar was hidden by the time the script looked, so its progress is taken from the journal.
  EXPECT_TRUE(Has(Journal(), "progress id=1001 pos=100")) << "the copy's bar under /P";
}

}  // namespace
