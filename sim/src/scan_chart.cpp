// The scan chart: a page that shows orientation, scale and channel order in
// any scan. Across the top, red, green and blue fields left to right; below
// them a grey ramp from black on the left to white on the right; a bar per
// feeder sheet number; a diagonal from the top left running down to the
// right; a black frame at the page's edge. Each output pixel samples the
// chart at its centre, so a scan at any resolution is the same chart.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "devsim/command_face.h"

namespace devsim {

namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr int kGlassWidth = 10200;

Rgb Sample(int x, int y, int pageLength, int sheet) {
  constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};
  if (x < 120 || y < 120 || x >= kGlassWidth - 120 || y >= pageLength - 120) return kBlack;
  if (y >= 600 && y < 1800 && x >= 600 && x < 9600) {
    if (x < 3600) return {255, 0, 0};
    if (x < 6600) return {0, 255, 0};
    return {0, 0, 255};
  }
  if (y >= 2400 && y < 3600 && x >= 600 && x < 9600) {
    auto v = static_cast<uint8_t>((x - 600) * 255 / 8999);
    return {v, v, v};
  }
  if (y >= 3900 && y < 4100 && x >= 600) {
    int k = (x - 600) / 600;
    if (k < sheet && (x - 600) % 600 < 300) return kBlack;
  }
  if (y >= 4200 && std::abs(x - (y - 4200)) < 36) return kBlack;
  return kWhite;
}

using Sampler = std::function<Rgb(int x, int y)>;

std::vector<uint8_t> Render(const ScanWindow& w, int pageLength, const Sampler& sample);

int PageLength(Model model, const ScanWindow& w) {
  return w.feeder ? kFeederSheetLength : (model == Model::QD210 ? 16560 : 14040);
}

}  // namespace

std::vector<uint8_t> RenderScan(Model model, const ScanWindow& w, int sheet) {
  int pageLength = PageLength(model, w);
  return Render(w, pageLength, [pageLength, sheet](int x, int y) { return Sample(x, y, pageLength, sheet); });
}

std::vector<uint8_t> RenderScan(Model model, const ScanWindow& w, const ScanImage& image) {
  int pageLength = PageLength(model, w);
  if (image.width <= 0 || image.height <= 0) return Render(w, pageLength, [](int, int) { return Rgb{255, 255, 255}; });
  // Glass units per image pixel, the larger of the two fits.
  double unit =
      std::max(static_cast<double>(kGlassWidth) / image.width, static_cast<double>(pageLength) / image.height);
  return Render(w, pageLength, [&image, unit](int x, int y) {
    int px = static_cast<int>(x / unit), py = static_cast<int>(y / unit);
    if (px >= image.width || py >= image.height) return Rgb{255, 255, 255};
    const uint8_t* p = image.rgb.data() + (static_cast<size_t>(py) * image.width + px) * 3;
    return Rgb{p[0], p[1], p[2]};
  });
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

std::vector<uint8_t> Render(const ScanWindow& w, int pageLength, const Sampler& sample) {
  int pixels = w.Pixels();
  int lines = w.Lines();
  if (w.feeder && w.top + w.height > pageLength)
    lines = std::max(0, static_cast<int>(static_cast<int64_t>(pageLength - w.top) * w.ydpi / 1200));
  const int lineBytes = w.LineBytes();
  std::vector<uint8_t> out(static_cast<size_t>(lineBytes) * lines, 0);
  for (int j = 0; j < lines; ++j) {
    int y = w.top + static_cast<int>((static_cast<int64_t>(j) * 1200 + 600) / w.ydpi);
    uint8_t* line = out.data() + static_cast<size_t>(lineBytes) * j;
    for (int i = 0; i < pixels; ++i) {
      int x = w.left + static_cast<int>((static_cast<int64_t>(i) * 1200 + 600) / w.xdpi);
      Rgb c = sample(x, y);
      int grey = (c.r * 30 + c.g * 59 + c.b * 11) / 100;
      if (w.bitsPerPixel == 1) {
        if (grey < 128) line[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));  // 1 = black
      } else if (w.bitsPerPixel == 8) {
        line[i] = static_cast<uint8_t>(grey);
      } else {
        line[i] = c.r;
        line[pixels + i] = c.g;
        line[2 * pixels + i] = c.b;
      }
    }
  }
  return out;
}

}  // namespace

}  // namespace devsim
