// T.4 page coder: modified READ with K = 2, an EOL and tag bit before every
// line, a raw form for lines whose coding exceeds 216 bytes, RTC at the end.
// Bits are packed least significant bit first, in the order they are sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/types.h"

namespace faximg {

// Longest line the coder accepts, in one-bit pixels (width x bits per pixel).
// Covers 3456-pixel lines of 24 bits with room to spare.
constexpr uint32_t kMaxLineBits = 131072;

// A coded line longer than this many bytes is sent in the raw form instead.
constexpr uint32_t kMaxCodedLineBytes = 216;

// Bytes of the RTC that closes every page.
constexpr uint32_t kRtcBytes = 10;

// Bytes of one row in the coder's buffer: rows start on 32-bit boundaries.
inline uint64_t CoderRowStride(uint32_t lineBits) { return (uint64_t(lineBits) + 31) / 32 * 4; }

// Receives the coded page, one call per line and one for RTC.
class T4Sink {
 public:
  virtual ~T4Sink() = default;
  // Returns 0 or a Win32 error that ends the coding.
  virtual DWORD Write(const uint8_t* data, size_t size) = 0;
};

// What a coded page consisted of.
struct T4Stats {
  uint32_t rawLines = 0;  // lines sent in the raw form
};

// Codes `lines` lines of `lineBits` one-bit pixels (1 is white, leftmost
// pixel in the most significant bit) taken from `rows`, row r at byte
// r * CoderRowStride(lineBits). Only the line's own pixels are coded; bits
// after the last pixel of a row are ignored. `size` must cover every row.
// Returns 0, ERROR_INVALID_PARAMETER for a line longer than kMaxLineBits or
// rows outside the buffer, ERROR_NOT_ENOUGH_MEMORY, or the sink's error.
DWORD T4CodePage(const uint8_t* rows, size_t size, uint32_t lineBits, uint32_t lines, T4Sink& sink,
                 T4Stats* stats = nullptr) noexcept;

}  // namespace faximg
