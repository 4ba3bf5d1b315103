// Any bytes as the image data of one fax page: the decoder never reads past
// them, never fails, and gives whole lines, each bad one counted.
#include <cstdint>
#include <cstdlib>

#include "fax_t4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  devsim::T4Page page = devsim::DecodeT4Page(data, size);
  if (page.rows.size() != size_t{page.lines} * (devsim::kFaxWidth / 8)) abort();
  if (page.badLines > page.lines || page.consecutiveBad > page.badLines) abort();
  if (page.lines > devsim::kMaxFaxLines) abort();
  // The received file's coding of the same rows.
  std::vector<uint8_t> mh = devsim::CodeMhForFile(page.rows.data(), page.width, page.lines);
  if (page.lines && mh.empty()) abort();
  return 0;
}
