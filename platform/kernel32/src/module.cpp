// The loader: LoadLibrary / GetProcAddress / FreeLibrary over dlopen.
//
// A module name resolves, case-insensitively, only to
//   1. "<name>" in the root's system folder (a file or a link to our module),
//   2. "<base>.so" beside the running program (the build puts every module
//      there, so a program runs on an empty root),
//   3. for the platform's own modules (kernel32, user32, ...), "<base>.so"
//      beside kernel32.
// A full Windows path must lie in the system folder, the program's folder or
// one of the spooler's printer driver and print processor folders.
// Anything else (a "/", "..", a relative path with a separator, another
// folder, a host path) is refused with ERROR_MOD_NOT_FOUND.
#include "internal/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "internal/faults.h"
#include "internal/paths.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "win/errors.h"
#include "win/module.h"

namespace tl {
namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EqualNoCaseAscii(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// The loaded object whose segments hold addr. dladdr1 would also look for
// the symbol nearest to it, a walk of the object's whole symbol table, a few
// microseconds at each of the thousands of resource and export lookups of a
// dialog program. _dl_find_object answers from the loader's own sorted table
// without a lock, and stays right while another thread unloads a module (a
// walk of the loader's list here would read entries that thread frees); an
// object it does not know yet (one whose constructors run inside its
// dlopen) is the loader's answer through dladdr1.
const void* LinkMapOf(const void* addr) {
  if (!addr) return nullptr;
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 35)
  dl_find_object found;
  if (_dl_find_object(const_cast<void*>(addr), &found) == 0 && found.dlfo_link_map) return found.dlfo_link_map;
#endif
  Dl_info info;
  void* lm = nullptr;
  return dladdr1(addr, &info, &lm, RTLD_DL_LINKMAP) ? lm : nullptr;
}

const void* LinkMapOfHandle(void* dl) {
  struct link_map* lm = nullptr;
  if (!dl || dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0) return nullptr;
  return lm;
}

std::string DirOf(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? std::string(".") : p.substr(0, s);
}

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool IsRegularFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program's own file: the same for the life of the process.
const std::string& ProgramHostPath() {
  static const std::string path = RealPath("/proc/self/exe");
  return path;
}

bool IsRealDir(const std::string& dir);

// The real path of the regular file `entry` of host folder `dir`, empty
// when it is none. realpath looks at every folder on the way, about ten
// calls to the host, at every LoadLibrary; a plain file in a folder known to
// be real, and a link whose absolute target is a plain file in such a
// folder (the root's system folder links to the build's modules), are their
// own answer after a look or two.
std::string RealFileIn(const std::string& dir, const std::string& entry) {
  const std::string path = dir + "/" + entry;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode) && IsRealDir(dir)) return path;
  if (S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n > 1 && buf[0] == '/') {
      const std::string target(buf, static_cast<size_t>(n));
      if (IsRealDir(DirOf(target)) && lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return target;
    }
  }
  std::string real = RealPath(path);
  return !real.empty() && IsRegularFile(real) ? real : std::string();
}

// ---- tables the modules register (win/exports.h) ----

struct TableRegistry {
  std::mutex mu;
  std::map<const void*, std::vector<const TlModuleTables*>> byMap;
  std::vector<const TlModuleTables*> pendingAttach;
};

TableRegistry& Tables() {
  static TableRegistry* r = new TableRegistry;
  return *r;
}

std::vector<const TlModuleTables*> TablesOf(const void* lm) {
  TableRegistry& r = Tables();
  std::lock_guard<std::mutex> g(r.mu);
  auto it = r.byMap.find(lm);
  return it == r.byMap.end() ? std::vector<const TlModuleTables*>() : it->second;
}

// ---- loaded modules ----

struct Loader {
  std::recursive_mutex mu;  // modules' entry points may call the loader
  std::map<const void*, HMODULE> byMap;
  HMODULE program = nullptr;
};

Loader& L() {
  static Loader* l = new Loader;
  return *l;
}

// Not wtsapi32.dll: only some versions have it, so it is found only where
// the root's system folder or the program's folder holds it.
const char* const kPlatformModules[] = {"kernel32.dll", "advapi32.dll", "user32.dll",   "gdi32.dll",    "version.dll",
                                        "setupapi.dll", "winspool.drv", "shell32.dll",  "ole32.dll",    "oleaut32.dll",
                                        "comctl32.dll", "comdlg32.dll", "shlwapi.dll",  "mscms.dll",    "sti.dll",
                                        "wiaservc.dll", "spoolss.dll",  "localspl.dll", "winspool.dll", "usbio.dll",
                                        "hhctrl.ocx",   "ctl3d32.dll",  "wab32.dll"};

// Windows file name with the default extension: "faxdev" -> "faxdev.dll";
// a trailing dot means "no extension".
std::string WithExtension(std::string file) {
  if (!file.empty() && file.back() == '.') {
    while (!file.empty() && file.back() == '.') file.pop_back();
    return file;
  }
  if (file.find('.') == std::string::npos) file += ".dll";
  return file;
}

std::string BaseOf(const std::string& file) {
  size_t dot = file.rfind('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

std::string ExtOf(const std::string& file) {
  size_t dot = file.rfind('.');
  return dot == std::string::npos ? std::string() : Lower(file.substr(dot));
}

const std::string& Kernel32HostDir() {
  static const std::string dir = [] {
    Dl_info info;
    if (dladdr(reinterpret_cast<const void*>(&LoadLibraryA), &info) && info.dli_fname && info.dli_fname[0] == '/')
      return DirOf(RealPath(info.dli_fname));
    return ProgramHostDir();
  }();
  return dir;
}

// The program's folder and kernel32's, both real paths: the folders whose
// plain files RealFileIn takes as they are.
bool IsRealDir(const std::string& dir) {
  return !dir.empty() && dir[0] == '/' && (dir == ProgramHostDir() || dir == Kernel32HostDir());
}

struct Found {
  std::string host;     // resolved host file
  std::string winPath;  // Windows path it answers to
  std::string fileName;
};

// Splits a Windows name at '\' (DBCS-aware: a trail byte may be 0x5C).
std::vector<std::string> SplitWin(const std::string& s) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (IsLead936(c) && i + 1 < s.size()) {
      out.back() += s.substr(i, 2);
      ++i;
    } else if (c == '\\') {
      out.emplace_back();
    } else {
      out.back() += static_cast<char>(c);
    }
  }
  return out;
}

bool FindInRootFolder(const std::string& winDir, const std::string& file, Found* f) {
  std::string hostDir;
  DWORD err = 0;
  if (!MapPath(winDir.c_str(), &hostDir, &err)) return false;
  std::string entry = FindEntryNoCase(hostDir, file);
  if (entry.empty()) return false;
  std::string real = RealFileIn(hostDir, entry);
  if (real.empty()) return false;
  f->host = real;
  f->fileName = entry;
  f->winPath = winDir + "\\" + entry;
  return true;
}

bool FindBeside(const std::string& hostDir, const std::string& file, Found* f) {
  if (hostDir.empty()) return false;
  std::string entry = FindEntryNoCase(hostDir, BaseOf(file) + ".so");
  if (entry.empty()) return false;
  std::string real = RealFileIn(hostDir, entry);
  if (real.empty()) return false;
  f->host = real;
  f->fileName = Lower(BaseOf(file)) + ExtOf(file);
  f->winPath = ProgramWinDir() + "\\" + f->fileName;
  return true;
}

// <system>\spool\drivers\w32x86 with its version folders \3 and \2,
// ...\win40 with \0, and <system>\spool\prtprocs\w32x86.
bool IsPrintFolder(const std::string& dir) {
  const std::string spool = SystemDirWin() + "\\spool\\";
  static const char* const kFolders[] = {"drivers\\w32x86", "drivers\\w32x86\\3", "drivers\\w32x86\\2",
                                         "drivers\\win40",  "drivers\\win40\\0",  "prtprocs\\w32x86"};
  for (const char* f : kFolders)
    if (EqualNoCaseAscii(dir, spool + f)) return true;
  return false;
}

// Resolves a module name as described at the top of this file.
bool Resolve(const char* name, Found* f, DWORD* err) {
  *err = ERROR_MOD_NOT_FOUND;
  if (!name) {
    *err = ERROR_INVALID_PARAMETER;
    return false;
  }
  std::string s = name;
  if (s.empty()) return false;
  if (s.size() >= MAX_PATH) {
    *err = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (IsLead936(c) && i + 1 < s.size()) {
      ++i;
      continue;
    }
    if (c < 0x20 || strchr("<>\"|?*", c)) {
      *err = ERROR_INVALID_NAME;
      return false;
    }
    if (c == '/') return false;  // a host path, or a separator we do not take
  }
  std::vector<std::string> parts = SplitWin(s);
  for (const std::string& p : parts)
    if (p == ".." || p == ".") return false;
  std::string file = WithExtension(parts.back());
  if (file.empty() || file.find(':') != std::string::npos || ExtOf(file) == ".so") return false;

  if (parts.size() == 1) {
    if (s.find(':') != std::string::npos) return false;  // "C:x.dll"
    if (FindInRootFolder(SystemDirWin(), file, f)) return true;
    if (FindBeside(ProgramHostDir(), file, f)) return true;
    if (IsPlatformModuleName(file) && FindBeside(Kernel32HostDir(), file, f)) return true;
    return false;
  }
  // A full path: "X:\folder\file", in the system folder or the program's.
  if (parts[0].size() != 2 || parts[0][1] != ':' || !isalpha(static_cast<unsigned char>(parts[0][0]))) return false;
  std::string dir = parts[0];
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) return false;
    dir += "\\" + parts[i];
  }
  if (EqualNoCaseAscii(dir, SystemDirWin())) {
    return FindInRootFolder(SystemDirWin(), file, f) || FindBeside(ProgramHostDir(), file, f) ||
           (IsPlatformModuleName(file) && FindBeside(Kernel32HostDir(), file, f));
  }
  if (EqualNoCaseAscii(dir, ProgramWinDir()))
    return FindInRootFolder(dir, file, f) || FindBeside(ProgramHostDir(), file, f);
  // The spooler's printer driver and print processor folders: the modules
  // placed there, and nothing beside the program.
  if (IsPrintFolder(dir)) return FindInRootFolder(dir, file, f);
  return false;
}

DWORD DlErrorToWin() {
  const char* e = dlerror();
  if (e && strstr(e, "cannot open shared object file")) return ERROR_MOD_NOT_FOUND;
  if (e && strstr(e, "undefined symbol")) return ERROR_PROC_NOT_FOUND;
  return ERROR_BAD_EXE_FORMAT;
}

HMODULE Insert(std::shared_ptr<ModuleObj> m) {
  const void* lm = m->linkMap;
  HMODULE h = AllocHandle(m);
  if (h && !m->dataFile) L().byMap[lm] = h;
  return h;
}

// Registers a module that is loaded but unknown to us (the program, or a
// module linked at start), holding a reference of its own.
HMODULE AdoptLoaded(const void* lm) {
  Loader& l = L();
  auto it = l.byMap.find(lm);
  if (it != l.byMap.end()) return it->second;
  auto* map = static_cast<const struct link_map*>(lm);
  auto m = std::make_shared<ModuleObj>();
  m->linkMap = lm;
  m->pinned = true;
  if (!map->l_name || !map->l_name[0]) {
    m->dl = dlopen(nullptr, RTLD_NOW);
    m->host = ProgramHostPath();
    m->winPath = ProgramWinPath();
  } else {
    m->dl = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
    m->host = RealPath(map->l_name);
    std::string base = m->host.substr(m->host.rfind('/') + 1);
    m->fileName = BaseOf(base) + ".dll";
    m->winPath = ProgramWinDir() + "\\" + m->fileName;
  }
  if (m->fileName.empty()) m->fileName = m->winPath.substr(m->winPath.rfind('\\') + 1);
  return Insert(std::move(m));
}

HMODULE ProgramModule() {
  Loader& l = L();
  if (!l.program) {
    void* self = dlopen(nullptr, RTLD_NOW);
    const void* lm = LinkMapOfHandle(self);
    if (self) dlclose(self);
    if (lm) l.program = AdoptLoaded(lm);
  }
  return l.program;
}

// Calls the entry points registered since the last loader call, with
// DLL_PROCESS_ATTACH. Modules that came in as dependencies of `loading` are
// held by it (freed when it is unloaded); others are pinned. Returns the
// modules whose entry point said FALSE.
std::vector<HMODULE> RunPendingAttaches(ModuleObj* loading = nullptr) {
  std::vector<const TlModuleTables*> pending;
  {
    TableRegistry& r = Tables();
    std::lock_guard<std::mutex> g(r.mu);
    pending.swap(r.pendingAttach);
  }
  std::vector<HMODULE> failed;
  for (const TlModuleTables* t : pending) {
    const void* lm = LinkMapOf(t->anchor);
    if (!lm) continue;
    bool known = L().byMap.count(lm) != 0;
    HMODULE h = AdoptLoaded(lm);
    auto m = LookupAs<ModuleObj>(h, ObjKind::Module);
    if (!m) continue;
    if (!known && loading && lm != loading->linkMap) {
      m->pinned = false;
      m->refs = 1;
      loading->deps.push_back(h);
    }
    if (m->attached) continue;
    m->entry = t->entry;
    m->attached = true;
    if (!t->entry(h, DLL_PROCESS_ATTACH, nullptr)) {
      m->attached = false;
      failed.push_back(h);
    }
  }
  return failed;
}

void Unload(HMODULE h, const std::shared_ptr<ModuleObj>& m) {
  if (m->attached && m->entry) m->entry(h, DLL_PROCESS_DETACH, nullptr);
  m->attached = false;
  if (!m->dataFile) L().byMap.erase(m->linkMap);
  std::vector<HMODULE> deps;
  deps.swap(m->deps);
  FreeHandle(h);
  for (HMODULE d : deps) FreeLibrary(d);
}

}  // namespace

ModuleObj::~ModuleObj() {
  if (dl) dlclose(dl);
}

bool IsPlatformModuleName(const std::string& fileName) {
  std::string f = Lower(WithExtension(fileName));
  for (const char* p : kPlatformModules)
    if (f == p) return true;
  return false;
}

const std::string& ProgramHostDir() {
  static const std::string dir = DirOf(ProgramHostPath());
  return dir;
}

std::string ProgramWinPath() {
  // Given by CreateProcess when it started us from a Windows path.
  if (const char* env = getenv("TESSALINE_IMAGE");
      env && isalpha(static_cast<unsigned char>(env[0])) && env[1] == ':' && env[2] == '\\' && strlen(env) < MAX_PATH)
    return env;
  const std::string& exe = ProgramHostPath();
  std::string win = HostToWindowsPath(exe);
  if (!win.empty()) return win;
  // Started through a link under the root: argv[0] still names it.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string arg0;
  std::getline(f, arg0, '\0');
  if (!arg0.empty() && arg0[0] == '/') {
    win = HostToWindowsPath(arg0);
    if (!win.empty()) return win;
  }
  std::string name = exe.substr(exe.rfind('/') + 1);
  if (name.find('.') == std::string::npos) name += ".exe";
  return SystemDirWin() + "\\" + name;
}

std::string ProgramWinDir() {
  std::string p = ProgramWinPath();
  size_t s = p.rfind('\\');
  return s == std::string::npos ? p : p.substr(0, s);
}

bool ResolveModuleFile(const char* name, std::string* host) {
  Found f;
  DWORD err = 0;
  if (!Resolve(name, &f, &err) || faults::ModuleAbsent(f.fileName)) return false;
  *host = f.host;
  return true;
}

std::shared_ptr<ModuleObj> ModuleOf(HMODULE h) {
  std::lock_guard<std::recursive_mutex> g(L().mu);
  if (!h) h = ProgramModule();
  return LookupAs<ModuleObj>(h, ObjKind::Module);
}

std::vector<const TlResourceDirectory*> ResourcesOf(const ModuleObj& m) {
  std::vector<const TlResourceDirectory*> out;
  for (const TlModuleTables* t : TablesOf(m.linkMap))
    if (t->resources) out.push_back(t->resources);
  return out;
}

}  // namespace tl

using tl::ModuleObj;

extern "C" {

void WINAPI TlRegisterModuleTables(const TlModuleTables* t) {
  if (!t || !t->anchor) return;
  const void* lm = tl::LinkMapOf(t->anchor);
  if (!lm) return;
  tl::TableRegistry& r = tl::Tables();
  std::lock_guard<std::mutex> g(r.mu);
  r.byMap[lm].push_back(t);
  if (t->entry) r.pendingAttach.push_back(t);
}

void WINAPI TlUnregisterModuleTables(const TlModuleTables* t) {
  if (!t) return;
  tl::TableRegistry& r = tl::Tables();
  std::lock_guard<std::mutex> g(r.mu);
  for (auto it = r.byMap.begin(); it != r.byMap.end();) {
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), t), v.end());
    it = v.empty() ? r.byMap.erase(it) : std::next(it);
  }
  auto& p = r.pendingAttach;
  p.erase(std::remove(p.begin(), p.end(), t), p.end());
}

HMODULE WINAPI TlModuleFromAddress(const void* address) {
  const void* lm = tl::LinkMapOf(address);
  if (!lm) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(tl::L().mu);
  tl::ProgramModule();
  tl::RunPendingAttaches();
  return tl::AdoptLoaded(lm);
}

HMODULE WINAPI LoadLibraryExA(LPCSTR name, HANDLE hFile, DWORD flags) {
  constexpr DWORD kKnown = DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE | LOAD_WITH_ALTERED_SEARCH_PATH |
                           LOAD_IGNORE_CODE_AUTHZ_LEVEL | LOAD_LIBRARY_AS_IMAGE_RESOURCE |
                           LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE;
  if (hFile || (flags & ~kKnown)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool dataFile =
      (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE)) != 0;
  tl::Found f;
  DWORD err;
  if (!tl::Resolve(name, &f, &err)) {
    SetLastError(err);
    return nullptr;
  }
  if (tl::faults::ModuleAbsent(f.fileName)) {  // the fault script's
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  tl::Loader& l = tl::L();
  std::lock_guard<std::recursive_mutex> g(l.mu);
  tl::ProgramModule();
  tl::RunPendingAttaches();
  dlerror();
  void* dl = dlopen(f.host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    SetLastError(tl::DlErrorToWin());
    return nullptr;
  }
  const void* lm = tl::LinkMapOfHandle(dl);
  if (!dataFile) {
    auto it = l.byMap.find(lm);
    if (it != l.byMap.end()) {
      auto m = tl::LookupAs<ModuleObj>(it->second, tl::ObjKind::Module);
      if (m) {
        dlclose(dl);  // the module keeps one dlopen reference of its own
        ++m->refs;
        return it->second;
      }
    }
  }
  auto m = std::make_shared<ModuleObj>();
  m->dl = dl;
  m->linkMap = lm;
  m->host = f.host;
  m->winPath = f.winPath;
  m->fileName = f.fileName;
  m->refs = 1;
  m->dataFile = dataFile;
  HMODULE h = tl::Insert(m);
  if (!h) return nullptr;
  if (!dataFile) {
    std::vector<HMODULE> failed = tl::RunPendingAttaches(m.get());
    if (std::find(failed.begin(), failed.end(), h) != failed.end()) {
      tl::Unload(h, m);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  return h;
}

HMODULE WINAPI LoadLibraryA(LPCSTR name) { return LoadLibraryExA(name, nullptr, 0); }

BOOL WINAPI FreeLibrary(HMODULE h) {
  tl::Loader& l = tl::L();
  std::lock_guard<std::recursive_mutex> g(l.mu);
  auto m = tl::LookupAs<ModuleObj>(h, tl::ObjKind::Module);
  if (!m) return FALSE;
  if (m->pinned) {
    if (m->refs > 0) --m->refs;
    return TRUE;
  }
  if (--m->refs <= 0) tl::Unload(h, m);
  return TRUE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  tl::Loader& l = tl::L();
  std::lock_guard<std::recursive_mutex> g(l.mu);
  HMODULE program = tl::ProgramModule();
  tl::RunPendingAttaches();
  if (!name) return program;
  std::string s = name;
  bool full = s.find('\\') != std::string::npos;
  std::string want = full ? s : tl::WithExtension(s);
  for (auto& [lm, h] : l.byMap) {
    auto m = tl::LookupAs<ModuleObj>(h, tl::ObjKind::Module);
    if (m && tl::EqualNoCaseAscii(full ? m->winPath : m->fileName, want)) return h;
  }
  // Loaded at start (linked into the program) but not asked for until now.
  tl::Found f;
  DWORD err;
  if (tl::Resolve(name, &f, &err)) {
    if (void* dl = dlopen(f.host.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      const void* lm = tl::LinkMapOfHandle(dl);
      dlclose(dl);
      HMODULE h = tl::AdoptLoaded(lm);
      if (auto m = tl::LookupAs<ModuleObj>(h, tl::ObjKind::Module)) {
        m->fileName = f.fileName;
        m->winPath = f.winPath;
      }
      return h;
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD WINAPI GetModuleFileNameA(HMODULE h, LPSTR buf, DWORD size) {
  auto m = tl::ModuleOf(h);
  if (!m) return 0;
  if (!buf && size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string& p = m->winPath;
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (p.size() + 1 > size) {
    // Truncated, but always terminated (see the report: XP leaves it open).
    size_t n = size - 1;
    // never split a double-byte character
    size_t i = 0;
    while (i < n) {
      size_t step = tl::IsLead936(static_cast<unsigned char>(p[i])) && i + 1 < p.size() ? 2 : 1;
      if (i + step > n) break;
      i += step;
    }
    memcpy(buf, p.data(), i);
    buf[i] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(buf, p.c_str(), p.size() + 1);
  return static_cast<DWORD>(p.size());
}

FARPROC WINAPI GetProcAddress(HMODULE h, LPCSTR name) {
  auto m = tl::ModuleOf(h);
  if (!m) return nullptr;
  if (m->dataFile) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  std::vector<const TlModuleTables*> tables = tl::TablesOf(m->linkMap);
  if (IS_INTRESOURCE(name)) {
    WORD ord = LOWORD(name);
    for (const TlModuleTables* t : tables)
      for (UINT i = 0; ord && i < t->ordinalCount; ++i)
        if (t->ordinals[i].ordinal == ord) return reinterpret_cast<FARPROC>(t->ordinals[i].address);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (name[0] && !tl::ExportAbsentOnVersion(m->fileName, name) && !tl::faults::ExportHidden(m->fileName, name)) {
    dlerror();
    void* sym = dlsym(m->dl, name);
    // dlsym also searches the module's dependencies; only its own exports count.
    if (sym && tl::LinkMapOf(sym) == m->linkMap) return reinterpret_cast<FARPROC>(sym);
    for (const TlModuleTables* t : tables)
      for (UINT i = 0; i < t->ordinalCount; ++i)
        if (t->ordinals[i].name && strcmp(t->ordinals[i].name, name) == 0)
          return reinterpret_cast<FARPROC>(t->ordinals[i].address);
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE h) {
  auto m = tl::ModuleOf(h);
  return m ? TRUE : FALSE;
}

}  // extern "C"
