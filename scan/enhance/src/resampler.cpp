// Separable integer resampler. Each target sample is the weighted sum of its
// source samples along the line, then across lines; the weights of one axis
// add up to its divisor, so a single division per output sample (when both
// divisors multiplied fit the limit of the sample size) gives the average.
// Sums stay within 32 bits: a sample times a divisor that passed the limit
// check is at most 2^32 - 1.
#include "resampler.h"

#include <algorithm>
#include <new>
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

int32_t Resampler::Create(uint32_t type, uint32_t targetWidth, uint32_t targetLines, uint32_t sourceWidth,
                          uint32_t sourceLines) {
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
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  fed_ = produced_ = 0;
  return 0;
}

namespace {

// Division by a divisor of the resampler, exact for every 32-bit sum: a
// 32-bit multiply-high by a rounded-up reciprocal, one add-and-halve step
// and a shift. Multiplies and shifts on 32-bit lanes, so the compiler can
// vectorise a row of them; a division per sample cost more than the rest of
// the resampling (bench/bench_scale).
struct Divider {
  explicit Divider(uint32_t d) : divisor(d) {
    if (d <= 1 || d == 65536) return;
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
    if (divisor == 65536) return v >> 16;
    const uint32_t high = static_cast<uint32_t>((uint64_t{v} * magic) >> 32);
    return (((v - high) >> 1) + high) >> more;
  }
  uint32_t divisor;
  uint32_t magic = 0;
  uint32_t more = 0;
};

template <bool Wide, uint32_t Spp>
void HorizontalLine(const AxisTable& h, uint32_t hDivisor, const uint8_t* line, uint32_t* row) {
  auto sample = [line](uint64_t pixel, uint32_t c) -> uint32_t {
    const uint64_t at = pixel * Spp + c;
    if constexpr (Wide) return uint32_t{line[2 * at]} | (uint32_t{line[2 * at + 1]} << 8);
    return line[at];
  };
  const Divider divide(hDivisor);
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
    if (h.taps == 2) tapped(std::integral_constant<uint32_t, 2>{});
    if (h.taps == 3) tapped(std::integral_constant<uint32_t, 3>{});
    if (h.taps == 4) tapped(std::integral_constant<uint32_t, 4>{});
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

void Resampler::Horizontal(const uint8_t* line, uint32_t* row) const {
  if (wide_)
    (spp_ == 3 ? HorizontalLine<true, 3> : HorizontalLine<true, 1>)(h_, hDivisor_, line, row);
  else
    (spp_ == 3 ? HorizontalLine<false, 3> : HorizontalLine<false, 1>)(h_, hDivisor_, line, row);
}

void Resampler::Feed(const uint8_t* line) {
  if (fed_ >= v_.source) return;
  const uint64_t n = targetSamples_;
  Horizontal(line, sum_.data());
  switch (v_.kind) {
    case AxisTable::kEqual:
      std::copy_n(sum_.begin(), n, acc_[0].begin());
      break;
    case AxisTable::kReduce: {
      const uint32_t y = fed_;
      for (uint32_t t = produced_; t < v_.target && t <= produced_ + 1; ++t) {
        const AxisTable::Entry& e = v_.entries[t];
        if (y < e.start || y > v_.End(t)) continue;
        uint32_t w = y == e.start ? e.first : (y <= uint64_t{e.start} + e.middle ? v_.target : e.last);
        uint32_t* a = acc_[t & 1].data();
        for (uint64_t x = 0; x < n; ++x) a[x] += w * sum_[x];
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

const uint8_t* Resampler::Store(const uint32_t* value) {
  const uint64_t n = targetSamples_;
  const uint32_t top = wide_ ? 0xFFFF : 0xFF;
  const Divider divide(vDivisor_);
  if (!wide_ && vDivisor_ > 1 && vDivisor_ != 65536) {
    // The common case, a reduction to 8 bits, in one branch-free loop.
    const uint32_t magic = divide.magic, more = divide.more;
    uint8_t* out = out_.data();
    for (uint64_t x = 0; x < n; ++x) {
      const uint32_t v = value[x];
      const uint32_t high = static_cast<uint32_t>((uint64_t{v} * magic) >> 32);
      out[x] = static_cast<uint8_t>(std::min((((v - high) >> 1) + high) >> more, top));
    }
    return out_.data();
  }
  for (uint64_t x = 0; x < n; ++x) {
    const uint32_t v = std::min(divide(value[x]), top);
    if (wide_) {
      out_[2 * x] = static_cast<uint8_t>(v);
      out_[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    } else {
      out_[x] = static_cast<uint8_t>(v);
    }
  }
  return out_.data();
}

const uint8_t* Resampler::TakeReady() {
  if (produced_ >= v_.target || fed_ == 0) return nullptr;
  const uint64_t n = targetSamples_;
  switch (v_.kind) {
    case AxisTable::kEqual:
      if (produced_ >= fed_) return nullptr;
      ++produced_;
      return Store(acc_[0].data());
    case AxisTable::kReduce: {
      if (v_.End(produced_) >= fed_) return nullptr;
      std::vector<uint32_t>& a = acc_[produced_ & 1];
      const uint8_t* out = Store(a.data());
      std::fill_n(a.begin(), n, 0u);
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
      return Store(sum_.data());
    }
  }
  return nullptr;
}

}  // namespace imgenh
