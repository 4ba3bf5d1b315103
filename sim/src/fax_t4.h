// The simulated fax machine's side of the page coding: a decoder of the
// host's image data (modified READ lines, one- and two-dimensional, each
// after an EOL and tag bit and beginning on a byte boundary; the raw form of
// a line whose coding would be longer than the line; RTC), and a
// one-dimensional coder of the decoded rows for the received file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace devsim {

// The fax line every page of the device has.
constexpr uint32_t kFaxWidth = 1728;
// A page longer than this ends there: a fine A4 page has 2156 lines, so
// this is over a metre of paper, and a page of noise costs little.
constexpr uint32_t kMaxFaxLines = 8192;

struct T4Page {
  uint32_t width = kFaxWidth;
  uint32_t lines = 0;
  uint32_t badLines = 0;        // lines that could not be decoded
  uint32_t consecutiveBad = 0;  // the longest run of them
  // width / 8 bytes per line, leftmost pixel in the most significant bit,
  // 1 black. A bad line repeats the line before it (white for the first).
  std::vector<uint8_t> rows;
};

// Decodes the host's stream of one page; `width` must be a multiple of 8.
// Never fails: what cannot be decoded counts as bad lines.
T4Page DecodeT4Page(const uint8_t* data, size_t size, uint32_t width = kFaxWidth);

// Codes rows as decode gives them one-dimensionally, most significant bit
// first: each line an EOL that ends on a byte boundary, then its runs.
std::vector<uint8_t> CodeMhForFile(const uint8_t* rows, uint32_t width, uint32_t lines);

}  // namespace devsim
