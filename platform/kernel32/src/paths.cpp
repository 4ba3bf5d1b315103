#include "internal/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal/root.h"
#include "src/fileshare.h"
#include "win/errors.h"

namespace tl {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSep(char c) { return c == '\\' || c == '/'; }
bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool ForbiddenChar(unsigned char c) {
  return c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

// Splits on both separators; empty pieces vanish. A double-byte character
// stays whole: its trail byte may be 0x5C, the backslash.
std::vector<std::string> Split(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (IsLead(static_cast<unsigned char>(c)) && i + 1 < s.size()) {
      cur.push_back(c);
      cur.push_back(s[++i]);
    } else if (IsSep(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

struct CwdState {
  std::mutex mu;
  bool init = false;
  std::string dir;  // full Windows path
};

CwdState& Cwd() {
  static CwdState* s = new CwdState;
  return *s;
}

bool Normalize(const char* p, const std::string& cwd, std::string* fullPath, DWORD* err);

std::string CwdLocked(CwdState& s) {
  if (!s.init) {
    s.init = true;
    s.dir = "C:\\";
    // A child started by CreateProcess receives its current directory here.
    if (const char* env = getenv("TESSALINE_CWD"); env && IsAlpha(env[0]) && env[1] == ':' && IsSep(env[2])) {
      std::string full, host;
      DWORD err;
      struct stat st;
      if (Normalize(env, s.dir, &full, &err) && MapFullPath(full, &host, &err) && stat(host.c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode)) {
        s.dir = full;
        RegisterCurrentDirectory(host);
      }
    }
  }
  return s.dir;
}

}  // namespace

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t i = 0;
  for (; i < a.size() && i < b.size(); ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (IsLead(ca) && IsLead(cb) && ca == cb && i + 1 < a.size() && i + 1 < b.size()) {
      // double-byte character: the trail byte compares exactly
      ++i;
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
      continue;
    }
    char fa = Fold(a[i]), fb = Fold(b[i]);
    if (fa != fb) return static_cast<unsigned char>(fa) < static_cast<unsigned char>(fb) ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareNoCase(a, b) == 0; }

size_t LastSeparator(std::string_view s) {
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size())
      ++i;
    else if (IsSep(s[i]))
      last = i;
  }
  return last;
}

bool EndsWithSeparator(std::string_view s) { return !s.empty() && LastSeparator(s) == s.size() - 1; }

bool IsDevicePath(const char* name) {
  return name && IsSep(name[0]) && IsSep(name[1]) && (name[2] == '.' || name[2] == '?') && IsSep(name[3]);
}

namespace {

// Folder lists, kept while the folder's stat says it is unchanged. Reading
// a folder took five calls to the host and ext4's hashing of every name,
// and the same folders (the system folder, the INF folder, the program's)
// are read at most loads, copies and creations of a setup road
// (bench_setup); a look at the stat is one call. Any change of a folder's
// names moves its change times; a list is kept only when those times lie
// further in the past than the file system's clock tick (at most 10 ms), so
// that no later change can stamp the folder with the times it had.
struct Listing {
  std::string dir;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {
  }, ctime{};
  off_t size = 0;
  std::vector<std::string> names;  // in the folder's own order
  uint64_t used = 0;
};

constexpr size_t kListings = 16;
constexpr size_t kListingMaxNames = 4096;
constexpr int64_t kSettledNs = 20'000'000;

struct Listings {
  std::mutex mu;
  std::vector<Listing> kept;
  uint64_t uses = 0;
};

Listings& KeptListings() {
  static Listings* l = new Listings;
  return *l;
}

int64_t Ns(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool SameStamp(const Listing& l, const struct stat& st) {
  return l.dev == st.st_dev && l.ino == st.st_ino && l.size == st.st_size && Ns(l.mtime) == Ns(st.st_mtim) &&
         Ns(l.ctime) == Ns(st.st_ctim);
}

std::string FirstNoCase(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (EqualNoCase(n, name)) return n;
  return {};
}

// The entry of `dir` spelt as `name` but for case, looked for in the
// folder's list (the exact spelling is known to be missing); `known`, when
// given, is the folder's stat the caller has just taken.
std::string ScanNoCase(const std::string& dir, const std::string& name, const struct stat* known = nullptr) {
  struct stat st;
  if (known) st = *known;
  const bool stamped = (known || stat(dir.c_str(), &st) == 0) && S_ISDIR(st.st_mode);
  Listings& l = KeptListings();
  if (stamped) {
    std::lock_guard<std::mutex> g(l.mu);
    for (Listing& k : l.kept)
      if (k.dir == dir && SameStamp(k, st)) {
        k.used = ++l.uses;
        return FirstNoCase(k.names, name);
      }
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::vector<std::string> names;
  std::string found;
  bool whole = true;
  while (struct dirent* e = readdir(d)) {
    if (found.empty() && EqualNoCase(e->d_name, name)) found = e->d_name;
    if (names.size() < kListingMaxNames)
      names.emplace_back(e->d_name);
    else
      whole = false;
    if (!whole && !found.empty()) break;
  }
  closedir(d);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t settledBefore = Ns(now) - kSettledNs;
  if (stamped && whole && Ns(st.st_mtim) < settledBefore && Ns(st.st_ctim) < settledBefore) {
    std::lock_guard<std::mutex> g(l.mu);
    Listing* slot = nullptr;
    for (Listing& k : l.kept)
      if (k.dir == dir) slot = &k;
    if (!slot && l.kept.size() < kListings) slot = &l.kept.emplace_back();
    if (!slot)
      slot = &*std::min_element(l.kept.begin(), l.kept.end(),
                                [](const Listing& a, const Listing& b) { return a.used < b.used; });
    slot->dir = dir;
    slot->dev = st.st_dev;
    slot->ino = st.st_ino;
    slot->mtime = st.st_mtim;
    slot->ctime = st.st_ctim;
    slot->size = st.st_size;
    slot->names = std::move(names);
    slot->used = ++l.uses;
  }
  return found;
}

}  // namespace

std::string FindEntryNoCase(const std::string& dir, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  struct stat st;
  std::string exact = dir + "/" + name;
  if (lstat(exact.c_str(), &st) == 0) return name;
  return ScanNoCase(dir, name);
}

bool FullWindowsPath(const char* p, std::string* fullPath, DWORD* err) {
  if (p && IsAlpha(p[0]) && p[1] == ':' && IsSep(p[2])) return Normalize(p, std::string(), fullPath, err);
  return Normalize(p, CurrentDirectory(), fullPath, err);
}

namespace {
bool Normalize(const char* p, const std::string& cwd, std::string* fullPath, DWORD* err) {
  DWORD dummy;
  if (!err) err = &dummy;
  if (!p) {
    *err = ERROR_INVALID_PARAMETER;
    return false;
  }
  size_t n = strnlen(p, MAX_PATH + 1);
  if (n == 0) {
    *err = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (n >= MAX_PATH) {
    *err = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  if (IsSep(p[0]) && IsSep(p[1])) {
    *err = IsDevicePath(p) ? ERROR_INVALID_NAME : ERROR_BAD_NETPATH;
    return false;
  }
  char drive;
  std::vector<std::string> comps;
  std::string_view rest(p, n);
  if (IsAlpha(p[0]) && p[1] == ':') {
    drive = Fold(p[0]);
    rest.remove_prefix(2);
    if ((rest.empty() || !IsSep(rest[0])) && Fold(cwd[0]) == drive) comps = Split(std::string_view(cwd).substr(2));
  } else {
    drive = Fold(cwd[0]);
    if (!IsSep(p[0])) comps = Split(std::string_view(cwd).substr(2));
  }
  for (std::string& c : Split(rest)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!comps.empty()) comps.pop_back();  // never above the drive folder
      continue;
    }
    for (size_t i = 0; i < c.size(); ++i) {
      if (IsLead(static_cast<unsigned char>(c[i])) && i + 1 < c.size()) {
        ++i;  // a trail byte may be '|' and still name a character
        continue;
      }
      if (ForbiddenChar(static_cast<unsigned char>(c[i]))) {
        *err = ERROR_INVALID_NAME;
        return false;
      }
    }
    // Windows drops trailing dots and blanks of a name.
    while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.pop_back();
    if (!c.empty()) comps.push_back(std::move(c));
  }
  std::string full(1, drive);
  full += ":\\";
  for (size_t i = 0; i < comps.size(); ++i) {
    if (i) full += '\\';
    full += comps[i];
  }
  if (full.size() >= MAX_PATH) {
    *err = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  *fullPath = std::move(full);
  return true;
}
}  // namespace

bool MapFullPath(const std::string& full, std::string* hostPath, DWORD* err) {
  DWORD dummy;
  if (!err) err = &dummy;
  if (full.size() < 3 || !IsAlpha(full[0]) || full[1] != ':' || !IsSep(full[2])) {
    *err = ERROR_INVALID_NAME;
    return false;
  }
  char letter = static_cast<char>(Fold(full[0]) - 'A' + 'a');
  std::string host = RootDir() + "/" + letter;
  const std::vector<std::string> comps = Split(std::string_view(full).substr(3));
  std::string exact = host;
  for (const std::string& c : comps) {
    if (c == "." || c == "..") {  // callers pass normalised paths; refuse anything else
      *err = ERROR_INVALID_NAME;
      return false;
    }
    exact += "/";
    exact += c;
  }
  // Most names are spelt as on disk: one look at the whole path, or at its
  // folder, stands for a look at each folder on the way (a path walk of its
  // own each), which file opens and copies did for every component.
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) {
    *hostPath = std::move(exact);
    return true;
  }
  size_t known = 0;       // components known to be spelt as on disk
  struct stat folder {};  // the last name's folder, when known
  if (comps.size() > 1) {
    const size_t slash = exact.rfind('/');
    if (stat(exact.substr(0, slash).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
      known = comps.size() - 1;
      host = exact.substr(0, slash);
    }
  }
  if (known == 0 && stat(host.c_str(), &st) != 0) {
    if (letter != 'c' || !MakeHostDirs(host)) {
      *err = ERROR_PATH_NOT_FOUND;
      return false;
    }
  }
  bool exists = true;
  for (size_t i = known; i < comps.size(); ++i) {
    const std::string& c = comps[i];
    // The whole path's look above found no entry spelt as given: the last
    // name is looked for in its folder's list at once.
    const bool exactMissing = i + 1 == comps.size() && known == i && !c.empty() && c.find('/') == std::string::npos;
    std::string onDisk;
    if (exists) onDisk = exactMissing ? ScanNoCase(host, c, known ? &folder : nullptr) : FindEntryNoCase(host, c);
    if (onDisk.empty()) {
      exists = false;
      onDisk = c;
    }
    host += "/";
    host += onDisk;
  }
  *hostPath = std::move(host);
  return true;
}

bool MapPath(const char* winPath, std::string* hostPath, DWORD* err) {
  std::string full;
  if (!hostPath) {
    if (err) *err = ERROR_INVALID_PARAMETER;
    return false;
  }
  return FullWindowsPath(winPath, &full, err) && MapFullPath(full, hostPath, err);
}

std::string HostToWindowsPath(const std::string& hostPath) {
  const std::string& root = RootDir();
  if (hostPath.size() < root.size() + 2 || hostPath.compare(0, root.size(), root) != 0 || hostPath[root.size()] != '/')
    return {};
  char letter = hostPath[root.size() + 1];
  if (letter < 'a' || letter > 'z') return {};
  size_t after = root.size() + 2;
  if (after < hostPath.size() && hostPath[after] != '/') return {};
  std::string out(1, static_cast<char>(letter - 'a' + 'A'));
  out += ":\\";
  std::vector<std::string> comps;
  for (auto& c : Split(std::string_view(hostPath).substr(after))) {
    if (c == ".") continue;
    if (c == "..") {
      if (comps.empty()) return {};
      comps.pop_back();
      continue;
    }
    comps.push_back(c);
  }
  for (size_t i = 0; i < comps.size(); ++i) out += (i ? "\\" : "") + comps[i];
  return out;
}

std::string CurrentDirectory() {
  CwdState& s = Cwd();
  std::lock_guard<std::mutex> g(s.mu);
  return CwdLocked(s);
}

void SetCurrentDirectoryValue(const std::string& fullPath) {
  CwdState& s = Cwd();
  std::lock_guard<std::mutex> g(s.mu);
  s.init = true;
  s.dir = fullPath;
}

DWORD ErrnoToWin(int e, const std::string& hostPath) {
  switch (e) {
    case ENOENT: {
      size_t slash = hostPath.rfind('/');
      struct stat st;
      if (slash != std::string::npos && slash > 0 && stat(hostPath.substr(0, slash).c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
      return ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
      return ERROR_BUSY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EXDEV:
      return 17;  // ERROR_NOT_SAME_DEVICE
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace tl
