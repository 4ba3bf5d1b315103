// The uninstaller run as its own process of the root, answered by the UI
// script: its switches and exit codes, one copy at a time, the refusals of
// Windows 98 when its removal library is missing or incomplete, a whole
// removal on 98 through that library, and the self-removal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "installed.h"

namespace {

using installed::kModelB;

const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
constexpr DWORD kLimit = 600000;

// Places the program at a path of drive C: (a link to the build's, or a
// copy, whose own folder then is that of the root: only what lies beside
// it there is found beside it).
std::string Place(const std::string& rel, bool copy) {
  const std::string host = tltest::Root() + "/c/" + rel;
  if (copy) {
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::filesystem::remove(host);
    std::filesystem::copy_file(tltest::Program("unsetup"), host, std::filesystem::copy_options::overwrite_existing);
  } else {
    tltest::LinkRootFile("c/" + rel, tltest::Program("unsetup"));
  }
  std::string win = "C:\\" + rel;
  for (char& c : win)
    if (c == '/') c = '\\';
  return win;
}

PROCESS_INFORMATION Start(const std::string& program, const std::string& args) {
  std::string line = "\"" + program + "\" " + args;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  EXPECT_TRUE(CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << program << " " << GetLastError();
  return pi;
}

int Wait(PROCESS_INFORMATION pi) {
  if (!pi.hProcess) return 999;
  DWORD code = 998;
  if (WaitForSingleObject(pi.hProcess, kLimit) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 998);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

const char kPerformB[] =
    "window template=102\nselect id=1001 \"QD250\"\nclick id=1\nanswer text~=\"确定要删除这些驱动程序吗\" Yes\n";

class UnsetupProgram : public spooltest::Store {
 protected:
  void SetUp() override {
    spooltest::Store::SetUp();
    Version("xp");
    program = Place("Setup/unsetup.exe", false);
  }
  // The version of this process and of the programs it starts.
  void Version(const char* version) {
    Identity(version, true);
    installed::SetVersion(version);
  }
  // Runs the program with a script to its end; its exit code.
  int Run(const std::string& args, const std::string& script) {
    if (!script.empty()) {
      EXPECT_TRUE(TlUiRunScript(("timeout 60000\n" + script).c_str()));
    }
    const int code = Wait(Start(program, args));
    if (!script.empty()) {
      EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
    }
    return code;
  }
  std::string Journal() const { return tltest::ReadRootFile("ui/journal.txt"); }
  // The message boxes of the journal whose text holds `text`.
  int Boxes(const std::string& text) const {
    std::istringstream lines(Journal());
    int n = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find(" message-box ") != std::string::npos && line.find(text) != std::string::npos) ++n;
    return n;
  }
  std::string program;
};

TEST_F(UnsetupProgram, SwitchesAndExitCodes) {
  EXPECT_EQ(Run("", "answer text~=\"未找到目标设备\" OK\n"), -2) << "no device";
  EXPECT_EQ(Run("/D", ""), -2) << "detect only: no box";
  EXPECT_EQ(Boxes("未找到目标设备"), 1);
  installed::Install(kModelB);
  EXPECT_EQ(Run("-d", ""), 0) << "detect only with a device";
  EXPECT_EQ(Run("/DI whatever", "window template=102\nclick id=2\n"), 2) << "Exit; unknown arguments ignored";
  EXPECT_EQ(Run("--advanced", "window template=102\nexpect id=1011 hidden\nclose\n"), 2) << "the close box";
  const std::string before = Journal();
  EXPECT_EQ(Run("--Advanced",
                "answer text=\"Advanced Mode ON\" OK\nwindow template=102\nexpect id=1011 visible\n"
                "click id=2\n"),
            2);
  const std::string j = Journal().substr(before.size());
  const size_t notice = j.find("text=\"Advanced Mode ON\"");
  ASSERT_NE(notice, std::string::npos) << j;
  EXPECT_LT(notice, j.find("dialog-begin", j.find("template=102"))) << "the notice comes before the dialog";
  EXPECT_NE(j.find("owner=0 style=0x0 caption=\"Information\""), std::string::npos) << j;
}

TEST_F(UnsetupProgram, ASecondCopyEndsWithZeroAndLeavesTheFirstAlone) {
  installed::Install(kModelB);
  PROCESS_INFORMATION first = Start(program, "");
  HWND window = nullptr;
  for (int i = 0; i < 3000 && !window; ++i) {
    window = FindWindowA("__tessaline5_unsetup__", nullptr);
    if (!window) Sleep(20);
  }
  ASSERT_NE(window, nullptr) << "the first copy's dialog, found by its class";
  EXPECT_EQ(Run("", ""), 0) << "the second copy";
  EXPECT_TRUE(IsWindow(window));
  ASSERT_TRUE(TlUiRunScript("timeout 60000\nwindow template=102\nexpect id=1 enabled\nclick id=2\n"));
  EXPECT_EQ(Wait(first), 2);
  EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
}

TEST_F(UnsetupProgram, On98TheRemovalLibraryMustBeBesideTheProgram) {
  Version("98");
  installed::Install(kModelB);
  program = Place("Setup/unsetup.exe", true);
  EXPECT_EQ(Run("", std::string(kPerformB) + "answer text~=\"未找到 devremove32.DLL\" OK\n"), -1);
  EXPECT_NE(Journal().find("caption=\"unsetup\""), std::string::npos) << "the program's default caption";
  tltest::LinkRootFile("c/Setup/devremove32.DLL", tltest::Program("svrapi.so"));
  EXPECT_EQ(Run("", std::string(kPerformB) + "answer text~=\"未导出 RemoveDeviceByProperty32\" OK\n"), -1);
  EXPECT_TRUE(installed::QueueExists(kModelB.printer)) << "nothing changed";
  EXPECT_TRUE(installed::dn::NodeExists(installed::PrinterNode(kModelB)));
}

TEST_F(UnsetupProgram, ModelBOn98GoesThroughTheRemovalLibrary) {
  Version("98");
  installed::Install(kModelB);
  program = Place("Setup/unsetup.exe", true);
  tltest::LinkRootFile("c/Setup/devremove32.DLL", tltest::Program("devremove32.so"));
  EXPECT_EQ(Run("", std::string(kPerformB) + "answer text~=\"必须重新启动计算机\" No\n"), -2)
      << "98 always asks for the restart; no model remains";
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(installed::dn::NodeExists(installed::InterfaceNode(kModelB, i))) << i;
  EXPECT_FALSE(installed::dn::NodeExists(installed::PrinterNode(kModelB)));
  EXPECT_FALSE(installed::dn::NodeExists(installed::CompositeNode(kModelB))) << "98 removes the composite node";
  EXPECT_FALSE(installed::QueueExists(kModelB.printer));
  EXPECT_FALSE(installed::QueueExists(kModelB.fax));
  EXPECT_FALSE(installed::KeyExists("Software\\Vorel"));
}

TEST_F(UnsetupProgram, On98TheFaxDispatchersMutexOrWindowRefuses) {
  Version("98");
  installed::Install(kModelB);
  program = Place("Setup/unsetup.exe", true);
  tltest::LinkRootFile("c/Setup/devremove32.DLL", tltest::Program("devremove32.so"));
  const char kFaxInUse[] = "answer text~=\"传真驱动程序文件当前正在使用\" OK\n";
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "ZY5_FAX_BLOCKING_OBJ");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(Run("", std::string(kPerformB) + kFaxInUse), -1) << "the fax driver's mutex";
  CloseHandle(mutex);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "ZY5_FXDSP_CLASS";
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND dispatcher = CreateWindowExA(0, "ZY5_FXDSP_CLASS", "ZY5_FAX_DISPATCHER", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    nullptr, nullptr);
  ASSERT_NE(dispatcher, nullptr);
  EXPECT_EQ(Run("", std::string(kPerformB) + kFaxInUse), -1) << "the dispatcher's window";
  DestroyWindow(dispatcher);
  UnregisterClassA("ZY5_FXDSP_CLASS", nullptr);
  EXPECT_TRUE(installed::QueueExists(kModelB.fax));
  EXPECT_TRUE(installed::dn::NodeExists(installed::InterfaceNode(kModelB, 3)));
}

TEST_F(UnsetupProgram, ModelBOnXpAsTheMainJobRunsIt) {
  installed::Install(kModelB);
  EXPECT_EQ(Run("", std::string(kPerformB) + "answer text~=\"成功完成\" OK\n"), -2);
  EXPECT_FALSE(installed::dn::NodeExists(installed::PrinterNode(kModelB)));
  EXPECT_FALSE(installed::QueueExists(kModelB.printer));
  EXPECT_FALSE(installed::KeyExists("Software\\Vorel"));
  EXPECT_EQ(Boxes("成功完成"), 1);
}

TEST_F(UnsetupProgram, SelfRemoval) {
  const std::string folder = tltest::Root() + "/c/My Setup 100%";
  program = Place("My Setup 100%/unsetup.exe", true);
  tltest::WriteRootFile("c/My Setup 100%/devremove16.DLL", "16");
  tltest::WriteRootFile("c/My Setup 100%/devremove32.DLL", "32");
  SetFileAttributesA("C:\\My Setup 100%\\devremove32.DLL", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(SetFileAttributesA(program.c_str(), FILE_ATTRIBUTE_READONLY));

  EXPECT_EQ(Run("/D", ""), -2);
  EXPECT_TRUE(std::filesystem::exists(folder + "/devremove16.DLL")) << "without --Suicide all stay";
  EXPECT_FALSE(std::filesystem::exists(folder + "/unsetup.bat"));

  // The shell starts the batch through the root's interpreter, which a root
  // of Plug and Play holds; this root gets it here.
  tltest::LinkRootFile("c/WINDOWS/system32/cmd.exe", tltest::Program("cmd"));
  EXPECT_EQ(Run("/D --Suicide", ""), -2);
  EXPECT_FALSE(std::filesystem::exists(folder + "/devremove16.DLL"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/devremove32.DLL")) << "read-only too";
  // The batch may already have deleted the program, which a read-only file
  // would have refused.
  const DWORD attributes = GetFileAttributesA(program.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u)
        << "the program's read-only attribute is cleared, so that the batch's loop can end";
  }
  HMODULE shell = LoadLibraryA("shell32.dll");
  const bool canStart = shell && GetProcAddress(shell, "ShellExecuteA");
  if (shell) FreeLibrary(shell);
  if (!canStart) {
    const std::string batch = tltest::ReadRootFile("c/My Setup 100%/unsetup.bat");
    EXPECT_EQ(batch,
              "@echo off\r\n:try_again\r\ndel \"C:\\My Setup 100%%\\unsetup.exe\"\r\n"
              "if exist \"C:\\My Setup 100%%\\unsetup.exe\" goto try_again:\r\n"
              "del \"C:\\My Setup 100%%\\unsetup.bat\"\r\n");
    GTEST_SKIP() << "the batch is written; starting it waits for the shell's ShellExecuteA";
  }
  for (int i = 0; i < 3000 && std::filesystem::exists(folder + "/unsetup.exe"); ++i) Sleep(20);
  EXPECT_FALSE(std::filesystem::exists(folder + "/unsetup.exe"));
  for (int i = 0; i < 3000 && std::filesystem::exists(folder + "/unsetup.bat"); ++i) Sleep(20);
  EXPECT_FALSE(std::filesystem::exists(folder + "/unsetup.bat"));
}

}  // namespace
