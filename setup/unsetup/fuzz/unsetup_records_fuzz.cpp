// A device record and a registry record from the input (the first line and
// the rest): the record parser never fails, and the registry record changes
// nothing outside its own subkey (a sentinel key beside it stays).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "unsetup.h"
#include "windows.h"

namespace {

bool SentinelThere() {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Sentinel\\Inner", 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Whether the key a record names is the sentinel or one of its parents.
bool NamesSentinel(const std::string& record) {
  const size_t a = record.find(',');
  const size_t b = a == std::string::npos ? a : record.find(',', a + 1);
  if (b == std::string::npos) return false;
  std::string subkey = record.substr(a + 1, b - a - 1);
  const std::string sentinel = "software\\sentinel\\inner";
  for (char& c : subkey) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return sentinel.compare(0, subkey.size(), subkey) == 0 &&
         (subkey.size() == sentinel.size() || sentinel[subkey.size()] == '\\');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string device = input.substr(0, nl);
  const std::string registry = nl == std::string::npos ? std::string() : input.substr(nl + 1);
  DeviceRecord r = ParseDeviceRecord(device);
  if (r.type < 0) abort();
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Sentinel\\Inner", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return 0;
  RegCloseKey(k);
  if (registry.find('\0') != std::string::npos) return 0;
  ApplyRegistryRecord(registry.c_str());
  if (!SentinelThere() && !NamesSentinel(registry)) abort();
  return 0;
}
