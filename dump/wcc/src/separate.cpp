// Ink separation: input tone, removal of the grey part, a curve per channel
// and one for the grey part, recombination into table coordinates, then the
// separation table. Pixel at a time, everything after the key runs only on a
// cache miss; where the processor has AVX2 and the pixels lie packed, eight
// pixels go through every step at once and leave the cache as the pixel
// steps would (SeparateRunWide).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "wcc_internal.h"

static_assert(std::endian::native == std::endian::little, "cache entries hold output j in byte j");

namespace {

// The channel offsets of a format, held apart from the table so that the
// plane stores cannot be taken to change them.
struct Offsets {
  uint32_t red, green, blue, grey;
  explicit Offsets(const WccPixelFormatRow& f)
      : red(f.offset[0]), green(f.offset[1]), blue(f.offset[2]), grey(f.offset[3]) {}
};

struct RgbInput {
  static void Read(const uint8_t* p, const Offsets& f, uint8_t* c) {
    c[0] = p[f.red];
    c[1] = p[f.green];
    c[2] = p[f.blue];
  }
};

struct GreyInput {
  static void Read(const uint8_t* p, const Offsets& f, uint8_t* c) { c[0] = c[1] = c[2] = p[f.grey]; }
};

// Recombination turned back into a table coordinate by one lookup:
// 255 - s for a sum s of chromatic part and grey part up to 255, else 0.
struct BackTable {
  uint8_t v[512];
};
constexpr BackTable MakeBack() {
  BackTable t{};
  for (int s = 0; s < 512; ++s) t.v[s] = static_cast<uint8_t>(s <= 255 ? 255 - s : 0);
  return t;
}
constexpr BackTable kBack = MakeBack();

// Table coordinates of a pixel, before the table.
inline void Coordinates(const WccContext* ctx, const uint8_t* c, uint8_t* rgb) {
  const uint8_t* in = ctx->inputTone;
  uint32_t x = in[c[0]], y = in[c[1]], z = in[c[2]];
  uint32_t m = std::min(x, std::min(y, z));
  uint32_t k = ctx->curves[3][m];
  rgb[0] = kBack.v[ctx->curves[0][x - m] + k];
  rgb[1] = kBack.v[ctx->curves[1][y - m] + k];
  rgb[2] = kBack.v[ctx->curves[2][z - m] + k];
}

// The interpolation of the portable build and, where the processor has
// AVX2, WccInterpolateWide; both give the same bytes.
struct PortableSums {
  template <int A>
  static WccOutputWord<A> Interpolate(const WccRunTable& t, uint32_t r, uint32_t g, uint32_t b) {
    return WccInterpolateFixed<A>(t, r, g, b);
  }
};

#ifdef WCC_WIDE
struct WideSums {
  template <int A>
  WCC_AVX2 static WccOutputWord<A> Interpolate(const WccRunTable& t, uint32_t r, uint32_t g, uint32_t b) {
    return WccInterpolateWide<A>(t, r, g, b);
  }
};
#endif

// What a run carries from pixel to pixel: the key of the previous pixel and
// its outputs (output j in byte j). A run starts as after a white pixel whose
// outputs are all 0.
template <int Planes>
struct RunState {
  uint32_t previous = kWccWhiteKey;
  WccOutputWord<Planes> out = 0;
};

template <class Cache>
Cache* CacheOf(const WccSlot& slot) {
  return static_cast<Cache*>(std::is_same_v<Cache, WccCache8> ? slot.cache8.address : slot.cache12.address);
}

// Pixels i to end of a run one at a time: the previous colour repeats with
// one comparison, a change probes the cache and interpolates on a miss.
template <class Input, class Cache, int Planes, class Sums>
inline void SeparatePixels(WccContext* ctx, const Offsets& f, const WccRunTable& t, Cache* cache, const uint8_t* src,
                           int32_t stride, uint8_t* const* p, uint32_t i, uint32_t end, RunState<Planes>& s) {
  constexpr int kOut = sizeof(Cache::entries[0].out);
  static_assert(sizeof(WccOutputWord<Planes>) == kOut);
  uint32_t previous = s.previous;
  WccOutputWord<Planes> out = s.out;
  for (; i < end; ++i, src += stride) {
    uint8_t c[3];
    Input::Read(src, f, c);
    uint32_t key = WccKey(c[0], c[1], c[2]);
    if (key != previous) {
      previous = key;
      const uint32_t entry = WccCacheEntryOf(key);
      auto& e = cache->entries[entry];
      cache->last = static_cast<uint16_t>(entry);
      WccOutputWord<Planes> v;
      if (e.key == key) {
        memcpy(&v, e.out, kOut);
      } else {
        uint8_t rgb[3];
        Coordinates(ctx, c, rgb);
        v = Sums::template Interpolate<Planes>(t, rgb[0], rgb[1], rgb[2]);
        e.key = key;
        memcpy(e.out, &v, kOut);
      }
      out = v;
    }
    for (int j = 0; j < Planes; ++j) p[j][i] = static_cast<uint8_t>(out >> (8 * j));
  }
  s.previous = previous;
  s.out = out;
}

template <class Input, class Cache, int Planes, class Sums>
inline void SeparateRun(WccContext* ctx, const WccPixelFormatRow& row, const uint8_t* line, int32_t stride,
                        uint8_t* const* planes, uint32_t first, uint32_t count) {
  const Offsets f(row);
  const WccRunTable t(static_cast<const WccTable*>(ctx->slots[0].table.address));
  uint8_t* p[Planes];
  for (int j = 0; j < Planes; ++j) p[j] = planes[j] + first;
  RunState<Planes> s;
  SeparatePixels<Input, Cache, Planes, Sums>(ctx, f, t, CacheOf<Cache>(ctx->slots[0]),
                                             line + static_cast<intptr_t>(stride) * first, stride, p, 0, count, s);
}

#ifdef WCC_WIDE
// Eight pixels at a time for processors with AVX2, where the pixels lie
// packed (1, 3 or 4 bytes, stride the pixel size). Every lookup of the miss
// path reads eight lanes at once (a gather, or eight loads where gathers are
// slow) and the sums run in 32-bit lanes, a pixel a lane, so nothing waits
// on a branch or on one pixel's chain of loads; on photo and noise lines
// nearly every pixel changes colour and misses the cache, so this costs less
// than the probe it skips (bench/bench_colour_lut).
//
// The bytes are those of SeparatePixels: a cache entry holding a colour
// other than white holds that colour's interpolation, so for a group without
// white the outputs are the interpolations whether the pixels would hit or
// miss. The group stores each colour's entry as a miss would (a hit would
// find the same bytes there) and marks the last one, so the cache ends as
// pixel-at-a-time leaves it. A group holding white (whose entry may still
// keep its initial outputs, and which a run starts by repeating) goes pixel
// by pixel.

// Reading a dword at any byte of the 1-D tables stays within the context.
static_assert(offsetof(WccContext, curves) + sizeof(WccContext::curves) + 3 <= sizeof(WccContext));

// The table reads of eight lanes: Gather takes the dword at each lane's byte
// offset, Lookup the byte at each lane's index. HardwareGathers uses the
// processor's gathers; LoadGathers does eight plain loads and builds the
// vector, which costs less where a gather is split into many micro-ops (AMD
// family 17h). Both give the same lanes.
struct HardwareGathers {
  WCC_AVX2 static __m256i Gather(const void* base, __m256i offsets) {
    return _mm256_i32gather_epi32(static_cast<const int*>(base), offsets, 1);
  }
  WCC_AVX2 static __m256i Lookup(const uint8_t* table, __m256i index) {
    return _mm256_and_si256(Gather(table, index), _mm256_set1_epi32(0xFF));
  }
};

struct LoadGathers {
  // The eight lanes as four pairs in general registers.
  struct Lanes {
    uint64_t q[4];
    WCC_AVX2 explicit Lanes(__m256i v) {
      const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
      q[0] = static_cast<uint64_t>(_mm_cvtsi128_si64(lo));
      q[1] = static_cast<uint64_t>(_mm_extract_epi64(lo, 1));
      q[2] = static_cast<uint64_t>(_mm_cvtsi128_si64(hi));
      q[3] = static_cast<uint64_t>(_mm_extract_epi64(hi, 1));
    }
    uint32_t operator[](int n) const { return static_cast<uint32_t>(q[n >> 1] >> (32 * (n & 1))); }
  };
  WCC_AVX2 static __m256i Gather(const void* base, __m256i offsets) {
    const uint8_t* b = static_cast<const uint8_t*>(base);
    const Lanes o(offsets);
    auto at = [b](uint32_t offset) {
      int32_t v;
      memcpy(&v, b + offset, 4);
      return v;
    };
    __m128i lo = _mm_cvtsi32_si128(at(o[0])), hi = _mm_cvtsi32_si128(at(o[4]));
    lo = _mm_insert_epi32(lo, at(o[1]), 1);
    hi = _mm_insert_epi32(hi, at(o[5]), 1);
    lo = _mm_insert_epi32(lo, at(o[2]), 2);
    hi = _mm_insert_epi32(hi, at(o[6]), 2);
    lo = _mm_insert_epi32(lo, at(o[3]), 3);
    hi = _mm_insert_epi32(hi, at(o[7]), 3);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  WCC_AVX2 static __m256i Lookup(const uint8_t* table, __m256i index) {
    const Lanes o(index);
    uint64_t v = 0;
    for (int n = 0; n < 8; ++n) v |= uint64_t{table[o[n]]} << (8 * n);
    return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(v)));
  }
};

// Recombination: 255 - (curve[v - m] + k) or 0, as kBack.
template <class G>
WCC_AVX2 inline __m256i Back(const uint8_t* curve, __m256i v, __m256i m, __m256i k) {
  const __m256i sum = _mm256_add_epi32(G::Lookup(curve, _mm256_sub_epi32(v, m)), k);
  return _mm256_max_epi32(_mm256_sub_epi32(_mm256_set1_epi32(255), sum), _mm256_setzero_si256());
}

// The pshufb mask taking byte size x k + offset of each lane's pixel k into
// dword k.
WCC_AVX2 inline __m256i ChannelMask(uint32_t size, uint32_t offset) {
  alignas(32) uint8_t m[32];
  memset(m, 0x80, sizeof m);
  for (int k = 0; k < 4; ++k) m[4 * k] = m[16 + 4 * k] = static_cast<uint8_t>(size * k + offset);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

// Eight packed pixels into their channels, one 32-bit lane a pixel; it reads
// the eight pixels' bytes and no others.
struct PackedReader {
  uint32_t size;
  __m256i red, green, blue;
  WCC_AVX2 PackedReader(uint32_t pixelSize, uint32_t r, uint32_t g, uint32_t b)
      : size(pixelSize), red(ChannelMask(size, r)), green(ChannelMask(size, g)), blue(ChannelMask(size, b)) {}
  WCC_AVX2 void Read(const uint8_t* p, __m256i* c) const {
    __m256i v;
    if (size == 1) {
      c[0] = c[1] = c[2] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
      return;
    }
    if (size == 3) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
      v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), _mm_alignr_epi8(hi, lo, 12), 1);
    } else {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    c[0] = _mm256_shuffle_epi8(v, red);
    c[1] = _mm256_shuffle_epi8(v, green);
    c[2] = _mm256_shuffle_epi8(v, blue);
  }
};

// Output j of eight pixels: base x 65536 + big x (v1 - base) + mid x (v2 -
// v1) + small x (v3 - v2), rounded; it equals the weighted sum of
// WccInterpolateFixed term by term and lies below 2^24.
WCC_AVX2 inline __m256i Output(int j, const __m256i* v, __m256i big, __m256i mid, __m256i small) {
  const __m256i mask = _mm256_set1_epi32(0xFF);
  const int shift = 8 * (j & 3);
  const __m256i b0 = _mm256_and_si256(_mm256_srli_epi32(v[0], shift), mask);
  const __m256i b1 = _mm256_and_si256(_mm256_srli_epi32(v[1], shift), mask);
  const __m256i b2 = _mm256_and_si256(_mm256_srli_epi32(v[2], shift), mask);
  const __m256i b3 = _mm256_and_si256(_mm256_srli_epi32(v[3], shift), mask);
  __m256i s = _mm256_add_epi32(_mm256_slli_epi32(b0, 16), _mm256_set1_epi32(0x8000));
  s = _mm256_add_epi32(s, _mm256_mullo_epi32(big, _mm256_sub_epi32(b1, b0)));
  s = _mm256_add_epi32(s, _mm256_mullo_epi32(mid, _mm256_sub_epi32(b2, b1)));
  s = _mm256_add_epi32(s, _mm256_mullo_epi32(small, _mm256_sub_epi32(b3, b2)));
  return _mm256_srli_epi32(s, 16);
}

// Four outputs of eight pixels (each below 256) as bytes: the 8 bytes of
// output j in qword j of planes, the pixels' 4-byte words (output j in
// byte j) in words, pixels 0 to 3 in the low half.
WCC_AVX2 inline void Pack4(const __m256i* s, __m256i* planes, __m256i* words) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(s[0], s[1]), _mm256_packus_epi32(s[2], s[3]));
  *planes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  const __m256i transpose = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                             13, 2, 6, 10, 14, 3, 7, 11, 15);
  *words = _mm256_shuffle_epi8(bytes, transpose);
}

WCC_AVX2 inline void StorePlanes(const __m256i planes, uint8_t* const* p, int from, int n, uint32_t i) {
  alignas(32) uint64_t q[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(q), planes);
  for (int j = 0; j < n; ++j) memcpy(p[from + j] + i, &q[j], 8);
}

template <class Cache, int Planes, class G>
struct WideRun {
  const WccContext* ctx;
  const WccRunTable& t;
  Cache* cache;
  __m256i first, second;
  // n^2 and n as 16-bit pairs: a cell's base offset is the blue axis
  // offset of its red cell x n^2 + that of its green cell x n + its own.
  __m256i steps;
  // Per value the axis entry's fraction in the low half and its blue offset
  // (cell x a, below 2^15) in the high half: one gather a channel.
  alignas(32) uint32_t axis[256];

  WCC_AVX2 WideRun(const WccContext* c, const WccRunTable& table, uint32_t points, Cache* k)
      : ctx(c),
        t(table),
        cache(k),
        first(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.first))),
        second(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.second))),
        steps(_mm256_set1_epi32(static_cast<int>(points * points | points << 16))) {
    for (int v = 0; v < 256; ++v) axis[v] = table.axis[v].fraction | table.axis[v].offset3 << 16;
  }

  // The table coordinates of eight pixels (tone, grey part, curves,
  // recombination).
  WCC_AVX2 void Coordinates(const __m256i* c, __m256i* e) const {
    const __m256i x = G::Lookup(ctx->inputTone, c[0]), y = G::Lookup(ctx->inputTone, c[1]),
                  z = G::Lookup(ctx->inputTone, c[2]);
    const __m256i m = _mm256_min_epu32(x, _mm256_min_epu32(y, z));
    const __m256i k = G::Lookup(ctx->curves[3], m);
    e[0] = Back<G>(ctx->curves[0], x, m, k);
    e[1] = Back<G>(ctx->curves[1], y, m, k);
    e[2] = Back<G>(ctx->curves[2], z, m, k);
  }

  // The cell of eight pixels from their coordinates: the offsets of the
  // base and the three further vertices of their tetrahedra, and the largest,
  // middle and smallest fraction, as in WccInterpolateFixed.
  WCC_AVX2 void Cells(const __m256i* e, __m256i* v) const {
    const __m256i low = _mm256_set1_epi32(0xFFFF), high = _mm256_set1_epi32(static_cast<int>(0xFFFF0000));
    const __m256i ar = G::Gather(axis, _mm256_slli_epi32(e[0], 2));
    const __m256i ag = G::Gather(axis, _mm256_slli_epi32(e[1], 2));
    const __m256i ab = G::Gather(axis, _mm256_slli_epi32(e[2], 2));
    const __m256i fr = _mm256_and_si256(ar, low), fg = _mm256_and_si256(ag, low), fb = _mm256_and_si256(ab, low);
    const __m256i redGreen = _mm256_or_si256(_mm256_srli_epi32(ar, 16), _mm256_and_si256(ag, high));
    const __m256i base = _mm256_add_epi32(_mm256_madd_epi16(redGreen, steps), _mm256_srli_epi32(ab, 16));
    const __m256i code =
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(fg, fb), _mm256_set1_epi32(4)),
                        _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(fr, fb), _mm256_set1_epi32(2)),
                                        _mm256_and_si256(_mm256_cmpgt_epi32(fr, fg), _mm256_set1_epi32(1))));
    const __m256i hi2 = _mm256_max_epi32(fr, fg), lo2 = _mm256_min_epi32(fr, fg);
    const __m256i big = _mm256_max_epi32(hi2, fb), small = _mm256_min_epi32(lo2, fb);
    v[0] = base;
    v[1] = _mm256_add_epi32(base, _mm256_permutevar8x32_epi32(first, code));
    v[2] = _mm256_add_epi32(base, _mm256_permutevar8x32_epi32(second, code));
    v[3] = _mm256_add_epi32(base, _mm256_set1_epi32(static_cast<int>(t.far)));
    v[4] = big;
    v[5] = _mm256_sub_epi32(_mm256_add_epi32(hi2, lo2), _mm256_sub_epi32(small, _mm256_sub_epi32(fb, big)));
    v[6] = small;
  }

  // Eight pixels without white from their cells (Cells) and keys: planes p
  // at index i, the cache entries and the state.
  WCC_AVX2 void Group(const __m256i* v, __m256i key, uint8_t* const* p, uint32_t i, RunState<Planes>& state) const {
    const __m256i base = v[0], o1 = v[1], o2 = v[2], o3 = v[3], big = v[4], mid = v[5], small = v[6];
    const __m256i lo[4] = {G::Gather(t.data, base), G::Gather(t.data, o1), G::Gather(t.data, o2),
                           G::Gather(t.data, o3)};
    const __m256i zero = _mm256_setzero_si256();
    __m256i s[4], planes, words;
    for (int j = 0; j < 4; ++j) s[j] = Output(j, lo, big, mid, small);
    Pack4(s, &planes, &words);
    StorePlanes(planes, p, 0, 4, i);
    // The cache entries' keys: the cells of the channels' low nibbles.
    const __m256i entry = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(key, 8), _mm256_set1_epi32(0xF0F)),
                                          _mm256_and_si256(_mm256_srli_epi32(key, 20), _mm256_set1_epi32(0xF0)));
    alignas(32) uint32_t entries[8], keys[8], low[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(entries), entry);
    _mm256_store_si256(reinterpret_cast<__m256i*>(keys), key);
    _mm256_store_si256(reinterpret_cast<__m256i*>(low), words);
    if constexpr (Planes == 4) {
      for (int n = 0; n < 8; ++n) {
        auto& e = cache->entries[entries[n]];
        e.key = keys[n];
        memcpy(e.out, &low[n], 4);
      }
      state.out = low[7];
    } else {
      const __m256i hi[4] = {G::Gather(t.data + 4, base), G::Gather(t.data + 4, o1), G::Gather(t.data + 4, o2),
                             G::Gather(t.data + 4, o3)};
      for (int j = 4; j < 8; ++j) s[j - 4] = j < Planes ? Output(j, hi, big, mid, small) : zero;
      Pack4(s, &planes, &words);
      StorePlanes(planes, p, 4, Planes - 4, i);
      alignas(32) uint32_t high[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(high), words);
      for (int n = 0; n < 8; ++n) {
        auto& e = cache->entries[entries[n]];
        e.key = keys[n];
        memcpy(e.out, &low[n], 4);
        memcpy(e.out + 4, &high[n], 4);
      }
      state.out = low[7] | uint64_t{high[7]} << 32;
    }
    cache->last = static_cast<uint16_t>(entries[7]);
    state.previous = keys[7];
  }
};

template <class Input, class Cache, int Planes, class G>
WCC_AVX2 inline void SeparateRunWide(WccContext* ctx, const WccPixelFormatRow& row, const uint8_t* line, int32_t stride,
                                     uint8_t* const* planes, uint32_t first, uint32_t count) {
  const Offsets f(row);
  const WccRunTable t(static_cast<const WccTable*>(ctx->slots[0].table.address));
  Cache* cache = CacheOf<Cache>(ctx->slots[0]);
  uint8_t* p[Planes];
  for (int j = 0; j < Planes; ++j) p[j] = planes[j] + first;
  const uint8_t* src = line + static_cast<intptr_t>(stride) * first;
  RunState<Planes> state;
  uint32_t i = 0;
  const uint32_t size = row.size;
  const WccTable* table = static_cast<const WccTable*>(ctx->slots[0].table.address);
  // The packed axis and the 16-bit products of WideRun hold for up to 16
  // outputs and 64 points, all a table can have.
  const bool packs = table->outputs <= kWccMaxOutputs && table->points <= kWccMaxGrid;
  if (packs && static_cast<uint32_t>(stride) == size && (size == 1 || size == 3 || size == 4)) {
    const bool grey = std::is_same_v<Input, GreyInput>;
    const PackedReader reader(size, grey ? f.grey : f.red, grey ? f.grey : f.green, grey ? f.grey : f.blue);
    const WideRun<Cache, Planes, G> run(ctx, t, table->points, cache);
    const __m256i white = _mm256_set1_epi32(static_cast<int>(kWccWhiteKey));
    // A chunk of groups at a time, first the coordinates of all, then their
    // cells, then the rest in order: a short chain of gathers a loop, whose
    // groups the processor overlaps, in place of one long chain a group.
    constexpr uint32_t kGroups = 8;
    alignas(32) __m256i cells[kGroups][7], keys[kGroups];
    bool plain[kGroups];
    while (i + 8 <= count) {
      const uint32_t groups = std::min(kGroups, (count - i) / 8);
      for (uint32_t g = 0; g < groups; ++g) {
        __m256i c[3];
        reader.Read(src + size * (i + 8 * g), c);
        const __m256i key = _mm256_or_si256(_mm256_slli_epi32(c[2], 24),
                                            _mm256_or_si256(_mm256_slli_epi32(c[1], 16), _mm256_slli_epi32(c[0], 8)));
        keys[g] = key;
        plain[g] = !_mm256_movemask_epi8(_mm256_cmpeq_epi32(key, white));
        run.Coordinates(c, cells[g]);
      }
      for (uint32_t g = 0; g < groups; ++g) {
        __m256i e[3] = {cells[g][0], cells[g][1], cells[g][2]};
        run.Cells(e, cells[g]);
      }
      for (uint32_t g = 0; g < groups; ++g, i += 8) {
        if (!plain[g]) {
          SeparatePixels<Input, Cache, Planes, WideSums>(ctx, f, t, cache, src + size * i, stride, p, i, i + 8, state);
          continue;
        }
        run.Group(cells[g], keys[g], p, i, state);
      }
    }
  }
  SeparatePixels<Input, Cache, Planes, WideSums>(ctx, f, t, cache, src + static_cast<intptr_t>(stride) * i, stride, p,
                                                 i, count, state);
}
#endif

template <class Input, class Sums>
inline void SeparateModeWith(WccContext* ctx, const WccPixelFormatRow& f, const uint8_t* line, int32_t stride,
                             uint8_t* const* planes, uint32_t first, uint32_t count) {
  switch (ctx->outputMode) {
    case 4:
      SeparateRun<Input, WccCache8, 4, Sums>(ctx, f, line, stride, planes, first, count);
      break;
    case 6:
      SeparateRun<Input, WccCache12, 6, Sums>(ctx, f, line, stride, planes, first, count);
      break;
    case 7:
      SeparateRun<Input, WccCache12, 7, Sums>(ctx, f, line, stride, planes, first, count);
      break;
  }
}

#ifdef WCC_WIDE
// The whole run compiled for AVX2, the sums inlined into it.
template <class Input, class G>
WCC_AVX2 __attribute__((flatten)) void SeparateModeWide(WccContext* ctx, const WccPixelFormatRow& f,
                                                        const uint8_t* line, int32_t stride, uint8_t* const* planes,
                                                        uint32_t first, uint32_t count) {
  switch (ctx->outputMode) {
    case 4:
      SeparateRunWide<Input, WccCache8, 4, G>(ctx, f, line, stride, planes, first, count);
      break;
    case 6:
      SeparateRunWide<Input, WccCache12, 6, G>(ctx, f, line, stride, planes, first, count);
      break;
    case 7:
      SeparateRunWide<Input, WccCache12, 7, G>(ctx, f, line, stride, planes, first, count);
      break;
  }
}
#endif

#ifdef WCC_WIDE
std::atomic<int> gGatherForm{-1};  // a form set by a test, else -1

WccGatherForm GatherForm() {
  // AMD family 17h (Zen, Zen+, Zen 2) splits a gather into dozens of
  // micro-ops; eight plain loads cost less there.
  static const WccGatherForm chosen =
      __builtin_cpu_is("znver1") || __builtin_cpu_is("znver2") ? WccGatherForm::Loads : WccGatherForm::Hardware;
  const int set = gGatherForm.load(std::memory_order_relaxed);
  return set < 0 ? chosen : static_cast<WccGatherForm>(set);
}
#endif

template <class Input>
void SeparateMode(WccContext* ctx, const WccPixelFormatRow& f, const uint8_t* line, int32_t stride,
                  uint8_t* const* planes, uint32_t first, uint32_t count) {
#ifdef WCC_WIDE
  if (WccHasAvx2()) {
    if (GatherForm() == WccGatherForm::Loads)
      return SeparateModeWide<Input, LoadGathers>(ctx, f, line, stride, planes, first, count);
    return SeparateModeWide<Input, HardwareGathers>(ctx, f, line, stride, planes, first, count);
  }
#endif
  SeparateModeWith<Input, PortableSums>(ctx, f, line, stride, planes, first, count);
}

}  // namespace

void WccSeparateRun(WccContext* ctx, uint32_t format, const uint8_t* line, int32_t stride, uint8_t* const* planes,
                    uint32_t first, uint32_t count) {
  const WccPixelFormatRow& f = WccPixelFormat[format];
  if (ctx->outputMode == 1) {
    if (format != 9) return;
    uint8_t* black = planes[3] + first;
    const uint8_t* src = line + static_cast<intptr_t>(stride) * first;
    for (uint32_t i = 0; i < count; ++i, src += stride) black[i] = ctx->curves[3][ctx->inputTone[*src]];
    return;
  }
  switch (format) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
      SeparateMode<RgbInput>(ctx, f, line, stride, planes, first, count);
      break;
    case 9:
    case 22:
      SeparateMode<GreyInput>(ctx, f, line, stride, planes, first, count);
      break;
    default:
      break;
  }
}

void WccSetGatherFormForTesting(int form) {
#ifdef WCC_WIDE
  gGatherForm.store(form, std::memory_order_relaxed);
#else
  (void)form;
#endif
}
