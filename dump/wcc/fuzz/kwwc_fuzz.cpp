// Random KWWC blocks, parameter blocks and record fields through the open,
// then a few random lines through matching and separation. The input's head
// chooses the record and plane fields and the lengths of the matching and
// separation blocks; the parameter block is the rest (kwwc_input.h).
#include "kwwc_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kwwcfuzz::Run(data, size);
  return 0;
}
