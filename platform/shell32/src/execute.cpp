// ShellExecuteA: the shell's "open" of a program or a batch file. A program
// starts through CreateProcessA with its parameters; a batch file starts in
// the command interpreter of the root's version, as "<interpreter> /c
// "<batch>" <parameters>", which the root holds as cmd.exe in the system
// folder on NT and as COMMAND.COM in the Windows folder on 98/Me. Other
// files have no association here. The started process is not waited for.
#include <cstring>
#include <string>

#include "internal/paths.h"
#include "shellapi.h"
#include "windows.h"

namespace {

HINSTANCE Answer(intptr_t v) { return reinterpret_cast<HINSTANCE>(v); }

std::string Extension(const std::string& path) {
  const size_t sep = tl::LastSeparator(path);
  const std::string leaf = sep == std::string::npos ? path : path.substr(sep + 1);
  const size_t dot = leaf.rfind('.');
  return dot == std::string::npos ? std::string() : leaf.substr(dot);
}

bool IsRelative(const std::string& p) {
  return !(p.size() >= 2 && p[1] == ':') && !(!p.empty() && (p[0] == '\\' || p[0] == '/'));
}

std::string Interpreter() {
  char dir[MAX_PATH] = {};
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  const bool nineX = GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
  UINT n = nineX ? GetWindowsDirectoryA(dir, sizeof dir) : GetSystemDirectoryA(dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) return {};
  return std::string(dir, n) + (nineX ? "\\COMMAND.COM" : "\\cmd.exe");
}

intptr_t ErrorOfCreate(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
      return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
      return SE_ERR_OOM;
    default:
      return SE_ERR_FNF;
  }
}

}  // namespace

extern "C" {

TL_EXPORT HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                                         LPCSTR lpDirectory, INT nShowCmd) {
  if (!lpFile || !*lpFile || strnlen(lpFile, MAX_PATH) >= MAX_PATH) return Answer(SE_ERR_FNF);
  if (lpOperation && *lpOperation && !tl::EqualNoCase(lpOperation, "open")) return Answer(SE_ERR_NOASSOC);
  std::string file = lpFile;
  const std::string dir = lpDirectory && *lpDirectory ? lpDirectory : "";
  if (!dir.empty() && IsRelative(file)) file = dir + (tl::EndsWithSeparator(dir) ? "" : "\\") + file;
  const std::string ext = Extension(file);
  std::string line;
  if (tl::EqualNoCase(ext, ".bat") || tl::EqualNoCase(ext, ".cmd")) {
    // The interpreter reads the batch by its full path whatever its folder.
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(file.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return Answer(SE_ERR_PNF);
    DWORD attrs = GetFileAttributesA(full);
    if (attrs == INVALID_FILE_ATTRIBUTES)
      return Answer(GetLastError() == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF);
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Answer(SE_ERR_ACCESSDENIED);
    const std::string interpreter = Interpreter();
    if (interpreter.empty()) return Answer(SE_ERR_FNF);
    line = "\"" + interpreter + "\" /c \"" + std::string(full, n) + "\"";
  } else if (ext.empty() || tl::EqualNoCase(ext, ".exe") || tl::EqualNoCase(ext, ".com")) {
    line = "\"" + file + "\"";
  } else {
    return Answer(SE_ERR_NOASSOC);
  }
  if (lpParameters && *lpParameters) line += std::string(" ") + lpParameters;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = static_cast<WORD>(nShowCmd);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.empty() ? nullptr : dir.c_str(),
                      &si, &pi))
    return Answer(ErrorOfCreate(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Answer(42);
}

}  // extern "C"
