// Damaged blocks that validation once let through, or spent hours on, shared
// by the block tests and the fuzzer's seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "htblock.h"

namespace htdamaged {

inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

// Where the noise item of OverlappingScrambled points: into the forward
// array of the scrambled threshold block.
constexpr uint32_t kInnerAt = 64 + 32;

// An HTMDTBL000 block whose noise item points inside its scrambled
// HTTHRESHOLD000 block, at words chosen so that scrambled they form a valid
// empty block and plain they form a block whose name item points at the end
// of the whole block. Checked before the threshold block is unscrambled, the
// noise block passes; read afterwards, its name is read past the end.
inline std::vector<uint8_t> OverlappingScrambled() {
  int16_t table[256] = {};
  std::vector<uint8_t> threshold = HtBuildPairTable("HTTHRESHOLD000", table, table);
  const std::vector<uint8_t> noise = HtBuildNoise(4, 4, std::vector<int16_t>(16, 1));
  const std::vector<uint8_t> zero = HtBuildPairTable("HTERRISZERO000", table, table);
  std::vector<uint8_t> outer = HtBuilder("HTMDTBL000").Nested(noise).Nested(threshold).Nested(zero).Build();
  const uint32_t thresholdAt = Get32(outer, 16 + 2 * 8 + 4);
  // The key a word is scrambled with depends only on the plain words before
  // it, so each word is set in turn from a scrambled copy.
  const uint32_t scrambled[4] = {kHtMagic, kHtHeaderBytes, 0, 0};  // an empty block
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> copy = threshold;
    HtScramble(copy.data());
    const size_t at = kInnerAt + 4 * i;
    Put32(threshold, at, Get32(threshold, at) ^ Get32(copy, at) ^ scrambled[i]);
  }
  // Plain: item 0 a name whose field starts at the end of the outer block.
  Put32(threshold, kInnerAt + 16, kHtClassName << 24 | 10);
  Put32(threshold, kInnerAt + 20, uint32_t(outer.size()) - (thresholdAt + kInnerAt));
  HtScramble(threshold.data());
  memcpy(&outer[thresholdAt], threshold.data(), threshold.size());
  Put32(outer, 16 + 8 + 4, thresholdAt + kInnerAt);
  return outer;
}

// Eight blocks at offsets k x (16 + 8n), each running to the end of the
// buffer; blocks 0 to 6 hold n items that all name the next block, block 7
// none. Walked item by item, block 7 is reached n^7 times.
inline std::vector<uint8_t> FanOut(uint32_t n) {
  const uint32_t step = kHtHeaderBytes + 8 * n;
  std::vector<uint8_t> b(7 * step + kHtHeaderBytes, 0);
  for (uint32_t k = 0; k < 8; ++k) {
    const size_t at = size_t(k) * step;
    Put32(b, at, kHtMagic);
    Put32(b, at + 4, uint32_t(b.size() - at));
    Put32(b, at + 8, k < 7 ? n : 0);
    for (uint32_t i = 0; k < 7 && i < n; ++i) {
      Put32(b, at + kHtHeaderBytes + 8 * i, kHtClassNested << 24);
      Put32(b, at + kHtHeaderBytes + 8 * i + 4, step);
    }
  }
  return b;
}

}  // namespace htdamaged
