// Fuzz target for the device value store's load: the input describes values
// of any type, size and name length, written to a device key; the store loads
// them, saves them back and loads again, and both loads must agree.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devvalue.h"

namespace {

constexpr char kKey[] = "Software\\Vorel\\Tessaline5\\Lumatrix\\7.0\\Devices\\QD250";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 0;
  // Each value: type byte, name length (2 bytes, long names too), data length
  // byte, then the name and data bytes.
  size_t at = 0;
  for (int n = 0; n < 32 && at + 4 <= size; ++n) {
    DWORD type = data[at] % 13;
    size_t nameLen = (data[at + 1] | (data[at + 2] << 8)) % 600;
    size_t dataLen = data[at + 3];
    at += 4;
    std::string name;
    for (size_t i = 0; i < nameLen; ++i) name.push_back(static_cast<char>('A' + (i + n) % 26));
    if (name.empty()) name = "v" + std::to_string(n);
    size_t avail = size - at < dataLen ? size - at : dataLen;
    RegSetValueExA(key, name.c_str(), 0, type, data + at, static_cast<DWORD>(avail));
    at += avail;
  }
  RegCloseKey(key);

  DeviceValueStore first;
  if (first.LoadMachineValues("QD250") != 0) abort();
  if (first.SaveMachineValues("QD250") != 0) abort();
  DeviceValueStore second;
  if (second.LoadMachineValues("QD250") != 0) abort();
  if (first.Count() != second.Count()) abort();
  for (int32_t i = 0; i < first.Count(); ++i) {
    const DeviceValue* a = first.At(i);
    const DeviceValue* b = second.Find(a->Name());
    if (!b || a->Type() != b->Type() || a->Length() != b->Length()) abort();
    (void)a->Number();
  }
  return 0;
}
