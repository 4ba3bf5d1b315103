// The registry's storage: one file per hive under <state>/registry, holding
// the whole tree of keys. Readers take the file as it stands (writers replace
// it atomically by a swap of names) and re-read it whenever its generation changed;
// writers hold an flock on the hive's lock file across read-modify-write.
// A writer of this root's hives writes into a spare file beside the registry
// folder and swaps it with the hive, whose file becomes the next spare.
// Looking at the file's header on every read or write cost three calls to
// the host (thousands in one installation), so a reader or writer of this
// root's hives trusts its copy while the hive's write count in the root's shared state and the
// root's settings count stand still, for at most a real millisecond (for
// writers outside the layer). A writer makes the count odd before its rename
// and even after it, so a writer killed in between leaves readers looking at
// the file until the next write.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win/errors.h"
#include "win/types.h"

namespace tl::reg {

// Limits of the platform: a key name component, a value name, tree depth.
constexpr size_t kMaxKeyNameLen = 255;
constexpr size_t kMaxValueNameLen = 16383;
constexpr size_t kMaxDepth = 512;
constexpr size_t kMaxValueData = 64u << 20;

bool IsStringType(DWORD type);

struct Value {
  std::u16string name;
  std::u16string fold;
  DWORD type = 0;
  bool wide = false;  // string data written as UTF-16 rather than 8-bit text
  std::string data;
};

struct Key {
  uint64_t id = 0;
  uint64_t lastWrite = 0;  // FILETIME units
  std::u16string name;
  std::u16string fold;
  std::u16string cls;
  bool hasDacl = false;
  std::string dacl;                           // bytes of an ACL, as RegSetKeySecurity gave it
  std::vector<Value> values;                  // creation order
  std::vector<std::unique_ptr<Key>> subkeys;  // ordered by folded name
  Key* parent = nullptr;

  Key* FindSub(const std::u16string& fold) const;
  Value* FindValue(const std::u16string& fold);
  size_t Depth() const;
  void Touch();
};

// One parsed hive.
class Tree {
 public:
  Tree();
  Key* Root() { return root_.get(); }
  Key* Find(uint64_t id) const;
  // Follows comps from `from`; nullptr when one is missing.
  Key* Walk(Key* from, const std::vector<std::u16string>& comps) const;
  // Follows comps from `from`, creating the missing keys; *created tells
  // whether the last one was new, *changed is set when any was. Nullptr
  // (with *err) past the depth limit.
  Key* CreatePath(Key* from, const std::vector<std::u16string>& comps, bool* created, bool* changed, LONG* err);
  // Removes k and everything below it.
  void Remove(Key* k);

  std::string Serialize(uint64_t salt, uint64_t generation, size_t sizeHint = 0) const;
  // False when the bytes are not a well-formed hive.
  static bool Parse(const std::string& bytes, Tree* out, uint64_t* salt, uint64_t* generation);

 private:
  void Index(Key* k);
  void Unindex(Key* k);
  std::unique_ptr<Key> root_;
  std::unordered_map<uint64_t, Key*> index_;
  uint64_t nextId_ = 2;
};

class Hive {
 public:
  explicit Hive(std::string name, std::string dir = "") : name_(std::move(name)), dir_(std::move(dir)) {}

  // Runs fn on the current state of the hive. A template, so that a reader's
  // lambda is called where it is: a std::function of one that holds more
  // than two references allocates on every registry read.
  template <class Fn>
  LONG Read(Fn&& fn) {
    std::lock_guard<std::mutex> g(mu_);
    LONG rc = Refresh(false);
    if (rc != ERROR_SUCCESS) return rc;
    return fn(tree_);
  }
  // Runs fn under the hive's lock on the current state; when fn succeeds and
  // sets *changed, the new state is on disk before Write returns.
  LONG Write(const std::function<LONG(Tree&, bool* changed)>& fn);

 private:
  // Reads the file again unless the copy is trusted (see above); `locked`
  // when the caller holds the hive's lock.
  LONG Refresh(bool locked);
  // Reads the file into the copy. With `count`, sets *raced and leaves the
  // copy as it was when the count no longer reads `writes` after the read.
  LONG RefreshFromFile(const std::atomic<uint64_t>* count, uint64_t writes, bool* raced);
  LONG Save();
  bool SaveThroughSpare(const std::string& bytes, const std::string& path);
  // The hive's lock file, kept open from one lock to the next: opening it
  // took most of a registry write's calls to the host (a device
  // installation makes a thousand). It is opened afresh in a forked child
  // (a descriptor shared with the parent would share its lock) and when
  // the root's settings count moved, as a reset of the root moves it when
  // it removes the file.
  int LockFd();
  std::string SparePath() const;
  std::atomic<uint64_t>* WriteCount() const;
  std::string Dir() const;

  std::string name_;
  std::string dir_;  // another machine root's registry folder; empty for this root's
  std::mutex mu_;
  bool loaded_ = false;
  uint64_t salt_ = 0;
  uint64_t generation_ = 0;
  // When the copy was last checked against the file, and the counts then.
  bool checked_ = false;
  uint64_t checkedAt_ = 0;
  uint64_t seenWrites_ = 0;
  uint64_t seenSettings_ = 0;
  size_t sizeHint_ = 0;  // the file's last size, to reserve the next one's
  int lockFd_ = -1;
  pid_t lockPid_ = 0;
  uint64_t lockSettings_ = 0;
  std::string lockPath_;
  Tree tree_;
};

// The two hives: HKEY_LOCAL_MACHINE and HKEY_USERS.
enum HiveId { kMachine = 0, kUsers = 1 };
Hive& GetHive(int id);

// The HKEY_LOCAL_MACHINE hive of another machine root, given the host path
// of its registry folder: a hive number above kUsers, the same for the same
// folder for the life of the process.
int RemoteMachineHive(const std::string& registryDir);

uint64_t NowFileTime();

}  // namespace tl::reg
