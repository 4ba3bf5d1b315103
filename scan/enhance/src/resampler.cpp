// Separable integer resampler. Each target sample is the weighted sum of its
// source samples along the line, then across lines; the weights of one axis
// add up to its divisor, so a single division per output sample (when both
// divisors multiplied fit the limit of the sample size) gives the average.
// Sums stay within 32 bits: a sample times a divisor that passed the limit
// check is at most 2^32 - 1.
//
// Speed (bench/bench_scale, a 300 dpi page to 200 dpi): 8-bit reductions of
// up to 4 taps read 4 targets per 16-byte shuffle and 16-bit multiply-add,
// each line's sums go straight into its targets' accumulators, and the one
// division per sample is a multiply-high on 32-bit lanes; where the weights
// divided by each axis's common divisor keep the sums within 16 bits (300 to
// 200 dpi), the lines' sums, their weighing and the division run on 16-bit
// lanes, twice as many a step. AVX2 loops run where the processor has them
// (checked at creation), SSE2/SSSE3 loops otherwise; all of them give the
// bytes of the plain loops (kPlain).
#include "resampler.h"

#include <immintrin.h>

#include <algorithm>
#include <new>
#include <numeric>
#include <type_traits>

namespace imgenh {

bool AxisTable::Build(uint32_t sourceCount, uint32_t targetCount) {
  source = sourceCount;
  target = targetCount;
  entries.clear();
  if (targetCount == sourceCount) {
    kind = kEqual;
    divisor = 1;
    return true;
  }
  try {
    entries.resize(targetCount);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const uint64_t s = sourceCount, t = targetCount;
  if (targetCount < sourceCount) {
    kind = kReduce;
    divisor = sourceCount;
    for (uint64_t i = 0; i < t; ++i) {
      uint64_t b = i * s, c = b + s;
      Entry& e = entries[i];
      e.start = static_cast<uint32_t>(b / t);
      e.first = static_cast<uint32_t>(t - b % t);
      e.middle = static_cast<uint32_t>((s + b % t - c % t - t) / t);
      e.last = static_cast<uint32_t>(c % t);
    }
    taps = 0;
    for (uint32_t i = 0; i < targetCount; ++i)
      taps = static_cast<uint32_t>(std::max<uint64_t>(taps, End(i) - entries[i].start + 1));
    safeCount = 0;
    weights.clear();
    if (taps <= kMaxTaps) {
      try {
        weights.assign(uint64_t{taps} * targetCount, 0);
      } catch (const std::bad_alloc&) {
        return false;
      }
      for (uint32_t i = 0; i < targetCount; ++i) {
        const Entry& e = entries[i];
        uint32_t* w = weights.data() + uint64_t{i} * taps;
        w[0] = e.first;
        for (uint32_t k = 1; k <= e.middle; ++k) w[k] = targetCount;
        if (e.last) w[e.middle + 1] = e.last;
        if (uint64_t{e.start} + taps <= sourceCount) safeCount = i + 1;
      }
    } else {
      taps = 0;
    }
  } else {
    kind = kEnlarge;
    divisor = 65536;
    for (uint64_t k = 0; k < t; ++k) {
      uint64_t pos = k * (s - 1);
      uint64_t rest = pos % (t - 1);
      Entry& e = entries[k];
      e.start = static_cast<uint32_t>(pos / (t - 1));
      e.last = static_cast<uint32_t>(65536 * rest / (t - 1));
      e.first = 65536 - e.last;
      e.middle = 0;
    }
  }
  return true;
}

uint64_t AxisTable::End(uint32_t i) const {
  if (kind == kEqual) return i;
  const Entry& e = entries[i];
  return uint64_t{e.start} + (kind == kReduce ? e.middle : 0) + (e.last ? 1 : 0);
}

namespace {

// What the processor runs, found once (a thread-safe static: Scale may run
// on several threads at once).
struct Features {
  bool avx2, ssse3;
};
const Features& Processor() {
  static const Features features = [] {
    __builtin_cpu_init();
    return Features{__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("ssse3") != 0};
  }();
  return features;
}

}  // namespace

int32_t Resampler::Create(uint32_t type, uint32_t targetWidth, uint32_t targetLines, uint32_t sourceWidth,
                          uint32_t sourceLines, Loops loops) {
  plain_ = loops == Loops::kPlain;
  avx2_ = loops == Loops::kFastest && Processor().avx2;
  if (!targetWidth || !targetLines || !sourceWidth || !sourceLines) return kBadSize;
  if (type != 8 && type != 16 && type != 24 && type != 48) return kBadSize;
  wide_ = type == 16 || type == 48;
  spp_ = (type == 24 || type == 48) ? 3 : 1;
  targetSamples_ = uint64_t{targetWidth} * spp_;
  const uint64_t rowBytes = (targetSamples_ + 3) * sizeof(uint32_t);
  const uint64_t tableBytes = uint64_t{std::max(targetWidth, targetLines)} * sizeof(AxisTable::Entry);
  if (rowBytes > kMaxBuffer || tableBytes > kMaxBuffer) return kNoMemory;
  if (!h_.Build(sourceWidth, targetWidth) || !v_.Build(sourceLines, targetLines)) return kNoMemory;

  const uint64_t limit = wide_ ? 65536 : 16777216;
  // Above the limit a sum of samples no longer fits 32 bits; that holds for
  // the lines' divisor as much as for the pixels'.
  if (h_.divisor > limit || v_.divisor > limit) return kDivisorTooLarge;
  if (uint64_t{h_.divisor} * v_.divisor <= limit) {
    vDivisor_ = h_.divisor * v_.divisor;
    hDivisor_ = 1;
  } else {
    hDivisor_ = h_.divisor;
    vDivisor_ = v_.divisor;
  }
  try {
    for (auto& a : acc_) a.assign(targetSamples_ + 3, 0);
    sum_.assign(targetSamples_ + 3, 0);
    out_.assign(TargetLineBytes(), 0);
    PlanShort();
    if (!BuildShuffle(static_cast<uint32_t>(uint64_t{sourceWidth} * spp_), short_.hUnit)) {
      shuffle_ = ShuffleBlocks{};
      short_ = ShortSums{};
    }
    for (auto& a : short_.acc) a.assign(short_.divisor ? targetSamples_ : 0, 0);
    if (short_.divisor) {
      short_.from = uint64_t{shuffle_.blocks / 4} * 16;
      for (uint64_t j = short_.from; j < targetSamples_; ++j) {
        const uint32_t* w = h_.weights.data() + j / spp_ * h_.taps;
        ShortSums::Tail t{static_cast<uint32_t>(uint64_t{h_.entries[j / spp_].start} * spp_ + j % spp_), {}};
        for (uint32_t k = 0; k < h_.taps; ++k) t.weight[k] = static_cast<uint16_t>(w[k] / short_.hUnit);
        short_.tail.push_back(t);
      }
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  fed_ = produced_ = 0;
  return 0;
}

bool Resampler::PlanShort() {
  short_ = ShortSums{};
  if (!avx2_ || wide_ || hDivisor_ != 1 || h_.kind != AxisTable::kReduce || v_.kind != AxisTable::kReduce) return false;
  const uint32_t hUnit = std::gcd(h_.source, h_.target), vUnit = std::gcd(v_.source, v_.target);
  const uint64_t divisor = uint64_t{h_.source / hUnit} * (v_.source / vUnit);
  if (divisor * 255 > 0xFFFF) return false;
  const uint32_t d = static_cast<uint32_t>(divisor);
  // The largest shift whose rounded-up reciprocal fits 16 bits and divides
  // every sum up to 255 x d exactly; the reciprocal rounds up, so the first
  // wrong quotient of each run of d sums would be at its last one.
  for (int shift = 15; shift >= 0; --shift) {
    const uint64_t magic = ((uint64_t{1} << (16 + shift)) + d - 1) / d;
    if (magic > 0xFFFF) continue;
    bool exact = true;
    for (uint32_t k = 0; k <= 255 && exact; ++k) {
      const uint64_t v = std::min<uint64_t>(uint64_t{k} * d + d - 1, uint64_t{255} * d);
      exact = (v * magic) >> (16 + shift) == v / d;
    }
    if (!exact) continue;
    short_.divisor = d;
    short_.hUnit = hUnit;
    short_.vUnit = vUnit;
    short_.magic = static_cast<uint16_t>(magic);
    short_.shift = static_cast<uint32_t>(shift);
    return true;
  }
  return false;
}

bool Resampler::BuildShuffle(uint32_t sourceSamples, uint32_t unit) {
  shuffle_ = ShuffleBlocks{};
  // 16-bit multiply-adds hold a weight up to 32767; the shuffle reaches 16
  // bytes from each block's first one.
  if (plain_ || wide_ || h_.kind != AxisTable::kReduce || h_.taps == 0 || h_.taps > 4 || h_.target > 32767)
    return false;
  if (!avx2_ && !Processor().ssse3) return false;
  ShuffleBlocks& t = shuffle_;
  t.taps = h_.taps <= 2 ? 2 : 4;
  // Blocks that can read 16 bytes without passing the line.
  const uint64_t all = targetSamples_ / 4;
  uint32_t blocks = 0;
  auto offset = [&](uint64_t j, uint32_t k) { return (uint64_t{h_.entries[j / spp_].start} + k) * spp_ + j % spp_; };
  while (blocks < all && offset(uint64_t{blocks} * 4, 0) + 16 <= sourceSamples) ++blocks;
  if (!blocks) return false;
  t.base.resize(blocks);
  t.pattern.assign((uint64_t{blocks} + 1) / 2 * t.PairBytes(), 0);
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint64_t base = offset(uint64_t{b} * 4, 0);
    t.base[b] = static_cast<uint32_t>(base);
    uint8_t* p = t.pattern.data() + t.At(b);
    for (uint32_t q = 0; q < 4; ++q) {
      const uint64_t j = uint64_t{b} * 4 + q;
      const uint32_t* w = h_.weights.data() + j / spp_ * h_.taps;
      for (uint32_t k = 0; k < t.taps; ++k) {
        uint8_t* mask = p + (k / 2) * 64 + q * 4 + (k % 2) * 2;
        uint8_t* weight = mask + 32;
        const uint32_t wk = k < h_.taps ? w[k] / unit : 0;
        mask[0] = mask[1] = 0x80;  // a zero byte
        if (!wk) continue;
        const uint64_t at = offset(j, k) - base;
        if (at > 15) return false;
        mask[0] = static_cast<uint8_t>(at);
        weight[0] = static_cast<uint8_t>(wk);
        weight[1] = static_cast<uint8_t>(wk >> 8);
      }
    }
  }
  t.blocks = blocks;
  return true;
}

namespace {

// Division by a divisor of the resampler, exact for every 32-bit sum: a
// 32-bit multiply-high by a rounded-up reciprocal, one add-and-halve step
// and a shift. Multiplies and shifts on 32-bit lanes, so the compiler can
// vectorise a row of them; a division per sample cost more than the rest of
// the resampling (bench/bench_scale).
struct Divider {
  explicit Divider(uint32_t d) : divisor(d) {
    if (d <= 1) return;
    const uint32_t log2 = 31 - static_cast<uint32_t>(__builtin_clz(d));
    if ((d & (d - 1)) == 0) {
      more = log2 - 1;  // magic 0: the halving step and the shift divide
      return;
    }
    const uint64_t numerator = uint64_t{1} << (32 + log2);
    uint32_t proposed = static_cast<uint32_t>(numerator / d);
    const uint32_t rest = static_cast<uint32_t>(numerator % d);
    proposed += proposed;
    const uint32_t twice = rest * 2;
    if (twice >= d || twice < rest) proposed += 1;
    magic = proposed + 1;
    more = log2;
  }
  uint32_t operator()(uint32_t v) const {
    if (divisor <= 1) return v;
    const uint32_t high = static_cast<uint32_t>((uint64_t{v} * magic) >> 32);
    return (((v - high) >> 1) + high) >> more;
  }
  uint32_t divisor;
  uint32_t magic = 0;
  uint32_t more = 0;
};

// Row loops over 32-bit lanes that the compiler vectorises, each built for
// the SSE2 baseline and for AVX2 and chosen per resampler by what the
// processor runs.
[[gnu::always_inline]] inline void WeighRowLoop(uint32_t* __restrict a, const uint32_t* __restrict s, uint32_t w,
                                                uint64_t n, bool assign) {
  if (assign)
    for (uint64_t x = 0; x < n; ++x) a[x] = w * s[x];
  else
    for (uint64_t x = 0; x < n; ++x) a[x] += w * s[x];
}

[[gnu::always_inline]] inline uint32_t DivideLane(uint32_t v, uint32_t magic, uint32_t more) {
  const uint32_t high = static_cast<uint32_t>((uint64_t{v} * magic) >> 32);
  return (((v - high) >> 1) + high) >> more;
}

[[gnu::always_inline]] inline void DivideRowLoop(uint32_t* __restrict v, uint64_t n, uint32_t magic, uint32_t more) {
  for (uint64_t x = 0; x < n; ++x) v[x] = DivideLane(v[x], magic, more);
}

[[gnu::always_inline]] inline void DivideToBytesLoop(const uint32_t* __restrict v, uint8_t* __restrict out, uint64_t n,
                                                     uint32_t magic, uint32_t more) {
  for (uint64_t x = 0; x < n; ++x)
    out[x] = static_cast<uint8_t>(std::min<uint32_t>(DivideLane(v[x], magic, more), 0xFF));
}

void WeighRowBase(uint32_t* a, const uint32_t* s, uint32_t w, uint64_t n, bool assign) {
  WeighRowLoop(a, s, w, n, assign);
}
__attribute__((target("avx2"))) void WeighRowAvx2(uint32_t* a, const uint32_t* s, uint32_t w, uint64_t n, bool assign) {
  WeighRowLoop(a, s, w, n, assign);
}
void DivideRowBase(uint32_t* v, uint64_t n, uint32_t magic, uint32_t more) { DivideRowLoop(v, n, magic, more); }
__attribute__((target("avx2"))) void DivideRowAvx2(uint32_t* v, uint64_t n, uint32_t magic, uint32_t more) {
  DivideRowLoop(v, n, magic, more);
}
// SSE2 has no unsigned 32-bit minimum; the quotients stay below 2^31 (the
// divisor is at least 2), where the signed then unsigned saturating packs
// give min(q, 255) all the same.
void DivideToBytesBase(const uint32_t* v, uint8_t* out, uint64_t n, uint32_t magic, uint32_t more) {
  const __m128i m = _mm_set1_epi32(static_cast<int32_t>(magic));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(more));
  const __m128i lowLanes = _mm_set_epi32(0, -1, 0, -1);
  uint64_t x = 0;
  for (; x + 16 <= n; x += 16) {
    __m128i q[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x + 4 * k));
      const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a, m), 32);
      const __m128i odd = _mm_andnot_si128(lowLanes, _mm_mul_epu32(_mm_srli_epi64(a, 32), m));
      const __m128i high = _mm_or_si128(even, odd);
      q[k] = _mm_srl_epi32(_mm_add_epi32(_mm_srli_epi32(_mm_sub_epi32(a, high), 1), high), shift);
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
  }
  DivideToBytesLoop(v + x, out + x, n - x, magic, more);
}
// The compiler's own vector form of this loop spent more than the shuffles
// (bench/bench_scale): a multiply-high per lane pair and one pack of 32
// lanes to bytes here.
__attribute__((target("avx2"))) void DivideToBytesAvx2(const uint32_t* v, uint8_t* out, uint64_t n, uint32_t magic,
                                                       uint32_t more) {
  const __m256i m = _mm256_set1_epi32(static_cast<int32_t>(magic));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(more));
  const __m256i top = _mm256_set1_epi32(0xFF);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  uint64_t x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i q[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x + 8 * k));
      const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a, m), 32);
      const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), m);
      const __m256i high = _mm256_blend_epi32(even, odd, 0xAA);
      const __m256i d =
          _mm256_srl_epi32(_mm256_add_epi32(_mm256_srli_epi32(_mm256_sub_epi32(a, high), 1), high), shift);
      q[k] = _mm256_min_epu32(d, top);
    }
    const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permutevar8x32_epi32(words, order));
  }
  DivideToBytesLoop(v + x, out + x, n - x, magic, more);
}

// 4 target samples per block: one unaligned 16-byte load, a shuffle that
// spreads each target's source bytes into 16-bit lanes and a multiply-add
// per pair of taps, where the plain loop spends a load, a multiply and an
// add per tap and sample (bench/bench_scale).
template <uint32_t Taps>
__attribute__((target("ssse3"))) void ShuffleBlock(const uint8_t* line, uint32_t base, const uint8_t* p,
                                                   uint32_t* row) {
  // Lambdas do not take the function's target, hence the spelt-out steps.
  const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + base));
  __m128i v = _mm_madd_epi16(_mm_shuffle_epi8(src, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
  if constexpr (Taps == 4)
    v = _mm_add_epi32(v,
                      _mm_madd_epi16(_mm_shuffle_epi8(src, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64))),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 96))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), v);
}

template <uint32_t Taps>
__attribute__((target("ssse3"))) void ShuffleRowSsse3(const uint8_t* line, const uint32_t* base, const uint8_t* pattern,
                                                      uint64_t pairBytes, uint32_t blocks, uint32_t* row) {
  for (uint32_t b = 0; b < blocks; ++b)
    ShuffleBlock<Taps>(line, base[b], pattern + (b / 2) * pairBytes + (b % 2) * 16, row + uint64_t{b} * 4);
}

// An accumulator row a line is weighed into: keep 0 sets it (the target's
// first line), ~0 adds to it.
struct RowWeight {
  uint32_t* acc;
  uint32_t weight;
  uint32_t keep;
};

// The 32-bit sums of a pair of blocks, 8 target samples from block b's and
// block b + 1's 16 source bytes.
template <uint32_t Taps>
__attribute__((target("avx2"), always_inline)) inline __m256i PairSums(const uint8_t* line, const uint32_t* base,
                                                                       const uint8_t* pattern) {
  const __m256i src =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + base[0]))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + base[1])), 1);
  __m256i v = _mm256_madd_epi16(_mm256_shuffle_epi8(src, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern))),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern + 32)));
  if constexpr (Taps == 4)
    v = _mm256_add_epi32(
        v,
        _mm256_madd_epi16(_mm256_shuffle_epi8(src, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern + 64))),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern + 96))));
  return v;
}

struct ShortWeight {
  uint16_t* acc;
  uint16_t weight;
  uint16_t keep;
};

// 16 target samples a step (two pairs of blocks) as 16-bit sums, weighed
// into the one or two targets' 16-bit accumulators.
template <uint32_t Taps, uint32_t Targets>
__attribute__((target("avx2"))) void ShortRowAvx2(const uint8_t* line, const uint32_t* base, const uint8_t* pattern,
                                                  uint64_t pairBytes, uint32_t steps, const ShortWeight* to) {
  __m256i weight[2], keep[2];
  uint16_t* accs[2] = {};
  for (uint32_t k = 0; k < Targets; ++k) {
    weight[k] = _mm256_set1_epi16(static_cast<int16_t>(to[k].weight));
    keep[k] = _mm256_set1_epi16(static_cast<int16_t>(to[k].keep));
    accs[k] = to[k].acc;
  }
  for (uint32_t q = 0; q < steps; ++q, base += 4, pattern += 2 * pairBytes) {
    const __m256i low = PairSums<Taps>(line, base, pattern), high = PairSums<Taps>(line, base + 2, pattern + pairBytes);
    // The packs interleave the halves; the permute puts the 16 sums back in
    // order.
    const __m256i sums = _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
    for (uint32_t k = 0; k < Targets; ++k) {
      __m256i* acc = reinterpret_cast<__m256i*>(accs[k] + uint64_t{q} * 16);
      const __m256i old = _mm256_and_si256(_mm256_loadu_si256(acc), keep[k]);
      _mm256_storeu_si256(acc, _mm256_add_epi16(old, _mm256_mullo_epi16(sums, weight[k])));
    }
  }
}

// 32 quotients of 16-bit sums a step: multiply-high, shift, one pack.
__attribute__((target("avx2"))) void DivideShortToBytesAvx2(const uint16_t* v, uint8_t* out, uint64_t n, uint16_t magic,
                                                            uint32_t shift) {
  const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(magic));
  const __m128i s = _mm_cvtsi32_si128(static_cast<int32_t>(shift));
  uint64_t x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m256i a =
        _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x)), m), s);
    const __m256i b =
        _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x + 16)), m), s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  for (; x < n; ++x) out[x] = static_cast<uint8_t>(std::min<uint32_t>((uint32_t{v[x]} * magic) >> (16 + shift), 0xFF));
}

// Targets 0: the sums go to `row`. 1 or 2: they are weighed straight into
// those accumulators, which saves storing and reloading the row.
template <uint32_t Taps, uint32_t Targets>
__attribute__((target("avx2"))) void ShuffleRowAvx2(const uint8_t* line, const uint32_t* base, const uint8_t* pattern,
                                                    uint64_t pairBytes, uint32_t blocks, uint32_t* row,
                                                    const RowWeight* to) {
  // Local copies: a store through an accumulator could otherwise alias `to`.
  __m256i weight[2], keep[2];
  uint32_t* accs[2] = {};
  for (uint32_t k = 0; k < Targets; ++k) {
    weight[k] = _mm256_set1_epi32(static_cast<int32_t>(to[k].weight));
    keep[k] = _mm256_set1_epi32(static_cast<int32_t>(to[k].keep));
    accs[k] = to[k].acc;
  }
  uint32_t b = 0;
  for (; b + 1 < blocks; b += 2, pattern += pairBytes) {
    const __m256i v = PairSums<Taps>(line, base + b, pattern);
    const uint64_t at = uint64_t{b} * 4;
    if constexpr (Targets == 0) _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + at), v);
    for (uint32_t k = 0; k < Targets; ++k) {
      __m256i* acc = reinterpret_cast<__m256i*>(accs[k] + at);
      const __m256i old = _mm256_and_si256(_mm256_loadu_si256(acc), keep[k]);
      _mm256_storeu_si256(acc, _mm256_add_epi32(old, _mm256_mullo_epi32(v, weight[k])));
    }
  }
  if (b < blocks) {
    const uint64_t at = uint64_t{b} * 4;
    uint32_t v[4];
    ShuffleBlock<Taps>(line, base[b], pattern, Targets ? v : row + at);
    for (uint32_t k = 0; k < Targets; ++k)
      for (uint32_t q = 0; q < 4; ++q) to[k].acc[at + q] = (to[k].acc[at + q] & to[k].keep) + to[k].weight * v[q];
  }
}

template <bool Wide, uint32_t Spp>
void HorizontalLine(const AxisTable& h, uint32_t hDivisor, bool plain, const uint8_t* line, uint32_t* row) {
  auto sample = [line](uint64_t pixel, uint32_t c) -> uint32_t {
    const uint64_t at = pixel * Spp + c;
    if constexpr (Wide) return uint32_t{line[2 * at]} | (uint32_t{line[2 * at + 1]} << 8);
    return line[at];
  };
  const Divider divider(hDivisor);
  auto divide = [&](uint32_t v) { return plain ? v / hDivisor : divider(v); };
  const uint32_t t = h.target;
  if (h.kind == AxisTable::kEqual) {
    for (uint64_t i = 0; i < uint64_t{t} * Spp; ++i) row[i] = divide(sample(0, static_cast<uint32_t>(i)));
    return;
  }
  const AxisTable::Entry* entries = h.entries.data();
  if (h.kind == AxisTable::kReduce) {
    uint32_t i = 0;
    // Fixed-length weight rows: no branches per source pixel.
    auto tapped = [&](auto tapCount) {
      constexpr uint32_t kTaps = decltype(tapCount)::value;
      const uint32_t* w = h.weights.data();
      for (; i < h.safeCount; ++i, w += kTaps) {
        const uint64_t start = entries[i].start;
        for (uint32_t c = 0; c < Spp; ++c) {
          uint32_t v = 0;
          for (uint32_t k = 0; k < kTaps; ++k) v += w[k] * sample(start + k, c);
          row[uint64_t{i} * Spp + c] = divide(v);
        }
      }
    };
    if (!plain && h.taps == 2) tapped(std::integral_constant<uint32_t, 2>{});
    if (!plain && h.taps == 3) tapped(std::integral_constant<uint32_t, 3>{});
    if (!plain && h.taps == 4) tapped(std::integral_constant<uint32_t, 4>{});
    for (; i < t; ++i) {
      const AxisTable::Entry& e = entries[i];
      for (uint32_t c = 0; c < Spp; ++c) {
        uint32_t v = e.first * sample(e.start, c);
        uint32_t middle = 0;
        for (uint32_t k = 1; k <= e.middle; ++k) middle += sample(uint64_t{e.start} + k, c);
        v += t * middle;
        if (e.last) v += e.last * sample(uint64_t{e.start} + e.middle + 1, c);
        row[uint64_t{i} * Spp + c] = divide(v);
      }
    }
    return;
  }
  // Enlargement: a zero second weight reads no sample, so the last target
  // reads nothing past the end of the line.
  for (uint32_t i = 0; i < t; ++i) {
    const AxisTable::Entry& e = entries[i];
    for (uint32_t c = 0; c < Spp; ++c) {
      uint32_t v = e.first * sample(e.start, c);
      if (e.last) v += e.last * sample(uint64_t{e.start} + 1, c);
      row[uint64_t{i} * Spp + c] = divide(v);
    }
  }
}

}  // namespace

// The samples the blocks leave: the same weights, each read only when it
// weighs anything, so nothing past the line is touched.
void Resampler::ShuffleTail(const uint8_t* line, uint32_t* row, uint64_t from) const {
  for (uint64_t j = from; j < targetSamples_; ++j) {
    const uint32_t* w = h_.weights.data() + j / spp_ * h_.taps;
    const uint64_t first = uint64_t{h_.entries[j / spp_].start} * spp_ + j % spp_;
    uint32_t v = 0;
    for (uint32_t k = 0; k < h_.taps; ++k)
      if (w[k]) v += w[k] * line[first + uint64_t{k} * spp_];
    row[j] = v;
  }
}

void Resampler::Horizontal(const uint8_t* line, uint32_t* row) const {
  const ShuffleBlocks& t = shuffle_;
  if (!t.blocks) {
    if (wide_)
      (spp_ == 3 ? HorizontalLine<true, 3> : HorizontalLine<true, 1>)(h_, hDivisor_, plain_, line, row);
    else
      (spp_ == 3 ? HorizontalLine<false, 3> : HorizontalLine<false, 1>)(h_, hDivisor_, plain_, line, row);
    return;
  }
  if (avx2_)
    (t.taps == 2 ? ShuffleRowAvx2<2, 0> : ShuffleRowAvx2<4, 0>)(line, t.base.data(), t.pattern.data(), t.PairBytes(),
                                                                t.blocks, row, nullptr);
  else
    (t.taps == 2 ? ShuffleRowSsse3<2> : ShuffleRowSsse3<4>)(line, t.base.data(), t.pattern.data(), t.PairBytes(),
                                                            t.blocks, row);
  ShuffleTail(line, row, ShuffledSamples());
  if (hDivisor_ > 1) {
    const Divider divide(hDivisor_);
    (avx2_ ? DivideRowAvx2 : DivideRowBase)(row, targetSamples_, divide.magic, divide.more);
  }
}

void Resampler::Feed(const uint8_t* line) {
  if (fed_ >= v_.source) return;
  const uint64_t n = targetSamples_;
  if (short_.divisor) {
    FeedShort(line);
    ++fed_;
    return;
  }
  if (avx2_ && shuffle_.blocks && hDivisor_ == 1 && v_.kind == AxisTable::kReduce) {
    FeedShuffled(line);
    ++fed_;
    return;
  }
  Horizontal(line, sum_.data());
  switch (v_.kind) {
    case AxisTable::kEqual:
      std::copy_n(sum_.begin(), n, acc_[0].begin());
      break;
    case AxisTable::kReduce: {
      // A target's first line sets its accumulator, so a taken line needs no
      // clearing; the plain loops clear it and add.
      LineWeight lw[2];
      for (uint32_t k = 0, count = WeightsOf(fed_, lw); k < count; ++k) {
        uint32_t* a = acc_[lw[k].target & 1].data();
        if (plain_)
          for (uint64_t x = 0; x < n; ++x) a[x] += lw[k].weight * sum_[x];
        else
          (avx2_ ? WeighRowAvx2 : WeighRowBase)(a, sum_.data(), lw[k].weight, n, lw[k].first);
      }
      break;
    }
    case AxisTable::kEnlarge:
      acc_[0].swap(acc_[1]);
      std::copy_n(sum_.begin(), n, acc_[1].begin());
      break;
  }
  ++fed_;
}

// The one or two target lines (of a reduction across lines) that source
// line y belongs to, with its weight in each and whether it is their first.
uint32_t Resampler::WeightsOf(uint32_t y, LineWeight* out) const {
  uint32_t count = 0;
  for (uint32_t t = produced_; t < v_.target && t <= produced_ + 1; ++t) {
    const AxisTable::Entry& e = v_.entries[t];
    if (y < e.start || y > v_.End(t)) continue;
    const uint32_t w = y == e.start ? e.first : (y <= uint64_t{e.start} + e.middle ? v_.target : e.last);
    out[count++] = {t, w, y == e.start};
  }
  return count;
}

// The line's sums weighed straight into the accumulators of the one or two
// target lines it belongs to (bench/bench_scale: a row store and reload and
// a loop per target less).
void Resampler::FeedShuffled(const uint8_t* line) {
  LineWeight lw[2];
  const uint32_t count = WeightsOf(fed_, lw);
  RowWeight to[2];
  for (uint32_t k = 0; k < count; ++k) to[k] = {acc_[lw[k].target & 1].data(), lw[k].weight, lw[k].first ? 0u : ~0u};
  const ShuffleBlocks& t = shuffle_;
  auto run = t.taps == 2 ? (count == 2 ? ShuffleRowAvx2<2, 2> : ShuffleRowAvx2<2, 1>)
                         : (count == 2 ? ShuffleRowAvx2<4, 2> : ShuffleRowAvx2<4, 1>);
  if (count) run(line, t.base.data(), t.pattern.data(), t.PairBytes(), t.blocks, nullptr, to);
  ShuffleTail(line, sum_.data(), ShuffledSamples());
  for (uint32_t k = 0; k < count; ++k)
    for (uint64_t j = ShuffledSamples(); j < targetSamples_; ++j)
      to[k].acc[j] = (to[k].acc[j] & to[k].keep) + to[k].weight * sum_[j];
}

// FeedShuffled on 16-bit sums and weights: whole steps of 16 target samples
// through the blocks, the rest through the tail loop.
void Resampler::FeedShort(const uint8_t* line) {
  LineWeight lw[2];
  const uint32_t count = WeightsOf(fed_, lw);
  ShortWeight to[2];
  for (uint32_t k = 0; k < count; ++k)
    to[k] = {short_.acc[lw[k].target & 1].data(), static_cast<uint16_t>(lw[k].weight / short_.vUnit),
             static_cast<uint16_t>(lw[k].first ? 0 : 0xFFFF)};
  if (!count) return;
  const ShuffleBlocks& t = shuffle_;
  const uint32_t steps = t.blocks / 4;
  auto run = t.taps == 2 ? (count == 2 ? ShortRowAvx2<2, 2> : ShortRowAvx2<2, 1>)
                         : (count == 2 ? ShortRowAvx2<4, 2> : ShortRowAvx2<4, 1>);
  run(line, t.base.data(), t.pattern.data(), t.PairBytes(), steps, to);
  // The tail's samples, each read only when it weighs anything, so nothing
  // past the line is touched.
  uint64_t j = short_.from;
  for (const ShortSums::Tail& s : short_.tail) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4; ++k)
      if (s.weight[k]) v += s.weight[k] * line[s.first + uint64_t{k} * spp_];
    for (uint32_t k = 0; k < count; ++k)
      to[k].acc[j] = static_cast<uint16_t>((to[k].acc[j] & to[k].keep) + to[k].weight * v);
    ++j;
  }
}

const uint8_t* Resampler::StoreShort(const uint16_t* value, uint8_t* into) {
  uint8_t* out = into ? into : out_.data();
  DivideShortToBytesAvx2(value, out, targetSamples_, short_.magic, short_.shift);
  return out;
}

const uint8_t* Resampler::Store(const uint32_t* value, uint8_t* into) {
  uint8_t* out = into ? into : out_.data();
  const uint64_t n = targetSamples_;
  const uint32_t top = wide_ ? 0xFFFF : 0xFF;
  if (plain_) {
    for (uint64_t x = 0; x < n; ++x) {
      const uint32_t v = std::min(value[x] / vDivisor_, top);
      if (wide_) {
        out[2 * x] = static_cast<uint8_t>(v);
        out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      } else {
        out[x] = static_cast<uint8_t>(v);
      }
    }
    return out;
  }
  const Divider divide(vDivisor_);
  if (!wide_ && vDivisor_ > 1) {
    // The common case, a reduction to 8 bits, in one branch-free loop.
    (avx2_ ? DivideToBytesAvx2 : DivideToBytesBase)(value, out, n, divide.magic, divide.more);
    return out;
  }
  for (uint64_t x = 0; x < n; ++x) {
    const uint32_t v = std::min(divide(value[x]), top);
    if (wide_) {
      out[2 * x] = static_cast<uint8_t>(v);
      out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    } else {
      out[x] = static_cast<uint8_t>(v);
    }
  }
  return out;
}

const uint8_t* Resampler::TakeReady(uint8_t* into) {
  if (produced_ >= v_.target || fed_ == 0) return nullptr;
  const uint64_t n = targetSamples_;
  switch (v_.kind) {
    case AxisTable::kEqual:
      if (produced_ >= fed_) return nullptr;
      ++produced_;
      return Store(acc_[0].data(), into);
    case AxisTable::kReduce: {
      if (v_.End(produced_) >= fed_) return nullptr;
      if (short_.divisor) {
        const uint8_t* out = StoreShort(short_.acc[produced_ & 1].data(), into);
        ++produced_;
        return out;
      }
      std::vector<uint32_t>& a = acc_[produced_ & 1];
      const uint8_t* out = Store(a.data(), into);
      if (plain_) std::fill_n(a.begin(), n, 0u);
      ++produced_;
      return out;
    }
    case AxisTable::kEnlarge: {
      const AxisTable::Entry& e = v_.entries[produced_];
      if (v_.End(produced_) != fed_ - 1) return nullptr;
      if (e.last) {
        for (uint64_t x = 0; x < n; ++x) sum_[x] = e.first * acc_[0][x] + e.last * acc_[1][x];
      } else {
        for (uint64_t x = 0; x < n; ++x) sum_[x] = e.first * acc_[1][x];
      }
      ++produced_;
      return Store(sum_.data(), into);
    }
  }
  return nullptr;
}

}  // namespace imgenh
