// Tone mapping and planar-to-interleaved conversion. A page is a few
// megabytes and the tables are 3 x 256 distinct entries, so each table is
// first folded to a 256-byte map (entry v x 16 for every byte v) that stays
// in L1. A colour line then goes through the widest row kernel the processor
// runs:
// - AVX-512 VBMI, 64 pixels at a time: each 256-byte map is four registers,
//   a lookup is two two-register byte permutes and a blend on the index's
//   top bit, and the interleave is two permutes per output register; the
//   last partial block uses masked loads and stores, so no line has a scalar
//   tail. About 25 instructions for 64 pixels where the portable kernel needs
//   about 18 a pixel, which leaves the loop bound by memory.
// - AVX2, 32 pixels at a time: a lookup is a byte shuffle of each 16-entry
//   slice blended in where the high nibble matches (about 50 instructions
//   for 32 lookups), the interleave nine shuffles per 16 pixels.
// - elsewhere, eight pixels at a time in 64-bit words (portable kernel).
// When all three maps are the identity the lookup is skipped and each
// kernel is a pure interleave. bench/bench_engine measures every kernel
// against libswscale's unscaled planar-to-packed path.
#include "convert.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SCANLOW_X86 1
#endif

namespace scanlow {
namespace {

struct ByteMap {
  uint8_t v[256];
};

ByteMap Fold(const uint8_t* table) {
  ByteMap m;
  for (int i = 0; i < 256; ++i) m.v[i] = table[i * 16];
  return m;
}

bool Identity(const ByteMap& m) {
  for (int i = 0; i < 256; ++i)
    if (m.v[i] != i) return false;
  return true;
}

// One output line of n pixels from three planes; null maps mean the identity.
using RowKernel = void (*)(const ByteMap* maps, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* o,
                           size_t n);

void RowPortable(const ByteMap* maps, const uint8_t* __restrict p0, const uint8_t* __restrict p1,
                 const uint8_t* __restrict p2, uint8_t* __restrict o, size_t n) {
  if (!maps) {
    for (size_t i = 0; i < n; ++i) {
      o[3 * i] = p0[i];
      o[3 * i + 1] = p1[i];
      o[3 * i + 2] = p2[i];
    }
    return;
  }
  // Eight pixels at a time: one 64-bit word from each plane, 24 lookups,
  // three 64-bit stores; a fifth of the memory operations of the byte loop.
  const uint8_t* __restrict r = maps[0].v;
  const uint8_t* __restrict g = maps[1].v;
  const uint8_t* __restrict b = maps[2].v;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a0, a1, a2;
    memcpy(&a0, p0 + i, 8);
    memcpy(&a1, p1 + i, 8);
    memcpy(&a2, p2 + i, 8);
    auto R = [&](int k) { return static_cast<uint64_t>(r[(a0 >> (8 * k)) & 0xFF]); };
    auto G = [&](int k) { return static_cast<uint64_t>(g[(a1 >> (8 * k)) & 0xFF]); };
    auto B = [&](int k) { return static_cast<uint64_t>(b[(a2 >> (8 * k)) & 0xFF]); };
    uint64_t w0 = R(0) | G(0) << 8 | B(0) << 16 | R(1) << 24 | G(1) << 32 | B(1) << 40 | R(2) << 48 | G(2) << 56;
    uint64_t w1 = B(2) | R(3) << 8 | G(3) << 16 | B(3) << 24 | R(4) << 32 | G(4) << 40 | B(4) << 48 | R(5) << 56;
    uint64_t w2 = G(5) | B(5) << 8 | R(6) << 16 | G(6) << 24 | B(6) << 32 | R(7) << 40 | G(7) << 48 | B(7) << 56;
    memcpy(o + 3 * i, &w0, 8);
    memcpy(o + 3 * i + 8, &w1, 8);
    memcpy(o + 3 * i + 16, &w2, 8);
  }
  for (; i < n; ++i) {
    o[3 * i] = r[p0[i]];
    o[3 * i + 1] = g[p1[i]];
    o[3 * i + 2] = b[p2[i]];
  }
}

#ifdef SCANLOW_X86
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// 32 lookups: byte shuffles read a 16-entry slice by the low nibble; one
// slice for each high nibble, blended in where the high nibble matches.
__attribute__((target("avx2"))) inline __m256i Lookup32(const uint8_t* map, __m256i x) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_and_si256(x, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  __m256i res =
      _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(map))), lo);
  for (int h = 1; h < 16; ++h) {
    const __m256i slice = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(map + 16 * h)));
    const __m256i match = _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(static_cast<char>(h)));
    res = _mm256_blendv_epi8(res, _mm256_shuffle_epi8(slice, lo), match);
  }
  return res;
}

// Shuffle controls that put 16 pixels of one plane into their places among
// 48 interleaved bytes: output register k, channel c; 0x80 writes zero.
struct Spread {
  __m128i m[3][3];
};

Spread MakeSpread() {
  Spread s;
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) {
      uint8_t ctl[16];
      for (int t = 0; t < 16; ++t) {
        int j = 16 * k + t;
        ctl[t] = static_cast<uint8_t>(j % 3 == c ? j / 3 : 0x80);
      }
      memcpy(&s.m[k][c], ctl, 16);
    }
  return s;
}

__attribute__((target("avx2"))) inline void Interleave16(const Spread& s, __m128i r, __m128i g, __m128i b, uint8_t* q) {
  for (int k = 0; k < 3; ++k) {
    __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, s.m[k][0]), _mm_shuffle_epi8(g, s.m[k][1])),
                             _mm_shuffle_epi8(b, s.m[k][2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16 * k), v);
  }
}

__attribute__((target("avx2"))) void RowAvx2(const ByteMap* maps, const uint8_t* p0, const uint8_t* p1,
                                             const uint8_t* p2, uint8_t* o, size_t n) {
  static const Spread s = MakeSpread();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + i));
    __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + i));
    if (maps) {
      r = Lookup32(maps[0].v, r);
      g = Lookup32(maps[1].v, g);
      b = Lookup32(maps[2].v, b);
    }
    uint8_t* q = o + 3 * i;
    Interleave16(s, _mm256_castsi256_si128(r), _mm256_castsi256_si128(g), _mm256_castsi256_si128(b), q);
    Interleave16(s, _mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(g, 1), _mm256_extracti128_si256(b, 1),
                 q + 48);
  }
  if (i < n) RowPortable(maps, p0 + i, p1 + i, p2 + i, o + 3 * i, n - i);
}
#endif

#ifdef SCANLOW_X86
#define SCANLOW_VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

bool HasVbmi() {
  static const bool has =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return has;
}

struct VbmiMap {
  __m512i q[4];  // bytes 0-63, 64-127, 128-191, 192-255
};

SCANLOW_VBMI_TARGET inline VbmiMap LoadMap(const ByteMap& m) {
  VbmiMap v;
  for (int k = 0; k < 4; ++k) v.q[k] = _mm512_loadu_si512(m.v + 64 * k);
  return v;
}

// 64 lookups: each two-register permute reads 128 entries by the index's low
// seven bits; its top bit picks the half.
SCANLOW_VBMI_TARGET inline __m512i Lookup(const VbmiMap& m, __m512i x) {
  __m512i lo = _mm512_permutex2var_epi8(m.q[0], x, m.q[1]);
  __m512i hi = _mm512_permutex2var_epi8(m.q[2], x, m.q[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
}

// Output byte t of register k is byte 64k + t of the interleaved block:
// pixel (64k + t) / 3, channel (64k + t) % 3. The first permute takes red
// (index p) and green (64 + p) from the pair (R, G); the second puts blue
// (index p, the low six bits of the same index) into the channel-2 bytes.
struct Interleave {
  __m512i idx[3];
  __mmask64 blue[3];
};

SCANLOW_VBMI_TARGET Interleave MakeInterleave() {
  Interleave s;
  for (int k = 0; k < 3; ++k) {
    alignas(64) uint8_t idx[64];
    uint64_t blue = 0;
    for (int t = 0; t < 64; ++t) {
      int j = 64 * k + t, p = j / 3, c = j % 3;
      idx[t] = static_cast<uint8_t>(c == 1 ? 64 + p : p);
      if (c == 2) blue |= uint64_t{1} << t;
    }
    memcpy(&s.idx[k], idx, 64);
    s.blue[k] = blue;
  }
  return s;
}

SCANLOW_VBMI_TARGET inline __m512i Pack(const Interleave& s, int k, __m512i r, __m512i g, __m512i b) {
  __m512i rg = _mm512_permutex2var_epi8(r, s.idx[k], g);
  return _mm512_mask_permutexvar_epi8(rg, s.blue[k], s.idx[k], b);
}

// The masks of a partial block of n < 64 pixels: n input bytes a plane, and
// 3n output bytes over the three output registers.
inline __mmask64 Low(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

template <bool Map>
SCANLOW_VBMI_TARGET void RowVbmiImpl(const ByteMap* maps, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                     uint8_t* o, size_t n) {
  static const Interleave s = MakeInterleave();
  VbmiMap mr{}, mg{}, mb{};
  if constexpr (Map) {
    mr = LoadMap(maps[0]);
    mg = LoadMap(maps[1]);
    mb = LoadMap(maps[2]);
  }
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512i r = _mm512_loadu_si512(p0 + i), g = _mm512_loadu_si512(p1 + i), b = _mm512_loadu_si512(p2 + i);
    if constexpr (Map) {
      r = Lookup(mr, r);
      g = Lookup(mg, g);
      b = Lookup(mb, b);
    }
    uint8_t* q = o + 3 * i;
    _mm512_storeu_si512(q, Pack(s, 0, r, g, b));
    _mm512_storeu_si512(q + 64, Pack(s, 1, r, g, b));
    _mm512_storeu_si512(q + 128, Pack(s, 2, r, g, b));
  }
  if (size_t left = n - i) {
    const __mmask64 in = Low(left);
    __m512i r = _mm512_maskz_loadu_epi8(in, p0 + i), g = _mm512_maskz_loadu_epi8(in, p1 + i),
            b = _mm512_maskz_loadu_epi8(in, p2 + i);
    if constexpr (Map) {
      r = Lookup(mr, r);
      g = Lookup(mg, g);
      b = Lookup(mb, b);
    }
    uint8_t* q = o + 3 * i;
    const size_t bytes = 3 * left;
    for (size_t k = 0; k < 3 && 64 * k < bytes; ++k)
      _mm512_mask_storeu_epi8(q + 64 * k, Low(bytes - 64 * k), Pack(s, static_cast<int>(k), r, g, b));
  }
}

SCANLOW_VBMI_TARGET void RowVbmi(const ByteMap* maps, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                 uint8_t* o, size_t n) {
  if (maps)
    RowVbmiImpl<true>(maps, p0, p1, p2, o, n);
  else
    RowVbmiImpl<false>(maps, p0, p1, p2, o, n);
}
#endif

RowKernel KernelFor(ColourKernel k) {
#ifdef SCANLOW_X86
  if (k == ColourKernel::Vbmi) return HasVbmi() ? RowVbmi : nullptr;
  if (k == ColourKernel::Avx2) return HasAvx2() ? RowAvx2 : nullptr;
#endif
  return k == ColourKernel::Portable ? RowPortable : nullptr;
}

}  // namespace

bool IsIdentity(const uint8_t* table) { return Identity(Fold(table)); }

bool HasColourKernel(ColourKernel k) { return KernelFor(k) != nullptr; }

bool ConvertColourWith(ColourKernel kernel, const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length,
                       uint32_t pixels) {
  const RowKernel row = KernelFor(kernel);
  if (!row) return false;
  size_t lineBytes = 3 * static_cast<size_t>(pixels);
  size_t lines = lineBytes ? length / lineBytes : 0;
  size_t done = 0;
  if (lines) {
    size_t stride = length / lines;
    stride -= stride % 3;
    size_t plane = stride / 3;
    const ByteMap maps[3] = {Fold(t.table[0]), Fold(t.table[1]), Fold(t.table[2])};
    const bool plain = Identity(maps[0]) && Identity(maps[1]) && Identity(maps[2]);
    for (size_t k = 0; k < lines; ++k) {
      const uint8_t* p0 = in + k * stride;
      row(plain ? nullptr : maps, p0, p0 + plane, p0 + 2 * plane, out + k * 3 * plane, plane);
    }
    done = lines * 3 * plane;
  }
  if (done < length) memset(out + done, 0xFF, length - done);
  return true;
}

void ConvertColour(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length, uint32_t pixels) {
  static const ColourKernel best = HasColourKernel(ColourKernel::Vbmi)   ? ColourKernel::Vbmi
                                   : HasColourKernel(ColourKernel::Avx2) ? ColourKernel::Avx2
                                                                         : ColourKernel::Portable;
  ConvertColourWith(best, t, in, out, length, pixels);
}

void ConvertGrey(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length) {
  const ByteMap m = Fold(t.table[1]);
  for (size_t i = 0; i < length; ++i) out[i] = m.v[in[i]];
}

void ConvertBlackWhite(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length) {
  const ByteMap m = Fold(t.table[1]);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(~m.v[in[i]]);
}

}  // namespace scanlow
