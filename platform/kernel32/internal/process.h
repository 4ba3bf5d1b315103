// Threads and processes of the kernel layer, for the other kernel files.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "internal/kobjects.h"

namespace tl {

// Pseudo handles (GetCurrentProcess / GetCurrentThread).
inline HANDLE CurrentProcessPseudo() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
inline HANDLE CurrentThreadPseudo() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

// Process-local state of a thread, shared by every handle to it in this
// process: priority (recorded only), suspension before start, and for the
// primary thread of a child process the pipe that lets the child run.
struct ThreadCtl {
  ~ThreadCtl();
  std::mutex mu;
  std::condition_variable cv;
  int suspend = 0;
  bool started = false;
  int priority = 0;
  int32_t tid = 0;
  int goFd = -1;  // child's primary thread: write one byte to start it
};

class ThreadObj : public SyncObject {
 public:
  ThreadObj(uint32_t slot, uint32_t serial, std::shared_ptr<ThreadCtl> ctl)
      : SyncObject(ObjKind::Thread, slot, serial), ctl_(std::move(ctl)) {}
  std::shared_ptr<SyncObject> Duplicate(DWORD* err) const override;
  const std::shared_ptr<ThreadCtl>& Ctl() const { return ctl_; }

 private:
  std::shared_ptr<ThreadCtl> ctl_;
};

// A new reference to this process's own process object / the calling
// thread's thread object (made on first use).
SyncObjectPtr SelfProcessObject(DWORD* err);
SyncObjectPtr CurrentThreadObject(DWORD* err);

// Exit code of a thread or process slot (STILL_ACTIVE while it runs); call
// under the table lock.
DWORD SlotExitCodeLocked(const SlotData* s);

// The Windows command line of this process.
const std::string& ProcessCommandLine();

// A copy of the environment ("NAME=value" entries).
std::vector<std::string> EnvironmentSnapshot();

}  // namespace tl
