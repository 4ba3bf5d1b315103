// Devices behind "\\.\name" and "\\?\name" paths. A provider (the simulated
// USB device, mailslots, a test's fake) is registered once; CreateFile asks
// the providers in registration order to open a device name. The first one
// that knows the name gives a DeviceFile; each request the file layer hands
// it (read, write, ioctl) is an IoRequest that the provider completes now or
// later, from any thread, exactly once. The file layer turns the completion
// into the OVERLAPPED fields and event of an overlapped caller, or into the
// answer of a blocking call.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "win/types.h"

namespace tl {

class IoRequest {
 public:
  enum class Op { Read, Write, Ioctl };

  IoRequest(Op op, DWORD code, const void* in, DWORD inSize, DWORD outSize, ULONGLONG offset);
  IoRequest(const IoRequest&) = delete;
  IoRequest& operator=(const IoRequest&) = delete;

  Op Kind() const { return op_; }
  DWORD Code() const { return code_; }          // ioctl code
  ULONGLONG Offset() const { return offset_; }  // OVERLAPPED offset, 0 otherwise
  // The caller's input (write data, ioctl input): the caller's own buffer,
  // not a copy, so it is there only during the DeviceFile call the request
  // is handed to. A provider that needs the bytes after that call copies
  // them in it; afterwards In() is empty.
  std::span<const BYTE> In() const;
  // Room the caller gave for output (read size, ioctl output size).
  DWORD OutSize() const { return outSize_; }

  // Ends the request: status is a Win32 error (ERROR_SUCCESS, ERROR_MORE_DATA,
  // ERROR_OPERATION_ABORTED, ...). For reads and ioctls, `data` (at most
  // OutSize() bytes are used) is copied to the caller's buffer and `bytes` is
  // the count reported; for writes pass data = nullptr and the bytes taken.
  // Only the first completion counts; false for later ones.
  bool Complete(DWORD status, const void* data, DWORD bytes);
  bool Completed() const;
  // For a provider that receives a read's data straight into the caller's
  // buffer: runs fill(buffer, OutSize()) while the request is pending,
  // holding its completion off meanwhile (fill must not complete it); false,
  // without running fill, once it is completed or for a request without an
  // output buffer. CompleteInPlace then ends it with `bytes` already there.
  template <typename Fill>
  bool WithOut(Fill fill) {
    std::lock_guard<std::mutex> g(mu_);
    if (done_ || !out_ || !outSize_ || op_ == Op::Write) return false;
    fill(static_cast<BYTE*>(out_), outSize_);
    return true;
  }
  bool CompleteInPlace(DWORD status, DWORD bytes);

  // ---- used by the file layer ----
  void Bind(void* outBuffer, void* overlapped, HANDLE event);
  // The DeviceFile call has returned: the caller's input is no longer the request's.
  void EndInput();
  // Blocks until completion; gives status and bytes.
  void Wait(DWORD* status, DWORD* bytes);
  bool Result(DWORD* status, DWORD* bytes) const;  // false while pending
  bool Matches(const void* overlapped) const { return overlapped_ == overlapped; }

 private:
  Op op_;
  DWORD code_;
  ULONGLONG offset_;
  const BYTE* in_ = nullptr;  // guarded by mu_, with inSize_
  DWORD inSize_ = 0;
  DWORD outSize_;
  mutable std::mutex mu_;
  bool Finish(DWORD status, const void* data, DWORD bytes, bool inPlace);

  std::condition_variable cv_;
  bool done_ = false;
  DWORD status_ = 0;
  DWORD bytes_ = 0;
  void* out_ = nullptr;
  void* overlapped_ = nullptr;
  HANDLE event_ = nullptr;
};

using IoRequestPtr = std::shared_ptr<IoRequest>;

// One open of a device. Each method may complete `req` before it returns or
// keep it and complete it later from another thread.
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;
  virtual void Read(const IoRequestPtr& req) = 0;
  virtual void Write(const IoRequestPtr& req) = 0;
  virtual void Ioctl(const IoRequestPtr& req) = 0;
  // CancelIo on the handle: drop pending requests (completing them with
  // ERROR_OPERATION_ABORTED is optional: the file layer aborts every request
  // still pending after this returns, and later completions are ignored).
  virtual void Cancel() {}
};

using DeviceFilePtr = std::shared_ptr<DeviceFile>;

class DeviceProvider {
 public:
  virtual ~DeviceProvider() = default;
  // `name` is the path as given ("\\.\Foo", "\\?\usb#..."); compare it
  // case-insensitively. Return nullptr and leave *err alone (it holds
  // ERROR_FILE_NOT_FOUND) for names the provider does not know, or set *err
  // (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ...) to refuse the open.
  virtual DeviceFilePtr Open(const std::string& name, DWORD desiredAccess, DWORD shareMode, DWORD flags,
                             DWORD* err) = 0;
};

// Registers a provider; returns an id for UnregisterDeviceProvider.
int RegisterDeviceProvider(std::shared_ptr<DeviceProvider> provider);
void UnregisterDeviceProvider(int id);

// Opens a device through the providers; nullptr with *err set when none knows it.
DeviceFilePtr OpenDevice(const std::string& name, DWORD desiredAccess, DWORD shareMode, DWORD flags, DWORD* err);

}  // namespace tl

namespace tl {
// OVERLAPPED.Internal form of a completion status: 0, STATUS_PENDING, or an
// error status that InternalToError turns back into the Win32 error.
ULONG_PTR ErrorToInternal(DWORD err);
DWORD InternalToError(ULONG_PTR internal);
}  // namespace tl
