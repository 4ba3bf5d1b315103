// Installing a node's driver: the default actions of the class installer
// for the DIF codes a device installation sends, and the installation that
// sends them (what Plug and Play does for a new node).
//
// The INF subset is what the product's and the layer's INFs use: [Version],
// [Manufacturer] and models sections, the install section's CopyFiles,
// AddReg, DelReg, Include/Needs, its .Services (AddService) and
// .CoInstallers sections, [DestinationDirs], [SourceDisksNames] and
// [SourceDisksFiles]. Before anything is written the whole installation is
// planned: every source file must exist and every name must stay in its
// folder or key, so a refused installation leaves nothing behind; a step
// that fails later is rolled back (driver key, node values, copied files).
#include "internal/install.h"

#include <algorithm>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "internal/devnodes.h"
#include "internal/inf.h"
#include "internal/nodeset.h"
#include "internal/oeminf.h"
#include "internal/paths.h"
#include "internal/sysinfo.h"
#include "setupapi/pnp.h"
#include "win/errors.h"
#include "windows.h"
#include "winspool.h"

namespace tl::install {

namespace dn = tl::devnodes;

namespace {

// One component of a path or key: not empty, not "." or "..", shorter than MAX_PATH, and free of
// control characters, slashes and colons. "drv.sys" passes; "..\drv.sys" and "C:drv.sys" do not.
// The planning below relies on this test to keep INF text inside its folder or key.
bool PlainName(const std::string& n) {
  if (n.empty() || n == "." || n == ".." || n.size() >= MAX_PATH) return false;
  for (unsigned char c : n)
    if (c < 0x20 || c == '\\' || c == '/' || c == ':') return false;
  return true;
}

// A relative folder below another ("sub\dir"), each part a plain name.
bool RelativeFolder(const std::string& s) {
  // An absent subfolder means the base folder itself, so it passes.
  if (s.empty()) return true;
  size_t b = 0;
  // The bound includes s.size() so that a trailing backslash yields one last empty part, which
  // PlainName refuses. "a\" and "a\\b" both fail for that reason, and callers run TrimSlashes
  // first to forgive backslashes at the ends.
  while (b <= s.size()) {
    size_t e = s.find('\\', b);
    std::string part = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (!PlainName(part)) return false;
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return true;
}

// An empty side adds no separator, and a left side such as "C:\" is not given a second one.
std::string Join(const std::string& a, const std::string& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  return a.back() == '\\' ? a + b : a + "\\" + b;
}

// INFs often write folders as "\i386"; stripping both ends makes that relative. Doubled
// backslashes in the middle stay and are refused later by RelativeFolder.
std::string TrimSlashes(std::string s) {
  while (!s.empty() && (s.front() == '\\')) s.erase(0, 1);
  while (!s.empty() && (s.back() == '\\')) s.pop_back();
  return s;
}

// The folder of a DIRID the INFs use.
std::string DirOfId(unsigned long id) {
  // An empty result stands for an unknown id or a failed spooler query, and DestinationOf turns it
  // into a refusal.
  const std::string system = tl::SystemDirWin();
  switch (id) {
    case 10:
      return tl::WindowsDirWin();
    case 11:
      return system;
    case 12:
      return tl::CurrentIdentity()->Is9x() ? system + "\\IOSUBSYS" : system + "\\drivers";
    case 17:
      return tl::oeminf::InfFolder();
    case 66002:
      return system;
    case 66000:
    case 66001: {
      char dir[MAX_PATH] = {};
      DWORD need = 0;
      // Both calls ask for the local machine and its own environment at level 1, which returns a
      // plain path string in dir.
      BOOL ok = id == 66000
                    ? GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &need)
                    : GetPrintProcessorDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &need);
      return ok ? std::string(dir) : std::string();
    }
    default:
      return {};
  }
}

// Base 0 lets the prefix choose the radix: "12" is 12, "0x12" is 18 and "012" is 10. Empty text
// leaves *v untouched, so a caller's default survives; text with a bad tail returns false after *v
// has already been changed.
bool ParseNumber(const std::string& s, unsigned long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = strtoul(s.c_str(), &end, 0);
  return end && *end == '\0';
}

// What the planning functions hand down. The pointers are borrowed, so a copied Ctx still fills
// the same plan and reason unless a member is replaced: MakePlan swaps the plan for the
// co-installers, PlanSection swaps the INF and source root for an included file.
struct Ctx {
  const tl::inf::InfFile* inf;
  std::string infPath, sourceRoot;
  Plan* plan;
  std::string* why;
};

// Keeps the first reason and drops later ones, so the most specific message survives while false
// travels up. It returns false so that callers can return its result directly.
bool Refuse(Ctx& c, const std::string& why) {
  if (c.why && c.why->empty()) *c.why = why;
  return false;
}

// The folder a file list copies into.
bool DestinationOf(Ctx& c, const std::string& section, std::string* dir) {
  // The list's own entry wins over DefaultDestDir. With neither, id 11 applies and the files go to
  // the system folder. An entry "12,sub" gives the "sub" folder below the driver folder.
  std::vector<std::string> f = c.inf->Fields("DestinationDirs", section);
  if (f.empty()) f = c.inf->Fields("DestinationDirs", "DefaultDestDir");
  unsigned long id = 11;
  if (!f.empty() && !ParseNumber(f[0], &id)) return Refuse(c, "a destination folder id is not a number: " + f[0]);
  std::string base = DirOfId(id);
  if (base.empty()) return Refuse(c, "an unknown destination folder id " + std::to_string(id));
  std::string sub = f.size() > 1 ? TrimSlashes(f[1]) : "";
  if (!RelativeFolder(sub)) return Refuse(c, "a destination subfolder leaves its folder: " + sub);
  *dir = Join(base, sub);
  return true;
}

// Where a source file lies: the disk's path and the file's subfolder below
// the source root.
bool SourceOf(Ctx& c, const std::string& file, std::string* path) {
  std::vector<std::string> sdf = c.inf->Fields("SourceDisksFiles", file);
  std::string disk = sdf.empty() ? "1" : sdf[0];
  std::string sub = sdf.size() > 1 ? TrimSlashes(sdf[1]) : "";
  std::vector<std::string> sdn = c.inf->Fields("SourceDisksNames", disk);
  std::string diskPath = sdn.size() > 3 ? TrimSlashes(sdn[3]) : "";
  std::string root = c.sourceRoot;
  // 98/Me: a full path in field 4 of the disk is the source itself.
  if (tl::CurrentIdentity()->Is9x() && diskPath.size() > 2 && diskPath[1] == ':') {
    // The untrimmed field is used here, and the loop stops at three characters so that "C:\" keeps
    // its backslash.
    root = sdn[3];
    while (root.size() > 3 && root.back() == '\\') root.pop_back();
    // The path now serves as the root, so it must not be joined a second time. It would also fail
    // RelativeFolder because of its colon, which is how a full path is refused on the other
    // systems.
    diskPath.clear();
  }
  if (!RelativeFolder(diskPath) || !RelativeFolder(sub)) return Refuse(c, "a source folder leaves its folder");
  *path = Join(Join(Join(root, diskPath), sub), file);
  return true;
}

bool PlanCopyList(Ctx& c, const std::string& list) {
  if (!list.empty() && list[0] == '@') {  // a single file into the default folder
    std::string file = list.substr(1), dir, src;
    if (!PlainName(file)) return Refuse(c, "a file name leaves its folder: " + file);
    // Passing DefaultDestDir as the section name makes the first lookup in DestinationOf find the
    // default entry at once.
    if (!DestinationOf(c, "DefaultDestDir", &dir) || !SourceOf(c, file, &src)) return false;
    c.plan->copies.push_back({src, Join(dir, file)});
    return true;
  }
  const tl::inf::Section* s = c.inf->Find(list);
  if (!s) return Refuse(c, "no file list section " + list);
  std::string dir;
  if (!DestinationOf(c, list, &dir)) return false;
  for (const tl::inf::Line& l : s->lines) {
    // A line reads "destination,source", and the source defaults to the destination.
    // "new.sys,old.sys" copies old.sys under the name new.sys; "a.sys" keeps its name.
    std::string dest = l.hasKey ? l.key : (l.fields.empty() ? "" : l.fields[0]);
    std::string source = !l.hasKey && l.fields.size() > 1 && !l.fields[1].empty() ? l.fields[1] : dest;
    // Both names must be plain, so a subfolder can come from the destination and source sections
    // but not from a file line.
    if (!PlainName(dest) || !PlainName(source)) return Refuse(c, "a file name leaves its folder: " + dest);
    std::string src;
    if (!SourceOf(c, source, &src)) return false;
    c.plan->copies.push_back({src, Join(dir, dest)});
  }
  return true;
}

// One AddReg or DelReg line.
bool PlanRegLine(Ctx& c, const tl::inf::Line& l, bool del) {
  std::vector<std::string> f = l.fields;
  // A line containing an equals sign was split into key and fields; putting the key back restores
  // the order root, subkey, value name, flags, data.
  if (l.hasKey) f.insert(f.begin(), l.key);
  if (f.empty()) return true;
  RegWrite w;
  w.del = del;
  w.root = f[0];
  if (!tl::EqualNoCase(w.root, "HKR") && !tl::EqualNoCase(w.root, "HKLM") && !tl::EqualNoCase(w.root, "HKCR") &&
      !tl::EqualNoCase(w.root, "HKCU") && !tl::EqualNoCase(w.root, "HKU"))
    return Refuse(c, "an unknown registry root " + w.root);
  w.subkey = f.size() > 1 ? TrimSlashes(f[1]) : "";
  if (!RelativeFolder(w.subkey) && !w.subkey.empty()) return Refuse(c, "a registry key leaves its key: " + w.subkey);
  w.name = f.size() > 2 ? f[2] : "";
  unsigned long flags = 0;
  if (f.size() > 3 && !f[3].empty() && !ParseNumber(f[3], &flags)) return Refuse(c, "bad registry flags " + f[3]);
  w.flags = flags;
  // The mask keeps the type, which is bit 0 and the high word, and drops the behaviour bits. Flags
  // 0x00010003 become 0x00010001, a DWORD, while bit 0x2 stays in w.flags for ApplyRegs to act on.
  const unsigned long type = flags & 0xFFFF0001;
  if (type == 0x00010001) {  // FLG_ADDREG_TYPE_DWORD
    // A missing data field gives the value 0.
    unsigned long v = 0;
    if (f.size() > 4 && !ParseNumber(f[4], &v)) return Refuse(c, "a number value is not a number: " + f[4]);
    DWORD d = static_cast<DWORD>(v);
    w.type = REG_DWORD;
    w.data.assign(reinterpret_cast<const char*>(&d), 4);
  } else if (type & 1) {  // binary: bytes in hex
    w.type = REG_BINARY;
    // Each field is one byte: "1F" is stored as 0x1F, while "100" is out of range. An empty field
    // or one with its own "0x" prefix fails to parse and refuses the plan.
    for (size_t i = 4; i < f.size(); ++i) {
      unsigned long b = 0;
      if (!ParseNumber("0x" + f[i], &b) || b > 0xFF) return Refuse(c, "a byte value is not hex: " + f[i]);
      w.data += static_cast<char>(b);
    }
  } else if (type == 0x00010000) {  // FLG_ADDREG_TYPE_MULTI_SZ
    w.type = REG_MULTI_SZ;
    // Each string gets its terminator and the list gets one more: "a" and "b" are stored as a, 0,
    // b, 0, 0.
    for (size_t i = 4; i < f.size(); ++i) w.data += f[i] + '\0';
    w.data += '\0';
  } else {
    w.type = type == 0x00020000 ? REG_EXPAND_SZ : REG_SZ;
    // The terminator is part of the data because ApplyRegs writes exactly data.size() bytes.
    w.data = (f.size() > 4 ? f[4] : "") + '\0';
  }
  c.plan->regs.push_back(w);
  return true;
}

bool PlanSection(Ctx& c, const std::string& name, int depth, bool coInstallers);

// Adds one section's directives to the plan in line order, ignoring keys it does not know; Include
// and Needs are left to PlanSection. AddReg and DelReg share one list, so a deletion written
// before an addition also runs before it.
bool PlanDirectives(Ctx& c, const tl::inf::Section& s, int depth) {
  for (const tl::inf::Line& l : s.lines) {
    if (!l.hasKey) continue;
    if (tl::EqualNoCase(l.key, "CopyFiles")) {
      for (const std::string& list : l.fields)
        if (!list.empty() && !PlanCopyList(c, list)) return false;
    } else if (tl::EqualNoCase(l.key, "AddReg") || tl::EqualNoCase(l.key, "DelReg")) {
      bool del = tl::EqualNoCase(l.key, "DelReg");
      for (const std::string& name : l.fields) {
        if (name.empty()) continue;
        const tl::inf::Section* r = c.inf->Find(name);
        if (!r) return Refuse(c, "no registry section " + name);
        for (const tl::inf::Line& rl : r->lines)
          if (!PlanRegLine(c, rl, del)) return false;
      }
    } else if (tl::EqualNoCase(l.key, "AddService")) {
      Service svc;
      svc.name = l.fields.empty() ? "" : l.fields[0];
      // The name becomes a single key below Services, so it may not contain a separator.
      if (!PlainName(svc.name)) return Refuse(c, "a service name leaves its key: " + svc.name);
      unsigned long flags = 0;
      if (l.fields.size() > 1) ParseNumber(l.fields[1], &flags);
      // The associated service is the one whose name is later written to the node's Service value.
      svc.isFunction = (flags & 0x2) != 0;  // SPSVCINST_ASSOCSERVICE
      std::string section = l.fields.size() > 2 ? l.fields[2] : "";
      const tl::inf::Section* ss = c.inf->Find(section);
      if (!ss) return Refuse(c, "no service section " + section);
      for (const tl::inf::Line& sl : ss->lines) {
        if (!sl.hasKey || sl.fields.empty()) continue;
        unsigned long v = 0;
        // The text decides the type: "3" or "0x3" becomes a DWORD of 3, anything else a string.
        // The line's key is kept as the value name.
        if (ParseNumber(sl.fields[0], &v))
          svc.dwords.push_back({sl.key, static_cast<DWORD>(v)});
        else
          svc.texts.push_back({sl.key, sl.fields[0]});
      }
      c.plan->services.push_back(svc);
    }
  }
  (void)depth;
  return true;
}

bool PlanSection(Ctx& c, const std::string& name, int depth, bool coInstallers) {
  // Levels 0 to 4 are allowed. The limit also ends a cycle, such as a section that needs itself.
  if (depth > 4) return Refuse(c, "Include/Needs nest too deep");
  const tl::inf::Section* s = c.inf->Find(name);
  if (!s) return Refuse(c, "no install section " + name);
  // Include names INFs of the INF folder; Needs names sections of this INF
  // or of those.
  std::vector<std::shared_ptr<tl::inf::InfFile>> included;
  // All Include lines are read before any Needs line, so their order in the section does not
  // matter.
  for (const tl::inf::Line& l : s->lines)
    if (l.hasKey && tl::EqualNoCase(l.key, "Include"))
      for (const std::string& file : l.fields) {
        if (file.empty()) continue;
        if (!PlainName(file)) return Refuse(c, "an included INF leaves the INF folder: " + file);
        auto inf = std::make_shared<tl::inf::InfFile>();
        unsigned long error = 0;
        if (!tl::inf::LoadInf(tl::oeminf::InfFolder() + "\\" + file, inf.get(), &error))
          return Refuse(c, "cannot read the included INF " + file);
        included.push_back(inf);
      }
  for (const tl::inf::Line& l : s->lines) {
    if (!l.hasKey || !tl::EqualNoCase(l.key, "Needs")) continue;
    for (const std::string& n : l.fields) {
      if (n.empty()) continue;
      // A section of the current INF takes precedence over one of the same name in an included
      // INF.
      if (c.inf->Find(n)) {
        if (!PlanSection(c, n, depth + 1, coInstallers)) return false;
        continue;
      }
      bool found = false;
      for (const auto& inf : included) {
        if (!inf->Find(n)) continue;
        // The copy keeps adding to the same plan, but finds sections, destinations and disks in
        // the included INF and looks for its files below the INF folder. The included INF stays
        // loaded until this call returns, so the borrowed pointer holds.
        Ctx sub = c;
        sub.inf = inf.get();
        sub.sourceRoot = tl::oeminf::InfFolder();
        if (!PlanSection(sub, n, depth + 1, coInstallers)) return false;
        found = true;
        break;
      }
      if (!found) return Refuse(c, "no needed section " + n);
    }
  }
  // Needed sections are planned first, so this section's own registry lines are applied after
  // theirs and win where both set the same value.
  if (!PlanDirectives(c, *s, depth)) return false;
  // Only the install section itself pulls in its .Services section; a section reached through
  // Needs does not bring its own along.
  if (depth == 0 && c.inf->Find(name + ".Services") && !PlanSection(c, name + ".Services", 1, coInstallers))
    return false;
  return true;
}

}  // namespace

// Reads and checks but writes nothing to disk or registry, so it can be run again for each step. A
// failure may leave the plan partly filled, and the caller must then discard it. The reason
// pointer must not be null and should point to an empty string, since Refuse keeps text that is
// already there.
bool MakePlan(const std::string& infPath, const std::string& section, Plan* plan, std::string* why) {
  tl::inf::InfFile inf;
  unsigned long error = 0;
  if (!tl::inf::LoadInf(infPath, &inf, &error)) {
    *why = "cannot read " + infPath;
    return false;
  }
  Ctx c{&inf, infPath, tl::oeminf::SourceLocationOf(infPath), plan, why};
  // With no recorded source location, the files are expected beside the INF: C:\d\x.inf gives
  // C:\d.
  if (c.sourceRoot.empty()) c.sourceRoot = infPath.substr(0, infPath.rfind('\\'));
  plan->classGuid = inf.Value("Version", "ClassGuid");
  plan->className = inf.Value("Version", "Class");
  plan->provider = inf.Value("Version", "Provider");
  plan->driverVer = inf.Value("Version", "DriverVer");
  std::vector<std::string> dv = inf.Fields("Version", "DriverVer");
  if (dv.size() > 1) plan->driverVersion = dv[1];
  // The co-installers' own section comes first: it is registered before
  // the rest is installed.
  Plan co;
  // A separate plan keeps these entries apart from the main ones, while the reason is still
  // shared. Just the copies and registry lines are taken over from it.
  Ctx cc = c;
  cc.plan = &co;
  if (inf.Find(section + ".CoInstallers") && !PlanSection(cc, section + ".CoInstallers", 1, true)) return false;
  plan->coCopies = co.copies;
  plan->coRegs = co.regs;
  if (!PlanSection(c, section, 0, false)) return false;
  for (const auto& cp : plan->coCopies)
    if (GetFileAttributesA(cp.first.c_str()) == INVALID_FILE_ATTRIBUTES) {
      *why = "a source file is missing: " + cp.first;
      return false;
    }
  // The driver's own files are checked even when the caller is about to copy only the
  // co-installers, so a missing one stops the installation before the driver key exists.
  for (const auto& cp : plan->copies)
    if (GetFileAttributesA(cp.first.c_str()) == INVALID_FILE_ATTRIBUTES) {
      *why = "a source file is missing: " + cp.first;
      return false;
    }
  plan->vendorSetup = inf.Value(section, "VendorSetup");
  return true;
}

}  // namespace tl::install
