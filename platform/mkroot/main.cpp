// mkroot: lays out a machine root, or shows which modules of its system
// folder load by name.
//
//   mkroot [options] <root>     lay out (or refresh) the root
//   mkroot --show <root>        list the system folder's modules and load each
//
// Options:
//   --bin <dir>        where the build's modules and programs are (default: mkroot's folder)
//   --defaults <dir>   default configuration files (default: the source tree's defaults/)
//   --programs <dir>   lists of programs to place on drive C: (default: the source tree's programs/)
//   --version <name>   98, me, nt4, 2000, xp, xpsp2, 2003, vista, 7, ... (default xpsp2)
//   --sp <n>           service pack of an NT version
//   --acp <cp>         ANSI code page (936, 1250..1258)
//   --locale <lcid>    system and user locale (0x0804)
//   --admin 0|1        whether the user is an administrator
//   --computer <name>  computer name
//   --clock <time>     local calendar time "YYYY-MM-DD HH:MM:SS" the root's clock runs from
//   --force            overwrite default files and module files already there
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/module.h"
#include "internal/paths.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "windows.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: mkroot [--bin DIR] [--defaults DIR] [--programs DIR] [--version NAME] [--sp N] [--acp CP]\n"
          "              [--locale LCID] [--admin 0|1] [--computer NAME] [--clock \"YYYY-MM-DD HH:MM:SS\"]\n"
          "              [--force] [--test-modules] ROOT\n"
          "       mkroot --show ROOT\n"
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
// anything, with force).
bool PlaceLink(const std::string& dir, const std::string& name, const std::string& target, bool force) {
  std::string existing = tl::FindEntryNoCase(dir, name);
  if (!existing.empty()) {
    std::string p = dir + "/" + existing;
    if (!IsLink(p) && !force) return true;
    unlink(p.c_str());
  }
  if (symlink(target.c_str(), (dir + "/" + name).c_str()) != 0) {
    fprintf(stderr, "mkroot: cannot link %s/%s: %s\n", dir.c_str(), name.c_str(), strerror(errno));
    return false;
  }
  return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::string tmp = to + ".mkroot-tmp";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.close();
  if (!out || rename(tmp.c_str(), to.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// A name from a list file: one path component, nothing that climbs.
bool SafeComponent(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\\') == std::string::npos;
}

// Copies the default files under `src` (host folder) into Windows folder `win`.
bool CopyDefaults(const std::string& src, const std::string& win, bool force, int* copied) {
  std::string host;
  if (!MakeWinDir(win, &host)) return false;
  bool ok = true;
  for (const std::string& e : ListDir(src)) {
    std::string from = src + "/" + e;
    std::string childWin = win + (EndsWith(win, "\\") ? "" : "\\") + e;
    if (IsDir(from)) {
      ok = CopyDefaults(from, childWin, force, copied) && ok;
    } else if (IsFile(from)) {
      std::string found = tl::FindEntryNoCase(host, e);
      std::string to = host + "/" + (found.empty() ? e : found);
      if (!found.empty() && !force) continue;
      if (!CopyFile(from, to)) {
        fprintf(stderr, "mkroot: cannot write %s\n", childWin.c_str());
        ok = false;
      } else {
        ++*copied;
      }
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

bool PlacePrograms(const std::string& listDir, const std::string& bin, bool force, int* placed) {
  bool ok = true;
  for (const std::string& f : ListDir(listDir)) {
    if (!EndsWith(f, ".txt")) continue;
    std::ifstream in(listDir + "/" + f);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string win, prog;
      if (!(ls >> win) || win[0] == ';' || win[0] == '#') continue;
      ls >> prog;
      win = Expand(win);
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
      if (PlaceLink(dirHost, win.substr(slash + 1), target, force))
        ++*placed;
      else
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

int Show() {
  auto id = tl::CurrentIdentity();
  printf("root: %s\n", tl::RootDir().c_str());
  printf("system: %s\n", Describe(*id).c_str());
  std::string sys = tl::SystemDirWin();
  printf("system folder: %s\n", sys.c_str());
  std::string host = tl::SystemDirHost();
  int failures = 0;
  for (const std::string& e : ListDir(host)) {
    std::string ext = Lower(e.substr(e.rfind('.') == std::string::npos ? e.size() : e.rfind('.')));
    if (ext != ".dll" && ext != ".drv") continue;
    HMODULE h = LoadLibraryA(e.c_str());
    if (h) {
      char path[MAX_PATH];
      GetModuleFileNameA(h, path, sizeof path);
      printf("  %-24s loads (%s)\n", e.c_str(), path);
      FreeLibrary(h);
    } else {
      printf("  %-24s does not load (error %u)\n", e.c_str(), static_cast<unsigned>(GetLastError()));
      ++failures;
    }
  }
  printf("%d module(s) did not load\n", failures);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin, defaults = TL_MKROOT_DEFAULTS, programs = TL_MKROOT_PROGRAMS, root;
  std::string version, sp, acp, locale, admin, computer, clock;
  bool show = false, force = false, testModules = false;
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
    else if (a == "--bin")
      ok = value(&bin);
    else if (a == "--defaults")
      ok = value(&defaults);
    else if (a == "--programs")
      ok = value(&programs);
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
  if (!clock.empty()) extra += "Clock=" + clock + "\nClockSetAt=" + std::to_string(time(nullptr)) + "\n";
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
  int linked = 0, copied = 0, placed = 0;
  bool ok = true;
  for (const std::string& e : ListDir(bin)) {
    if (!EndsWith(e, ".so") || !IsFile(bin + "/" + e)) continue;
    std::string base = e.substr(0, e.size() - 3);
    if (base.empty() || tl::IsPlatformModuleName(base)) continue;
    // The loader's own test modules stay out of a root unless asked for.
    if (!testModules && base.rfind("tlmod_", 0) == 0) continue;
    if (PlaceLink(sysHost, base + ".dll", bin + "/" + e, force))
      ++linked;
    else
      ok = false;
  }
  if (!programs.empty() && IsDir(programs)) ok = PlacePrograms(programs, bin, force, &placed) && ok;
  if (!defaults.empty() && IsDir(defaults)) {
    const std::pair<const char*, std::string> places[] = {
        {"WINDOWS", tl::WindowsDirWin()}, {"SYSTEM", tl::SystemDirWin()}, {"C", "C:\\"}};
    for (const auto& [folder, win] : places) {
      std::string src = defaults + "/" + folder;
      if (IsDir(src)) ok = CopyDefaults(src, win, force, &copied) && ok;
    }
  }
  printf("mkroot: %s\n  %s\n  system folder %s: %d modules linked, %d programs placed, %d default files written\n",
         tl::RootDir().c_str(), Describe(id).c_str(), tl::SystemDirWin().c_str(), linked, placed, copied);
  return ok ? 0 : 1;
}
