// The job, port and Xcv forms of printer names.
#include "printers.h"

namespace tlspl {

bool OpenSpecialName(const u16string& name, ACCESS_MASK desired, SpoolHandle& h, BOOL* ok) {
  if (name.find(u',') == u16string::npos) return false;
  if (name[0] == u',') {
    if (OpenXcvName(name, desired, h, ok)) return true;
  } else if (OpenJobOrPortName(name, h, ok)) {
    return true;
  }
  *ok = Fail(ERROR_INVALID_PRINTER_NAME);
  return true;
}

void CloseSpecialHandle(SpoolHandle& h, HANDLE handle) {
  CloseJobState(h, handle);
  CloseXcv(h);
}

}  // namespace tlspl
