// Feeds arbitrary bytes to the hive parser: it must answer false or build a
// tree that serialises back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  tl::reg::Tree t;
  uint64_t salt = 0, gen = 0;
  if (tl::reg::Tree::Parse(bytes, &t, &salt, &gen)) {
    if (t.Serialize(salt, gen) != bytes) abort();
  }
  return 0;
}
