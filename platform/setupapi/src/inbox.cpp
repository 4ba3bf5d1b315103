// What the layer's in-box function drivers enumerate once they drive an
// interface: the USB printing support (service usbprint) brings up the
// printer's USBPRINT node and a port USB001, USB002, ... of the Tessaline
// Port Monitor that reaches the device's printer interface; the mass
// storage driver (service USBSTOR) brings up its disk node, which the
// in-box disk driver serves through GenDisk. A device keeps its port: the
// port of its serial is found again, a new device takes the next free one.
#include "internal/inbox.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "internal/devnodes.h"
#include "internal/paths.h"
#include "windows.h"

namespace tl::inbox {

namespace dn = tl::devnodes;

namespace {

const char kPorts[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Tessaline Port Monitor\\Ports";

// The printer's name in its IEEE 1284 identity, as the printing support
// forms its IDs.
std::string PrinterName(const std::string& model) {
  if (tl::EqualNoCase(model, "QD250")) return "VorelQD2508KQ2";
  if (tl::EqualNoCase(model, "QD210")) return "VorelQD2107TW4";
  return {};
}

std::string ReadText(const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  char buf[256] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(buf, strnlen(buf, size)) : std::string();
}

bool SetValue(const std::string& key, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return false;
  bool ok = RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

bool SetText(const std::string& key, const char* name, const std::string& v) {
  return SetValue(key, name, REG_SZ, v.c_str(), static_cast<DWORD>(v.size() + 1));
}

// The device's port, or the next free USB<nnn>.
std::string PortOf(const usbio::PublishedDevice& dev) {
  for (int n = 1; n < 1000; ++n) {
    char name[8];
    snprintf(name, sizeof name, "USB%03d", n);
    const std::string key = std::string(kPorts) + "\\" + name;
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return name;
    RegCloseKey(k);
    if (ReadText(key, "Serial") == dev.serial) return name;
  }
  return {};
}

// The prefix a driven interface gives the nodes it brings up.
std::string ChildPrefix(const std::string& iface, const usbio::PublishedDevice& dev, int number) {
  std::string prefix = dn::ReadNodeText(iface, "ParentIdPrefix");
  if (prefix.empty() && dev.parentInstance.size() > 4) {
    prefix = "8&" + dev.parentInstance.substr(2, dev.parentInstance.rfind('&') - 2) + "&" + std::to_string(number);
    dn::WriteNodeText(iface, "ParentIdPrefix", prefix);
  }
  return prefix;
}

bool PrintingSupport(const std::string& iface, const usbio::PublishedDevice& dev) {
  const std::string name = PrinterName(dev.model);
  if (name.empty()) return true;
  const std::string port = PortOf(dev);
  if (port.empty()) return false;
  dn::Node n;
  n.id = "USBPRINT\\" + name + "\\" + ChildPrefix(iface, dev, 0) + "&" + port;
  n.hardwareIds = {"USBPRINT\\" + name, name};
  n.deviceDesc = "Vorel " + dev.model;
  bool ok = dn::CreateNode(n);
  ok &= SetText(dn::NodeKey(n.id) + "\\Device Parameters", "PortName", port);
  const std::string key = std::string(kPorts) + "\\" + port;
  DWORD zero = 0;
  ok &= SetText(key, "Description", "Virtual printer port for USB") && SetText(key, "Model", dev.model) &&
        SetText(key, "Serial", dev.serial) && SetValue(key, "Interface", REG_DWORD, &zero, sizeof zero);
  if (dn::Is9x()) {
    ok &= dn::WriteNodeText(iface, "PortName", port);
    ok &= SetText("System\\CurrentControlSet\\Control\\Print\\Ports\\" + port, "Description",
                  "Virtual printer port for USB");
  }
  return ok;
}

bool MassStorage(const std::string& iface, const usbio::PublishedDevice& dev) {
  const std::string disk = "USBSTOR\\Disk&Ven_Vorel&Prod_" + dev.model;
  dn::Node n;
  n.id = disk + "&Rev_1.00\\" + ChildPrefix(iface, dev, 2) + "&0";
  n.hardwareIds = {disk + "&Rev_1.00", disk, "USBSTOR\\Disk&Ven_Vorel", "USBSTOR\\Vorel" + dev.model, "GenDisk"};
  n.compatibleIds = {"USBSTOR\\Disk", "USBSTOR\\RAW"};
  n.deviceDesc = "Vorel " + dev.model + " USB Device";
  return dn::CreateNode(n);
}

}  // namespace

bool RunDrivers(const usbio::PublishedDevice& dev, const std::string& iface, int number) {
  const std::string service = dn::ReadNodeText(iface, "Service");
  if (tl::EqualNoCase(service, "usbprint") && number == 0) return PrintingSupport(iface, dev);
  if (tl::EqualNoCase(service, "USBSTOR") && number == 2 && !dn::Is9x()) return MassStorage(iface, dev);
  if (tl::EqualNoCase(service, "ZYUSBSTR") && number == 2 && dn::Is9x()) return ProductStorage9x(iface, dev);
  return true;
}

}  // namespace tl::inbox
