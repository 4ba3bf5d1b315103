// Inner parts of tlmon: where a monitor's ports are configured, and one open
// port's link to its device.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "windows.h"
#include "winspool.h"

namespace tlmon {

// Errors that the platform's list does not carry yet.
constexpr DWORD kErrorAlreadyAssigned = 85;   // ERROR_ALREADY_ASSIGNED
constexpr DWORD kErrorCounterTimeout = 1121;  // ERROR_COUNTER_TIMEOUT

// Where one initialisation of the monitor finds its ports.
struct MonitorPlace {
  HKEY root = nullptr;  // the monitor's key as the spooler gave it (not ours to close)
  std::string keyPath;  // else a path under HKLM of the monitor's key
  // Both empty: every monitor key whose "Driver" names this module.
};

// A port name the monitor accepts: 1 to 255 bytes, no path separators or
// control characters (a name becomes a registry subkey).
bool ValidPortName(const std::string& name);

// Paths under HKLM of the monitor keys whose "Driver" names this module.
std::vector<std::string> OwnMonitorKeyPaths();

// The Windows 9x registry root of InitializeMonitorEx: a monitor key under
// HKLM\...\Print\Monitors, nothing above or below it. False for any other.
bool ValidRegistryRoot(const std::string& root, std::string* keyPath);

// The device path of the plugged device that a configured port reaches;
// ERROR_SUCCESS or the error (ERROR_UNKNOWN_PORT, ERROR_INVALID_DATA,
// ERROR_DEVICE_NOT_CONNECTED).
DWORD ResolvePort(const MonitorPlace& place, const std::string& portName, std::string* devicePath);

// One open port: its own link to the device for requests, and a second one
// for the event registration while there is one. Every method returns a Win32
// error (0 for success); requests of one port run one at a time.
class DevicePort {
 public:
  explicit DevicePort(std::string devicePath);
  ~DevicePort();
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;

  DWORD Open();
  DWORD SetTimeouts(const COMMTIMEOUTS& t);
  COMMTIMEOUTS Timeouts();
  DWORD Write(const BYTE* data, DWORD size, DWORD* written);
  DWORD Read(BYTE* data, DWORD room, DWORD* got);
  // Writes `outSize` bytes, then reads once into `in` (with no `in`, only writes).
  DWORD Transfer(const BYTE* out, DWORD outSize, BYTE* in, DWORD inRoom, DWORD* got);
  // The device ID: a big-endian 16-bit length (itself included), then the text.
  DWORD DeviceId(BYTE* out, DWORD room, DWORD* count);
  // Tells the device to drop what it has gathered of an unfinished request.
  DWORD Reset();
  DWORD RegisterEvents(HANDLE clientEvent, DWORD bufferSize, void* buffer);
  DWORD UnregisterEvents();

 private:
  DWORD EnsureOpen();
  void CloseLink();
  // Waits for an overlapped request begun on the link, cancelling it at the
  // time-out so that nothing reaches the caller's buffer later.
  DWORD Finish(BOOL started, DWORD waitMs, DWORD* bytes, DWORD timeoutError);
  DWORD WriteLocked(const BYTE* data, DWORD size, DWORD* written);
  DWORD ReadLocked(BYTE* data, DWORD room, DWORD* got);
  void EventLoop(HANDLE link, HANDLE linkEvent);
  void PostOffline();
  bool ClientBufferFree() const;
  bool HandOver(const BYTE* record, DWORD length);

  const std::string path_;
  std::mutex io_;  // one request at a time on link_
  HANDLE link_ = INVALID_HANDLE_VALUE;
  HANDLE done_ = nullptr;  // completion event of link_'s requests
  OVERLAPPED ov_ = {};
  COMMTIMEOUTS timeouts_ = {1000, 0, 3000, 0, 3000};

  std::mutex eventMu_;  // registration and unregistration
  std::thread eventThread_;
  HANDLE stop_ = nullptr;
  HANDLE client_ = nullptr;  // our duplicate of the client's event
  BYTE* clientBuffer_ = nullptr;
  DWORD clientSize_ = 0;
  OVERLAPPED eventOv_ = {};
  BYTE eventBytes_[16] = {};
  // Event thread only: a record was handed over, and the client was seen
  // to clear one (see HandOver).
  bool handedOver_ = false;
  bool clientClears_ = false;
};

}  // namespace tlmon
