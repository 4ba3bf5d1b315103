#include "internal/handles.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "win/errors.h"

namespace tl {
namespace {

struct Slot {
  KObjectPtr obj;
  bool inherit = false;
  bool protect = false;
  bool reserved = false;  // kept for an inherited object not yet rebuilt
};

struct Pending {
  size_t idx;
  ObjKind kind;
  std::string blob;
  bool inherit;
};

// Handle n*4 lives in slot n-1. Freed slots are reused lowest first, as the
// platform does, so handle numbers stay small.
constexpr size_t kMaxHandles = 1u << 20;

struct Table {
  // Look-ups (every kernel call) share the lock; changes take it alone.
  std::shared_mutex mu;
  std::vector<Slot> slots;
  std::map<ObjKind, InheritFactory> factories;
  std::vector<Pending> pending;
};

Table& T() {
  static Table* t = new Table;  // outlives static destructors of other modules
  return *t;
}

bool IndexOf(HANDLE h, size_t& idx) {
  auto v = reinterpret_cast<uintptr_t>(h);
  if (v == 0 || v % 4 != 0 || v > kMaxHandles * 4) return false;
  idx = v / 4 - 1;
  return true;
}

HANDLE HandleOf(size_t idx) { return reinterpret_cast<HANDLE>((idx + 1) * 4); }

// Bumped whenever a handle stops naming its object, so that every thread's
// lookup cache forgets what it holds at its next lookup.
std::atomic<uint64_t> g_handleGen{1};

// A few handles a thread used last, with a reference to each object. The hot
// paths (a ring's mutex and semaphores) then look up without the table lock
// and without writing the object's shared reference count.
struct LookupCache {
  static constexpr int kWays = 4;
  uint64_t gen = 0;
  HANDLE handles[kWays] = {};
  KObjectPtr objects[kWays];
  unsigned next = 0;

  // Empties the cache; the references are dropped by the caller's `out`
  // after the cache is consistent again (a destructor may look up handles).
  void Clear(KObjectPtr (&out)[kWays]) {
    for (int i = 0; i < kWays; ++i) {
      handles[i] = nullptr;
      out[i] = std::move(objects[i]);
    }
  }
};

thread_local LookupCache t_cache;

}  // namespace

void SetError(DWORD err) { SetLastError(err); }

HANDLE AllocHandle(KObjectPtr obj, bool inherit) {
  if (!obj) {
    SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Table& t = T();
  std::lock_guard<std::shared_mutex> g(t.mu);
  for (size_t i = 0; i < t.slots.size(); ++i) {
    if (!t.slots[i].obj && !t.slots[i].reserved) {
      obj->HandleOpened();
      t.slots[i] = {std::move(obj), inherit};
      return HandleOf(i);
    }
  }
  if (t.slots.size() >= kMaxHandles) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  obj->HandleOpened();
  t.slots.push_back({std::move(obj), inherit});
  return HandleOf(t.slots.size() - 1);
}

bool PlaceHandle(HANDLE h, KObjectPtr obj, bool inherit) {
  size_t idx;
  if (!obj || !IndexOf(h, idx)) return false;
  Table& t = T();
  std::lock_guard<std::shared_mutex> g(t.mu);
  if (idx >= t.slots.size()) t.slots.resize(idx + 1);
  if (t.slots[idx].obj) return false;
  obj->HandleOpened();
  t.slots[idx] = {std::move(obj), inherit};
  return true;
}

bool ReserveInherited(HANDLE h, ObjKind kind, const std::string& blob, bool inherit) {
  size_t idx;
  if (!IndexOf(h, idx)) return false;
  Table& t = T();
  std::lock_guard<std::shared_mutex> g(t.mu);
  if (idx >= t.slots.size()) t.slots.resize(idx + 1);
  if (t.slots[idx].obj || t.slots[idx].reserved) return false;
  t.slots[idx].reserved = true;
  t.pending.push_back({idx, kind, blob, inherit});
  return true;
}

KObjectPtr LookupHandle(HANDLE h) {
  size_t idx;
  if (IndexOf(h, idx)) {
    Table& t = T();
    std::shared_lock<std::shared_mutex> g(t.mu);
    if (idx < t.slots.size() && t.slots[idx].obj) return t.slots[idx].obj;
  }
  SetError(ERROR_INVALID_HANDLE);
  return nullptr;
}

KObject* LookupCached(HANDLE h, KObjectPtr* hold) {
  LookupCache& c = t_cache;
  KObjectPtr dropped[LookupCache::kWays];
  const uint64_t gen = g_handleGen.load(std::memory_order_acquire);
  if (c.gen != gen) {
    c.Clear(dropped);
    c.gen = gen;
  }
  if (h) {
    for (int i = 0; i < LookupCache::kWays; ++i)
      if (c.handles[i] == h) return c.objects[i].get();
  }
  KObjectPtr p = LookupHandle(h);
  if (!p) return nullptr;
  KObject* raw = p.get();
  if (!p->Cacheable()) {
    *hold = std::move(p);
    return raw;
  }
  unsigned way = c.next++ % LookupCache::kWays;
  dropped[way] = std::move(c.objects[way]);
  c.handles[way] = h;
  c.objects[way] = std::move(p);
  return raw;
}

bool FreeHandle(HANDLE h) {
  size_t idx;
  KObjectPtr dying;  // released outside the lock: destructors may close handles
  if (IndexOf(h, idx)) {
    Table& t = T();
    std::lock_guard<std::shared_mutex> g(t.mu);
    if (idx < t.slots.size() && t.slots[idx].obj) {
      dying = std::move(t.slots[idx].obj);
      t.slots[idx] = {};
    }
  }
  if (!dying) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  g_handleGen.fetch_add(1, std::memory_order_acq_rel);
  dying->HandleClosed();
  {
    // The closing thread lets go of its cached references at once.
    KObjectPtr dropped[LookupCache::kWays];
    t_cache.Clear(dropped);
    t_cache.gen = 0;
  }
  dying.reset();
  return true;
}

bool SetHandleInherit(HANDLE h, bool inherit) {
  size_t idx;
  if (IndexOf(h, idx)) {
    Table& t = T();
    std::lock_guard<std::shared_mutex> g(t.mu);
    if (idx < t.slots.size() && t.slots[idx].obj) {
      t.slots[idx].inherit = inherit;
      return true;
    }
  }
  SetError(ERROR_INVALID_HANDLE);
  return false;
}

bool GetHandleFlags(HANDLE h, DWORD* flags) {
  size_t idx;
  if (IndexOf(h, idx)) {
    Table& t = T();
    std::shared_lock<std::shared_mutex> g(t.mu);
    if (idx < t.slots.size() && t.slots[idx].obj) {
      *flags = (t.slots[idx].inherit ? 1u : 0u) | (t.slots[idx].protect ? 2u : 0u);
      return true;
    }
  }
  SetError(ERROR_INVALID_HANDLE);
  return false;
}

bool SetHandleFlags(HANDLE h, DWORD mask, DWORD flags) {
  size_t idx;
  if (IndexOf(h, idx)) {
    Table& t = T();
    std::lock_guard<std::shared_mutex> g(t.mu);
    if (idx < t.slots.size() && t.slots[idx].obj) {
      if (mask & 1u) t.slots[idx].inherit = (flags & 1u) != 0;
      if (mask & 2u) t.slots[idx].protect = (flags & 2u) != 0;
      return true;
    }
  }
  SetError(ERROR_INVALID_HANDLE);
  return false;
}

std::vector<std::pair<HANDLE, KObjectPtr>> InheritableHandles() {
  Table& t = T();
  std::lock_guard<std::shared_mutex> g(t.mu);
  std::vector<std::pair<HANDLE, KObjectPtr>> out;
  for (size_t i = 0; i < t.slots.size(); ++i)
    if (t.slots[i].obj && t.slots[i].inherit) out.emplace_back(HandleOf(i), t.slots[i].obj);
  return out;
}

void RegisterInheritFactory(ObjKind kind, InheritFactory f) {
  Table& t = T();
  std::vector<Pending> mine;
  {
    std::lock_guard<std::shared_mutex> g(t.mu);
    t.factories[kind] = f;
    for (auto it = t.pending.begin(); it != t.pending.end();) {
      if (it->kind == kind) {
        mine.push_back(std::move(*it));
        it = t.pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Objects inherited before their factory existed are rebuilt now, outside
  // the lock (a factory may allocate handles).
  for (Pending& p : mine) {
    KObjectPtr obj = f ? f(p.blob) : nullptr;
    std::lock_guard<std::shared_mutex> g(t.mu);
    t.slots[p.idx].reserved = false;
    if (obj && !t.slots[p.idx].obj) {
      obj->HandleOpened();
      t.slots[p.idx] = {std::move(obj), p.inherit};
    }
  }
}

KObjectPtr MakeInherited(ObjKind kind, const std::string& blob) {
  InheritFactory f;
  {
    Table& t = T();
    std::lock_guard<std::shared_mutex> g(t.mu);
    auto it = t.factories.find(kind);
    if (it == t.factories.end()) return nullptr;
    f = it->second;
  }
  return f(blob);
}

}  // namespace tl

namespace {
thread_local DWORD g_last_error = 0;
}

extern "C" {
DWORD WINAPI GetLastError(void) { return g_last_error; }
void WINAPI SetLastError(DWORD e) { g_last_error = e; }
}
