// The WIA service of the platform layer, as a library: the still-image
// service (sti/service.h) plus each driver's second face, IWiaMiniDrv. For
// each device it initialises the minidriver, builds the application item
// tree from the driver's item tree with its properties, copies the driver's
// capabilities and formats, and acts for an application: property writes
// checked by the driver's validation, acquisitions to a BMP file, power and
// button events. The svchost program is built on it; tests use it in their
// own process. Start and Shutdown run on one thread (see sti/service.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sti/service.h"
#include "win/wia.h"

namespace tl::wia {

struct Capability {
  GUID guid = GUID_NULL;
  ULONG flags = 0;
  std::string name;  // UTF-8
};

struct Acquisition {
  HRESULT hr = E_FAIL;
  long long expected = 0;  // bytes the image should have (header and data)
  long long got = 0;       // bytes the driver delivered
  long long fileSize = 0;  // bytes of the BMP written (0: none)
};

class WiaDevice {
 public:
  virtual ~WiaDevice() = default;
  virtual sti::Device* Sti() = 0;
  virtual IWiaMiniDrv* MiniDriver() = 0;
  virtual BYTE* Root() = 0;  // the application root item
  virtual BYTE* Top() = 0;   // the child item "Top", or null
  virtual const std::vector<Capability>& Capabilities() const = 0;
  virtual const std::vector<WIA_FORMAT_INFO>& Formats() const = 0;

  // Writes properties as an application's property storage does: read-only
  // properties and values of the wrong type are refused; the values are
  // stored, then the driver validates exactly these specifications; when it
  // refuses, every value is given back as it was and its failure answered.
  virtual HRESULT WriteProperties(BYTE* item, ULONG count, const PROPSPEC* specs, const PROPVARIANT* values) = 0;
  virtual HRESULT WriteLongs(BYTE* item, const std::vector<std::pair<PROPID, LONG>>& values) = 0;
  virtual HRESULT WriteGuid(BYTE* item, PROPID id, const GUID& value) = 0;
  virtual HRESULT ReadLong(BYTE* item, PROPID id, LONG* value) = 0;

  // One acquisition of Top with its settings so far, written as a BMP to a
  // host path. cancelAtPercent >= 0: the callback answers S_FALSE from that
  // percentage on.
  virtual Acquisition Acquire(const std::string& hostPath, LONG cancelAtPercent) = 0;
  virtual HRESULT NotifyPnp(const GUID& event) = 0;
  // The capability entry of an event GUID, or null.
  virtual const Capability* EventEntry(const GUID& event) const = 0;
};

class WiaService {
 public:
  explicit WiaService(sti::Options options);
  ~WiaService();
  WiaService(const WiaService&) = delete;
  WiaService& operator=(const WiaService&) = delete;

  sti::Service& Sti() { return *sti_; }
  const std::vector<WiaDevice*>& Devices() const { return devices_; }
  WiaDevice* Find(int n) const;  // record index n, or the first for n < 0
  sti::Journal& Log() { return sti_->Log(); }
  void Shutdown();

 private:
  std::unique_ptr<sti::Service> sti_;
  std::vector<std::unique_ptr<WiaDevice>> owned_;
  std::vector<WiaDevice*> devices_;
  bool down_ = false;
};

// "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\nnnn" and "nnnn\Root".
std::u16string DeviceIdOf(const sti::DeviceRecord& r);
std::u16string RootFullNameOf(const sti::DeviceRecord& r);

}  // namespace tl::wia
