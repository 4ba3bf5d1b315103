// The scan chart as the device's sensor sends it: single pixels of each of
// its elements at several resolutions, with the values worked out by hand
// from the chart's layout, the sampling at pixel centres and the sensor's
// linear response.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devsim/command_face.h"

namespace {

using Bytes = std::vector<uint8_t>;
using devsim::Model;

devsim::ScanWindow Window(int dpi, uint32_t x, uint32_t y, uint32_t width, int bits, bool feeder, int brightness = 0) {
  devsim::ScanWindow w = devsim::WindowFromPixels(dpi, dpi, x, y, width, 1);
  w.bitsPerPixel = bits;
  w.composition = bits == 1 ? 1 : bits == 8 ? 4 : 8;
  w.feeder = feeder;
  w.brightness = brightness;
  return w;
}

struct PixelCase {
  const char* what;
  Model model;
  bool feeder;
  int sheet;
  int dpi;
  uint32_t x, y;  // the pixel at the window's resolution
  uint8_t r, g, b, grey;
  bool black;  // in black-and-white at the default threshold
};

// The chart point each pixel shows is ((p * 2 + 1) * 600 / dpi): 4p + 2 at
// 300 dpi, 12p + 6 at 100, 16p + 8 at 75, 2p + 1 at 600, p at 1200.
const PixelCase kPixels[] = {
    // Colour patches: linear red is 255, 0, 0 and grey 0.2126 of white.
    {"red patch centre", Model::QD250, false, 0, 300, 1724, 862, 255, 0, 0, 54, true},
    {"grey 128 patch", Model::QD250, false, 0, 100, 312, 287, 55, 55, 55, 55, true},
    {"grey 192 patch", Model::QD210, false, 0, 300, 675, 862, 134, 134, 134, 134, false},
    {"skin patch", Model::QD250, false, 0, 300, 412, 1387, 190, 105, 65, 120, true},
    {"yellow-green patch", Model::QD250, false, 0, 75, 431, 340, 103, 183, 8, 153, false},
    {"between patches", Model::QD250, false, 0, 300, 525, 862, 255, 255, 255, 255, false},
    // Grey ramp: step k is round(255 k / 31); step 1 lies in the linear toe.
    {"ramp step 16", Model::QD250, false, 0, 600, 2625, 3525, 59, 59, 59, 59, true},
    {"ramp step 1", Model::QD250, false, 0, 75, 40, 430, 1, 1, 1, 1, true},
    {"ramp step 31", Model::QD250, false, 0, 300, 2462, 1700, 255, 255, 255, 255, false},
    // Line pairs: 2-unit bars from x 7800, 24-unit bars from x 600.
    {"2-unit bar", Model::QD250, false, 0, 1200, 7801, 8400, 0, 0, 0, 0, true},
    {"2-unit gap", Model::QD250, false, 0, 1200, 7802, 8400, 255, 255, 255, 255, false},
    {"last 2-unit bar", Model::QD250, false, 0, 1200, 7829, 8400, 0, 0, 0, 0, true},
    {"last 2-unit gap", Model::QD250, false, 0, 1200, 7830, 8400, 255, 255, 255, 255, false},
    {"past the 2-unit group", Model::QD250, false, 0, 1200, 7832, 8400, 255, 255, 255, 255, false},
    {"24-unit bar's right edge", Model::QD250, false, 0, 300, 155, 2100, 0, 0, 0, 0, true},
    {"24-unit gap", Model::QD250, false, 0, 300, 156, 2100, 255, 255, 255, 255, false},
    // Orientation mark: x 600-1799 over y 600-899, and x 600-899 down to y 2399.
    {"orientation mark corner", Model::QD250, false, 0, 300, 150, 150, 0, 0, 0, 0, true},
    {"orientation bar's right end", Model::QD250, false, 0, 300, 449, 150, 0, 0, 0, 0, true},
    {"right of the orientation bar", Model::QD250, false, 0, 300, 450, 150, 255, 255, 255, 255, false},
    {"orientation bar's foot", Model::QD250, false, 0, 300, 224, 599, 0, 0, 0, 0, true},
    {"below the orientation bar", Model::QD250, false, 0, 300, 224, 600, 255, 255, 255, 255, false},
    // Corner mark: x 9000-9599, y L - 1200 to L - 601.
    {"QD250 corner mark top", Model::QD250, false, 0, 300, 2250, 3210, 0, 0, 0, 0, true},
    {"QD250 above the corner mark", Model::QD250, false, 0, 300, 2250, 3209, 255, 255, 255, 255, false},
    {"QD250 corner mark foot", Model::QD250, false, 0, 300, 2250, 3359, 0, 0, 0, 0, true},
    {"QD250 below the corner mark", Model::QD250, false, 0, 300, 2250, 3360, 255, 255, 255, 255, false},
    {"left of the corner mark", Model::QD250, false, 0, 300, 2249, 3300, 255, 255, 255, 255, false},
    {"QD210 corner mark top", Model::QD210, false, 0, 300, 2300, 3840, 0, 0, 0, 0, true},
    {"QD210 above the corner mark", Model::QD210, false, 0, 300, 2300, 3839, 255, 255, 255, 255, false},
    {"QD210 corner mark at 100 dpi", Model::QD210, false, 0, 100, 760, 1280, 0, 0, 0, 0, true},
    {"QD210 above it at 100 dpi", Model::QD210, false, 0, 100, 760, 1279, 255, 255, 255, 255, false},
    {"QD210 where the QD250's mark is", Model::QD210, false, 0, 300, 2250, 3300, 255, 255, 255, 255, false},
    {"sheet corner mark top", Model::QD250, true, 1, 300, 2250, 3000, 0, 0, 0, 0, true},
    {"above the sheet's corner mark", Model::QD250, true, 1, 300, 2250, 2999, 255, 255, 255, 255, false},
    // Text: glyph cells of 24-unit font pixels, 216 units apart, from x 600.
    {"T's top bar", Model::QD250, false, 0, 300, 150, 2400, 0, 0, 0, 0, true},
    {"beside T's stem", Model::QD250, false, 0, 300, 150, 2406, 255, 255, 255, 255, false},
    {"T's stem", Model::QD250, false, 0, 300, 168, 2406, 0, 0, 0, 0, true},
    {"gap after T", Model::QD250, false, 0, 300, 198, 2400, 255, 255, 255, 255, false},
    {"E's top bar", Model::QD250, false, 0, 300, 204, 2400, 0, 0, 0, 0, true},
    {"QD250's 5", Model::QD250, false, 0, 300, 312, 2475, 0, 0, 0, 0, true},
    {"QD210's 1", Model::QD210, false, 0, 300, 312, 2475, 255, 255, 255, 255, false},
    {"FLATBED's F", Model::QD250, false, 0, 300, 150, 2625, 0, 0, 0, 0, true},
    {"SHEET's S", Model::QD250, true, 3, 300, 150, 2625, 255, 255, 255, 255, false},
    {"sheet number 3", Model::QD250, true, 3, 300, 480, 2625, 0, 0, 0, 0, true},
    {"sheet number 1", Model::QD250, true, 1, 300, 480, 2625, 255, 255, 255, 255, false},
    // White where no element lies, and past the glass.
    {"empty glass", Model::QD250, false, 0, 300, 1250, 500, 255, 255, 255, 255, false},
    {"past the glass's width", Model::QD250, false, 0, 300, 2550, 150, 255, 255, 255, 255, false},
};

TEST(ScanChart, EachElementInColourGreyAndBlackAndWhite) {
  for (const PixelCase& c : kPixels) {
    SCOPED_TRACE(c.what);
    Bytes colour = devsim::RenderScan(c.model, Window(c.dpi, c.x, c.y, 1, 24, c.feeder), c.sheet);
    ASSERT_EQ(colour.size(), 3u);
    EXPECT_EQ(colour, (Bytes{c.r, c.g, c.b}));
    EXPECT_EQ(devsim::RenderScan(c.model, Window(c.dpi, c.x, c.y, 1, 8, c.feeder), c.sheet), Bytes{c.grey});
    EXPECT_EQ(devsim::RenderScan(c.model, Window(c.dpi, c.x, c.y, 1, 1, c.feeder), c.sheet),
              Bytes{static_cast<uint8_t>(c.black ? 0x80 : 0)});
  }
}

TEST(ScanChart, BlackAndWhiteUsesTheWindowsThreshold) {
  struct {
    uint32_t x;  // at 300 dpi, on patch row 0
    int brightness;
    bool black;
  } cases[] = {
      {1000, 0, true},    // grey 55 below the default 128
      {1000, 55, false},  // not below its own value
      {1000, 56, true},   //
      {675, 0, false},    // grey 134
      {675, 134, false},  //
      {675, 135, true},   //
      {675, 255, true},   //
      {1, 255, false},    // white is never below a threshold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " at " + std::to_string(c.brightness));
    Bytes bw = devsim::RenderScan(Model::QD250, Window(300, c.x, 862, 1, 1, false, c.brightness), 0);
    EXPECT_EQ(bw, Bytes{static_cast<uint8_t>(c.black ? 0x80 : 0)});
  }
}

TEST(ScanChart, LinesKeepTheirLayout) {
  // 16 pixels at 600 dpi over the 2-unit bars: one bar every other pixel,
  // most significant bit first; then the white past the group.
  EXPECT_EQ(devsim::RenderScan(Model::QD250, Window(600, 3900, 4200, 18, 1, false), 0), (Bytes{0xAA, 0xAA, 0x00}));
  // Colour: three planes of the line, red, green and blue. At 75 dpi pixel
  // 431 is in the red patch, 432 is x 6920 (the same patch).
  Bytes colour = devsim::RenderScan(Model::QD250, Window(75, 431, 215, 2, 24, false), 0);
  EXPECT_EQ(colour, (Bytes{255, 255, 0, 0, 0, 0}));
  // A window of two lines down the orientation bar's foot at 300 dpi.
  devsim::ScanWindow w = devsim::WindowFromPixels(300, 300, 224, 599, 1, 2);
  w.bitsPerPixel = 8;
  w.composition = 4;
  EXPECT_EQ(devsim::RenderScan(Model::QD210, w, 0), (Bytes{0, 255}));
}

}  // namespace
