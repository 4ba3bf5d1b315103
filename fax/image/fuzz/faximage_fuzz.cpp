// Fuzz target for the job-file reader: any bytes as a job file, every page
// walked, its rows read from the strip and coded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "jobfile.h"
#include "t4coder.h"

namespace {

class NullSink : public faximg::T4Sink {
 public:
  DWORD Write(const uint8_t*, size_t size) override {
    bytes += size;
    return 0;
  }
  size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  faximg::MemoryIo io(std::vector<uint8_t>(data, data + size));
  faximg::JobFile file(&io);
  if (file.Open() != 0) return 0;
  uint32_t count = 0;
  if (file.CountPages(&count) != 0) count = 4;  // still walk what can be walked
  for (uint32_t page = 1; page <= count && page <= 16; ++page) {
    if (file.SeekPage(page) != 0) break;
    const faximg::PageValues v = file.Page();
    // As the transmit engine asks: width rounded up to whole bytes, and at
    // most a few hundred lines to keep each run short.
    const uint64_t width = (uint64_t(v.width) + 7) / 8 * 8;
    const uint32_t lines = v.length < 300 ? v.length : 300;
    uint32_t stripBytes = 0;
    if (width > UINT32_MAX || !faximg::StripBytes(uint32_t(width), lines, v.samplesPerPixel, &stripBytes)) continue;
    std::unique_ptr<uint8_t[]> rows;
    size_t rowsSize = 0;
    const uint32_t lineBits = uint32_t(width) * v.samplesPerPixel;
    if (file.ReadRows(lineBits, lines, &rows, &rowsSize) != 0) continue;
    NullSink sink;
    faximg::T4CodePage(rows.get(), rowsSize, lineBits, lines, sink);
  }
  return 0;
}
