// Random streams through the print engine's decoder, fed in two pieces: it
// never crashes, and a page that holds a broken frame is never whole.
#include <cstddef>
#include <cstdint>

#include "devsim/print_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  devsim::PrintStream s;
  size_t half = size ? data[0] % (size + 1) : 0;
  s.Feed(data, half);
  s.Feed(data + half, size - half);
  s.End();
  for (const devsim::PrintPage& p : s.Pages())
    for (const devsim::PrintLine& l : p.lines)
      if (p.error.empty() && (l.slot > 6 || l.number > 32767 || l.length > 32767)) __builtin_trap();
  return 0;
}
