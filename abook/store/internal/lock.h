// A critical section held for a scope.
#pragma once

#include "win/kernel.h"

namespace uab {

class Guard {
 public:
  explicit Guard(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Guard() { LeaveCriticalSection(cs_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

// An out pointer the caller can be written through.
template <class T>
bool Writable(T* p) {
  return !IsBadWritePtr(p, sizeof *p);
}

}  // namespace uab
