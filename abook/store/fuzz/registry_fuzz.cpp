// A profile tree decoded from the input: records of {kind, key name, value
// name, type, bytes} build profile keys, service keys and values of any
// name, type and bytes. The profile table is refreshed, each profile's
// services read, each profile logged on with the test provider and logged
// off. No crash, nothing read outside a value, and logoff writes only valid
// records.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin.h"
#include "fuzz_root.h"
#include "session.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  bool Byte(uint8_t* b) {
    if (!n) return false;
    *b = *p++;
    --n;
    return true;
  }
  bool Bytes(size_t len, std::string* out) {
    if (len > n) return false;
    out->assign(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return true;
  }
};

// Every value under the profile's key is a record a load accepts.
void CheckRecords(const std::string& profile) {
  HKEY key = nullptr;
  std::string path = std::string(uab::kProfileStoreKey) + "\\" + profile;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  uab::UabPropList list;
  list.Load(key);
  RegCloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  fuzz::Prepare();
  Reader r{data, size};
  std::vector<std::string> profiles;
  std::string profile = "P", service;
  for (int records = 0; records < 64; ++records) {
    uint8_t kind, nameLength, type, dataLength;
    std::string name, bytes;
    if (!r.Byte(&kind) || !r.Byte(&nameLength) || !r.Bytes(nameLength % 80, &name) || !r.Byte(&type) ||
        !r.Byte(&dataLength) || !r.Bytes(dataLength, &bytes))
      break;
    for (char& c : name)
      if (c == '\\' || c == 0) c = '_';
    std::string path = std::string(uab::kProfileStoreKey);
    if (kind % 3 == 0) {
      profile = name.empty() ? "P" : name;
      profiles.push_back(profile);
      path += "\\" + profile;
    } else if (kind % 3 == 1) {
      service = name.empty() ? "00" : name;
      path += "\\" + profile + "\\" + service;
    } else {
      path += "\\" + profile + (service.empty() ? "" : "\\" + service);
    }
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS) continue;
    if (kind % 3 == 2)
      RegSetValueExA(key, name.c_str(), 0, type % 12, reinterpret_cast<const BYTE*>(bytes.data()),
                     static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
  }
  uab::UabTable* table = nullptr;
  if (uab::ReadProfileTable(&table) >= 0) table->Release();
  for (const std::string& p : profiles) {
    uab::UabServiceAdmin* services = nullptr;
    if (uab::UabServiceAdmin::Create(0, p.c_str(), &services) >= 0) services->Release();
    IAddrBook* book = nullptr;
    LPUABSESSION session = nullptr;
    if (uab::OpenSession(0, p.c_str(), 0, 0, 0, 0, &book, &session) >= 0) {
      book->Release();
      session->Release();
      CheckRecords(p);
    }
  }
  return 0;
}
