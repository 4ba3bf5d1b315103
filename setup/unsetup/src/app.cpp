// The program frame: the instance mutex, the window class the main
// dialog's template names (so other programs find the running uninstaller
// by class), the command line, and the self-removal at exit.
#include "app.h"

#include <cstring>
#include <string>

#include "cmdline.h"
#include "dialog.h"
#include "win/ctl3d.h"

namespace {

const char kInstanceName[] = "__tessaline5_unsetup__";
constexpr DWORD kPathField = 512;

using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);

// Opens the batch with the shell's "open" verb, hidden, in its folder. The
// shell library is bound by name: without it nothing is started.
bool OpenHidden(const std::string& batch, const std::string& folder) {
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (!shell) return false;
  auto execute = reinterpret_cast<ShellExecuteFn>(GetProcAddress(shell, "ShellExecuteA"));
  const bool started = execute && reinterpret_cast<INT_PTR>(
                                      execute(nullptr, "open", batch.c_str(), nullptr, folder.c_str(), SW_HIDE)) > 32;
  FreeLibrary(shell);
  return started;
}

void DeleteWritable(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
}

}  // namespace

bool StartSelfRemoval() {
  char path[kPathField + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, kPathField);
  // A path that filled the field was cut: it names another file.
  if (n == 0 || n >= kPathField) return false;
  const std::string program(path, n);
  const size_t slash = program.rfind('\\');
  if (slash == std::string::npos) return false;
  const std::string folder = program.substr(0, slash);
  DeleteWritable(folder + "\\devremove16.DLL");
  DeleteWritable(folder + "\\devremove32.DLL");
  // A read-only program would keep the batch's loop going for ever.
  SetFileAttributesA(program.c_str(), FILE_ATTRIBUTE_NORMAL);
  const std::string batch = BatchPathOf(program);
  HANDLE file = CreateFileA(batch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string text = SelfRemovalBatch(program, batch);
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != text.size()) return false;
  return OpenHidden(batch, folder);
}

void RegisterUnsetupClass(HINSTANCE instance) {
  WNDCLASSA own{};
  if (GetClassInfoA(instance, kInstanceName, &own)) return;
  WNDCLASSA dialog{};
  if (!GetClassInfoA(nullptr, "#32770", &dialog)) return;
  dialog.hInstance = instance;
  dialog.lpszClassName = kInstanceName;
  RegisterClassA(&dialog);
}

BOOL unsetupApp::InitInstance() {
  m_instanceMutex = CreateMutexA(nullptr, FALSE, kInstanceName);
  if (!m_instanceMutex || GetLastError() == ERROR_ALREADY_EXISTS) {
    m_nExitCode = kExitDone;  // another copy runs
    return FALSE;
  }
  // The 3-D look of the controls (the layer has only that one).
  m_3dLook = Ctl3dRegister(m_hInstance) != FALSE;
  Ctl3dAutoSubclass(m_hInstance);
  RegisterUnsetupClass(m_hInstance);
  unsetupDlg dialog;
  const UnsetupOptions options = ParseUnsetupArguments(SplitArguments(m_lpCmdLine));
  if (options.advanced) MessageBoxA(nullptr, "Advanced Mode ON", "Information", MB_OK);
  dialog.m_done = options.detectOnly;
  dialog.m_deleteInfWhenNone = options.deleteInfWhenNone;
  dialog.m_noRestartPrompt = options.noRestartPrompt;
  dialog.m_advanced = options.advanced;
  m_selfRemoval = options.selfRemoval;
  dialog.DoModal();
  m_nExitCode = dialog.m_exitCode;
  return FALSE;  // no message loop: the program goes straight to its exit
}

int unsetupApp::ExitInstance() {
  if (m_3dLook) Ctl3dUnregister(m_hInstance);
  if (m_instanceMutex) {
    ReleaseMutex(m_instanceMutex);
    CloseHandle(m_instanceMutex);
    m_instanceMutex = nullptr;
  }
  if (m_selfRemoval) StartSelfRemoval();
  return m_nExitCode;
}
