// The layer's in-box function drivers: the nodes (and the printer port)
// they bring up for an interface they drive.
#pragma once

#include <string>

#include "usbio/published.h"

namespace tl::inbox {

// Makes what the driver of the interface node brings up, if it is one of
// the layer's; false when a node or the port could not be written.
bool RunDrivers(const usbio::PublishedDevice& dev, const std::string& iface, int number);

}  // namespace tl::inbox
