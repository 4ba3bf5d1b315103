// Per-process handle table of the kernel layer. A handle is a small number
// (a multiple of 4, never 0 or -1) naming one reference to a kernel object.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win/types.h"

namespace tl {

enum class ObjKind : int {
  Event = 1,
  Mutex,
  Semaphore,
  Thread,
  Process,
  File,
  FindFile,
  Module,
  RegKey,
  Mailslot,
  Device,
  Pipe,
  Other,
};

// Base of every object a handle may name. Objects are shared between handles
// by reference count; the object dies with its last handle.
class KObject {
 public:
  explicit KObject(ObjKind kind) : kind_(kind) {}
  virtual ~KObject() = default;
  KObject(const KObject&) = delete;
  KObject& operator=(const KObject&) = delete;

  ObjKind Kind() const { return kind_; }

  // Text that lets a child process rebuild this object under the same handle
  // number (see RegisterInheritFactory); empty when the object cannot be
  // inherited.
  virtual std::string InheritBlob() const { return {}; }

  // True when the object may sit in a thread's lookup cache (LookupCached):
  // only objects whose lifetime nobody outside this process can observe.
  virtual bool Cacheable() const { return false; }

  // A handle of this process now names the object / no longer does. An
  // object whose life ends with its last handle rather than its last
  // reference (a mailslot, which a read in progress still references) counts
  // them; HandleClosed runs outside the table's lock.
  virtual void HandleOpened() {}
  virtual void HandleClosed() {}

 private:
  ObjKind kind_;
};

using KObjectPtr = std::shared_ptr<KObject>;

// Inserts obj; returns the new handle or nullptr (ERROR_NOT_ENOUGH_MEMORY set)
// when the table is full.
HANDLE AllocHandle(KObjectPtr obj, bool inherit = false);

// Places obj at a chosen handle number (inheritance in a child process).
bool PlaceHandle(HANDLE h, KObjectPtr obj, bool inherit);

// The object behind h, or nullptr with ERROR_INVALID_HANDLE set.
KObjectPtr LookupHandle(HANDLE h);

// The object behind h when it is of the given kind, else nullptr with
// ERROR_INVALID_HANDLE set.
template <class T>
std::shared_ptr<T> LookupAs(HANDLE h, ObjKind kind);

// The object behind h for a hot path, without touching its reference count
// when it is cacheable: such an object stays alive in the calling thread's
// small lookup cache at least until that thread's next lookup. Any other
// object is returned with its reference in *hold. nullptr with
// ERROR_INVALID_HANDLE when h names nothing.
KObject* LookupCached(HANDLE h, KObjectPtr* hold);

// Removes the handle; false with ERROR_INVALID_HANDLE when it names nothing.
bool FreeHandle(HANDLE h);

bool SetHandleInherit(HANDLE h, bool inherit);

// HANDLE_FLAG_INHERIT / HANDLE_FLAG_PROTECT_FROM_CLOSE of a handle; false
// with ERROR_INVALID_HANDLE when it names nothing.
bool GetHandleFlags(HANDLE h, DWORD* flags);
bool SetHandleFlags(HANDLE h, DWORD mask, DWORD flags);

// Keeps handle number h free for an inherited object whose kind has no
// factory yet; RegisterInheritFactory places it once the factory arrives.
bool ReserveInherited(HANDLE h, ObjKind kind, const std::string& blob, bool inherit);

// Every inheritable handle with its object, for CreateProcess.
std::vector<std::pair<HANDLE, KObjectPtr>> InheritableHandles();

// Rebuilds an inherited object from its blob in a child process.
using InheritFactory = std::function<KObjectPtr(const std::string& blob)>;
void RegisterInheritFactory(ObjKind kind, InheritFactory f);
KObjectPtr MakeInherited(ObjKind kind, const std::string& blob);

void SetError(DWORD err);

// ---- implementation of the template ----
template <class T>
std::shared_ptr<T> LookupAs(HANDLE h, ObjKind kind) {
  KObjectPtr p = LookupHandle(h);
  if (!p) return nullptr;
  if (p->Kind() != kind) {
    SetError(6 /* ERROR_INVALID_HANDLE */);
    return nullptr;
  }
  return std::static_pointer_cast<T>(p);
}

}  // namespace tl
