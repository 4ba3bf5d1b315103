// Variable-coefficient error diffusion (method 5): the four diffusion
// weights and a threshold offset come per pixel from a record chosen by the
// input level, and a tiled noise pattern moves the threshold. Values are in
// units of 2^-S of a level, S fixed by the weights' common sum, so the
// division by the sum is a shift and the carried remainder a mask. Even
// lines are scanned backward, odd lines forward (bench/bench_halftone,
// BM_HtOurs/coef_ed).
#include <cstring>

#include "edcommon.h"
#include "halftone.h"
#include "htblock.h"
#include "methods.h"

namespace {

// Turns one plane's 8-bit samples into packed 1-, 2- or 4-bit fields by error diffusion.
// CoefEdInit checks the table block and folds it, the tone curve and the output levels into one
// CoefEdState behind a handle. CoefEdProcess picks a kernel by line parity and runs it over a
// span; CoefEdTerm frees the state. The state's error line carries what one line leaves to the
// next, so Init must succeed first and calls on one instance must not overlap. A jump in y clears
// the error line unless the continuity policy keeps it.
constexpr int16_t kOk = 0;
constexpr int16_t kBad = -128;
constexpr int16_t kNoMemory = -108;

// The code has its level repeated across the byte, so masking it with a field gives the right bits
// at any pixel position. The value is the 0 to 255 intensity the level stands for, which is
// subtracted to get the error.
struct OutEntry {
  uint8_t code;
  uint8_t level;
  int16_t value;
};
// The weights go, in order, to the next pixel of the scan, then on the following line to the same
// column, one column back and two columns back. The offset is subtracted from the level before the
// output lookup, so a positive one delays the dot.
struct LevelRecord {
  int8_t offset;
  uint8_t c[4];
};
static_assert(sizeof(LevelRecord) == 5);

struct CoefEdState;
using Kernel = void (*)(CoefEdState* s, const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t y,
                        int32_t stride);

struct CoefEdState {
  MemHandle self;
  Kernel kernels[2];  // even lines (backward), odd lines (forward)
  uint32_t errorLength;
  int32_t policy;
  int32_t lastLine;
  int32_t tone[256];
  int32_t noiseColumns, noiseRows;
  MemHandle noise;
  OutEntry output[1024];  // 0..639, then -384..-1
  uint16_t S, mask;
  LevelRecord records[256];
  // The error for column j lies at index j + 2. The four extra entries leave room for two columns
  // on either side of the line.
  int16_t errorLine[1];  // errorLength entries
};

// Pairs of column step and line step, one per weight. The kernel has these positions built in, so
// a table with other neighbours is refused.
const int8_t kNeighbours[8] = {1, 0, 0, 1, -1, 1, -2, 1};

// HTEDCOFTBL000: noise, weights and threshold offsets.
int16_t ReadTable(const void* t, CoefEdState* s) {
  if (!t || !HtHasName(t, "HTEDCOFTBL000") || HtItemCount(t) != 4) return kBad;
  const void* noise = HtGetNested(t, 1);
  const void* cof = HtGetNested(t, 2);
  const void* thr = HtGetNested(t, 3);
  if (!cof || !HtHasName(cof, "HTEDCOF000") || HtItemCount(cof) != 6 || !ed::IntegerIs(cof, 1, 4) ||
      !ed::IntegerIs(cof, 2, 0))
    return kBad;
  int8_t neighbours[8];
  if (!ed::ExactArray(cof, 3, HtArrayDescriptor(true, 1, 8), neighbours) ||
      memcmp(neighbours, kNeighbours, sizeof neighbours))
    return kBad;
  uint32_t d = 0;
  const auto* sets = static_cast<const uint8_t*>(HtGetArray(cof, 4, &d));
  if (!sets || HtArraySigned(d) || HtArrayElementBytes(d) != 1 || HtArrayCount(d) == 0 || HtArrayCount(d) % 4)
    return kBad;
  const uint32_t setCount = HtArrayCount(d) / 4;
  uint8_t setOf[256];
  int8_t offsets[256];
  if (!ed::ExactArray(cof, 5, HtArrayDescriptor(false, 1, 256), setOf)) return kBad;
  if (!thr || !HtHasName(thr, "HTTHRESHOLD001") || HtItemCount(thr) != 3 || !ed::IntegerIs(thr, 1, 0) ||
      !ed::ExactArray(thr, 2, HtArrayDescriptor(true, 1, 256), offsets))
    return kBad;
  // The sum must be a power of two from 2 to 256: 16 gives S = 4, while 24 matches no shift and is
  // refused.
  const uint32_t sum = uint32_t(sets[0]) + sets[1] + sets[2] + sets[3];
  int32_t S = 0;
  for (int32_t n = 1; n <= 8; ++n)
    if (sum == 1u << n) S = n;
  if (!S) return kBad;
  // One S serves the whole table, so a set with another sum would gain or lose error at each pixel
  // that used it.
  for (uint32_t k = 1; k < setCount; ++k)
    if (uint32_t(sets[4 * k]) + sets[4 * k + 1] + sets[4 * k + 2] + sets[4 * k + 3] != sum) return kBad;
  for (int i = 0; i < 256; ++i) {
    if (setOf[i] >= setCount) return kBad;
    s->records[i].offset = offsets[i];
    memcpy(s->records[i].c, sets + 4 * setOf[i], 4);
  }
  s->S = uint16_t(S);
  s->mask = uint16_t((1u << S) - 1);
  const void* values = ed::NoiseOf(noise, 1, &s->noiseColumns, &s->noiseRows, &d);
  if (!values) return kBad;
  s->noise = MemAlloc(HtArrayCount(d));
  if (MemIsEmpty(&s->noise)) return kNoMemory;
  memcpy(MemLock(&s->noise), values, HtArrayCount(d));
  return kOk;
}

void Set(OutEntry* e, uint32_t level, int32_t value, uint32_t bits) {
  e->code = ed::Repeat(level, bits);
  e->level = uint8_t(level);
  e->value = int16_t(value);
}

// Gives each index the nearest of L evenly spaced levels. With L = 4 the values are 0, 85, 170 and
// 255, and levels 1, 2 and 3 begin at indices 43, 128 and 213.
void BuildOutput(CoefEdState* s, int32_t L, uint32_t bits) {
  for (int32_t j = 0; j < 1024; ++j) {
    int32_t level = 0;
    // Indices from 640 up stand for negative levels, which get level 0.
    if (j >= 640) {
      level = 0;
    } else if (j >= ed::Boundary(2 * L - 1, L)) {
      level = L - 1;
    } else {
      for (int32_t d = 0; d < 2 * L; ++d)
        if (ed::Boundary(d, L) <= j && j < ed::Boundary(d + 1, L)) level = d / 2;
    }
    Set(&s->output[j], uint32_t(level), ed::Boundary(2 * level + 1, L), bits);
  }
}

// Output for 2-bit fields that hold two dots. Single dots use code 2 alone, from 128 up, worth
// 255. Otherwise code 2 is worth 128 from 64 up and code 3 is worth 255 from 192 up.
void BuildDoubledOutput(CoefEdState* s, bool single) {
  for (int32_t j = 0; j < 1024; ++j) {
    OutEntry* e = &s->output[j];
    if (j >= 640)
      Set(e, 0, 0, 2);
    else if (single)
      j >= 128 ? Set(e, 2, 255, 2) : Set(e, 0, 0, 2);
    else
      j >= 192 ? Set(e, 3, 255, 2) : j >= 64 ? Set(e, 2, 128, 2) : Set(e, 0, 0, 2);
  }
}

template <uint32_t bits, bool forward>
void Kernel_(CoefEdState* s, const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t y, int32_t stride) {
  int16_t* line = s->errorLine;
  const int32_t* tone = s->tone;
  const OutEntry* output = s->output;
  const LevelRecord* records = s->records;
  const int32_t S = s->S, mask = s->mask;
  const int32_t columns = s->noiseColumns;
  const int8_t* noise = static_cast<const int8_t*>(MemLock(&s->noise)) + int64_t(ed::Mod(y, s->noiseRows)) * columns;
  // The noise stays tied to the pixel column in both directions. Backward starts one past the span
  // because it steps before reading: with 16 columns, x 0 and count 20, it starts at 4 and first
  // reads column 3, which is 19 modulo 16.
  int32_t c = ed::Mod(forward ? x : x + count, columns);
  // Picks up the forward error that the previous line, scanned the other way, left just outside
  // this end of the span.
  int32_t fwd = forward ? line[x + 1] : line[x + count + 2];
  int32_t carry1 = 0, carry2 = 0;
  // c1·h and c2·h of the column one step back, c1·h of two steps back.
  int32_t below1 = 0, back1 = 0, below2 = 0;
  int32_t k = forward ? x : x + count - 1;
  const int32_t step = forward ? 1 : -1;
  const uint8_t* sample = forward ? src : src + int64_t(count - 1) * stride;
  const int64_t sstep = forward ? stride : -int64_t(stride);
  int32_t byteIndex = int32_t((uint32_t(k) * bits) >> 3);
  uint8_t acc = 0, fieldMask = 0;
  // Reads a sample before the loop tests count, so the caller must not pass an empty span. The
  // first pixel is averaged with itself.
  int32_t previous = tone[*sample];
  int32_t h = 0;
  const LevelRecord* r = nullptr;
  for (int32_t n = 0; n < count; ++n, k += step, sample += sstep) {
    const int32_t t = tone[*sample];
    // The extra bit of shift averages this tone with the previous one. Tones reach at most 255 <<
    // S, so the index stays within 0 to 255.
    r = &records[(previous + t) >> (S + 1)];
    previous = t;
    // The low S bits lost by the shift to a level come back two pixels later through carry1 and
    // carry2, so rounding does not drift.
    const int32_t f = t + fwd + line[k + 2] + carry2;
    carry2 = carry1;
    carry1 = f & mask;
    int32_t noiseValue;
    if (forward) {
      noiseValue = noise[c];
      if (++c == columns) c = 0;
    } else {
      if (--c < 0) c = columns - 1;
      noiseValue = noise[c];
    }
    const int32_t level = f >> S;
    // The mask maps a negative index to the upper part of the table: -5 becomes 1019. A zero
    // sample takes entry 0 whatever error has gathered, so blank input prints no dot, but its
    // error still spreads.
    const OutEntry* o = *sample ? &output[(level - r->offset - noiseValue) & 1023] : &output[0];
    // Only extreme tables reach errors past 16 bits; they saturate, so the
    // products below stay within 32 bits.
    h = ed::Sat16(level - o->value);
    const uint32_t shift = 8 - bits - ((uint32_t(k) * bits) & 7);
    const uint8_t field = uint8_t(((1u << bits) - 1) << shift);
    acc |= o->code & field;
    fieldMask |= field;
    fwd = r->c[0] * h;
    // This completes the column two steps back, as no later pixel reaches it. Its slot was read
    // two pixels ago, so the new error cannot overwrite one still to be used.
    line[forward ? k : k + 4] = ed::Sat16(r->c[3] * h + back1 + below2);
    below2 = below1;
    below1 = r->c[1] * h;
    back1 = r->c[2] * h;
    const bool byteEnds = forward ? shift == 0 : shift == 8 - bits;
    if (byteEnds || n == count - 1) {
      // A partly covered byte is merged so that pixels outside the span survive. With 1-bit fields
      // and x = 3 the first byte's mask is 0x1F, which keeps the top three pixels.
      dst[byteIndex] = fieldMask == 0xFF ? acc : uint8_t((dst[byteIndex] & ~fieldMask) | acc);
      acc = 0;
      fieldMask = 0;
      byteIndex += step;
    }
  }
  if (!r) return;
  // Past the end, as if two more columns with the last weights and error
  // followed; the third entry keeps the forward error for a line scanned
  // the other way.
  const int32_t one = ed::Sat16(below2 + r->c[2] * h + r->c[3] * h);
  const int32_t two = ed::Sat16(r->c[1] * h + r->c[2] * h + r->c[3] * h);
  const int32_t three = ed::Sat16(r->c[0] * h);
  if (forward) {
    const int32_t L = x + count - 1;
    line[L + 1] = int16_t(one), line[L + 2] = int16_t(two), line[L + 3] = int16_t(three);
  } else {
    line[x + 3] = int16_t(one), line[x + 2] = int16_t(two), line[x + 1] = int16_t(three);
  }
}

}  // namespace

// The caller's handle is emptied first and filled only on success, so a failed call leaves nothing
// to terminate.
int16_t CoefEdInit(const HtPlaneParams* p, MemHandle* instance) {
  if (!p || !instance) return kBad;
  *instance = MemHandle{};
  // Computed in 64 bits so that a huge width is refused instead of wrapping to a small allocation.
  const uint64_t bytes = sizeof(CoefEdState) + 2 * (uint64_t(p->maxWidth) + 4);
  if (bytes > 0x7FFFFFFF) return kBad;
  MemHandle h = MemAlloc(uint32_t(bytes));
  if (MemIsEmpty(&h)) return kNoMemory;
  auto* s = static_cast<CoefEdState*>(MemLock(&h));
  auto fail = [&](int16_t status) {
    // The noise handle lives inside the block of h, so it has to be freed first.
    MemFree(&s->noise);
    MemFree(&h);
    return status;
  };
  if (HtCheckBits(p->bitsPerPixel, p->levels)) return fail(kBad);
  if (int16_t r = ReadTable(p->table, s)) return fail(r);
  uint16_t curve[256];
  if (HtCurveOfPlane(p->curveSet, p->plane, curve)) return fail(kBad);
  // Needs S from ReadTable. Curve entries are in sixteenths of a level: 4080 becomes 8160 at S = 5
  // and 2040 at S = 3, both 255 levels.
  for (int i = 0; i < 256; ++i) s->tone[i] = s->S >= 4 ? int32_t(curve[i]) << (s->S - 4) : curve[i] >> (4 - s->S);
  s->errorLength = p->maxWidth + 4;
  s->policy = HtContinuityPolicy(p->flags, p->pageLength);
  if (s->policy == kBad) return fail(kBad);
  s->lastLine = 0;
  const int16_t ratio = HtResolutionRatio(p->resolution);
  if (ratio < 0) return fail(kBad);
  uint32_t bits = p->bitsPerPixel;
  if (ratio == 1) {
    if (bits != 2) return fail(kBad);  // 2-bit fields need a 2-bit line
    BuildDoubledOutput(s, (p->flags & 1) != 0);
  } else {
    // A single level would make the divisor in the boundary formula zero.
    if (p->levels < 2) return fail(kBad);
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
    default:
      return fail(kBad);
  }
  *instance = h;
  return kOk;
}

int16_t CoefEdProcess(const uint8_t* source, uint8_t* destination, int32_t count, int32_t x, int32_t y, int32_t stride,
                      MemHandle* instance) {
  auto* s = instance ? static_cast<CoefEdState*>(MemLock(instance)) : nullptr;
  if (!s) return kBad;
  // errorLength less its four spare entries is the maximum width. This bound keeps the kernel's
  // reads and writes inside the error line.
  if (count < 0 || x < 0 || int64_t(x) + count > int64_t(s->errorLength) - 4) return kBad;
  if (count && (!source || !destination)) return kBad;
  const Kernel kernel = s->kernels[y & 1];
  if (!kernel) return kBad;
  // Must run before the kernel, which reads the old errors while it writes the new ones.
  if (!ed::KeepsErrorLine(s->policy, s->lastLine, y)) memset(s->errorLine, 0, 2 * size_t(s->errorLength));
  if (count) kernel(s, source, destination, count, x, y, stride);
  // Recorded for an empty span too, so a line without pixels does not break the sequence.
  s->lastLine = y;
  return kOk;
}

int16_t CoefEdTerm(MemHandle* instance) {
  auto* s = instance ? static_cast<CoefEdState*>(MemLock(instance)) : nullptr;
  if (s) MemFree(&s->noise);
  if (instance) MemFree(instance);
  return kOk;
}

bool CoefEdOutput(MemHandle* instance, int32_t index, int32_t* level, int32_t* value) {
  auto* s = instance ? static_cast<CoefEdState*>(MemLock(instance)) : nullptr;
  if (!s || index < -384 || index > 639) return false;
  *level = s->output[index & 1023].level;
  *value = s->output[index & 1023].value;
  return true;
}
