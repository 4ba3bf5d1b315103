// Ordered dither (methods 0 and 1): each sample is compared with one entry
// of an 8 x 8 matrix (16 x 8 for double dots) whose 12-bit thresholds were
// turned into 8-bit input levels through the plane's inverse tone curve.
// For a stride of 1 the 1-bit kernel compares 16 samples at a time with
// SSE2 and turns the comparison mask into two output bytes; other strides
// and the 2-bit kernels take the plain path (bench/bench_halftone,
// BM_HtOurs/dither).
#include <emmintrin.h>

#include <cstring>

#include "halftone.h"
#include "htblock.h"
#include "methods.h"

namespace {

// Turns one plane's samples into 1- or 2-bit pixels by comparing them with a repeating threshold
// matrix, or prepares that matrix for export instead. DitherInit chooses between the two by the
// plane flags: one path builds a Prepared matrix and a kernel for DitherProcess, the other
// converts a copy of the table block for DitherExport. Both keep their result behind the same
// matrix handle, and the exported field tells which layout it holds. No error passes between
// pixels or lines, so spans can be processed in any order once Init has succeeded.
constexpr int16_t kOk = 0;
constexpr int16_t kBad = -128;
constexpr int16_t kNoMemory = -108;

// Rows hold 8-bit input levels widened to 16 bits. Columns from width on are not filled.
struct Prepared {
  MemHandle self;
  int32_t width;  // 8 or 16
  uint16_t rows[8][16];
};

using Kernel = void (*)(const Prepared* m, const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t y,
                        int32_t stride);

struct DitherState {
  MemHandle self;
  Kernel kernel;
  MemHandle matrix;  // Prepared, or the prepared HTDTM000 block in the export path
  uint32_t exported;
};

// The block must be one 8 x 8 matrix of signed 16-bit entries on 0 to 4080.
// Array data may lie at any offset of a block: entries are read and
// written through Entry and SetEntry.
const uint8_t* CheckDither(const void* block, int32_t* adjust) {
  int32_t w, h, m, min, max;
  uint32_t d = 0;
  if (!block || !HtHasName(block, "HTDTM000") || HtItemCount(block) != 8 || !HtGetInteger(block, 1, &w) ||
      !HtGetInteger(block, 2, &h) || !HtGetInteger(block, 3, &m) || !HtGetInteger(block, 4, adjust) ||
      !HtGetInteger(block, 5, &min) || !HtGetInteger(block, 6, &max))
    return nullptr;
  if (w != 8 || h != 8 || m != 1 || min != 0 || max != 4080) return nullptr;
  const void* a = HtGetArray(block, 7, &d);
  if (!a || d != HtArrayDescriptor(true, 2, 64)) return nullptr;
  return static_cast<const uint8_t*>(a);
}

// Copies the bytes because a direct 16-bit read could be misaligned.
int32_t Entry(const uint8_t* e, int i) {
  int16_t v;
  memcpy(&v, e + 2 * i, 2);
  return v;
}

void SetEntry(uint8_t* e, int i, int16_t v) { memcpy(e + 2 * i, &v, 2); }

// Inverts when 0x100 is set alone, or when 0x200 is set alone on an object plane. With both bits
// set the levels are kept as they are.
bool Invert(uint32_t flags) {
  uint32_t f = flags & 0x300;
  return f == 0x100 || (f == 0x200 && (flags & kHtFlagObject));
}

// Entries index the 4096-entry inverse curve; any outside it is refused.
bool MapEntry(int32_t e, const uint8_t* inverse, bool invert, uint16_t* out) {
  if (e < 0 || e > 4095) return false;
  *out = uint16_t(invert ? 255 - inverse[e] : inverse[e]);
  return true;
}

// Rewrites one pixel and keeps its neighbours in the byte. Pixel 5 at 2 bits starts at bit 10, so
// it goes into byte 1 with shift 4 and mask 0x30.
inline void Put(uint8_t* dst, int64_t p, uint32_t bits, uint32_t code) {
  int64_t bit = p * bits;
  uint32_t shift = uint32_t(8 - bits - (bit & 7));
  uint8_t mask = uint8_t(((1u << bits) - 1) << shift);
  dst[bit >> 3] = uint8_t((dst[bit >> 3] & ~mask) | ((code << shift) & mask));
}

// Mirrors the byte by swapping nibbles, then pairs, then single bits. The comparison mask has the
// first sample in bit 0, while the line wants it in bit 7.
uint8_t Reverse(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void OneBit(const Prepared* m, const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t y, int32_t stride) {
  uint8_t t[8];
  for (int c = 0; c < 8; ++c) t[c] = uint8_t(m->rows[y & 7][c]);
  // 64-bit positions keep x + count from overflowing.
  int64_t p = x, end = int64_t(x) + count;
  const uint8_t* s = src;
  // Partial first byte, pixel by pixel.
  while (p < end && (p & 7)) {
    Put(dst, p, 1, *s > t[p & 7]);
    ++p, s += stride;
  }
  if (stride == 1) {
    // SSE2 compares bytes as signed, so flipping the top bit of both sides restores the unsigned
    // order. Sample 200 against threshold 100 becomes 72 against -28, still greater; unflipped it
    // would be -56 against 100.
    const __m128i bias = _mm_set1_epi8(char(0x80));
    alignas(16) uint8_t row[16];
    // After the first loop p is a multiple of 8, so two copies of the 8-entry row line up with any
    // 16 samples taken from here.
    for (int c = 0; c < 16; ++c) row[c] = uint8_t(t[c & 7] ^ 0x80);
    const __m128i th = _mm_load_si128(reinterpret_cast<const __m128i*>(row));
    for (; p + 16 <= end; p += 16, s += 16) {
      __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), bias);
      uint32_t bitsMask = uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi8(v, th)));
      dst[p >> 3] = Reverse(uint8_t(bitsMask));
      dst[(p >> 3) + 1] = Reverse(uint8_t(bitsMask >> 8));
    }
  }
  for (; p + 8 <= end; p += 8) {
    uint8_t out = 0;
    for (int c = 0; c < 8; ++c, s += stride) out = uint8_t(out << 1 | (*s > t[c]));
    dst[p >> 3] = out;
  }
  // The last pixels go through Put, so the rest of their byte is preserved.
  for (; p < end; ++p, s += stride) Put(dst, p, 1, *s > t[p & 7]);
}

template <bool doubleDot>
void TwoBit(const Prepared* m, const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t y, int32_t stride) {
  uint8_t t[16];
  for (int c = 0; c < 16; ++c) t[c] = uint8_t(m->rows[y & 7][c]);
  int64_t p = x, end = int64_t(x) + count;
  const uint8_t* s = src;
  // The high bit is the left dot. Double dots test each half against its own threshold, while
  // single dots test once and give 0 or 2.
  auto code = [&](uint8_t v, int64_t q) -> uint32_t {
    uint32_t c = q & 7;
    return doubleDot ? (v > t[2 * c]) * 2u + (v > t[2 * c + 1]) : (v > t[c]) * 2u;
  };
  // A byte holds four 2-bit pixels, so whole bytes start where p is a multiple of 4.
  while (p < end && (p & 3)) {
    Put(dst, p, 2, code(*s, p));
    ++p, s += stride;
  }
  for (; p + 4 <= end; p += 4) {
    uint8_t out = 0;
    for (int k = 0; k < 4; ++k, s += stride) out = uint8_t(out << 2 | code(*s, p + k));
    dst[p >> 2] = out;
  }
  for (; p < end; ++p, s += stride) Put(dst, p, 2, code(*s, p));
}

}  // namespace

int16_t DitherInit(const HtPlaneParams* p, MemHandle* instance) {
  if (!p || !instance) return kBad;
  *instance = MemHandle{};
  MemHandle h = MemAlloc(sizeof(DitherState));
  if (MemIsEmpty(&h)) return kNoMemory;
  auto* s = static_cast<DitherState*>(MemLock(&h));
  auto fail = [&](int16_t status) {
    // The matrix handle is stored in the state block, so it is freed before that block.
    MemFree(&s->matrix);
    MemFree(&h);
    return status;
  };
  if (HtCheckBits(p->bitsPerPixel, p->levels)) return fail(kBad);
  const uint32_t nibble = (p->flags >> 16) & 0xF;
  uint16_t curve[256];
  uint8_t inverse[4096];
  int32_t adjust = 0;
  // Export path: no kernel is set here, and DitherProcess refuses an instance without one. A
  // missing table has its own status here, while the kernel path reports it as a bad parameter.
  if (p->flags & 0x300) {
    if (!p->table) return fail(kHtNoTable);
    if (nibble) return fail(kBad);
    if (!CheckDither(p->table, &adjust)) return fail(kBad);
    if (HtCurveOfPlane(p->curveSet, p->plane, curve)) return fail(kBad);
    HtInverseCurve(curve, inverse);
    uint32_t size = HtBlockSize(p->table);
    s->matrix = MemAlloc(size);
    if (MemIsEmpty(&s->matrix)) return fail(kNoMemory);
    auto* copy = static_cast<uint8_t*>(MemLock(&s->matrix));
    // The table belongs to the caller and is const, so its entries are converted in a copy.
    // CheckDither then runs again to find the entries within that copy.
    memcpy(copy, p->table, size);
    auto* e = const_cast<uint8_t*>(CheckDither(copy, &adjust));
    const bool invert = Invert(p->flags);
    for (int i = 0; i < 64; ++i) {
      int32_t v = Entry(e, i);
      // With the top bit of adjust set, entries from 2048 up drop by 16, one input level in 255:
      // 2048 becomes 2032 and 2047 stays. This has to happen before the curve lookup.
      if ((uint32_t(adjust) & 0x80000000u) && v >= 2048) v -= 16;
      uint16_t out;
      if (!MapEntry(v, inverse, invert, &out)) return fail(kBad);
      SetEntry(e, i, int16_t(out));
    }
    s->exported = 1;
    *instance = h;
    // Success returns the block size as the status instead of 0. DitherExport writes that many
    // bytes, so its buffer must be at least as large.
    return int16_t(size);
  }
  const uint8_t* e = CheckDither(p->table, &adjust);
  if (!e) return fail(kBad);
  if (HtCurveOfPlane(p->curveSet, p->plane, curve)) return fail(kBad);
  HtInverseCurve(curve, inverse);
  int32_t work[8][16];
  int32_t width;
  if (nibble == 0) {
    width = 8;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        int32_t v = Entry(e, 8 * r + c);
        work[r][c] = (uint32_t(adjust) & 0x80000000u) && v >= 2048 ? v - 16 : v;
      }
  } else if (nibble == 1 || nibble == 2) {
    // Splits each entry into a threshold per half dot, one for the lower half of the range and one
    // 2032 higher. An entry of 100 gives 50 and 2082, and 4080 gives 2040 and 4072, still inside
    // the curve. Nibble 1 puts the lower one on the left dot, so that dot comes on first; nibble 2
    // swaps them. The adjust bit is not applied here.
    width = 16;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        int32_t half = Entry(e, 8 * r + c) / 2;
        work[r][2 * c] = nibble == 1 ? half : half + 2032;
        work[r][2 * c + 1] = nibble == 1 ? half + 2032 : half;
      }
  } else {
    return fail(kBad);
  }
  s->matrix = MemAlloc(sizeof(Prepared));
  if (MemIsEmpty(&s->matrix)) return fail(kNoMemory);
  auto* m = static_cast<Prepared*>(MemLock(&s->matrix));
  m->width = width;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < width; ++c)
      if (!MapEntry(work[r][c], inverse, false, &m->rows[r][c])) return fail(kBad);
  int16_t ratio = HtResolutionRatio(p->resolution);
  int32_t want;
  if (ratio < 0) return fail(kBad);  // unequal vertical resolutions
  if (ratio == 0) {
    if (p->bitsPerPixel != 1) return fail(kBad);
    s->kernel = OneBit, want = 8;
  } else if (p->bitsPerPixel != 2) {
    // The double- and single-dot kernels write 2-bit pixels, which only a
    // 2-bit plane's line holds.
    return fail(kBad);
  } else if (p->flags & 1) {
    s->kernel = TwoBit<false>, want = 8;
  } else {
    s->kernel = TwoBit<true>, want = 16;
  }
  // The matrix layout comes from the flags and the kernel from the resolution, so they can
  // disagree. An 8-column matrix must not reach the double-dot kernel, which reads 16 columns.
  if (width != want) return fail(kBad);
  *instance = h;
  return kOk;
}

int16_t DitherProcess(const uint8_t* source, uint8_t* destination, int32_t count, int32_t x, int32_t y, int32_t stride,
                      MemHandle* instance) {
  auto* s = instance ? static_cast<DitherState*>(MemLock(instance)) : nullptr;
  if (!s || !s->kernel) return kBad;
  if (count == 0) return kOk;
  // The instance keeps no line width, so the caller must ensure that the destination holds pixels
  // up to x + count.
  if (count < 0 || x < 0 || !source || !destination) return kBad;
  s->kernel(static_cast<const Prepared*>(MemLock(&s->matrix)), source, destination, count, x, y, stride);
  return kOk;
}

int16_t DitherTerm(MemHandle* instance) {
  auto* s = instance ? static_cast<DitherState*>(MemLock(instance)) : nullptr;
  if (s) MemFree(&s->matrix);
  if (instance) MemFree(instance);
  return kOk;
}

int16_t DitherExport(void* buffer, MemHandle* instance) {
  auto* s = instance ? static_cast<DitherState*>(MemLock(instance)) : nullptr;
  // Only the export path leaves a block here; a Prepared matrix has no block size to read.
  if (!s || !s->exported || !buffer) return kBad;
  const void* block = MemLock(&s->matrix);
  memcpy(buffer, block, HtBlockSize(block));
  return kOk;
}

bool DitherRow(MemHandle* instance, int32_t row, uint16_t* entries, int32_t* width) {
  auto* s = instance ? static_cast<DitherState*>(MemLock(instance)) : nullptr;
  if (!s || s->exported || row < 0 || row > 7) return false;
  auto* m = static_cast<const Prepared*>(MemLock(&s->matrix));
  *width = m->width;
  // Writes width entries, so the buffer needs room for 16 when the matrix is for double dots.
  memcpy(entries, m->rows[row], 2 * size_t(m->width));
  return true;
}
