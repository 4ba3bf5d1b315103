// The input of the colour block fuzzer and its seeds: a 24-byte head, then
// the colour-matching block, the separation block and the parameter block.
//   0       bit 0: object class
//   1       plane count (mod 9)
//   2, 3    bit 0 of byte 2: a version-1 KWDB block whose colour flags
//           (bits 16-23 of the block flags) are byte 3
//   4       parameter block id 1600 + (mod 3)
//   5, 6    colour matching (mod 3), colour-matching mode (mod 4)
//   7       source gamma
//   8       brightness, 9 to 12 the four contrasts (signed bytes)
//   13      bit 0: record word 66; bit 1: the band walked backwards
//   14, 15  band format and match format (mod 24); start and trim (mod 8)
//   16, 20  lengths of the matching and separation blocks (little-endian,
//           cut to what follows); the parameter block is the rest
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kwwcfuzz {

constexpr size_t kHead = 24;

struct Input {
  uint8_t head[16] = {};
  std::vector<uint8_t> matching, separation, parameters;
};

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline bool Split(const uint8_t* data, size_t size, Input* in) {
  if (size < kHead) return false;
  for (int i = 0; i < 16; ++i) in->head[i] = data[i];
  size_t rest = size - kHead;
  const uint8_t* p = data + kHead;
  size_t m = Le32(data + 16), s = Le32(data + 20);
  if (m > rest) m = rest;
  in->matching.assign(p, p + m);
  p += m;
  rest -= m;
  if (s > rest) s = rest;
  in->separation.assign(p, p + s);
  p += s;
  rest -= s;
  in->parameters.assign(p, p + rest);
  return true;
}

inline std::vector<uint8_t> Join(const Input& in) {
  std::vector<uint8_t> out(in.head, in.head + 16);
  for (uint32_t n : {static_cast<uint32_t>(in.matching.size()), static_cast<uint32_t>(in.separation.size())})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), in.matching.begin(), in.matching.end());
  out.insert(out.end(), in.separation.begin(), in.separation.end());
  out.insert(out.end(), in.parameters.begin(), in.parameters.end());
  return out;
}

}  // namespace kwwcfuzz
