// UI scripts of any bytes, parsed only: a script is refused with its line
// or read whole, and a refused one keeps no step.
#include <string>
#include <vector>

#include "internal/uiscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  std::vector<tl::ui::script::Step> steps;
  int line = -1;
  std::string reason;
  bool ok = tl::ui::script::Parse(std::string(reinterpret_cast<const char*>(data), size), &steps, &line, &reason);
  if (ok && (line != 0 || !reason.empty())) __builtin_trap();
  if (!ok && (!steps.empty() || line < 1 || reason.empty())) __builtin_trap();
  for (const auto& s : steps)
    if (s.verb.empty() || s.line < 1) __builtin_trap();
  return 0;
}
