/*
 * Carries requests between callers and device providers, and keeps the list of those providers.
 * OpenDevice asks each registered provider in turn for a device. An IoRequest is then bound to the
 * caller's buffer, OVERLAPPED and event, handed to the provider, and finished once through
 * Complete or CompleteInPlace. The request's mutex guards its result and buffers, while the
 * registry has a lock of its own. Results reach OVERLAPPED.Internal as status values, which the
 * two conversion functions translate from and to Win32 errors.
 */
#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "internal/devices.h"
#include "src/kernel_link.h"
#include "win/errors.h"
#include "win/file.h"
#include "win/module.h"

namespace tl {

ULONG_PTR ErrorToInternal(DWORD err) {
  switch (err) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_IO_PENDING:
      return STATUS_PENDING;
    case ERROR_OPERATION_ABORTED:
      return static_cast<DWORD>(STATUS_CANCELLED);
    case ERROR_HANDLE_EOF:
      return static_cast<DWORD>(STATUS_END_OF_FILE);
    default:
      // ERROR_ACCESS_DENIED (5) becomes 0xE0000005, and InternalToError takes the 5 out again.
      // Only the low 16 bits of a code survive the trip.
      return 0xE0000000u | (err & 0xFFFFu);  // an error status carrying the Win32 code
  }
}

DWORD InternalToError(ULONG_PTR internal) {
  DWORD s = static_cast<DWORD>(internal);
  if (s == 0) return ERROR_SUCCESS;
  // Not the reverse of ErrorToInternal: someone asking for the result of a running request is told
  // ERROR_IO_INCOMPLETE, whereas starting it reported ERROR_IO_PENDING.
  if (s == STATUS_PENDING) return ERROR_IO_INCOMPLETE;
  if (s == static_cast<DWORD>(STATUS_CANCELLED)) return ERROR_OPERATION_ABORTED;
  if (s == static_cast<DWORD>(STATUS_END_OF_FILE)) return ERROR_HANDLE_EOF;
  if ((s & 0xFFFF0000u) == 0xE0000000u) return s & 0xFFFFu;
  return ERROR_GEN_FAILURE;
}

// The input is kept as a pointer, not copied, so the caller's buffer must stay valid until
// EndInput.
IoRequest::IoRequest(Op op, DWORD code, const void* in, DWORD inSize, DWORD outSize, ULONGLONG offset)
    : op_(op), code_(code), offset_(offset), outSize_(outSize) {
  if (in && inSize) {
    in_ = static_cast<const BYTE*>(in);
    inSize_ = inSize;
  }
}

std::span<const BYTE> IoRequest::In() const {
  std::lock_guard<std::mutex> g(mu_);
  return {in_, inSize_};
}

void IoRequest::EndInput() {
  std::lock_guard<std::mutex> g(mu_);
  in_ = nullptr;
  inSize_ = 0;
}

void IoRequest::Bind(void* outBuffer, void* overlapped, HANDLE event) {
  std::lock_guard<std::mutex> g(mu_);
  out_ = outBuffer;
  overlapped_ = overlapped;
  event_ = event;
}

bool IoRequest::Complete(DWORD status, const void* data, DWORD bytes) { return Finish(status, data, bytes, false); }

bool IoRequest::CompleteInPlace(DWORD status, DWORD bytes) { return Finish(status, nullptr, bytes, true); }

// The first completion wins; a later one returns false and changes nothing, so a cancel and a
// provider may race. Byte counts of reads and ioctls are cut to outSize_, while a write keeps the
// count it was given.
bool IoRequest::Finish(DWORD status, const void* data, DWORD bytes, bool inPlace) {
  HANDLE ev;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (done_) return false;
    if (op_ != Op::Write) {
      bytes = std::min(bytes, outSize_);
      if (inPlace) {
        if (!out_) bytes = 0;
      } else {
        if (bytes && data && out_) memcpy(out_, data, bytes);
        if (!data) bytes = 0;
      }
    }
    done_ = true;
    status_ = status;
    bytes_ = bytes;
    // The count goes in before the release store to Internal, so a thread that polls Internal and
    // sees it leave STATUS_PENDING also sees the right count.
    if (auto* ov = static_cast<OVERLAPPED*>(overlapped_)) {
      ov->InternalHigh = bytes;
      __atomic_store_n(&ov->Internal, ErrorToInternal(status), __ATOMIC_RELEASE);
    }
    // Copied under the lock and signalled after it, so a woken thread does not run straight into a
    // held mutex.
    ev = event_;
    out_ = nullptr;  // the caller may reuse its buffer from now on
    overlapped_ = nullptr;
  }
  cv_.notify_all();
  SignalEvent(ev);
  return true;
}

bool IoRequest::Completed() const {
  std::lock_guard<std::mutex> g(mu_);
  return done_;
}

void IoRequest::Wait(DWORD* status, DWORD* bytes) {
  std::unique_lock<std::mutex> g(mu_);
  cv_.wait(g, [this] { return done_; });
  *status = status_;
  *bytes = bytes_;
}

bool IoRequest::Result(DWORD* status, DWORD* bytes) const {
  std::lock_guard<std::mutex> g(mu_);
  if (!done_) return false;
  *status = status_;
  *bytes = bytes_;
  return true;
}

namespace {

struct Registry {
  std::mutex mu;
  int nextId = 1;
  std::vector<std::pair<int, std::shared_ptr<DeviceProvider>>> providers;
};

// Platform modules that provide devices (the USB still-image driver).
const char* const kDriverModules[] = {"usbio.dll"};

// Never freed, so the registry stays usable while static objects are destroyed at exit.
Registry& R() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

int RegisterDeviceProvider(std::shared_ptr<DeviceProvider> provider) {
  if (!provider) return 0;
  Registry& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  int id = r.nextId++;
  r.providers.emplace_back(id, std::move(provider));
  return id;
}

void UnregisterDeviceProvider(int id) {
  // Must be declared before the guard: locals are destroyed in reverse order, so the mutex is
  // released first and a provider's destructor may call back into the registry.
  std::shared_ptr<DeviceProvider> dying;  // released outside the lock
  Registry& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  for (auto it = r.providers.begin(); it != r.providers.end(); ++it) {
    if (it->first == id) {
      dying = std::move(it->second);
      r.providers.erase(it);
      break;
    }
  }
}

DeviceFilePtr OpenDevice(const std::string& name, DWORD access, DWORD share, DWORD flags, DWORD* err) {
  // The platform's own device drivers register their providers when loaded;
  // load them on the first device open, whoever the caller is.
  static std::once_flag drivers;
  std::call_once(drivers, [] {
    for (const char* module : kDriverModules) {
      DWORD saved = GetLastError();
      LoadLibraryA(module);  // absent in a partial build: nothing to register
      SetLastError(saved);
    }
  });
  // The copied shared pointers keep the providers alive while Open runs without the lock, even if
  // one is unregistered meanwhile.
  std::vector<std::shared_ptr<DeviceProvider>> list;
  {
    Registry& r = R();
    std::lock_guard<std::mutex> g(r.mu);
    for (auto& p : r.providers) list.push_back(p.second);
  }
  for (auto& p : list) {
    DWORD e = ERROR_FILE_NOT_FOUND;
    DeviceFilePtr f;
    try {
      f = p->Open(name, access, share, flags, &e);
    } catch (...) {
      f = nullptr;
      e = ERROR_GEN_FAILURE;
    }
    if (f) return f;
    // The two not-found errors mean that the name is not this provider's, so the next one is
    // asked. Any other error comes from the provider that knows the device and ends the search.
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) {
      *err = e;
      return nullptr;
    }
  }
  *err = ERROR_FILE_NOT_FOUND;
  return nullptr;
}

}  // namespace tl
