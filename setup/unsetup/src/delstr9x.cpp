// The storage function's device nodes on Windows 98 and Me, removed from the
// bottom up: the SCSI disk node, the ZYUSBSTR disk node, then the USB
// interface instance. Texts live in 1,024-byte fields; one that does not fit
// is skipped, never cut, so a cut name can never select another node.
#include <cstring>
#include <string>

#include "unsetup.h"

namespace {

constexpr size_t kField = 1024;

// The text converted into a field of its own; false when it does not fit.
bool Converted(const std::string& text, std::string* out) {
  if (text.size() + 1 > kField) return false;
  char* field = static_cast<char*>(TrackedAlloc(kField, "delstr9x.cpp", __LINE__));
  if (!field) return false;
  BackslashToAmpersand(field, text.c_str(), text.size() + 1);
  out->assign(field);
  TrackedFree(field);
  return true;
}

bool Fits(const std::string& text) { return text.size() + 1 <= kField; }

// The SCSI instance names a disk key when it equals it or goes on after it
// with "&" (so "&0&2" never matches an instance of "&0&21").
bool InstanceOfDisk(const char* instance, const std::string& diskKey) {
  const char* at = strstr(instance, diskKey.c_str());
  while (at) {
    const char next = at[diskKey.size()];
    if (next == '\0' || next == '&') return true;
    at = strstr(at + 1, diskKey.c_str());
  }
  return false;
}

}  // namespace

int BackslashToAmpersand(char* out, const char* in, size_t bytes) {
  memcpy(out, in, bytes);
  for (size_t i = 0; i < bytes; ++i)
    if (out[i] == '\\') out[i] = '&';
  return 1;
}

int RemoveStorageInstance9x(const char* identity, const char* instance, DWORD collectInf, DeviceRemover remover,
                            const char* option) {
  if (!identity || !instance || !*instance || !remover) return 0;
  std::string key;
  if (!Converted(std::string("0000") + identity + "\\" + instance, &key)) return 0;
  RemoveStorageDiskNode9x(key.c_str(), remover);
  const std::string path = std::string("ENUM") + "\\" + identity + "\\" + instance;
  if (Fits(path)) remover(0x10001, path.c_str(), 0, collectInf, option);
  return 1;
}

int RemoveStorageDiskNode9x(const char* key, DeviceRemover remover) {
  if (!key || !*key || !remover) return 0;
  std::string diskKey;
  if (!Converted(std::string("ZYUSBSTR\\DISK") + "\\" + key, &diskKey)) return 0;
  RemoveScsiDiskNode9x(diskKey.c_str(), remover);
  const std::string path = std::string("ENUM\\ZYUSBSTR\\DISK") + "\\" + key;
  if (Fits(path)) remover(0x10001, path.c_str(), 0, 0, nullptr);
  const std::string enumerator = std::string("ENUM") + "\\" + "ZYUSBSTR";
  if (!HasValues(HKEY_LOCAL_MACHINE, enumerator.c_str()) && !HasSubkeys(HKEY_LOCAL_MACHINE, enumerator.c_str()))
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, enumerator.c_str());
  return 1;
}

int RemoveScsiDiskNode9x(const char* diskKey, DeviceRemover remover) {
  if (!diskKey || !*diskKey || !remover) return 0;
  HKEY scsi = nullptr;
  const std::string scsiPath = std::string("ENUM") + "\\" + "SCSI";
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, scsiPath.c_str(), 0, KEY_READ, &scsi) != ERROR_SUCCESS) return 0;
  std::string found;
  for (DWORD i = 0; found.empty(); ++i) {
    char type[256];
    DWORD n = sizeof type;
    if (RegEnumKeyExA(scsi, i, type, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY typeKey = nullptr;
    if (RegOpenKeyExA(scsi, type, 0, KEY_READ, &typeKey) != ERROR_SUCCESS) continue;
    for (DWORD j = 0;; ++j) {
      char instance[kField];
      DWORD m = sizeof instance;
      if (RegEnumKeyExA(typeKey, j, instance, &m, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      if (!InstanceOfDisk(instance, diskKey)) continue;
      HKEY inst = nullptr;
      if (RegOpenKeyExA(typeKey, instance, 0, KEY_READ, &inst) != ERROR_SUCCESS) continue;
      RegCloseKey(inst);
      found = scsiPath + "\\" + type + "\\" + instance;
      break;
    }
    RegCloseKey(typeKey);
  }
  RegCloseKey(scsi);
  if (found.empty() || !Fits(found)) return 0;
  remover(0x10001, found.c_str(), 0, 0, nullptr);
  return 1;
}
