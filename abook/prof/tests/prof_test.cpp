// abookprof as a process on a root laid out by mkroot (the default services
// file with the Windows Address Book provider): the setup on a fresh root
// before the editor, the setup cancelled, a second start while the editor
// is open, a profile the store cannot read, abookapi or its functions
// missing, the editor's list and buttons, a double click on a row saved and
// read by the next process, the register dialog without a selection or
// support files, and the help file's folder on each version.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tltest.h"
#include "win/mapi.h"
#include "windows.h"
#include "winspool.h"

namespace {

// The processes wait on a clock ten times the real one (set before the
// test main sets its own), so that a loaded machine still starts them and
// finds their windows in time; a modal dialog nobody answers stays open
// (the tests hold the editor open while a second instance runs).
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
const int kIdle = [] { return setenv("TESSALINE_UI_IDLE_MS", "60000000", 0); }();
constexpr DWORD kLimit = 1200000;

constexpr char kProfileKey[] = "Software\\Vorel\\Tessaline5\\Shared\\UAB Profiles\\Profiles";
constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7C2B9D41-E5A8-4F36-A1D7-90B4C3E85F62}";
constexpr char kMessage20[] = "无法打开地址簿。";
constexpr char kEditor[] = "window caption=\"地址簿\"\n";
constexpr char kSetup[] = "window template=129\nclick id=1\n";
constexpr char kWabDialog[] = "window caption=\"添加/编辑 Windows 地址簿\"\n";

std::string Journal() { return tltest::ReadRootFile("ui/journal.txt"); }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// UTF-8 text in the system's code page.
std::string Ansi(const std::string& utf8) {
  std::u16string wide(utf8.size() + 1, u'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                              reinterpret_cast<LPWSTR>(wide.data()), static_cast<int>(wide.size()));
  std::string ansi(utf8.size() * 2 + 1, '\0');
  int m = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.data()), n, ansi.data(),
                              static_cast<int>(ansi.size()), nullptr, nullptr);
  ansi.resize(static_cast<size_t>(m > 0 ? m : 0));
  return ansi;
}

// The journal's message-box lines.
std::vector<std::string> MessageBoxes() {
  std::vector<std::string> out;
  std::string j = Journal();
  for (size_t at = 0; at < j.size();) {
    size_t end = j.find('\n', at);
    if (end == std::string::npos) end = j.size();
    std::string line = j.substr(at, end - at);
    if (line.find(" message-box ") != std::string::npos) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// The names of the profile's service keys.
std::vector<std::string> ServiceKeys() {
  std::vector<std::string> out;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kProfileKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = sizeof name;
    if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.push_back(name);
  }
  RegCloseKey(key);
  return out;
}

void DeleteTree(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  std::vector<std::string> subkeys;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = sizeof name;
    if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(name);
  }
  RegCloseKey(key);
  for (const std::string& s : subkeys) DeleteTree(root, path + "\\" + s);
  RegDeleteKeyA(root, path.c_str());
}

bool ProfileExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kProfileKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Every value of a key as "name=type:bytes" lines.
std::string KeyValues(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
  std::string out;
  for (DWORD i = 0;; ++i) {
    char name[256];
    BYTE data[2048];
    DWORD n = sizeof name, size = sizeof data, type = 0;
    if (RegEnumValueA(key, i, name, &n, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    out +=
        std::string(name) + "=" + std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), size) + "\n";
  }
  RegCloseKey(key);
  return out;
}

void SetHklmValue(const char* path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

class Profprog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tltest::RunMkroot("--test-modules"), 0); }
  void TearDown() override {
    for (PROCESS_INFORMATION& pi : running_) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }

  PROCESS_INFORMATION Start() {
    // mkroot places the program in the system folder of every version.
    char dir[MAX_PATH] = {};
    GetSystemDirectoryA(dir, sizeof dir);
    std::string line = std::string(dir) + "\\abookprof.exe";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    if (pi.hProcess) running_.push_back(pi);
    return pi;
  }
  // The exit code once the process has ended (99: it did not end in time).
  static DWORD Finish(const PROCESS_INFORMATION& pi) {
    DWORD code = 99;
    if (pi.hProcess && WaitForSingleObject(pi.hProcess, kLimit) == WAIT_OBJECT_0)
      GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }

  // Runs the program once while the script plays the user; the script's
  // result (0 when every step was done).
  DWORD Run(const std::string& steps) {
    tltest::WriteRootFile("ui/journal.txt", "");
    EXPECT_TRUE(TlUiRunScript(("timeout 600000\n" + steps).c_str()));
    PROCESS_INFORMATION pi = Start();
    EXPECT_EQ(Finish(pi), 0u) << Journal();
    return TlUiWaitScript(kLimit);
  }

  // Runs the program with the script as its own (played in its process,
  // as a user at that machine); true when no step failed.
  bool RunOwn(const std::string& steps) {
    tltest::WriteRootFile("ui/journal.txt", "");
    tltest::WriteRootFile("ui/own.ui", "timeout 600000\n" + steps);
    std::remove((tltest::Root() + "/ui/script.pos").c_str());
    setenv("TESSALINE_UI_SCRIPT", (tltest::Root() + "/ui/own.ui").c_str(), 1);
    PROCESS_INFORMATION pi = Start();
    unsetenv("TESSALINE_UI_SCRIPT");
    EXPECT_EQ(Finish(pi), 0u) << Journal();
    return Journal().find("script-fail") == std::string::npos;
  }

  // The first start: the setup makes the file and the profile, and the
  // editor is closed with OK.
  void MakeProfile() {
    ASSERT_EQ(Run(std::string(kSetup) + kEditor + "click id=1\n"), 0u) << Journal();
    ASSERT_EQ(ServiceKeys().size(), 1u);
  }

  // Copies of the profile's one service under new identifiers, so that the
  // editor's list has rows down to its middle.
  void CloneService(int copies) {
    std::string source = std::string(kProfileKey) + "\\" + ServiceKeys().at(0);
    HKEY from = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, source.c_str(), 0, KEY_READ, &from), ERROR_SUCCESS);
    for (int c = 0; c < copies; ++c) {
      BYTE uid[16];
      for (int i = 0; i < 16; ++i) uid[i] = static_cast<BYTE>(0xA0 + c + i);
      std::string name;
      for (BYTE b : uid) {
        char hex[3];
        snprintf(hex, sizeof hex, "%.2x", b);
        name += hex;
      }
      HKEY to = nullptr;
      ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, (std::string(kProfileKey) + "\\" + name).c_str(), &to), ERROR_SUCCESS);
      for (DWORD i = 0;; ++i) {
        char value[32];
        DWORD n = sizeof value, type = 0;
        BYTE data[2048];
        DWORD size = sizeof data;
        if (RegEnumValueA(from, i, value, &n, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        // The identifier's record ends with its 16 bytes.
        if (std::to_string(PR_SERVICE_UID) == value && size >= 16) memcpy(data + size - 16, uid, 16);
        ASSERT_EQ(RegSetValueExA(to, value, 0, type, data, size), ERROR_SUCCESS);
      }
      RegCloseKey(to);
    }
    RegCloseKey(from);
  }

  std::vector<PROCESS_INFORMATION> running_;
};

// A fresh root has neither the profile nor the file: the setup dialog
// comes first, then the editor on the profile it made.
TEST_F(Profprog, FirstStartSetsUpTheAddressBookThenOpensTheEditor) {
  EXPECT_FALSE(ProfileExists());
  EXPECT_EQ(Run(std::string("window template=129\nexpect id=1004 checked\nclick id=1\n") + kEditor +
                "expect id=1005 rows=1\nexpect id=1007 disabled\nexpect id=1008 enabled\n"
                "expect id=1006 disabled\nclick id=1\n"),
            0u)
      << Journal();
  EXPECT_EQ(ServiceKeys().size(), 1u);
  std::string j = Journal();
  size_t setup = j.find("template=129"), editor = j.find("template=103");
  EXPECT_NE(setup, std::string::npos) << j;
  EXPECT_NE(editor, std::string::npos) << j;
  EXPECT_LT(setup, editor) << "the setup before the editor";
  EXPECT_TRUE(MessageBoxes().empty()) << j;
  for (size_t at = j.find(" window-shown "); at != std::string::npos; at = j.find(" window-shown ", at + 1))
    EXPECT_EQ(j.substr(at, j.find('\n', at) - at).find("template=102"), std::string::npos) << "dialog 102 stays hidden";
  // The next start goes straight to the editor.
  EXPECT_EQ(Run(std::string(kEditor) + "click id=2\n"), 0u) << Journal();
  EXPECT_EQ(Count(Journal(), "template=129"), 0u) << Journal();
}

TEST_F(Profprog, CancelledSetupEndsWithoutAMessage) {
  EXPECT_EQ(Run("window template=129\nclick id=2\n"), 0u) << Journal();
  EXPECT_FALSE(ProfileExists());
  EXPECT_TRUE(MessageBoxes().empty()) << Journal();
  EXPECT_EQ(Count(Journal(), "template=103"), 0u) << Journal();
}

// A second start while the editor is open brings the editor to the front
// and ends at once; the first instance goes on, and once both have ended
// nobody holds the instance mutex.
TEST_F(Profprog, SecondStartBringsTheRunningEditorToTheFront) {
  MakeProfile();
  tltest::WriteRootFile("ui/journal.txt", "");
  ASSERT_TRUE(TlUiRunScript((std::string("timeout 600000\n") + kEditor).c_str()));
  PROCESS_INFORMATION first = Start();
  ASSERT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
  HWND editor = FindWindowA("#32770", Ansi("地址簿").c_str());
  ASSERT_NE(editor, nullptr);
  HWND hidden = FindWindowA("#32770", "ZY Address Book Profile");
  ASSERT_NE(hidden, nullptr) << "the hidden dialog has the program's caption";
  EXPECT_FALSE(IsWindowVisible(hidden));
  // Another window of the root is in front.
  HWND mine =
      CreateWindowExA(0, "STATIC", "front", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  SetForegroundWindow(mine);
  ASSERT_EQ(GetForegroundWindow(), mine);
  PROCESS_INFORMATION second = Start();
  EXPECT_EQ(Finish(second), 0u);
  EXPECT_EQ(WaitForSingleObject(first.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the first goes on";
  EXPECT_EQ(GetForegroundWindow(), editor);
  EXPECT_EQ(Count(Journal(), " dialog-begin "), 2u) << "the second made no dialog\n" << Journal();
  DestroyWindow(mine);
  ASSERT_TRUE(TlUiRunScript((std::string("timeout 600000\n") + kEditor + "click id=2\n").c_str()));
  EXPECT_EQ(Finish(first), 0u);
  EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "ZY 5 Address Book Profile");
  ASSERT_NE(mutex, nullptr);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "no instance holds the mutex";
  CloseHandle(mutex);
}

// A service value the store cannot load (one of length 0): the editor
// never opens, message 20 says so under the product's name, and the
// profile is left as it was.
TEST_F(Profprog, UnreadableServicesShowMessage20UnderTheProductsName) {
  MakeProfile();
  std::string service = std::string(kProfileKey) + "\\" + ServiceKeys().at(0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, service.c_str(), 0, KEY_WRITE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "805371934", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  RegCloseKey(key);
  // The longest name that is shown: 259 bytes with its terminator.
  const std::string name = "ZY 传真" + std::string(258 - Ansi("ZY 传真").size(), 'x');
  SetHklmValue(kUninstallKey, "BaseName", Ansi(name));
  std::string before = KeyValues(service);
  EXPECT_EQ(Run(std::string("answer text=\"") + kMessage20 + "\" OK\n"), 0u) << Journal();
  std::vector<std::string> boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u) << Journal();
  EXPECT_NE(boxes[0].find("caption=\"" + name + "\""), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("style=0x30"), std::string::npos) << "a warning icon: " << boxes[0];
  EXPECT_EQ(Count(Journal(), "template=103"), 0u) << Journal();
  EXPECT_EQ(KeyValues(service), before);
}

// abookapi that does not load, or lacks a function the program calls:
// message 20, never silence; its caption is empty without the uninstall
// key and with a name of 259 bytes and its terminator.
TEST_F(Profprog, MissingLibraryOrFunctionShowsMessage20) {
  struct Case {
    const char* faults;
    bool profile;  // with the profile made first
  } cases[] = {
      {"Absent=abookapi.dll", true},
      {"Hidden=abookapi.dll!DisplayAdminProfiles", true},
      {"Hidden=abookapi.dll!GetLastUABError", false},
      {"Hidden=abookapi.dll!OpenAddressBook", false},
  };
  MakeProfile();
  for (const Case& c : cases) {
    if (&c == &cases[2]) SetHklmValue(kUninstallKey, "BaseName", std::string(259, 'x'));
    if (!c.profile) DeleteTree(HKEY_CURRENT_USER, kProfileKey);
    tltest::WriteRootFile(".tessaline/faults.ini", std::string("[modules]\n") + c.faults + "\n");
    EXPECT_EQ(Run(std::string("answer text=\"") + kMessage20 + "\" OK\n"), 0u) << c.faults << Journal();
    std::vector<std::string> boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u) << c.faults << Journal();
    EXPECT_NE(boxes[0].find("caption=\"\""), std::string::npos) << boxes[0];
    EXPECT_EQ(Count(Journal(), "template=103"), 0u) << c.faults;
    EXPECT_EQ(Count(Journal(), "template=129"), 0u) << c.faults;
    tltest::WriteRootFile(".tessaline/faults.ini", "");
    if (!c.profile) MakeProfile();
  }
}

// A double click on a row configures that service through the provider's
// dialog; OK saves the name typed there, which the next process lists.
TEST_F(Profprog, DoubleClickEditsTheRowAndTheNextProcessReadsItsName) {
  MakeProfile();
  CloneService(11);
  ASSERT_EQ(ServiceKeys().size(), 12u);
  EXPECT_EQ(Run(std::string(kEditor) + "expect id=1005 rows=12\ndblclick id=1005\n" + kWabDialog +
                "type id=1002 \"Renamed\"\nclick id=1\n" + kEditor + "expect id=1005 rows=12\nclick id=1\n"),
            0u)
      << Journal();
  EXPECT_EQ(Run(std::string(kEditor) + "select id=1005 \"Renamed\"\nexpect id=1005 rows=12\nclick id=2\n"), 0u)
      << Journal();
  int renamed = 0;
  for (const std::string& key : ServiceKeys())
    renamed += KeyValues(std::string(kProfileKey) + "\\" + key).find("Renamed") != std::string::npos;
  EXPECT_EQ(renamed, 1) << "only the double-clicked service";
}

// The register dialog on a damaged services file: a listed service without
// its section empties the list (never a partial one) while Register stays
// enabled, and OK without a selection ends in message 5; a section without
// support files shows its message and the dialog stays.
TEST_F(Profprog, RegisterWithoutASelectionOrSupportFiles) {
  MakeProfile();
  const std::string wab =
      "[WAB]\nPR_DISPLAY_NAME=Windows Address Book\nPR_SERVICE_DLL_NAME=abookwab.dll\n"
      "PR_SERVICE_ENTRY_NAME=WABServiceEntry\nPR_SERVICE_SUPPORT_FILES=abookwab.dll\n"
      "PR_RESOURCE_FLAGS=SERVICE_SINGLE_COPY\n";
  tltest::WriteRootFile("c/WINDOWS/system32/abooksv50.ini", "[Services]\nWAB=Windows Address Book\nGONE=Gone\n" + wab);
  EXPECT_EQ(Run(std::string(kEditor) + "expect id=1006 enabled\nclick id=1006\nwindow caption=\"注册地址簿\"\n" +
                "expect id=1005 rows=0\nclick id=1\nanswer text=\"添加地址簿失败。\" OK\n" + kEditor +
                "expect id=1005 rows=1\nclick id=1\n"),
            0u)
      << Journal();
  EXPECT_EQ(MessageBoxes().size(), 1u) << Journal();
  tltest::WriteRootFile("c/WINDOWS/system32/abooksv50.ini",
                        "[Services]\nWAB=Windows Address Book\nBARE=Bare\n" + wab +
                            "[BARE]\nPR_DISPLAY_NAME=Bare\nPR_SERVICE_DLL_NAME=abookwab.dll\n"
                            "PR_SERVICE_ENTRY_NAME=WABServiceEntry\n");
  EXPECT_EQ(Run(std::string(kEditor) + "click id=1006\nwindow caption=\"注册地址簿\"\nselect id=1005 \"Bare\"\n" +
                "click id=1\nanswer text=\"无服务支持文件属性。\" OK\nexpect id=1005 rows=2\nclick id=2\n" + kEditor +
                "expect id=1005 rows=1\nclick id=1\n"),
            0u)
      << Journal();
  EXPECT_EQ(MessageBoxes().size(), 1u) << Journal();
  EXPECT_EQ(ServiceKeys().size(), 1u);
}

// The help file of the editor's F1 lies in the printer driver folder's "3"
// on Windows 2000, XP and Server 2003, else in the system folder.
TEST_F(Profprog, HelpFileFolderOnEachVersion) {
  MakeProfile();
  struct Case {
    const char* version;
    bool nt5;
  } cases[] = {{"98", false}, {"me", false}, {"nt4", false}, {"2000", true}, {"xp", true}, {"vista", false}};
  for (const Case& c : cases) {
    ASSERT_EQ(tltest::RunMkroot(std::string("--test-modules --version ") + c.version), 0);
    char dir[MAX_PATH] = {};
    std::string want;
    if (c.nt5) {
      DWORD needed = 0;
      ASSERT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &needed));
      want = std::string(dir) + "\\3\\faxhelp50.hlp";
    } else {
      GetSystemDirectoryA(dir, sizeof dir);
      want = std::string(dir) + "\\faxhelp50.hlp";
    }
    EXPECT_TRUE(RunOwn(std::string(kEditor) + "help id=1008\nclick id=2\n")) << c.version << Journal();
    std::string quoted;  // as the journal quotes it
    for (char ch : want) quoted += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    std::string j = Journal();
    EXPECT_NE(j.find("file=\"" + quoted + "\""), std::string::npos) << c.version << " " << quoted << "\n" << j;
    EXPECT_NE(j.find("command=HELP_WM_HELP control=1008 context=3331"), std::string::npos) << c.version;
  }
}

}  // namespace
