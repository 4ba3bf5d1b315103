// Vector error diffusion (method 6): two planes halftoned together. Each
// plane diffuses its own error with its own level-dependent weights; a
// threshold taken from the sum of both input levels and one 2-D grid of
// quantised values decide both output codes at once. The pair's first
// plane owns the state; the second plane's instance is a one-word marker.
// One pass per line serves both planes: per column two tone look-ups, two
// weight records, one pair threshold, two noise values, two quantiser
// look-ups and one grid look-up; divisions are shifts, remainders masks,
// output bytes gathered in registers (bench/bench_halftone,
// BM_HtOurs/vector_ed).
#include <algorithm>
#include <cstring>

#include "edcommon.h"
#include "halftone.h"
#include "htblock.h"
#include "methods.h"

namespace {

// Init copies what it needs out of the caller's tables into one state block, and Process then
// works from that block alone. The readers depend on their order: the tone scale needs the
// weights' S, and the quantiser needs the bins that either plane's grid may supply. Process joins
// the spans of the two planes, picks a scan direction from the line number and runs one kernel
// over both. The kernel leaves its errors in the shared lines for the next call, so the lines of a
// page have to pass through one instance in order.
constexpr int16_t kOk = 0;
constexpr int16_t kBad = -128;
constexpr int16_t kNoMemory = -108;
constexpr int kMaxBins = 255;

struct PairPlane {
  uint32_t plane;
  int32_t noiseColumns, noiseRows;
  uint32_t noiseBytes;  // 1 or 2
  MemHandle noise;
  // S is the log of the weight sum, so a product of weight and error is a value times 2^S. E is
  // the scale of the tones, at least S, and shift lifts errors from the one scale to the other.
  int32_t S;
  uint8_t weights[256][4];
  int32_t L;
  int16_t levels[2 * 256 + 1];  // boundary 0, value 0, boundary 1, ..., boundary L
  int32_t E, mask;
  // With E at most 6 the largest entry is 255 x 64 = 16320, which fits 16 bits.
  uint16_t tone[256];
  uint8_t quantiser[512];
  int32_t shift;      // E - S
  int32_t low, high;  // the clamp of the quantiser index: first and last boundary + 128
};

struct VectorEdState;
using Kernel = void (*)(VectorEdState* s, const uint8_t* const src[2], const int32_t stride[2], uint8_t* const dst[2],
                        int32_t count, int32_t x, int32_t y);

// The marker comes first, in place of the block's own handle: a second
// plane's instance is one word holding 1.
struct VectorEdState {
  uint32_t marker;  // 0: the first plane's state
  Kernel kernels[2];
  uint32_t width;
  // -1 when the first plane's flags say never to reset, otherwise the page length; handed to
  // ed::KeepsErrorLine on each line.
  int32_t policy;
  int32_t lastLine;
  int32_t stride;
  uint32_t patternCount;
  // Kernel index for line y mod 4: 0 runs right to left, 1 left to right.
  uint8_t pattern[4];
  uint32_t thresholdCount;
  // Indexed by the sum of both input levels, 0 to 510, so the last entry is not reached.
  int8_t pairThresholds[2 * 256];
  uint32_t dimensions;
  uint8_t binCounts[8];
  int16_t bins[2][kMaxBins];
  MemHandle codes;  // 2 bytes per cell, expanded to every field
  PairPlane planes[2];
  MemHandle scratch;  // a destination for a plane without one
  // Both point into lines below. The error for column c sits at index c + 2, which leaves room for
  // two columns on either side of the page.
  int16_t* errorLines[2];
  int16_t lines[1];  // 2 x (width + 4)
};

// ---- Table reading ----

struct Form {
  int form;  // 0 or 1
  const void* noise;
  const void* cof;
  const void* thande;
  const void* thresholds;  // HTTHRESHOLD002, form 1 with F = 0
  const void* grid;        // HTBINGRID000 or HTBINGRIDDUM000, or none
  uint8_t list[2];
};

// The two entries must differ and be below 8, because they index the plane records and the source
// and destination arrays without a further check.
bool PlaneList(const void* block, uint8_t list[2]) {
  uint32_t d = 0;
  const auto* data = static_cast<const uint8_t*>(HtGetArray(block, 1, &d));
  if (!data || d != HtArrayDescriptor(false, 1, 2)) return false;
  list[0] = data[0], list[1] = data[1];
  return list[0] < 8 && list[1] < 8 && list[0] != list[1];
}

// The block's form and its nested blocks, by the block's own name.
bool ReadForm(const void* block, Form* f) {
  *f = Form{};
  if (!block) return false;
  // Form 0 lists its planes in ascending order and has to bring a grid, which may be the dummy
  // one. Form 1 accepts either order.
  if (HtHasName(block, "HTEDSEPTBL000")) {
    f->form = 0;
    if (HtItemCount(block) != 7 || !PlaneList(block, f->list) || f->list[0] >= f->list[1]) return false;
    f->noise = HtGetNested(block, 2);
    f->cof = HtGetNested(block, 3);
    const void* thr = HtGetNested(block, 4);
    f->thande = HtGetNested(block, 5);
    f->grid = HtGetNested(block, 6);
    // Required, not used here.
    int8_t unused[256];
    if (!thr || !HtHasName(thr, "HTTHRESHOLD001") || HtItemCount(thr) != 3 || !ed::IntegerIs(thr, 1, 0) ||
        !ed::ExactArray(thr, 2, HtArrayDescriptor(true, 1, 256), unused))
      return false;
    return f->grid != nullptr;
  }
  if (HtHasName(block, "HTEDSEPTBL001")) {
    f->form = 1;
    int32_t F = -1;
    if (!PlaneList(block, f->list) || !HtGetInteger(block, 2, &F) || (F != 0 && F != 1)) return false;
    // F = 0 adds two blocks, pair thresholds and grid. With F = 1 both pointers stay null, the
    // readers skip them, and the partner's table has to supply them.
    if (HtItemCount(block) != (F == 0 ? 8u : 6u)) return false;
    f->noise = HtGetNested(block, 3);
    f->cof = HtGetNested(block, 4);
    f->thande = HtGetNested(block, 5);
    if (F == 0) {
      f->thresholds = HtGetNested(block, 6);
      f->grid = HtGetNested(block, 7);
      if (!f->thresholds || !f->grid) return false;
    }
    return true;
  }
  return false;
}

// HTEDCOF000 for this method: sums 2^S with S from 1 to 6.
bool ReadWeights(const void* cof, PairPlane* pl) {
  // Offsets as column and line pairs: the next column, then on the line below the same column, one
  // back and two back. The kernel has this geometry built in, so a table with other neighbours is
  // refused.
  static const int8_t kNeighbours[8] = {1, 0, 0, 1, -1, 1, -2, 1};
  if (!cof || !HtHasName(cof, "HTEDCOF000") || HtItemCount(cof) != 6 || !ed::IntegerIs(cof, 1, 4) ||
      !ed::IntegerIs(cof, 2, 0))
    return false;
  int8_t neighbours[8];
  if (!ed::ExactArray(cof, 3, HtArrayDescriptor(true, 1, 8), neighbours) ||
      memcmp(neighbours, kNeighbours, sizeof neighbours))
    return false;
  uint32_t d = 0;
  const auto* sets = static_cast<const uint8_t*>(HtGetArray(cof, 4, &d));
  if (!sets || HtArraySigned(d) || HtArrayElementBytes(d) != 1 || HtArrayCount(d) == 0 || HtArrayCount(d) % 4)
    return false;
  const uint32_t count = HtArrayCount(d) / 4;
  uint8_t setOf[256];
  if (!ed::ExactArray(cof, 5, HtArrayDescriptor(false, 1, 256), setOf)) return false;
  // One S serves the whole plane as a shift, so all sets must share the first set's sum. For
  // example 7 + 5 + 3 + 1 = 16 gives S = 4, while a sum of 12 matches no power and leaves S at 0,
  // which is refused.
  const uint32_t sum = uint32_t(sets[0]) + sets[1] + sets[2] + sets[3];
  pl->S = 0;
  for (int32_t n = 1; n <= 6; ++n)
    if (sum == 1u << n) pl->S = n;
  if (!pl->S) return false;
  for (uint32_t k = 0; k < count; ++k)
    if (uint32_t(sets[4 * k]) + sets[4 * k + 1] + sets[4 * k + 2] + sets[4 * k + 3] != sum) return false;
  // The set number is resolved here for each tone level, so the kernel finds its four weights with
  // one index. A number past the last set would read outside the array and is refused first.
  for (int i = 0; i < 256; ++i) {
    if (setOf[i] >= count) return false;
    memcpy(pl->weights[i], sets + 4 * setOf[i], 4);
  }
  return true;
}

// HTTHANDE0000: L levels, 2L + 1 strictly increasing values; boundaries in
// -128 to 383 so that the quantiser index stays in 0 to 511.
bool ReadLevels(const void* b, PairPlane* pl) {
  int32_t L = 0;
  if (!b || !HtHasName(b, "HTTHANDE0000") || HtItemCount(b) != 4 || !HtGetInteger(b, 1, &L) || L < 2 || L > 256 ||
      !ed::IntegerIs(b, 2, 0))
    return false;
  // L is bounded before this copy because levels has room for 513 entries, exactly 2 x 256 + 1.
  if (!ed::ExactArray(b, 3, HtArrayDescriptor(true, 2, uint32_t(2 * L + 1)), pl->levels)) return false;
  for (int32_t i = 1; i <= 2 * L; ++i)
    if (pl->levels[i] <= pl->levels[i - 1]) return false;
  for (int32_t i = 0; i <= 2 * L; i += 2)
    if (pl->levels[i] < -128 || pl->levels[i] > 383) return false;
  pl->L = L;
  pl->low = pl->levels[0] + 128;
  pl->high = pl->levels[2 * L] + 128;
  return true;
}

// Keeps a private copy of the noise in either element size; the kernel picks the reading width
// from noiseBytes. The old handle is freed first, and a failed allocation leaves the rest to the
// caller's cleanup.
int16_t ReadNoise(const void* b, PairPlane* pl) {
  uint32_t d = 0;
  const void* values = ed::NoiseOf(b, 0, &pl->noiseColumns, &pl->noiseRows, &d);
  if (!values) return kBad;
  pl->noiseBytes = HtArrayElementBytes(d);
  const uint64_t bytes = uint64_t(HtArrayCount(d)) * pl->noiseBytes;
  MemFree(&pl->noise);
  pl->noise = MemAlloc(uint32_t(bytes));
  if (MemIsEmpty(&pl->noise)) return kNoMemory;
  memcpy(MemLock(&pl->noise), values, bytes);
  return kOk;
}

// HTBINGRID000: D dimensions, their bin counts and values, then D codes per
// cell. A dummy grid (name only) leaves the state without one.
int16_t ReadGrid(const void* g, VectorEdState* s) {
  // Called once per plane on the same state, so a later grid replaces an earlier one and a later
  // dummy clears it. A missing grid changes nothing.
  if (!g) return kOk;
  if (HtHasName(g, "HTBINGRIDDUM000")) {
    if (HtItemCount(g) != 1) return kBad;
    s->dimensions = 0;
    MemFree(&s->codes);
    return kOk;
  }
  int32_t D = -1;
  if (!HtHasName(g, "HTBINGRID000") || HtItemCount(g) != 6 || !HtGetInteger(g, 1, &D) || D < 0 || D > 8 ||
      !ed::IntegerIs(g, 2, 0))
    return kBad;
  uint8_t counts[8] = {};
  if (D && !ed::ExactArray(g, 3, HtArrayDescriptor(false, 1, uint32_t(D)), counts)) return kBad;
  uint32_t total = 0;
  // Counted in 64 bits and checked after each factor: eight counts of 255 would pass 32 bits, and
  // stopping early keeps the product from overflowing.
  uint64_t cells = 1;
  for (int32_t i = 0; i < D; ++i) {
    total += counts[i], cells *= counts[i];
    if (cells > 0x03FFFFFF) return kBad;  // more than an array can count
  }
  uint32_t d = 0;
  const auto* values = static_cast<const uint8_t*>(HtGetArray(g, 4, &d));
  if (!values || d != HtArrayDescriptor(true, 2, total)) return kBad;
  const uint64_t codeBytes = uint64_t(D) * cells;
  const auto* codes = static_cast<const uint8_t*>(HtGetArray(g, 5, &d));
  if (!codes || codeBytes > 0x03FFFFFF || d != HtArrayDescriptor(false, 1, uint32_t(codeBytes))) return kBad;
  uint32_t at = 0;
  for (int32_t i = 0; i < D; ++i) {
    // The bins of all dimensions lie in one run, so at goes on across dimensions while j restarts.
    // The increase is checked only within a dimension, and the values are read by memcpy because
    // the block need not align them.
    for (uint32_t j = 0; j < counts[i]; ++j, ++at) {
      int16_t v;
      memcpy(&v, values + 2 * at, 2);
      if (v < -128 || v > 384) return kBad;
      if (j) {
        int16_t before;
        memcpy(&before, values + 2 * (at - 1), 2);
        if (v <= before) return kBad;
      }
      if (i < 2) s->bins[i][j] = v;
    }
  }
  s->dimensions = uint32_t(D);
  memcpy(s->binCounts, counts, sizeof counts);
  MemFree(&s->codes);
  // Other dimension counts are well formed but have no use here; they leave the state without
  // codes, and Init refuses them at the end.
  if (D == 2) {
    s->codes = MemAlloc(uint32_t(2 * cells));
    if (MemIsEmpty(&s->codes)) return kNoMemory;
    memcpy(MemLock(&s->codes), codes, 2 * cells);
  }
  return kOk;
}

// HTTHRESHOLD002: K tables of 256 signed bytes; the method reads two.
int16_t ReadPairThresholds(const void* b, VectorEdState* s) {
  if (!b) return kOk;
  int32_t K = -1;
  if (!HtHasName(b, "HTTHRESHOLD002") || HtItemCount(b) != 4 || !HtGetInteger(b, 1, &K) || K < 0 ||
      !ed::IntegerIs(b, 2, 0))
    return kBad;
  uint32_t d = 0;
  const void* data = HtGetArray(b, 3, &d);
  if (!data || uint64_t(K) * 256 > 0x03FFFFFF || d != HtArrayDescriptor(true, 1, uint32_t(K) * 256)) return kBad;
  s->thresholdCount = uint32_t(K);
  // Any K that matches its array passes, but only two tables are copied. Init later insists on a
  // count of 2.
  if (K == 2) memcpy(s->pairThresholds, data, sizeof s->pairThresholds);
  return kOk;
}

// The curve of a plane for this method: K points, non-decreasing, none above
// the declared maximum 255 x 2^n (n = 0 to 5).
bool CurveOf(const void* curve, int32_t* n, const uint8_t** points, uint32_t* K) {
  int32_t a, b, max;
  uint32_t d = 0;
  const void* data = HtGetArray(curve, 5, &d);
  if (HtItemCount(curve) != 6 || !HtGetInteger(curve, 2, &a) || !HtGetInteger(curve, 3, &b) || a || b ||
      !HtGetInteger(curve, 4, &max) || !data || HtArrayElementBytes(d) != 2 || HtArrayCount(d) < 2 ||
      HtArrayCount(d) > 256)
    return false;
  *n = -1;
  // The declared maximum fixes the scale of the points: 4080 = 255 x 16 gives n = 4. A maximum
  // that is not 255 times one of these powers leaves n at -1.
  for (int32_t k = 0; k <= 5; ++k)
    if (max == 255 << k) *n = k;
  if (*n < 0) return false;
  *K = HtArrayCount(d);
  *points = static_cast<const uint8_t*>(data);
  uint16_t before = 0;
  for (uint32_t i = 0; i < *K; ++i) {
    uint16_t v;
    memcpy(&v, *points + 2 * i, 2);
    if (v < before || v > max) return false;
    before = v;
  }
  return true;
}

// Checks every curve in the set, including those of planes outside the pair, so one bad curve
// refuses the whole set. Nested blocks with another name are passed over.
bool CheckCurveSet(const void* set) {
  int32_t n = 0;
  if (!set || !HtHasName(set, "HTTCS000") || !HtGetInteger(set, 1, &n) || n < 1 || n > 8) return false;
  for (uint32_t i = 2; i < HtItemCount(set); ++i) {
    const void* c = HtGetNested(set, i);
    if (!c || !HtHasName(c, "HTTRC000")) continue;
    int32_t shift;
    const uint8_t* points;
    uint32_t K;
    if (!CurveOf(c, &shift, &points, &K)) return false;
  }
  return true;
}

// The tone table: K points resampled to 256 entries on the scale 2^E.
bool BuildTone(const void* set, PairPlane* pl) {
  const void* curve = nullptr;
  for (uint32_t i = 2; i < HtItemCount(set) && !curve; ++i) {
    const void* c = HtGetNested(set, i);
    int32_t index;
    if (c && HtHasName(c, "HTTRC000") && HtGetInteger(c, 1, &index) && index == int32_t(pl->plane)) curve = c;
  }
  int32_t n;
  const uint8_t* raw;
  uint32_t K;
  if (!curve || !CurveOf(curve, &n, &raw, &K)) return false;
  // Taking the largest of the three means that points and errors are only ever shifted up and lose
  // no bits. With n = 5 and S = 4, E is 5: points stay as they are and errors are doubled.
  pl->E = std::max({n, pl->S, 2});
  pl->mask = (1 << pl->E) - 1;
  pl->shift = pl->E - pl->S;
  auto point = [&](uint32_t i) {
    uint16_t v;
    memcpy(&v, raw + 2 * i, 2);
    return int32_t(v) << (pl->E - n);
  };
  if (K == 256) {
    for (int i = 0; i < 256; ++i) pl->tone[i] = uint16_t(point(i));
    return true;
  }
  // Each segment yields its end point and the steps before it, so only the very first point is
  // stored apart. K = 18 gives 17 segments of 15 steps, 255 entries plus the first. K = 3 gives 2
  // x 127 + 1 = 255 and leaves one entry over.
  const int32_t steps = 255 / int32_t(K - 1);
  int32_t at = 0;
  pl->tone[at++] = uint16_t(point(0));
  for (uint32_t seg = 0; seg + 1 < K; ++seg) {
    const int32_t start = point(seg), diff = point(seg + 1) - start;
    for (int32_t i = 1; i <= steps && at < 256; ++i) pl->tone[at++] = uint16_t(start + diff * i / steps);
  }
  // A count whose K - 1 does not divide 255 leaves the top entries: they
  // take the last point, so full ink stays full.
  while (at < 256) pl->tone[at++] = uint16_t(point(K - 1));
  return true;
}

// Maps each index, a value plus 128, to the nearest bin, with a midpoint going to the upper one.
// Bins 0, 85, 170, 255 have midpoints 42, 127 and 212, so value 41 falls in bin 0 and 42 in bin 1.
// Needs n of at least 2 and rising bins, otherwise mid reads past the bins or the search does not
// end.
void BuildQuantiser(PairPlane* pl, const int16_t* b, int32_t n) {
  auto mid = [b](int32_t j) { return (b[j] + b[j + 1]) >> 1; };
  for (int32_t i = 0; i < 512; ++i) {
    const int32_t v = i - 128;
    int32_t bin;
    if (v < mid(0)) {
      bin = 0;
    } else if (v >= mid(n - 2)) {
      bin = n - 1;
    } else {
      bin = 1;
      while (!(mid(bin - 1) <= v && v < mid(bin))) ++bin;
    }
    pl->quantiser[i] = uint8_t(bin);
  }
}

// The plane against the context: index, input depth, continuity, the
// resolution pair and its depth and levels.
bool CheckPlane(uint32_t plane, const HtCommonParams* c, const HtPlaneRecord& r) {
  // A job of one plane accepts plane 3 alone. As the two planes of a pair differ, such a job is
  // always refused.
  if (c->planeCount == 1) {
    if (plane != 3) return false;
  } else if (c->planeCount < 2 || c->planeCount > 8 || plane >= c->planeCount) {
    return false;
  }
  if (c->inputBits != 8 || (r.flags & kHtFlagSinglePlane)) return false;
  const int32_t* res = c->resolution;
  if (res[1] != res[3]) return false;
  // Doubled resolution needs 2-bit output, with two levels if flag bit 0 is set and three if not.
  // At equal resolution that flag is refused.
  if (res[2] == 2 * res[0]) {
    if (r.bitsPerPixel != 2) return false;
    return (r.flags & 1) ? r.levels == 2 : r.levels == 3;
  }
  if (res[2] != res[0] || (r.flags & 1)) return false;
  return r.levels >= 2 && HtCheckBits(r.bitsPerPixel, r.levels) == kOk;
}

// ---- The pair kernel ----

inline int32_t NoiseAt(const PairPlane& pl, const uint8_t* row, int32_t c) {
  if (pl.noiseBytes == 1) return int8_t(row[c]);
  int16_t v;
  memcpy(&v, row + 2 * c, 2);
  return v;
}

// Expects count above 0, because the first sample is read before the loop. The direction and depth
// are template parameters, so their tests cost nothing per column. Source and destination pointers
// refer to column 0, and k is the column on the page in both directions.
template <uint32_t bits, bool forward>
void Kernel_(VectorEdState* s, const uint8_t* const src[2], const int32_t stride[2], uint8_t* const dst[2],
             int32_t count, int32_t x, int32_t y) {
  constexpr uint8_t fieldOnes = uint8_t((1u << bits) - 1);
  const uint8_t* codes = static_cast<const uint8_t*>(MemLock(&s->codes));
  const uint32_t n0 = s->binCounts[0];
  const int32_t pairShift = s->planes[0].E;
  // What one plane carries from column to column: fwd is the error for the next column, carry1 and
  // carry2 the remainders of the last two, and below1, back1 and below2 the shares for the line
  // below that still wait for later columns.
  struct Lane {
    const PairPlane* pl;
    int16_t* line;
    const uint8_t* noise;
    const uint8_t* sample;
    int64_t sstep;
    int32_t counter, fwd, carry1, carry2, below1, back1, below2, h, previous;
    const uint8_t* w;
    uint8_t acc, mask;
  } lanes[2];
  for (int i = 0; i < 2; ++i) {
    Lane& l = lanes[i];
    const PairPlane& pl = s->planes[i];
    l.pl = &pl;
    l.line = s->errorLines[i];
    l.noise = static_cast<const uint8_t*>(MemLock(&s->planes[i].noise)) +
              int64_t(ed::Mod(y, pl.noiseRows)) * pl.noiseColumns * pl.noiseBytes;
    // Right to left the counter starts one past the span and is lowered before each read, so a
    // column gets the same noise entry in either direction.
    l.counter = ed::Mod(forward ? x : x + count, pl.noiseColumns);
    // The entry just before the span in scan direction, where a line running the other way over
    // the same span left its forward error. It must be read before the loop overwrites it.
    l.fwd = forward ? l.line[x + 1] : l.line[x + count + 2];
    l.carry1 = l.carry2 = l.below1 = l.back1 = l.below2 = l.h = 0;
    l.sstep = forward ? stride[i] : -int64_t(stride[i]);
    l.sample = src[i] + (forward ? int64_t(x) : int64_t(x) + count - 1) * stride[i];
    l.previous = pl.tone[*l.sample];
    l.w = pl.weights[0];
    l.acc = l.mask = 0;
  }
  int32_t k = forward ? x : x + count - 1;
  const int32_t step = forward ? 1 : -1;
  int32_t byteIndex = int32_t((uint32_t(k) * bits) >> 3);
  for (int32_t n = 0; n < count; ++n, k += step) {
    int32_t T[2], R[2], bin[2];
    for (int i = 0; i < 2; ++i) {
      Lane& l = lanes[i];
      const PairPlane& pl = *l.pl;
      T[i] = pl.tone[*l.sample];
      // The remainder joins two columns later, not in the next one. The shift floors and the mask
      // is its matching remainder, also below zero: v = -5 with E = 4 gives R = -1 and remainder
      // 11, and -16 + 11 = -5.
      const int32_t v = T[i] + (l.fwd + l.line[k + 2]) * (1 << pl.shift) + l.carry2;
      l.carry2 = l.carry1;
      l.carry1 = v & pl.mask;
      R[i] = v >> pl.E;
      // The weights follow the mean of this tone and the one before it in scan direction; the
      // extra bit of the shift does the halving. The first column is paired with itself.
      l.w = pl.weights[(T[i] + l.previous) >> (pl.E + 1)];
      l.previous = T[i];
    }
    // Both tones must be complete before this line, which is why the column is worked in separate
    // loops over the planes.
    const int32_t t = s->pairThresholds[(T[0] + T[1]) >> pairShift];
    for (int i = 0; i < 2; ++i) {
      Lane& l = lanes[i];
      const PairPlane& pl = *l.pl;
      int32_t noise;
      if (forward) {
        noise = NoiseAt(pl, l.noise, l.counter);
        if (++l.counter == pl.noiseColumns) l.counter = 0;
      } else {
        if (--l.counter < 0) l.counter = pl.noiseColumns - 1;
        noise = NoiseAt(pl, l.noise, l.counter);
      }
      // The clamp to the plane's outer boundaries keeps the index within 0 to 511 however large
      // the error has grown.
      const int32_t a = std::clamp(R[i] - t - noise + 128, pl.low, pl.high);
      bin[i] = pl.quantiser[a];
    }
    const uint8_t* cell = codes + 2 * (uint32_t(bin[1]) * n0 + uint32_t(bin[0]));
    // Fields fill a byte from its high end: with 2 bits, column 1 has shift 8 - 2 - 2 = 4 and
    // field 0x30.
    const uint32_t shift = 8 - bits - ((uint32_t(k) * bits) & 7);
    const uint8_t field = uint8_t(fieldOnes << shift);
    for (int i = 0; i < 2; ++i) {
      Lane& l = lanes[i];
      const PairPlane& pl = *l.pl;
      // A zero sample takes code 0 whatever the grid says, so it never prints. Its error is still
      // measured against level 0 and passed on.
      const uint8_t code = *l.sample ? cell[i] : 0;
      const int32_t level = code & fieldOnes;
      l.h = ed::Sat16(R[i] - pl.levels[2 * level + 1]);
      l.acc |= code & field;
      l.mask |= field;
      l.fwd = l.w[0] * l.h;
      // Finishes the entry two columns behind, whose three shares are now known: w[3] from this
      // column, w[2] from the last and w[1] from its own. That entry has already been read, so one
      // line buffer serves for both input and output. Saturation keeps a large sum from changing
      // sign in 16 bits.
      l.line[forward ? k : k + 4] = ed::Sat16(l.w[3] * l.h + l.back1 + l.below2);
      l.below2 = l.below1;
      l.below1 = l.w[1] * l.h;
      l.back1 = l.w[2] * l.h;
      l.sample += l.sstep;
    }
    // The last field of a byte is the lowest one going right and the highest one going left. The
    // end of the span also flushes, for a byte only partly covered.
    const bool byteEnds = forward ? shift == 0 : shift == 8 - bits;
    if (byteEnds || n == count - 1) {
      for (int i = 0; i < 2; ++i) {
        Lane& l = lanes[i];
        uint8_t& out = dst[i][byteIndex];
        // Bits outside the span keep what the destination held; a fully covered byte is stored
        // without using the old one.
        out = l.mask == 0xFF ? l.acc : uint8_t((out & ~l.mask) | l.acc);
        l.acc = l.mask = 0;
      }
      byteIndex += step;
    }
  }
  for (int i = 0; i < 2; ++i) {
    Lane& l = lanes[i];
    // The last two columns still lack shares from columns past the span. The last error stands in
    // for those, so no weight is lost at the edge. The third entry keeps the forward share for a
    // following line in the other direction.
    const int32_t one = ed::Sat16(l.below2 + l.w[2] * l.h + l.w[3] * l.h);
    const int32_t two = ed::Sat16(l.w[1] * l.h + l.w[2] * l.h + l.w[3] * l.h);
    const int32_t three = ed::Sat16(l.w[0] * l.h);
    if (forward) {
      const int32_t L = x + count - 1;
      l.line[L + 1] = int16_t(one), l.line[L + 2] = int16_t(two), l.line[L + 3] = int16_t(three);
    } else {
      l.line[x + 3] = int16_t(one), l.line[x + 2] = int16_t(two), l.line[x + 1] = int16_t(three);
    }
  }
}

// Reads the marker before touching any handle, since a second plane's block is one word long and
// has no fields behind it. Also serves Init's failures, when only part of the state is built.
void FreeState(MemHandle* h) {
  auto* s = static_cast<VectorEdState*>(MemLock(h));
  if (s && s->marker == 0) {
    MemFree(&s->planes[0].noise);
    MemFree(&s->planes[1].noise);
    MemFree(&s->codes);
    MemFree(&s->scratch);
  }
  MemFree(h);
}

}  // namespace

int16_t VectorEdInitVector(int32_t plane, const HtCommonParams* common, const HtPlaneRecord* records,
                           MemHandle* instance) {
  if (!common || !records || !instance || plane < 0 || plane >= kHtPlanes) return kBad;
  *instance = MemHandle{};
  const void* own = MemLock(const_cast<MemHandle*>(&records[plane].table));
  Form forms[2];
  if (!ReadForm(own, &forms[0])) return kBad;
  const uint8_t* list = forms[0].list;
  // The second plane needs only its own table to be readable; the checks of the pair run when the
  // first plane is set up.
  if (uint32_t(plane) == list[1]) {
    MemHandle h = MemAlloc(sizeof(uint32_t));
    if (MemIsEmpty(&h)) return kNoMemory;
    *static_cast<uint32_t*>(MemLock(&h)) = 1;
    *instance = h;
    return kOk;
  }
  if (uint32_t(plane) != list[0]) return kBad;
  const void* blocks[2] = {own, MemLock(const_cast<MemHandle*>(&records[list[1]].table))};
  if (!ReadForm(blocks[1], &forms[1])) return kBad;
  for (int i = 0; i < 2; ++i)
    if (!CheckPlane(list[i], common, records[list[i]])) return kBad;
  const HtPlaneRecord& r0 = records[list[0]];
  const HtPlaneRecord& r1 = records[list[1]];
  if (r0.bitsPerPixel != r1.bitsPerPixel || r0.levels != r1.levels) return kBad;
  if (!CheckCurveSet(common->curveSet)) return kBad;

  // The struct already holds one entry of lines, and both error lines of width + 4 entries follow
  // it in the same block. The sum is taken in 64 bits so that a huge width is refused instead of
  // wrapping.
  const uint64_t bytes = sizeof(VectorEdState) + 2 * 2 * (uint64_t(common->maxWidth) + 4);
  if (bytes > 0x7FFFFFFF) return kBad;
  MemHandle h = MemAlloc(uint32_t(bytes));
  if (MemIsEmpty(&h)) return kNoMemory;
  auto* s = static_cast<VectorEdState*>(MemLock(&h));
  // The block does not keep its handle: its first word is the marker.
  memset(s, 0, sizeof(MemHandle));
  auto fail = [&h](int16_t status) {
    FreeState(&h);
    return status;
  };
  s->width = common->maxWidth;
  s->errorLines[0] = s->lines;
  s->errorLines[1] = s->lines + s->width + 4;
  s->policy = (r0.flags & kHtFlagNeverReset) ? -1 : int32_t(common->pageLength);
  for (int i = 0; i < 2; ++i) {
    PairPlane& pl = s->planes[i];
    const Form& f = forms[i];
    pl.plane = list[i];
    if (int16_t r = ReadNoise(f.noise, &pl)) return fail(r);
    if (!ReadWeights(f.cof, &pl) || !ReadLevels(f.thande, &pl)) return fail(kBad);
    if (int16_t r = ReadGrid(f.grid, s)) return fail(r);
    if (int16_t r = ReadPairThresholds(f.thresholds, s)) return fail(r);
    if (!BuildTone(common->curveSet, &pl)) return fail(kBad);
  }
  // Form 0 has no pair thresholds, so zeros take their place and the threshold drops out of the
  // quantiser index. The first plane's table alone decides this, even if the partner brought a
  // table.
  if (forms[0].form == 0) {
    s->thresholdCount = 2;
    memset(s->pairThresholds, 0, sizeof s->pairThresholds);
  }
  if (s->dimensions != 2 || s->thresholdCount != 2) return fail(kBad);
  // The pair threshold index adds both tones on the first plane's scale.
  if (s->planes[0].E != s->planes[1].E) return fail(kBad);
  const uint32_t bits = r0.bitsPerPixel;
  for (int i = 0; i < 2; ++i) {
    // Has to wait until both tables are read, as the grid may come from either one.
    if (s->binCounts[i] < 2) return fail(kBad);
    BuildQuantiser(&s->planes[i], s->bins[i], s->binCounts[i]);
  }
  s->patternCount = 4;
  for (int i = 0; i < 4; ++i) s->pattern[i] = uint8_t(ed::kPatterns[list[0] % 4][i]);
  auto* codes = static_cast<uint8_t*>(MemLock(&s->codes));
  const uint32_t cells = uint32_t(s->binCounts[0]) * s->binCounts[1];
  const uint32_t fieldOnes = (1u << std::min(bits, 8u)) - 1;
  // Codes alternate between the planes, so c & 1 tells whose limit applies. Checking here keeps
  // the kernel's look-up of a level's value within levels. Each code is then repeated through its
  // byte, so with 2 bits level 2 becomes 0xAA and the kernel only masks.
  for (uint32_t c = 0; c < 2 * cells; ++c) {
    const uint32_t level = codes[c] & fieldOnes;
    if (int32_t(level) >= s->planes[c & 1].L) return fail(kBad);
    codes[c] = ed::Repeat(level, bits);
  }
  switch (bits) {
    case 1:
      s->kernels[0] = Kernel_<1, false>, s->kernels[1] = Kernel_<1, true>;
      break;
    case 2:
      s->kernels[0] = Kernel_<2, false>, s->kernels[1] = Kernel_<2, true>;
      break;
    case 4:
      s->kernels[0] = Kernel_<4, false>, s->kernels[1] = Kernel_<4, true>;
      break;
    default:
      return fail(kBad);
  }
  s->scratch = MemAlloc(uint32_t((uint64_t(s->width) * bits + 7) / 8 + 1));
  if (MemIsEmpty(&s->scratch)) return fail(kNoMemory);
  *instance = h;
  return kOk;
}

// One call on the first plane's instance does the work for both planes; the call on the marker
// returns without doing anything. starts and ends are indexed by plane number and are both read
// and written.
int16_t VectorEdProcessVector(const uint8_t* const* sources, uint8_t* const* destinations, int32_t* ends,
                              int32_t* starts, int32_t y, int32_t stride, MemHandle* instance) {
  auto* s = instance ? static_cast<VectorEdState*>(MemLock(instance)) : nullptr;
  if (!s) return kNoMemory;
  if (s->marker == 1) return kOk;
  if (!sources || !destinations || !ends || !starts || stride < 0) return kBad;
  int32_t from = INT32_MAX, to = INT32_MIN;
  bool present[2];
  for (int i = 0; i < 2; ++i) {
    const uint32_t p = s->planes[i].plane;
    // A plane is either there with source and destination or absent with neither and an empty
    // span. A half-given plane is an error.
    present[i] = sources[p] && destinations[p];
    if (!present[i]) {
      if (sources[p] || destinations[p] || starts[p] != ends[p]) return kBad;
      continue;
    }
    if (starts[p] < 0 || starts[p] > ends[p] || uint32_t(ends[p]) > s->width) return kBad;
    // The kernel covers the union of both spans: 10 to 40 and 30 to 90 give 10 to 90. Each present
    // plane's source must therefore be readable over the whole union.
    if (starts[p] < ends[p]) from = std::min(from, starts[p]), to = std::max(to, ends[p]);
  }
  // The unsigned cast makes negative line numbers work: -1 maps to 3, the line before 0 in the
  // pattern.
  const Kernel kernel = s->kernels[s->pattern[uint32_t(y) % 4]];
  if (!kernel) return kBad;
  // Comes before the span test, so that an empty line also resets the errors when due and moves
  // lastLine on.
  if (!ed::KeepsErrorLine(s->policy, s->lastLine, y)) memset(s->lines, 0, 2 * 2 * (size_t(s->width) + 4));
  s->stride = stride;
  s->lastLine = y;
  if (from < to) {
    // A plane without a line takes white samples and writes to scratch.
    static const uint8_t white[1] = {0};
    const uint8_t* src[2];
    uint8_t* dst[2];
    int32_t strides[2];
    for (int i = 0; i < 2; ++i) {
      const uint32_t p = s->planes[i].plane;
      src[i] = present[i] ? sources[p] : white;
      strides[i] = present[i] ? stride : 0;
      dst[i] = present[i] ? destinations[p] : static_cast<uint8_t*>(MemLock(&s->scratch));
    }
    kernel(s, src, strides, dst, to - from, from, y);
    for (int i = 0; i < 2; ++i) {
      const uint32_t p = s->planes[i].plane;
      // Both planes report the joined span, the absent one as well, because the kernel may have
      // put dots anywhere in it.
      starts[p] = from;
      ends[p] = to;
    }
  }
  return kOk;
}

// Accepts a null or empty instance, and works for the state and the marker alike.
int16_t VectorEdTerm(MemHandle* instance) {
  if (instance && !MemIsEmpty(instance)) FreeState(instance);
  return kOk;
}

// Gives a look at the built table: index is the value plus 128. A marker instance has no tables
// and is refused, and bin is then left as it was.
bool VectorEdQuantiser(MemHandle* instance, int32_t which, int32_t index, int32_t* bin) {
  auto* s = instance ? static_cast<VectorEdState*>(MemLock(instance)) : nullptr;
  if (!s || s->marker || which < 0 || which > 1 || index < 0 || index > 511) return false;
  *bin = s->planes[which].quantiser[index];
  return true;
}

bool VectorEdTone(MemHandle* instance, int32_t which, int32_t index, int32_t* value) {
  auto* s = instance ? static_cast<VectorEdState*>(MemLock(instance)) : nullptr;
  if (!s || s->marker || which < 0 || which > 1 || index < 0 || index > 255) return false;
  *value = s->planes[which].tone[index];
  return true;
}
