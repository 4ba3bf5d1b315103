// The engine's halftoned stretch a row at a time against its pixel-by-pixel
// form: the same bits on every device format, source format, scale, clip
// and halftone cell, over device pixels that were not white before (so that
// a pixel either path should leave alone shows).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/engine.h"

namespace {

using tl::gdi::EngSurface;

// An engine surface over bits of its own, filled with a fixed noise.
struct Bits {
  EngSurface s;
  Bits(int w, int h, int bpp, std::vector<RGBQUAD> colors, uint32_t seed) {
    s.bpp = bpp;
    s.colors = std::move(colors);
    const LONG row = static_cast<LONG>((static_cast<size_t>(w) * bpp + 31) / 32 * 4);
    s.own.resize(static_cast<size_t>(row) * h);
    for (uint8_t& b : s.own) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    s.so.sizlBitmap = SIZEL{w, h};
    s.so.pvScan0 = s.own.data();
    s.so.lDelta = row;
  }
};

std::vector<RGBQUAD> Greys(int n) {
  std::vector<RGBQUAD> p;
  for (int i = 0; i < n; ++i) {
    BYTE v = static_cast<BYTE>(i * 255 / (n - 1));
    p.push_back(RGBQUAD{v, v, v, 0});
  }
  return p;
}

std::vector<RGBQUAD> Cube() {  // 3 x 3 x 3 colours
  std::vector<RGBQUAD> p;
  for (int r = 0; r < 3; ++r)
    for (int g = 0; g < 3; ++g)
      for (int b = 0; b < 3; ++b)
        p.push_back(RGBQUAD{static_cast<BYTE>(b * 127 + b / 2), static_cast<BYTE>(g * 127 + g / 2),
                            static_cast<BYTE>(r * 127 + r / 2), 0});
  return p;
}

struct Device {
  const char* what;
  int bpp;
  std::vector<RGBQUAD> colors;
};

struct Source {
  const char* what;
  int bpp;
  std::vector<RGBQUAD> colors;
  bool bitfields = false;
};

struct Geometry {
  const char* what;
  int dw, dh;              // the device surface
  int sw, sh;              // the source surface
  RECTL d, s;              // the transfer
  std::vector<RECT> clip;  // within the device surface; empty: all of it
  POINT phase;
};

TEST(HalftoneStretch, RowsEqualPixelByPixel) {
  const std::vector<Device> devices = {
      {"1-bit black, white", 1, {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}}},
      {"1-bit white, black (a fax page)", 1, {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}}},
      {"4-bit two levels", 4, Greys(2)},
      {"8-bit two levels", 8, {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}}},
      {"8-bit 16 greys", 8, Greys(16)},
      {"8-bit colour cube", 8, Cube()},
      {"8-bit without a palette", 8, {}},
      {"16-bit", 16, {}},
      {"24-bit", 24, {}},
      {"32-bit", 32, {}},
  };
  const std::vector<Source> sources = {
      {"1-bit", 1, {RGBQUAD{10, 200, 30, 0}, RGBQUAD{250, 240, 230, 0}}},
      {"4-bit, a short table", 4, Greys(11)},
      {"8-bit", 8, Cube()},
      {"16-bit", 16, {}},
      {"24-bit", 24, {}},
      {"32-bit", 32, {}},
      {"32-bit bit fields", 32, {}, true},
  };
  const std::vector<Geometry> geometries = {
      {"up, whole surface", 70, 45, 8, 5, {0, 0, 70, 45}, {0, 0, 8, 5}, {}, {0, 0}},
      {"up, odd sizes and start", 61, 37, 7, 3, {3, 1, 58, 36}, {0, 0, 7, 3}, {}, {0, 0}},
      {"down", 23, 17, 61, 47, {0, 0, 23, 17}, {0, 0, 61, 47}, {}, {0, 0}},
      {"down by a fraction", 29, 19, 41, 23, {1, 2, 28, 19}, {0, 0, 41, 23}, {}, {0, 0}},
      {"up across, down along", 50, 9, 11, 30, {0, 0, 50, 9}, {0, 0, 11, 30}, {}, {0, 0}},
      {"source offset", 40, 30, 20, 16, {2, 3, 38, 27}, {5, 3, 17, 14}, {}, {0, 0}},
      {"source partly outside it", 40, 30, 10, 8, {0, 0, 40, 30}, {-3, -2, 12, 9}, {}, {0, 0}},
      {"source wholly outside it", 24, 10, 10, 8, {0, 0, 24, 10}, {12, 0, 20, 8}, {}, {0, 0}},
      {"transfer past every edge", 33, 21, 9, 7, {-5, -4, 41, 26}, {0, 0, 9, 7}, {{0, 0, 33, 21}}, {0, 0}},
      {"clipped at the left", 48, 20, 9, 7, {0, 0, 48, 20}, {0, 0, 9, 7}, {{13, 0, 48, 20}}, {0, 0}},
      {"clipped at the top", 48, 20, 9, 7, {0, 0, 48, 20}, {0, 0, 9, 7}, {{0, 6, 48, 20}}, {0, 0}},
      {"clipped at the right", 48, 20, 9, 7, {0, 0, 48, 20}, {0, 0, 9, 7}, {{0, 0, 35, 20}}, {0, 0}},
      {"clipped at the bottom", 48, 20, 9, 7, {0, 0, 48, 20}, {0, 0, 9, 7}, {{0, 0, 48, 11}}, {0, 0}},
      {"several clip rectangles",
       64,
       24,
       9,
       7,
       {1, 1, 63, 23},
       {0, 0, 9, 7},
       {{0, 0, 9, 5}, {17, 2, 40, 9}, {3, 12, 64, 24}},
       {0, 0}},
      {"a band's phase", 45, 16, 6, 4, {0, 0, 45, 16}, {0, 0, 6, 4}, {}, {7, 1000}},
      {"one pixel", 9, 3, 4, 4, {5, 1, 6, 2}, {1, 1, 3, 3}, {}, {0, 0}},
  };
  // The halftone cell and gammas of the device (none: the engine's defaults).
  struct Cell {
    const char* what;
    bool pdev;
    ULONG pattern;
    LONG gamma;
  };
  const std::vector<Cell> cells = {{"no device", false, 0, 0},
                                   {"2 x 2 cell", true, HT_PATSIZE_2x2, 10000},
                                   {"6 x 6 cell, gamma 2.2", true, HT_PATSIZE_6x6_M, 22000},
                                   {"super cell", true, HT_PATSIZE_SUPERCELL, 12500}};
  uint32_t seed = 1;
  int drawn = 0;
  for (const Cell& cell : cells)
    for (const Device& dev : devices)
      for (const Source& src : sources)
        for (const Geometry& g : geometries) {
          const std::string what =
              std::string(cell.what) + ", " + dev.what + " device, " + src.what + " source, " + g.what;
          tl::gdi::Pdev pdev;
          pdev.gdi.ulHTPatternSize = cell.pattern;
          pdev.gdi.ciDevice.RedGamma = pdev.gdi.ciDevice.GreenGamma = pdev.gdi.ciDevice.BlueGamma = cell.gamma;
          Bits source(g.sw, g.sh, src.bpp, src.colors, ++seed);
          if (src.bitfields) {
            source.s.bitfields = true;
            source.s.masks[0] = 0x3FF00000;
            source.s.masks[1] = 0x000FFC00;
            source.s.masks[2] = 0x000003FF;
          }
          Bits rows(g.dw, g.dh, dev.bpp, dev.colors, ++seed), pixels(g.dw, g.dh, dev.bpp, dev.colors, seed);
          for (Bits* b : {&rows, &pixels}) {
            b->s.pdev = cell.pdev ? &pdev : nullptr;
            b->s.phase = g.phase;
          }
          const std::vector<RECT> clip = g.clip.empty() ? std::vector<RECT>{{0, 0, g.dw, g.dh}} : g.clip;
          const std::vector<uint8_t> before = rows.s.own;
          ASSERT_TRUE(tl::gdi::StretchHalftoneRows(rows.s, source.s, clip, g.d, g.s)) << what;
          ASSERT_TRUE(tl::gdi::StretchPixelByPixel(pixels.s, source.s, clip, g.d, g.s, HALFTONE)) << what;
          ASSERT_EQ(rows.s.own, pixels.s.own) << what;
          drawn += rows.s.own != before;
        }
  // Nearly every case changed the noise (not the one whose source lies
  // outside it, nor a few small ones whose pixels happened to match).
  EXPECT_GT(drawn, static_cast<int>(cells.size() * devices.size() * sources.size() * (geometries.size() - 2)));
}

// Stretch takes the row path for a halftoned stretch (HALFTONE only): the
// fax driver's picture on its 1-bit page is what pixel-by-pixel halftoning
// makes of it.
TEST(HalftoneStretch, StretchHalftonesAFaxPictureAsPixelByPixel) {
  const std::vector<RGBQUAD> page = {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}};
  Bits source(64, 32, 24, {}, 7);
  Bits rows(173, 91, 1, page, 9), pixels(173, 91, 1, page, 9);
  const RECTL d{3, 2, 170, 90}, s{0, 0, 64, 32};
  tl::gdi::Stretch(rows.s, source.s, {{0, 0, 173, 91}}, d, s, HALFTONE, nullptr);
  tl::gdi::StretchPixelByPixel(pixels.s, source.s, {{0, 0, 173, 91}}, d, s, HALFTONE);
  EXPECT_EQ(rows.s.own, pixels.s.own);
}

}  // namespace
