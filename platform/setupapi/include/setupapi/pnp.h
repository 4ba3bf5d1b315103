// Plug and Play of the layer: on a root whose setting PnP=1 ([System] of
// .tessaline/system.ini) the device nodes of a plugged device belong to Plug
// and Play. The simulated device then writes no registry tree of its own: it
// reports its arrival and its removal here, and Plug and Play makes the
// nodes that are missing (never a driver) and sets, for the nodes that have
// a driver, what their running driver sets (interface links, the 98/Me
// driver keys' CreateFileName, the Linked flags); removal clears those.
#pragma once

#include <string>
#include <vector>

#include "usbio/published.h"

namespace tlpnp {

// A [System] setting of the root's settings file; `fallback` when absent.
std::string RootSetting(const std::string& name, const std::string& fallback = "");

// True when the root's setting PnP is 1.
bool PnpEnabled();

// The nodes of a plugged device as the bus finds them: the composite node,
// then one per interface (on 98/Me only once the composite node has its
// driver). Each has its hardware and compatible IDs and description.
struct BusNode {
  std::string id;
  std::vector<std::string> hardwareIds, compatibleIds;
  std::string deviceDesc;
  int interface = -1;  // -1 for the composite node
};
std::vector<BusNode> BusNodesOf(const usbio::PublishedDevice& dev);

// The device has been plugged (before its record is published) or
// unplugged. False when a node could not be made or the record's names are
// refused (an ID that would leave its key).
bool DeviceArrived(const usbio::PublishedDevice& dev);
bool DeviceLeft(const usbio::PublishedDevice& dev);

// Installs the best compatible driver of a node through the class
// installer (DIF_SELECTBESTCOMPATDRV, DIF_REGISTER_COINSTALLERS,
// DIF_INSTALLDEVICEFILES, DIF_INSTALLINTERFACES, DIF_INSTALLDEVICE); a
// failed step takes back what the installation wrote. False with the reason.
bool InstallDriver(const std::string& id, std::string* why = nullptr);

// The devices Plug and Play has seen (plugged, or added without a cable),
// remembered under the root's state folder with what their bus reported,
// so that their nodes can be made and installed while they are away.
bool RememberDevice(const usbio::PublishedDevice& dev);
std::vector<usbio::PublishedDevice> KnownDevices();

// Makes the missing nodes of a known device (no driver, no running links).
bool MakeNodes(const usbio::PublishedDevice& dev);

// What Windows does after the cable is plugged in: installs a driver for
// every node that has none and that an INF serves, again for the nodes an
// installed driver brings up, until none is left; then publishes the
// running drivers' links of the plugged devices. Each line of *report says
// what was installed or why not.
bool InstallAll(std::vector<std::string>* report = nullptr);

}  // namespace tlpnp
