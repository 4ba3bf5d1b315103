#include "src/fileshare.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "internal/root.h"
#include "win/errors.h"
#include "win/file.h"

namespace tl {
namespace {

// One record of the shared table; kind 0 marks a free slot.
struct Entry {
  int32_t pid;
  uint32_t kind;   // 1 = open file, 2 = current directory
  uint64_t start;  // start time of the process (guards against pid reuse)
  uint64_t dev;
  uint64_t ino;
  uint32_t rights;
  uint32_t share;
  uint64_t serial;
  uint8_t pad[16];
};
static_assert(sizeof(Entry) == 64);

// After the records: one past the highest slot ever taken. Slots are taken
// lowest first, so the few in use sit at the start and a scan stops there
// instead of reading all 8192 records (half a megabyte) at every open. Read
// as outside input: a value past the table means the whole table.
struct Tail {
  uint32_t used;
  uint8_t pad[60];
};
static_assert(sizeof(Tail) == 64);

constexpr uint32_t kOpen = 1, kCwd = 2;
constexpr size_t kEntries = 8192;
constexpr size_t kTableBytes = kEntries * sizeof(Entry) + sizeof(Tail);

uint64_t StartTimeOf(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = fopen(path, "re");
  if (!f) return 0;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* p = strrchr(buf, ')');  // the command name may hold blanks
  if (!p) return 0;
  // fields after the name: state(3) ... starttime(22)
  int field = 2;
  for (++p; *p && field < 21; ++p)
    if (*p == ' ') ++field;
  return strtoull(p, nullptr, 10);
}

bool Alive(const Entry& e) {
  if (e.pid <= 0) return false;
  if (kill(e.pid, 0) != 0 && errno != EPERM) return false;
  return StartTimeOf(e.pid) == e.start;
}

struct Table {
  std::mutex mu;  // flock does not exclude threads sharing one descriptor
  int fd = -1;
  Entry* entries = nullptr;
  Tail* tail = nullptr;
  pid_t pid = 0;
  uint64_t start = 0;
  uint64_t nextSerial = 1;
  int cwdSlot = -1;
};

Table& T() {
  static Table* t = new Table;
  return *t;
}

// Locks the table for this thread and process; the table is mapped on first use.
class Locked {
 public:
  Locked() : t_(T()), g_(t_.mu) {
    if (getpid() != t_.pid) {  // first use, or a forked child
      if (t_.entries) munmap(t_.entries, kTableBytes);
      if (t_.fd >= 0) close(t_.fd);
      t_.entries = nullptr;
      t_.cwdSlot = -1;
      t_.pid = getpid();
      t_.start = StartTimeOf(t_.pid);
      std::string path = StateDir() + "/files.tbl";
      t_.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (t_.fd >= 0 && flock(t_.fd, LOCK_EX) == 0) {
        struct stat st;
        if (fstat(t_.fd, &st) == 0 &&
            (static_cast<size_t>(st.st_size) >= kTableBytes || ftruncate(t_.fd, kTableBytes) == 0)) {
          void* m = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, t_.fd, 0);
          if (m != MAP_FAILED) {
            t_.entries = static_cast<Entry*>(m);
            t_.tail = reinterpret_cast<Tail*>(t_.entries + kEntries);
          }
        }
        flock(t_.fd, LOCK_UN);
      }
    }
    ok_ = t_.entries && flock(t_.fd, LOCK_EX) == 0;
  }
  ~Locked() {
    if (ok_) flock(t_.fd, LOCK_UN);
  }
  bool ok() const { return ok_; }
  Table& t() { return t_; }

 private:
  Table& t_;
  std::lock_guard<std::mutex> g_;
  bool ok_ = false;
};

// Windows' rule: each side's access must be allowed by the other side's share mode.
bool Conflict(uint32_t rightsA, uint32_t shareA, uint32_t rightsB, uint32_t shareB) {
  return (rightsA & ~shareB) != 0 || (rightsB & ~shareA) != 0;
}

size_t Used(const Table& t) { return std::min<size_t>(t.tail->used, kEntries); }

// A free slot, marked as used. Records left behind by dead processes are
// taken back only when no slot is free: telling a live process from a dead
// one reads /proc, which every open would otherwise do for each record of
// another process before the first free slot.
int FreeSlot(Table& t) {
  const size_t used = Used(t);
  for (size_t i = 0; i < used; ++i)
    if (t.entries[i].kind == 0) return static_cast<int>(i);
  if (used < kEntries) {
    if (t.tail->used <= used) t.tail->used = static_cast<uint32_t>(used + 1);
    return static_cast<int>(used);
  }
  for (size_t i = 0; i < kEntries; ++i) {
    Entry& e = t.entries[i];
    if (e.kind == 0) return static_cast<int>(i);
    if (e.pid != t.pid && !Alive(e)) {  // left behind by a dead process
      memset(&e, 0, sizeof e);
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Entries of live processes for id, dead ones cleared on the way.
template <class F>
void ForEachLive(Table& t, uint32_t kind, FileId id, F f) {
  const size_t used = Used(t);
  for (size_t i = 0; i < used; ++i) {
    Entry& e = t.entries[i];
    if (e.kind != kind || e.dev != id.dev || e.ino != id.ino) continue;
    if (e.pid != t.pid && !Alive(e)) {
      memset(&e, 0, sizeof e);
      continue;
    }
    f(e);
  }
}

bool ConflictsLocked(Table& t, FileId id, uint32_t rights, uint32_t share) {
  bool bad = false;
  ForEachLive(t, kOpen, id, [&](Entry& e) { bad = bad || Conflict(rights, share, e.rights, e.share); });
  return bad;
}

uint32_t ShareBits(DWORD shareMode) {
  static_assert(kShareRead == FILE_SHARE_READ && kShareWrite == FILE_SHARE_WRITE && kShareDelete == FILE_SHARE_DELETE);
  return shareMode & (kShareRead | kShareWrite | kShareDelete);
}

constexpr const char* kAttrName = "user.tl.attr";
constexpr DWORD kStoredAttrs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Side table for file systems without user xattrs: one small file per inode.
std::string SidePath(const struct stat& st) {
  std::string dir = StateDir() + "/attrs";
  MakeHostDirs(dir);
  char name[64];
  snprintf(name, sizeof name, "/%llx-%llx", static_cast<unsigned long long>(st.st_dev),
           static_cast<unsigned long long>(st.st_ino));
  return dir + name;
}

}  // namespace

uint32_t AccessRights(DWORD a) {
  uint32_t r = 0;
  if (a & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE)) r |= kShareRead;
  if (a & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) r |= kShareWrite;
  if (a & (DELETE | GENERIC_ALL)) r |= kShareDelete;
  return r;
}

uint64_t ShareOpen(FileId id, uint32_t rights, DWORD shareMode, bool force, DWORD* err) {
  Locked l;
  if (!l.ok()) {
    *err = ERROR_TOO_MANY_OPEN_FILES;
    return 0;
  }
  Table& t = l.t();
  uint32_t share = ShareBits(shareMode);
  if (!force && ConflictsLocked(t, id, rights, share)) {
    *err = ERROR_SHARING_VIOLATION;
    return 0;
  }
  int slot = FreeSlot(t);
  if (slot < 0) {
    *err = ERROR_TOO_MANY_OPEN_FILES;
    return 0;
  }
  uint64_t serial = t.nextSerial++;
  t.entries[slot] = Entry{t.pid, kOpen, t.start, id.dev, id.ino, rights, share, serial, {}};
  return (serial << 16) | static_cast<uint64_t>(slot) | (1ull << 63);
}

void ShareClose(uint64_t token) {
  if (!token) return;
  Locked l;
  if (!l.ok()) return;
  Table& t = l.t();
  size_t slot = token & 0xFFFF;
  uint64_t serial = (token & ~(1ull << 63)) >> 16;
  if (slot >= kEntries) return;
  Entry& e = t.entries[slot];
  if (e.kind == kOpen && e.pid == t.pid && e.serial == serial) memset(&e, 0, sizeof e);
}

bool ShareConflicts(FileId id, uint32_t rights, DWORD shareMode) {
  Locked l;
  return l.ok() && ConflictsLocked(l.t(), id, rights, ShareBits(shareMode));
}

void RegisterCurrentDirectory(const std::string& hostPath) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return;
  Locked l;
  if (!l.ok()) return;
  Table& t = l.t();
  if (t.cwdSlot >= 0) {
    Entry& old = t.entries[t.cwdSlot];
    if (old.kind == kCwd && old.pid == t.pid) memset(&old, 0, sizeof old);
    t.cwdSlot = -1;
  }
  int slot = FreeSlot(t);
  if (slot < 0) return;
  t.entries[slot] =
      Entry{t.pid, kCwd, t.start, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0, 0, 0, {}};
  t.cwdSlot = slot;
}

bool IsSomeCurrentDirectory(FileId id) {
  Locked l;
  if (!l.ok()) return false;
  bool found = false;
  ForEachLive(l.t(), kCwd, id, [&](Entry&) { found = true; });
  return found;
}

bool GetHostAttributes(const std::string& hostPath, DWORD* attrs) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return false;
  bool dir = S_ISDIR(st.st_mode);
  uint32_t v = 0;
  ssize_t n = getxattr(hostPath.c_str(), kAttrName, &v, sizeof v);
  bool have = n == static_cast<ssize_t>(sizeof v);
  if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
    int fd = open(SidePath(st).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      have = read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v);
      close(fd);
    }
  }
  // A file the layer never marked reads as a freshly copied one.
  if (!have) v = dir ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  v &= kStoredAttrs;
  if (dir) v |= FILE_ATTRIBUTE_DIRECTORY;
  // A link to a folder is a reparse point; a link to a file (mkroot's
  // module links) stays a plain file of the root.
  struct stat link;
  if (dir && lstat(hostPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) v |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (v == 0) v = FILE_ATTRIBUTE_NORMAL;
  *attrs = v;
  return true;
}

bool SetHostAttributes(const std::string& hostPath, DWORD attrs) {
  uint32_t v = attrs & kStoredAttrs;
  if (setxattr(hostPath.c_str(), kAttrName, &v, sizeof v, 0) == 0) return true;
  if (errno != ENOTSUP && errno != EOPNOTSUPP) return false;
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return false;
  std::string side = SidePath(st);
  std::string tmp = side + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = write(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v);
  close(fd);
  return ok && rename(tmp.c_str(), side.c_str()) == 0;
}

void DropHostAttributes(const std::string& hostPath) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0 || st.st_nlink > 1) return;
  if (getxattr(hostPath.c_str(), kAttrName, nullptr, 0) < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
    unlink(SidePath(st).c_str());
}

}  // namespace tl
