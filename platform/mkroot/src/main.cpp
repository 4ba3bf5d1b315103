// mkroot: lays out a machine root, or shows what the last lay-out placed.
//
//   mkroot [options] <root>     lay out (or refresh) the root
//   mkroot --show <root>        list what the last lay-out placed and load each module
//
// Options:
//   --bin <dir>        where the build's modules and programs are (default: mkroot's folder)
//   --defaults <dir>   default configuration files (default: the source tree's defaults/)
//   --programs <dir>   lists of programs to place on drive C: (default: the source tree's programs/)
//   --print <dir>      print configurations, one printer a file (default: the source tree's print/)
//   --version <name>   98, me, nt4, 2000, xp, xpsp2, 2003, vista, 7, ... (default xpsp2)
//   --sp <n>           service pack of an NT version
//   --acp <cp>         ANSI code page (936, 1250..1258)
//   --locale <lcid>    system and user locale (0x0804)
//   --admin 0|1        whether the user is an administrator
//   --computer <name>  computer name
//   --clock <time>     local calendar time "YYYY-MM-DD HH:MM[:SS]" the root's clock runs from
//                      (on the layer's scaled clock; without it the root has the host's clock)
//   --reg <file>       import one more REGEDIT4 file after the defaults (may be given again)
//   --service-hosts    place the still-image and WIA service hosts (programs/hosts/*.txt);
//                      a refresh without it keeps the hosts placed before
//   --force            rewrite every default (files, INI keys, registry values) and replace module files
//   --test-modules     also link the modules built only for tests (bin/test-modules.txt, tlmod_*)
//   --pnp              the root's device nodes belong to Plug and Play (PnP=1): pnpmgr placed,
//                      the layer's in-box INFs in C:\WINDOWS\inf; no print configurations and no
//                      *-drivers.reg defaults (the installation makes printers and device records)
//   --medium [<folder>]  the product medium (build/medium) copied into a folder of the root
//                      (default D:\), every file read-only, as from a disc
//   --preinstalled     what the pre-installer leaves before the cable is plugged: the driver folder
//                      C:\VorelZY\QD250210\<Win2KXP|Win98Me> (C:\VorelZY hidden), its INFs registered
//   --installed QD250[,QD210]  preinstalled, and each model's nodes installed by pnpmgr, as a plug
//                      would (--lpt: the printer on LPT1 too); both imply --pnp
//   mkroot --snapshot <root>  every folder, file, key and value of the root as sorted lines
//
// A root is laid out once and refreshed after: a refresh renews the links to
// the build's modules and programs (and drops the links an earlier lay-out
// placed that this build no longer has) and writes only the defaults that are
// absent, so nothing written in the root since is deleted or overwritten.
// What a lay-out placed is recorded in <root>/.tessaline/placed.txt, which
// --show reads.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "appdata.h"
#include "internal/clock.h"
#include "internal/module.h"
#include "internal/paths.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "pnproot.h"
#include "printcfg.h"
#include "regfile.h"
#include "setuproot.h"
#include "windows.h"
#include "winspool.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: mkroot [--bin DIR] [--defaults DIR] [--programs DIR] [--print DIR] [--version NAME] [--sp N]\n"
          "              [--acp CP] [--locale LCID] [--admin 0|1] [--computer NAME]\n"
          "              [--clock \"YYYY-MM-DD HH:MM[:SS]\"] [--reg FILE]... [--service-hosts] [--force]\n"
          "              [--test-modules] [--pnp] [--medium [FOLDER]] [--preinstalled]\n"
          "              [--installed QD250[,QD210] [--lpt]] ROOT\n"
          "       mkroot --show ROOT\n"
          "       mkroot --snapshot ROOT\n"
          "versions: %s\n",
          tl::VersionNames());
  return 2;
}

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsLink(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string LinkTarget(const std::string& p) {
  char buf[PATH_MAX];
  ssize_t n = readlink(p.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool ReadHostFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

std::string JoinWin(const std::string& dir, const std::string& name) {
  return dir + (EndsWith(dir, "\\") ? "" : "\\") + name;
}

// ---- what a lay-out placed ----

// One line per entry, "<kind>\t<Windows path or file>\t<link target>".
struct Placed {
  std::string bin;
  std::vector<std::pair<std::string, std::string>> links;  // Windows path, host target
  std::vector<std::string> files;                          // Windows paths of default files
  std::vector<std::string> registry;                       // .reg files imported
};

std::string PlacedPath() { return tl::StateDir() + "/placed.txt"; }

bool ReadPlaced(Placed* p) {
  std::string text;
  if (!ReadHostFile(PlacedPath(), &text)) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    for (size_t b = 0;;) {
      size_t t = line.find('\t', b);
      f.push_back(line.substr(b, t == std::string::npos ? std::string::npos : t - b));
      if (t == std::string::npos) break;
      b = t + 1;
    }
    if (f[0] == "bin" && f.size() == 2)
      p->bin = f[1];
    else if (f[0] == "link" && f.size() == 3)
      p->links.emplace_back(f[1], f[2]);
    else if (f[0] == "file" && f.size() == 2)
      p->files.push_back(f[1]);
    else if (f[0] == "registry" && f.size() == 2)
      p->registry.push_back(f[1]);
  }
  return true;
}

bool WritePlaced(const Placed& p) {
  std::string text = "# What the last mkroot placed in this root; mkroot --show lists it.\nbin\t" + p.bin + "\n";
  for (const auto& [win, target] : p.links) text += "link\t" + win + "\t" + target + "\n";
  for (const std::string& f : p.files) text += "file\t" + f + "\n";
  for (const std::string& r : p.registry) text += "registry\t" + r + "\n";
  std::string tmp = PlacedPath() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return rename(tmp.c_str(), PlacedPath().c_str()) == 0;
}

// Host folder of a Windows folder under the root, created with its parents.
bool MakeWinDir(const std::string& win, std::string* host) {
  DWORD err = 0;
  if (!tl::MapPath(win.c_str(), host, &err)) {
    fprintf(stderr, "mkroot: cannot place %s (error %u)\n", win.c_str(), static_cast<unsigned>(err));
    return false;
  }
  if (!tl::MakeHostDirs(*host)) {
    fprintf(stderr, "mkroot: cannot create %s\n", host->c_str());
    return false;
  }
  return true;
}

// Places a link named `name` in host folder `dir` pointing at `target`,
// replacing an entry of the same name in any case when it is a link (or
// anything, with force). False with *kept when a file of the root's own
// stands there and is left alone.
bool PlaceLink(const std::string& dir, const std::string& name, const std::string& target, bool force, bool* kept) {
  *kept = false;
  std::string existing = tl::FindEntryNoCase(dir, name);
  if (!existing.empty()) {
    std::string p = dir + "/" + existing;
    if (!IsLink(p) && !force) {
      *kept = true;
      return false;
    }
    unlink(p.c_str());
  }
  if (symlink(target.c_str(), (dir + "/" + name).c_str()) != 0) {
    fprintf(stderr, "mkroot: cannot link %s/%s: %s\n", dir.c_str(), name.c_str(), strerror(errno));
    return false;
  }
  return true;
}

bool WriteHostFile(const std::string& to, const std::string& bytes) {
  std::string tmp = to + ".mkroot-tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
      unlink(tmp.c_str());
      return false;
    }
  }
  if (rename(tmp.c_str(), to.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool IsIni(const std::string& name) { return EndsWith(Lower(name), ".ini"); }

// Default INI files are UTF-8 sources; the root's INI files are text of its
// ANSI code page.
std::string IniBytes(const std::string& utf8) {
  std::u16string probe;
  return tl::Utf8ToUtf16(utf8, &probe, true) ? tl::Utf8ToAnsi(utf8) : utf8;
}

// The sections and keys of an INI text, in order.
std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> ParseIni(
    const std::string& text) {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> out;
  std::istringstream in(text);
  std::string line;
  auto trim = [](std::string s) {
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[' && line.back() == ']') {
      out.push_back({trim(line.substr(1, line.size() - 2)), {}});
    } else if (size_t eq = line.find('='); eq != std::string::npos && !out.empty()) {
      out.back().second.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
  }
  return out;
}

// Adds to an INI file of the root the keys of a default INI text that it
// lacks, through the layer's INI functions; keys it has stay as they are.
bool MergeIni(const std::string& defaults, const std::string& win, int* added) {
  bool ok = true;
  for (const auto& [section, keys] : ParseIni(defaults)) {
    for (const auto& [key, value] : keys) {
      static const char kAbsent[] = "\x01mkroot: absent\x01";
      char probe[sizeof kAbsent];
      DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), kAbsent, probe, sizeof probe, win.c_str());
      if (n != sizeof kAbsent - 1 || strcmp(probe, kAbsent) != 0) continue;
      if (WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), win.c_str())) {
        ++*added;
      } else {
        fprintf(stderr, "mkroot: cannot add [%s] %s to %s (error %u)\n", section.c_str(), key.c_str(), win.c_str(),
                static_cast<unsigned>(GetLastError()));
        ok = false;
      }
    }
  }
  return ok;
}

// A name from a list file: one path component, nothing that climbs.
bool SafeComponent(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\\') == std::string::npos;
}

struct FileCounts {
  int written = 0, present = 0, iniKeys = 0;
};

// Copies the default files under `src` (host folder) into Windows folder
// `win`: a file the root lacks is written whole; an INI file it has gains
// only the keys it lacks; any other file it has is left alone.
bool CopyDefaults(const std::string& src, const std::string& win, bool force, FileCounts* counts, Placed* placed) {
  std::string host;
  if (!MakeWinDir(win, &host)) return false;
  bool ok = true;
  for (const std::string& e : ListDir(src)) {
    std::string from = src + "/" + e;
    std::string childWin = JoinWin(win, e);
    if (IsDir(from)) {
      ok = CopyDefaults(from, childWin, force, counts, placed) && ok;
      continue;
    }
    if (!IsFile(from)) continue;
    std::string bytes;
    if (!ReadHostFile(from, &bytes)) {
      fprintf(stderr, "mkroot: cannot read %s\n", from.c_str());
      ok = false;
      continue;
    }
    if (IsIni(e)) bytes = IniBytes(bytes);
    std::string found = tl::FindEntryNoCase(host, e);
    placed->files.push_back(childWin);
    if (!found.empty() && !force) {
      ++counts->present;
      if (IsIni(e)) ok = MergeIni(bytes, childWin, &counts->iniKeys) && ok;
      continue;
    }
    if (!WriteHostFile(host + "/" + (found.empty() ? e : found), bytes)) {
      fprintf(stderr, "mkroot: cannot write %s\n", childWin.c_str());
      ok = false;
    } else {
      ++counts->written;
    }
  }
  return ok;
}

std::string Expand(std::string s) {
  auto replace = [&](const std::string& token, const std::string& value) {
    for (size_t p; (p = s.find(token)) != std::string::npos;) s.replace(p, token.size(), value);
  };
  replace("%SYSTEM%", tl::SystemDirWin());
  replace("%WINDOWS%", tl::WindowsDirWin());
  return s;
}

// Places the programs the lists of listDir name; with `wanted`, only those
// whose Windows path it accepts.
bool PlacePrograms(const std::string& listDir, const std::string& bin, bool force, int* count, Placed* placed,
                   const std::function<bool(const std::string& win)>& wanted = nullptr) {
  bool ok = true;
  for (const std::string& f : ListDir(listDir)) {
    if (!EndsWith(f, ".txt")) continue;
    std::ifstream in(listDir + "/" + f);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string win, prog, only;
      if (!(ls >> win) || win[0] == ';' || win[0] == '#') continue;
      ls >> prog >> only;
      // An optional third word places the program on one family of versions.
      if (!only.empty() && only != "nt" && only != "9x") {
        fprintf(stderr, "mkroot: %s: bad line \"%s\"\n", f.c_str(), line.c_str());
        ok = false;
        continue;
      }
      if ((only == "9x") != tl::CurrentIdentity()->Is9x() && !only.empty()) continue;
      win = Expand(win);
      if (wanted && !wanted(win)) continue;
      size_t slash = win.rfind('\\');
      if (!SafeComponent(prog) || slash == std::string::npos || !SafeComponent(win.substr(slash + 1))) {
        fprintf(stderr, "mkroot: %s: bad line \"%s\"\n", f.c_str(), line.c_str());
        ok = false;
        continue;
      }
      std::string target = RealPath(bin + "/" + prog);
      if (target.empty()) continue;  // not built in this configuration
      std::string dirHost;
      if (!MakeWinDir(win.substr(0, slash), &dirHost)) {
        ok = false;
        continue;
      }
      bool kept = false;
      if (PlaceLink(dirHost, win.substr(slash + 1), target, force, &kept)) {
        ++*count;
        placed->links.emplace_back(win, target);
      } else if (!kept) {
        ok = false;
      }
    }
  }
  return ok;
}

// Drops the links an earlier lay-out placed that this one did not, when they
// are still the links it placed (a file put there since stays).
int DropStaleLinks(const Placed& before, const Placed& now) {
  int dropped = 0;
  for (const auto& [win, target] : before.links) {
    const std::string name = Lower(win);
    bool again = std::any_of(now.links.begin(), now.links.end(), [&](const auto& l) { return Lower(l.first) == name; });
    if (again) continue;
    std::string host;
    DWORD err = 0;
    if (!tl::MapPath(win.c_str(), &host, &err) || !IsLink(host) || LinkTarget(host) != target) continue;
    if (unlink(host.c_str()) == 0) ++dropped;
  }
  return dropped;
}

// ---- registry defaults ----

struct RegistryResult {
  int files = 0;
  mkroot::RegCounts counts;
};

// Every .reg file of the folder, read whole before any is applied.
bool ImportRegistry(const std::string& dir, bool fresh, RegistryResult* result, Placed* placed,
                    bool skipDrivers = false, bool nineX = false) {
  std::vector<mkroot::RegOp> ops;
  std::vector<std::string> names;
  bool ok = true;
  for (const std::string& e : ListDir(dir)) {
    if (!EndsWith(Lower(e), ".reg")) continue;
    // A Plug and Play root gets the drivers' data from their installation.
    if (skipDrivers && EndsWith(Lower(e), "-drivers.reg")) continue;
    // A file of one family only: *-nt.reg (2000 and later), *-9x.reg (98, Me).
    if (EndsWith(Lower(e), nineX ? "-nt.reg" : "-9x.reg")) continue;
    std::string text, error;
    if (!ReadHostFile(dir + "/" + e, &text)) {
      fprintf(stderr, "mkroot: cannot read %s/%s\n", dir.c_str(), e.c_str());
      ok = false;
    } else if (!mkroot::ParseRegFile(text, e, &ops, &error)) {
      fprintf(stderr, "mkroot: %s\n", error.c_str());
      ok = false;
    }
    names.push_back(e);
  }
  if (!ok) {
    fprintf(stderr, "mkroot: registry defaults not imported (nothing of them was written)\n");
    return false;
  }
  std::string error;
  if (!mkroot::ApplyRegOps(ops, fresh, &result->counts, &error)) {
    fprintf(stderr, "mkroot: %s\n", error.c_str());
    return false;
  }
  result->files = static_cast<int>(names.size());
  placed->registry = names;
  return true;
}

// A REGEDIT4 file named on the command line, after the defaults and by the
// same rules; a line that does not parse writes nothing of the file.
bool ImportRegFile(const std::string& path, bool fresh, RegistryResult* result, Placed* placed) {
  std::string text, error;
  std::vector<mkroot::RegOp> ops;
  if (!ReadHostFile(path, &text) || IsDir(path)) {
    fprintf(stderr, "mkroot: cannot read %s\n", path.c_str());
    return false;
  }
  if (!mkroot::ParseRegFile(text, path, &ops, &error)) {
    fprintf(stderr, "mkroot: %s\nmkroot: %s not imported (nothing of it was written)\n", error.c_str(), path.c_str());
    return false;
  }
  if (!mkroot::ApplyRegOps(ops, fresh, &result->counts, &error)) {
    fprintf(stderr, "mkroot: %s\n", error.c_str());
    return false;
  }
  ++result->files;
  placed->registry.push_back(path);
  return true;
}

// The entries mkroot computes from the identity: the ANSI and OEM code pages
// and the locale, where the programs read them. Written when absent, and
// when this run's options set the identity they come from.
bool WriteComputedEntries(const tl::Identity& id, bool rewriteCodePage, bool rewriteLocale) {
  auto hex4 = [](unsigned v) {
    char b[16];
    snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return std::string(b);
  };
  struct Entry {
    const char* key;
    const char* name;
    std::string value;
    bool rewrite;
  };
  const Entry entries[] = {
      {"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP", std::to_string(id.acp), rewriteCodePage},
      {"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "OEMCP", std::to_string(id.oemcp), rewriteCodePage},
      {"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", "Default", hex4(id.lcid), rewriteLocale},
      {"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", "InstallLanguage", hex4(id.lcid), rewriteLocale},
  };
  bool ok = true;
  for (const Entry& e : entries) {
    HKEY k;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, e.key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (rc == ERROR_SUCCESS) {
      if (e.rewrite || RegQueryValueExA(k, e.name, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        rc = RegSetValueExA(k, e.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(e.value.c_str()),
                            static_cast<DWORD>(e.value.size() + 1));
      RegCloseKey(k);
    }
    if (rc != ERROR_SUCCESS) {
      fprintf(stderr, "mkroot: cannot write HKLM\\%s \"%s\" (error %ld)\n", e.key, e.name, static_cast<long>(rc));
      ok = false;
    }
  }
  return ok;
}

std::string Describe(const tl::Identity& id) {
  char buf[256];
  snprintf(buf, sizeof buf, "%s (%u.%u.%u%s%s), code page %u, locale 0x%04X, %s", id.version.c_str(),
           static_cast<unsigned>(id.major), static_cast<unsigned>(id.minor), static_cast<unsigned>(id.build & 0xFFFF),
           id.csd.empty() ? "" : ", ", id.csd.c_str(), id.acp, static_cast<unsigned>(id.lcid),
           id.admin ? "administrator" : "not administrator");
  return buf;
}

bool IsModuleName(const std::string& win) {
  std::string l = Lower(win);
  return EndsWith(l, ".dll") || EndsWith(l, ".drv");
}

// ---- print configurations ----

struct PrintCounts {
  int added = 0, present = 0, leftOut = 0;
  // The source tree's own configurations: a printer whose driver files this
  // build (--bin) does not have is left out rather than failed.
  bool ownConfigurations = false;
};

// A file the driver names: the build's module of that name (linked), else
// the file of that name beside the configuration (copied), else the build's
// table file of that name. Empty when none.
std::string DriverSource(const std::string& file, const std::string& bin, const std::string& dir,
                         const std::set<std::string>& testOnly, bool* module) {
  std::string base = Lower(file);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  *module = false;
  std::string so = tl::FindEntryNoCase(bin, base + ".so");
  if (!so.empty() && !testOnly.count(base) && base.rfind("tlmod_", 0) != 0) {
    *module = true;
    return bin + "/" + so;
  }
  std::string own = tl::FindEntryNoCase(dir, file);
  if (!own.empty()) return dir + "/" + own;
  // The model table files are made by the build beside its modules.
  const std::string tables = bin + "/../tables";
  std::string table = tl::FindEntryNoCase(tables, file);
  return table.empty() ? std::string() : tables + "/" + table;
}

// Lays out one configuration through the spooler's own calls. An existing
// printer is left as it is.
bool PlacePrinter(const mkroot::PrintConfig& c, const std::string& bin, const std::string& dir,
                  const std::set<std::string>& testOnly, PrintCounts* counts) {
  HANDLE h = nullptr;
  std::string folderHost;
  if (!c.folder.empty() && !MakeWinDir(c.folder, &folderHost)) return false;
  PRINTER_DEFAULTSA use{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (OpenPrinterA(const_cast<char*>(c.printerName.c_str()), &h, &use)) {
    ClosePrinter(h);
    ++counts->present;
    return true;
  }
  auto fail = [&](const char* what) {
    fprintf(stderr, "mkroot: printer \"%s\": %s failed (error %u)\n", c.printerName.c_str(), what,
            static_cast<unsigned>(GetLastError()));
    return false;
  };
  if (!c.monitorName.empty()) {
    MONITOR_INFO_2A m{const_cast<char*>(c.monitorName.c_str()), nullptr, const_cast<char*>(c.monitorDriver.c_str())};
    if (!AddMonitorA(nullptr, 2, reinterpret_cast<BYTE*>(&m)) &&
        GetLastError() != ERROR_PRINT_MONITOR_ALREADY_INSTALLED) {
      // As for a driver file: a build without the monitor's module lays the
      // source tree's printer out without it.
      if (counts->ownConfigurations && GetLastError() == ERROR_MOD_NOT_FOUND) {
        ++counts->leftOut;
        return true;
      }
      return fail("AddMonitor");
    }
  }
  if (!c.portName.empty()) {
    std::string xcv = ",XcvMonitor " + c.portMonitor;
    HANDLE x = nullptr;
    PRINTER_DEFAULTSA admin{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    if (!OpenPrinterA(xcv.data(), &x, &admin)) {
      // The source tree's printers with ports of their own are NT printers:
      // a root whose spooler has no port monitor calls (98, Me) goes without.
      if (counts->ownConfigurations && GetLastError() == ERROR_NOT_SUPPORTED) {
        ++counts->leftOut;
        return true;
      }
      return fail("opening the monitor");
    }
    std::u16string port;
    for (unsigned char ch : c.portName) port += static_cast<char16_t>(ch);
    DWORD need = 0, status = 0;
    BOOL ok = XcvDataW(x, u"AddPort", reinterpret_cast<BYTE*>(port.data()), DWORD((port.size() + 1) * 2), nullptr, 0,
                       &need, &status);
    ClosePrinter(x);
    if (!ok || (status != ERROR_SUCCESS && status != ERROR_ALREADY_EXISTS)) {
      SetLastError(ok ? status : GetLastError());
      return fail("adding the port");
    }
    // The monitor's own values of the port, where it reads them.
    std::string key =
        "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + c.portMonitor + "\\Ports\\" + c.portName;
    HKEY k;
    if (!c.portValues.empty() && RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &k, nullptr) == ERROR_SUCCESS) {
      for (const auto& [name, value] : c.portValues) {
        if (name == "Interface") {
          DWORD v = static_cast<DWORD>(strtoul(value.c_str(), nullptr, 0));
          RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        } else {
          RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         DWORD(value.size() + 1));
        }
      }
      RegCloseKey(k);
    }
  }
  if (!c.driverName.empty()) {
    // The files are staged in the root, where the spooler copies them from.
    std::string stageWin = tl::WindowsDirWin() + "\\TEMP\\mkroot-print", stageHost;
    if (!MakeWinDir(stageWin, &stageHost)) return false;
    std::vector<std::string> files = {c.driverPath, c.dataFile, c.configFile, c.helpFile};
    files.insert(files.end(), c.dependentFiles.begin(), c.dependentFiles.end());
    std::vector<std::pair<std::string, std::string>> modules;  // file, build module
    for (const std::string& f : files) {
      if (f.empty()) continue;
      bool module = false;
      std::string src = DriverSource(f, bin, dir, testOnly, &module);
      if (src.empty() && counts->ownConfigurations) {
        for (const std::string& staged : files)
          if (!staged.empty()) unlink((stageHost + "/" + staged).c_str());
        ++counts->leftOut;
        return true;
      }
      if (src.empty()) {
        fprintf(stderr, "mkroot: printer \"%s\": no module or file %s\n", c.printerName.c_str(), f.c_str());
        return false;
      }
      unlink((stageHost + "/" + f).c_str());
      if (symlink(src.c_str(), (stageHost + "/" + f).c_str()) != 0) return fail("staging its files");
      if (module) modules.emplace_back(f, src);
    }
    auto win = [&](const std::string& f) { return f.empty() ? std::string() : JoinWin(stageWin, f); };
    std::string drv = win(c.driverPath), data = win(c.dataFile), conf = win(c.configFile), help = win(c.helpFile);
    std::string deps;
    // Staged paths, so that the spooler copies the dependent files as it
    // copies the main ones (a bare name must already be in its folders).
    for (const std::string& f : c.dependentFiles) deps += win(f) + '\0';
    deps += '\0';
    DRIVER_INFO_3A d{};
    d.cVersion = c.version;
    d.pName = const_cast<char*>(c.driverName.c_str());
    d.pEnvironment = const_cast<char*>(c.environment.c_str());
    d.pDriverPath = drv.data();
    d.pDataFile = data.empty() ? nullptr : data.data();
    d.pConfigFile = conf.empty() ? nullptr : conf.data();
    d.pHelpFile = help.empty() ? nullptr : help.data();
    d.pDependentFiles = c.dependentFiles.empty() ? nullptr : deps.data();
    d.pMonitorName = c.monitorLanguage.empty() ? nullptr : const_cast<char*>(c.monitorLanguage.c_str());
    d.pDefaultDataType = c.defaultDataType.empty() ? nullptr : const_cast<char*>(c.defaultDataType.c_str());
    BOOL added = AddPrinterDriverExA(nullptr, 3, reinterpret_cast<BYTE*>(&d), APD_COPY_NEW_FILES);
    for (const std::string& f : files)
      if (!f.empty()) unlink((stageHost + "/" + f).c_str());
    rmdir(stageHost.c_str());
    // The source tree's printers need a system with their environment and
    // version (2000 and XP); other roots go without them.
    if (!added && counts->ownConfigurations &&
        (GetLastError() == ERROR_INVALID_ENVIRONMENT || GetLastError() == ERROR_INVALID_PARAMETER)) {
      ++counts->leftOut;
      return true;
    }
    if (!added && GetLastError() != ERROR_PRINTER_DRIVER_ALREADY_INSTALLED) return fail("AddPrinterDriverEx");
    // The build's modules stay links, so a rebuild reaches the root.
    char folder[MAX_PATH];
    DWORD need = 0;
    if (GetPrinterDriverDirectoryA(nullptr, const_cast<char*>(c.environment.c_str()), 1,
                                   reinterpret_cast<BYTE*>(folder), sizeof folder, &need)) {
      std::string verWin =
          std::string(folder) + (c.environment == "Windows 4.0" ? "\\0" : "\\" + std::to_string(c.version));
      std::string verHost;
      DWORD err = 0;
      if (tl::MapPath(verWin.c_str(), &verHost, &err) && IsDir(verHost)) {
        bool kept = false;
        for (const auto& [f, target] : modules) PlaceLink(verHost, f, target, true, &kept);
      }
    }
  }
  PRINTER_INFO_2A p{};
  p.pPrinterName = const_cast<char*>(c.printerName.c_str());
  p.pDriverName = const_cast<char*>(c.printerDriver.c_str());
  p.pPortName = const_cast<char*>(c.printerPort.c_str());
  p.pPrintProcessor = const_cast<char*>(c.printProcessor.c_str());
  p.pDatatype = const_cast<char*>(c.datatype.c_str());
  p.Attributes = c.attributes;
  HANDLE added = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p));
  if (!added) return fail("AddPrinter");
  ClosePrinter(added);
  if (c.isDefault && !SetDefaultPrinterA(c.printerName.c_str())) return fail("SetDefaultPrinter");
  ++counts->added;
  return true;
}

bool PlacePrinters(const std::string& dir, const std::string& bin, const std::set<std::string>& testOnly,
                   const tl::Identity& id, PrintCounts* counts) {
  // mkroot sets the machine up: its spooler calls run with the rights of an
  // administrator whatever the root's user has.
  tl::Identity admin = id;
  admin.admin = true;
  tl::SetIdentityForTesting(&admin);
  bool ok = true;
  for (const std::string& e : ListDir(dir)) {
    if (!EndsWith(Lower(e), ".ini") || !IsFile(dir + "/" + e)) continue;
    std::string text, error;
    mkroot::PrintConfig c;
    if (!ReadHostFile(dir + "/" + e, &text) || !mkroot::ParsePrintConfig(text, &c, &error)) {
      fprintf(stderr, "mkroot: %s/%s: %s\n", dir.c_str(), e.c_str(), error.empty() ? "cannot read" : error.c_str());
      ok = false;
      continue;
    }
    ok = PlacePrinter(c, bin, dir, testOnly, counts) && ok;
  }
  tl::SetIdentityForTesting(nullptr);
  return ok;
}

template <class T>
std::vector<uint8_t> EnumAll(const std::function<BOOL(BYTE*, DWORD, DWORD*, DWORD*)>& call, DWORD* count) {
  DWORD need = 0;
  *count = 0;
  call(nullptr, 0, &need, count);
  std::vector<uint8_t> buf(need + sizeof(T));
  if (!call(buf.data(), need, &need, count)) *count = 0;
  return buf;
}

void ShowPrinters() {
  DWORD n = 0;
  auto printers = EnumAll<PRINTER_INFO_2A>(
      [](BYTE* b, DWORD cb, DWORD* need, DWORD* cnt) {
        return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, b, cb, need, cnt);
      },
      &n);
  printf("printers: %u\n", static_cast<unsigned>(n));
  for (DWORD i = 0; i < n; ++i) {
    auto& p = reinterpret_cast<PRINTER_INFO_2A*>(printers.data())[i];
    printf("  %-32s driver %s, port %s, processor %s, attributes 0x%X\n", p.pPrinterName,
           p.pDriverName ? p.pDriverName : "", p.pPortName ? p.pPortName : "",
           p.pPrintProcessor ? p.pPrintProcessor : "", static_cast<unsigned>(p.Attributes));
  }
  for (const char* env : {"Windows NT x86", "Windows 4.0"}) {
    auto drivers = EnumAll<DRIVER_INFO_2A>(
        [env](BYTE* b, DWORD cb, DWORD* need, DWORD* cnt) {
          return EnumPrinterDriversA(nullptr, const_cast<char*>(env), 2, b, cb, need, cnt);
        },
        &n);
    for (DWORD i = 0; i < n; ++i) {
      auto& d = reinterpret_cast<DRIVER_INFO_2A*>(drivers.data())[i];
      printf("  driver %-25s %s, version %u, %s\n", d.pName, env, static_cast<unsigned>(d.cVersion),
             d.pDriverPath ? d.pDriverPath : "");
    }
  }
  auto monitors = EnumAll<MONITOR_INFO_2A>(
      [](BYTE* b, DWORD cb, DWORD* need, DWORD* cnt) { return EnumMonitorsA(nullptr, 2, b, cb, need, cnt); }, &n);
  for (DWORD i = 0; i < n; ++i) {
    auto& m = reinterpret_cast<MONITOR_INFO_2A*>(monitors.data())[i];
    printf("  monitor %-24s %s\n", m.pName, m.pDLLName ? m.pDLLName : "");
  }
  auto ports = EnumAll<PORT_INFO_1A>(
      [](BYTE* b, DWORD cb, DWORD* need, DWORD* cnt) { return EnumPortsA(nullptr, 1, b, cb, need, cnt); }, &n);
  for (DWORD i = 0; i < n; ++i) printf("  port %s\n", reinterpret_cast<PORT_INFO_1A*>(ports.data())[i].pName);
  char def[256];
  DWORD len = sizeof def;
  printf("  default printer: %s\n", GetDefaultPrinterA(def, &len) ? def : "(none)");
}

int Show() {
  auto id = tl::CurrentIdentity();
  printf("root: %s\n", tl::RootDir().c_str());
  printf("system: %s\n", Describe(*id).c_str());
  Placed placed;
  if (!ReadPlaced(&placed)) {
    printf("mkroot has not laid out this root (no %s)\n", PlacedPath().c_str());
    return 1;
  }
  printf("placed by the build in %s:\n", placed.bin.c_str());
  int failures = 0;
  std::string sys = Lower(tl::SystemDirWin()) + "\\";
  for (const auto& [win, target] : placed.links) {
    std::string host;
    DWORD err = 0;
    bool present = tl::MapPath(win.c_str(), &host, &err) && IsLink(host) && LinkTarget(host) == target;
    std::string name = win.substr(win.rfind('\\') + 1);
    if (!present) {
      printf("  %-32s replaced or removed since\n", win.c_str());
      continue;
    }
    if (!IsModuleName(win) || Lower(win).rfind(sys, 0) != 0) {
      printf("  %-32s program -> %s\n", win.c_str(), target.c_str());
      continue;
    }
    HMODULE h = LoadLibraryA(name.c_str());
    if (h) {
      char path[MAX_PATH];
      GetModuleFileNameA(h, path, sizeof path);
      printf("  %-32s loads (%s)\n", name.c_str(), path);
      FreeLibrary(h);
    } else {
      printf("  %-32s does not load (error %u)\n", name.c_str(), static_cast<unsigned>(GetLastError()));
      ++failures;
    }
  }
  for (const std::string& f : placed.files) printf("  %-32s default file\n", f.c_str());
  for (const std::string& r : placed.registry) printf("  %-32s registry defaults\n", r.c_str());
  ShowPrinters();
  printf("%d module(s) did not load\n", failures);
  return failures ? 1 : 0;
}

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  TlActAsSystem();  // a service: changes the machine with the system's rights
  std::string bin, defaults = TL_MKROOT_DEFAULTS, programs = TL_MKROOT_PROGRAMS, print = TL_MKROOT_PRINT, root;
  std::string version, sp, acp, locale, admin, computer, clock;
  std::vector<std::string> regFiles;
  bool show = false, force = false, testModules = false, serviceHosts = false, pnp = false;
  bool medium = false, preinstalled = false, lpt = false, snapshot = false;
  std::string mediumFolder = "D:\\", installed;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--show")
      show = true;
    else if (a == "--force")
      force = true;
    else if (a == "--test-modules")
      testModules = true;
    else if (a == "--service-hosts")
      serviceHosts = true;
    else if (a == "--pnp")
      pnp = true;
    else if (a == "--medium") {
      medium = true;
      if (i + 1 < argc && strlen(argv[i + 1]) >= 2 && argv[i + 1][1] == ':') mediumFolder = argv[++i];
    } else if (a == "--preinstalled")
      preinstalled = pnp = true;
    else if (a == "--installed") {
      ok = value(&installed);
      preinstalled = pnp = true;
    } else if (a == "--lpt")
      lpt = true;
    else if (a == "--snapshot") {
      ok = value(&root);
      snapshot = true;
    } else if (a == "--reg" && i + 1 < argc)
      regFiles.push_back(argv[++i]);
    else if (a == "--bin")
      ok = value(&bin);
    else if (a == "--defaults")
      ok = value(&defaults);
    else if (a == "--programs")
      ok = value(&programs);
    else if (a == "--print")
      ok = value(&print);
    else if (a == "--version")
      ok = value(&version);
    else if (a == "--sp")
      ok = value(&sp);
    else if (a == "--acp")
      ok = value(&acp);
    else if (a == "--locale")
      ok = value(&locale);
    else if (a == "--admin")
      ok = value(&admin);
    else if (a == "--computer")
      ok = value(&computer);
    else if (a == "--clock")
      ok = value(&clock);
    else if (!a.empty() && a[0] != '-' && root.empty())
      root = a;
    else
      ok = false;
    if (!ok) return Usage();
  }
  if (root.empty()) return Usage();
  if (!tl::MakeHostDirs(root)) {
    fprintf(stderr, "mkroot: cannot create %s\n", root.c_str());
    return 1;
  }
  setenv("TESSALINE_ROOT", RealPath(root).c_str(), 1);
  if (show) return Show();
  if (snapshot) {
    for (const std::string& line : mkroot::SnapshotLines()) printf("%s\n", line.c_str());
    return 0;
  }

  // A root is fresh until its first lay-out.
  Placed before;
  bool hadPlaced = ReadPlaced(&before);
  const bool fresh = !hadPlaced && !Exists(tl::IdentityFilePath());

  // Identity: the root's current settings, changed by the options given.
  tl::Identity id = *tl::CurrentIdentity();
  if (!version.empty() && !tl::ApplyVersionName(version, &id)) {
    fprintf(stderr, "mkroot: unknown version \"%s\"\n", version.c_str());
    return Usage();
  }
  std::string extra;
  if (!sp.empty()) extra += "ServicePack=" + sp + "\n";
  if (!acp.empty()) extra += "CodePage=" + acp + "\n";
  if (!locale.empty()) extra += "Locale=" + locale + "\n";
  if (!admin.empty()) extra += "Administrator=" + admin + "\n";
  if (!computer.empty()) extra += "ComputerName=" + computer + "\n";
  if (!clock.empty())
    extra += "Clock=" + clock + "\nClockSetAt=" + std::to_string(time(nullptr)) +
             "\nClockSetMono=" + std::to_string(tl::RealNowNs()) + "\n";
  if (!extra.empty()) {
    tl::Identity parsed = tl::ParseIdentity(tl::FormatIdentity(id) + extra);
    if ((!acp.empty() && std::to_string(parsed.acp) != acp) ||
        (!computer.empty() && Lower(parsed.computerName) != Lower(computer)) ||
        (!clock.empty() && parsed.clockStart < 0)) {
      fprintf(stderr, "mkroot: a setting is not valid\n");
      return Usage();
    }
    id = parsed;
  }
  if (!tl::WriteIdentityFile(id)) {
    fprintf(stderr, "mkroot: cannot write %s\n", tl::IdentityFilePath().c_str());
    return 1;
  }
  if (pnp && !mkroot::SetSystemSetting("PnP", "1")) {
    fprintf(stderr, "mkroot: cannot write %s\n", tl::IdentityFilePath().c_str());
    return 1;
  }
  const bool pnpRoot = mkroot::IsPnpRoot();

  std::string winHost, sysHost, tempHost;
  if (!MakeWinDir(tl::WindowsDirWin(), &winHost) || !MakeWinDir(tl::SystemDirWin(), &sysHost) ||
      !MakeWinDir(tl::WindowsDirWin() + "\\TEMP", &tempHost))
    return 1;

  // Our shared modules, reachable by name from the system folder.
  if (bin.empty()) bin = tl::ProgramHostDir();
  bin = RealPath(bin);
  if (bin.empty() || !IsDir(bin)) {
    fprintf(stderr, "mkroot: no bin folder\n");
    return 1;
  }
  std::set<std::string> testOnly;  // the build's list of its test modules
  {
    std::string list, name;
    ReadHostFile(bin + "/test-modules.txt", &list);
    std::istringstream in(list);
    while (std::getline(in, name))
      if (!name.empty()) testOnly.insert(name);
  }
  Placed placed;
  placed.bin = bin;
  int linked = 0, keptModules = 0, programsPlaced = 0;
  bool ok = true;
  for (const std::string& e : ListDir(bin)) {
    if (!EndsWith(e, ".so") || !IsFile(bin + "/" + e)) continue;
    std::string base = e.substr(0, e.size() - 3);
    if (base.empty() || tl::IsPlatformModuleName(base)) continue;
    // Modules built only for tests stay out of a root unless asked for.
    if (!testModules && (base.rfind("tlmod_", 0) == 0 || testOnly.count(base))) continue;
    // Windows 98 and Me alone have the sharing library.
    if (base == "svrapi" && !id.Is9x()) continue;
    bool kept = false;
    std::string target = bin + "/" + e;
    if (PlaceLink(sysHost, base + ".dll", target, force, &kept)) {
      ++linked;
      placed.links.emplace_back(JoinWin(tl::SystemDirWin(), base + ".dll"), target);
    } else if (kept) {
      ++keptModules;
    } else {
      ok = false;
    }
  }
  if (!programs.empty() && IsDir(programs)) ok = PlacePrograms(programs, bin, force, &programsPlaced, &placed) && ok;
  // The service hosts only when asked: tests of the device stack place
  // programs of their own under those names. A refresh that is not asked
  // renews the hosts an earlier lay-out placed, while they are still its links.
  if (IsDir(programs + "/hosts")) {
    auto placedBefore = [&](const std::string& win) {
      std::string host;
      DWORD err = 0;
      return std::any_of(before.links.begin(), before.links.end(), [&](const auto& l) {
        return Lower(l.first) == Lower(win) && tl::MapPath(win.c_str(), &host, &err) && IsLink(host) &&
               LinkTarget(host) == l.second;
      });
    };
    ok = PlacePrograms(programs + "/hosts", bin, force, &programsPlaced, &placed,
                       serviceHosts ? std::function<bool(const std::string&)>() : placedBefore) &&
         ok;
  }
  if (pnpRoot && IsDir(programs + "/pnp"))
    ok = PlacePrograms(programs + "/pnp", bin, force, &programsPlaced, &placed) && ok;
  int dropped = hadPlaced ? DropStaleLinks(before, placed) : 0;

  // Default files, then the registry defaults, then what mkroot computes.
  FileCounts files;
  RegistryResult reg;
  if (!defaults.empty() && IsDir(defaults)) {
    const std::pair<const char*, std::string> places[] = {
        {"WINDOWS", tl::WindowsDirWin()}, {"SYSTEM", tl::SystemDirWin()}, {"C", "C:\\"}};
    for (const auto& [folder, win] : places) {
      std::string src = defaults + "/" + folder;
      if (IsDir(src)) ok = CopyDefaults(src, win, force, &files, &placed) && ok;
    }
    if (IsDir(defaults + "/REGISTRY"))
      ok = ImportRegistry(defaults + "/REGISTRY", fresh || force, &reg, &placed, pnpRoot, id.Is9x()) && ok;
  }
  // The layer's in-box INFs of a Plug and Play root.
  if (pnpRoot && IsDir(TL_MKROOT_INBOX))
    ok = CopyDefaults(TL_MKROOT_INBOX, tl::WindowsDirWin() + "\\inf", force, &files, &placed) && ok;
  for (const std::string& f : regFiles) ok = ImportRegFile(f, fresh || force, &reg, &placed) && ok;
  ok = WriteComputedEntries(id, fresh || force || !acp.empty(), fresh || force || !locale.empty()) && ok;
  ok = mkroot::WriteAppData(id, fresh || force) && ok;
  // The colour profiles, from the build's mkprofiles (the same bytes each run).
  if (IsFile(bin + "/mkprofiles")) {
    std::string cmd = "'" + bin + "/mkprofiles'" + (force ? " --force" : "");
    int rc = system(cmd.c_str());
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
      fprintf(stderr, "mkroot: the colour profiles were not written\n");
      ok = false;
    }
  }
  // Printers last: their ports and drivers build on the registry defaults.
  PrintCounts printers;
  printers.ownConfigurations = print == TL_MKROOT_PRINT;
  if (!pnpRoot && !print.empty() && IsDir(print))
    ok = PlacePrinters(RealPath(print), bin, testOnly, id, &printers) && ok;
  // The setup programs' roots, on the laid-out system.
  if (medium || preinstalled) {
    std::string mediumHost = RealPath(bin + "/../medium"), why;
    if (medium && !mkroot::LayMedium(mediumHost, mediumFolder, &why)) {
      fprintf(stderr, "mkroot: the medium was not laid: %s\n", why.c_str());
      ok = false;
    }
    tl::Identity admin = id;  // the pre-installer runs as an administrator
    admin.admin = true;
    tl::SetIdentityForTesting(&admin);
    if (preinstalled && !mkroot::Preinstall(mediumHost, &why)) {
      fprintf(stderr, "mkroot: the root is not pre-installed: %s\n", why.c_str());
      ok = false;
    }
    std::vector<std::string> models;
    std::istringstream list(installed);
    for (std::string m; std::getline(list, m, ',');) models.push_back(m);
    if (!models.empty() && !mkroot::InstallModels(bin + "/pnpmgr", models, lpt, &why)) {
      fprintf(stderr, "mkroot: the models were not installed: %s\n", why.c_str());
      ok = false;
    }
    tl::SetIdentityForTesting(nullptr);
  }
  if (!WritePlaced(placed)) {
    fprintf(stderr, "mkroot: cannot write %s\n", PlacedPath().c_str());
    ok = false;
  }

  printf("mkroot: %s the machine root %s\n", fresh ? "laid out" : "refreshed", tl::RootDir().c_str());
  printf("  system: %s\n", Describe(id).c_str());
  printf("  %d modules linked into %s", linked, tl::SystemDirWin().c_str());
  if (keptModules) printf(", %d module files of the root's own kept", keptModules);
  if (dropped) printf(", %d links of an earlier build removed", dropped);
  printf("; %d programs placed\n", programsPlaced);
  printf("  default files: %d written, %d already there", files.written, files.present);
  if (files.iniKeys) printf(" (%d missing INI keys added)", files.iniKeys);
  printf("\n  registry defaults from %d file(s): %d keys created, %d values written, %d kept as they were", reg.files,
         reg.counts.keys, reg.counts.written, reg.counts.kept);
  if (reg.counts.deleted) printf(", %d deleted", reg.counts.deleted);
  printf("\n  printers: %d added, %d already there", printers.added, printers.present);
  if (printers.leftOut) printf(", %d left out (not for this system or build)", printers.leftOut);
  printf("\n");
  if (!ok) fprintf(stderr, "mkroot: the root is not complete (see the messages above)\n");
  return ok ? 0 : 1;
}
