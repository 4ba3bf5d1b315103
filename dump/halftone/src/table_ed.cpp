// Table error diffusion (methods 2 and 3). Every pixel is one look-up in a
// 512-entry table whose entries hold the output code and the quantisation
// error already multiplied by the four weights 7, 5, 3 and 1 (sixteenths),
// so the pixel loop has only additions, shifts and masks. Output fields are
// gathered into a byte in a register and stored once per byte; only the
// span's first and last bytes are merged with what is there
// (bench/bench_halftone, BM_HtOurs/table_ed).
#include <cstring>

#include "edcommon.h"
#include "halftone.h"
#include "htblock.h"
#include "methods.h"

namespace {

constexpr int16_t kOk = 0;
constexpr int16_t kBad = -128;
constexpr int16_t kNoMemory = -108;

struct EdTableEntry {
  int16_t w7, w5, w3, w1;
  uint8_t code;
  uint8_t spare;
};
static_assert(sizeof(EdTableEntry) == 10);

struct TableEdState;
using Kernel = void (*)(TableEdState* s, const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t stride);

struct TableEdState {
  MemHandle self;
  Kernel kernels[2];  // backward, forward
  uint32_t errorLength;
  int32_t policy;
  int32_t lastLine;
  uint16_t patternLength;
  uint16_t pattern[4];
  EdTableEntry table[512];
  uint16_t curve[256];
  int16_t errorLine[1];  // errorLength entries
};

void SetEntry(EdTableEntry* e, int32_t level, int32_t error, uint32_t bits) {
  e->w7 = ed::Sat16(7 * error);
  e->w5 = ed::Sat16(5 * error);
  e->w3 = int16_t(ed::Sat16(3 * error) & ~1);
  e->w1 = ed::Sat16(error);
  e->code = ed::Repeat(uint32_t(level), bits);
  e->spare = uint8_t(level);  // the level, for method 3's passes and tests
}

void BuildMethod2(EdTableEntry* table, int32_t L, uint32_t bits, int32_t* remainder) {
  const int32_t F = ((256 - L) / 2) / (L - 1);
  int32_t R = (256 - L) % (2 * L - 2);
  *remainder = R;
  const int32_t tail = R > 0 ? 1 : 0;
  int32_t m = 0, u = 0, t = F;
  for (int32_t i = 0; i < 512; ++i) {
    int32_t level, value;
    if (i > 255 + F) {
      level = 0;
      value = i > 511 - F - tail ? 512 : i;
    } else {
      if (i > t && m < L - 1) {
        ++m;
        u = t + F + 1;
        t = t + 2 * F + 1;
        // The remainder widens the level steps by one unit each while it
        // lasts; the last step takes what is left, so the top level's value
        // is 255.
        int32_t units = m == L - 1 ? R : (R > 0 ? 1 : 0);
        u += units;
        t += units;
        R -= units;
      }
      level = m;
      value = m ? u : 0;
    }
    SetEntry(&table[i], level, i - value, bits);
  }
}

void BuildMethod3(EdTableEntry* table, int32_t L, uint32_t bits) {
  int32_t R;
  BuildMethod2(table, L, bits, &R);
  if (L < 4) return;
  const int32_t z = R == 0 ? 1 : 0;
  for (int32_t i = 0; i < 512; ++i) {
    int32_t level = table[i].spare;
    int32_t e = table[i].w1;
    if (level == 1) {
      const int32_t C = -19 - i - z;
      const int32_t from[7] = {-20, -10, -5, 0, 5, 10, 20};
      const int32_t to[7] = {C - 20, C, C + 10, C + 20, C + 30, C + 40, C + 60};
      bool hit = false;
      for (int k = 0; k < 7; ++k)
        if (e == from[k]) e = to[k], hit = true;
      if (hit) level = 2;
    }
    if (level == 2) {
      const int32_t from[7] = {-20, -10, -5, 0, 5, 10, 20};
      const int32_t to[7] = {(i + 20) / 2 - 19 - z, (i + 10) / 2 - 9 - z,  (i + 5) / 2 - 4 - z,  i / 2 + 1 - z,
                             (i - 5) / 2 + 6 - z,   (i - 10) / 2 + 11 - z, (i - 20) / 2 + 21 - z};
      bool hit = false;
      for (int k = 0; k < 7; ++k)
        if (e == from[k]) e = to[k], hit = true;
      if (hit) level = 1;
    }
    if (level != table[i].spare || e != table[i].w1) SetEntry(&table[i], level, e, bits);
  }
}

void BuildDoubled(EdTableEntry* table, bool single) {
  for (int32_t i = 0; i < 512; ++i) {
    int32_t field, error;
    if (single) {
      if (i < 128)
        field = 0, error = i;
      else if (i < 384)
        field = 2, error = i - 255;
      else
        field = 0, error = i - 512;
    } else {
      if (i < 64)
        field = 0, error = i;
      else if (i < 192)
        field = 2, error = i - 128;
      else if (i < 319)
        field = 3, error = i - 255;
      else if (i < 448)
        field = 0, error = 0;
      else
        field = 0, error = i - 512;
    }
    SetEntry(&table[i], field, error, 2);
  }
}

// One line in one direction at `bits` per pixel. The error entry of the
// column two steps back is finished at each column from registers holding
// the last two columns' weights.
template <uint32_t bits, bool forward>
void Kernel_(TableEdState* s, const uint8_t* src, uint8_t* dst, int32_t count, int32_t x, int32_t stride) {
  constexpr uint32_t perByte = 8 / bits;
  int16_t* line = s->errorLine;
  const EdTableEntry* table = s->table;
  const uint16_t* curve = s->curve;
  int32_t fwd = forward ? line[x + 1] : line[x + count + 2];
  int32_t carry1 = 0, carry2 = 0;
  int32_t w3prev = 0, w5prev = 0, w5prev2 = 0;  // of the column one and two steps back
  int32_t k = forward ? x : x + count - 1;
  const int32_t step = forward ? 1 : -1;
  const uint8_t* sample = forward ? src : src + int64_t(count - 1) * stride;
  const int64_t sstep = forward ? stride : -int64_t(stride);
  int32_t byteIndex = int32_t((uint32_t(k) * bits) >> 3);
  uint8_t acc = 0, mask = 0;
  const EdTableEntry* e = nullptr;
  for (int32_t n = 0; n < count; ++n, k += step, sample += sstep) {
    int16_t v = int16_t(curve[*sample] + fwd + line[k + 2] + carry2);
    carry2 = carry1;
    carry1 = v & 15;
    e = &table[(v >> 4) & 511];
    const uint32_t shift = 8 - bits - ((uint32_t(k) * bits) & 7);
    const uint8_t field = uint8_t(((1u << bits) - 1) << shift);
    acc |= e->code & field;
    mask |= field;
    fwd = e->w7;
    if (forward)
      line[k] = int16_t(e->w1 + w3prev + w5prev2);
    else
      line[k + 4] = int16_t(e->w1 + w3prev + w5prev2);
    w5prev2 = w5prev;
    w5prev = e->w5;
    w3prev = e->w3;
    const bool byteEnds = forward ? shift == 0 : shift == 8 - bits;
    if (byteEnds || n == count - 1) {
      dst[byteIndex] = mask == 0xFF ? acc : uint8_t((dst[byteIndex] & ~mask) | acc);
      acc = 0;
      mask = 0;
      byteIndex += step;
    }
  }
  (void)perByte;
  if (!e) return;
  // Past the span's end the next line's entries are completed as if two
  // more columns with the last error followed.
  if (forward) {
    const int32_t L = x + count - 1;
    line[L + 1] = int16_t(w5prev2 + e->w3 + e->w1);
    line[L + 2] = int16_t(e->w5 + e->w3 + e->w1);
    line[L + 3] = e->w7;
  } else {
    line[x + 3] = int16_t(w5prev2 + e->w3 + e->w1);
    line[x + 2] = int16_t(e->w5 + e->w3 + e->w1);
    line[x + 1] = e->w7;
  }
}

}  // namespace

int16_t TableEdInit(const HtPlaneParams* p, MemHandle* instance) {
  if (!p || !instance) return kBad;
  *instance = MemHandle{};
  const uint64_t bytes = sizeof(TableEdState) + 2 * (uint64_t(p->maxWidth) + 4);
  if (bytes > 0x7FFFFFFF) return kBad;
  MemHandle h = MemAlloc(uint32_t(bytes));
  if (MemIsEmpty(&h)) return kNoMemory;
  auto* s = static_cast<TableEdState*>(MemLock(&h));
  auto refuse = [&h]() {
    MemFree(&h);
    return kBad;
  };
  if (HtCheckBits(p->bitsPerPixel, p->levels)) return refuse();
  if (HtCurveOfPlane(p->curveSet, p->plane, s->curve)) return refuse();
  s->errorLength = p->maxWidth + 4;
  s->policy = HtContinuityPolicy(p->flags, p->pageLength);
  if (s->policy == kBad) return refuse();
  s->lastLine = 0;
  s->patternLength = 4;
  memcpy(s->pattern, ed::kPatterns[p->plane % 4], sizeof s->pattern);
  int16_t ratio = HtResolutionRatio(p->resolution);
  if (ratio < 0) return refuse();
  uint32_t bits = p->bitsPerPixel;
  if (ratio == 1) {
    // The doubled table writes 2-bit fields: a plane of another depth has
    // a line too short (or laid out otherwise) for them.
    if (p->bitsPerPixel != 2) return refuse();
    BuildDoubled(s->table, (p->flags & 1) != 0);
    bits = 2;
  } else {
    // The table divides by L - 1.
    if (p->levels < 2) return refuse();
    int32_t R;
    if (p->method == 2)
      BuildMethod2(s->table, int32_t(p->levels), bits, &R);
    else if (p->method == 3)
      BuildMethod3(s->table, int32_t(p->levels), bits);
    else
      return refuse();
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
      return refuse();
  }
  *instance = h;
  return kOk;
}

int16_t TableEdProcess(const uint8_t* source, uint8_t* destination, int32_t count, int32_t x, int32_t y, int32_t stride,
                       MemHandle* instance) {
  auto* s = instance ? static_cast<TableEdState*>(MemLock(instance)) : nullptr;
  if (!s) return kBad;
  // The span must lie inside the error line (width + 4 entries).
  if (count < 0 || x < 0 || int64_t(x) + count > int64_t(s->errorLength) - 4) return kBad;
  if (count && (!source || !destination)) return kBad;
  if (!ed::KeepsErrorLine(s->policy, s->lastLine, y)) memset(s->errorLine, 0, 2 * size_t(s->errorLength));
  if (count) s->kernels[s->pattern[uint32_t(y) % 4]](s, source, destination, count, x, stride);
  s->lastLine = y;
  return kOk;
}

int16_t TableEdTerm(MemHandle* instance) {
  if (instance) MemFree(instance);
  return kOk;
}

// For tests: the quantisation table of a fresh instance.
extern "C++" bool TableEdEntry(MemHandle* instance, int32_t index, int32_t* level, int32_t* error) {
  auto* s = instance ? static_cast<TableEdState*>(MemLock(instance)) : nullptr;
  if (!s || index < 0 || index > 511) return false;
  *level = s->table[index].spare;
  *error = s->table[index].w1;
  return true;
}
