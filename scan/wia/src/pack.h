// 1-bit packing of grey lines for a black-and-white scan.
#pragma once

#include <windows.h>

#include <cstddef>

// Packs `pixels` grey samples into bits, eight to a byte: a sample at or
// above `threshold` is a set bit, the first sample the high bit of the first
// byte. Writes (pixels + 7) / 8 bytes; the bits past the last sample are
// clear.
inline void PackThreshold(const BYTE* grey, size_t pixels, int threshold, BYTE* out) {
  const size_t whole = pixels / 8;
  for (size_t k = 0; k < whole; ++k) {
    const BYTE* p = grey + 8 * k;
    unsigned bits = 0;
    for (int j = 0; j < 8; ++j) bits = (bits << 1) | (p[j] >= threshold ? 1u : 0u);
    out[k] = static_cast<BYTE>(bits);
  }
  if (const size_t rest = pixels % 8) {
    unsigned bits = 0;
    for (size_t j = 0; j < rest; ++j) bits |= (grey[8 * whole + j] >= threshold ? 1u : 0u) << (7 - j);
    out[whole] = static_cast<BYTE>(bits);
  }
}
