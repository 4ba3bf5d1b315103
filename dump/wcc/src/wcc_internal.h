// What the stage's files share.
#pragma once

#include <cstring>
#include <type_traits>

#include "wcc.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

// Colour-matches count pixels from index first of an RGB line (formats 0 to
// 5) through slot 1, which must be loaded.
void WccMatchRun(WccContext* context, uint32_t format, const uint8_t* source, uint8_t* destination, uint32_t first,
                 uint32_t count);
// Separates count pixels from index first; the mode's planes are present.
void WccSeparateRun(WccContext* context, uint32_t format, const uint8_t* line, int32_t stride, uint8_t* const* planes,
                    uint32_t first, uint32_t count);

// The six cases by the compare bits (fG > fB) << 2 | (fR > fB) << 1 |
// (fR > fG): the axes of the largest, middle and smallest fraction (0 red,
// 1 green, 2 blue) and the tetrahedron. Bits 2 and 5 cannot occur.
struct WccCase {
  uint8_t big, mid, small, tetrahedron;
};
extern const WccCase kWccCases[8];

// A table's axis index, data and the vertex offsets of the six tetrahedra
// by compare bits, gathered once per run so that the miss path goes from the
// fractions to the vertices in one step.
struct WccRunTable {
  const WccAxisEntry* axis;
  const uint8_t* data;
  uint32_t first[8], second[8], far;
  explicit WccRunTable(const WccTable* t) : axis(t->axis), data(t->Data()), far(t->tetrahedra[0].far) {
    for (int code = 0; code < 8; ++code) {
      const WccTetrahedron& tt = t->tetrahedra[kWccCases[code].tetrahedron];
      first[code] = tt.first;
      second[code] = tt.second;
    }
  }
};

// The interpolation of a table of A outputs (3 to 8), the same sums as
// WccInterpolate: the weights depend only on the sorted fractions, which
// come from min and max without branches. The outputs come back as the
// bytes of a cache entry, output j in byte j: 4 bytes for A up to 4 and 8
// above, the bytes past the outputs as fill (255 for 3 outputs, 0
// otherwise), as the generic path leaves them in an entry. It reads 4 or 8
// bytes at each vertex: the zero margin behind the data holds the overrun.
template <int A>
using WccOutputWord = std::conditional_t<(A <= 4), uint32_t, uint64_t>;

template <int A>
inline WccOutputWord<A> WccInterpolateFixed(const WccRunTable& t, uint32_t red, uint32_t green, uint32_t blue) {
  static_assert(A >= 3 && A <= 8);
  const WccAxisEntry& er = t.axis[red];
  const WccAxisEntry& eg = t.axis[green];
  const WccAxisEntry& eb = t.axis[blue];
  const uint8_t* base = t.data + er.offset1 + eg.offset2 + eb.offset3;
  const uint32_t fr = er.fraction, fg = eg.fraction, fb = eb.fraction;
  const uint32_t code = (fg > fb) << 2 | (fr > fb) << 1 | (fr > fg);
  const uint32_t hi2 = fr > fg ? fr : fg, lo2 = fr > fg ? fg : fr;
  const uint32_t big = hi2 > fb ? hi2 : fb, small = lo2 < fb ? lo2 : fb, mid = fr + fg + fb - big - small;
  const uint32_t w1 = big - mid, w2 = mid - small, w3 = small;
  const uint8_t* v1 = base + t.first[code];
  const uint8_t* v2 = base + t.second[code];
  const uint8_t* v3 = base + t.far;
#if defined(__SSE2__)
  // Every weight but the base's fits 16 bits; the base's is 65536 - big, so
  // its term is base << 16 less big x base. 16 x 16 products are put
  // together from their low and high halves into 32-bit lanes; the sum lies
  // below 2^24, so the wrap-around arithmetic is exact.
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const uint8_t* p) {
    if constexpr (A <= 4) {
      int32_t v;
      memcpy(&v, p, 4);
      return _mm_cvtsi32_si128(v);
    } else {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
  };
  const __m128i b0 = _mm_unpacklo_epi8(load(base), zero);
  const __m128i b1 = _mm_unpacklo_epi8(load(v1), zero);
  const __m128i b2 = _mm_unpacklo_epi8(load(v2), zero);
  const __m128i b3 = _mm_unpacklo_epi8(load(v3), zero);
  const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(big));
  const __m128i k1 = _mm_set1_epi16(static_cast<int16_t>(w1));
  const __m128i k2 = _mm_set1_epi16(static_cast<int16_t>(w2));
  const __m128i k3 = _mm_set1_epi16(static_cast<int16_t>(w3));
  const __m128i l0 = _mm_mullo_epi16(b0, wb), h0 = _mm_mulhi_epu16(b0, wb);
  const __m128i l1 = _mm_mullo_epi16(b1, k1), h1 = _mm_mulhi_epu16(b1, k1);
  const __m128i l2 = _mm_mullo_epi16(b2, k2), h2 = _mm_mulhi_epu16(b2, k2);
  const __m128i l3 = _mm_mullo_epi16(b3, k3), h3 = _mm_mulhi_epu16(b3, k3);
  const __m128i round = _mm_set1_epi32(0x8000);
  auto sum = [&](auto unpack) {
    __m128i s = _mm_sub_epi32(unpack(zero, b0), unpack(l0, h0));
    s = _mm_add_epi32(s, unpack(l1, h1));
    s = _mm_add_epi32(s, _mm_add_epi32(unpack(l2, h2), unpack(l3, h3)));
    return _mm_srli_epi32(_mm_add_epi32(s, round), 16);
  };
  const __m128i lo = sum([](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); });
  if constexpr (A <= 4) {
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lo, lo), zero);
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    return A == 4 ? v : (v & 0x00FFFFFF) | 0xFF000000;
  } else {
    const __m128i hi = sum([](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); });
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero);
    uint64_t v;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&v), bytes);
    if constexpr (A < 8) v &= (uint64_t{1} << (8 * A)) - 1;
    return v;
  }
#else
  const uint32_t w0 = 65536 - big;
  uint8_t out[sizeof(WccOutputWord<A>)];
  for (size_t j = 0; j < sizeof out; ++j)
    out[j] = j >= A ? (A == 3 ? 255 : 0)
                    : static_cast<uint8_t>((w0 * base[j] + w1 * v1[j] + w2 * v2[j] + w3 * v3[j] + 0x8000) >> 16);
  WccOutputWord<A> v;
  memcpy(&v, out, sizeof v);
  return v;
#endif
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WCC_WIDE 1
#define WCC_AVX2 __attribute__((target("avx2")))

// Four or eight bytes at p, each in a 32-bit lane.
WCC_AVX2 inline __m128i WccWiden4(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}
WCC_AVX2 inline __m256i WccWiden8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// WccInterpolateFixed's sums in 32-bit lanes, for processors with AVX2: one
// multiply a vertex in place of the 16-bit halves; the same bytes.
template <int A>
WCC_AVX2 inline WccOutputWord<A> WccInterpolateWide(const WccRunTable& t, uint32_t red, uint32_t green, uint32_t blue) {
  const WccAxisEntry& er = t.axis[red];
  const WccAxisEntry& eg = t.axis[green];
  const WccAxisEntry& eb = t.axis[blue];
  const uint8_t* base = t.data + er.offset1 + eg.offset2 + eb.offset3;
  const uint32_t fr = er.fraction, fg = eg.fraction, fb = eb.fraction;
  const uint32_t code = (fg > fb) << 2 | (fr > fb) << 1 | (fr > fg);
  const uint32_t hi2 = fr > fg ? fr : fg, lo2 = fr > fg ? fg : fr;
  const uint32_t big = hi2 > fb ? hi2 : fb, small = lo2 < fb ? lo2 : fb, mid = fr + fg + fb - big - small;
  const uint8_t* v1 = base + t.first[code];
  const uint8_t* v2 = base + t.second[code];
  const uint8_t* v3 = base + t.far;
  // base x (65536 - big) + v1 x (big - mid) + v2 x (mid - small) + v3 x
  // small, rounded, in wrap-around 32-bit lanes (the sum lies below 2^24).
  if constexpr (A <= 4) {
    const __m128i b0 = WccWiden4(base);
    __m128i s = _mm_sub_epi32(_mm_slli_epi32(b0, 16), _mm_mullo_epi32(b0, _mm_set1_epi32(static_cast<int>(big))));
    s = _mm_add_epi32(s, _mm_mullo_epi32(WccWiden4(v1), _mm_set1_epi32(static_cast<int>(big - mid))));
    s = _mm_add_epi32(s, _mm_mullo_epi32(WccWiden4(v2), _mm_set1_epi32(static_cast<int>(mid - small))));
    s = _mm_add_epi32(s, _mm_mullo_epi32(WccWiden4(v3), _mm_set1_epi32(static_cast<int>(small))));
    s = _mm_srli_epi32(_mm_add_epi32(s, _mm_set1_epi32(0x8000)), 16);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(s, s), _mm_setzero_si128());
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    return A == 4 ? v : (v & 0x00FFFFFF) | 0xFF000000;
  } else {
    const __m256i b0 = WccWiden8(base);
    __m256i s =
        _mm256_sub_epi32(_mm256_slli_epi32(b0, 16), _mm256_mullo_epi32(b0, _mm256_set1_epi32(static_cast<int>(big))));
    s = _mm256_add_epi32(s, _mm256_mullo_epi32(WccWiden8(v1), _mm256_set1_epi32(static_cast<int>(big - mid))));
    s = _mm256_add_epi32(s, _mm256_mullo_epi32(WccWiden8(v2), _mm256_set1_epi32(static_cast<int>(mid - small))));
    s = _mm256_add_epi32(s, _mm256_mullo_epi32(WccWiden8(v3), _mm256_set1_epi32(static_cast<int>(small))));
    s = _mm256_srli_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(0x8000)), 16);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    uint64_t v;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&v), _mm_packus_epi16(words, _mm_setzero_si128()));
    if constexpr (A < 8) v &= (uint64_t{1} << (8 * A)) - 1;
    return v;
  }
}

inline bool WccHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

// How the AVX2 separation reads its tables: by the processor's gathers or by
// plain loads; both give the same bytes. The processor picks the form unless
// a test sets one (a WccGatherForm value; -1 gives the choice back).
enum class WccGatherForm { Hardware, Loads };
void WccSetGatherFormForTesting(int form);
