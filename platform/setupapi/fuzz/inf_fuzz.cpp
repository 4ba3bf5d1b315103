// Any bytes as an INF file: the parser never fails, never reads past them,
// and every line it keeps lies in a section with its fields.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/inf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tl::inf::InfFile inf;
  inf.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  size_t lines = 0;
  for (const tl::inf::Section& s : inf.Sections()) {
    if (s.name.empty()) abort();
    lines += s.lines.size();
  }
  if (lines > size) abort();
  tl::inf::InfIdOf(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
