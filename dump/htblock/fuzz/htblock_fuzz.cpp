// Random blocks through validation (ready-made, scrambled and raw), then
// through each method's Init (or, for the whole-line method, InitVector on
// every plane) with the block as the plane's table, and a few lines of
// Process or ProcessVector on lines of exactly the plane's depth.
#include <cstring>
#include <vector>

#include "halftone.h"
#include "htblock.h"
#include "methods.h"

namespace {

// The lines a caller holds for 64 pixels of eight planes.
struct Lines {
  std::vector<uint8_t> src[kHtPlanes], dst[kHtPlanes];
  Lines(const uint8_t* data, size_t size, uint32_t bits, int y) {
    for (int p = 0; p < kHtPlanes; ++p) {
      src[p].resize(64);
      for (size_t i = 0; i < 64; ++i) src[p][i] = data[(i + y + p) % size];
      dst[p].resize((64 * bits + 7) / 8);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0], depth = data[1];
  std::vector<uint8_t> block(data + 2, data + size);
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
  p.planeCount = 8;
  p.method = ((mode >> 3) & 7) % 7;
  p.bitsPerPixel = 1u << (depth & 3);
  p.levels = 2 + ((depth >> 2) & 3);
  p.flags = (mode & 0x40) ? 1 : 0;
  p.resolution[0] = p.resolution[1] = p.resolution[3] = 600;
  p.resolution[2] = (mode & 0x80) ? 1200 : 600;
  p.maxWidth = 64;
  p.curveSet = set.data();
  p.table = block.data();
  const HtMethod* m = HtMethodOf(p.method);
  if (m->kind == 0) {
    MemHandle instance{};
    if (m->Init(&p, &instance) == 0) {
      for (int y = 0; y < 4; ++y) {
        Lines lines(data, size, p.bitsPerPixel, y);
        m->Process(lines.src[0].data(), lines.dst[0].data(), 64 - y, y, y, 1, &instance);
      }
    }
    m->Term(&instance);
    return 0;
  }
  HtCommonParams common{};
  common.planeCount = 8;
  for (int i = 0; i < 4; ++i) common.resolution[i] = p.resolution[i];
  common.inputBits = 8;
  common.maxWidth = 64;
  common.curveSet = set.data();
  HtPlaneRecord records[kHtPlanes] = {};
  MemHandle instances[kHtPlanes] = {};
  bool ok = true;
  for (int q = 0; q < kHtPlanes; ++q) {
    records[q] = {0, p.bitsPerPixel, p.levels, p.flags, MemAlloc(uint32_t(block.size()))};
    memcpy(MemLock(&records[q].table), block.data(), block.size());
  }
  // Only planes the block lists get an instance; the others are refused.
  for (int q = 0; q < kHtPlanes; ++q) ok = m->InitVector(q, &common, records, &instances[q]) == 0 && ok;
  for (int y = 0; y < 4; ++y) {
    Lines lines(data, size, p.bitsPerPixel, y);
    const uint8_t* sources[kHtPlanes];
    uint8_t* destinations[kHtPlanes];
    int32_t ends[kHtPlanes], starts[kHtPlanes];
    for (int q = 0; q < kHtPlanes; ++q) {
      sources[q] = lines.src[q].data(), destinations[q] = lines.dst[q].data();
      starts[q] = (data[(q + y) % size] & 63), ends[q] = 64 - (data[(q + 2 * y) % size] & 7);
      if (starts[q] > ends[q]) starts[q] = ends[q];
    }
    for (int q = 0; q < kHtPlanes; ++q)
      if (!MemIsEmpty(&instances[q])) m->ProcessVector(sources, destinations, ends, starts, y, 1, &instances[q]);
  }
  for (int q = 0; q < kHtPlanes; ++q) {
    m->Term(&instances[q]);
    MemFree(&records[q].table);
  }
  (void)ok;
  return 0;
}
