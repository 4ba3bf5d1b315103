// Threshold-modulated error diffusion (method 4): the 7/5/3/1 diffusion of
// the table method, with a quantisation threshold looked up from the dots
// just placed on the line (an 8-bit history) and, where the table allows,
// raised by a tiled noise pattern. The pixel loop has look-ups, additions,
// shifts and clamps only; output bytes are gathered in a register
// (bench/bench_halftone, BM_HtOurs/threshold_ed).
#include <algorithm>
#include <cstring>

#include "edcommon.h"
#include "halftone.h"
#include "htblock.h"
#include "methods.h"

namespace {

constexpr int16_t kOk = 0;
constexpr int16_t kBad = -128;
constexpr int16_t kNoMemory = -108;

// Lowest and highest index of the two look-up tables, both inclusive. The arrays start at the low
// bound, so an index has that bound subtracted before use; the kernels clamp to these ranges
// instead of testing each access.
constexpr int32_t kOutLow = -384, kOutHigh = 639;  // output table indexes
constexpr int32_t kErrLow = -256, kErrHigh = 255;  // error table indexes

// An error multiplied in advance by its four diffusion weights, in sixteenths.
struct Weights {
  int16_t w7, w5, w3, w1;
};
struct OutEntry {
  uint8_t code;
  uint8_t level;  // the field value, for the history
  // The tone this output stands for; the level minus this value is the error passed on.
  int16_t value;
};
static_assert(sizeof(OutEntry) == 4);

struct ThresholdEdState;
using Kernel = void (*)(ThresholdEdState* s, const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t y,
                        int32_t stride);

// One allocation holds the state and, at its end, the error line, so errorLine must stay the last
// member. The noise has its own block and must be freed before this one. Pairs of kernels and
// tables are indexed by direction, 0 backward and 1 forward.
struct ThresholdEdState {
  MemHandle self;
  Kernel kernels[2];  // backward, forward
  uint32_t errorLength;
  int32_t policy;
  int32_t lastLine;
  uint16_t curve[256];
  uint16_t patternLength;
  uint16_t pattern[4];
  int32_t noiseColumns, noiseRows;
  MemHandle noise;
  Weights errors[kErrHigh - kErrLow + 1];
  OutEntry output[kOutHigh - kOutLow + 1];
  int16_t thresholds[2][256];  // backward, forward
  int16_t noiseOff[2][256];    // backward, forward
  int16_t errorLine[1];        // errorLength entries
};

// HTMDTBL000: the noise, then the thresholds and the noise-off flags, each
// table forward first.
int16_t ReadTable(const void* t, ThresholdEdState* s) {
  if (!t || !HtHasName(t, "HTMDTBL000") || HtItemCount(t) != 4) return kBad;
  const void* noise = HtGetNested(t, 1);
  const void* thr = HtGetNested(t, 2);
  const void* off = HtGetNested(t, 3);
  const uint32_t pair = HtArrayDescriptor(true, 2, 256);
  // Both tables must have the same layout, so one loop checks them.
  for (auto [b, name] : {std::pair{thr, "HTTHRESHOLD000"}, {off, "HTERRISZERO000"}})
    if (!b || !HtHasName(b, name) || HtItemCount(b) != 4 || !ed::IntegerIs(b, 1, 0)) return kBad;
  // Item 2 is the forward table and goes to index 1, because the kernels index with their forward
  // flag.
  if (!ed::ExactArray(thr, 2, pair, s->thresholds[1]) || !ed::ExactArray(thr, 3, pair, s->thresholds[0]) ||
      !ed::ExactArray(off, 2, pair, s->noiseOff[1]) || !ed::ExactArray(off, 3, pair, s->noiseOff[0]))
    return kBad;
  uint32_t d = 0;
  const void* values = ed::NoiseOf(noise, 2, &s->noiseColumns, &s->noiseRows, &d);
  if (!values) return kBad;
  const uint64_t bytes = 2 * uint64_t(HtArrayCount(d));
  // Copied because the instance outlives the table block it was read from.
  s->noise = MemAlloc(uint32_t(bytes));
  if (MemIsEmpty(&s->noise)) return kNoMemory;
  memcpy(MemLock(&s->noise), values, bytes);
  return kOk;
}

void SetOutput(OutEntry* e, uint32_t level, int32_t value, uint32_t bits) {
  e->code = ed::Repeat(level, bits);
  e->level = uint8_t(level);
  e->value = int16_t(value);
}

// The level of index j is the number of even boundaries at or below j, which limits it to L - 1.
// The odd boundary that follows supplies the level's tone.
void BuildOutput(ThresholdEdState* s, int32_t L, uint32_t bits) {
  for (int32_t j = kOutLow; j <= kOutHigh; ++j) {
    int32_t level = 0;
    for (int32_t i = 1; i < L; ++i)
      if (ed::Boundary(2 * i, L) <= j) ++level;
    SetOutput(&s->output[j - kOutLow], uint32_t(level), ed::Boundary(2 * level + 1, L), bits);
  }
}

// Uses 2-bit fields but never field 1. In the three-tone case index 100 gives field 2 with tone
// 128, so a level of 100 passes on an error of -28; the single case has only fields 0 and 2.
void BuildDoubledOutput(ThresholdEdState* s, bool single) {
  for (int32_t j = kOutLow; j <= kOutHigh; ++j) {
    OutEntry* e = &s->output[j - kOutLow];
    if (single)
      j >= 128 ? SetOutput(e, 2, 255, 2) : SetOutput(e, 0, 0, 2);
    else
      j >= 192 ? SetOutput(e, 3, 255, 2) : j >= 64 ? SetOutput(e, 2, 128, 2) : SetOutput(e, 0, 0, 2);
  }
}

// Runs one line in one direction. Column k reads its error from line[k + 2], and the entry for the
// column two steps back is written once its three contributions are known. The offset of two
// leaves room at both ends for the entries outside the span.
template <uint32_t bits, bool forward>
void Kernel_(ThresholdEdState* s, const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t y,
             int32_t stride) {
  int16_t* line = s->errorLine;
  const uint16_t* curve = s->curve;
  // Shifted so that negative indexes can be used directly.
  const OutEntry* output = s->output - kOutLow;
  const Weights* errors = s->errors - kErrLow;
  const int16_t* thresholds = s->thresholds[forward];
  const int16_t* noiseOff = s->noiseOff[forward];
  const int32_t columns = s->noiseColumns;
  const int16_t* noise = static_cast<const int16_t*>(MemLock(&s->noise)) + int64_t(ed::Mod(y, s->noiseRows)) * columns;
  // The backward loop steps the counter before using it, so it starts one column past the span.
  // With 16 noise columns, x 0 and 20 pixels it starts at 4 and first uses column 3, which is 19
  // modulo 16.
  int32_t c = ed::Mod(forward ? x : x + count, columns);
  // The entry just beyond the starting end holds the 7/16 share that a line run in the opposite
  // direction left there.
  int32_t fwd = forward ? line[x + 1] : line[x + count + 2];
  int32_t carry1 = 0, carry2 = 0;
  int32_t w3prev = 0, w5prev = 0, w5prev2 = 0;
  uint32_t history = 0;
  int32_t k = forward ? x : x + count - 1;
  const int32_t step = forward ? 1 : -1;
  const uint8_t* sample = forward ? src : src + int64_t(count - 1) * stride;
  const int64_t sstep = forward ? stride : -int64_t(stride);
  int32_t byteIndex = int32_t((uint32_t(k) * bits) >> 3);
  uint8_t acc = 0, mask = 0;
  const Weights* w = nullptr;
  for (int32_t n = 0; n < count; ++n, k += step, sample += sstep) {
    // The sum cannot wrap: a curve value of at most 4080, 7 * 255, 9 * 255 and a carry of 15 make
    // 8175.
    const int16_t v = int16_t(curve[*sample] + fwd + line[k + 2] + carry2);
    carry2 = carry1;
    // The fraction dropped by the shift is added again two columns later. The shift rounds down,
    // so it also holds for negative sums: -5 gives level -1 and fraction 11.
    carry1 = v & 15;
    const int32_t level = v >> 4;
    // The noise counts, and its counter moves, only where the flag is
    // clear; selected without a branch, as the flags follow the dots.
    const int32_t on = noiseOff[history] == 0;
    int32_t t = thresholds[history];
    if (forward) {
      t += noise[c] & -on;
      c += on;
      c = c == columns ? 0 : c;
    } else {
      c -= on;
      c = c < 0 ? columns - 1 : c;
      t += noise[c] & -on;
    }
    // A zero sample takes the entry for index 0 whatever the threshold and noise say, but its
    // error is still diffused below.
    const OutEntry* o = *sample ? &output[std::clamp(level - t, kOutLow, kOutHigh)] : &output[0];
    w = &errors[std::clamp(level - o->value, kErrLow, kErrHigh)];
    // Keeps the dots in page order in both directions, with the newest at the low end going
    // forward and at the high end going backward. At 2 bits, levels 2 then 3 give 0x0B forward and
    // 0xE0 backward.
    history = forward ? ((history << bits) | o->level) & 0xFF : (history >> bits) | (uint32_t(o->level) << (8 - bits));
    const uint32_t shift = 8 - bits - ((uint32_t(k) * bits) & 7);
    const uint8_t field = uint8_t(((1u << bits) - 1) << shift);
    acc |= o->code & field;
    mask |= field;
    fwd = w->w7;
    line[forward ? k : k + 4] = int16_t(w->w1 + w3prev + w5prev2);
    w5prev2 = w5prev;
    w5prev = w->w5;
    w3prev = w->w3;
    const bool byteEnds = forward ? shift == 0 : shift == 8 - bits;
    if (byteEnds || n == count - 1) {
      // A fully covered byte is stored without reading the destination; a partial one keeps the
      // pixels outside the span.
      dst[byteIndex] = mask == 0xFF ? acc : uint8_t((dst[byteIndex] & ~mask) | acc);
      acc = 0;
      mask = 0;
      byteIndex += step;
    }
  }
  // Only an empty span leaves this null.
  if (!w) return;
  if (forward) {
    // Finishes the last two columns' entries by reusing the last error for the columns beyond the
    // span, then leaves the 7/16 share where a backward line starts.
    const int32_t L = x + count - 1;
    line[L + 1] = int16_t(w5prev2 + w->w3 + w->w1);
    line[L + 2] = int16_t(w->w5 + w->w3 + w->w1);
    line[L + 3] = w->w7;
  } else {
    line[x + 3] = int16_t(w5prev2 + w->w3 + w->w1);
    line[x + 2] = int16_t(w->w5 + w->w3 + w->w1);
    line[x + 1] = w->w7;
  }
}

}  // namespace

// Builds the state in a fresh block and hands the handle over only at the end, so after a failure
// the caller holds an empty handle.
int16_t ThresholdEdInit(const HtPlaneParams* p, MemHandle* instance) {
  if (!p || !instance) return kBad;
  *instance = MemHandle{};
  const uint64_t bytes = sizeof(ThresholdEdState) + 2 * (uint64_t(p->maxWidth) + 4);
  if (bytes > 0x7FFFFFFF) return kBad;
  MemHandle h = MemAlloc(uint32_t(bytes));
  if (MemIsEmpty(&h)) return kNoMemory;
  auto* s = static_cast<ThresholdEdState*>(MemLock(&h));
  // May run before the noise is allocated, so s->noise must read as empty until then.
  auto fail = [&](int16_t status) {
    MemFree(&s->noise);
    MemFree(&h);
    return status;
  };
  if (HtCheckBits(p->bitsPerPixel, p->levels)) return fail(kBad);
  if (HtCurveOfPlane(p->curveSet, p->plane, s->curve)) return fail(kBad);
  if (int16_t r = ReadTable(p->table, s)) return fail(r);
  s->errorLength = p->maxWidth + 4;
  s->policy = HtContinuityPolicy(p->flags, p->pageLength);
  if (s->policy == kBad) return fail(kBad);
  s->lastLine = 0;
  s->patternLength = 4;
  memcpy(s->pattern, ed::kPatterns[p->plane % 4], sizeof s->pattern);
  // The weight of 3 is rounded down to an even number: an error of 5 gives 35, 25, 14 and 5, and
  // -5 gives -35, -25, -16 and -5.
  for (int32_t e = kErrLow; e <= kErrHigh; ++e)
    s->errors[e - kErrLow] = {int16_t(7 * e), int16_t(5 * e), int16_t((3 * e) & ~1), int16_t(e)};
  const int16_t ratio = HtResolutionRatio(p->resolution);
  if (ratio < 0) return fail(kBad);
  uint32_t bits = p->bitsPerPixel;
  if (ratio == 1) {
    // 2-bit fields, which only a 2-bit plane's line holds.
    if (bits != 2) return fail(kBad);
    BuildDoubledOutput(s, (p->flags & 1) != 0);
  } else {
    if (p->levels < 2) return fail(kBad);  // the boundaries divide by 2L - 2
    BuildOutput(s, int32_t(p->levels), bits);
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
    // Depth 8 passes HtCheckBits but has no kernel, so it is refused here.
    default:
      return fail(kBad);
  }
  *instance = h;
  return kOk;
}

// The line number picks the direction from a four-line pattern. Lines must arrive in order, since
// each uses the errors the previous one left.
int16_t ThresholdEdProcess(const uint8_t* source, uint8_t* destination, int32_t count, int32_t x, int32_t y,
                           int32_t stride, MemHandle* instance) {
  auto* s = instance ? static_cast<ThresholdEdState*>(MemLock(instance)) : nullptr;
  if (!s) return kBad;
  // The kernels touch up to four entries past the last column's index, hence the limit of the
  // length minus 4.
  if (count < 0 || x < 0 || int64_t(x) + count > int64_t(s->errorLength) - 4) return kBad;
  if (count && (!source || !destination)) return kBad;
  if (!ed::KeepsErrorLine(s->policy, s->lastLine, y)) memset(s->errorLine, 0, 2 * size_t(s->errorLength));
  if (count) s->kernels[s->pattern[uint32_t(y) % 4]](s, source, destination, count, x, y, stride);
  // Recorded for an empty span too, so the next line's continuity test sees this line as done.
  s->lastLine = y;
  return kOk;
}

int16_t ThresholdEdTerm(MemHandle* instance) {
  auto* s = instance ? static_cast<ThresholdEdState*>(MemLock(instance)) : nullptr;
  // The noise handle is stored inside the instance, so it has to be freed first.
  if (s) MemFree(&s->noise);
  if (instance) MemFree(instance);
  return kOk;
}

// Reads back one output entry by its signed index; index 0 is element 384 of the array.
bool ThresholdEdOutput(MemHandle* instance, int32_t index, int32_t* level, int32_t* value) {
  auto* s = instance ? static_cast<ThresholdEdState*>(MemLock(instance)) : nullptr;
  if (!s || index < kOutLow || index > kOutHigh) return false;
  *level = s->output[index - kOutLow].level;
  *value = s->output[index - kOutLow].value;
  return true;
}
