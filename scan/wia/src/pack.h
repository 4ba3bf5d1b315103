// 1-bit packing of grey lines for a black-and-white scan.
#pragma once

#include <windows.h>

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Each byte with its bits in the other order (bit 0 the high bit).
struct BitReversal {
  BYTE v[256];
  constexpr BitReversal() : v() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int j = 0; j < 8; ++j)
        if ((i >> j) & 1) r |= 0x80 >> j;
      v[i] = static_cast<BYTE>(r);
    }
  }
};
inline constexpr BitReversal kBitReversal{};

// Packs `pixels` grey samples into bits, eight to a byte: a sample at or
// above `threshold` is a set bit, the first sample the high bit of the first
// byte. Writes (pixels + 7) / 8 bytes; the bits past the last sample are
// clear. Sixteen samples a step where the machine compares sixteen bytes at
// once: their comparison's mask holds the first sample in its low bit, so
// each of its two bytes is reversed.
inline void PackThreshold(const BYTE* grey, size_t pixels, int threshold, BYTE* out) {
  const size_t whole = pixels / 8;
  size_t k = 0;
#if defined(__SSE2__)
  if (threshold >= 1 && threshold <= 255) {
    const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
    for (; k + 2 <= whole; k += 2) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + 8 * k));
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, t), x)));
      out[k] = kBitReversal.v[m & 0xFF];
      out[k + 1] = kBitReversal.v[m >> 8];
    }
  }
#endif
  for (; k < whole; ++k) {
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
