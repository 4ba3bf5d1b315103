// Scale: feeds the image's lines to the resampler one at a time and collects
// the target lines as they become ready. 1-bit images are expanded to 8 bits
// and binarised again at 128. Sizes are worked out in 64 bits; a result or a
// line buffer past 2^31 bytes fails before anything is allocated, and the
// image changes only once the whole result is there.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "imgenhance.h"
#include "resampler.h"

namespace imgenh {
namespace {

uint64_t BytesPerLine(uint64_t width, uint32_t bits) { return ((width * bits + 31) / 8) & ~uint64_t{3}; }

// Every input byte gives 8 output bytes, most significant bit first: 0xFF
// for a set bit, 0 for a clear one.
void ExpandBits(const uint8_t* in, uint8_t* out, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    for (int b = 0; b < 8; ++b) out[i * 8 + b] = (in[i] & (0x80 >> b)) ? 0xFF : 0;
}

// Sets the bit of each pixel at or above the threshold and clears the others;
// the bits past the last pixel are left as they were.
void Binarise(const uint8_t* in, uint8_t* out, uint64_t pixels, uint8_t threshold) {
  for (uint64_t i = 0; i < pixels; ++i) {
    uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    if (in[i] >= threshold)
      out[i / 8] |= mask;
    else
      out[i / 8] &= static_cast<uint8_t>(~mask);
  }
}

int32_t ScaleImage(KS_ImageData* image, uint32_t newWidth, uint32_t newHeight) {
  if (!image || !image->data) return 1;
  const uint32_t bits = image->bitsPerPixel;
  if (bits != 1 && bits != 8 && bits != 16 && bits != 24 && bits != 48) return 1;
  const uint64_t outLine = BytesPerLine(newWidth, bits);
  if (outLine * (uint64_t{newHeight} + 1) > kMaxBuffer) return 1;
  const uint64_t sourceLine = BytesPerLine(image->width, bits);
  if (sourceLine > kMaxBuffer) return 1;

  Resampler resampler;
  if (resampler.Create(bits == 1 ? 8 : bits, newWidth, newHeight, image->width, image->lines) != 0) return 1;

  std::unique_ptr<uint8_t[]> result;
  std::vector<uint8_t> expanded;
  const uint64_t lineBytes = resampler.TargetLineBytes();
  try {
    // Each line's padding is zeroed as the line is written, and a binarised
    // line starts zero-filled, so every byte of the result is defined without
    // clearing the whole buffer first.
    result.reset(new uint8_t[outLine * (uint64_t{newHeight} + 1)]);
    if (bits == 1) {
      uint64_t n = std::max<uint64_t>(sourceLine * 8, uint64_t{std::max(image->width, newWidth)} + 64);
      if (n > kMaxBuffer) return 1;
      expanded.assign(n, 0);
    }
  } catch (const std::bad_alloc&) {
    return 1;
  }

  uint64_t produced = 0;
  for (uint64_t y = 0; y < image->lines; ++y) {
    const uint8_t* line = image->data + y * sourceLine;
    if (bits == 1) {
      ExpandBits(line, expanded.data(), sourceLine);
      line = expanded.data();
    }
    resampler.Feed(line);
    while (produced < newHeight) {
      uint8_t* out = result.get() + produced * outLine;
      if (bits == 1) {
        const uint8_t* ready = resampler.TakeReady();
        if (!ready) break;
        std::fill_n(out, outLine, 0);
        Binarise(ready, out, newWidth, 128);
      } else {
        if (!resampler.TakeReady(out)) break;
        std::fill_n(out + lineBytes, outLine - lineBytes, 0);
      }
      ++produced;
    }
  }
  if (produced != newHeight) return 1;
  if (image->SetData(result.get(), static_cast<uint32_t>(outLine * newHeight), 1) != 0) return 1;
  image->width = newWidth;
  image->lines = newHeight;
  image->bytesPerLine = static_cast<uint32_t>(outLine);
  return 0;
}

}  // namespace
}  // namespace imgenh

int32_t KS_ImageEnhance::Scale(KS_ImageData* image, uint32_t newWidth, uint32_t newHeight) {
  try {
    return imgenh::ScaleImage(image, newWidth, newHeight);
  } catch (...) {
    return 1;
  }
}
