// The scan job's last step: the device's lines, through the three tone
// tables, into the caller's buffer. Shared by both engine builds and the
// engine benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scanlow {

constexpr size_t kToneTableSize = 4096;

struct ToneTables {
  uint8_t table[3][kToneTableSize];  // channels 1, 2, 3; channel 2 also serves grey and black-and-white
};

// Whether a table maps every byte v to itself (entry v x 16 == v).
bool IsIdentity(const uint8_t* table);

// Colour: planar lines (red, green, blue planes of `pixels` bytes each) to
// interleaved pixels. The lines in `length` bytes are length / (3 x pixels);
// each occupies the stride length / lines lowered to a multiple of 3, whose
// thirds are the planes. Output lines follow one another; the bytes after the
// last whole output line are 0xFF.
void ConvertColour(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length, uint32_t pixels);

// The row kernels ConvertColour chooses from (the widest this processor
// runs; Avx2Narrow, the AVX2 kernel on 128-bit registers, where the processor
// splits 256-bit operations in two); each gives the same bytes. For tests and
// benchmarks.
enum class ColourKernel { Portable, Avx2, Avx512Bw, Vbmi, Avx2Narrow };
bool HasColourKernel(ColourKernel k);
// ConvertColour through the given kernel; false, and nothing written, when
// this processor or build lacks it.
bool ConvertColourWith(ColourKernel k, const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length,
                       uint32_t pixels);
// Grey: every byte through table 2.
void ConvertGrey(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length);
// Black-and-white: every byte through table 2, complemented (the device sends
// 1 = black, the callers want 1 = white).
void ConvertBlackWhite(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length);
// ConvertGrey (complement false) or ConvertBlackWhite (true) through the
// given kernel: Portable, or Vbmi where this processor has it; false, and
// nothing written, for any other. For tests.
bool ConvertBytesWith(ColourKernel k, const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length,
                      bool complement);

}  // namespace scanlow
