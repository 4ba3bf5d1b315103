// What the error-diffusion methods share: the direction patterns, the
// continuity rule, 16-bit saturation and the packing of output fields.
#pragma once

#include <cstdint>
#include <cstring>

#include "htblock.h"

namespace ed {

// Direction pattern by plane index modulo 4, entry = line modulo 4:
// 0 backward, 1 forward.
constexpr uint16_t kPatterns[4][4] = {{0, 0, 1, 1}, {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 1, 0, 0}};

inline int16_t Sat16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The error line is kept across lines only when y follows the last line,
// or the policy never resets, or a page of h lines starts again at 0.
inline bool KeepsErrorLine(int32_t policy, int32_t last, int32_t y) {
  if (y == last + 1) return true;
  if (policy == -1) return true;
  return policy > 0 && last == policy - 1 && y == 0;
}

// Code byte with a level repeated in every field.
inline uint8_t Repeat(uint32_t level, uint32_t bits) {
  switch (bits) {
    case 1:
      return uint8_t(level ? 0xFF : 0);
    case 2:
      return uint8_t((level & 3) * 0x55);
    case 4:
      return uint8_t((level & 15) * 0x11);
    default:
      return uint8_t(level);
  }
}

// Copies an array item whose descriptor is exactly `descriptor` (the block
// is validated, so its data lies inside it); false otherwise.
inline bool ExactArray(const void* block, uint32_t index, uint32_t descriptor, void* out) {
  uint32_t d = 0;
  const void* data = HtGetArray(block, index, &d);
  if (!data || d != descriptor) return false;
  memcpy(out, data, size_t(HtArrayCount(d)) * HtArrayElementBytes(d));
  return true;
}

inline bool IntegerIs(const void* block, uint32_t index, int32_t want) {
  int32_t v = 0;
  return HtGetInteger(block, index, &v) && v == want;
}

// An HTNOISE000 block: columns, rows, a zero, then columns x rows signed
// values of `elementBytes` each (either size when 0). No rows or columns,
// or an array not exactly columns x rows long, is refused.
inline const void* NoiseOf(const void* block, uint32_t elementBytes, int32_t* columns, int32_t* rows,
                           uint32_t* descriptor) {
  if (!block || !HtHasName(block, "HTNOISE000") || HtItemCount(block) != 5) return nullptr;
  if (!HtGetInteger(block, 1, columns) || !HtGetInteger(block, 2, rows) || !IntegerIs(block, 3, 0)) return nullptr;
  if (*columns <= 0 || *rows <= 0) return nullptr;
  const void* data = HtGetArray(block, 4, descriptor);
  if (!data || !HtArraySigned(*descriptor) || uint64_t(*columns) * uint64_t(*rows) != HtArrayCount(*descriptor))
    return nullptr;
  const uint32_t size = HtArrayElementBytes(*descriptor);
  if (elementBytes ? size != elementBytes : size != 1 && size != 2) return nullptr;
  return data;
}

// The output-level boundaries of L levels: d = 0 .. 2L.
inline int32_t Boundary(int32_t d, int32_t L) { return (255 * (d - 1) + L - 1) / (2 * L - 2); }

// Non-negative remainder.
inline int32_t Mod(int32_t a, int32_t n) {
  int32_t r = a % n;
  return r < 0 ? r + n : r;
}

}  // namespace ed
