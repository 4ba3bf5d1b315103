// The built-in RGB sample page: A4 at 600 dpi. Its upper half is a
// photo-like picture (hue and lightness gradients, a colour wheel, skin and
// grey ramps), the page's one object-kind-1 rectangle; its lower half holds
// lines of word-like text in black and in colour, colour patches and fine
// lines. The ink plane is the pixels' darkness, so 1-bit prints of the page
// still show it.
#include <cmath>
#include <cstring>

#include "tlrender.h"

namespace tlrender {

namespace {

struct Colour {
  uint8_t r, g, b;
};

// Hue 0 to 1535 at full saturation, scaled towards white (light) or black.
Colour Hue(int32_t h) {
  h %= 1536;
  const uint8_t f = static_cast<uint8_t>(h & 255);
  switch (h >> 8) {
    case 0:
      return {255, f, 0};
    case 1:
      return {static_cast<uint8_t>(255 - f), 255, 0};
    case 2:
      return {0, 255, f};
    case 3:
      return {0, static_cast<uint8_t>(255 - f), 255};
    case 4:
      return {f, 0, 255};
    default:
      return {255, 0, static_cast<uint8_t>(255 - f)};
  }
}

uint8_t Mix(uint8_t a, uint8_t b, int32_t t, int32_t span) {
  return static_cast<uint8_t>(a + (static_cast<int32_t>(b) - a) * t / span);
}

}  // namespace

void SamplePage(Page* p) {
  p->width = 4960;
  p->height = 7016;
  const size_t n = static_cast<size_t>(p->width) * p->height;
  p->rgb.assign(n * 3, 255);
  p->pictures = {{300, 300, 4659, 3207}};
  auto put = [&](int32_t x, int32_t y, Colour c) {
    uint8_t* q = &p->rgb[(static_cast<size_t>(y) * p->width + x) * 3];
    q[0] = c.r, q[1] = c.g, q[2] = c.b;
  };
  auto fill = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour c) {
    for (int32_t y = y0; y < y1 && y < p->height; ++y)
      for (int32_t x = x0; x < x1 && x < p->width; ++x) put(x, y, c);
  };

  // The picture: hue across, lightness down (white at the top, full colour
  // in the middle, black at the bottom).
  for (int32_t y = 300; y < 2200; ++y)
    for (int32_t x = 300; x < 2600; ++x) {
      Colour h = Hue((x - 300) * 1535 / 2300);
      const int32_t t = y - 300;
      if (t < 950)
        put(x, y, {Mix(255, h.r, t, 950), Mix(255, h.g, t, 950), Mix(255, h.b, t, 950)});
      else
        put(x, y, {Mix(h.r, 0, t - 950, 1000), Mix(h.g, 0, t - 950, 1000), Mix(h.b, 0, t - 950, 1000)});
    }
  // A colour wheel: hue by angle, saturation by radius, on a soft grey.
  fill(2600, 300, 4660, 2200, {200, 200, 205});
  const int32_t cx = 3630, cy = 1250, radius = 850;
  for (int32_t y = cy - radius; y <= cy + radius; ++y)
    for (int32_t x = cx - radius; x <= cx + radius; ++x) {
      const int32_t dx = x - cx, dy = y - cy;
      const int32_t d2 = dx * dx + dy * dy;
      if (d2 > radius * radius) continue;
      const double angle = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) + M_PI;
      Colour h = Hue(static_cast<int32_t>(angle / (2 * M_PI) * 1535));
      const int32_t r = static_cast<int32_t>(std::sqrt(static_cast<double>(d2)));
      put(x, y, {Mix(255, h.r, r, radius), Mix(255, h.g, r, radius), Mix(255, h.b, r, radius)});
    }
  // Skin ramp, then grey ramp, across the picture's width.
  for (int32_t x = 300; x < 4660; ++x) {
    const int32_t t = x - 300;
    fill(x, 2250, x + 1, 2700, {Mix(255, 141, t, 4359), Mix(228, 85, t, 4359), Mix(206, 58, t, 4359)});
    const uint8_t g = Mix(255, 0, t, 4359);
    fill(x, 2750, x + 1, 3208, {g, g, g});
  }

  // Text: lines of word-like strokes, every third line in colour.
  uint32_t seed = 4242;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  const Colour inks[] = {{0, 0, 0}, {0, 0, 0}, {20, 60, 200}, {0, 0, 0}, {0, 0, 0}, {200, 30, 40}};
  int line = 0;
  for (int32_t y = 3500; y + 60 < 5900; y += 100, ++line) {
    const Colour c = inks[line % 6];
    for (int32_t x = 300; x < p->width - 400;) {
      const int32_t word = 80 + static_cast<int32_t>(next() % 300);
      for (int32_t sx = x; sx < x + word; sx += 24) {
        fill(sx, y, sx + 8, y + 60, c);
        if (next() % 2) fill(sx, y + (next() % 2 ? 0 : 52), sx + 24, y + 60, c);
      }
      x += word + 50;
    }
  }
  // Colour patches: cyan, magenta, yellow, red, green, blue, black, grey.
  const Colour patches[] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {255, 0, 0},
                            {0, 255, 0},   {0, 0, 255},   {0, 0, 0},     {128, 128, 128}};
  for (int i = 0; i < 8; ++i) fill(300 + i * 540, 6000, 300 + i * 540 + 480, 6400, patches[i]);
  // Fine lines: one-pixel rules across and down, in black and in colour.
  for (int i = 0; i < 20; ++i) {
    fill(300, 6480 + i * 12, 4660, 6481 + i * 12, i % 2 ? Colour{0, 0, 0} : Colour{0, 120, 220});
    fill(300 + i * 200, 6760, 301 + i * 200, 6716 + 300, {0, 0, 0});
  }

  p->ink.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* q = &p->rgb[i * 3];
    p->ink[i] = static_cast<uint8_t>(255 - (3 * q[0] + 6 * q[1] + q[2]) / 10);
  }
}

}  // namespace tlrender
