/*
 * Looks up entries under "setupapi" and turns them into the error codes and restart flags to
 * report, returning 0 where none applies; no state is kept here between calls.
 */
#include "internal/faultscript.h"

#include <vector>

#include "internal/faults.h"
#include "internal/paths.h"
#include "setupapi.h"

namespace tl::setupfaults {

DWORD ClassInstallFault(DWORD difCode, const std::string& id, DWORD* needFlags) {
  *needFlags = 0;
  if (difCode != DIF_REMOVE) return 0;
  // An error returns before the flags are looked up, so a failed removal leaves *needFlags at 0.
  if (DWORD err = faults::ErrorFor("setupapi", "RemoveFails", id)) return err;
  if (faults::Names("setupapi", "RemoveRestart", id)) *needFlags |= DI_NEEDRESTART;
  if (faults::Names("setupapi", "RemoveReboot", id)) *needFlags |= DI_NEEDREBOOT;
  return 0;
}

DWORD PropertyFault(const std::string& id, DWORD property) {
  for (const std::string& v : faults::Values("setupapi", "PropertyFails")) {
    // "<instance>,<property>,<error>": the instance holds no comma.
    const size_t a = v.find(','), b = a == std::string::npos ? a : v.find(',', a + 1);
    if (b == std::string::npos) continue;
    const std::string who = v.substr(0, a);
    DWORD p = 0, err = 0;
    // An error of 0 would read as success to the caller, so such an entry is skipped like an
    // unparsable one.
    if (!faults::ParseNumber(v.substr(a + 1, b - a - 1), &p) || !faults::ParseNumber(v.substr(b + 1), &err) || !err)
      continue;
    // The first match wins: "*,1,5" listed ahead of an instance's own entry for property 1 gives
    // 5.
    if (p == property && (who == "*" || EqualNoCase(who, id))) return err;
  }
  return 0;
}

DWORD DeviceListFault() {
  for (const std::string& v : faults::Values("setupapi", "DeviceListFails")) {
    DWORD err = 0;
    if (faults::ParseNumber(v, &err) && err) return err;
  }
  return 0;
}

}  // namespace tl::setupfaults
