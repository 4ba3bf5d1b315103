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
// - AVX-512 BW without VBMI, 64 pixels at a time: a lookup is sixteen
//   in-lane byte shuffles of 16-entry slices, each gated by one saturating
//   add and folded in by a xor (about 47 instructions a register), the
//   interleave three shuffles per output register. Each channel is looked up
//   in a pass of its own over a chunk of the line that stays in L1, which
//   leaves a pass's slices in registers.
// - AVX2, 32 pixels at a time (16 where the processor splits 256-bit
//   operations) in one pass over the line: a lookup is sixteen in-lane byte
//   shuffles of the map's rows, paired by the index's top bit and picked by
//   three levels of blends (35 instructions a register), the interleave
//   three shuffles per 16 output bytes.
// - elsewhere, eight pixels at a time in 64-bit words (portable kernel).
// When all three maps are the identity the lookup is skipped and each
// kernel is a pure interleave. bench/bench_engine measures every kernel
// against libswscale's unscaled planar-to-packed path.
#include "convert.h"

#include <cstring>
#include <mutex>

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

// A 256-byte map as two chains of eight 16-entry slices for the AVX-512 BW
// kernel's byte-shuffle lookups. A shuffle reads its slice by the index's low nibble and gives 0
// where the index's top bit is set; a saturating add of 128 - 16h sets that
// bit exactly for the bytes whose high nibble is h or more, so slice h of
// the low chain is read by the bytes below 16h. The slices are differences
// of neighbouring 16-entry rows (row h - 1 xor row h, and row 7 for the
// last), so the slices a byte reads xor to its own row. The high chain does
// the same for rows 15 down to 8 on the index with its high nibble
// complemented. Three operations a slice, no compare or blend.
// Each slice is repeated four times, for the shuffles' 128-bit lanes.
struct NibbleMap {
  alignas(64) uint8_t low[8][64];
  alignas(64) uint8_t high[8][64];
};

NibbleMap MakeNibbleMap(const ByteMap& m) {
  NibbleMap n;
  auto row = [&](int r, int s) { return m.v[16 * r + s]; };
  for (int h = 1; h <= 8; ++h)
    for (int t = 0; t < 64; ++t) {
      const int s = t % 16;
      n.low[h - 1][t] = static_cast<uint8_t>(h < 8 ? row(h - 1, s) ^ row(h, s) : row(7, s));
      n.high[h - 1][t] = static_cast<uint8_t>(h < 8 ? row(16 - h, s) ^ row(15 - h, s) : row(8, s));
    }
  return n;
}

// The 16 rows of a 256-byte map for the AVX2 lookup, each repeated in both
// 128-bit lanes.
struct RowMap {
  alignas(32) uint8_t row[16][32];
};

RowMap MakeRowMap(const ByteMap& m) {
  RowMap r;
  for (int h = 0; h < 16; ++h)
    for (int t = 0; t < 32; ++t) r.row[h][t] = m.v[16 * h + t % 16];
  return r;
}

// The three channels' maps in the forms the kernels read, made once a page.
struct Maps {
  ByteMap byte[3];
  NibbleMap nibble[3];
  RowMap rows[3];
};

// One output line of n pixels from three planes; null maps mean the identity.
using RowKernel = void (*)(const Maps* maps, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* o,
                           size_t n);

void RowPortable(const Maps* maps, const uint8_t* __restrict p0, const uint8_t* __restrict p1,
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
  const uint8_t* __restrict r = maps->byte[0].v;
  const uint8_t* __restrict g = maps->byte[1].v;
  const uint8_t* __restrict b = maps->byte[2].v;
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

// Zen and Zen+ run each 256-bit operation as two 128-bit halves.
bool SplitsWideOperations() {
  static const bool splits = __builtin_cpu_is("znver1");
  return splits;
}

// The AVX2 kernel's operations on 32 bytes, and the same on 16 bytes for
// processors that split each 256-bit operation in two (AMD family 17h before
// Zen 2): there the narrow form takes 5 to 10% less time a page, as the split
// costs more than the twice as many instructions (bench_engine).
#define SCANLOW_AVX2_TARGET __attribute__((target("avx2")))

struct Wide {
  using V = __m256i;
  static constexpr size_t kPixels = 32;
  SCANLOW_AVX2_TARGET static V Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  // 32 bytes of a table whose 16-byte rows are repeated in both lanes.
  SCANLOW_AVX2_TARGET static V Table(const uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
  SCANLOW_AVX2_TARGET static V Shuffle(V table, V x) { return _mm256_shuffle_epi8(table, x); }
  SCANLOW_AVX2_TARGET static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  SCANLOW_AVX2_TARGET static V Double(V a) { return _mm256_add_epi8(a, a); }
  SCANLOW_AVX2_TARGET static V FlipTop(V a) { return _mm256_xor_si256(a, _mm256_set1_epi8(static_cast<char>(0x80))); }
  // b where the top bit of the mask's byte is set, else a. Written out
  // because GCC turns a mask used by several blends into a compare of its
  // own first, an instruction more per reuse.
  SCANLOW_AVX2_TARGET static V Pick(V a, V b, V mask) {
    V r;
    asm("vpblendvb %3, %2, %1, %0" : "=x"(r) : "x"(a), "x"(b), "x"(mask));
    return r;
  }
  // Output block k of each lane: lane l holds bytes 48l + 16k to 48l + 16k +
  // 15, stored as they are, half a register at a time; putting the lanes in
  // order first costs a cross-lane permute per register, which some
  // processors run slowly.
  SCANLOW_AVX2_TARGET static void StoreBlock(uint8_t* q, int k, V y) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16 * k), _mm256_castsi256_si128(y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 48 + 16 * k), _mm256_extracti128_si256(y, 1));
  }
};

struct Narrow {
  using V = __m128i;
  static constexpr size_t kPixels = 16;
  SCANLOW_AVX2_TARGET static V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  SCANLOW_AVX2_TARGET static V Table(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const V*>(p)); }
  SCANLOW_AVX2_TARGET static V Shuffle(V table, V x) { return _mm_shuffle_epi8(table, x); }
  SCANLOW_AVX2_TARGET static V Or(V a, V b) { return _mm_or_si128(a, b); }
  SCANLOW_AVX2_TARGET static V Double(V a) { return _mm_add_epi8(a, a); }
  SCANLOW_AVX2_TARGET static V FlipTop(V a) { return _mm_xor_si128(a, _mm_set1_epi8(static_cast<char>(0x80))); }
  SCANLOW_AVX2_TARGET static V Pick(V a, V b, V mask) {
    V r;
    asm("vpblendvb %3, %2, %1, %0" : "=x"(r) : "x"(a), "x"(b), "x"(mask));
    return r;
  }
  SCANLOW_AVX2_TARGET static void StoreBlock(uint8_t* q, int k, V y) {
    _mm_storeu_si128(reinterpret_cast<V*>(q + 16 * k), y);
  }
};

// Row h for the bytes below 128, row h + 8 for the others (x ^ 0x80 in xh).
template <class W>
SCANLOW_AVX2_TARGET inline typename W::V Pair(const RowMap& m, int h, typename W::V x, typename W::V xh) {
  return W::Or(W::Shuffle(W::Table(m.row[h]), x), W::Shuffle(W::Table(m.row[h + 8]), xh));
}

// A register of lookups. A shuffle reads a row by the index's low nibble and
// gives 0 where the index's top bit is set, so row h read by x and row h + 8
// read by x ^ 0x80 or together to the byte's value in whichever of the two
// its top bit chooses; the eight pairs are then picked by bits 4, 5 and 6,
// each moved to the top bit by doubling. 16 shuffles, 8 ors, 7 blends and 4
// more a register: the blends run beside the shuffles on other ports, where
// a chain of gated shuffles folded by xors needs 47 instructions.
template <class W>
SCANLOW_AVX2_TARGET inline typename W::V Lookup(const RowMap& m, typename W::V x) {
  using V = typename W::V;
  const V xh = W::FlipTop(x);
  const V b6 = W::Double(x), b5 = W::Double(b6), b4 = W::Double(b5);
  const V low = W::Pick(W::Pick(Pair<W>(m, 0, x, xh), Pair<W>(m, 1, x, xh), b4),
                        W::Pick(Pair<W>(m, 2, x, xh), Pair<W>(m, 3, x, xh), b4), b5);
  const V high = W::Pick(W::Pick(Pair<W>(m, 4, x, xh), Pair<W>(m, 5, x, xh), b4),
                         W::Pick(Pair<W>(m, 6, x, xh), Pair<W>(m, 7, x, xh), b4), b5);
  return W::Pick(low, high, b6);
}

// Shuffle controls that put 16 pixels of one plane into their places among
// 48 interleaved bytes: output block k, channel c; 0x80 writes zero. Each
// control is repeated in every 128-bit lane, as the shuffles work in lanes.
struct Spread {
  alignas(64) uint8_t m[3][3][64];
};

Spread MakeSpread() {
  Spread s;
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      for (int t = 0; t < 64; ++t) {
        int j = 16 * k + t % 16;
        s.m[k][c][t] = static_cast<uint8_t>(j % 3 == c ? j / 3 : 0x80);
      }
  return s;
}

const Spread& TheSpread() {
  static const Spread s = MakeSpread();
  return s;
}

// W::kPixels pixels from p0, p1 and p2 to three times as many bytes at q,
// looked up or not: three shuffles and two ors per 16 output bytes.
template <class W, bool Map>
SCANLOW_AVX2_TARGET inline void Block(const Maps* maps, const Spread& s, const uint8_t* p0, const uint8_t* p1,
                                      const uint8_t* p2, uint8_t* q) {
  using V = typename W::V;
  V r = W::Load(p0), g = W::Load(p1), b = W::Load(p2);
  if constexpr (Map) {
    r = Lookup<W>(maps->rows[0], r);
    g = Lookup<W>(maps->rows[1], g);
    b = Lookup<W>(maps->rows[2], b);
  }
  for (int k = 0; k < 3; ++k)
    W::StoreBlock(q, k,
                  W::Or(W::Or(W::Shuffle(r, W::Table(s.m[k][0])), W::Shuffle(g, W::Table(s.m[k][1]))),
                        W::Shuffle(b, W::Table(s.m[k][2]))));
}

// One pass over the line: each block's three registers are looked up and
// interleaved straight into the output. A line of a block or more ends with
// a block that overlaps the one before it, rewriting the same bytes, so no
// line has a scalar tail; a shorter line goes through a zeroed block on the
// stack.
template <class W, bool Map>
SCANLOW_AVX2_TARGET void RowAvx2Impl(const Maps* maps, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                     uint8_t* o, size_t n) {
  constexpr size_t kBlock = W::kPixels;
  const Spread& s = TheSpread();
  if (n < kBlock) {
    alignas(32) uint8_t in[3][kBlock] = {};
    alignas(32) uint8_t out[3 * kBlock];
    memcpy(in[0], p0, n);
    memcpy(in[1], p1, n);
    memcpy(in[2], p2, n);
    Block<W, Map>(maps, s, in[0], in[1], in[2], out);
    memcpy(o, out, 3 * n);
    return;
  }
  // The processor's own prefetch follows the three planes' streams too late
  // for a line this short: each 64 bytes of a plane ask the same bytes of
  // the next line's plane (3n further on) into L1, about 7% less time a page
  // (bench_engine). A prefetch past the page's end is harmless.
  const size_t next = 3 * n;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(p0 + i + next), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p1 + i + next), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p2 + i + next), _MM_HINT_T0);
    for (size_t j = i; j < i + 64; j += kBlock) Block<W, Map>(maps, s, p0 + j, p1 + j, p2 + j, o + 3 * j);
  }
  for (; i + kBlock <= n; i += kBlock) Block<W, Map>(maps, s, p0 + i, p1 + i, p2 + i, o + 3 * i);
  if (i < n) Block<W, Map>(maps, s, p0 + n - kBlock, p1 + n - kBlock, p2 + n - kBlock, o + 3 * (n - kBlock));
}

template <class W>
SCANLOW_AVX2_TARGET void RowAvx2(const Maps* maps, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* o,
                                 size_t n) {
  if (maps)
    RowAvx2Impl<W, true>(maps, p0, p1, p2, o, n);
  else
    RowAvx2Impl<W, false>(maps, p0, p1, p2, o, n);
}

// AVX-512 BW without VBMI: the nibble maps' chains and the lane-wise
// interleave on 64 pixels, three-way xors folding two slices at a time, and
// the lanes put in order by two-register quadword permutes; the last partial
// block uses masked loads and stores.
#define SCANLOW_BW_TARGET __attribute__((target("avx512f,avx512bw")))

// A line in chunks that stay in L1: each channel's lookups in a pass of
// their own (so that a pass holds one map's slices), then the interleave.
constexpr size_t kChunk = 1024;

bool HasAvx512Bw() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has;
}

SCANLOW_BW_TARGET inline __m512i Slice64(const uint8_t* p) { return _mm512_load_si512(p); }

// Slice h's shuffle of the bytes v (h from 1 to 8).
SCANLOW_BW_TARGET inline __m512i Gated64(const uint8_t* slice, __m512i v, int h) {
  return _mm512_shuffle_epi8(Slice64(slice), _mm512_adds_epu8(v, _mm512_set1_epi8(static_cast<char>(128 - 16 * h))));
}

SCANLOW_BW_TARGET inline __m512i Lookup64(const NibbleMap& m, __m512i x) {
  const __m512i xh = _mm512_xor_si512(x, _mm512_set1_epi8(static_cast<char>(0xF0)));
  __m512i lo = _mm512_shuffle_epi8(Slice64(m.low[7]), x);
  __m512i hi = _mm512_shuffle_epi8(Slice64(m.high[7]), xh);
  lo = _mm512_xor_si512(lo, Gated64(m.low[6], x, 7));
  hi = _mm512_xor_si512(hi, Gated64(m.high[6], xh, 7));
  lo = _mm512_ternarylogic_epi32(lo, Gated64(m.low[0], x, 1), Gated64(m.low[1], x, 2), 0x96);
  hi = _mm512_ternarylogic_epi32(hi, Gated64(m.high[0], xh, 1), Gated64(m.high[1], xh, 2), 0x96);
  lo = _mm512_ternarylogic_epi32(lo, Gated64(m.low[2], x, 3), Gated64(m.low[3], x, 4), 0x96);
  hi = _mm512_ternarylogic_epi32(hi, Gated64(m.high[2], xh, 3), Gated64(m.high[3], xh, 4), 0x96);
  lo = _mm512_ternarylogic_epi32(lo, Gated64(m.low[4], x, 5), Gated64(m.low[5], x, 6), 0x96);
  hi = _mm512_ternarylogic_epi32(hi, Gated64(m.high[4], xh, 5), Gated64(m.high[5], xh, 6), 0x96);
  return _mm512_or_si512(lo, hi);
}

// Output register k holds 16-byte blocks 4k to 4k + 3; block 3l + k' is lane
// l of the lane-wise block k'. Quadword indices into the pair (first,
// second) of lane-wise blocks, then the third block's lane put in.
struct BwOrder {
  __m512i pair[3], third[3];
};

SCANLOW_BW_TARGET BwOrder MakeBwOrder() {
  BwOrder o;
  for (int k = 0; k < 3; ++k) {
    alignas(64) uint64_t pair[8], third[8];
    for (int t = 0; t < 4; ++t) {
      const int block = 4 * k + t, lane = block / 3, which = block % 3;
      // pair: blocks from lane-wise registers 0 and 1 (index 8 + for the
      // second); third: the result so far (0 to 7) or register 2 (8 +).
      const int first = (which == 2 ? 0 : which * 8) + 2 * lane;
      pair[2 * t] = static_cast<uint64_t>(first);
      pair[2 * t + 1] = static_cast<uint64_t>(first + 1);
      third[2 * t] = static_cast<uint64_t>(which == 2 ? 8 + 2 * lane : 2 * t);
      third[2 * t + 1] = static_cast<uint64_t>(which == 2 ? 9 + 2 * lane : 2 * t + 1);
    }
    o.pair[k] = _mm512_load_si512(pair);
    o.third[k] = _mm512_load_si512(third);
  }
  return o;
}

// The masks of a partial block of n < 64 bytes.
inline __mmask64 Low(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// n bytes; t has room for n rounded up to 64.
SCANLOW_BW_TARGET void LookupBw(const NibbleMap& m, const uint8_t* p, uint8_t* t, size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) _mm512_store_si512(t + i, Lookup64(m, _mm512_loadu_si512(p + i)));
  if (i < n) _mm512_store_si512(t + i, Lookup64(m, _mm512_maskz_loadu_epi8(Low(n - i), p + i)));
}

SCANLOW_BW_TARGET inline void Interleave64(const BwOrder& order, const Spread& s, __m512i r, __m512i g, __m512i b,
                                           __m512i* out) {
  __m512i y[3];
  for (int k = 0; k < 3; ++k)
    y[k] = _mm512_ternarylogic_epi32(_mm512_shuffle_epi8(r, _mm512_load_si512(s.m[k][0])),
                                     _mm512_shuffle_epi8(g, _mm512_load_si512(s.m[k][1])),
                                     _mm512_shuffle_epi8(b, _mm512_load_si512(s.m[k][2])), 0xFE);
  for (int k = 0; k < 3; ++k)
    out[k] = _mm512_permutex2var_epi64(_mm512_permutex2var_epi64(y[0], order.pair[k], y[1]), order.third[k], y[2]);
}

SCANLOW_BW_TARGET void InterleaveBw(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* o, size_t n) {
  static const BwOrder order = MakeBwOrder();
  const Spread& s = TheSpread();
  size_t i = 0;
  __m512i out[3];
  for (; i + 64 <= n; i += 64) {
    Interleave64(order, s, _mm512_loadu_si512(p0 + i), _mm512_loadu_si512(p1 + i), _mm512_loadu_si512(p2 + i), out);
    uint8_t* q = o + 3 * i;
    for (int k = 0; k < 3; ++k) _mm512_storeu_si512(q + 64 * k, out[k]);
  }
  if (size_t left = n - i) {
    const __mmask64 in = Low(left);
    Interleave64(order, s, _mm512_maskz_loadu_epi8(in, p0 + i), _mm512_maskz_loadu_epi8(in, p1 + i),
                 _mm512_maskz_loadu_epi8(in, p2 + i), out);
    uint8_t* q = o + 3 * i;
    const size_t bytes = 3 * left;
    for (size_t k = 0; k < 3 && 64 * k < bytes; ++k) _mm512_mask_storeu_epi8(q + 64 * k, Low(bytes - 64 * k), out[k]);
  }
}

SCANLOW_BW_TARGET void RowBw(const Maps* maps, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* o,
                             size_t n) {
  if (!maps) return InterleaveBw(p0, p1, p2, o, n);
  alignas(64) uint8_t t[3][kChunk];
  for (size_t i = 0; i < n; i += kChunk) {
    const size_t len = n - i < kChunk ? n - i : kChunk;
    LookupBw(maps->nibble[0], p0 + i, t[0], len);
    LookupBw(maps->nibble[1], p1 + i, t[1], len);
    LookupBw(maps->nibble[2], p2 + i, t[2], len);
    InterleaveBw(t[0], t[1], t[2], o + 3 * i, len);
  }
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

template <bool Map>
SCANLOW_VBMI_TARGET void RowVbmiImpl(const Maps* maps, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                     uint8_t* o, size_t n) {
  static const Interleave s = MakeInterleave();
  VbmiMap mr{}, mg{}, mb{};
  if constexpr (Map) {
    mr = LoadMap(maps->byte[0]);
    mg = LoadMap(maps->byte[1]);
    mb = LoadMap(maps->byte[2]);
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

SCANLOW_VBMI_TARGET void RowVbmi(const Maps* maps, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* o,
                                 size_t n) {
  if (maps)
    RowVbmiImpl<true>(maps, p0, p1, p2, o, n);
  else
    RowVbmiImpl<false>(maps, p0, p1, p2, o, n);
}
#endif

RowKernel KernelFor(ColourKernel k) {
#ifdef SCANLOW_X86
  if (k == ColourKernel::Vbmi) return HasVbmi() ? RowVbmi : nullptr;
  if (k == ColourKernel::Avx512Bw) return HasAvx512Bw() ? RowBw : nullptr;
  if (k == ColourKernel::Avx2) return HasAvx2() ? RowAvx2<Wide> : nullptr;
  if (k == ColourKernel::Avx2Narrow) return HasAvx2() ? RowAvx2<Narrow> : nullptr;
#endif
  return k == ColourKernel::Portable ? RowPortable : nullptr;
}

// The maps of the tables last converted with on this thread. A caller reads
// a page a line at a time with the same tables, and making the nibble maps
// costs as much as converting a line: they are made again only when the
// bytes the maps are folded from differ.
struct Prepared {
  bool valid = false;
  bool plain = false;
  Maps maps;
};

const Prepared& PreparedFor(const ToneTables& t) {
  static thread_local Prepared last;
  ByteMap byte[3];
  for (int c = 0; c < 3; ++c) byte[c] = Fold(t.table[c]);
  if (last.valid && memcmp(byte, last.maps.byte, sizeof byte) == 0) return last;
  last.valid = false;
  for (int c = 0; c < 3; ++c) {
    last.maps.byte[c] = byte[c];
    last.maps.nibble[c] = MakeNibbleMap(byte[c]);
    last.maps.rows[c] = MakeRowMap(byte[c]);
  }
  last.plain = Identity(byte[0]) && Identity(byte[1]) && Identity(byte[2]);
  last.valid = true;
  return last;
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
    const Prepared& p = PreparedFor(t);
    for (size_t k = 0; k < lines; ++k) {
      const uint8_t* p0 = in + k * stride;
      row(p.plain ? nullptr : &p.maps, p0, p0 + plane, p0 + 2 * plane, out + k * 3 * plane, plane);
    }
    done = lines * 3 * plane;
  }
  if (done < length) memset(out + done, 0xFF, length - done);
  return true;
}

void ConvertColour(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length, uint32_t pixels) {
  static const ColourKernel best = HasColourKernel(ColourKernel::Vbmi)       ? ColourKernel::Vbmi
                                   : HasColourKernel(ColourKernel::Avx512Bw) ? ColourKernel::Avx512Bw
                                   : !HasColourKernel(ColourKernel::Avx2)    ? ColourKernel::Portable
                                   : SplitsWideOperations()                  ? ColourKernel::Avx2Narrow
                                                                             : ColourKernel::Avx2;
  ConvertColourWith(best, t, in, out, length, pixels);
}

namespace {

void BytesEach(const ByteMap& m, const uint8_t* in, uint8_t* out, size_t length, bool complement) {
  const uint8_t flip = complement ? 0xFF : 0x00;
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(m.v[in[i]] ^ flip);
}

// The map of every pair of bytes (128 KB, which stays in L2) last converted
// through, complement folded in: a page is converted a ring extent at a time
// through the same map, and making it costs about what converting 200 KB
// does. One for the module, used under its lock (a thread's own copy would
// keep the module loaded past its FreeLibrary until the thread ends).
struct PairMap {
  std::mutex mu;
  bool valid = false;
  uint8_t flip = 0;
  ByteMap byte;
  uint16_t pairs[65536];
};
PairMap g_pairs;

// The pairs for the map (g_pairs.mu held).
const uint16_t* PairsFor(const ByteMap& m, uint8_t flip) {
  PairMap& p = g_pairs;
  if (p.valid && p.flip == flip && memcmp(&p.byte, &m, sizeof m) == 0) return p.pairs;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      // Indexed and stored as the bytes lie in memory, whatever the byte order.
      const uint8_t from[2] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
      const uint8_t to[2] = {static_cast<uint8_t>(m.v[a] ^ flip), static_cast<uint8_t>(m.v[b] ^ flip)};
      uint16_t index, pair;
      memcpy(&index, from, 2);
      memcpy(&pair, to, 2);
      p.pairs[index] = pair;
    }
  p.byte = m;
  p.flip = flip;
  p.valid = true;
  return p.pairs;
}

// Conversions this long go through the pair map.
constexpr size_t kPairedBytes = 256;

// Two bytes a table load: a 300-dpi grey letter page (8.4 MB) takes 3 ms
// here against 7 ms a byte at a time (and 5 ms for the AVX2 nibble lookup
// of the colour kernels), as the loads, not the arithmetic, bound the loop.
void BytesPortable(const ByteMap& m, const uint8_t* in, uint8_t* out, size_t length, bool complement) {
  if (length < kPairedBytes) return BytesEach(m, in, out, length, complement);
  std::lock_guard<std::mutex> g(g_pairs.mu);
  const uint16_t* pairs = PairsFor(m, complement ? 0xFF : 0x00);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint16_t v[4];
    memcpy(v, in + i, 8);
    for (uint16_t& x : v) x = pairs[x];
    memcpy(out + i, v, 8);
  }
  BytesEach(m, in + i, out + i, length - i, complement);
}

#ifdef SCANLOW_X86
// 64 bytes a step through the map's four registers, against one table load
// per byte: a 300-dpi grey letter page (8.4 MB) costs a few milliseconds
// less per page (bench_scanroad).
SCANLOW_VBMI_TARGET void BytesVbmi(const ByteMap& m, const uint8_t* in, uint8_t* out, size_t length, bool complement) {
  const VbmiMap v = LoadMap(m);
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(complement ? 0xFF : 0x00));
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    __m512i x = _mm512_loadu_si512(in + i);
    _mm512_storeu_si512(out + i, _mm512_xor_si512(Lookup(v, x), flip));
  }
  BytesEach(m, in + i, out + i, length - i, complement);
}
#endif

}  // namespace

bool ConvertBytesWith(ColourKernel kernel, const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length,
                      bool complement) {
  const ByteMap m = Fold(t.table[1]);
  if (kernel == ColourKernel::Portable) {
    BytesPortable(m, in, out, length, complement);
    return true;
  }
#ifdef SCANLOW_X86
  if (kernel == ColourKernel::Vbmi && HasVbmi()) {
    BytesVbmi(m, in, out, length, complement);
    return true;
  }
#endif
  return false;
}

namespace {
ColourKernel BytesKernel() {
  static const ColourKernel best = HasColourKernel(ColourKernel::Vbmi) ? ColourKernel::Vbmi : ColourKernel::Portable;
  return best;
}
}  // namespace

void ConvertGrey(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length) {
  ConvertBytesWith(BytesKernel(), t, in, out, length, false);
}

void ConvertBlackWhite(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length) {
  ConvertBytesWith(BytesKernel(), t, in, out, length, true);
}

}  // namespace scanlow
