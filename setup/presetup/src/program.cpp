// presetup: prepares the computer for the device before its cable is
// plugged in. It removes stale device nodes of the supported models, copies
// the running Windows' driver folder from the medium to the Windows drive,
// registers its INF files, runs the post-install commands (the update
// launcher) and asks for a restart when one is needed. Interactive with a
// small dialog, or under /Q and /P without it; /C removes the copy again
// and /T only tests the prerequisites. One thread; long work pumps
// messages between files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mfc42modeless.h"
#include "presetup.h"
#include "setupcommon.h"
#include "switches.h"
#include "win/ctl3d.h"

namespace {

enum : UINT {
  kStrCaption = 12000,
  kStrIntro = 12001,
  kStrPerform = 12002,
  kStrExit = 12003,
  kStrUnsupported = 10002,
  kStrNotAdmin = 10003,
  kStrPathTooLong = 10005,
  kStrRestartFailed = 10006,
  kStrServicePack = 10007,
  kStrReady = 11000,
  kStrCopying = 11002,
  kStrRestartQuestion = 11003,
  kStrFirstCommand = 500,
  kStrSp2000 = 600,
  kStrSpXp = 601,
};
enum : int { kMainTemplate = 102, kStatusTemplate = 103, kIconProgram = 128, kIconDialog = 129 };
enum : int { kIdText = 1000, kIdProgress = 1001, kIdStatusText = 1002, kIdIcon = 1003 };
enum : int { kExitDone = 0, kExitError = -1, kExitRestart = 100 };
constexpr size_t kMaxFolder = 180;
const char kInstanceName[] = "__tessaline5_presetup__";

class PresetupDlg;

// A progress bar of a dialog, as the copy moves it.
class DialogBar : public presetup::Progress {
 public:
  explicit DialogBar(HWND bar) : bar_(bar) {}
  void SetRange(int low, int high) override { SendMessageA(bar_, PBM_SETRANGE, 0, MAKELPARAM(low, high)); }
  void SetPos(int position) override {
    SendMessageA(bar_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    PumpOneMessage();
  }

 private:
  HWND bar_;
};

// The modeless status dialog: topmost, with a task-bar button, its text
// and, unless cleared, a progress bar. It deletes itself when its window
// is gone, after clearing its owner's reference.
class StatusDlg : public CModelessDialog {
 public:
  StatusDlg(PresetupDlg* owner, std::string text, bool showProgress)
      : CModelessDialog(kStatusTemplate), owner_(owner), text_(std::move(text)), showProgress_(showProgress) {
    m_bAutoDelete = true;
  }
  BOOL OnInitDialog() override;
  void PostNcDestroy() override;
  void Close() {
    if (owner_) DestroyWindow();
  }
  HWND Bar() const { return GetDlgItem(kIdProgress); }
  bool showsProgress() const { return showProgress_; }

 private:
  PresetupDlg* owner_;
  std::string text_;
  bool showProgress_;
};

class PresetupDlg : public CDialog {
 public:
  PresetupDlg() : CDialog(kMainTemplate) {}

  bool Prerequisites();
  void InstallSequence();
  void CleanUp();
  void ForgetStatus(StatusDlg* status) {
    if (status_ == status) status_ = nullptr;
  }

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override;

  std::string folder_;  // ends with "\"
  presetup::Switches switches_;
  bool restartNeeded_ = false;
  int exitCode_ = kExitDone;
  WORD os_ = 0;
  HICON icon_ = nullptr;

 private:
  int Message(const std::string& text, UINT type) {
    if (switches_.quiet) return 0;
    std::string caption = presetup::Text(kStrCaption);
    return MessageBoxA(m_hWnd, text.c_str(), caption.c_str(), type);
  }
  int Message(UINT id, UINT type = MB_OK | MB_ICONWARNING) { return Message(presetup::Text(id), type); }
  StatusDlg* ShowStatus(const std::string& text, bool showProgress);
  void CloseStatus() {
    if (status_) status_->Close();
  }
  void RunPostInstallCommands();

  StatusDlg* status_ = nullptr;
  bool busy_ = false;
};

BOOL StatusDlg::OnInitDialog() {
  CModelessDialog::OnInitDialog();
  SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowLongA(m_hWnd, GWL_EXSTYLE, GetWindowLongA(m_hWnd, GWL_EXSTYLE) | WS_EX_APPWINDOW);
  SendDlgItemMessageA(m_hWnd, kIdProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SetDlgItemTextA(m_hWnd, kIdStatusText, text_.empty() ? presetup::Text(kStrCopying).c_str() : text_.c_str());
  SendDlgItemMessageA(m_hWnd, kIdIcon, STM_SETICON,
                      reinterpret_cast<WPARAM>(LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(kIconDialog))), 0);
  if (!showProgress_) ::ShowWindow(Bar(), SW_HIDE);
  return TRUE;
}

void StatusDlg::PostNcDestroy() {
  if (owner_) owner_->ForgetStatus(this);
  CModelessDialog::PostNcDestroy();
}

StatusDlg* PresetupDlg::ShowStatus(const std::string& text, bool showProgress) {
  if (status_) {
    SetWindowPos(status_->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return status_;
  }
  auto* status = new StatusDlg(this, text, showProgress);
  if (!status->Create()) {
    delete status;
    return nullptr;
  }
  status_ = status;
  status->ShowWindow(SW_SHOW);
  PumpOneMessage();
  return status_;
}

bool PresetupDlg::Prerequisites() {
  auto fail = [&](const std::string& text) {
    Message(text, MB_OK | MB_ICONWARNING);
    exitCode_ = kExitError;
    return false;
  };
  char text[512];
  if (folder_.size() > kMaxFolder) {
    snprintf(text, sizeof text, presetup::Text(kStrPathTooLong).c_str(), static_cast<int>(kMaxFolder));
    return fail(text);
  }
  if (os_ == kOs95 || os_ == kOsNt3 || os_ == kOsNt4) return fail(presetup::Text(kStrUnsupported));
  if (os_ == kOsNt5) {
    const WORD fine = GetOsCodeEx();
    int minimum = 0;
    DWORD minor = 0;
    if (fine == kOsNt5) {
      minimum = atoi(presetup::Text(kStrSp2000).c_str());
      minor = 0;
    } else if (fine == kOsXp) {
      minimum = atoi(presetup::Text(kStrSpXp).c_str());
      minor = 1;
    }
    OSVERSIONINFOEXA ex = {};
    ex.dwOSVersionInfoSize = sizeof ex;
    int installed = 0;
    if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)) && ex.dwMajorVersion == 5 && ex.dwMinorVersion == minor)
      installed = ex.wServicePackMajor;
    if (installed < minimum) {
      snprintf(text, sizeof text, presetup::Text(kStrServicePack).c_str(), minimum);
      return fail(text);
    }
  }
  if (!IsAdministrator()) return fail(presetup::Text(kStrNotAdmin));
  return true;
}

void PresetupDlg::RunPostInstallCommands() {
  for (UINT id = kStrFirstCommand;; ++id) {
    const std::string entry = presetup::Text(id);
    if (entry.empty() || lstrcmpiA(entry.c_str(), "__NULL__") == 0) break;
    presetup::PostInstallCommand command;
    // A command outside the program's folder, or too long, is not started.
    if (!presetup::SplitPostInstallCommand(entry, folder_, &command)) continue;
    StatusDlg* status = command.status.empty() ? nullptr : ShowStatus(command.status, false);
    if (status && status->showsProgress()) {
      SetDlgItemTextA(status->m_hWnd, kIdStatusText, command.status.c_str());
      ::ShowWindow(status->Bar(), SW_HIDE);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string line = command.commandLine;
    DWORD code = 0;
    if (CreateProcessA(command.application.c_str(), line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                       nullptr, nullptr, &startup, &process)) {
      HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
      CloseHandle(process.hThread);
      // No limit, as the update may take long; the thread's messages are
      // pumped meanwhile, so that the status dialog is painted and answers.
      // The wait wakes for the end or for a message, never to look again: a
      // look every 50 ms is a spin on a fast clock, which takes the object
      // table's lock from the update it waits for. What needs painting is
      // painted by each pump; a window left invalid does not wake the wait.
      // The end is looked at after each pump too, as input that is still
      // there answers the wait before the process does.
      for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&message);
          DispatchMessageA(&message);
        }
        if (WaitForSingleObject(process.hProcess, 0) != WAIT_TIMEOUT) break;
        if (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT & ~QS_PAINT) !=
            WAIT_OBJECT_0 + 1)
          break;
      }
      GetExitCodeProcess(process.hProcess, &code);
      CloseHandle(process.hProcess);
      SetCursor(previous);
    }
    CloseStatus();
    if (code == static_cast<DWORD>(kExitRestart)) restartNeeded_ = true;
  }
}

void PresetupDlg::InstallSequence() {
  for (UINT id = presetup::kStrFirstHardwareId;; ++id) {
    const std::string hardwareId = presetup::Text(id);
    if (hardwareId.empty()) break;
    RemoveDriverlessDevices(hardwareId.c_str());
  }
  if (presetup::DriverFolderName(os_).empty()) {
    exitCode_ = kExitError;
    return;
  }
  if (switches_.progressOnly) ShowStatus("", true);
  presetup::State state;
  state.programFolder = folder_;
  state.quiet = switches_.quiet;
  state.progressOnly = switches_.progressOnly;
  state.osCode = os_;
  const bool interactive = !switches_.quiet && !switches_.progressOnly;
  HWND bar = interactive ? GetDlgItem(kIdProgress) : status_ ? status_->Bar() : nullptr;
  DialogBar progress(bar);
  if (bar) state.progress = &progress;

  const int copy = presetup::CopyDriverFolder(state);
  if (copy == presetup::kCopyNoMemory || copy == presetup::kCopyNoSource || copy == presetup::kCopyNoSpace) {
    exitCode_ = kExitError;
    CloseStatus();
    Message(static_cast<UINT>(copy), MB_OK | MB_ICONERROR);
    return;
  }
  const bool copied = copy == presetup::kCopyDone;
  if (copied) {
    if (presetup::InstallInfFiles(state) == presetup::kCopyNoMemory) {
      exitCode_ = kExitError;
      CloseStatus();
      Message(presetup::kStrNoMemory, MB_OK | MB_ICONERROR);
      return;
    }
  } else {
    Message(presetup::kStrCopyFailed, MB_OK | MB_ICONERROR);
    exitCode_ = kExitError;
  }
  RunPostInstallCommands();
  CloseStatus();
  if (!copied) return;
  if (restartNeeded_) {
    if (switches_.noRestart) {
      exitCode_ = kExitRestart;
    } else if (switches_.quiet || Message(kStrRestartQuestion, MB_YESNO | MB_ICONQUESTION) == IDYES) {
      if (!RestartWindows()) Message(kStrRestartFailed);
    }
  } else if (!switches_.noRestart) {
    Message(kStrReady, MB_OK | MB_ICONINFORMATION);
  }
}

void PresetupDlg::CleanUp() {
  presetup::State state;
  state.programFolder = folder_;
  state.osCode = os_;
  if (presetup::CleanUpDriverFolder(state) == presetup::kCopyNoMemory) {
    exitCode_ = kExitError;
    Message(presetup::kStrNoMemory, MB_OK | MB_ICONERROR);
  }
}

BOOL PresetupDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  SetWindowText(presetup::Text(kStrCaption).c_str());
  SetDlgItemTextA(m_hWnd, kIdText, presetup::Text(kStrIntro).c_str());
  SetDlgItemTextA(m_hWnd, IDOK, presetup::Text(kStrPerform).c_str());
  SetDlgItemTextA(m_hWnd, IDCANCEL, presetup::Text(kStrExit).c_str());
  if (!Prerequisites()) EndDialog(IDCANCEL);
  return TRUE;
}

void PresetupDlg::OnOK() {
  if (busy_) return;
  busy_ = true;
  ::EnableWindow(GetDlgItem(IDOK), FALSE);
  ::EnableWindow(GetDlgItem(IDCANCEL), FALSE);
  HMENU menu = GetSystemMenu(m_hWnd, FALSE);
  if (menu) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  InstallSequence();
  if (menu) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
  busy_ = false;
  EndDialog(IDOK);
}

void PresetupDlg::OnCancel() {
  if (!busy_) EndDialog(IDCANCEL);
}

BOOL PresetupDlg::OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  if (message == WM_QUERYDRAGICON) {
    *result = reinterpret_cast<LRESULT>(icon_);
    return TRUE;
  }
  return CDialog::OnWndMsg(message, w, l, result);
}

class PresetupApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    Ctl3dRegister(m_hInstance);
    Ctl3dAutoSubclass(m_hInstance);
    m_nExitCode = kExitError;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kInstanceName);
    if (!mutex) return FALSE;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      // Another copy runs: this one ends as done.
      CloseHandle(mutex);
      m_nExitCode = kExitDone;
      return FALSE;
    }
    m_nExitCode = RunPreinstaller(m_lpCmdLine);
    CloseHandle(mutex);
    Ctl3dUnregister(m_hInstance);
    return FALSE;
  }
  // -1 reaches the parent whole only through the platform's own exit.
  int ExitInstance() override { ExitProcess(static_cast<UINT>(m_nExitCode)); }

 private:
  int RunPreinstaller(const char* commandLine) {
    HICON icon = LoadIconA(m_hInstance, MAKEINTRESOURCEA(kIconDialog));
    WNDCLASSA wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = m_hInstance;
    wc.hIcon = icon;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kInstanceName;
    RegisterClassA(&wc);
    // The hidden window other setup programs find by class; a run without
    // it, or without its own folder, is an error, not a success.
    HWND hidden = CreateWindowExA(0, kInstanceName, "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, m_hInstance, nullptr);
    int exitCode = kExitError;
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string program = n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
    size_t slash = program.rfind('\\');
    if (hidden && slash != std::string::npos) {
      PresetupDlg dialog;
      dialog.folder_ = program.substr(0, slash + 1);
      dialog.icon_ = LoadIconA(m_hInstance, MAKEINTRESOURCEA(kIconProgram));
      dialog.os_ = GetOsCode();
      dialog.switches_ = presetup::ParseSwitches(presetup::SplitArguments(commandLine));
      const presetup::Switches& s = dialog.switches_;
      if (s.testOnly) {
        dialog.Prerequisites();
      } else if (!s.cleanUp) {
        if (!s.quiet && !s.progressOnly) {
          dialog.DoModal();
        } else if (dialog.Prerequisites()) {
          dialog.InstallSequence();
        }
      } else if (dialog.Prerequisites()) {
        dialog.CleanUp();
      }
      exitCode = dialog.exitCode_;
    }
    if (hidden) DestroyWindow(hidden);
    UnregisterClassA(kInstanceName, m_hInstance);
    return exitCode;
  }
};

PresetupApp g_app;

}  // namespace

TL_MFC_PROGRAM()
