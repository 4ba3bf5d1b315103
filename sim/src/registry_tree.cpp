/*
 * Turns one published USB device into registry values under HKEY_LOCAL_MACHINE.
 * WriteRegistryTree() writes the composite device and its interface link first, then a set of keys
 * per interface, through SetText() and SetDword(), which create the key if needed and write
 * nothing if that fails. The Driver value under Enum\USB and the class key with CreateFileName
 * meet in the name DriverKey98() builds, so both must come from it. A call for an unplugged device
 * writes the same keys again with Linked 0 and empty file names, and deletes nothing.
 */
#include "registry_tree.h"

#include <cstdio>
#include <string>

#include "windows.h"

namespace devsim {

namespace {

const char kUsbDeviceClass[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

void SetText(const std::string& key, const char* name, const std::string& value) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return;
  // REG_SZ data includes the closing NUL, hence size() + 1; an empty text is stored as that one
  // byte.
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

void SetDword(const std::string& key, const char* name, DWORD value) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}

// Instance ID without the bus: "VID_...&MI_00\7&..." -> {hardware, instance}.
std::pair<std::string, std::string> SplitInstance(const std::string& id) {
  // rfind from position 0 finds the prefix only at the start. "USB\VID_1&MI_00\7&2" gives
  // {"VID_1&MI_00", "7&2"}.
  std::string rest = id.rfind("USB\\", 0) == 0 ? id.substr(4) : id;
  size_t s = rest.find('\\');
  if (s == std::string::npos) return {rest, ""};
  return {rest.substr(0, s), rest.substr(s + 1)};
}

std::string Num4(int n) {
  char b[8];
  snprintf(b, sizeof b, "%04d", n % 10000);
  return b;
}

// Setup classes of the functions: the printer and the storage function take
// the system's classes, the scanner and the fax function the product's own.
const char* NtClass(int iface) { return iface == 0 ? "Printer" : iface == 2 ? "DiskDrive" : "Image"; }
const char* Class98(int iface) { return iface == 0 ? "Printer" : iface == 2 ? "DiskDrive" : "Tessaline"; }

int DriverIndex(const usbio::PublishedDevice& dev, int iface) {
  // Each device takes a block of ten driver keys, from its scanner alias number.
  int n = 0;
  for (const auto& i : dev.interfaces)
    if (!i.alias.empty()) n = atoi(i.alias.c_str() + i.alias.find_first_of("0123456789"));
  // An alias ending in Usbscan3 gives n = 3, so interface 0 gets 30 and interface 1 gets 31;
  // without an alias n stays 0. `iface` has to stay below 10, or it runs into the next block.
  return n * 10 + iface;
}

}  // namespace

std::string SymbolicName98(const usbio::PublishedDevice& dev) {
  return "\\DosDevices\\USB#" + dev.hardwareKey + "#" + dev.parentInstance + "#" + kUsbDeviceClass;
}

// The 12 characters cut off are "\DosDevices\"; the rest, from USB# on, is the same in both names.
std::string InterfaceKey98(const usbio::PublishedDevice& dev) { return "##.#" + SymbolicName98(dev).substr(12); }

std::string DriverKey98(const usbio::PublishedDevice& dev, int iface) {
  return "Tessaline\\" + Num4(DriverIndex(dev, iface));
}

void WriteRegistryTree(const usbio::PublishedDevice& dev, bool plugged) {
  const std::string nt = "SYSTEM\\CurrentControlSet\\Enum\\";
  const std::string enum98 = "Enum\\USB\\";
  const std::string classes = "System\\CurrentControlSet\\Services\\Class\\";
  // The composite device itself.
  SetText(nt + "USB\\" + dev.hardwareKey + "\\" + dev.parentInstance, "DeviceDesc", "USB Composite Device");
  std::string parent98 = enum98 + dev.hardwareKey + "\\" + dev.parentInstance;
  SetText(parent98, "Class", "USB");
  SetText(parent98, "DeviceDesc", "USB Composite Device");
  // Index 9 gives the composite device itself the last key of the block.
  SetText(parent98, "Driver", "USB\\" + Num4(DriverIndex(dev, 9)));
  SetText(parent98, "SymbolicName", SymbolicName98(dev));
  std::string link =
      "System\\CurrentControlSet\\Control\\DeviceClasses\\" + std::string(kUsbDeviceClass) + "\\" + InterfaceKey98(dev);
  SetDword(link + "\\#\\Control", "Linked", plugged ? 1 : 0);
  SetText(link + "\\#", "SymbolicLink", SymbolicName98(dev));
  for (const usbio::PublishedInterface& i : dev.interfaces) {
    std::string key = nt + i.instanceId;
    SetText(key, "DeviceDesc", i.description);
    SetText(key, "Class", NtClass(i.number));
    auto [hw, inst] = SplitInstance(i.instanceId);
    std::string k98 = enum98 + hw + "\\" + dev.parentInstance + "&" + Num4(i.number);
    SetText(k98, "Class", Class98(i.number));
    SetText(k98, "DeviceDesc", i.description);
    SetText(k98, "Driver", DriverKey98(dev, i.number));
    // The alias goes before the device path where an interface has one; when unplugged the value
    // stays but is empty.
    SetText(classes + DriverKey98(dev, i.number), "CreateFileName",
            plugged ? (i.alias.empty() ? i.devicePath : i.alias) : std::string());
    if (i.number == 3) {  // the fax function (QD250 only)
      std::string fax = classes + "TessalineFax\\" + Num4(DriverIndex(dev, i.number));
      SetText(fax, "MatchingDeviceId", "USB\\" + hw);
      SetText(fax, "CreateFileName", plugged ? i.devicePath : std::string());
    }
  }
}

}  // namespace devsim
