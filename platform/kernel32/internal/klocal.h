// State of a process-local event, mutex or semaphore. Its fields mirror the
// slot fields of the shared table, so that promotion copies them as they are
// and a wait that began locally continues on the slot unchanged.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "internal/handles.h"

namespace tl {

// A mutex that spins briefly before it sleeps: the sections it guards are a
// few field updates, and two threads of a busy ring meet on it all the time.
class CoreLock {
 public:
  CoreLock();
  ~CoreLock();
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
  void lock() { pthread_mutex_lock(&mu_); }
  void unlock() { pthread_mutex_unlock(&mu_); }

 private:
  pthread_mutex_t mu_;
};

struct LocalCore {
  explicit LocalCore(ObjKind k) : kind(k) {}
  ~LocalCore();
  LocalCore(const LocalCore&) = delete;
  LocalCore& operator=(const LocalCore&) = delete;

  const ObjKind kind;
  CoreLock mu;  // guards every field below but `promoted` and `wake`
  // Sleepers wait on this word (a private futex); a change bumps it when
  // `waiters` is not 0, under mu, and wakes them after leaving mu.
  std::atomic<uint32_t> wake{0};
  uint32_t waiters = 0;
  bool manual = false;  // event: manual reset
  int32_t count = 0;    // event: 1 signalled; semaphore: current count
  int32_t maxCount = 0;
  uint32_t pulseSeq = 0;  // event: bumped by PulseEvent
  uint32_t pulseTaken = 0;
  int32_t ownerTid = 0;  // mutex: owning thread of this process
  uint32_t recursion = 0;
  bool abandoned = false;
  // Set (under mu, once) when the state has moved to the shared slot
  // (slot, serial); the core then only holds the slot's reference.
  std::atomic<bool> promoted{false};
  uint32_t slot = 0;
  uint32_t serial = 0;
};

// Under c.mu after a change: true when sleepers must be woken, which the
// caller does with LocalWake after leaving c.mu.
bool LocalChanged(LocalCore& c);
void LocalWake(LocalCore& c, bool any);

}  // namespace tl
