// ExitWindowsEx: the machine is never restarted or shut down; the request is
// journalled ("restart" with its flags and reason), so that a test sees what
// a program asked for. On NT the caller must have enabled the shutdown
// privilege in its token first, as on the platform; 98 and Me ask none.
// The root's fault script may refuse the request.
#include <cstdio>
#include <string>

#include "internal/changes.h"
#include "internal/faults.h"
#include "internal/sysinfo.h"
#include "windows.h"

extern "C" {

TL_EXPORT BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason) {
  char what[32];
  snprintf(what, sizeof what, "flags=0x%X", uFlags);
  tl::ChangeCall change("ExitWindowsEx", what);
  // The fault script's refused restart ([restart] Refuse=<error>).
  for (const std::string& v : tl::faults::Values("restart", "Refuse")) {
    DWORD err = 0;
    if (tl::faults::ParseNumber(v, &err) && err) {
      SetLastError(err);
      return FALSE;
    }
  }
  if (!tl::CurrentIdentity()->Is9x() && !TlPrivilegeEnabled(SE_SHUTDOWN_NAME)) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  char fields[64];
  snprintf(fields, sizeof fields, "flags=0x%X reason=0x%X", uFlags, static_cast<unsigned>(dwReason));
  TlUiJournal("restart", fields);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
