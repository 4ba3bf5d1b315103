// Ink separation: input tone, removal of the grey part, a curve per channel
// and one for the grey part, recombination into table coordinates, then the
// separation table. Everything after the key runs only on a cache miss.
#include <algorithm>
#include <bit>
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

template <class Input, class Cache, int Planes, class Sums>
inline void SeparateRun(WccContext* ctx, const WccPixelFormatRow& row, const uint8_t* line, int32_t stride,
                        uint8_t* const* planes, uint32_t first, uint32_t count) {
  constexpr int kOut = sizeof(Cache::entries[0].out);
  const Offsets f(row);
  const WccSlot& slot = ctx->slots[0];
  const WccRunTable t(static_cast<const WccTable*>(slot.table.address));
  Cache* cache = static_cast<Cache*>(std::is_same_v<Cache, WccCache8> ? slot.cache8.address : slot.cache12.address);
  uint32_t previous = kWccWhiteKey;
  static_assert(sizeof(WccOutputWord<Planes>) == kOut);
  WccOutputWord<Planes> out = 0;  // output j in byte j
  uint8_t* p[Planes];
  for (int j = 0; j < Planes; ++j) p[j] = planes[j] + first;
  const uint8_t* src = line + static_cast<intptr_t>(stride) * first;
  for (uint32_t i = 0; i < count; ++i, src += stride) {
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
}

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
template <class Input>
WCC_AVX2 __attribute__((flatten)) void SeparateModeWide(WccContext* ctx, const WccPixelFormatRow& f,
                                                        const uint8_t* line, int32_t stride, uint8_t* const* planes,
                                                        uint32_t first, uint32_t count) {
  SeparateModeWith<Input, WideSums>(ctx, f, line, stride, planes, first, count);
}
#endif

template <class Input>
void SeparateMode(WccContext* ctx, const WccPixelFormatRow& f, const uint8_t* line, int32_t stride,
                  uint8_t* const* planes, uint32_t first, uint32_t count) {
#ifdef WCC_WIDE
  if (WccHasAvx2()) return SeparateModeWide<Input>(ctx, f, line, stride, planes, first, count);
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
