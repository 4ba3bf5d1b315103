// FindFirstFile / FindNextFile over a snapshot of one folder.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal/handles.h"
#include "internal/paths.h"
#include "src/fileshare.h"
#include "win/errors.h"
#include "win/file.h"

namespace tl {
void FileTimesOf(const struct stat& st, FILETIME* created, FILETIME* accessed, FILETIME* written);

// Folds ASCII letters only, so bytes above 0x7F compare unchanged and the result does not depend
// on the locale.
char FoldChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows wildcard match: '*' any run, '?' one character, case-insensitive;
// "*.*" matches every name and a trailing ".*" also matches a name without dot.
bool WildcardMatch(const std::string& pat, const std::string& name) {
  if (pat == "*" || pat == "*.*") return true;
  // Greedy matcher that remembers only the latest '*'. On a mismatch it goes back there and lets
  // the star take one more character. With "*ab" on "aab", 'b' fails against the second 'a', mark
  // moves from 0 to 1, and "ab" then matches the rest.
  auto glob = [](const std::string& p, const std::string& s) {
    size_t pi = 0, si = 0, star = std::string::npos, mark = 0;
    while (si < s.size()) {
      if (pi < p.size() && (p[pi] == '?' || FoldChar(p[pi]) == FoldChar(s[si]))) {
        ++pi;
        ++si;
      } else if (pi < p.size() && p[pi] == '*') {
        star = pi++;
        mark = si;
      } else if (star != std::string::npos) {
        pi = star + 1;
        si = ++mark;
      } else {
        return false;
      }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
  };
  if (glob(pat, name)) return true;
  // "readme.*" is retried as "readme", so the file "readme" is found.
  if (pat.size() >= 2 && pat.compare(pat.size() - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
    return glob(pat.substr(0, pat.size() - 2), name);
  return false;
}

namespace {

// State behind a search handle: the matching names are fixed when the search starts, while
// attributes, times and sizes are read as each name is returned.
class FindObject : public KObject {
 public:
  FindObject() : KObject(ObjKind::FindFile) {}
  std::string dir;  // host folder
  std::vector<std::string> names;
  size_t next = 0;
};

bool Fail(DWORD err) {
  SetLastError(err);
  return false;
}

// Fills the next entry that still exists; false at the end.
bool Emit(FindObject& f, WIN32_FIND_DATAA* d) {
  while (f.next < f.names.size()) {
    // The cursor moves before the stat, so a vanished entry is skipped for good.
    const std::string& n = f.names[f.next++];
    struct stat st;
    // Both dot entries describe the searched folder itself, so ".." never reads the host folder
    // above it.
    std::string host = (n == "." || n == "..") ? f.dir : f.dir + "/" + n;
    if (stat(host.c_str(), &st) != 0) continue;  // gone since the snapshot
    memset(d, 0, sizeof *d);
    // Stays in place if GetHostAttributes fails, since that leaves its output untouched.
    DWORD attrs = FILE_ATTRIBUTE_NORMAL;
    GetHostAttributes(host, &attrs);
    d->dwFileAttributes = attrs;
    FileTimesOf(st, &d->ftCreationTime, &d->ftLastAccessTime, &d->ftLastWriteTime);
    // Folders report size 0. A 5 GiB file (0x140000000) is split into high 1 and low 0x40000000.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(size);
    // The terminator fits because the snapshot takes no name of MAX_PATH or more bytes.
    memcpy(d->cFileName, n.c_str(), n.size() + 1);
    return true;
  }
  return false;
}

}  // namespace
}  // namespace tl

using namespace tl;

extern "C" {

// Splits the pattern into folder and leaf, maps only the folder to the host, then snapshots the
// matching names and returns the first through Emit.
HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  size_t n = strnlen(pattern, MAX_PATH);
  if (n >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  if (IsDevicePath(pattern)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  std::string p(pattern, n);
  size_t cut = LastSeparator(p);
  std::string dirPart, leaf;
  if (cut == std::string::npos) {
    if (p.size() >= 2 && p[1] == ':') {
      dirPart = p.substr(0, 2);
      leaf = p.substr(2);
    } else {
      dirPart.assign(1, '.');
      leaf = p;
    }
  } else {
    // The separator stays with the folder: "C:\*.txt" gives "C:\", whereas a bare "C:" would mean
    // the drive's current folder.
    dirPart = p.substr(0, cut == 0 ? 1 : cut + 1);
    leaf = p.substr(cut + 1);
  }
  // "C:*.txt" searches "C:.", the current folder of that drive.
  if (dirPart.size() == 2 && dirPart[1] == ':') dirPart += '.';
  for (size_t i = 0; i < leaf.size(); ++i) {
    char c = leaf[i];
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x81 && u <= 0xFE && i + 1 < leaf.size()) {  // double-byte character: its trail may be '|'
      ++i;
      continue;
    }
    if (u < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|') {
      SetLastError(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    }
  }
  while (!leaf.empty() && leaf.back() == ' ') leaf.pop_back();
  // A pattern ending in a separator, such as "C:\Data\", has no leaf and fails here.
  if (leaf.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string full, host;
  DWORD err;
  if (!FullWindowsPath(dirPart.c_str(), &full, &err) || !MapFullPath(full, &host, &err)) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto f = std::make_shared<FindObject>();
  f->dir = host;
  std::vector<std::string> entries;
  if (DIR* d = opendir(host.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || name.size() >= MAX_PATH) continue;
      if (WildcardMatch(leaf, name)) entries.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order, so sorting makes the listing repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  // A drive root such as "C:\" is exactly three characters long.
  if (full.size() > 3) {  // folders other than a drive root list "." and ".."
    for (const char* dot : {".", ".."})
      if (WildcardMatch(leaf, dot)) f->names.push_back(dot);
  }
  f->names.insert(f->names.end(), entries.begin(), entries.end());
  // Runs before the handle is allocated, so a search without results has no handle to release.
  if (!Emit(*f, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = AllocHandle(f);
  if (!h) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL WINAPI FindNextFileA(HANDLE h, LPWIN32_FIND_DATAA data) {
  auto f = LookupAs<FindObject>(h, ObjKind::FindFile);
  if (!f) return FALSE;
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  // The cursor stays at the end, so further calls fail the same way.
  if (!Emit(*f, data)) return Fail(ERROR_NO_MORE_FILES);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE h) {
  // The kind check comes first so that a handle of another kind is not freed here.
  if (!LookupAs<FindObject>(h, ObjKind::FindFile)) return FALSE;
  return FreeHandle(h) ? TRUE : FALSE;
}

}  // extern "C"
