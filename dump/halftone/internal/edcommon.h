// What the error-diffusion methods share: the direction patterns, the
// continuity rule, 16-bit saturation and the packing of output fields.
#pragma once

#include <cstdint>
#include <cstring>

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

}  // namespace ed
