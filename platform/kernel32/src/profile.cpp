// Private-profile (INI) files. Every call reads the file afresh, so all
// processes see one state; writes edit the lines in place (comments and
// layout kept), go to a temporary file renamed over the old one, and are
// serialised across processes by an flock on a lock file under the state
// folder.
#include "win/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "internal/changes.h"
#include "internal/paths.h"
#include "internal/root.h"
#include "src/filelinks.h"
#include "src/fileshare.h"
#include "win/errors.h"
#include "win/file.h"
#include "win/sysinfo.h"

namespace tl {
namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// The text member is what Serialise writes back; name and value are parsed copies used for
// lookups. Changing name or value alone leaves the file as it was, so an edit has to replace the
// whole Line through ParseLine.
struct Line {
  std::string text;  // without the line end
  // Other covers blank lines and comments. Lookups pass over them, but they keep their place in
  // the list and so survive a write.
  enum Kind { Other, Section, Key } kind = Other;
  std::string name;   // section or key name, trimmed
  std::string value;  // key value, trimmed
};

struct Ini {
  std::vector<Line> lines;
  // Stands for an empty file, a new one and one whose single line has no end; Parse switches it to
  // a bare newline when the data shows that style.
  std::string eol = "\r\n";
  // False whenever the file could not be read, not just when it is missing; the writers look at
  // the error code as well to tell the two apart.
  bool existed = false;
};

// A semicolon starts a comment only at the front of a line. "  Size = 10 ; x" becomes the key
// "Size" with the value "10 ; x", while the text keeps the original spacing.
Line ParseLine(std::string text) {
  Line l;
  l.text = std::move(text);
  std::string t = Trim(l.text);
  if (t.empty() || t[0] == ';') return l;
  if (t[0] == '[') {
    size_t close = t.find(']');
    l.kind = Line::Section;
    // "[ Main ] x" gives the name "Main": what follows the bracket is ignored here but stays in
    // the text. With no closing bracket the rest of the line is the name.
    l.name = Trim(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return l;
  }
  l.kind = Line::Key;
  size_t eq = t.find('=');
  // The first equals sign splits the line, so "a=b=c" is key "a" with value "b=c". Without one, eq
  // is npos, the whole line becomes the name and the value stays empty.
  l.name = Trim(std::string_view(t).substr(0, eq));
  if (eq != std::string::npos) l.value = Trim(std::string_view(t).substr(eq + 1));
  return l;
}

Ini Parse(const std::string& data, bool existed) {
  Ini ini;
  ini.existed = existed;
  // One CRLF anywhere makes the whole file CRLF on the next write, so mixed line ends are evened
  // out; a bare newline is chosen only when no CRLF occurs.
  if (data.find("\r\n") == std::string::npos && data.find('\n') != std::string::npos) ini.eol = "\n";
  size_t pos = 0;
  // The loop stops once pos reaches the end, so "a=1\n" yields one line and not a second, empty
  // one. That keeps repeated writes from growing the file.
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    std::string line = data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // The carriage return belongs to the line end, which Serialise adds again; left in the text it
    // would be doubled.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ini.lines.push_back(ParseLine(std::move(line)));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return ini;
}

// The last line gets a line end too, so a file that lacked one gains it on its first write.
std::string Serialise(const Ini& ini) {
  std::string out;
  for (const Line& l : ini.lines) {
    out += l.text;
    out += ini.eol;
  }
  return out;
}

// [begin, end) of the lines of a section's body; begin is the header index.
// The caller's name counts without the blanks around it, as in the file.
bool FindSection(const Ini& ini, std::string_view name, size_t* header, size_t* end) {
  // The first section with a matching name wins, and a later one of the same name is not reached.
  // On false, header and end are left unset, so callers must test the result before using them.
  std::string want = Trim(name);
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    if (ini.lines[i].kind == Line::Section && EqualNoCase(ini.lines[i].name, want)) {
      size_t j = i + 1;
      while (j < ini.lines.size() && ini.lines[j].kind != Line::Section) ++j;
      *header = i;
      *end = j;
      return true;
    }
  }
  return false;
}

// Returns an index into ini.lines, not an offset within the section, so callers can edit or erase
// the line directly. With duplicate keys the first one counts; -1 means none.
long FindKey(const Ini& ini, size_t header, size_t end, std::string_view key) {
  std::string want = Trim(key);
  for (size_t i = header + 1; i < end; ++i)
    if (ini.lines[i].kind == Line::Key && EqualNoCase(ini.lines[i].name, want)) return static_cast<long>(i);
  return -1;
}

std::string WindowsFolder() {
  char buf[MAX_PATH];
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  // A result as large as the buffer or larger means that the path did not fit and the buffer holds
  // no usable name, so the fixed folder stands in, as it does for a failed call.
  if (n == 0 || n >= sizeof buf) return "C:\\WINDOWS";
  return std::string(buf, n);
}

// Host path of an INI file name; a bare name lives in the Windows folder.
bool IniPath(LPCSTR file, std::string* host, DWORD* err) {
  if (!file || !*file) {
    *err = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (IsDevicePath(file)) {
    *err = ERROR_INVALID_NAME;
    return false;
  }
  std::string name = file;
  // Any slash, backslash or colon marks a name with a path of its own, which is mapped as given.
  // "app.ini" has none and so becomes "C:\WINDOWS\app.ini" when that is the Windows folder.
  if (name.find_first_of("\\/:") != std::string::npos) return MapPath(name.c_str(), host, err);
  // The Windows folder always exists on a real machine; a fresh root may lack it.
  std::string dir;
  if (!MapPath(WindowsFolder().c_str(), &dir, err) || !MakeHostDirs(dir)) return false;
  return MapPath((WindowsFolder() + "\\" + name).c_str(), host, err);
}

// Cross-process lock for one INI file (shared for reads, exclusive for writes).
class FileLock {
 public:
  FileLock(const std::string& host, bool exclusive) {
    std::string dir = StateDir() + "/inilocks";
    MakeHostDirs(dir);
    char name[32];
    // The path's hash names the lock file. Two INI files with the same hash share a lock, which
    // costs some waiting but mixes no data. A slash, 16 digits and the terminator take 18 of the
    // 32 bytes.
    snprintf(name, sizeof name, "/%016zx", std::hash<std::string>{}(host));
    fd_ = open((dir + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A signal can end the wait before the lock is granted, so an interrupted flock is tried
    // again.
    if (fd_ >= 0)
      while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
  }
  // Closing the descriptor releases the lock, so the object's scope is the locked stretch.
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

bool ReadAll(const std::string& host, std::string* out, DWORD* err) {
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = ErrnoToWin(errno, host);
    return false;
  }
  struct stat st;
  // Opening a folder for reading succeeds on Linux, so folders have to be recognised here and
  // refused.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    *err = ERROR_ACCESS_DENIED;
    return false;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Hands back a usable Ini even on failure: it is then empty, with existed false and the reason in
// err. Readers can go on to their defaults, while writers must check both before they store.
Ini Load(const std::string& host, DWORD* err) {
  std::string data;
  *err = ERROR_SUCCESS;
  bool ok = ReadAll(host, &data, err);
  return Parse(data, ok);
}

// Call with the exclusive FileLock held since before the matching Load; otherwise another writer's
// change made in between would be overwritten.
bool Store(const std::string& host, const Ini& ini, DWORD* err) {
  if (!FolderInRoot(host)) {  // the file is rewritten beside itself
    *err = ERROR_ACCESS_DENIED;
    return false;
  }
  struct stat st;
  bool existed = stat(host.c_str(), &st) == 0;
  DWORD attrs = 0;
  if (existed) {
    GetHostAttributes(host, &attrs);
    // A rename needs write permission on the folder, not on the file it replaces, so the read-only
    // attribute would have no effect without this test.
    if (attrs & FILE_ATTRIBUTE_READONLY) {
      *err = ERROR_ACCESS_DENIED;
      return false;
    }
    // Device and inode identify the file however its path was spelled, which is what the check
    // against other openers needs.
    FileId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (ShareConflicts(id, kShareWrite, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
      *err = ERROR_SHARING_VIOLATION;
      return false;
    }
  }
  size_t slash = host.rfind('/');
  // For "/r/app.ini" in process 42 this gives "/r/.app.ini.tl-42". Being in the same folder keeps
  // the rename within one file system, where it is atomic.
  std::string tmp = host.substr(0, slash + 1) + "." + host.substr(slash + 1) + ".tl-" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *err = ErrnoToWin(errno, host);
    return false;
  }
  std::string data = Serialise(ini);
  size_t off = 0;
  bool ok = true;
  // A write may take just part of the data, so off moves on by what was accepted until nothing is
  // left.
  while (off < data.size()) {
    ssize_t w = write(fd, data.data() + off, data.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    off += static_cast<size_t>(w);
  }
  // The rename makes the write whole for every process, and for one killed
  // at any point; the file is not forced to the disk as well (half a
  // millisecond to a few per write), as no caller must outlive a lost machine.
  ok = (close(fd) == 0) && ok;
  // The old attributes go onto the temporary file before the rename, so the new file does not
  // appear without them.
  if (ok && existed) SetHostAttributes(tmp, attrs & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL));
  if (ok && existed) DropHostAttributes(host);
  if (!ok || rename(tmp.c_str(), host.c_str()) != 0) {
    *err = ErrnoToWin(errno ? errno : EIO, host);
    // Until the rename succeeds the old contents are still under the real name, so giving up means
    // removing just the temporary file.
    unlink(tmp.c_str());
    return false;
  }
  if (!existed) SetHostAttributes(host, FILE_ATTRIBUTE_ARCHIVE);
  return true;
}

// Copies one string with truncation: at most size-1 bytes and a terminator.
DWORD CopyString(const std::string& s, LPSTR buf, DWORD size) {
  // The size must be at least 1, as size - 1 would wrap round at 0; the callers return early for
  // that. With size 4, "hello" is stored as "hel" and 3 is returned.
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  memcpy(buf, s.data(), n);
  buf[n] = 0;
  return static_cast<DWORD>(n);
}

// Copies a list of zero-terminated strings and the final zero; when it does
// not fit, the list is cut and ends with two zeros, and size-2 is returned.
DWORD CopyList(const std::vector<std::string>& items, LPSTR buf, DWORD size) {
  std::string all;
  for (const std::string& s : items) {
    all += s;
    all.push_back('\0');
  }
  // With room for one byte there is no space for two zeros, and size - 2 below would wrap round.
  if (size < 2) {
    buf[0] = 0;
    return 0;
  }
  if (all.empty()) {
    buf[0] = buf[1] = 0;
    return 0;
  }
  // "a" and "bc" join to 5 bytes with their zeros and need a size of 6, returning 5. With size 5,
  // three bytes are copied, "a", its zero and "b", then two zeros, and 3 is returned.
  if (all.size() + 1 <= size) {
    memcpy(buf, all.data(), all.size());
    buf[all.size()] = 0;
    return static_cast<DWORD>(all.size());
  }
  memcpy(buf, all.data(), size - 2);
  buf[size - 2] = 0;
  buf[size - 1] = 0;
  return size - 2;
}

// Takes off one pair of matching quotes, single or double. A lone quote or an unequal pair stays,
// and the length test stops a single character from matching itself.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

// Null counts as having no break, so optional arguments can be passed without a test of their own.
bool HasLineBreak(LPCSTR s) { return s && strpbrk(s, "\r\n") != nullptr; }

bool Fail(DWORD err) {
  SetLastError(err);
  return false;
}

}  // namespace
}  // namespace tl

using namespace tl;

extern "C" {

DWORD WINAPI GetPrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR def, LPSTR buf, DWORD size, LPCSTR file) {
  if (!buf || size == 0) return 0;
  std::string host;
  DWORD err;
  Ini ini;
  // If the path cannot be resolved, ini stays empty and err holds the reason, so the code below
  // ends in an empty list or the caller's default. The lock lasts just for the load, since the
  // rest works on the copy in memory.
  if (IniPath(file, &host, &err)) {
    FileLock lock(host, false);
    ini = Load(host, &err);
  }
  // A null section asks for the section names, whatever key holds; a null key further down asks
  // for the key names of one section.
  if (!app) {
    std::vector<std::string> names;
    for (const Line& l : ini.lines)
      if (l.kind == Line::Section) names.push_back(l.name);
    SetLastError(err);
    return CopyList(names, buf, size);
  }
  size_t header, end;
  bool haveSection = FindSection(ini, app, &header, &end);
  if (!key) {
    std::vector<std::string> keys;
    if (haveSection)
      for (size_t i = header + 1; i < end; ++i)
        if (ini.lines[i].kind == Line::Key) keys.push_back(ini.lines[i].name);
    SetLastError(err);
    return CopyList(keys, buf, size);
  }
  long at = haveSection ? FindKey(ini, header, end, key) : -1;
  if (at >= 0) {
    SetLastError(ERROR_SUCCESS);
    return CopyString(Unquote(ini.lines[at].value), buf, size);
  }
  std::string d = def ? def : "";
  while (!d.empty() && d.back() == ' ') d.pop_back();
  // A missing key sets an error even when the file was read well, so a caller can tell its own
  // default from a stored value that happens to be equal.
  SetLastError(err != ERROR_SUCCESS ? err : ERROR_FILE_NOT_FOUND);
  return CopyString(d, buf, size);
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR app, LPCSTR key, INT def, LPCSTR file) {
  if (!app || !key) return static_cast<UINT>(def);
  char buf[64];
  DWORD n = GetPrivateProfileStringA(app, key, "", buf, sizeof buf, file);
  // A key with an empty value also gives the default, whereas a value that starts with no digit,
  // such as "abc", gives 0.
  if (n == 0) return static_cast<UINT>(def);
  const char* p = buf;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  uint64_t v = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (p += 2;; ++p) {
      int d = (*p >= '0' && *p <= '9')   ? *p - '0'
              : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10
              : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10
                                         : -1;
      if (d < 0) break;
      // Masking at each step keeps the low 32 bits, so long input wraps: "0x1FFFFFFFF" gives
      // 0xFFFFFFFF.
      v = (v << 4 | static_cast<uint64_t>(d)) & 0xFFFFFFFFull;
    }
  } else {
    // Reading stops at the first character that is no digit, so "12abc" gives 12, and "4294967297"
    // wraps to 1.
    for (; *p >= '0' && *p <= '9'; ++p) v = (v * 10 + static_cast<uint64_t>(*p - '0')) & 0xFFFFFFFFull;
  }
  UINT r = static_cast<UINT>(v);
  // Unsigned subtraction gives the two's complement: "-5" returns 4294967291, which is -5 when
  // read as an INT.
  return neg ? 0u - r : r;
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (!app && !key && !value) return TRUE;  // flush: every write is already in the file
  if (!app) return Fail(ERROR_INVALID_PARAMETER);
  ChangeCall change("WritePrivateProfileStringA", std::string(file ? file : "win.ini") + " [" + app + "]");
  // A name or value that would start a line of its own would rewrite the file's structure.
  if (HasLineBreak(app) || strchr(app, ']') || HasLineBreak(key) || HasLineBreak(value) ||
      (key && (strchr(key, '=') || Trim(key).empty() || Trim(key)[0] == '[' || Trim(key)[0] == ';')))
    return Fail(ERROR_INVALID_PARAMETER);
  std::string host;
  DWORD err;
  if (!IniPath(file, &host, &err)) return Fail(err);
  // Held until the function returns, so loading, editing and storing form one step for other
  // writers.
  FileLock lock(host, true);
  Ini ini = Load(host, &err);
  // Only a missing file may be treated as empty. After any other failure, storing would replace
  // contents that were never seen.
  if (!ini.existed && err != ERROR_FILE_NOT_FOUND) return Fail(err);
  size_t header, end;
  bool haveSection = FindSection(ini, app, &header, &end);
  if (!key) {
    if (!haveSection) return TRUE;
    // Removes the header and everything up to the next header, comments and blank lines included.
    ini.lines.erase(ini.lines.begin() + header, ini.lines.begin() + end);
  } else if (!value) {
    long at = haveSection ? FindKey(ini, header, end, key) : -1;
    if (at < 0) return TRUE;
    ini.lines.erase(ini.lines.begin() + at);
  } else {
    std::string k = Trim(key);
    if (haveSection) {
      long at = FindKey(ini, header, end, k);
      if (at >= 0) {
        Line& l = ini.lines[at];
        // Keeps the file's spelling of the key but not the spacing: "Size = 1" set through "SIZE"
        // to 5 becomes "Size=5".
        l = ParseLine(l.name + "=" + value);
      } else {
        // With the header at 0, keys at 1 and 2, a blank line at 3 and end 4, pos becomes 3, so
        // the new key joins the others and the blank line still separates the next section.
        size_t pos = end;  // after the section's last non-blank line
        while (pos > header + 1 && Trim(ini.lines[pos - 1].text).empty()) --pos;
        ini.lines.insert(ini.lines.begin() + pos, ParseLine(k + "=" + value));
      }
    } else {
      // Sets the new section off with a blank line, unless the file is empty or already ends in
      // one.
      if (!ini.lines.empty() && !Trim(ini.lines.back().text).empty()) ini.lines.push_back(ParseLine(""));
      ini.lines.push_back(ParseLine("[" + Trim(app) + "]"));
      ini.lines.push_back(ParseLine(k + "=" + value));
    }
  }
  if (!Store(host, ini, &err)) return Fail(err);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetPrivateProfileSectionA(LPCSTR app, LPSTR buf, DWORD size, LPCSTR file) {
  if (!buf || size == 0) return 0;
  if (!app) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return CopyList({}, buf, size);
  }
  std::string host;
  DWORD err;
  Ini ini;
  if (IniPath(file, &host, &err)) {
    FileLock lock(host, false);
    ini = Load(host, &err);
  }
  std::vector<std::string> lines;
  size_t header, end;
  if (FindSection(ini, app, &header, &end))
    for (size_t i = header + 1; i < end; ++i)
      if (ini.lines[i].kind == Line::Key) lines.push_back(Trim(ini.lines[i].text));
  SetLastError(err);
  return CopyList(lines, buf, size);
}

BOOL WINAPI WritePrivateProfileSectionA(LPCSTR app, LPCSTR str, LPCSTR file) {
  if (!app) return Fail(ERROR_INVALID_PARAMETER);
  ChangeCall change("WritePrivateProfileSectionA", std::string(file ? file : "win.ini") + " [" + app + "]");
  // Deletion is handed over before this function takes its own lock. The called function locks the
  // same file, and calling it with the lock held would block for good.
  if (!str) return WritePrivateProfileStringA(app, nullptr, nullptr, file);
  if (HasLineBreak(app) || strchr(app, ']')) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<Line> body;
  // The input is a run of zero-terminated strings closed by an empty one, such as "a=1", "b=2",
  // "". All of it is checked before the file is touched, so bad input changes nothing.
  for (const char* p = str; *p; p += strlen(p) + 1) {
    if (HasLineBreak(p)) return Fail(ERROR_INVALID_PARAMETER);
    Line l = ParseLine(p);
    // A line that reads as a header would split the section in two. Comment lines are accepted and
    // stored.
    if (l.kind == Line::Section) return Fail(ERROR_INVALID_PARAMETER);
    body.push_back(std::move(l));
  }
  std::string host;
  DWORD err;
  if (!IniPath(file, &host, &err)) return Fail(err);
  FileLock lock(host, true);
  Ini ini = Load(host, &err);
  if (!ini.existed && err != ERROR_FILE_NOT_FOUND) return Fail(err);
  size_t header, end;
  if (FindSection(ini, app, &header, &end)) {
    size_t last = end;  // keep blank lines that separate it from the next section
    while (last > header + 1 && Trim(ini.lines[last - 1].text).empty()) --last;
    ini.lines.erase(ini.lines.begin() + header + 1, ini.lines.begin() + last);
    ini.lines.insert(ini.lines.begin() + header + 1, body.begin(), body.end());
  } else {
    if (!ini.lines.empty() && !Trim(ini.lines.back().text).empty()) ini.lines.push_back(ParseLine(""));
    ini.lines.push_back(ParseLine("[" + Trim(app) + "]"));
    ini.lines.insert(ini.lines.end(), body.begin(), body.end());
  }
  if (!Store(host, ini, &err)) return Fail(err);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR buf, DWORD size, LPCSTR file) {
  // The null section name selects the list of section names, with the same truncation rules.
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, buf, size, file);
}

DWORD WINAPI GetProfileStringA(LPCSTR app, LPCSTR key, LPCSTR def, LPSTR buf, DWORD size) {
  // A name without a path resolves to the Windows folder, so these three functions share one file
  // there.
  return GetPrivateProfileStringA(app, key, def, buf, size, "win.ini");
}

UINT WINAPI GetProfileIntA(LPCSTR app, LPCSTR key, INT def) { return GetPrivateProfileIntA(app, key, def, "win.ini"); }

BOOL WINAPI WriteProfileStringA(LPCSTR app, LPCSTR key, LPCSTR value) {
  return WritePrivateProfileStringA(app, key, value, "win.ini");
}

}  // extern "C"
