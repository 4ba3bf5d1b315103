// The send dialog's settings under Software\Vorel\Tessaline5 (read with read
// access, each value checked for its type and bounded), the device's port
// and model, its country code, and the folder of the help files.
#include <cstring>
#include <string>
#include <vector>

#include "sendcore.h"
#include "winspool.h"
#include "winver.h"

namespace senddlg {

namespace {

constexpr char kFaxKey[] = "Software\\Vorel\\Tessaline5\\Shared\\Fax";
constexpr char kCommonKey[] = "Software\\Vorel\\Tessaline5\\Shared\\Common";
constexpr char kDevicesKey[] = "Software\\Vorel\\Tessaline5\\Devices";
// A string setting longer than this is treated as missing.
constexpr DWORD kLongestSetting = 4096;

// Callers test the name with UsableDeviceName first: an empty name would leave the path ending at
// Devices, and a backslash would reach a deeper key.
std::string DeviceKey(const std::string& device) { return std::string(kDevicesKey) + "\\" + device; }

// Writes *out only on success, so a default the caller put there survives a failed read.
bool ReadDword(const std::string& key, const char* value, DWORD* out) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, v = 0, size = sizeof v;
  LONG rc = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof v) return false;
  *out = v;
  return true;
}

// A string value of at most `limit` characters; false when missing, of
// another type or longer.
bool ReadString(const std::string& key, const char* value, DWORD limit, std::string* out) {
  out->clear();
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  // The query is offered limit + 1 bytes, room for the text and its terminator; the one byte
  // beyond stays zero. With a limit of 259, 260 bytes are offered and 261 allocated.
  std::vector<char> buf(limit + 2, '\0');
  DWORD type = 0, size = limit + 1;
  LONG rc = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  RegCloseKey(k);
  // Data larger than the offered size makes the query itself fail, so an overlong string ends
  // here. REG_EXPAND_SZ text is returned with its %variables% unexpanded.
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // The registry may hold a string without its terminator, so the search stops at the size read.
  // With a limit of 259, 260 unterminated characters fill the buffer, give n = 260 and are refused
  // below.
  size_t n = strnlen(buf.data(), size);
  if (n > limit) return false;
  out->assign(buf.data(), n);
  return true;
}

}  // namespace

bool ReadFaxOnly() {
  DWORD v = 1;
  if (!ReadDword(kFaxKey, "FaxOnly", &v)) return true;
  return v != 0;
}

std::string DefaultFaxDevice() {
  std::string s;
  // The result can be ignored because ReadString clears the string before it tries anything.
  ReadString(kDevicesKey, "DefaultFaxDevice", 259, &s);
  return s;
}

bool UsableDeviceName(const std::string& device) { return !device.empty() && device.find('\\') == std::string::npos; }

// Goes from the device to its FaxDriver value, from there to the first local printer using that
// driver, and then asks that printer for its port. A failure at any step gives an empty string.
std::string LookupPort(const std::string& device) {
  std::string driver;
  if (!UsableDeviceName(device) || !ReadString(DeviceKey(device), "FaxDriver", kLongestSetting, &driver) ||
      driver.empty())
    return std::string();
  DWORD needed = 0, count = 0;
  // Called without a buffer only to learn the byte count; it stays 0 when there are no local
  // printers.
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> buf(needed ? needed : 1);
  std::string printer;
  if (needed && EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), needed, &needed, &count)) {
    // The records' string pointers point into buf, so the printer name is copied out while buf is
    // alive.
    auto* list = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
      if (list[i].pDriverName && list[i].pPrinterName && lstrcmpiA(list[i].pDriverName, driver.c_str()) == 0) {
        printer.assign(list[i].pPrinterName, strnlen(list[i].pPrinterName, 259));
        break;
      }
    }
  }
  if (printer.empty()) {
    OutputDebugStringA("GetPrinterName Error");
    return std::string();
  }
  HANDLE h = nullptr;
  if (!OpenPrinterA(printer.data(), &h, nullptr) || !h) return std::string();
  std::string port;
  needed = 0;
  GetPrinterA(h, 2, nullptr, 0, &needed);
  if (needed) {
    std::vector<BYTE> info(needed);
    if (GetPrinterA(h, 2, info.data(), needed, &needed)) {
      auto* p = reinterpret_cast<PRINTER_INFO_2A*>(info.data());
      if (p->pPortName) port = p->pPortName;
    }
  }
  ClosePrinter(h);
  return port;
}

std::string LookupModel(const std::string& device) {
  std::string model;
  if (UsableDeviceName(device)) ReadString(DeviceKey(device), "MDL", kLongestSetting, &model);
  return model;
}

LONG RegistryCountryCode(const std::string& device) {
  DWORD v = 1;
  if (!UsableDeviceName(device) || !ReadDword(DeviceKey(device), "CountryCode", &v)) return 1;
  // The stored bits are taken as signed: 0xFFFFFFFF comes back as -1.
  return static_cast<LONG>(v);
}

// Creates the device's key if it is missing. A failed write is not reported, and callers carry on
// with the value they have.
void StoreCountryCode(const std::string& device, LONG code) {
  if (!UsableDeviceName(device)) return;
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, DeviceKey(device).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return;
  DWORD v = static_cast<DWORD>(code);
  RegSetValueExA(k, "CountryCode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(k);
}

// Each step runs only if the one before succeeded, and each success is undone in reverse order:
// device, library, mutex handle.
LONG QueryCountryCode(CountryCache* cache, const std::string& device, const std::string& model,
                      const std::string& port) {
  if (cache->known) return cache->value;
  HANDLE mutex = nullptr;
  bool read = false;
  LONG value = 0;
  if (FxOpenProcessMutex(&mutex) == 0) {
    if (FxZysifInitialize(mutex) == 0) {
      ZysifHandle h = nullptr;
      if (FxZysifOpenDevice(ZYSIF_CLIENT_FAXMNGMT, model.c_str(), port.c_str(), &h, mutex) == 0) {
        DWORD v = 0;
        read = FxZysifGetDeviceData(h, 11046, ZYSIF_KIND_INTEGER, sizeof v, &v, mutex) == 0;
        value = static_cast<LONG>(v);
        FxZysifCloseDevice(h, mutex);
      }
      FxZysifShutdown(mutex);
    }
    CloseHandle(mutex);
  }
  // The cache stays unknown here, so the next call asks the device again.
  if (!read) return RegistryCountryCode(device);
  cache->known = true;
  cache->value = value;
  // Kept in the registry too, where RegistryCountryCode finds it when a later sheet cannot read
  // the device.
  StoreCountryCode(device, value);
  return value;
}

std::string HelpFolder(bool faxOnly) {
  if (!faxOnly) {
    std::string folder;
    if (!ReadString(kCommonKey, "ProgramFolder", MAX_PATH, &folder) || folder.empty()) return std::string();
    if (folder.back() != '\\') folder += '\\';
    return folder;
  }
  char dir[MAX_PATH + 8] = {};
  if (IsWinNT5()) {
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), MAX_PATH, &needed))
      return std::string();
    return std::string(dir) + "\\3\\";
  }
  UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  // For a buffer that is too small the call returns the size it needs, not a copied length; using
  // that n would read beyond dir.
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string folder(dir, n);
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace senddlg
