// The calls that change machine state, as a program makes them.
//
// Every exported function that changes the root (registry create, set and
// delete; file create for writing, write, delete, move, copy, attribute
// change, folder create and remove; spooler add, set and delete; the
// SetupAPI and device-remover changes; a restart request) opens with a
// ChangeCall. The outermost one on a thread is the program's own call and
// counts; the calls the layer makes inside it do not (a thread-local depth
// tells them apart), so that each of the program's calls is whole against
// an interruption:
//   TESSALINE_KILL_AT=n       the process ends at once (SIGKILL to itself,
//                             nothing flushed) on entering its n-th call;
//   TESSALINE_CHANGE_LOG=file each counted call is appended to the host file
//                             as one line "<number> <call> <target>".
// Both are read once per process and never passed to a child process.
//
// The same depth lets the layer act with its own rights: a registry write
// made inside another layer call (the spooler's, Plug and Play's) is the
// service's, not the user's. A process that stands for a system service
// (the spooler process, Plug and Play, mkroot) declares so with
// ActAsSystem().
#pragma once

#include <string_view>

namespace tl {

class ChangeCall {
 public:
  ChangeCall(const char* call, std::string_view target);
  ~ChangeCall();
  ChangeCall(const ChangeCall&) = delete;
  ChangeCall& operator=(const ChangeCall&) = delete;

  // True when this is the program's own call (not one the layer makes).
  bool Outermost() const { return outermost_; }

 private:
  bool outermost_;
};

// Marks the thread as inside a layer call that is no change of its own
// (the spooler's job calls): changes made within it are the layer's.
class LayerCall {
 public:
  LayerCall();
  ~LayerCall();
  LayerCall(const LayerCall&) = delete;
  LayerCall& operator=(const LayerCall&) = delete;
};

// Layer calls the thread is inside (0: the program's own code runs).
int LayerDepth();

// The process acts with the system's rights (a service process).
void ActAsSystem();
// True when the calling code acts with the system's rights: in a service
// process, or inside a layer call when `depthOfOwnCall` more calls than
// the caller's own are open.
bool ActsAsSystem(int depthOfOwnCall = 0);

// True when counted calls are logged (worth spelling out their targets).
bool ChangeLogOn();

// The changes this process has counted so far.
long ChangesCounted();

}  // namespace tl
