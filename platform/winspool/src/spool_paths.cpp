// Environments and folders of the spooler.
#include "spool_paths.h"

#include "internal/paths.h"
#include "internal/root.h"
#include "internal/sysinfo.h"

namespace tlspl {

namespace {
// Decides which printing environments the root has and builds the spooler's folder paths. Most
// choices turn on RootIs9x: such a root knows one environment and keeps drivers and processors
// straight in the system folder. The path functions only join text; MakeFolder alone touches the
// disk.
const char16_t kNtX86[] = u"Windows NT x86";
const char16_t kWin40[] = u"Windows 4.0";

u16string SystemDir() { return Widen(tl::SystemDirWin()); }
}  // namespace

bool CanonicalEnvironment(const u16string& env, u16string* out) {
  if (env.empty()) {
    *out = RootEnvironment();
    return true;
  }
  // The match ignores ASCII letter case but hands back the listed spelling, so registry paths
  // built from it agree.
  for (const u16string& e : KnownEnvironments()) {
    if (EqualNoCaseW(e, env)) {
      *out = e;
      return true;
    }
  }
  return false;
}

std::vector<u16string> KnownEnvironments() {
  if (RootIs9x()) return {kWin40};
  return {kNtX86, kWin40};
}

std::vector<DWORD> EnvironmentVersions(const u16string& env) {
  if (EqualNoCaseW(env, kNtX86)) return {3, 2};
  if (EqualNoCaseW(env, kWin40)) return {0};
  return {};
}

u16string EnvironmentFolder(const u16string& env) {
  if (RootIs9x()) return SystemDir();
  return SystemDir() + (EqualNoCaseW(env, kWin40) ? u"\\spool\\drivers\\win40" : u"\\spool\\drivers\\w32x86");
}

u16string VersionFolder(const u16string& env, DWORD version) {
  if (RootIs9x()) return SystemDir();
  return EnvironmentFolder(env) + u"\\" + Widen(std::to_string(version));
}

u16string ProcessorFolder(const u16string&) {
  if (RootIs9x()) return SystemDir();
  return SystemDir() + u"\\spool\\prtprocs\\w32x86";
}

u16string JobFolder() { return SystemDir() + u"\\spool\\PRINTERS"; }

void MakeFolder(const u16string& winDir) {
  std::string host;
  DWORD err = 0;
  // MakeHostDirs needs a host path, so a folder that cannot be mapped is silently left unmade.
  if (tl::MapPath(Narrow(winDir).c_str(), &host, &err)) tl::MakeHostDirs(host);
}

}  // namespace tlspl
