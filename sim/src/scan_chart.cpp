// The scan chart: the page every scan of the simulated scanner shows, in
// 1/1200 inch across the glass (x, 0 to 10199) and down it (y). On white:
// an orientation mark at the top left, a corner mark near the end of the
// glass or sheet, 8 x 3 colour patches, a 32-step grey ramp, five groups of
// line pairs and four lines of text in an 8 x 8 font of our own. The sensor
// answers in linear light: each sample is the chart's sRGB value decoded to
// linear, grey the luminance of the linear channels, black-and-white that
// grey against the window's threshold.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "devsim/command_face.h"

namespace devsim {

namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr int kGlassWidth = 10200;
constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};

// The patches, row by row, eight to a row.
constexpr Rgb kPatches[3][8] = {
    {{255, 255, 255}, {192, 192, 192}, {128, 128, 128}, {64, 64, 64}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
    {{0, 255, 255},
     {255, 0, 255},
     {255, 255, 0},
     {255, 128, 0},
     {128, 0, 128},
     {0, 128, 128},
     {128, 128, 0},
     {128, 64, 0}},
    {{224, 172, 138},
     {120, 160, 210},
     {90, 120, 60},
     {240, 150, 170},
     {30, 40, 110},
     {170, 220, 50},
     {120, 20, 40},
     {230, 220, 180}},
};

// The font: eight rows of eight pixels a glyph, '#' black.
struct Glyph {
  char c;
  const char* rows[8];
};
// clang-format off
constexpr Glyph kFont[] = {
    {'-', {"........", "........", "........", ".######.", "........", "........", "........", "........"}},
    {'0', {".#####..", "##...##.", "##..###.", "##.#.##.", "###..##.", "##...##.", ".#####..", "........"}},
    {'1', {"...##...", "..###...", "...##...", "...##...", "...##...", "...##...", ".######.", "........"}},
    {'2', {".#####..", "##...##.", ".....##.", "...###..", ".###....", "##......", "#######.", "........"}},
    {'3', {".#####..", "##...##.", ".....##.", "..####..", ".....##.", "##...##.", ".#####..", "........"}},
    {'4', {"....###.", "...####.", "..##.##.", ".##..##.", "#######.", ".....##.", ".....##.", "........"}},
    {'5', {"#######.", "##......", "######..", ".....##.", ".....##.", "##...##.", ".#####..", "........"}},
    {'6', {"..####..", ".##.....", "##......", "######..", "##...##.", "##...##.", ".#####..", "........"}},
    {'7', {"#######.", ".....##.", "....##..", "...##...", "..##....", "..##....", "..##....", "........"}},
    {'8', {".#####..", "##...##.", "##...##.", ".#####..", "##...##.", "##...##.", ".#####..", "........"}},
    {'9', {".#####..", "##...##.", "##...##.", ".######.", ".....##.", "....##..", ".####...", "........"}},
    {'A', {"..###...", ".##.##..", "##...##.", "##...##.", "#######.", "##...##.", "##...##.", "........"}},
    {'B', {"######..", "##...##.", "##...##.", "######..", "##...##.", "##...##.", "######..", "........"}},
    {'C', {".#####..", "##...##.", "##......", "##......", "##......", "##...##.", ".#####..", "........"}},
    {'D', {"#####...", "##..##..", "##...##.", "##...##.", "##...##.", "##..##..", "#####...", "........"}},
    {'E', {"#######.", "##......", "##......", "######..", "##......", "##......", "#######.", "........"}},
    {'F', {"#######.", "##......", "##......", "######..", "##......", "##......", "##......", "........"}},
    {'G', {".#####..", "##...##.", "##......", "##.####.", "##...##.", "##...##.", ".######.", "........"}},
    {'H', {"##...##.", "##...##.", "##...##.", "#######.", "##...##.", "##...##.", "##...##.", "........"}},
    {'I', {".######.", "...##...", "...##...", "...##...", "...##...", "...##...", ".######.", "........"}},
    {'J', {"....###.", ".....##.", ".....##.", ".....##.", "##...##.", "##...##.", ".#####..", "........"}},
    {'K', {"##...##.", "##..##..", "##.##...", "####....", "##.##...", "##..##..", "##...##.", "........"}},
    {'L', {"##......", "##......", "##......", "##......", "##......", "##......", "#######.", "........"}},
    {'M', {"##...##.", "###.###.", "#######.", "##.#.##.", "##...##.", "##...##.", "##...##.", "........"}},
    {'N', {"##...##.", "###..##.", "####.##.", "##.####.", "##..###.", "##...##.", "##...##.", "........"}},
    {'O', {".#####..", "##...##.", "##...##.", "##...##.", "##...##.", "##...##.", ".#####..", "........"}},
    {'P', {"######..", "##...##.", "##...##.", "######..", "##......", "##......", "##......", "........"}},
    {'Q', {".#####..", "##...##.", "##...##.", "##...##.", "##.#.##.", "##..##..", ".###.##.", "........"}},
    {'R', {"######..", "##...##.", "##...##.", "######..", "##.##...", "##..##..", "##...##.", "........"}},
    {'S', {".#####..", "##...##.", "##......", ".#####..", ".....##.", "##...##.", ".#####..", "........"}},
    {'T', {"########", "...##...", "...##...", "...##...", "...##...", "...##...", "...##...", "........"}},
    {'U', {"##...##.", "##...##.", "##...##.", "##...##.", "##...##.", "##...##.", ".#####..", "........"}},
    {'V', {"##...##.", "##...##.", "##...##.", "##...##.", ".##.##..", "..###...", "...#....", "........"}},
    {'W', {"##...##.", "##...##.", "##...##.", "##.#.##.", "#######.", "###.###.", "##...##.", "........"}},
    {'X', {"##...##.", ".##.##..", "..###...", "..###...", "..###...", ".##.##..", "##...##.", "........"}},
    {'Y', {"##....##", ".##..##.", "..####..", "...##...", "...##...", "...##...", "...##...", "........"}},
    {'Z', {"#######.", "....##..", "...##...", "..##....", ".##.....", "##......", "#######.", "........"}},
};
// clang-format on

// The font as bits by character, the leftmost pixel of a row in its most
// significant bit; a space and a character the font lacks are blank.
struct FontBits {
  std::array<std::array<uint8_t, 8>, 128> rows{};
  FontBits() {
    for (const Glyph& g : kFont)
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
          if (g.rows[r][c] == '#') rows[static_cast<unsigned char>(g.c)][r] |= static_cast<uint8_t>(0x80 >> c);
  }
};

// The glyph pixel (col, row) of c, both 0 to 7.
bool GlyphPixel(char c, int col, int row) {
  static const FontBits font;
  auto u = static_cast<unsigned char>(c);
  return u < 128 && (font.rows[u][row] & (0x80 >> col)) != 0;
}

// The chart's four lines of text for a page.
struct ChartText {
  std::string lines[4];
};

ChartText TextFor(Model model, bool feeder, int sheet) {
  ChartText t;
  t.lines[0] = "TESSALINE SCAN CHART";
  t.lines[1] = model == Model::QD210 ? "QD210 NS-RD5" : "QD250 NS-RK5";
  t.lines[2] = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  t.lines[3] = feeder ? "SHEET " + std::to_string(sheet) : "FLATBED";
  return t;
}

Rgb Sample(int x, int y, int pageLength, const ChartText& text) {
  if (x < 0 || y < 0 || x >= kGlassWidth || y >= pageLength) return kWhite;
  // Orientation mark: a bar across and a longer one down, meeting at the top left.
  if ((x >= 600 && x <= 1799 && y >= 600 && y <= 899) || (x >= 600 && x <= 899 && y >= 600 && y <= 2399)) return kBlack;
  // Corner mark near the end of the glass or sheet.
  if (x >= 9000 && x <= 9599 && y >= pageLength - 1200 && y <= pageLength - 601) return kBlack;
  // Colour patches: 900 units square at a pitch of 1050.
  if (x >= 1200 && y >= 3000) {
    int c = (x - 1200) / 1050, r = (y - 3000) / 1050;
    if (c < 8 && r < 3 && (x - 1200) % 1050 < 900 && (y - 3000) % 1050 < 900) return kPatches[r][c];
  }
  // Grey ramp: 32 steps of 300 units, black to white.
  if (y >= 6600 && y <= 7499 && x >= 300 && x < 300 + 32 * 300) {
    int k = (x - 300) / 300;
    auto v = static_cast<uint8_t>((2 * 255 * k + 31) / 62);  // round(255 k / 31)
    return {v, v, v};
  }
  // Line pairs: five groups of eight bars, each bar and gap w units wide.
  if (y >= 7800 && y <= 8999) {
    constexpr int kStart[5] = {600, 2400, 4200, 6000, 7800};
    constexpr int kWidth[5] = {24, 12, 6, 4, 2};
    for (int g = 0; g < 5; ++g) {
      int d = x - kStart[g], w = kWidth[g];
      if (d >= 0 && d < 16 * w) return (d / w) % 2 == 0 ? kBlack : kWhite;
    }
    return kWhite;
  }
  // Text: glyphs of 8 x 8 font pixels of 24 units, 216 units apart.
  if (x >= 600) {
    constexpr int kLineTop[4] = {9600, 9900, 10200, 10500};
    for (int l = 0; l < 4; ++l) {
      int dy = y - kLineTop[l];
      if (dy < 0 || dy >= 8 * 24) continue;
      int dx = x - 600;
      size_t k = static_cast<size_t>(dx / 216);
      int off = dx % 216;
      if (k < text.lines[l].size() && off < 8 * 24 && GlyphPixel(text.lines[l][k], off / 24, dy / 24)) return kBlack;
      return kWhite;
    }
  }
  return kWhite;
}

// The sensor's response to a chart value s: linear light.
struct Sensor {
  std::array<double, 256> linear;
  std::array<uint8_t, 256> sample;
  Sensor() {
    for (int s = 0; s < 256; ++s) {
      double c = s / 255.0;
      linear[s] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
      sample[s] = static_cast<uint8_t>(std::floor(255 * linear[s] + 0.5));
    }
  }
  uint8_t Grey(Rgb c) const {
    double y = 0.2126 * linear[c.r] + 0.7152 * linear[c.g] + 0.0722 * linear[c.b];
    return static_cast<uint8_t>(std::min(255.0, std::floor(255 * y + 0.5)));
  }
};

const Sensor& TheSensor() {
  static const Sensor sensor;
  return sensor;
}

using Sampler = std::function<Rgb(int x, int y)>;

// How a window's samples come out of the page's values: through the sensor
// (the chart), or as they stand (a page image).
enum class Response { Linear, AsGiven };

std::vector<uint8_t> Render(const ScanWindow& w, int pageLength, Response response, const Sampler& sample,
                            int firstLine, int count);

int PageLength(Model model, const ScanWindow& w) {
  return w.feeder ? kFeederSheetLength : (model == Model::QD210 ? 16560 : 14040);
}

}  // namespace

int ScanLines(Model model, const ScanWindow& w) {
  int pageLength = PageLength(model, w);
  if (w.feeder && w.top + w.height > pageLength)
    return std::max(0, static_cast<int>(static_cast<int64_t>(pageLength - w.top) * w.ydpi / 1200));
  return w.Lines();
}

std::vector<uint8_t> RenderScan(Model model, const ScanWindow& w, int sheet, int firstLine, int count) {
  int pageLength = PageLength(model, w);
  ChartText text = TextFor(model, w.feeder, sheet);
  return Render(
      w, pageLength, Response::Linear, [pageLength, &text](int x, int y) { return Sample(x, y, pageLength, text); },
      firstLine, count);
}

std::vector<uint8_t> RenderScan(Model model, const ScanWindow& w, const ScanImage& image, int firstLine, int count) {
  int pageLength = PageLength(model, w);
  if (image.width <= 0 || image.height <= 0)
    return Render(
        w, pageLength, Response::AsGiven, [](int, int) { return kWhite; }, firstLine, count);
  // Glass units per image pixel, the larger of the two fits.
  double unit =
      std::max(static_cast<double>(kGlassWidth) / image.width, static_cast<double>(pageLength) / image.height);
  return Render(
      w, pageLength, Response::AsGiven,
      [&image, unit](int x, int y) {
        int px = static_cast<int>(x / unit), py = static_cast<int>(y / unit);
        if (px >= image.width || py >= image.height) return kWhite;
        const uint8_t* p = image.rgb.data() + (static_cast<size_t>(py) * image.width + px) * 3;
        return Rgb{p[0], p[1], p[2]};
      },
      firstLine, count);
}

bool LoadScanImage(const std::string& path, ScanImage* image, std::string* error) {
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    if (error) *error = "cannot read the PNG " + path + ": " + png.message;
    return false;
  }
  // A page of more than 64 megapixels is no scan page.
  if (png.width == 0 || png.height == 0 || static_cast<uint64_t>(png.width) * png.height > (64u << 20)) {
    png_image_free(&png);
    if (error) *error = "the PNG " + path + " has no usable size";
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
    if (error) *error = "cannot decode the PNG " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgb.swap(rgb);
  return true;
}

ScanWindow WindowFromPixels(int xdpi, int ydpi, uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  auto units = [](uint32_t v, int dpi, bool up) {
    int64_t u = (static_cast<int64_t>(v) * 1200 + (up ? dpi - 1 : 0)) / dpi;
    return static_cast<int>(std::min<int64_t>(u, INT32_MAX));
  };
  ScanWindow w;
  w.xdpi = xdpi;
  w.ydpi = ydpi;
  w.left = units(left, xdpi, false);
  w.top = units(top, ydpi, false);
  w.width = units(width, xdpi, true);
  w.height = units(height, ydpi, true);
  return w;
}

namespace {

std::vector<uint8_t> Render(const ScanWindow& w, int pageLength, Response response, const Sampler& sample,
                            int firstLine, int count) {
  int pixels = w.Pixels();
  int total = w.Lines();
  if (w.feeder && w.top + w.height > pageLength)
    total = std::max(0, static_cast<int>(static_cast<int64_t>(pageLength - w.top) * w.ydpi / 1200));
  // The lines asked for, within the window's.
  firstLine = std::clamp(firstLine, 0, total);
  const int lines = count < 0 ? total - firstLine : std::min(count, total - firstLine);
  const int lineBytes = w.LineBytes();
  std::vector<uint8_t> out(static_cast<size_t>(lineBytes) * lines, 0);
  if (pixels <= 0 || lines <= 0) return out;
  // The window's left and top edges in pixels: the device keeps them in
  // 1/1200 inch, turned down from the pixels the host gave.
  const int64_t left = (static_cast<int64_t>(w.left) * w.xdpi + 1199) / 1200;
  const int64_t top = (static_cast<int64_t>(w.top) * w.ydpi + 1199) / 1200;
  const int threshold = w.brightness == 0 ? 128 : w.brightness;
  const Sensor& sensor = TheSensor();
  // Each pixel shows the chart at its centre.
  std::vector<int> xs(static_cast<size_t>(pixels));
  for (int i = 0; i < pixels; ++i) xs[i] = static_cast<int>(((left + i) * 2 + 1) * 600 / w.xdpi);
  // The chart is runs of few colours: the sensor's grey of the last colour
  // seen is kept, so that most pixels cost no conversion.
  Rgb lastColour = kWhite;
  uint8_t lastGrey = sensor.Grey(kWhite);
  for (int j = 0; j < lines; ++j) {
    int y = static_cast<int>(((top + firstLine + j) * 2 + 1) * 600 / w.ydpi);
    uint8_t* line = out.data() + static_cast<size_t>(lineBytes) * j;
    for (int i = 0; i < pixels; ++i) {
      Rgb c = sample(xs[i], y);
      if (response == Response::Linear && w.bitsPerPixel != 24) {
        if (c.r != lastColour.r || c.g != lastColour.g || c.b != lastColour.b) {
          lastColour = c;
          lastGrey = sensor.Grey(c);
        }
        uint8_t grey = lastGrey;
        if (w.bitsPerPixel == 1) {
          if (grey < threshold) line[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));  // 1 = black
        } else {
          line[i] = grey;
        }
      } else if (response == Response::Linear) {
        line[i] = sensor.sample[c.r];
        line[pixels + i] = sensor.sample[c.g];
        line[2 * pixels + i] = sensor.sample[c.b];
      } else {
        int grey = (c.r * 30 + c.g * 59 + c.b * 11) / 100;
        if (w.bitsPerPixel == 1) {
          if (grey < threshold) line[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        } else if (w.bitsPerPixel == 8) {
          line[i] = static_cast<uint8_t>(grey);
        } else {
          line[i] = c.r;
          line[pixels + i] = c.g;
          line[2 * pixels + i] = c.b;
        }
      }
    }
  }
  return out;
}

}  // namespace

}  // namespace devsim
