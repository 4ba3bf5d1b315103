// Bitmaps, hex text and an independent T.4 decoder (libtiff) for the tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "t4coder.h"

namespace imgtest {

// A 1-bit page: rows of whole bytes, 1 is white, leftmost pixel in the MSB.
struct Bitmap {
  uint32_t width = 0, lines = 0;
  std::vector<uint8_t> bytes;

  Bitmap() = default;
  Bitmap(uint32_t w, uint32_t l, uint8_t fill = 0xFF) : width(w), lines(l), bytes(size_t(RowBytes(w)) * l, fill) {}
  static uint32_t RowBytes(uint32_t w) { return (w + 7) / 8; }
  uint32_t Stride() const { return RowBytes(width); }
  bool White(uint32_t x, uint32_t y) const { return bytes[size_t(y) * Stride() + x / 8] & (0x80 >> (x % 8)); }
  void Set(uint32_t x, uint32_t y, bool white) {
    uint8_t& b = bytes[size_t(y) * Stride() + x / 8];
    if (white)
      b |= uint8_t(0x80 >> (x % 8));
    else
      b &= uint8_t(~(0x80 >> (x % 8)));
  }
  void FillRow(uint32_t y, uint8_t v) { std::fill_n(bytes.begin() + size_t(y) * Stride(), Stride(), v); }
  // True when both hold the same pixels in their first `n` lines.
  bool SamePixels(const Bitmap& o, uint32_t n) const {
    if (o.width != width || n > lines || n > o.lines) return false;
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < width; ++x)
        if (White(x, y) != o.White(x, y)) return false;
    return true;
  }
};

// Black blocks and strokes on white, like a page of text; `noise` speckles
// the blocks.
inline Bitmap TextPage(uint32_t w, uint32_t l, unsigned seed, bool noise = true) {
  Bitmap b(w, l);
  std::mt19937 rng(seed);
  for (uint32_t y0 = 40; y0 + 30 < l; y0 += 36) {
    for (uint32_t x = 60; x + 40 < w;) {
      const uint32_t cw = 6 + rng() % 18, ch = 10 + rng() % 18;
      if (rng() % 5) {
        for (uint32_t y = y0; y < y0 + ch && y < l; ++y)
          for (uint32_t xx = x; xx < x + cw && xx < w; ++xx)
            if ((xx - x) < 3 || (y - y0) < 3 || (noise && rng() % 7 == 0)) b.Set(xx, y, false);
      }
      x += cw + 3 + rng() % 6;
    }
  }
  return b;
}

// Random pixels with a given chance of black, like a dithered photo.
inline Bitmap DensePage(uint32_t w, uint32_t l, unsigned seed, unsigned blackPercent = 50) {
  Bitmap b(w, l);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < l; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (rng() % 100 < blackPercent) b.Set(x, y, false);
  return b;
}

// The bitmap's rows laid out 32-bit aligned, as the coder takes them; the
// bytes of padding hold `pad`.
inline std::vector<uint8_t> CoderRows(const Bitmap& b, uint8_t pad = 0) {
  const size_t stride = size_t(faximg::CoderRowStride(b.width));
  std::vector<uint8_t> out(stride * b.lines, pad);
  for (uint32_t y = 0; y < b.lines; ++y)
    std::copy_n(b.bytes.begin() + size_t(y) * b.Stride(), b.Stride(), out.begin() + y * stride);
  return out;
}

class VectorSink : public faximg::T4Sink {
 public:
  DWORD Write(const uint8_t* data, size_t size) override {
    out.insert(out.end(), data, data + size);
    ++writes;
    return 0;
  }
  std::vector<uint8_t> out;
  int writes = 0;
};

// Our coder's stream for the first `lines` lines of b.
inline std::vector<uint8_t> CodeOurs(const Bitmap& b, uint32_t lines, faximg::T4Stats* stats = nullptr) {
  std::vector<uint8_t> rows = CoderRows(b);
  VectorSink sink;
  if (faximg::T4CodePage(rows.data(), rows.size(), b.width, lines, sink, stats) != 0) return {};
  return sink.out;
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string Hex(const std::vector<uint8_t>& v, size_t max = 64) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < v.size() && i < max; ++i) {
    if (i) s += ' ';
    s += d[v[i] >> 4];
    s += d[v[i] & 15];
  }
  if (v.size() > max) s += " ...";
  return s;
}

// Decodes a Group 3 2-D stream (EOLs byte-aligned, LSB-first bit order) of
// `lines` lines of `width` pixels with libtiff. False with a message when
// libtiff cannot decode it.
bool LibtiffDecodeG3(const std::vector<uint8_t>& data, uint32_t width, uint32_t lines, Bitmap* out, std::string* err);

// Host path of a file under the test's machine root for a Windows path
// "C:\x\y" given as "c/x/y".
std::string HostPath(const std::string& rel);

// Runs a program with arguments (no shell); returns its exit status and
// puts its standard output and error into *output.
int RunTool(const std::vector<std::string>& argv, std::string* output);

}  // namespace imgtest
