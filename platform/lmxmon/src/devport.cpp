// One open port of the monitor and its links to the device: requests go
// over one link, with the port's time-outs; an event registration keeps a
// device-event request pending on a second link and hands each event to the
// client.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "internal/handles.h"
#include "tlmon_internal.h"

namespace tlmon {

namespace {

constexpr DWORD kIoctlReadRegisters = 0x8000200C;      // device ID
constexpr DWORD kIoctlWaitOnDeviceEvent = 0x80002008;  // pending until an event
constexpr DWORD kIoctlSoftReset = 0x80002F00;          // the interface drops what it gathered
constexpr DWORD kPieceSize = 65536;
constexpr DWORD kDeviceIdRoom = 128;
constexpr DWORD kEventBytes = 16;
constexpr DWORD kHandOverPollMs = 5;
constexpr DWORD kReplaceMs = 1000;  // a client that never clears its buffer

// Input of the register-read request that reads the device ID.
struct DeviceIdRequest {
  DWORD Offset;
  DWORD Length;
  BYTE* Data;
  DWORD Index;
};
static_assert(offsetof(DeviceIdRequest, Data) == 8);

// The total time-out of a request of `bytes` bytes; no time-out when both
// parts are zero.
DWORD TotalMs(DWORD constant, DWORD multiplier, DWORD bytes) {
  if (!constant && !multiplier) return INFINITE;
  unsigned long long t = constant + static_cast<unsigned long long>(multiplier) * bytes;
  return t >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(t);
}

HANDLE OpenLink(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Cancels a pending request and waits until it has ended.
void CancelAndDrain(HANDLE h, OVERLAPPED* ov) {
  CancelIo(h);
  DWORD n = 0;
  GetOverlappedResult(h, ov, &n, TRUE);
}

}  // namespace

DevicePort::DevicePort(std::string devicePath) : path_(std::move(devicePath)) {}

DevicePort::~DevicePort() {
  UnregisterEvents();
  std::lock_guard<std::mutex> g(io_);
  CloseLink();
  if (done_) CloseHandle(done_);
}

DWORD DevicePort::Open() {
  std::lock_guard<std::mutex> g(io_);
  if (!done_) done_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!done_) return ERROR_NOT_ENOUGH_MEMORY;
  return EnsureOpen();
}

DWORD DevicePort::EnsureOpen() {
  if (link_ != INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
  if (!done_) return ERROR_INVALID_HANDLE;
  link_ = OpenLink(path_);
  if (link_ == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == 0 ? ERROR_DEVICE_NOT_CONNECTED : e;
  }
  return ERROR_SUCCESS;
}

void DevicePort::CloseLink() {
  if (link_ != INVALID_HANDLE_VALUE) CloseHandle(link_);
  link_ = INVALID_HANDLE_VALUE;
}

DWORD DevicePort::SetTimeouts(const COMMTIMEOUTS& t) {
  std::lock_guard<std::mutex> g(io_);
  timeouts_ = t;
  return ERROR_SUCCESS;
}

COMMTIMEOUTS DevicePort::Timeouts() {
  std::lock_guard<std::mutex> g(io_);
  return timeouts_;
}

DWORD DevicePort::Finish(BOOL started, DWORD waitMs, DWORD* bytes, DWORD timeoutError) {
  *bytes = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    DWORD e = GetLastError();
    return e ? e : ERROR_GEN_FAILURE;
  }
  DWORD w = WaitForSingleObject(done_, waitMs);
  if (w != WAIT_OBJECT_0) {
    CancelAndDrain(link_, &ov_);
    return w == WAIT_TIMEOUT ? timeoutError : ERROR_GEN_FAILURE;
  }
  if (!GetOverlappedResult(link_, &ov_, bytes, FALSE)) {
    DWORD e = GetLastError();
    *bytes = 0;
    return e ? e : ERROR_GEN_FAILURE;
  }
  return ERROR_SUCCESS;
}

DWORD DevicePort::WriteLocked(const BYTE* data, DWORD size, DWORD* written) {
  *written = 0;
  DWORD r = EnsureOpen();
  for (DWORD off = 0; r == ERROR_SUCCESS && off < size;) {
    DWORD piece = std::min(size - off, kPieceSize);
    ResetEvent(done_);
    ov_ = {};
    ov_.hEvent = done_;
    DWORD n = 0;
    BOOL ok = WriteFile(link_, data + off, piece, &n, &ov_);
    r = Finish(ok, TotalMs(timeouts_.WriteTotalTimeoutConstant, timeouts_.WriteTotalTimeoutMultiplier, piece), &n,
               kErrorCounterTimeout);
    if (r == ERROR_SUCCESS && n != piece) r = ERROR_WRITE_FAULT;  // the device took less than it was given
    *written += std::min(n, piece);
    off += piece;
  }
  // A link that failed may hold a request still on its way: the next one
  // starts on a new link. (The device drops an exchange whose write failed
  // or was cancelled.)
  if (r != ERROR_SUCCESS) CloseLink();
  return r;
}

DWORD DevicePort::ReadLocked(BYTE* data, DWORD room, DWORD* got) {
  *got = 0;
  DWORD r = EnsureOpen();
  if (r != ERROR_SUCCESS) return r;
  DWORD wait = TotalMs(timeouts_.ReadTotalTimeoutConstant, timeouts_.ReadTotalTimeoutMultiplier, room);
  if (timeouts_.ReadIntervalTimeout == 0xFFFFFFFFu && !timeouts_.ReadTotalTimeoutConstant &&
      !timeouts_.ReadTotalTimeoutMultiplier)
    wait = 0;  // only what is there already
  ResetEvent(done_);
  ov_ = {};
  ov_.hEvent = done_;
  DWORD n = 0;
  BOOL ok = ReadFile(link_, data, room, &n, &ov_);
  r = Finish(ok, wait, &n, kErrorCounterTimeout);
  *got = std::min(n, room);
  if (r != ERROR_SUCCESS) CloseLink();
  return r;
}

DWORD DevicePort::Write(const BYTE* data, DWORD size, DWORD* written) {
  std::lock_guard<std::mutex> g(io_);
  return WriteLocked(data, size, written);
}

DWORD DevicePort::Read(BYTE* data, DWORD room, DWORD* got) {
  std::lock_guard<std::mutex> g(io_);
  return ReadLocked(data, room, got);
}

DWORD DevicePort::Transfer(const BYTE* out, DWORD outSize, BYTE* in, DWORD inRoom, DWORD* got) {
  std::lock_guard<std::mutex> g(io_);
  *got = 0;
  DWORD written = 0;
  DWORD r = WriteLocked(out, outSize, &written);
  if (r != ERROR_SUCCESS || !in) return r;  // no read follows a failed write; none is asked without a buffer
  return ReadLocked(in, inRoom, got);
}

DWORD DevicePort::DeviceId(BYTE* out, DWORD room, DWORD* count) {
  std::lock_guard<std::mutex> g(io_);
  *count = 0;
  DWORD r = EnsureOpen();
  if (r != ERROR_SUCCESS) return r;
  BYTE answer[kDeviceIdRoom] = {};
  DeviceIdRequest req = {0, kDeviceIdRoom, answer, 0};
  ResetEvent(done_);
  ov_ = {};
  ov_.hEvent = done_;
  DWORD n = 0;
  BOOL ok = DeviceIoControl(link_, kIoctlReadRegisters, &req, sizeof req, answer, sizeof answer, &n, &ov_);
  DWORD wait = TotalMs(timeouts_.ReadTotalTimeoutConstant, timeouts_.ReadTotalTimeoutMultiplier, kDeviceIdRoom);
  r = Finish(ok, wait, &n, kErrorCounterTimeout);
  if (r != ERROR_SUCCESS) {
    CloseLink();
    return r;
  }
  if (n < 2 || n > sizeof answer) return ERROR_INVALID_DATA;
  // The length the device states counts its own two bytes; it never reaches
  // past what was read.
  DWORD stated = (static_cast<DWORD>(answer[0]) << 8) | answer[1];
  DWORD len = std::clamp<DWORD>(stated, 2, n);
  *count = len;
  if (room < len) return ERROR_INSUFFICIENT_BUFFER;
  memcpy(out, answer, len);
  return ERROR_SUCCESS;
}

DWORD DevicePort::Reset() {
  std::lock_guard<std::mutex> g(io_);
  DWORD r = EnsureOpen();
  if (r != ERROR_SUCCESS) return r;
  // The device keeps what an interface gathered whichever link wrote it: it
  // is told to drop it.
  ResetEvent(done_);
  ov_ = {};
  ov_.hEvent = done_;
  DWORD n = 0;
  BOOL ok = DeviceIoControl(link_, kIoctlSoftReset, nullptr, 0, nullptr, 0, &n, &ov_);
  DWORD wait = TotalMs(timeouts_.WriteTotalTimeoutConstant, timeouts_.WriteTotalTimeoutMultiplier, 0);
  r = Finish(ok, wait, &n, kErrorCounterTimeout);
  if (r != ERROR_SUCCESS) CloseLink();
  return r;
}

DWORD DevicePort::RegisterEvents(HANDLE clientEvent, DWORD bufferSize, void* buffer) {
  std::lock_guard<std::mutex> g(eventMu_);
  if (client_) return kErrorAlreadyAssigned;
  if (!clientEvent || clientEvent == INVALID_HANDLE_VALUE || !buffer || !bufferSize) return ERROR_INVALID_PARAMETER;
  // Our own reference to the client's event, so that a handle number the
  // client closes and reuses is never signalled.
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), clientEvent, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
      !dup)
    return ERROR_INVALID_HANDLE;
  tl::KObjectPtr obj = tl::LookupHandle(dup);
  if (!obj || obj->Kind() != tl::ObjKind::Event) {
    CloseHandle(dup);
    return ERROR_INVALID_HANDLE;
  }
  HANDLE link = OpenLink(path_);
  if (link == INVALID_HANDLE_VALUE) {
    CloseHandle(dup);
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  HANDLE linkEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD r = linkEvent && stop_ ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
  if (r == ERROR_SUCCESS) {
    // The first wait is pending before the registration answers.
    eventOv_ = {};
    eventOv_.hEvent = linkEvent;
    DWORD n = 0;
    if (!DeviceIoControl(link, kIoctlWaitOnDeviceEvent, nullptr, 0, eventBytes_, kEventBytes, &n, &eventOv_) &&
        GetLastError() != ERROR_IO_PENDING)
      r = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
  }
  if (r != ERROR_SUCCESS) {
    CloseHandle(link);
    if (linkEvent) CloseHandle(linkEvent);
    if (stop_) CloseHandle(stop_);
    stop_ = nullptr;
    CloseHandle(dup);
    return r;
  }
  client_ = dup;
  clientBuffer_ = static_cast<BYTE*>(buffer);
  clientSize_ = bufferSize;
  handedOver_ = clientClears_ = false;
  eventThread_ = std::thread([this, link, linkEvent] { EventLoop(link, linkEvent); });
  return ERROR_SUCCESS;
}

DWORD DevicePort::UnregisterEvents() {
  std::lock_guard<std::mutex> g(eventMu_);
  if (!client_) return ERROR_SUCCESS;
  SetEvent(stop_);
  // The thread may be writing the client's buffer: it has ended before the
  // registration is given up.
  if (eventThread_.joinable()) eventThread_.join();
  CloseHandle(stop_);
  CloseHandle(client_);
  stop_ = client_ = nullptr;
  clientBuffer_ = nullptr;
  clientSize_ = 0;
  return ERROR_SUCCESS;
}

bool DevicePort::ClientBufferFree() const {
  for (DWORD i = 0; i < clientSize_; ++i)
    if (std::atomic_ref<BYTE>(clientBuffer_[i]).load(std::memory_order_acquire) != 0) return false;
  return true;
}

// Hands one whole event record to the client and sets its event. A client
// buffer whose bytes are all zero is free: a client that takes each record
// by clearing it gets the next one only once it has cleared the last, so no
// record is torn or overwritten while it is read, and meanwhile no new wait
// is made (the device keeps its events). A client that has woken for its
// record (its event is no longer set) but does not clear it gets the next
// record in place of the old one kReplaceMs later. False when the
// registration ended first or there was nothing to tell (a record of zeros
// could not be told from a taken one).
bool DevicePort::HandOver(const BYTE* record, DWORD length) {
  if (std::all_of(record, record + length, [](BYTE b) { return b == 0; })) return false;
  bool woken = false;
  DWORD wokenAt = 0;
  for (;;) {
    if (ClientBufferFree()) {
      if (handedOver_) clientClears_ = true;
      break;
    }
    if (!clientClears_) {
      DWORD now = GetTickCount();
      if (WaitForSingleObject(client_, 0) == WAIT_OBJECT_0) {
        SetEvent(client_);  // not woken yet: set again at once
        woken = false;
      } else if (!woken) {
        woken = true;
        wokenAt = now;
      }
      if (woken && now - wokenAt >= kReplaceMs) break;
    }
    if (WaitForSingleObject(stop_, kHandOverPollMs) == WAIT_OBJECT_0) return false;
  }
  for (DWORD i = 0; i < length; ++i)
    std::atomic_ref<BYTE>(clientBuffer_[i]).store(record[i], std::memory_order_relaxed);
  handedOver_ = true;
  SetEvent(client_);
  return true;
}

void DevicePort::PostOffline() {
  static const BYTE kOffline[8] = {'O', 'F', 'F', 'L', 'I', 'N', 'E', 0};
  HandOver(kOffline, std::min<DWORD>(clientSize_, sizeof kOffline));
}

void DevicePort::EventLoop(HANDLE link, HANDLE linkEvent) {
  for (;;) {
    HANDLE waits[2] = {stop_, linkEvent};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0 + 1) {
      CancelAndDrain(link, &eventOv_);
      if (w != WAIT_OBJECT_0) PostOffline();
      break;
    }
    DWORD n = 0;
    if (!GetOverlappedResult(link, &eventOv_, &n, FALSE)) {
      PostOffline();  // the device went away
      break;
    }
    HandOver(eventBytes_, std::min({n, clientSize_, kEventBytes}));
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) break;
    ResetEvent(linkEvent);
    eventOv_ = {};
    eventOv_.hEvent = linkEvent;
    if (!DeviceIoControl(link, kIoctlWaitOnDeviceEvent, nullptr, 0, eventBytes_, kEventBytes, &n, &eventOv_) &&
        GetLastError() != ERROR_IO_PENDING) {
      PostOffline();
      break;
    }
  }
  CloseHandle(link);
  CloseHandle(linkEvent);
}

}  // namespace tlmon
