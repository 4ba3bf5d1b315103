// The REGEDIT4 reader against arbitrary bytes: it never reads past the text,
// a refused file leaves the operations it was given as they were, and every
// operation of an accepted file names a root key and its line, and text
// values hold whole UTF-16 units.
#include <cstdint>
#include <string>
#include <vector>

#include "regfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<mkroot::RegOp> ops(1);  // one operation from an earlier file
  ops[0].where = "earlier.reg:1";
  std::string error;
  bool ok = mkroot::ParseRegFile(text, "fuzz.reg", &ops, &error);
  if (!ok) {
    if (ops.size() != 1 || ops[0].where != "earlier.reg:1" || error.empty()) __builtin_trap();
    return 0;
  }
  for (size_t i = 1; i < ops.size(); ++i) {
    const mkroot::RegOp& op = ops[i];
    if (!op.root || op.where.rfind("fuzz.reg:", 0) != 0) __builtin_trap();
    // Text values are whole UTF-16 units, as RegSetValueExW takes them.
    bool text = op.type == REG_SZ || op.type == REG_EXPAND_SZ || op.type == REG_MULTI_SZ;
    if (op.kind == mkroot::RegOp::kValue && text && op.data.size() % 2 != 0) __builtin_trap();
  }
  return 0;
}
