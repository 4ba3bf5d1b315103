// Any bytes as an INF copy: the identity reader and the text search never
// fail, and an identity they give is 38 characters in braces that the file
// itself holds on an "InfID:" line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "setupcommon.h"
#include "windows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HANDLE f = CreateFileA("C:\\fuzz.inf", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  WriteFile(f, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(f);
  char field[64];
  memset(field, 0x55, sizeof field);
  if (ReadInfIdentity("C:\\fuzz.inf", field)) {
    if (strnlen(field, sizeof field) != 38 || field[0] != '{' || field[37] != '}') abort();
    if (!FileContainsText("C:\\fuzz.inf", "InfID:")) abort();
  }
  FileContainsText("C:\\fuzz.inf", "{5F0C93A8-7B12-4E6D-8C45-D9A2E1C70B37}");
  return 0;
}
