// relaunch: brings system files up to the versions the drivers need by
// starting the update programs beside it, as its INI (its own base name, in
// its own folder) says. No window of its own: the application's start does
// the whole run and its end gives the exit code.
#include <cstdio>
#include <string>

#include "launcher.h"
#include "mfc42.h"
#include "win/token.h"

namespace {

std::string LoadText(UINT id) {
  char text[2048] = {};
  int n = LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
  return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// Replaces the first "%s" of a message with its argument (and nothing else,
// so that a "%" of a folder name is never read as a format).
std::string Fill(const std::string& text, const std::string& arg) {
  size_t at = text.find("%s");
  if (at == std::string::npos) return text;
  return text.substr(0, at) + arg + text.substr(at + 2);
}

class WindowsHost : public relaunch::Host {
 public:
  int Message(UINT id, UINT type, const std::string& arg) override {
    std::string text = Fill(LoadText(id), arg), caption = LoadText(relaunch::kMsgCaption);
    return MessageBoxA(nullptr, text.c_str(), caption.c_str(), type);
  }
  bool WindowExists(const std::string& windowClass) override {
    return FindWindowA(windowClass.c_str(), nullptr) != nullptr;
  }
  void Wait(DWORD ms) override { Sleep(ms); }
  bool Run(const std::string& program, const std::string& commandLine) override {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string line = commandLine;
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &startup, &process))
      return false;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    return true;
  }
  bool Restart(bool needsPrivilege) override {
    if (needsPrivilege) {
      HANDLE token = nullptr;
      if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
      TOKEN_PRIVILEGES privileges = {};
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      bool granted = LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) &&
                     AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                     GetLastError() != ERROR_NOT_ALL_ASSIGNED;
      CloseHandle(token);
      if (!granted) return false;
    }
    return ExitWindowsEx(EWX_REBOOT, 0) != FALSE;
  }
};

class RelaunchApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    m_nExitCode = relaunch::kExitFailed;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "YUQYNPXFSQPY");
    if (!mutex) return FALSE;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      return FALSE;
    }
    relaunch::Options options = relaunch::ParseOptions(relaunch::SplitCommandLine(m_lpCmdLine),
                                                       LoadText(relaunch::kOptQuiet), LoadText(relaunch::kOptWindow));
    // The INI: the program's own path with ".ini" for its extension.
    char path[4096] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string program = n > 0 && n < sizeof path ? std::string(path, n) : std::string();
    size_t slash = program.rfind('\\');
    std::string folder = slash == std::string::npos ? std::string() : program.substr(0, slash), ini;
    if (slash != std::string::npos) {
      size_t dot = program.rfind('.');
      ini = (dot != std::string::npos && dot > slash ? program.substr(0, dot) : program) + ".ini";
    }
    WindowsHost host;
    m_nExitCode = relaunch::Run(options, folder, ini, host);
    CloseHandle(mutex);
    return FALSE;
  }
};

RelaunchApp g_app;

}  // namespace

TL_MFC_PROGRAM()
