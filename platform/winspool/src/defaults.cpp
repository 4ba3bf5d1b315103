// The default printer: the "device" entry of the "windows" section of the
// system profile, "name,winspool,port", the entry that programs written for
// NT 4 read and write with the profile calls themselves, so both agree.
#include <string>

#include "hooks.h"
#include "printers.h"
#include "store.h"

namespace tlspl {

namespace {

// The printer name of the entry; empty when there is none.
u16string DefaultName() {
  char buf[1024] = {};
  GetProfileStringA("windows", "device", "", buf, sizeof buf);
  std::string entry(buf);
  size_t comma = entry.find(',');
  return Widen(entry.substr(0, comma));
}

}  // namespace

bool SetDefaultPrinterCore(const u16string& name, const u16string& port) {
  if (name.empty()) return WriteProfileStringA("windows", "device", nullptr) != FALSE;
  std::string entry = Narrow(name) + ",winspool," + Narrow(port);
  return WriteProfileStringA("windows", "device", entry.c_str()) != FALSE;
}

void PrinterDeleted(const u16string& name) {
  if (EqualNoCaseW(DefaultName(), name)) SetDefaultPrinterCore(u"", u"");
  PrinterJobsDeleted(name);
}

bool IsDefaultPrinter(const u16string& name) { return !name.empty() && EqualNoCaseW(DefaultName(), name); }

BOOL GetDefaultPrinterCore(u16string* name) {
  *name = DefaultName();
  if (name->empty()) return Fail(ERROR_FILE_NOT_FOUND);
  return TRUE;
}

BOOL SetDefaultPrinterByName(const u16string& name) {
  StoreLock lock;
  if (!lock.held()) return FALSE;
  std::vector<PrinterRec> all = ReadPrinters(HKEY_LOCAL_MACHINE);
  if (name.empty()) {
    // No name: the first printer becomes the default, as on the platform.
    if (all.empty()) return Fail(ERROR_INVALID_PRINTER_NAME);
    return SetDefaultPrinterCore(all[0].name, all[0].port) ? TRUE : Fail(ERROR_CANTWRITE);
  }
  PrinterRec r;
  if (!ReadPrinter(HKEY_LOCAL_MACHINE, name, &r)) return Fail(ERROR_INVALID_PRINTER_NAME);
  return SetDefaultPrinterCore(r.name, r.port) ? TRUE : Fail(ERROR_CANTWRITE);
}

}  // namespace tlspl

using namespace tlspl;

namespace {
template <class Ch>
BOOL CopyName(const u16string& name, Ch* buf, LPDWORD cch) {
  std::basic_string<Ch> s = Out<Ch>(name);
  if (!buf || *cch < s.size() + 1) {
    *cch = static_cast<DWORD>(s.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::char_traits<Ch>::copy(buf, s.c_str(), s.size() + 1);
  *cch = static_cast<DWORD>(s.size() + 1);
  return TRUE;
}
}  // namespace

extern "C" {

TL_EXPORT BOOL WINAPI GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer) {
  if (!pcchBuffer) return Fail(ERROR_INVALID_PARAMETER);
  u16string name;
  if (!GetDefaultPrinterCore(&name)) return FALSE;
  return CopyName(name, pszBuffer, pcchBuffer);
}

TL_EXPORT BOOL WINAPI GetDefaultPrinterA(LPSTR pszBuffer, LPDWORD pcchBuffer) {
  if (!pcchBuffer) return Fail(ERROR_INVALID_PARAMETER);
  u16string name;
  if (!GetDefaultPrinterCore(&name)) return FALSE;
  return CopyName(name, pszBuffer, pcchBuffer);
}

TL_EXPORT BOOL WINAPI SetDefaultPrinterW(LPCWSTR pszPrinter) {
  tl::ChangeCall change("SetDefaultPrinterW", tl::spool::TextOf(pszPrinter));
  return SetDefaultPrinterByName(W(pszPrinter));
}

TL_EXPORT BOOL WINAPI SetDefaultPrinterA(LPCSTR pszPrinter) {
  tl::ChangeCall change("SetDefaultPrinterA", tl::spool::TextOf(pszPrinter));
  u16string name;
  if (!ArgA(pszPrinter, &name)) return FALSE;
  return SetDefaultPrinterByName(name);
}

}  // extern "C"
