// The layer's in-box function drivers: the nodes (and the printer port)
// they bring up for an interface they drive.
#pragma once

#include <string>

#include "usbio/published.h"

namespace tl::inbox {

// Makes what the driver of the interface node brings up, if it is one of
// the layer's; false when a node or the port could not be written.
bool RunDrivers(const usbio::PublishedDevice& dev, const std::string& iface, int number);

// The product's 98/Me storage driver (service ZYUSBSTR) on interface node
// `iface`: its disk node and the SCSI disk below it (storage9x.cpp).
bool ProductStorage9x(const std::string& iface, const usbio::PublishedDevice& dev);

}  // namespace tl::inbox
