// The USB devices a machine root has attached: each simulated device that is
// plugged in publishes one record under the root's state folder, and the
// layer's USB class driver, SetupAPI and the device registry trees read them
// from there. A record of a process that has ended counts as unplugged.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace usbio {

// The still-image interface class {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}.
extern const char kStillImageClass[];

struct PublishedInterface {
  int number = 0;           // USB interface number (MI_xx)
  std::string instanceId;   // "USB\VID_3E71&PID_5A10&MI_00\7&2A3B4C&0&0000"
  std::string devicePath;   // "\\?\usb#vid_3e71&pid_5a10&mi_00#7&2a3b4c&0&0000#{6bdd1fc6-...}"
  std::string alias;        // "\\.\Usbscan0", or empty
  std::string description;  // DeviceDesc of the interface
  std::string classGuid;    // interface class, braces included, lower case
};

struct PublishedDevice {
  std::string serial;          // unique per root; names the record
  std::string model;           // "QD210", "QD250"
  std::string hardwareKey;     // "VID_3E71&PID_5A10"
  std::string parentInstance;  // instance key of the composite device
  std::string deviceId;        // IEEE 1284 device ID text
  std::string socket;          // "@name" of the device's link
  int pid = 0;                 // process that serves the device
  std::vector<PublishedInterface> interfaces;
};

// Writes (atomically) or removes the record of a device.
bool PublishDevice(const PublishedDevice& dev);
bool UnpublishDevice(const std::string& serial);

// Every record whose serving process is alive, in serial order.
std::vector<PublishedDevice> ListPublishedDevices();

// The device and interface that a device name (device path or alias,
// case-insensitive) names; false when no plugged device has it.
bool FindPublishedInterface(const std::string& name, PublishedDevice* dev, PublishedInterface* iface);
// The same look-up giving only the device's socket and the interface's
// device path (an open of a device path needs no more). `served`, when
// given, is asked about each device that has the name before its process is
// looked for: when it answers true (it holds a link the device still
// serves, which a process that has ended could not), the device counts as
// plugged without the look.
bool FindPublishedLink(
    const std::string& name, std::string* socket, std::string* devicePath,
    const std::function<bool(const std::string& socket, const std::string& devicePath)>& served = {});

// Text form of a record, one "key=value" per line (exposed for tests).
std::string FormatRecord(const PublishedDevice& dev);
bool ParseRecord(const std::string& text, PublishedDevice* dev);

}  // namespace usbio
