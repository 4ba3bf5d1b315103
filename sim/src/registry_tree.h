// The device registry trees of a plugged device: the NT Enum keys with the
// descriptions of its interfaces, and the Windows 98/Me tree (Enum\USB with
// the composite device and one key per interface, MI_00 the printer, MI_01
// the scanner, MI_02 storage, MI_03 the fax function; the device classes'
// Linked flags; the driver keys' CreateFileName, the scanner's being its
// "\\.\Usbscan<n>" alias; the fax device class key).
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
