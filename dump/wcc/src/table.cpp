// The 3-D table: axis index, tetrahedra, interpolation, the caches and the
// colour-matching kernels. Per value the cell, its offsets and the 16.16
// fraction come from a 256-entry index; the tetrahedron is picked by three
// compare bits indexing a table of the six cases, so no data-dependent
// branch sits on the miss path. WccInterpolate is the generic form for any
// output count; the kernels use the fixed-count form of wcc_internal.h,
// which gives the same bytes. A run repeats the previous colour with one
// comparison and probes the cache once on a change (bench/bench_colour_lut).
#include <cstring>

#include "wcc.h"
#include "wcc_internal.h"

const WccPixelFormatRow WccPixelFormat[kWccPixelFormats] = {
    {{2, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 3},              // 0 BGR
    {{2, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 4},              // 1 BGR and a fourth byte
    {{3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF}, 4},              // 2 BGR behind a leading byte
    {{0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF}, 3},              // 3 RGB
    {{0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 2},              // 4 RGB 5-5-5
    {{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF}, 4},              // 5 RGB behind a leading byte
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFF},  // 6
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1},     // 7
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFF},  // 8
    {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF}, 1},                 // 9 grey
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFF},  // 10
    {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF}, 1},                 // 11 one ink
    {{0, 0, 0, 3, 0xFF, 0xFF, 0xFF}, 4},                 // 12 one ink in the fourth byte
    {{0, 1, 2, 3, 0xFF, 0xFF, 0xFF}, 4},                 // 13 four inks
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFF},  // 14
    {{3, 2, 1, 0, 0xFF, 0xFF, 0xFF}, 4},                 // 15 four inks reversed
    {{0, 1, 2, 3, 4, 5, 0xFF}, 6},                       // 16 six inks
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFF},  // 17
    {{3, 2, 1, 0, 5, 4, 0xFF}, 6},                       // 18 six inks, reversed in groups
    {{0, 1, 2, 3, 4, 5, 6}, 7},                          // 19 seven inks
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFF},  // 20
    {{3, 2, 1, 0, 6, 5, 4}, 7},                          // 21 seven inks, reversed in groups
    {{0, 0, 0, 3, 0xFF, 0xFF, 0xFF}, 4},                 // 22 grey in the fourth byte
};

namespace {

constexpr uint32_t kHeader = sizeof(WccTable);

}  // namespace

const WccCase kWccCases[8] = {
    {2, 1, 0, 0},  // 0: fR <= fG <= fB
    {2, 0, 1, 1},  // 1: fG < fR <= fB
    {2, 1, 0, 0},  // 2: impossible
    {0, 2, 1, 2},  // 3: fG <= fB < fR
    {1, 2, 0, 3},  // 4: fR <= fB < fG
    {2, 1, 0, 0},  // 5: impossible
    {1, 0, 2, 4},  // 6: fB < fR <= fG
    {0, 1, 2, 5},  // 7: fB < fG < fR
};

uint64_t WccTableBytes(uint32_t a, uint32_t n) {
  uint64_t a64 = a, n64 = n;
  return kHeader + a64 * n64 * n64 * n64 + a64 * n64 * n64 + a64 * n64 + a64 + 4;
}

int16_t WccAllocTable(uint32_t outputs, uint32_t points, MemHandle* handle) {
  if (!handle || outputs > kWccMaxOutputs || outputs == 0 || points < 1 || points > kWccMaxGrid) return kRasterNoMemory;
  *handle = MemAlloc(static_cast<uint32_t>(WccTableBytes(outputs, points)));
  WccTable* t = static_cast<WccTable*>(MemLock(handle));
  if (!t) return kRasterNoMemory;
  t->signature = kWccTableSignature;
  t->outputs = outputs;
  t->points = points;
  t->dataSize = outputs * points * points * points;
  t->stride1 = outputs * points * points;
  t->stride2 = outputs * points;
  t->stride3 = outputs;
  return kRasterOk;
}

int16_t WccFillTable(const uint8_t* data, const uint8_t* grid, MemHandle* handle) {
  WccTable* t = static_cast<WccTable*>(MemLock(handle));
  if (!t || t->signature != kWccTableSignature || !grid || !data) return kRasterBadArgument;
  const uint32_t n = t->points;
  if (n < 2 || grid[0] != 0 || grid[n - 1] != 255) return kRasterBadArgument;
  for (uint32_t i = 1; i < n; ++i)
    if (grid[i - 1] >= grid[i]) return kRasterBadArgument;
  uint32_t j = 0;
  for (uint32_t v = 0; v < 256; ++v) {
    while (j + 1 < n && grid[j + 1] <= v) ++j;
    WccAxisEntry& e = t->axis[v];
    e.offset1 = j * t->stride1;
    e.offset2 = j * t->stride2;
    e.offset3 = j * t->stride3;
    if (j == n - 1) {
      e.fraction = 0;
    } else {
      uint32_t width = grid[j + 1] - grid[j];
      e.fraction = (((v - grid[j]) << 16) + (width >> 1)) / width;
    }
  }
  const uint32_t r = t->stride1, g = t->stride2, b = t->stride3, far = r + g + b;
  const WccTetrahedron tetra[6] = {{b, g + b, far}, {b, r + b, far}, {r, r + b, far},
                                   {g, g + b, far}, {g, r + g, far}, {r, r + g, far}};
  memcpy(t->tetrahedra, tetra, sizeof tetra);
  memcpy(t->Data(), data, t->dataSize);
  return kRasterOk;
}

void WccInterpolate(const WccTable* t, uint8_t red, uint8_t green, uint8_t blue, uint8_t* out) {
  const WccAxisEntry& er = t->axis[red];
  const WccAxisEntry& eg = t->axis[green];
  const WccAxisEntry& eb = t->axis[blue];
  const uint8_t* base = t->Data() + er.offset1 + eg.offset2 + eb.offset3;
  const uint32_t f[3] = {er.fraction, eg.fraction, eb.fraction};
  const WccCase& c = kWccCases[(f[1] > f[2]) << 2 | (f[0] > f[2]) << 1 | (f[0] > f[1])];
  const WccTetrahedron& tt = t->tetrahedra[c.tetrahedron];
  const uint32_t w0 = 65536 - f[c.big], w1 = f[c.big] - f[c.mid], w2 = f[c.mid] - f[c.small], w3 = f[c.small];
  const uint8_t* v1 = base + tt.first;
  const uint8_t* v2 = base + tt.second;
  const uint8_t* v3 = base + tt.far;
  const uint32_t a = t->outputs;
  for (uint32_t j = 0; j < a; ++j)
    out[j] = static_cast<uint8_t>((w0 * base[j] + w1 * v1[j] + w2 * v2[j] + w3 * v3[j] + 0x8000) >> 16);
}

int WccCacheProbe(uint32_t key, WccCache8* cache) {
  uint32_t e = WccCacheEntryOf(key);
  cache->last = static_cast<uint16_t>(e);
  return cache->entries[e].key == key;
}

int WccCacheProbe(uint32_t key, WccCache12* cache) {
  uint32_t e = WccCacheEntryOf(key);
  cache->last = static_cast<uint16_t>(e);
  return cache->entries[e].key == key;
}

// ---- colour matching ----

namespace {

struct Rgb24 {
  // Reads and writes the three channels of a 24- or 32-bit pixel.
  uint8_t r, g, b;
  static void Read(const uint8_t* p, const WccPixelFormatRow& f, uint8_t* c) {
    c[0] = p[f.offset[0]];
    c[1] = p[f.offset[1]];
    c[2] = p[f.offset[2]];
  }
  static void Write(uint8_t* p, const WccPixelFormatRow& f, const uint8_t* c) {
    p[f.offset[0]] = c[0];
    p[f.offset[1]] = c[1];
    p[f.offset[2]] = c[2];
  }
};

struct Rgb16 {
  static uint8_t Expand(uint32_t x) { return static_cast<uint8_t>((x << 3) | (x >> 2)); }
  static void Read(const uint8_t* p, const WccPixelFormatRow&, uint8_t* c) {
    uint32_t v = p[0] | p[1] << 8;
    c[0] = Expand((v >> 10) & 31);
    c[1] = Expand((v >> 5) & 31);
    c[2] = Expand(v & 31);
  }
  static void Write(uint8_t* p, const WccPixelFormatRow&, const uint8_t* c) {
    uint32_t v = (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
};

// One kernel serves in place and into a second line: the destination pixel
// is written after its source pixel is read.
template <class Pixel>
void MatchRun(const WccPixelFormatRow& row, const uint8_t* src, uint8_t* dst, uint32_t first, uint32_t count,
              WccContext* ctx) {
  // A copy of the format's row: the pixel stores cannot be taken to change it.
  const WccPixelFormatRow f = row;
  const WccSlot& slot = ctx->slots[1];
  const WccRunTable t(static_cast<const WccTable*>(slot.table.address));
  WccCache8* cache = static_cast<WccCache8*>(slot.cache8.address);
  const uint8_t* gamma = ctx->gamma;
  const size_t size = f.size;
  uint32_t previous = kWccWhiteKey;
  uint8_t out[4] = {255, 255, 255, 255};
  src += first * size;
  dst += first * size;
  for (uint32_t i = 0; i < count; ++i, src += size, dst += size) {
    uint8_t c[3];
    Pixel::Read(src, f, c);
    uint32_t key = WccKey(c[0], c[1], c[2]);
    if (key != previous) {
      previous = key;
      const uint32_t entry = WccCacheEntryOf(key);
      WccCacheEntry8& e = cache->entries[entry];
      cache->last = static_cast<uint16_t>(entry);
      uint32_t v;
      if (e.key == key) {
        memcpy(&v, e.out, 4);
      } else {
        v = WccInterpolateFixed<3>(t, gamma[c[0]], gamma[c[1]], gamma[c[2]]);
        e.key = key;
        memcpy(e.out, &v, 4);
      }
      memcpy(out, &v, 4);
    }
    Pixel::Write(dst, f, out);
  }
}

}  // namespace

void WccMatchRun(WccContext* ctx, uint32_t format, const uint8_t* src, uint8_t* dst, uint32_t first, uint32_t count) {
  const WccPixelFormatRow& f = WccPixelFormat[format];
  if (format == 4)
    MatchRun<Rgb16>(f, src, dst, first, count, ctx);
  else
    MatchRun<Rgb24>(f, src, dst, first, count, ctx);
}
