// The job, port and Xcv forms of printer names.
#include "printers.h"

namespace tlspl {

bool OpenSpecialName(const u16string& name, ACCESS_MASK, SpoolHandle&, BOOL* ok) {
  if (name.find(u',') == u16string::npos) return false;
  *ok = Fail(ERROR_INVALID_PRINTER_NAME);
  return true;
}

void CloseSpecialHandle(SpoolHandle&) {}

void PrinterJobsDeleted(const u16string&) {}

}  // namespace tlspl
