// Random blocks through validation (ready-made, scrambled and raw), then
// through each built method's Init with the block as the plane's table and
// a few lines of Process.
#include <cstring>
#include <vector>

#include "halftone.h"
#include "htblock.h"
#include "methods.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> block(data + 1, data + size);
  uint32_t magic = 0;
  if (block.size() >= 4) memcpy(&magic, block.data(), 4);
  if (magic == kHtMagic) {
    if (HtValidate(block.data(), block.size())) return 0;
  } else {
    std::vector<uint8_t> out;
    if (HtConvertRawPlaneTable(block.data(), uint32_t(block.size()), &out)) return 0;
    block.swap(out);
  }
  std::vector<std::vector<uint16_t>> curves(8, std::vector<uint16_t>(256));
  for (auto& c : curves)
    for (int i = 0; i < 256; ++i) c[i] = uint16_t(16 * i);
  std::vector<uint8_t> set = HtBuildCurveSet(curves);
  HtPlaneParams p{};
  p.plane = mode & 7;
  p.method = (mode >> 3) & 3;
  p.bitsPerPixel = 1u << ((mode >> 5) & 3);
  p.levels = 2;
  p.flags = (mode & 0x80) ? 1 : 0;
  p.resolution[0] = p.resolution[1] = p.resolution[3] = 600;
  p.resolution[2] = (mode & 0x80) ? 1200 : 600;
  p.maxWidth = 64;
  p.curveSet = set.data();
  p.table = block.data();
  const HtMethod* m = HtMethodOf(p.method);
  MemHandle instance{};
  if (m->Init(&p, &instance) == 0) {
    // The line a caller holds for 64 pixels at the plane's depth, exactly.
    std::vector<uint8_t> src(64, 0), dst((64 * p.bitsPerPixel + 7) / 8);
    for (int y = 0; y < 4; ++y) {
      for (size_t i = 0; i < src.size(); ++i) src[i] = data[(i + y) % size];
      m->Process(src.data(), dst.data(), 64 - y, y, y, 1, &instance);
    }
  }
  m->Term(&instance);
  return 0;
}
