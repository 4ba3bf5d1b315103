// A synthetic text page for the text-enhancement tests and benchmark: lines
// of glyph-like strokes in dark ink on a light ground, flat or shaded, with
// a little noise; `ink` marks the pixels that are text.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

struct TextPage {
  int width = 0, height = 0;
  std::vector<uint8_t> grey;  // width bytes per line
  std::vector<uint8_t> ink;   // 1 where a stroke is
};

// `shaded`: the ground falls from 240 at the top left to 90 at the bottom
// right, so a fixed threshold takes part of it for text.
inline TextPage MakeTextPage(int width, int height, bool shaded, uint32_t seed = 7) {
  TextPage p;
  p.width = width;
  p.height = height;
  p.grey.assign(size_t(width) * height, 0);
  p.ink.assign(size_t(width) * height, 0);
  std::mt19937 rng(seed);
  const int cellW = 20, cellH = 34, lineH = 48, stroke = 3, margin = 40;
  for (int top = margin; top + cellH < height - margin; top += lineH)
    for (int left = margin; left + cellW < width - margin; left += cellW) {
      if (rng() % 7 == 0) continue;  // a space between words
      const int strokes = 2 + int(rng() % 3);
      for (int s = 0; s < strokes; ++s) {
        const bool vertical = rng() % 2;
        const int x0 = left + 2 + int(rng() % (cellW - 6)), y0 = top + 2 + int(rng() % (cellH - 6));
        const int len = vertical ? cellH - 4 - (y0 - top) : cellW - 4 - (x0 - left);
        for (int i = 0; i < len; ++i)
          for (int t = 0; t < stroke; ++t) {
            const int x = vertical ? x0 + t : x0 + i, y = vertical ? y0 + i : y0 + t;
            if (x < width && y < height) p.ink[size_t(y) * width + x] = 1;
          }
      }
    }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int ground = shaded ? 240 - (150 * (x + y)) / (width + height) : 235;
      const int noise = int(rng() % 13) - 6;
      const int v = (p.ink[size_t(y) * width + x] ? 35 : ground) + noise;
      p.grey[size_t(y) * width + x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  return p;
}
