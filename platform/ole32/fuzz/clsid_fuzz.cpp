// CLSIDFromString against arbitrary wide text: never reads past the
// terminator, and whatever it accepts prints back as the same GUID.
#include <cstring>
#include <vector>

#include "win/com.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<WCHAR> text(size / 2 + 1, 0);
  memcpy(text.data(), data, size / 2 * 2);
  CLSID c;
  if (CLSIDFromString(text.data(), &c) == S_OK) {
    WCHAR back[39];
    if (StringFromGUID2(c, back, 39) != 39) __builtin_trap();
    CLSID again;
    if (CLSIDFromString(back, &again) != S_OK || !IsEqualCLSID(c, again)) __builtin_trap();
  }
  return 0;
}
