// The shared object table, process identity, handles of sync objects and the
// event, mutex and semaphore calls.
#include "internal/kobjects.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "internal/klocal.h"
#include "internal/process.h"
#include "internal/root.h"
#include "windows.h"

namespace tl {

// ---------------------------------------------------------------------------
// Process identity

namespace {

// Read by every thread, set by the first that asks: atomic, as several may
// set it at once (each to the same value).
struct Identity {
  std::atomic<int32_t> pid{0};
  std::atomic<uint64_t> start{0};
};

Identity& Self() {
  static Identity id;
  return id;
}

void ResetIdentityInChild() {
  Self().pid.store(0, std::memory_order_relaxed);
  Self().start.store(0, std::memory_order_relaxed);
}

// Fields of /proc/<pid>/stat after the command name: state and start time.
bool ReadProcStat(int32_t pid, char* state, uint64_t* start) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  char* p = strrchr(buf, ')');
  if (!p || p[1] != ' ') return false;
  p += 2;
  *state = *p;
  // Field 3 is the state; the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    p = strchr(p, ' ');
    if (!p) return false;
    ++p;
  }
  *start = strtoull(p, nullptr, 10);
  return true;
}

}  // namespace

int32_t SelfPid() {
  Identity& id = Self();
  int32_t pid = id.pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, ResetIdentityInChild); });
    pid = static_cast<int32_t>(getpid());
    id.pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

int32_t SelfTid() {
  thread_local int32_t tid = 0;
  thread_local int32_t forPid = 0;
  int32_t pid = SelfPid();
  if (tid == 0 || forPid != pid) {
    tid = static_cast<int32_t>(syscall(SYS_gettid));
    forPid = pid;
  }
  return tid;
}

uint64_t ProcessStartTime(int32_t pid) {
  if (pid <= 0) return 0;
  char state;
  uint64_t start;
  if (!ReadProcStat(pid, &state, &start)) return 0;
  if (state == 'Z' || state == 'X' || state == 'x') return 0;
  return start ? start : 1;
}

uint64_t SelfStartTime() {
  Identity& id = Self();
  int32_t pid = SelfPid();
  uint64_t start = id.start.load(std::memory_order_relaxed);
  if (start == 0) {
    const uint64_t s = ProcessStartTime(pid);
    start = s ? s : 1;
    id.start.store(start, std::memory_order_relaxed);
  }
  return start;
}

namespace {

// Processes found alive, each held by a pidfd: a pidfd names one process,
// never a later one given the same number, and polls readable once it has
// ended (a zombie included). Asking it costs one poll, where reading the
// start time from /proc costs an open, a read and a close; the window and
// object tables ask for every entry of another process they look at,
// thousands of times in one dialog.
struct Watched {
  int32_t pid;
  uint64_t start;
  int fd;
};
constexpr size_t kWatchedMax = 32;

std::mutex& WatchedLock() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::vector<Watched>& WatchedList() {
  static auto* list = new std::vector<Watched>;
  return *list;
}

bool Ended(int fd) {
  pollfd p{fd, POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return n != 0;  // readable, or the pidfd itself failed: ask /proc again
}

}  // namespace

bool ProcessAlive(int32_t pid, uint64_t start) {
  if (pid <= 0) return false;
  if (pid == SelfPid()) return start == SelfStartTime();
  std::lock_guard<std::mutex> g(WatchedLock());
  std::vector<Watched>& list = WatchedList();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].pid != pid) continue;
    if (list[i].start == start && !Ended(list[i].fd)) return true;
    close(list[i].fd);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  // The pidfd is taken before the start time is read: a match then means
  // the pidfd holds that very process.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  uint64_t s = ProcessStartTime(pid);
  const bool alive = s != 0 && s == start;
  if (fd >= 0 && alive) {
    if (list.size() >= kWatchedMax) {
      close(list.front().fd);
      list.erase(list.begin());
    }
    list.push_back(Watched{pid, start, fd});
  } else if (fd >= 0) {
    close(fd);
  }
  return alive;
}

// ---------------------------------------------------------------------------
// Shared state files

namespace {

struct StateHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t size;
  char bootId[48];
  std::atomic<uint32_t> ready;
  uint32_t pad[15];
};
constexpr size_t kStateHeaderSize = 128;
static_assert(sizeof(StateHeader) <= kStateHeaderSize);
constexpr uint32_t kStateVersion = 2;

std::string BootId() {
  static const std::string id = [] {
    std::string s;
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[64];
      ssize_t n = read(fd, buf, sizeof buf - 1);
      if (n > 0) s.assign(buf, static_cast<size_t>(n));
      close(fd);
    }
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (s.size() > 47) s.resize(47);
    return s;
  }();
  return id;
}

bool HeaderValid(const StateHeader* h, size_t total, uint32_t magic) {
  return h->magic == magic && h->version == kStateVersion && h->size == total &&
         strncmp(h->bootId, BootId().c_str(), sizeof h->bootId) == 0 && h->ready.load() == 1;
}

}  // namespace

void* MapSharedState(const char* fileName, size_t size, uint32_t magic, void (*init)(void* p)) {
  if (!fileName || !*fileName || strchr(fileName, '/')) return nullptr;
  const size_t total = kStateHeaderSize + size;
  const std::string path = StateDir() + "/" + fileName;
  const std::string lockPath = path + ".lock";
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lockFd < 0) return nullptr;
  while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  void* result = nullptr;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == total) {
      void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) {
        if (HeaderValid(static_cast<StateHeader*>(p), total, magic)) {
          result = static_cast<char*>(p) + kStateHeaderSize;
        } else {
          munmap(p, total);
        }
      }
    }
    close(fd);
  }
  if (!result) {
    // Build a new file beside the old one and rename it into place, so that
    // nobody ever maps a half-initialised table.
    std::string tmp = path + ".new." + std::to_string(getpid());
    fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (ftruncate(fd, static_cast<off_t>(total)) == 0) {
        void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
          auto* h = static_cast<StateHeader*>(p);
          h->magic = magic;
          h->version = kStateVersion;
          h->size = total;
          snprintf(h->bootId, sizeof h->bootId, "%s", BootId().c_str());
          if (init) init(static_cast<char*>(p) + kStateHeaderSize);
          h->ready.store(1);
          if (rename(tmp.c_str(), path.c_str()) == 0) {
            result = static_cast<char*>(p) + kStateHeaderSize;
          } else {
            munmap(p, total);
          }
        }
      }
      close(fd);
      if (!result) unlink(tmp.c_str());
    }
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  return result;
}

void InitSharedMutex(pthread_mutex_t* mu) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(mu, &a);
  pthread_mutexattr_destroy(&a);
}

void LockSharedMutex(pthread_mutex_t* mu) {
  int rc = pthread_mutex_lock(mu);
  if (rc == EOWNERDEAD) pthread_mutex_consistent(mu);
}

// ---------------------------------------------------------------------------
// The object table

namespace {

// How many slots a process has made that are not yet freed. An entry is
// taken again only once its count is back at 0, so the entry a slot names
// is always its maker's.
struct QuotaEntry {
  int32_t pid;
  uint32_t used;
  uint64_t start;
};
constexpr uint32_t kQuotaEntries = 256;  // processes holding slots they made, at one time

struct TableData {
  pthread_mutex_t mu;
  uint32_t hint;
  uint32_t pad;
  QuotaEntry quota[kQuotaEntries];
  // For each slot, a hash of its folded name (never 0) or 0: a name looked
  // for reads these 16 KiB instead of 4096 slots of some 600 bytes (2.4 MiB,
  // a page fault per few slots in a process that has not touched them).
  // Set before the name is written and cleared with the slot, so a named
  // slot always has its hash; a stale hash only costs one name comparison.
  uint32_t nameHash[kSlotCount];
  SlotData slots[kSlotCount];
};
constexpr uint32_t kTableMagic = 0x4B4F424Au;  // "KOBJ"

void InitTable(void* p) {
  auto* t = static_cast<TableData*>(p);
  InitSharedMutex(&t->mu);
  for (uint32_t i = 0; i < kSlotCount; ++i) t->slots[i].serial = 1;
}

TableData* Table() {
  static TableData* t =
      static_cast<TableData*>(MapSharedState("kobjects.tbl", sizeof(TableData), kTableMagic, InitTable));
  return t;
}

}  // namespace

bool TableAvailable() {
  if (Table()) return true;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return false;
}

namespace {
thread_local int g_tableDepth = 0;
}  // namespace

bool TableLockHeldHere() { return g_tableDepth > 0; }

TableLock::TableLock() : ok_(Table() != nullptr) {
  if (ok_) {
    LockSharedMutex(&Table()->mu);
    ++g_tableDepth;
  }
}

TableLock::~TableLock() {
  if (ok_) {
    --g_tableDepth;
    pthread_mutex_unlock(&Table()->mu);
  }
}

SlotData* SlotAt(uint32_t i) {
  TableData* t = Table();
  return t && i < kSlotCount ? &t->slots[i] : nullptr;
}

SlotData* LiveSlot(uint32_t i, uint32_t serial, ObjKind kind) {
  SlotData* s = SlotAt(i);
  if (!s || s->kind == 0 || s->serial != serial) return nullptr;
  if (kind != ObjKind(0) && s->kind != static_cast<uint32_t>(kind)) return nullptr;
  return s;
}

void BumpLocked(SlotData* s) {
  if (!s) return;
  __atomic_add_fetch(&s->wakeSeq, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&s->sleepers, __ATOMIC_SEQ_CST) > 0)
    syscall(SYS_futex, &s->wakeSeq, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void WatchSlotsLocked(const uint32_t* slots, size_t n, SlotWatch* w) {
  w->n = 0;
  for (size_t i = 0; i < n && w->n < kMaxWatchedSlots; ++i) {
    SlotData* s = SlotAt(slots[i]);
    if (!s || std::find(w->slot, w->slot + w->n, slots[i]) != w->slot + w->n) continue;
    // Counted before the lock is left, so no wake-up is missed.
    __atomic_add_fetch(&s->sleepers, 1, __ATOMIC_SEQ_CST);
    w->slot[w->n] = slots[i];
    w->seen[w->n] = __atomic_load_n(&s->wakeSeq, __ATOMIC_SEQ_CST);
    ++w->n;
  }
}

void SleepOnWatch(SlotWatch& w, const WakeWord* also, uint64_t maxNs) {
  if (maxNs > 0 && (w.n > 0 || also) && (!also || also->word->load() == also->seen)) {
    if (maxNs > 3600ull * 1000000000ull) maxNs = 3600ull * 1000000000ull;
    // One sleep on every word (all in files mapped shared, so not private).
    struct futex_waitv v[kMaxWatchedSlots + 1] = {};
    size_t k = 0;
    for (size_t i = 0; i < w.n; ++i, ++k) {
      v[k].val = w.seen[i];
      v[k].uaddr = reinterpret_cast<uintptr_t>(&SlotAt(w.slot[i])->wakeSeq);
      v[k].flags = FUTEX_32;
    }
    if (also) {
      v[k].val = also->seen;
      v[k].uaddr = reinterpret_cast<uintptr_t>(also->word);
      v[k].flags = FUTEX_32;
      ++k;
    }
    timespec abs;
    clock_gettime(CLOCK_MONOTONIC, &abs);
    uint64_t end = static_cast<uint64_t>(abs.tv_sec) * 1000000000ull + static_cast<uint64_t>(abs.tv_nsec) + maxNs;
    abs.tv_sec = static_cast<time_t>(end / 1000000000ull);
    abs.tv_nsec = static_cast<long>(end % 1000000000ull);
    if (syscall(SYS_futex_waitv, v, k, 0, &abs, CLOCK_MONOTONIC) < 0 && errno == ENOSYS) {
      // A kernel before 5.16: the first word alone, looking at the others
      // every 2 ms when there are others.
      uint64_t slice = k > 1 ? std::min<uint64_t>(maxNs, 2000000ull) : maxNs;
      timespec ts{static_cast<time_t>(slice / 1000000000ull), static_cast<long>(slice % 1000000000ull)};
      const uint32_t* first = reinterpret_cast<const uint32_t*>(v[0].uaddr);
      syscall(SYS_futex, first, FUTEX_WAIT, static_cast<uint32_t>(v[0].val), &ts, nullptr, 0);
    }
  }
  for (size_t i = 0; i < w.n; ++i) __atomic_sub_fetch(&SlotAt(w.slot[i])->sleepers, 1, __ATOMIC_SEQ_CST);
  w.n = 0;
}

namespace {

// Zeroes the slot but for its wake word and sleepers (its last fields).
void ClearSlotLocked(SlotData* s) {
  TableData* t = Table();
  if (s >= t->slots && s < t->slots + kSlotCount) t->nameHash[s - t->slots] = 0;
  memset(static_cast<void*>(s), 0, offsetof(SlotData, wakeSeq));
}

void FreeSlotLocked(SlotData* s) {
  if (s->quotaEntry > 0 && s->quotaEntry <= kQuotaEntries) {
    QuotaEntry& q = Table()->quota[s->quotaEntry - 1];
    if (q.used > 0) --q.used;
  }
  uint32_t serial = s->serial + 1;
  if (serial == 0) serial = 1;
  ClearSlotLocked(s);
  s->serial = serial;
  BumpLocked(s);  // its waiters find it gone
}

// Drops the references of holders that have died; frees the slot when none
// is left. True when the slot survives.
bool PruneDeadLocked(SlotData* s) {
  if (s->kind == 0) return false;
  int32_t self = SelfPid();
  for (SlotHolder& h : s->holders) {
    if (h.pid == 0 || h.pid == self) continue;
    if (!ProcessAlive(h.pid, h.start)) {
      s->refs = s->refs >= h.refs ? s->refs - h.refs : 0;
      h = SlotHolder{};
    }
  }
  if (s->refs == 0) {
    FreeSlotLocked(s);
    return false;
  }
  return true;
}

// This process's quota entry, taken when it has none; nullptr when every
// entry is in use (the process then makes slots uncounted).
QuotaEntry* SelfQuotaLocked(TableData* t, uint32_t* index) {
  static uint32_t cached = kQuotaEntries;  // guarded by the table lock
  const int32_t pid = SelfPid();
  const uint64_t start = SelfStartTime();
  auto mine = [&](uint32_t i) { return t->quota[i].pid == pid && t->quota[i].start == start; };
  if (cached < kQuotaEntries && mine(cached)) {
    *index = cached;
    return &t->quota[cached];
  }
  uint32_t free = kQuotaEntries;
  for (int pass = 0; pass < 2 && free == kQuotaEntries; ++pass) {
    if (pass == 1) {
      // Every entry counts slots: free those only dead processes still hold,
      // which gives the entries of dead makers back.
      for (uint32_t i = 0; i < kSlotCount; ++i) PruneDeadLocked(&t->slots[i]);
    }
    for (uint32_t i = 0; i < kQuotaEntries; ++i) {
      if (mine(i)) {
        free = i;
        break;
      }
      if (free == kQuotaEntries && t->quota[i].used == 0) free = i;
    }
  }
  if (free == kQuotaEntries) return nullptr;
  QuotaEntry& q = t->quota[free];
  if (!mine(free)) q = QuotaEntry{pid, 0, start};
  cached = *index = free;
  return &q;
}

}  // namespace

uint32_t SelfSlotsInUse() {
  TableLock lock;
  if (!lock.ok()) return 0;
  TableData* t = Table();
  for (uint32_t i = 0; i < kSlotCount; ++i) PruneDeadLocked(&t->slots[i]);
  uint32_t index;
  QuotaEntry* q = SelfQuotaLocked(t, &index);
  return q ? q->used : 0;
}

bool AddRefLocked(uint32_t slot, int32_t pid, uint64_t start, DWORD* err) {
  SlotData* s = SlotAt(slot);
  if (!s || s->kind == 0) {
    *err = ERROR_INVALID_HANDLE;
    return false;
  }
  for (int pass = 0; pass < 2; ++pass) {
    SlotHolder* free = nullptr;
    for (SlotHolder& h : s->holders) {
      if (h.pid == pid && h.start == start && h.refs > 0) {
        if (h.refs == UINT32_MAX || s->refs == UINT32_MAX) break;
        ++h.refs;
        ++s->refs;
        return true;
      }
      if (h.pid == 0 && !free) free = &h;
    }
    if (free) {
      *free = SlotHolder{pid, 1, start};
      ++s->refs;
      return true;
    }
    if (pass == 0 && !PruneDeadLocked(s)) break;
  }
  *err = ERROR_NOT_ENOUGH_MEMORY;
  return false;
}

void ReleaseLocked(uint32_t slot, uint32_t serial) {
  SlotData* s = LiveSlot(slot, serial);
  if (!s) return;
  int32_t pid = SelfPid();
  uint64_t start = SelfStartTime();
  for (SlotHolder& h : s->holders) {
    if (h.pid == pid && h.start == start && h.refs > 0) {
      if (--h.refs == 0) h = SlotHolder{};
      if (s->refs > 0) --s->refs;
      break;
    }
  }
  if (s->refs == 0) FreeSlotLocked(s);
}

bool AllocSlotLocked(ObjKind kind, uint32_t* slot, uint32_t* serial, DWORD* err) {
  TableData* t = Table();
  if (!t) {
    *err = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  uint32_t quotaIndex = 0;
  QuotaEntry* quota = SelfQuotaLocked(t, &quotaIndex);
  if (quota && quota->used >= kProcessSlotQuota) {
    // Slots this process made may live on only through references of
    // processes that ended (a child that inherited a handle): drop those.
    for (uint32_t i = 0; i < kSlotCount; ++i) PruneDeadLocked(&t->slots[i]);
    if (quota->used >= kProcessSlotQuota) {
      *err = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t begin = t->hint % kSlotCount;
    for (uint32_t k = 0; k < kSlotCount; ++k) {
      uint32_t i = (begin + k) % kSlotCount;
      SlotData* s = &t->slots[i];
      if (s->kind != 0) continue;
      uint32_t ser = s->serial ? s->serial : 1;
      ClearSlotLocked(s);
      s->serial = ser;
      s->kind = static_cast<uint32_t>(kind);
      s->refs = 1;
      s->holders[0] = SlotHolder{SelfPid(), 1, SelfStartTime()};
      if (quota) {
        ++quota->used;
        s->quotaEntry = quotaIndex + 1;
      }
      t->hint = (i + 1) % kSlotCount;
      *slot = i;
      *serial = ser;
      return true;
    }
    if (pass == 0) {
      // Full: reclaim the slots of processes that died without closing.
      for (uint32_t i = 0; i < kSlotCount; ++i) PruneDeadLocked(&t->slots[i]);
    }
  }
  *err = ERROR_NOT_ENOUGH_MEMORY;
  return false;
}

// ---------------------------------------------------------------------------
// Sync objects behind handles

SyncObject::~SyncObject() {
  if (core_) return;  // the core holds the object (and its slot once promoted)
  TableLock lock;
  if (lock.ok()) ReleaseLocked(slot_, serial_);
}

std::string SyncObject::InheritBlob() const {
  DWORD err = 0;
  if (!Promote(&err)) return {};  // a child can only reach the shared table
  return std::to_string(Slot()) + " " + std::to_string(Serial());
}

SyncObjectPtr SyncObject::Duplicate(DWORD* err) const { return CloneSync(*this, Kind(), err); }

SyncObjectPtr CloneSync(const SyncObject& o, ObjKind kind, DWORD* err) {
  if (o.Core()) return std::make_shared<SyncObject>(kind, o.Core());
  TableLock lock;
  if (!lock.ok() || !LiveSlot(o.Slot(), o.Serial())) {
    *err = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (!AddRefLocked(o.Slot(), SelfPid(), SelfStartTime(), err)) return nullptr;
  return std::make_shared<SyncObject>(kind, o.Slot(), o.Serial());
}

bool FoldObjectName(const char* name, std::string* folded, DWORD* err) {
  size_t len = strnlen(name, kObjNameMax + 2);
  if (len > kObjNameMax) {
    *err = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  const char* p = name;
  if (strncasecmp(p, "Global\\", 7) == 0) {
    p += 7;
  } else if (strncasecmp(p, "Local\\", 6) == 0) {
    p += 6;
  }
  std::string out;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(p); *c; ++c) {
    if (*c == '\\') {
      *err = ERROR_BAD_PATHNAME;
      return false;
    }
    if (*c >= 0x81 && *c <= 0xFE && c[1]) {  // double-byte character: kept exactly
      out += static_cast<char>(c[0]);
      out += static_cast<char>(c[1]);
      ++c;
      continue;
    }
    out += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
  }
  *folded = std::move(out);
  return true;
}

namespace {

// The slot where each name was last found or made, by folded name. A walk
// over every slot reads 4096 slots of some 600 bytes, a cache line each, for
// every named object opened (the spooler's store lock is opened on each
// record read); a name still in its slot is found there at once. Guarded by
// the table lock and checked against the slot itself, so a slot freed since,
// or holding another name (another root's table, another process's object),
// only sends the lookup back to the walk.
constexpr size_t kMaxNameHints = 256;
std::map<std::string, uint32_t, std::less<>>& NameHints() {
  static auto* hints = new std::map<std::string, uint32_t, std::less<>>;
  return *hints;
}

void HintNameLocked(const std::string& folded, uint32_t index) {
  auto& hints = NameHints();
  if (hints.size() >= kMaxNameHints && !hints.count(folded)) hints.clear();
  hints[folded] = index;
}

// True when the slot is in use and named `folded`; the name is read within
// its field whatever another process left there.
bool SlotNamedLocked(const SlotData* s, const std::string& folded) {
  if (s->kind == 0 || s->name[0] == '\0') return false;
  return strnlen(s->name, sizeof s->name) == folded.size() && memcmp(s->name, folded.data(), folded.size()) == 0;
}

// The hash a slot's name is filed under in TableData::nameHash (FNV-1a).
uint32_t NameHashOf(const std::string& folded) {
  uint32_t h = 2166136261u;
  for (unsigned char c : folded) h = (h ^ c) * 16777619u;
  return h ? h : 1;
}

// Finds a named object (dropping it first if only dead processes held it).
SlotData* FindNamedLocked(const std::string& folded, uint32_t* index) {
  TableData* t = Table();
  uint32_t found = kSlotCount;
  auto hint = NameHints().find(folded);
  if (hint != NameHints().end() && hint->second < kSlotCount && SlotNamedLocked(&t->slots[hint->second], folded))
    found = hint->second;
  const uint32_t hash = NameHashOf(folded);
  for (uint32_t i = 0; found == kSlotCount && i < kSlotCount; ++i)
    if (t->nameHash[i] == hash && SlotNamedLocked(&t->slots[i], folded)) found = i;
  if (found == kSlotCount) return nullptr;
  SlotData* s = &t->slots[found];
  if (!PruneDeadLocked(s)) return nullptr;
  HintNameLocked(folded, found);
  *index = found;
  return s;
}

}  // namespace

void NameSlotLocked(uint32_t i, const std::string& folded) {
  TableData* t = Table();
  if (!t || i >= kSlotCount || folded.size() > kObjNameMax) return;
  t->nameHash[i] = folded.empty() ? 0 : NameHashOf(folded);
  memcpy(t->slots[i].name, folded.c_str(), folded.size() + 1);
}

namespace {

using InitFn = void (*)(SlotData* s, const void* arg);

// Creates (or, for a name in use by the same kind, opens) an object and
// gives a handle to it. Sets ERROR_ALREADY_EXISTS when it existed.
HANDLE CreateObject(ObjKind kind, const char* name, LPSECURITY_ATTRIBUTES sa, InitFn init, const void* arg) {
  bool inherit = sa && sa->bInheritHandle;
  std::string folded;
  DWORD err = 0;
  if (name && *name && !FoldObjectName(name, &folded, &err)) {
    SetLastError(err);
    return nullptr;
  }
  if (!TableAvailable()) return nullptr;
  uint32_t slot = 0, serial = 0;
  bool existed = false;
  {
    TableLock lock;
    uint32_t idx;
    SlotData* s = folded.empty() ? nullptr : FindNamedLocked(folded, &idx);
    if (s) {
      if (s->kind != static_cast<uint32_t>(kind)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      if (!AddRefLocked(idx, SelfPid(), SelfStartTime(), &err)) {
        SetLastError(err);
        return nullptr;
      }
      slot = idx;
      serial = s->serial;
      existed = true;
    } else {
      if (!AllocSlotLocked(kind, &slot, &serial, &err)) {
        SetLastError(err);
        return nullptr;
      }
      s = SlotAt(slot);
      NameSlotLocked(slot, folded);
      if (!folded.empty()) HintNameLocked(folded, slot);
      init(s, arg);
      BumpLocked(s);
    }
  }
  HANDLE h = AllocHandle(std::make_shared<SyncObject>(kind, slot, serial), inherit);
  if (!h) return nullptr;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenObject(ObjKind kind, BOOL inherit, const char* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string folded;
  DWORD err = 0;
  if (!FoldObjectName(name, &folded, &err)) {
    SetLastError(err);
    return nullptr;
  }
  if (folded.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!TableAvailable()) return nullptr;
  uint32_t slot = 0, serial = 0;
  {
    TableLock lock;
    SlotData* s = FindNamedLocked(folded, &slot);
    if (!s) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    if (s->kind != static_cast<uint32_t>(kind)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (!AddRefLocked(slot, SelfPid(), SelfStartTime(), &err)) {
      SetLastError(err);
      return nullptr;
    }
    serial = s->serial;
  }
  return AllocHandle(std::make_shared<SyncObject>(kind, slot, serial), inherit != FALSE);
}

struct EventInit {
  bool manual, initial;
};
struct MutexInit {
  bool owned;
};
struct SemInit {
  LONG initial, maximum;
};

void InitEvent(SlotData* s, const void* arg) {
  auto* a = static_cast<const EventInit*>(arg);
  s->manual = a->manual;
  s->count = a->initial ? 1 : 0;
}

void InitMutex(SlotData* s, const void* arg) {
  if (static_cast<const MutexInit*>(arg)->owned) {
    s->ownerPid = SelfPid();
    s->ownerTid = SelfTid();
    s->ownerStart = SelfStartTime();
    s->recursion = 1;
  }
}

void InitSemaphore(SlotData* s, const void* arg) {
  auto* a = static_cast<const SemInit*>(arg);
  s->count = a->initial;
  s->maxCount = a->maximum;
}

// An unnamed object that no child can inherit starts process-local.
bool StartsLocal(const char* name, LPSECURITY_ATTRIBUTES sa) {
  return (!name || !*name) && !(sa && sa->bInheritHandle);
}

HANDLE LocalHandle(ObjKind kind, LocalCorePtr core, DWORD err) {
  if (!core) {
    SetLastError(err);
    return nullptr;
  }
  HANDLE h = AllocHandle(std::make_shared<SyncObject>(kind, std::move(core)));
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

// The sync object behind h when it is of the kind, else nullptr with
// ERROR_INVALID_HANDLE. The object is borrowed from the thread's lookup cache,
// or held in *hold.
SyncObject* SyncOfFast(HANDLE h, ObjKind kind, KObjectPtr* hold) {
  KObject* k = LookupCached(h, hold);
  if (!k || k->Kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* o = dynamic_cast<SyncObject*>(k);
  if (!o) SetLastError(ERROR_INVALID_HANDLE);
  return o;
}

enum class EventOp { Set, Reset, Pulse };  // the op numbers of LocalEventChange

bool EventChange(const SyncObject& o, EventOp op) {
  if (LocalCore* c = o.LocalOnly()) {
    DWORD r = LocalEventChange(*c, static_cast<int>(op));
    if (r != kLocalPromoted) return r != FALSE;
  }
  const uint32_t slot = o.Slot(), serial = o.Serial();
  TableLock lock;
  SlotData* s = lock.ok() ? LiveSlot(slot, serial, ObjKind::Event) : nullptr;
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  switch (op) {
    case EventOp::Set:
      s->count = 1;
      break;
    case EventOp::Reset:
      s->count = 0;
      break;
    case EventOp::Pulse:
      s->count = 0;
      ++s->pulseSeq;
      break;
  }
  BumpLocked(s);
  return true;
}

KObjectPtr InheritSync(ObjKind kind, const std::string& blob) {
  unsigned long slot = 0, serial = 0;
  char extra;
  if (sscanf(blob.c_str(), "%lu %lu%c", &slot, &serial, &extra) != 2 || slot >= kSlotCount) return nullptr;
  TableLock lock;
  if (!lock.ok() || !LiveSlot(static_cast<uint32_t>(slot), static_cast<uint32_t>(serial))) return nullptr;
  return std::make_shared<SyncObject>(kind, static_cast<uint32_t>(slot), static_cast<uint32_t>(serial));
}

}  // namespace

SyncObjectPtr NewEventObject(bool manualReset, bool initialState, DWORD* err) {
  TableLock lock;
  if (!lock.ok()) {
    *err = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  uint32_t slot, serial;
  if (!AllocSlotLocked(ObjKind::Event, &slot, &serial, err)) return nullptr;
  EventInit a{manualReset, initialState};
  InitEvent(SlotAt(slot), &a);
  BumpLocked(SlotAt(slot));
  return std::make_shared<SyncObject>(ObjKind::Event, slot, serial);
}

bool EventSet(const SyncObject& o) { return EventChange(o, EventOp::Set); }
bool EventReset(const SyncObject& o) { return EventChange(o, EventOp::Reset); }

void RegisterSyncInheritance() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (ObjKind k : {ObjKind::Event, ObjKind::Mutex, ObjKind::Semaphore, ObjKind::Thread, ObjKind::Process})
      RegisterInheritFactory(k, [k](const std::string& blob) { return InheritSync(k, blob); });
  });
}

}  // namespace tl

using tl::ObjKind;

extern "C" {

BOOL WINAPI CloseHandle(HANDLE h) {
  if (h == tl::CurrentThreadPseudo()) return TRUE;
  DWORD flags = 0;
  if (tl::GetHandleFlags(h, &flags) && (flags & HANDLE_FLAG_PROTECT_FROM_CLOSE)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return tl::FreeHandle(h) ? TRUE : FALSE;
}

BOOL WINAPI DuplicateHandle(HANDLE srcProc, HANDLE src, HANDLE dstProc, LPHANDLE dst, DWORD, BOOL inherit,
                            DWORD options) {
  auto isSelf = [](HANDLE p) {
    if (p == tl::CurrentProcessPseudo()) return true;
    auto o = std::dynamic_pointer_cast<tl::SyncObject>(tl::LookupHandle(p));
    if (!o || o->Kind() != ObjKind::Process) return false;
    tl::TableLock lock;
    tl::SlotData* s = tl::LiveSlot(o->Slot(), o->Serial(), ObjKind::Process);
    return s && s->pid == tl::SelfPid();
  };
  if (!isSelf(srcProc) || !isSelf(dstProc)) {
    // Handles live in one process's table; moving them elsewhere is not offered.
    SetLastError(tl::LookupHandle(srcProc) || srcProc == tl::CurrentProcessPseudo() ? ERROR_NOT_SUPPORTED
                                                                                    : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD err = 0;
  tl::KObjectPtr copy;
  if (src == tl::CurrentProcessPseudo()) {
    copy = tl::SelfProcessObject(&err);
  } else if (src == tl::CurrentThreadPseudo()) {
    copy = tl::CurrentThreadObject(&err);
  } else {
    tl::KObjectPtr obj = tl::LookupHandle(src);
    if (!obj) return FALSE;
    if (auto sync = std::dynamic_pointer_cast<tl::SyncObject>(obj)) {
      copy = sync->Duplicate(&err);
    } else {
      copy = obj;  // files and the like: both handles share the one object
    }
  }
  if (!copy) {
    SetLastError(err ? err : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HANDLE h = nullptr;
  if (dst) {
    h = tl::AllocHandle(copy, inherit != FALSE);
    if (!h) return FALSE;
    *dst = h;
  }
  if ((options & DUPLICATE_CLOSE_SOURCE) && src != tl::CurrentProcessPseudo() && src != tl::CurrentThreadPseudo())
    tl::FreeHandle(src);
  return TRUE;
}

BOOL WINAPI GetHandleInformation(HANDLE h, LPDWORD flags) {
  if (!flags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return tl::GetHandleFlags(h, flags) ? TRUE : FALSE;
}

BOOL WINAPI SetHandleInformation(HANDLE h, DWORD mask, DWORD flags) {
  return tl::SetHandleFlags(h, mask & (HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE), flags) ? TRUE : FALSE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manual, BOOL initial, LPCSTR name) {
  if (tl::StartsLocal(name, sa)) {
    DWORD err = 0;
    tl::LocalCorePtr c = tl::NewLocalEvent(manual != FALSE, initial != FALSE, &err);
    return tl::LocalHandle(ObjKind::Event, std::move(c), err);
  }
  tl::EventInit a{manual != FALSE, initial != FALSE};
  return tl::CreateObject(ObjKind::Event, name, sa, tl::InitEvent, &a);
}

HANDLE WINAPI OpenEventA(DWORD, BOOL inherit, LPCSTR name) { return tl::OpenObject(ObjKind::Event, inherit, name); }

BOOL WINAPI SetEvent(HANDLE h) {
  tl::KObjectPtr hold;
  auto o = tl::SyncOfFast(h, ObjKind::Event, &hold);
  return o && tl::EventChange(*o, tl::EventOp::Set) ? TRUE : FALSE;
}

BOOL WINAPI ResetEvent(HANDLE h) {
  tl::KObjectPtr hold;
  auto o = tl::SyncOfFast(h, ObjKind::Event, &hold);
  return o && tl::EventChange(*o, tl::EventOp::Reset) ? TRUE : FALSE;
}

BOOL WINAPI PulseEvent(HANDLE h) {
  tl::KObjectPtr hold;
  auto o = tl::SyncOfFast(h, ObjKind::Event, &hold);
  return o && tl::EventChange(*o, tl::EventOp::Pulse) ? TRUE : FALSE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL owner, LPCSTR name) {
  if (tl::StartsLocal(name, sa)) {
    DWORD err = 0;
    tl::LocalCorePtr c = tl::NewLocalMutex(owner != FALSE, &err);
    return tl::LocalHandle(ObjKind::Mutex, std::move(c), err);
  }
  tl::MutexInit a{owner != FALSE};
  HANDLE h = tl::CreateObject(ObjKind::Mutex, name, sa, tl::InitMutex, &a);
  if (h && owner && GetLastError() == ERROR_SUCCESS) {
    auto o = std::static_pointer_cast<tl::SyncObject>(tl::LookupHandle(h));
    tl::NoteMutexOwned(o->Slot(), o->Serial());
    SetLastError(ERROR_SUCCESS);
  }
  return h;
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL inherit, LPCSTR name) { return tl::OpenObject(ObjKind::Mutex, inherit, name); }

BOOL WINAPI ReleaseMutex(HANDLE h) {
  tl::KObjectPtr hold;
  auto o = tl::SyncOfFast(h, ObjKind::Mutex, &hold);
  if (!o) return FALSE;
  if (tl::LocalCore* c = o->LocalOnly()) {
    DWORD r = tl::LocalReleaseMutex(*c);
    if (r != tl::kLocalPromoted) return r;
  }
  const uint32_t slot = o->Slot(), serial = o->Serial();
  bool released = false;
  {
    tl::TableLock lock;
    tl::SlotData* s = lock.ok() ? tl::LiveSlot(slot, serial, ObjKind::Mutex) : nullptr;
    if (!s) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (s->recursion == 0 || s->ownerPid != tl::SelfPid() || s->ownerTid != tl::SelfTid() ||
        s->ownerStart != tl::SelfStartTime()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (--s->recursion == 0) {
      s->ownerPid = 0;
      s->ownerTid = 0;
      s->ownerStart = 0;
      released = true;
      tl::BumpLocked(s);
    }
  }
  if (released) {
    tl::NoteMutexReleased(slot, serial);
    if (o->Core()) tl::NoteLocalMutexReleased(o->Core().get());
  }
  return TRUE;
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initial, LONG maximum, LPCSTR name) {
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (tl::StartsLocal(name, sa)) {
    DWORD err = 0;
    tl::LocalCorePtr c = tl::NewLocalSemaphore(initial, maximum, &err);
    return tl::LocalHandle(ObjKind::Semaphore, std::move(c), err);
  }
  tl::SemInit a{initial, maximum};
  return tl::CreateObject(ObjKind::Semaphore, name, sa, tl::InitSemaphore, &a);
}

HANDLE WINAPI OpenSemaphoreA(DWORD, BOOL inherit, LPCSTR name) {
  return tl::OpenObject(ObjKind::Semaphore, inherit, name);
}

BOOL WINAPI ReleaseSemaphore(HANDLE h, LONG count, LPLONG previous) {
  tl::KObjectPtr hold;
  auto o = tl::SyncOfFast(h, ObjKind::Semaphore, &hold);
  if (!o) return FALSE;
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (tl::LocalCore* c = o->LocalOnly()) {
    DWORD r = tl::LocalReleaseSemaphore(*c, count, previous);
    if (r != tl::kLocalPromoted) return r;
  }
  const uint32_t slot = o->Slot(), serial = o->Serial();
  tl::TableLock lock;
  tl::SlotData* s = lock.ok() ? tl::LiveSlot(slot, serial, ObjKind::Semaphore) : nullptr;
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (static_cast<int64_t>(s->count) + count > s->maxCount) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previous) *previous = s->count;
  s->count += count;
  tl::BumpLocked(s);
  return TRUE;
}

}  // extern "C"
