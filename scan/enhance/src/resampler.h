// Separable integer resampler of Scale: box-filter reduction with partial
// edge weights, linear enlargement in 16.16 fixed point, first along each
// line, then across lines, one source line fed at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace imgenh {

// Creation results.
constexpr int32_t kBadSize = 1776;          // a size is 0 or the depth is not resampled
constexpr int32_t kNoMemory = 769;          // memory runs out, or a buffer would pass 2^31 bytes
constexpr int32_t kDivisorTooLarge = 1777;  // a divisor above the limit of the sample size

// Buffers larger than this are refused with kNoMemory.
constexpr uint64_t kMaxBuffer = uint64_t{1} << 31;

// The weights of one axis, per target pixel.
struct AxisTable {
  enum Kind { kEqual, kReduce, kEnlarge } kind = kEqual;
  uint32_t source = 0, target = 0;
  uint32_t divisor = 1;
  struct Entry {
    uint32_t start;   // first source pixel
    uint32_t first;   // reduction: its weight; enlargement: weight of start
    uint32_t middle;  // reduction: count of full-weight pixels after it
    uint32_t last;    // reduction: weight of the pixel after those; enlargement: weight of start + 1
  };
  std::vector<Entry> entries;
  // Reduction with at most kMaxTaps source pixels per target: the weights of
  // each target as `taps` values (zeros past its last pixel), and how many
  // leading targets can read all `taps` pixels without passing the line.
  static constexpr uint32_t kMaxTaps = 8;
  uint32_t taps = 0;
  uint32_t safeCount = 0;
  std::vector<uint32_t> weights;

  // Builds the table; false when memory runs out.
  bool Build(uint32_t sourceCount, uint32_t targetCount);
  // Index of the last source pixel target i reads.
  uint64_t End(uint32_t i) const;
};

// The loops a resampler runs; all of them give the same bytes. kPlain keeps
// to straightforward loops and real divisions, the reference the tuned loops
// are checked against; kNoAvx2 runs what a processor without AVX2 runs.
enum class Loops { kFastest, kNoAvx2, kPlain };

class Resampler {
 public:
  // type: 8, 16, 24 or 48 bits per pixel. 0 or a creation result.
  int32_t Create(uint32_t type, uint32_t targetWidth, uint32_t targetLines, uint32_t sourceWidth, uint32_t sourceLines,
                 Loops loops = Loops::kFastest);
  // Feeds the next source line (source width samples of the type).
  void Feed(const uint8_t* line);
  // The next target line that the lines fed so far make ready, or null.
  // The bytes go to `into` when given (TargetLineBytes long) and it is
  // returned; otherwise they stay valid until the next call.
  const uint8_t* TakeReady(uint8_t* into = nullptr);

  uint32_t HorizontalDivisor() const { return hDivisor_; }
  uint32_t VerticalDivisor() const { return vDivisor_; }
  uint64_t TargetLineBytes() const { return targetSamples_ * (wide_ ? 2 : 1); }
  // Leading target samples of a line the byte-shuffle loop computes (0 when
  // it does not apply).
  uint64_t ShuffledSamples() const { return uint64_t{shuffle_.blocks} * 4; }
  // The combined divisor of the 16-bit sums (0 when they do not apply).
  uint32_t ShortDivisor() const { return short_.divisor; }

 private:
  // A reduction of 8-bit samples with at most 4 weights per target, read
  // through byte shuffles and 16-bit multiply-adds, 4 target samples a
  // block: each block's first source byte, then per pair of taps a shuffle
  // mask (two bytes per target: tap, zero) and the taps' weights as 16-bit
  // pairs. Blocks go in pairs, so that one 256-bit step takes two.
  struct ShuffleBlocks {
    uint32_t taps = 0;    // 2 or 4
    uint32_t blocks = 0;  // 0: the plain loops apply
    std::vector<uint32_t> base;
    std::vector<uint8_t> pattern;
    // Bytes of one pair of blocks, and where block b's masks start.
    uint64_t PairBytes() const { return uint64_t{taps / 2} * 64; }
    uint64_t At(uint32_t b) const { return (b / 2) * PairBytes() + (b % 2) * 16; }
  };
  // A shuffled reduction whose sums fit 16 bits once each axis's weights
  // are divided by the greatest common divisor of its source and target
  // counts (every weight is a multiple of it): at most 255 x divisor <
  // 2^16, as for 300 to 200 dpi (divisor 9). The lines' sums are weighed
  // into 16-bit accumulators, 16 lanes a 256-bit step, and divided by a
  // 16-bit multiply-high and shift that hold for every sum up to that bound.
  struct ShortSums {
    uint32_t divisor = 0;  // 0: the 32-bit loops apply
    uint32_t hUnit = 1, vUnit = 1;
    uint16_t magic = 0;
    uint32_t shift = 0;
    std::vector<uint16_t> acc[2];
    // The target samples past the blocks' whole steps, from `from` on: each
    // one's first source sample and its reduced weights, one a tap (at
    // most 4, as the shuffles take), `samples per pixel` apart.
    struct Tail {
      uint32_t first;
      uint16_t weight[4];
    };
    uint64_t from = 0;
    std::vector<Tail> tail;
  };
  struct LineWeight {
    uint32_t target, weight;
    bool first;
  };
  uint32_t WeightsOf(uint32_t y, LineWeight* out) const;
  bool PlanShort();
  bool BuildShuffle(uint32_t sourceSamples, uint32_t unit);
  void Horizontal(const uint8_t* line, uint32_t* row) const;
  void ShuffleTail(const uint8_t* line, uint32_t* row, uint64_t from) const;
  void FeedShuffled(const uint8_t* line);
  void FeedShort(const uint8_t* line);
  const uint8_t* Store(const uint32_t* value, uint8_t* into);
  const uint8_t* StoreShort(const uint16_t* value, uint8_t* into);

  bool plain_ = false;
  bool avx2_ = false;  // the 256-bit loops run on this processor
  ShuffleBlocks shuffle_;
  ShortSums short_;
  bool wide_ = false;  // 16-bit samples
  uint32_t spp_ = 1;
  AxisTable h_, v_;
  uint32_t hDivisor_ = 1, vDivisor_ = 1;
  uint64_t targetSamples_ = 0;
  // Reduction: the two target lines a source line can share; enlargement:
  // the previous and the current source row.
  std::vector<uint32_t> acc_[2];
  std::vector<uint32_t> sum_;
  std::vector<uint8_t> out_;
  uint32_t fed_ = 0, produced_ = 0;
};

}  // namespace imgenh
