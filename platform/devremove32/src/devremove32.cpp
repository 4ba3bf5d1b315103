// RemoveDeviceByProperty32: removes device nodes of the 98/Me tree
// (HKLM\Enum) by a property, with the result codes of the setup programs'
// own remover: 0 done (also when nothing matched), 87 a property or text it
// does not take, 2000 a removal failed, 5000 a match found with the option
// "@FINDONLY" (nothing removed). The forms:
//
//   1        every node whose HardwareID list holds the text
//   2        every node whose CompatibleIDs list holds the text
//   0x10001  the node at the registry path below HKLM the text names ("ENUM\...")
//   0x10002  the nodes whose CompatibleIDs hold the text ("USB\COMPOSITE") and
//            whose HardwareID list holds the option
//
// Each removal takes the node's children, its driver key and its links.
// Present-only limits the search to nodes of plugged devices. The INF
// check of the callers (collect-INF, the option's INF identity) is theirs:
// the 98/Me INF copies are removed by identity by the setup programs.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/changes.h"
#include "internal/devnodes.h"
#include "internal/faults.h"
#include "internal/paths.h"
#include "win/types.h"

namespace {

namespace dn = tl::devnodes;

const DWORD kDone = 0, kBadArgument = 87, kFailed = 2000, kFound = 5000;

bool Holds(const std::vector<std::string>& list, const std::string& text) {
  for (const std::string& s : list)
    if (tl::EqualNoCase(s, text)) return true;
  return false;
}

bool Present(const std::string& id, const std::set<std::string>& present, const std::vector<std::string>& all) {
  std::string n = id;
  for (int depth = 0; depth < 8 && !n.empty(); ++depth, n = dn::ParentOf(n, all))
    if (dn::IsPresent(n, present)) return true;
  return false;
}

}  // namespace

namespace {

// [devremove32] Results=r1,r2,... of the root's fault script: the n-th
// call of the process answers rn and changes nothing.
bool ScriptedResult(DWORD* result) {
  static std::mutex mu;
  static unsigned long generation = 0;
  static size_t calls = 0;
  size_t n;
  {
    std::lock_guard<std::mutex> g(mu);
    const unsigned long now = tl::faults::Generation();
    if (now != generation) generation = now, calls = 0;  // a new script counts from its first call
    n = calls++;
  }
  size_t at = 0;
  for (const std::string& v : tl::faults::Values("devremove32", "Results")) {
    size_t start = 0;
    for (;;) {
      const size_t comma = v.find(',', start);
      const std::string field = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      DWORD r = 0;
      if (tl::faults::ParseNumber(field, &r) && at++ == n) {
        *result = r;
        return true;
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return false;
}

}  // namespace

TL_EXPORT DWORD WINAPI RemoveDeviceByProperty32(DWORD property, LPCSTR text, DWORD presentOnly, DWORD collectInf,
                                                LPCSTR option) {
  tl::ChangeCall change("RemoveDeviceByProperty32", std::to_string(property) + " " + (text ? text : ""));
  if (DWORD scripted = 0; ScriptedResult(&scripted)) return scripted;
  (void)collectInf;
  if (property == 0 || !text || !*text) return kBadArgument;
  const std::string what = text;
  const std::string opt = option ? option : "";
  const bool findOnly = tl::EqualNoCase(opt, "@FINDONLY");
  std::vector<std::string> targets;
  const std::vector<std::string> all = dn::ListNodes();
  if (property == 0x10001) {
    // A registry path below HKLM: "ENUM\" and an instance ID.
    if (what.size() <= 5 || !tl::EqualNoCase(what.substr(0, 5), "ENUM\\")) return kBadArgument;
    std::string id = what.substr(5);
    if (!dn::ValidInstanceId(id)) return kBadArgument;
    if (dn::NodeExists(id)) targets.push_back(id);
  } else if (property == 1 || property == 2 || property == 0x10002) {
    if (property == 0x10002 && opt.empty()) return kBadArgument;
    for (const std::string& id : all) {
      const char* name = property == 1 ? "HardwareID" : "CompatibleIDs";
      if (!Holds(dn::ReadNodeList(id, name), what)) continue;
      if (property == 0x10002 && !Holds(dn::ReadNodeList(id, "HardwareID"), opt)) continue;
      targets.push_back(id);
    }
  } else {
    return kBadArgument;
  }
  if (presentOnly) {
    const std::set<std::string> present = dn::PresentNodes();
    std::vector<std::string> kept;
    for (const std::string& id : targets)
      if (Present(id, present, all)) kept.push_back(id);
    targets.swap(kept);
  }
  if (findOnly) return targets.empty() ? kDone : kFound;
  DWORD result = kDone;
  for (const std::string& id : targets) {
    if (!dn::NodeExists(id)) continue;  // gone with a parent removed before it
    if (!dn::RemoveNodeTree(id, nullptr)) result = kFailed;
  }
  return result;
}
