// Exports that a Windows version lacks. The layer's modules carry every
// function on every version; a program that binds one by name on a root of
// a version that never had it must see it missing, as it would there, so
// that its fall-back paths run. One table for the whole loader:
//
//   module         export                        present from
//   kernel32.dll   GetSystemDefaultUILanguage    NT (absent on 95, 98, Me)
//   setupapi.dll   SetupUninstallOEMInfA         XP (absent on 9x, NT 4, 2000)
//   winspool.drv   XcvDataW                      2000 (absent on 9x, NT 4)
#include <cstring>
#include <string>

#include "internal/module.h"
#include "internal/paths.h"
#include "internal/sysinfo.h"

namespace tl {

namespace {

struct MissingExport {
  const char* module;  // file name with its extension
  const char* name;
  bool (*absent)(const Identity&);
};

bool Before2000(const Identity& id) { return id.Is9x(); }
bool BeforeNt5(const Identity& id) { return id.Is9x() || id.major < 5; }
bool BeforeXp(const Identity& id) { return id.Is9x() || id.major < 5 || (id.major == 5 && id.minor == 0); }

const MissingExport kMissing[] = {
    {"kernel32.dll", "GetSystemDefaultUILanguage", Before2000},
    {"setupapi.dll", "SetupUninstallOEMInfA", BeforeXp},
    {"winspool.drv", "XcvDataW", BeforeNt5},
};

}  // namespace

bool ExportAbsentOnVersion(const std::string& moduleFileName, const char* name) {
  if (!name) return false;
  std::string file = moduleFileName;
  if (file.find('.') == std::string::npos) file += ".dll";
  for (const MissingExport& m : kMissing)
    if (EqualNoCase(file, m.module) && strcmp(name, m.name) == 0) return m.absent(*CurrentIdentity());
  return false;
}

}  // namespace tl
