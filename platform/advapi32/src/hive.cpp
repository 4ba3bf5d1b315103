#include "hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "internal/clock.h"
#include "internal/kobjects.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "text.h"
#include "win/errors.h"
#include "win/registry.h"

namespace tl::reg {
namespace {

constexpr char kMagic[8] = {'T', 'L', 'R', 'E', 'G', 'H', 'V', '1'};
constexpr size_t kHeaderSize = 32;  // magic, salt, generation, next id

bool FoldLess(const std::unique_ptr<Key>& a, const std::u16string& fold) { return a->fold < fold; }

// ---- byte writer / reader (little-endian) ----
// Fields go out a whole field per append, not a byte per call, and text
// (UTF-16 LE in the file) as it is in memory on a little-endian host: a
// device installation serialises the hive hundreds of times.
struct Writer {
  std::string out;
  void U8(uint8_t v) { out.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out.append(b, sizeof b);
  }
  void U64(uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out.append(b, sizeof b);
  }
  void Str(const std::u16string& s) {
    U32(static_cast<uint32_t>(s.size()));
    if constexpr (std::endian::native == std::endian::little) {
      out.append(reinterpret_cast<const char*>(s.data()), 2 * s.size());
    } else {
      for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
      }
    }
  }
  void Bytes(const std::string& b) {
    U32(static_cast<uint32_t>(b.size()));
    out += b;
  }
};

struct Reader {
  const std::string& in;
  size_t pos = 0;
  bool ok = true;
  explicit Reader(const std::string& s) : in(s) {}
  bool Need(size_t n) {
    if (!ok || in.size() - pos < n) ok = false;
    return ok;
  }
  uint8_t U8() { return Need(1) ? static_cast<uint8_t>(in[pos++]) : 0; }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[pos++])) << (8 * i);
    return v;
  }
  uint64_t U64() {
    if (!Need(8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(in[pos++])) << (8 * i);
    return v;
  }
  bool Str(std::u16string* s, size_t max) {
    uint32_t n = U32();
    if (!ok || n > max || !Need(static_cast<size_t>(n) * 2)) return ok = false;
    s->resize(n);
    if constexpr (std::endian::native == std::endian::little) {
      if (n) memcpy(s->data(), in.data() + pos, static_cast<size_t>(n) * 2);
      pos += static_cast<size_t>(n) * 2;
      return true;
    }
    for (uint32_t i = 0; i < n; ++i) {
      (*s)[i] = static_cast<char16_t>(static_cast<uint8_t>(in[pos]) | (static_cast<uint8_t>(in[pos + 1]) << 8));
      pos += 2;
    }
    return true;
  }
  bool Bytes(std::string* b, size_t max) {
    uint32_t n = U32();
    if (!ok || n > max || !Need(n)) return ok = false;
    b->assign(in, pos, n);
    pos += n;
    return true;
  }
};

void WriteKey(Writer& w, const Key& k) {
  w.U64(k.id);
  w.U64(k.lastWrite);
  w.Str(k.name);
  w.Str(k.cls);
  w.U8(k.hasDacl ? 1 : 0);
  w.Bytes(k.dacl);
  w.U32(static_cast<uint32_t>(k.values.size()));
  for (const Value& v : k.values) {
    w.Str(v.name);
    w.U32(v.type);
    w.U8(v.wide ? 1 : 0);
    w.Bytes(v.data);
  }
  w.U32(static_cast<uint32_t>(k.subkeys.size()));
  for (const auto& s : k.subkeys) WriteKey(w, *s);
}

bool ReadKey(Reader& r, Key* k, size_t depth, bool isRoot) {
  if (depth > kMaxDepth) return false;
  k->id = r.U64();
  k->lastWrite = r.U64();
  if (!r.Str(&k->name, kMaxKeyNameLen) || !r.Str(&k->cls, kMaxValueNameLen)) return false;
  if (isRoot != k->name.empty() || k->name.find(u'\\') != std::u16string::npos) return false;
  k->fold = Fold(k->name);
  uint8_t hasDacl = r.U8();
  if (hasDacl > 1 || !r.Bytes(&k->dacl, 65535)) return false;
  k->hasDacl = hasDacl == 1;
  uint32_t nv = r.U32();
  // Each value takes at least 13 bytes: a cheap bound against absurd counts.
  if (!r.ok || nv > (r.in.size() - r.pos) / 13) return false;
  k->values.resize(nv);
  for (Value& v : k->values) {
    if (!r.Str(&v.name, kMaxValueNameLen)) return false;
    v.fold = Fold(v.name);
    v.type = r.U32();
    uint8_t wide = r.U8();
    if (wide > 1 || !r.Bytes(&v.data, kMaxValueData)) return false;
    v.wide = wide == 1;
  }
  for (size_t i = 0; i < k->values.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (k->values[i].fold == k->values[j].fold) return false;
  uint32_t ns = r.U32();
  if (!r.ok || ns > (r.in.size() - r.pos) / 37) return false;  // smallest key record
  k->subkeys.reserve(ns);
  for (uint32_t i = 0; i < ns; ++i) {
    auto s = std::make_unique<Key>();
    s->parent = k;
    if (!ReadKey(r, s.get(), depth + 1, false)) return false;
    if (!k->subkeys.empty() && !(k->subkeys.back()->fold < s->fold)) return false;  // order and uniqueness
    k->subkeys.push_back(std::move(s));
  }
  return r.ok;
}

bool ReadAll(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// An flock on a hive's lock file for the life of the object, through a
// descriptor the hive keeps open (see Hive::LockFd).
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Puts the file written at `tmp` in the place of `path`, in one step for
// readers. Renaming over the old file makes ext4 write the new one out and
// free the old one's blocks at once, a few hundred microseconds to
// milliseconds per registry write; swapping the two names and unlinking the
// old file, whose data were mostly never written out, costs tens of
// microseconds. A writer killed between the two leaves the whole new hive in
// place and its old copy under the temporary name (overwritten by the next
// writer of that process id, like a copy left before the swap).
bool Replace(const std::string& tmp, const std::string& path) {
  if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    unlink(tmp.c_str());
    return true;
  }
  // No hive yet, or a file system that cannot swap names.
  return rename(tmp.c_str(), path.c_str()) == 0;
}

// Writes `bytes` over the start of fd and cuts off what is left of a longer
// file (cutting a file to its own size still costs ext4 a truncation).
bool Overwrite(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return static_cast<size_t>(st.st_size) <= bytes.size() || ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

// The write counts of this root's two hives, shared by the root's processes.
struct SharedCounts {
  std::atomic<uint64_t> writes[2];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);
constexpr uint32_t kCountsMagic = 0x52454743u;  // "REGC"

SharedCounts* Counts() {
  static auto* counts =
      static_cast<SharedCounts*>(tl::MapSharedState("registry.tbl", sizeof(SharedCounts), kCountsMagic, nullptr));
  return counts;
}

// How long a checked copy is trusted without a look at the file.
constexpr uint64_t kTrustNs = 1000000;

}  // namespace

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

uint64_t NowFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // 100 ns units since 1601-01-01.
  return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 +
         116444736000000000ull;
}

// ---- Key ----
Key* Key::FindSub(const std::u16string& f) const {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), f, FoldLess);
  return it != subkeys.end() && (*it)->fold == f ? it->get() : nullptr;
}

Value* Key::FindValue(const std::u16string& f) {
  for (Value& v : values)
    if (v.fold == f) return &v;
  return nullptr;
}

size_t Key::Depth() const {
  size_t d = 0;
  for (const Key* k = parent; k; k = k->parent) ++d;
  return d;
}

void Key::Touch() { lastWrite = NowFileTime(); }

// ---- Tree ----
Tree::Tree() : root_(std::make_unique<Key>()) {
  root_->id = 1;
  index_[1] = root_.get();
}

Key* Tree::Find(uint64_t id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second;
}

Key* Tree::Walk(Key* from, const std::vector<std::u16string>& comps) const {
  Key* k = from;
  for (const auto& c : comps) {
    if (!k) break;
    k = k->FindSub(Fold(c));
  }
  return k;
}

Key* Tree::CreatePath(Key* from, const std::vector<std::u16string>& comps, bool* created, bool* changed, LONG* err) {
  *created = false;
  Key* k = from;
  size_t depth = from->Depth();
  for (const auto& c : comps) {
    std::u16string f = Fold(c);
    Key* next = k->FindSub(f);
    if (!next) {
      if (depth + 1 > kMaxDepth) {
        *err = ERROR_INVALID_PARAMETER;
        return nullptr;
      }
      auto nk = std::make_unique<Key>();
      nk->id = nextId_++;
      nk->name = c;
      nk->fold = f;
      nk->parent = k;
      nk->Touch();
      next = nk.get();
      auto it = std::lower_bound(k->subkeys.begin(), k->subkeys.end(), f, FoldLess);
      k->subkeys.insert(it, std::move(nk));
      k->Touch();
      index_[next->id] = next;
      *created = true;
      *changed = true;
    } else {
      *created = false;
    }
    k = next;
    ++depth;
  }
  return k;
}

void Tree::Unindex(Key* k) {
  index_.erase(k->id);
  for (auto& s : k->subkeys) Unindex(s.get());
}

void Tree::Index(Key* k) {
  index_[k->id] = k;
  for (auto& s : k->subkeys) Index(s.get());
}

void Tree::Remove(Key* k) {
  Key* p = k->parent;
  if (!p) return;  // the hive's root stays
  Unindex(k);
  auto it = std::find_if(p->subkeys.begin(), p->subkeys.end(), [k](const auto& s) { return s.get() == k; });
  if (it != p->subkeys.end()) p->subkeys.erase(it);
  p->Touch();
}

std::string Tree::Serialize(uint64_t salt, uint64_t generation, size_t sizeHint) const {
  Writer w;
  w.out.reserve(sizeHint + 4096);
  w.out.append(kMagic, sizeof(kMagic));
  w.U64(salt);
  w.U64(generation);
  w.U64(nextId_);
  WriteKey(w, *root_);
  return std::move(w.out);
}

bool Tree::Parse(const std::string& bytes, Tree* out, uint64_t* salt, uint64_t* generation) {
  if (bytes.size() < kHeaderSize || memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) return false;
  Reader r(bytes);
  r.pos = sizeof(kMagic);
  *salt = r.U64();
  *generation = r.U64();
  uint64_t nextId = r.U64();
  Tree t;
  t.index_.clear();
  if (!ReadKey(r, t.root_.get(), 0, true) || r.pos != bytes.size()) return false;
  // Ids: unique, below the next id to hand out.
  std::vector<Key*> stack{t.root_.get()};
  while (!stack.empty()) {
    Key* k = stack.back();
    stack.pop_back();
    if (k->id == 0 || k->id >= nextId || !t.index_.emplace(k->id, k).second) return false;
    for (auto& s : k->subkeys) stack.push_back(s.get());
  }
  t.nextId_ = nextId;
  *out = std::move(t);
  return true;
}

// ---- Hive ----
std::string Hive::Dir() const { return dir_.empty() ? tl::StateDir() + "/registry" : dir_; }

std::atomic<uint64_t>* Hive::WriteCount() const {
  if (!dir_.empty()) return nullptr;  // another root's: its processes share other counts
  int slot = name_ == "MACHINE" ? 0 : name_ == "USERS" ? 1 : -1;
  SharedCounts* c = slot < 0 ? nullptr : Counts();
  return c ? &c->writes[slot] : nullptr;
}

int Hive::LockFd() {
  uint64_t settings = 0;
  const bool counted = tl::SettingsChangeCount(&settings);
  const std::string dir = Dir(), path = dir + "/" + name_ + ".lock";
  const pid_t pid = getpid();
  if (lockFd_ >= 0 && counted && settings == lockSettings_ && pid == lockPid_ && path == lockPath_) return lockFd_;
  if (lockFd_ >= 0) close(lockFd_);  // a forked child's copy: the parent keeps its own
  lockFd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lockFd_ < 0 && errno == ENOENT && tl::MakeHostDirs(dir))
    lockFd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  lockPid_ = pid;
  lockPath_ = path;
  lockSettings_ = settings;  // without the counts, every lock opens the file afresh
  return lockFd_;
}

std::string Hive::SparePath() const { return tl::StateDir() + "/registry-spare/" + name_ + ".hiv"; }

LONG Hive::Refresh(bool locked) {
  // The counts are read before the file is looked at: a write this look
  // misses moves them for the next one.
  std::atomic<uint64_t>* count = WriteCount();
  const uint64_t writes = count ? count->load(std::memory_order_acquire) : 1;
  uint64_t settings = 0;
  const bool trustable = count && (writes & 1) == 0 && tl::SettingsChangeCount(&settings);
  const uint64_t now = tl::RealNowNs();
  if (trustable && checked_ && loaded_ && writes == seenWrites_ && settings == seenSettings_ &&
      now - checkedAt_ < kTrustNs)
    return ERROR_SUCCESS;
  checked_ = false;
  // This root's writers rewrite the file a reader may still be reading (the
  // spare, see Save): a read outside the lock during which a writer ran is
  // done again under the lock, as is every read without the counts.
  const bool guard = !locked && dir_.empty();
  bool raced = guard && !count;
  LONG rc = raced ? ERROR_SUCCESS : RefreshFromFile(guard ? count : nullptr, writes, &raced);
  if (raced) {
    FileLock lock(LockFd());
    if (!lock.Held()) return ERROR_REGISTRY_IO_FAILED;
    return RefreshFromFile(nullptr, 0, &raced);
  }
  if (rc == ERROR_SUCCESS && trustable) {
    checked_ = true;
    checkedAt_ = now;
    seenWrites_ = writes;
    seenSettings_ = settings;
  }
  return rc;
}

LONG Hive::RefreshFromFile(const std::atomic<uint64_t>* count, uint64_t writes, bool* raced) {
  *raced = false;
  // Whether a writer ran since the counts were read; what was read is then
  // left unused.
  auto moved = [&] { return count && (*raced = count->load(std::memory_order_acquire) != writes); };
  std::string path = Dir() + "/" + name_ + ".hiv";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return ERROR_REGISTRY_IO_FAILED;
    if (!loaded_ || generation_ != 0) {
      tree_ = Tree();
      salt_ = 0;
      generation_ = 0;
      loaded_ = true;
    }
    return ERROR_SUCCESS;
  }
  char head[kHeaderSize];
  ssize_t n = pread(fd, head, sizeof(head), 0);
  if (n == static_cast<ssize_t>(sizeof(head)) && memcmp(head, kMagic, sizeof(kMagic)) == 0 && loaded_) {
    uint64_t salt = 0, gen = 0;
    for (int i = 0; i < 8; ++i) {
      salt |= static_cast<uint64_t>(static_cast<uint8_t>(head[8 + i])) << (8 * i);
      gen |= static_cast<uint64_t>(static_cast<uint8_t>(head[16 + i])) << (8 * i);
    }
    if (salt == salt_ && gen == generation_) {
      close(fd);
      moved();
      return ERROR_SUCCESS;
    }
  }
  std::string bytes;
  bool ok = ReadAll(fd, &bytes);
  close(fd);
  if (moved()) return ERROR_SUCCESS;
  if (!ok) return ERROR_REGISTRY_IO_FAILED;
  Tree t;
  uint64_t salt, gen;
  if (!Tree::Parse(bytes, &t, &salt, &gen)) {
    loaded_ = false;
    return ERROR_REGISTRY_CORRUPT;
  }
  tree_ = std::move(t);
  salt_ = salt;
  generation_ = gen;
  loaded_ = true;
  sizeHint_ = bytes.size();
  return ERROR_SUCCESS;
}

bool Hive::SaveThroughSpare(const std::string& bytes, const std::string& path) {
  const std::string spare = SparePath();
  int fd = open(spare.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ENOENT && tl::MakeHostDirs(spare.substr(0, spare.rfind('/'))))
    fd = open(spare.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = Overwrite(fd, bytes);
  ok = close(fd) == 0 && ok;
  if (!ok) return false;
  if (renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) return true;
  // The first write of the hive: the spare becomes it, and an empty spare
  // takes its place, so the root's files stay the same from here on.
  if (errno != ENOENT || rename(spare.c_str(), path.c_str()) != 0) return false;
  fd = open(spare.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) close(fd);
  return true;
}

LONG Hive::Save() {
  if (salt_ == 0) {
    std::random_device rd;
    salt_ = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ static_cast<uint64_t>(getpid());
    if (salt_ == 0) salt_ = 1;
  }
  std::string bytes = tree_.Serialize(salt_, generation_ + 1, sizeHint_);
  std::string path = Dir() + "/" + name_ + ".hiv";
  // Odd while the file may change under the readers (the writer holds the
  // hive's lock, so an odd count at the start is a writer killed midway).
  std::atomic<uint64_t>* count = WriteCount();
  if (count) count->fetch_add((count->load(std::memory_order_acquire) & 1) ? 2 : 1, std::memory_order_acq_rel);
  // This root's hives are written into the spare, which is then swapped
  // with the hive: the old hive becomes the next spare. Making a new file
  // and removing the old one at each write cost ext4 more the more files
  // had lately been removed (it skips their inodes when it looks for a free
  // one), half the time of the writes of a device installation
  // (bench_setup). Readers outside the lock see the counts move and read
  // again (see Refresh). A file system that cannot swap names takes a new
  // file each time.
  bool ok = count && SaveThroughSpare(bytes, path);
  if (!ok) {
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (count) count->fetch_add(1, std::memory_order_acq_rel);
      return ERROR_REGISTRY_IO_FAILED;
    }
    ok = WriteAll(fd, bytes);
    ok = close(fd) == 0 && ok;
    ok = ok && Replace(tmp, path);
    if (!ok) unlink(tmp.c_str());
  }
  if (count) {
    const uint64_t now = count->fetch_add(1, std::memory_order_acq_rel) + 1;
    // This copy is the file's state: no other writer runs under the lock.
    if (ok && checked_) {
      seenWrites_ = now;
      checkedAt_ = tl::RealNowNs();
    }
  }
  if (!ok) {
    checked_ = false;
    return ERROR_REGISTRY_IO_FAILED;
  }
  ++generation_;
  sizeHint_ = bytes.size();
  return ERROR_SUCCESS;
}

LONG Hive::Write(const std::function<LONG(Tree&, bool*)>& fn) {
  std::lock_guard<std::mutex> g(mu_);
  FileLock lock(LockFd());
  if (!lock.Held()) return ERROR_REGISTRY_IO_FAILED;
  // Under the lock the counts are exact for the layer's writers, so a
  // trusted copy is the file's state here too; a run of writes (hundreds in
  // one device installation) then looks at the file once, not at each write.
  LONG rc = Refresh(true);
  if (rc != ERROR_SUCCESS) return rc;
  bool changed = false;
  rc = fn(tree_, &changed);
  if (changed) {
    LONG s = Save();
    if (s != ERROR_SUCCESS) {
      loaded_ = false;  // the cache holds a change the disk does not: drop it
      checked_ = false;
      return s;
    }
  }
  return rc;
}

namespace {
struct RemoteHives {
  std::mutex mu;
  std::vector<std::pair<std::string, Hive*>> hives;  // never freed: handles may name them
};
RemoteHives& Remotes() {
  static auto* r = new RemoteHives;
  return *r;
}
}  // namespace

Hive& GetHive(int id) {
  static Hive* hives[2] = {new Hive("MACHINE"), new Hive("USERS")};  // outlive static destructors
  if (id > kUsers) {
    RemoteHives& r = Remotes();
    std::lock_guard<std::mutex> g(r.mu);
    size_t i = static_cast<size_t>(id - kUsers - 1);
    if (i < r.hives.size()) return *r.hives[i].second;
  }
  return *hives[id == kUsers ? 1 : 0];
}

int RemoteMachineHive(const std::string& registryDir) {
  RemoteHives& r = Remotes();
  std::lock_guard<std::mutex> g(r.mu);
  for (size_t i = 0; i < r.hives.size(); ++i)
    if (r.hives[i].first == registryDir) return kUsers + 1 + static_cast<int>(i);
  r.hives.emplace_back(registryDir, new Hive("MACHINE", registryDir));
  return kUsers + static_cast<int>(r.hives.size());
}

}  // namespace tl::reg
