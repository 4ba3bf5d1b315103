// The colour conversion's row kernels against a byte-by-byte reference of
// the stride rule, over every width up to a few vector blocks and lengths
// that are and are not whole lines, for the table kinds that take the
// lookup and the pure interleave.
#include "convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using scanlow::ColourKernel;
using scanlow::ToneTables;
using Bytes = std::vector<uint8_t>;

// Lines n = length / (3 x pixels); stride = length / n lowered to a multiple
// of 3, its thirds the planes; pixel i of line k is table c [plane c byte x 16].
Bytes Reference(const ToneTables& t, const Bytes& in, uint32_t pixels) {
  Bytes out(in.size(), 0xFF);
  const size_t lines = pixels ? in.size() / (3 * size_t{pixels}) : 0;
  if (!lines) return out;
  size_t stride = in.size() / lines;
  stride -= stride % 3;
  const size_t plane = stride / 3;
  for (size_t k = 0; k < lines; ++k)
    for (size_t i = 0; i < plane; ++i)
      for (size_t c = 0; c < 3; ++c) out[k * stride + 3 * i + c] = t.table[c][in[k * stride + c * plane + i] * 16];
  return out;
}

enum class Tables { Ramp, Gamma, RedInverted, Sampled, Scrambled };

ToneTables Make(Tables kind) {
  ToneTables t;
  for (int c = 0; c < 3; ++c)
    for (size_t j = 0; j < scanlow::kToneTableSize; ++j) {
      uint8_t ramp = static_cast<uint8_t>(j / 16), v = ramp;
      switch (kind) {
        case Tables::Ramp:
          break;
        case Tables::Gamma:
          v = static_cast<uint8_t>(255.0 * std::pow(j / 4095.0, 1.0 / (1.8 + 0.2 * c)) + 0.5);
          break;
        case Tables::RedInverted:
          if (c == 0) v = static_cast<uint8_t>(255 - ramp);
          break;
        case Tables::Sampled:
          // Only entries v x 16 count: the others are noise, and each channel
          // maps differently.
          v = j % 16 ? static_cast<uint8_t>(j * 37 + 11) : static_cast<uint8_t>(ramp * (2 * c + 3) + c);
          break;
        case Tables::Scrambled: {
          // Every entry unrelated to its neighbours, so that each 16-entry
          // row and each byte of it matters to the shuffle kernels.
          uint32_t x = static_cast<uint32_t>(j * 2654435761u + 977u * c);
          x ^= x >> 15;
          v = static_cast<uint8_t>((x * 2246822519u) >> 24);
          break;
        }
      }
      t.table[c][j] = v;
    }
  return t;
}

class ColourKernels : public ::testing::TestWithParam<ColourKernel> {};

TEST_P(ColourKernels, MatchTheStrideRuleForEveryWidthAndLength) {
  if (!scanlow::HasColourKernel(GetParam())) GTEST_SKIP() << "this processor lacks the kernel";
  struct Kind {
    Tables tables;
    const char* why;
  };
  const Kind kinds[] = {
      {Tables::Ramp, "linear ramp: the pure interleave"},
      {Tables::Gamma, "three non-linear tables"},
      {Tables::RedInverted, "one table changed, two identities through the lookup"},
      {Tables::Sampled, "entries between multiples of 16 ignored"},
      {Tables::Scrambled, "entries unrelated to their neighbours"},
  };
  std::vector<uint32_t> widths;
  for (uint32_t w = 1; w <= 40; ++w) widths.push_back(w);
  // Around two, three and eight blocks of 32 pixels (and twice as many of
  // 16), where a line's last block overlaps the one before it.
  for (uint32_t w : {63u, 64u, 65u, 95u, 96u, 97u, 127u, 128u, 129u, 191u, 200u, 255u, 256u, 257u, 2550u})
    widths.push_back(w);
  constexpr size_t kGuard = 200;
  for (const Kind& kind : kinds) {
    const ToneTables t = Make(kind.tables);
    for (uint32_t w : widths) {
      const size_t line = 3 * size_t{w};
      // Whole lines, a byte short of and past them, and odd rests that widen
      // the stride and leave white bytes after the last line.
      const size_t lengths[] = {
          0, 1, line - 1, line, line + 1, line + 2, 2 * line, 2 * line + 1, 2 * line + 5, 3 * line + 7, 4 * line + 11};
      for (size_t length : lengths) {
        Bytes in(length);
        uint32_t x = w * 2654435761u + static_cast<uint32_t>(length);
        for (auto& b : in) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
        Bytes out(length + kGuard, 0x5A);
        ASSERT_TRUE(scanlow::ConvertColourWith(GetParam(), t, in.data(), out.data(), length, w));
        const Bytes want = Reference(t, in, w);
        const std::string where =
            std::string(kind.why) + ", width " + std::to_string(w) + ", length " + std::to_string(length);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << where;
        ASSERT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(length), out.end()), Bytes(kGuard, 0x5A))
            << where << ": written past the length";
      }
    }
  }
}

TEST_P(ColourKernels, NoPixelsPerLineIsAllWhite) {
  if (!scanlow::HasColourKernel(GetParam())) GTEST_SKIP() << "this processor lacks the kernel";
  const ToneTables t = Make(Tables::Gamma);
  Bytes in(12, 7), out(12, 0);
  ASSERT_TRUE(scanlow::ConvertColourWith(GetParam(), t, in.data(), out.data(), in.size(), 0));
  EXPECT_EQ(out, Bytes(12, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Kernels, ColourKernels,
                         ::testing::Values(ColourKernel::Portable, ColourKernel::Avx2, ColourKernel::Avx2Narrow,
                                           ColourKernel::Avx512Bw, ColourKernel::Vbmi),
                         [](const ::testing::TestParamInfo<ColourKernel>& p) {
                           return std::string(p.param == ColourKernel::Portable     ? "Portable"
                                              : p.param == ColourKernel::Avx2       ? "Avx2"
                                              : p.param == ColourKernel::Avx2Narrow ? "Avx2Narrow"
                                              : p.param == ColourKernel::Avx512Bw   ? "Avx512Bw"
                                                                                    : "Vbmi");
                         });

TEST(ColourConversion, TheChosenKernelMatchesThePortableOne) {
  const ToneTables t = Make(Tables::Gamma);
  constexpr uint32_t kPixels = 300;
  Bytes in(3 * kPixels * 5 + 4);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 131 + i / 7);
  Bytes chosen(in.size()), portable(in.size());
  scanlow::ConvertColour(t, in.data(), chosen.data(), in.size(), kPixels);
  ASSERT_TRUE(scanlow::ConvertColourWith(ColourKernel::Portable, t, in.data(), portable.data(), in.size(), kPixels));
  EXPECT_EQ(chosen, portable);
}

// A page is converted a line at a time: lines in a row with the same tables,
// then with other tables, on one thread. Each line follows the tables it was
// converted with, down to one entry of one channel.
TEST(ColourConversion, EachLineFollowsTheTablesItIsConvertedWith) {
  constexpr uint32_t kPixels = 130;
  Bytes in(3 * kPixels);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 97 + 3);
  ToneTables oneEntry = Make(Tables::Gamma);
  oneEntry.table[2][in[2 * kPixels] * 16] ^= 0x40;  // blue of the first pixel
  ToneTables between = Make(Tables::Gamma);
  between.table[1][17] ^= 0xFF;  // not an entry the conversion reads
  const struct {
    ToneTables tables;
    const char* why;
  } lines[] = {{Make(Tables::Gamma), "gamma"},          {Make(Tables::Gamma), "gamma again"},
               {Make(Tables::Scrambled), "scrambled"},  {oneEntry, "one blue entry changed"},
               {between, "an entry between samples"},   {Make(Tables::Ramp), "the identity"},
               {Make(Tables::Gamma), "gamma once more"}};
  for (const auto& l : lines) {
    Bytes out(in.size());
    scanlow::ConvertColour(l.tables, in.data(), out.data(), in.size(), kPixels);
    EXPECT_EQ(out, Reference(l.tables, in, kPixels)) << l.why;
  }
}

// Grey and black-and-white: every byte through table 2 (complemented for
// black-and-white), by each kernel and by the chosen one, over lengths
// around the 64-byte vector block and for every byte value.
TEST(ByteConversion, EveryKernelMapsEachByteThroughTableTwo) {
  Bytes in(64 * 5 + 63);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 131 + i / 7);
  for (Tables kind : {Tables::Ramp, Tables::Gamma, Tables::Sampled, Tables::Scrambled})
    for (bool complement : {false, true})
      for (size_t length : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{256}, in.size()}) {
        const ToneTables t = Make(kind);
        Bytes want(length);
        for (size_t i = 0; i < length; ++i)
          want[i] = static_cast<uint8_t>(t.table[1][in[i] * 16] ^ (complement ? 0xFF : 0x00));
        for (ColourKernel k : {ColourKernel::Portable, ColourKernel::Vbmi}) {
          Bytes out(length + 1, 0x5A);
          if (!scanlow::ConvertBytesWith(k, t, in.data(), out.data(), length, complement)) continue;
          EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(length)), want)
              << "kernel " << static_cast<int>(k) << " length " << length << " complement " << complement;
          EXPECT_EQ(out[length], 0x5A) << "nothing past the length";
        }
        Bytes chosen(length);
        if (complement)
          scanlow::ConvertBlackWhite(t, in.data(), chosen.data(), length);
        else
          scanlow::ConvertGrey(t, in.data(), chosen.data(), length);
        EXPECT_EQ(chosen, want) << "chosen kernel, length " << length;
      }
  Bytes every(256), out(256);
  for (int v = 0; v < 256; ++v) every[v] = static_cast<uint8_t>(v);
  const ToneTables t = Make(Tables::Scrambled);
  scanlow::ConvertGrey(t, every.data(), out.data(), every.size());
  for (int v = 0; v < 256; ++v) EXPECT_EQ(out[v], t.table[1][v * 16]) << "byte " << v;
  EXPECT_FALSE(scanlow::ConvertBytesWith(ColourKernel::Avx2, t, every.data(), out.data(), 1, false))
      << "no byte kernel of that kind";
}

}  // namespace
