// The services file from arbitrary text: both list sections are read and
// counted and the first service is created in a profile. No crash, and an
// error leaves no service behind.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "admin.h"
#include "fuzz_root.h"
#include "services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  fuzz::Prepare();
  fuzz::WriteFile(fuzz::SystemFolder() + "\\abooksv50.ini", data, size);
  std::string first;
  for (const char* section : {"Services", "Default Services"}) {
    LPSRowSet rows = nullptr;
    HRESULT hr = uab::ReadServicesFile(nullptr, section, &rows);
    if (hr < 0 && rows) abort();  // never a partial list
    if (rows && rows->cRows && first.empty() && rows->aRow[0].lpProps[1].Value.lpszA)
      first = rows->aRow[0].lpProps[1].Value.lpszA;
    uab::FreeProws(rows);
    ULONG count = 0;
    uab::CountServices(nullptr, section, &count);
  }
  if (first.empty()) return 0;
  uab::UabProfileAdmin* admin = uab::UabProfileAdmin::Create(0);
  if (admin->CreateProfile(const_cast<char*>("Fuzz"), 0, 0) >= 0) {
    IMsgServiceAdmin* services = nullptr;
    if (admin->AdminServices(const_cast<char*>("Fuzz"), 0, &services) >= 0) {
      HRESULT hr =
          services->CreateMsgService(const_cast<char*>(first.c_str()), const_cast<char*>("x"), nullptr, 0, 0, 0);
      if (hr < 0) {
        uab::UabTable* table = uab::UabTable::Create();
        uab::ReadProfileServices("Fuzz", table);
        if (table->Rows().Count() != 0) abort();  // an error leaves no row behind
        table->Release();
      }
      services->Release();
    }
    admin->DeleteProfile(const_cast<char*>("Fuzz"), 0);
  }
  admin->Release();
  return 0;
}
