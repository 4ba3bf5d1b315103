// The country rules over any bytes: the connection id's check and the dial
// string's preparation, in every country and under every code page. Each
// result stays within its buffer and ends in a zero there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "country.h"
#include "mfd_internal.h"
#include "zysrvc.h"

namespace mfd {
// The rules trace through the device objects' trace; here it goes nowhere.
void Trace(const char*, ...) {}
}  // namespace mfd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const DWORD kCountries[] = {0, 1, 2, 3, 25, 30, 0xFFFFFFFFu};
  static const DWORD kCodePages[] = {0, 936, 1250, 1251, 1252};
  const DWORD country = kCountries[data[0] % 7];
  const DWORD codePage = kCodePages[data[1] % 5];
  const WORD limit = data[2];
  data += 3;
  size -= 3;

  // The check, in a room of exactly the text's bytes (one of them its zero,
  // when the input holds one).
  std::vector<char> room(data, data + size);
  if (!room.empty()) {
    bool terminated = memchr(room.data(), 0, room.size()) != nullptr;
    char* exact = static_cast<char*>(malloc(room.size()));
    memcpy(exact, room.data(), room.size());
    mfd::CodePage(exact, limit, room.size(), country, codePage);
    if (terminated && !memchr(exact, 0, room.size())) abort();
    free(exact);
  }

  // The dial string: the input split at its first zero into prefix and number.
  std::vector<char> text(data, data + size);
  text.push_back(0);
  const char* prefix = text.data();
  const char* number = prefix + strlen(prefix);
  if (number < text.data() + size) ++number;
  char* dial = mfd::NormalizeDialString(prefix, number, country);
  if (dial) {
    size_t n = strlen(dial);
    if (n == 0 || n > strlen(prefix) + 1 + strlen(number) + 1 || dial[n - 1] == 'p') abort();
    ZySrvcMemFree(dial);
  }
  return 0;
}
