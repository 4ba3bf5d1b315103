// The still-image service of the platform layer, as a library: it reads the
// device records of the still-image class from the registry, creates the
// driver of each device that answers (aggregated in a device object of the
// service), initialises it, runs its event notification and gives clients
// the device as IStiDevice. The stisvc program and the WIA service are built
// on it; tests use it in their own process.
//
// Start and Shutdown must run on one thread: the service initialises COM on
// it and uninitialises it again at the end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win/sti.h"

namespace tl::sti {

// One line per event of the service, flushed as it is written, so a journal
// can be read while the service runs. Thread-safe.
class Journal {
 public:
  // hostPath empty: the service's own file under the root (DefaultPath).
  explicit Journal(const std::string& hostPath, const std::string& defaultName = "stisvc.log");
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const std::string& Path() const { return path_; }

  // <root>/.tessaline/journal/<name>.
  static std::string DefaultPath(const std::string& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string path_;
};

// A device record of the still-image class, as read.
struct DeviceRecord {
  int index = -1;         // nnnn
  std::string name;       // "0000"
  std::string keyPath;    // below HKLM
  std::string port;       // CreateFileName
  std::string classText;  // USDClass as written
  std::string friendlyName;
  CLSID clsid = GUID_NULL;
  bool usable = false;     // port and class are present and well formed
  bool answering = false;  // its port opened
  std::string problem;     // why it is not usable, for the journal and `list`
};

// HKLM path of the still-image class's records for the root's version.
std::string ClassKeyPath();

// Reads every record (sorted by index) and tries each usable one's port.
std::vector<DeviceRecord> ReadDeviceRecords(Journal* journal);

std::string GuidText(REFGUID g);
std::string HresultText(HRESULT hr);  // "0x80070057"

class Service;

// A device whose driver the service created and initialised.
class Device {
 public:
  virtual ~Device() = default;
  virtual const DeviceRecord& Record() const = 0;
  // The driver's inner unknown and its IStiUSD; both held by the service.
  virtual IUnknown* DriverInner() = 0;
  virtual IStiUSD* Usd() = 0;
  // The service object the driver is aggregated in (its outer unknown).
  virtual IUnknown* Outer() = 0;
  // A new client of the device holding one reference. Clients compete for
  // the device's lock; a client released while holding it gives it back.
  virtual IStiDevice* NewClient() = 0;
  // Waits at most timeoutMs (scaled clock) for the next event of the device
  // not yet taken; false when none came.
  virtual bool TakeEvent(DWORD timeoutMs, GUID* event) = 0;
};

struct Options {
  std::string journalPath;                 // host path; empty: the default file
  std::string journalName = "stisvc.log";  // name of the default file
  DWORD openMode = STI_DEVICE_CREATE_STATUS;
  // Called on the device's event thread for each event, after the journal.
  std::function<void(Device*, const GUID&)> onEvent;
};

class Service {
 public:
  // Reads the records and initialises every answering device; a device whose
  // driver cannot be created or initialised is journalled and skipped.
  explicit Service(Options options);
  ~Service();  // Shutdown
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::vector<DeviceRecord>& Records() const { return records_; }
  // The initialised devices, in index order.
  const std::vector<Device*>& Devices() const { return devices_; }
  // The device of record index n, or the first one for n < 0; null if none.
  Device* Find(int n) const;
  Journal& Log() { return journal_; }

  // Stops notification, releases every driver, frees the unused servers.
  void Shutdown();

 private:
  Options options_;
  Journal journal_;
  std::vector<DeviceRecord> records_;
  std::vector<std::unique_ptr<Device>> owned_;
  std::vector<Device*> devices_;
  bool comInitialised_ = false;
  bool down_ = false;
};

}  // namespace tl::sti
