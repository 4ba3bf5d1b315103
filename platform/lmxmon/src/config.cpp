// Where the monitor's ports are configured and which device each one reaches.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tlmon.h"
#include "tlmon_internal.h"
#include "usbio/published.h"
#include "win/exports.h"

namespace tlmon {

namespace {

// Bounds the enumeration in OwnMonitorKeys even if the registry never reports an end.
constexpr DWORD kMaxMonitorKeys = 4096;
// Counts the closing zero, so the longest text is 1023 bytes.
constexpr DWORD kMaxTextValue = 1024;

// Only A to Z are folded, so the comparison does not depend on the locale and other bytes must
// match exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// The file name after the last backslash, with ".dll" when it has no extension.
std::string FileNameOf(const std::string& path) {
  // "C:\dir\tlmon" gives "tlmon.dll". A path that ends in a backslash gives an empty name, which
  // gets no extension.
  size_t slash = path.rfind('\\');
  std::string f = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!f.empty() && f.find('.') == std::string::npos) f += ".dll";
  return f;
}

// Worked out once, from the module that holds this function's address, so a DLL installed under
// another file name still finds its own keys.
const std::string& OwnFileName() {
  static const std::string name = [] {
    char path[MAX_PATH] = {};
    HMODULE self = TlModuleFromAddress(reinterpret_cast<const void*>(&OwnFileName));
    DWORD n = self ? GetModuleFileNameA(self, path, sizeof path) : 0;
    // A cut-off path returns n equal to the buffer size; that counts as a failure and the built-in
    // name is used.
    return n && n < sizeof path ? FileNameOf(std::string(path, n)) : std::string(TLMON_MODULE_NAME);
  }();
  return name;
}

// A text value of at most kMaxTextValue - 1 bytes. ERROR_FILE_NOT_FOUND when
// absent, ERROR_INVALID_DATA when it is not text or too long.
DWORD ReadText(HKEY key, const char* name, std::string* out) {
  std::vector<BYTE> buf(kMaxTextValue);
  DWORD type = 0, size = kMaxTextValue;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, buf.data(), &size);
  if (r == ERROR_FILE_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxTextValue)
    return ERROR_INVALID_DATA;
  // Registry text need not end in a zero, so the scan is bounded by size as well. Anything after
  // the first zero is dropped, and variables in a REG_EXPAND_SZ value are left unexpanded.
  size_t n = 0;
  while (n < size && buf[n]) ++n;
  if (n == kMaxTextValue) return ERROR_INVALID_DATA;
  out->assign(reinterpret_cast<char*>(buf.data()), n);
  return ERROR_SUCCESS;
}

// *out is written only on success, so a caller's default survives an absent value.
DWORD ReadDword(HKEY key, const char* name, DWORD* out) {
  DWORD type = 0, value = 0, size = sizeof value;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (r == ERROR_FILE_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
  if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return ERROR_INVALID_DATA;
  *out = value;
  return ERROR_SUCCESS;
}

// Names of the monitor keys whose "Driver" is this module.
std::vector<std::string> OwnMonitorKeys() {
  std::vector<std::string> out;
  HKEY monitors;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TLMON_MONITORS_KEY, 0, KEY_READ, &monitors) != ERROR_SUCCESS) return out;
  for (DWORD i = 0; i < kMaxMonitorKeys; ++i) {
    char name[256];
    if (RegEnumKeyA(monitors, i, name, sizeof name) != ERROR_SUCCESS) break;
    name[sizeof name - 1] = 0;
    HKEY mon;
    // A key that cannot be opened is passed over, so it does not hide the monitors after it.
    if (RegOpenKeyExA(monitors, name, 0, KEY_READ, &mon) != ERROR_SUCCESS) continue;
    std::string driver;
    // "Driver" may be a bare name or a full path, since only the file names are compared.
    if (ReadText(mon, "Driver", &driver) == ERROR_SUCCESS && EqualNoCase(FileNameOf(driver), OwnFileName()))
      out.push_back(std::string(TLMON_MONITORS_KEY) + "\\" + name);
    RegCloseKey(mon);
  }
  RegCloseKey(monitors);
  return out;
}

// An open root key wins over keyPath, and keyPath over a search of all the monitor keys naming
// this module. The port name must already have passed ValidPortName. On success the caller closes
// *key.
DWORD OpenPortKey(const MonitorPlace& place, const std::string& port, HKEY* key) {
  std::string sub = "Ports\\" + port;
  if (place.root)
    return RegOpenKeyExA(place.root, sub.c_str(), 0, KEY_READ, key) == ERROR_SUCCESS ? ERROR_SUCCESS
                                                                                     : ERROR_UNKNOWN_PORT;
  std::vector<std::string> keys = place.keyPath.empty() ? OwnMonitorKeys() : std::vector<std::string>{place.keyPath};
  // If two monitors have a port of this name, the first one enumerated is used.
  for (const std::string& k : keys) {
    std::string path = k + "\\" + sub;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key) == ERROR_SUCCESS) return ERROR_SUCCESS;
  }
  return ERROR_UNKNOWN_PORT;
}

bool IsDevicePath(const std::string& p) { return p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0; }

DWORD ResolveByModel(HKEY key, const std::string& model, std::string* devicePath) {
  std::string serial;
  // An absent or empty serial matches any device, but an unreadable one is an error, so a damaged
  // setting never widens the choice.
  DWORD r = ReadText(key, TLMON_VALUE_SERIAL, &serial);
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;
  DWORD iface = 0;  // the printer function, MI_00
  r = ReadDword(key, TLMON_VALUE_INTERFACE, &iface);
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;
  for (const usbio::PublishedDevice& d : usbio::ListPublishedDevices()) {
    // The first device that matches decides: if it lacks the interface, later devices of the same
    // model are not tried.
    if (!EqualNoCase(d.model, model) || (!serial.empty() && d.serial != serial)) continue;
    for (const usbio::PublishedInterface& i : d.interfaces)
      if (static_cast<DWORD>(i.number) == iface && IsDevicePath(i.devicePath)) {
        *devicePath = i.devicePath;
        return ERROR_SUCCESS;
      }
    return ERROR_INVALID_DATA;  // the device has no such function
  }
  return ERROR_DEVICE_NOT_CONNECTED;
}

}  // namespace

// Keeps a name to a single registry key component, because a backslash would lead into a deeper
// key.
bool ValidPortName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    // Without the cast, bytes from 0x80 up could be negative and be refused as control characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '\\' || c == '/') return false;
  }
  return true;
}

bool ValidRegistryRoot(const std::string& root, std::string* keyPath) {
  static const std::string prefix = std::string(TLMON_MONITORS_KEY) + "\\";
  // The length is compared first, so at least one character is left for the monitor's name.
  if (root.size() <= prefix.size() || root.size() > 512 || !EqualNoCase(root.substr(0, prefix.size()), prefix))
    return false;
  std::string name = root.substr(prefix.size());
  // The result is built from the constant prefix, so whatever case the caller used, *keyPath
  // starts in the same spelling.
  if (!ValidPortName(name) || name == "." || name == "..") return false;
  *keyPath = prefix + name;
  return true;
}

// "Device" takes precedence: "Model" is read only when "Device" is absent, and a "Device" of the
// wrong type fails without falling back to it.
DWORD ResolvePort(const MonitorPlace& place, const std::string& portName, std::string* devicePath) {
  if (!ValidPortName(portName)) return ERROR_INVALID_NAME;
  HKEY key;
  DWORD r = OpenPortKey(place, portName, &key);
  if (r != ERROR_SUCCESS) return r;
  std::string device, model;
  r = ReadText(key, TLMON_VALUE_DEVICE, &device);
  if (r == ERROR_SUCCESS) {
    usbio::PublishedDevice dev;
    usbio::PublishedInterface iface;
    // The configured text serves only for the look-up; the path handed back is the one in the
    // published interface.
    if (device.empty() || !IsDevicePath(device) || !usbio::FindPublishedInterface(device, &dev, &iface) ||
        !IsDevicePath(iface.devicePath))
      r = ERROR_DEVICE_NOT_CONNECTED;
    else
      *devicePath = iface.devicePath;
  } else if (r == ERROR_FILE_NOT_FOUND) {
    r = ReadText(key, TLMON_VALUE_MODEL, &model);
    if (r == ERROR_SUCCESS && !model.empty())
      r = ResolveByModel(key, model, devicePath);
    else
      r = ERROR_INVALID_DATA;  // a port that names no device
  }
  // Each outcome after the key was opened passes through here, so an early return added above
  // would leak the key.
  RegCloseKey(key);
  return r;
}

}  // namespace tlmon
