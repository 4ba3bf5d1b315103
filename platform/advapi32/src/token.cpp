// The process's access token, as far as the Parts use it: the privileges a
// process enables before a call that needs them (the shutdown privilege of
// a restart). Whether the user holds a privilege is a setting of the root
// ([System] ShutdownPrivilege=1 by default, 0 for a user without it); what
// a process has enabled lives in the process, as a token does.
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "internal/handles.h"
#include "internal/paths.h"
#include "internal/sysinfo.h"
#include "windows.h"

namespace {

// The privileges the layer knows, with the platform's numbers.
const struct {
  const char* name;
  DWORD luid;
  const char* setting;  // the root setting that says whether the user holds it
} kPrivileges[] = {
    {SE_SHUTDOWN_NAME, 19, "ShutdownPrivilege"},
    {"SeRemoteShutdownPrivilege", 24, "ShutdownPrivilege"},
};

struct TokenState {
  std::mutex mu;
  std::set<DWORD> enabled;
};

TokenState& State() {
  static TokenState* s = new TokenState;
  return *s;
}

class Token : public tl::KObject {
 public:
  Token() : tl::KObject(tl::ObjKind::Other) {}
};

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A [System] setting of the root's settings file.
std::string Setting(const std::string& key, const std::string& fallback) {
  std::ifstream f(tl::IdentityFilePath(), std::ios::binary);
  if (!f) return fallback;
  std::string text(64 * 1024, '\0');
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(f.gcount()));
  std::istringstream in(text);
  std::string line, section, value = fallback;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (!line.empty() && line[0] == '[')
      section = Trim(line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1));
    else if (tl::EqualNoCase(section, "System") && line.find('=') != std::string::npos &&
             tl::EqualNoCase(Trim(line.substr(0, line.find('='))), key))
      value = Trim(line.substr(line.find('=') + 1));
  }
  return value;
}

BOOL Fail(DWORD e) {
  SetLastError(e);
  return FALSE;
}

}  // namespace

extern "C" {

TL_EXPORT BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  (void)DesiredAccess;
  if (tl::CurrentIdentity()->Is9x()) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  if (!TokenHandle) return Fail(ERROR_INVALID_PARAMETER);
  // The process's own token: other processes' tokens are not the Parts' business.
  if (ProcessHandle != GetCurrentProcess()) return Fail(ERROR_ACCESS_DENIED);
  HANDLE h = tl::AllocHandle(std::make_shared<Token>());
  if (!h) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *TokenHandle = h;
  return TRUE;
}

TL_EXPORT BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
  if (tl::CurrentIdentity()->Is9x()) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  if (lpSystemName && *lpSystemName) return Fail(ERROR_INVALID_PARAMETER);
  if (!lpName || !lpLuid) return Fail(ERROR_INVALID_PARAMETER);
  for (const auto& p : kPrivileges)
    if (tl::EqualNoCase(lpName, p.name)) {
      lpLuid->LowPart = p.luid;
      lpLuid->HighPart = 0;
      return TRUE;
    }
  return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

TL_EXPORT BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                                            DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
  (void)BufferLength;
  if (!std::dynamic_pointer_cast<Token>(tl::LookupHandle(TokenHandle))) return Fail(ERROR_INVALID_HANDLE);
  TokenState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  if (PreviousState) PreviousState->PrivilegeCount = 0;
  if (ReturnLength) *ReturnLength = sizeof(DWORD);
  if (DisableAllPrivileges) {
    s.enabled.clear();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!NewState) return Fail(ERROR_INVALID_PARAMETER);
  // A count beyond what a token holds is not a record of privileges.
  if (NewState->PrivilegeCount > 64) return Fail(ERROR_INVALID_PARAMETER);
  bool all = true;
  for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& p = NewState->Privileges[i];
    const char* setting = nullptr;
    for (const auto& k : kPrivileges)
      if (k.luid == p.Luid.LowPart && p.Luid.HighPart == 0) setting = k.setting;
    if (!setting || Setting(setting, "1") != "1") {
      all = false;  // not held: nothing to enable
      continue;
    }
    if (p.Attributes & SE_PRIVILEGE_ENABLED)
      s.enabled.insert(p.Luid.LowPart);
    else
      s.enabled.erase(p.Luid.LowPart);
  }
  SetLastError(all ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

TL_EXPORT BOOL WINAPI TlPrivilegeEnabled(LPCSTR lpName) {
  LUID luid;
  if (!lpName || !LookupPrivilegeValueA(nullptr, lpName, &luid)) return FALSE;
  TokenState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  return s.enabled.count(luid.LowPart) ? TRUE : FALSE;
}

}  // extern "C"
