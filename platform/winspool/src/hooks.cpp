/*
 * Turns the arguments of spooler calls into narrow text for the change log, and asks the fault
 * script whether a call is to fail. With the log off, the target and record helpers return an
 * empty text without touching their argument.
 */
#include "hooks.h"

#include <cstring>

#include "internal/faults.h"
#include "store.h"

namespace tl::spool {

using tlspl::Lookup;
using tlspl::Narrow;

std::string TextOf(const char* s) { return s ? std::string(s, strnlen(s, 1024)) : std::string(); }

std::string TextOf(const char16_t* s) {
  if (!s) return {};
  size_t n = 0;
  while (n < 1024 && s[n]) ++n;
  return Narrow(std::u16string(s, n));
}

std::string TargetOf(HANDLE h) {
  if (!ChangeLogOn()) return {};
  auto sh = Lookup(h);
  // Wipes any error the lookup left, so that logging does not show up as the caller's last error.
  SetLastError(ERROR_SUCCESS);
  return sh ? Narrow(sh->name) : std::string();
}

// The record is read only for the change log: a call that is not logged
// leaves the caller's record to the spooler's own checks.
std::string RecordNameA(const void* rec, size_t skip) {
  if (!rec || !ChangeLogOn()) return {};
  const char* p = nullptr;
  // Copied bytewise, so the record need not be aligned for a pointer.
  memcpy(&p, static_cast<const char*>(rec) + skip, sizeof p);
  return TextOf(p);
}

std::string RecordNameW(const void* rec, size_t skip) {
  if (!rec || !ChangeLogOn()) return {};
  const char16_t* p = nullptr;
  memcpy(&p, static_cast<const char*>(rec) + skip, sizeof p);
  return TextOf(p);
}

DWORD DeletePrinterFault(HANDLE h) {
  auto sh = Lookup(h);
  SetLastError(ERROR_SUCCESS);
  return sh ? faults::ErrorFor("spooler", "DeletePrinterFails", Narrow(sh->name)) : 0;
}

DWORD DeleteDriverFault(const std::string& driver) { return faults::ErrorFor("spooler", "DeleteDriverFails", driver); }

DWORD EnumFault(const char* listing) { return faults::ErrorFor("spooler", "EnumFails", listing); }

}  // namespace tl::spool
