// The benchmarks' test images of the raster stages: "photo", three slow
// sines mixed with a little hashed noise, and "noise", uniform random
// colours. RGB, three bytes per pixel, red first.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace benchimages {

inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352D;
  x ^= x >> 15;
  x *= 0x846CA68B;
  x ^= x >> 16;
  return x;
}

inline std::vector<uint8_t> Photo(int width, int height) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double s[3] = {std::sin(x * 0.0031 + y * 0.011), std::sin(x * 0.0017 - y * 0.007 + 1.0),
                     std::sin((x + y) * 0.0023 + 2.0)};
      for (int c = 0; c < 3; ++c) {
        int noise = static_cast<int>(Hash(static_cast<uint32_t>((y * width + x) * 3 + c)) % 7) - 3;
        int v = static_cast<int>(127.5 + 120 * (0.6 * s[c] + 0.4 * s[(c + 1) % 3])) + noise;
        p[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return p;
}

inline std::vector<uint8_t> Noise(int width, int height) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(Hash(static_cast<uint32_t>(i) ^ 0x9E3779B9));
  return p;
}

}  // namespace benchimages
