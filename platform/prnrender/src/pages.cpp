// Pages for the rendering stand-in: binary PBM, PGM and PPM files, PNG
// files (read through libpng as grey), and the built-in 1-bit text page.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tlrender.h"

namespace tlrender {

// Turns a page name into ink samples, one byte per pixel, 255 for full ink and 0 for blank paper.
// LoadPage answers two reserved names from code and opens any other name as a file, whose first
// byte picks the Netpbm or the PNG reader. Both readers check the sides before they size the
// sample vector. On failure they return false with the reason in error, and the Netpbm reader may
// leave the page partly filled.
void SamplePage(Page* p);

namespace {

// With both sides at this limit, three bytes a pixel come to 3221028867, which still fits an
// unsigned 32-bit size.
constexpr int32_t kMaxSide = 32767;

// The built-in text page: A4 at 600 dpi, lines of word-like strokes (about
// an eighth of the page inked), with a solid square near the top left.
void TextPage(Page* p) {
  p->width = 4960;
  p->height = 7016;
  p->ink.assign(static_cast<size_t>(p->width) * p->height, 0);
  // The end coordinates are exclusive and clipped to the page; the start ones are not checked and
  // must not be negative.
  auto fill = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y < y1 && y < p->height; ++y)
      for (int32_t x = x0; x < x1 && x < p->width; ++x) p->ink[static_cast<size_t>(y) * p->width + x] = 255;
  };
  fill(300, 300, 700, 700);
  uint32_t seed = 12345;
  // The fixed seed gives the same page on every run, so adding or reordering calls changes the
  // whole page after that point.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int32_t y = 900; y + 60 < p->height - 300; y += 100) {
    for (int32_t x = 300; x < p->width - 400;) {
      int32_t word = 80 + static_cast<int32_t>(next() % 300);
      for (int32_t sx = x; sx < x + word; sx += 24) {
        fill(sx, y, sx + 8, y + 60);                                           // a stem
        // Offset 0 inks the full 24 by 60 cell, offset 52 only its lowest 8 rows.
        if (next() % 2) fill(sx, y + (next() % 2 ? 0 : 52), sx + 24, y + 60);  // a bar
      }
      x += word + 50;
    }
  }
}

bool ReadNetpbm(const std::string& path, Page* p, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return *error = "cannot read " + path, false;
  std::string magic;
  int64_t w = 0, h = 0, max = 1;
  in >> magic >> w >> h;
  // P4 headers carry no maximum; reading one would eat pixel data.
  if (magic != "P4") in >> max;
  // Exactly one whitespace byte ends the header; skipping more could swallow samples that look
  // like whitespace.
  in.get();
  if (!in || (magic != "P4" && magic != "P5" && magic != "P6") || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide ||
      max < 1 || max > 255)
    return *error = path + ": not a binary PBM, PGM or PPM page of at most 32767 x 32767", false;
  p->width = static_cast<int32_t>(w);
  p->height = static_cast<int32_t>(h);
  p->ink.assign(static_cast<size_t>(w * h), 0);
  const int channels = magic == "P6" ? 3 : 1;
  // A colour page of full range keeps its pixels.
  if (magic == "P6" && max == 255) p->rgb.assign(static_cast<size_t>(w * h) * 3, 0);
  // P4 rows fill whole bytes: 10 pixels take 2.
  const size_t row = magic == "P4" ? static_cast<size_t>((w + 7) / 8) : static_cast<size_t>(w * channels);
  std::vector<uint8_t> buf(row);
  for (int64_t y = 0; y < h; ++y) {
    if (!in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(row)))
      return *error = path + ": the page ends early", false;
    for (int64_t x = 0; x < w; ++x) {
      uint8_t& ink = p->ink[static_cast<size_t>(y * w + x)];
      if (!p->rgb.empty()) memcpy(&p->rgb[static_cast<size_t>(y * w + x) * 3], &buf[static_cast<size_t>(x * 3)], 3);
      if (magic == "P4") {
        // The leftmost pixel is the high bit: x = 10 reads byte 1 shifted right by 5.
        ink = (buf[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
      } else {
        int sum = 0;
        for (int c = 0; c < channels; ++c) sum += buf[static_cast<size_t>(x * channels + c)];
        // With max 100 a sample of 50 scales to 127 and gives ink 128.
        ink = static_cast<uint8_t>(255 - sum / channels * 255 / max);
      }
    }
  }
  return true;
}

bool ReadPng(const std::string& path, Page* p, std::string* error) {
  png_image img = {};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return *error = path + ": " + img.message, false;
  if (img.width < 1 || img.height < 1 || img.width > kMaxSide || img.height > kMaxSide) {
    png_image_free(&img);
    return *error = path + ": a page of at most 32767 x 32767", false;
  }
  // The format must be set before PNG_IMAGE_SIZE, which depends on it.
  img.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, grey.data(), 0, nullptr)) {
    png_image_free(&img);
    return *error = path + ": " + img.message, false;
  }
  p->width = static_cast<int32_t>(img.width);
  p->height = static_cast<int32_t>(img.height);
  p->ink.resize(grey.size());
  for (size_t i = 0; i < grey.size(); ++i) p->ink[i] = static_cast<uint8_t>(255 - grey[i]);
  return true;
}

}  // namespace

bool LoadPage(const std::string& name, Page* page, std::string* error) {
  if (name == "text1") {
    TextPage(page);
    return true;
  }
  if (name == "sample") {
    SamplePage(page);
    return true;
  }
  std::ifstream in(name, std::ios::binary);
  char head[8] = {};
  in.read(head, sizeof head);
  // Short files also fail the read, so the byte count decides.
  if (!in.gcount()) return *error = "cannot read " + name, false;
  if (head[0] == 'P') return ReadNetpbm(name, page, error);
  return ReadPng(name, page, error);
}

}  // namespace tlrender
