// The registry's rights. On NT (2000, XP, 2003) the machine's keys are the
// administrators' to change: a user who is not one (the root's setting
// Administrator=0) is refused write access to a key of HKEY_LOCAL_MACHINE
// and every change there; MAXIMUM_ALLOWED opens such a key for reading.
// 98 and Me grant everyone everything. The layer's services (the spooler,
// Plug and Play) change the machine's keys with their own rights: a call
// made inside another layer call, or in a service process, is not refused.
#include "hive.h"
#include "internal/changes.h"
#include "internal/sysinfo.h"
#include "registry_internal.h"
#include "text.h"
#include "version.h"
#include "win/errors.h"

namespace tl::reg {

bool UserMayNotWrite(const Ref& r, int ownDepth) {
  if (r.hive != kMachine || tl::ActsAsSystem(ownDepth) || PlatformIs9x()) return false;
  return !tl::IsAdministrator();
}

std::string ChangeTarget(const Ref& r, const std::u16string& sub, const std::u16string* value) {
  if (!tl::ChangeLogOn()) return {};
  std::vector<std::u16string> names = r.prefix;
  if (!r.predefined) {
    GetHive(r.hive).Read([&](Tree& t) -> LONG {
      std::vector<std::u16string> up;
      for (const Key* k = t.Find(r.id); k && k->parent; k = k->parent) up.push_back(k->name);
      names.assign(up.rbegin(), up.rend());
      return ERROR_SUCCESS;
    });
  }
  std::u16string path = r.hive == kMachine ? u"HKLM" : r.hive == kUsers ? u"HKU" : u"?";
  for (const std::u16string& n : names) path += u"\\" + n;
  if (!sub.empty()) path += u"\\" + sub;
  if (value) path += u" [" + *value + u"]";
  return WideToAnsi(path);
}

}  // namespace tl::reg
