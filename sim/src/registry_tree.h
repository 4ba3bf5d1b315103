// The device registry trees of a plugged device: the NT Enum keys with the
// descriptions of its interfaces, and the Windows 98/Me tree (Enum\USB,
// the device classes' Linked flags and the driver keys' CreateFileName).
#pragma once

#include "usbio/published.h"

namespace devsim {

// Writes both trees; `plugged` false marks the device's interface links off
// line (the Enum keys stay, as they do for a device that is unplugged).
void WriteRegistryTree(const usbio::PublishedDevice& dev, bool plugged);

// The key names used (for tests and for the 98/Me walk).
std::string SymbolicName98(const usbio::PublishedDevice& dev);
std::string InterfaceKey98(const usbio::PublishedDevice& dev);
std::string DriverKey98(const usbio::PublishedDevice& dev, int iface);

}  // namespace devsim
