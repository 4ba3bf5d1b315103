// Scale through imgenhb loaded by name, and the resampler's creation limits.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "imgenhance.h"
#include "resampler.h"
#include "tltest.h"

namespace {

uint32_t LineBytes(uint32_t width, uint32_t bits) { return ((uint64_t{width} * bits + 31) / 8) & ~3u; }
uint32_t Spp(uint32_t bits) { return (bits == 24 || bits == 48) ? 3 : 1; }

class ScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("imgenhb.DLL");
    ASSERT_NE(module_, nullptr);
    auto create = reinterpret_cast<int32_t (*)(KSImageEnhance**)>(GetProcAddress(module_, "CreateImgEnhObj"));
    del_ = reinterpret_cast<int32_t (*)(KSImageEnhance*)>(GetProcAddress(module_, "DeleteImgEnhObj"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(del_, nullptr);
    EXPECT_EQ(create(&object_), 1);
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    if (del_) {
      EXPECT_EQ(del_(object_), 1);
      EXPECT_EQ(del_(nullptr), 1);
    }
    if (module_) FreeLibrary(module_);
  }

  // An image of the given samples (8- or 16-bit per sample, line by line).
  static void Fill(KS_ImageData* img, uint32_t width, uint32_t lines, uint32_t bits,
                   const std::vector<uint32_t>& samples) {
    img->width = width;
    img->lines = lines;
    img->bitsPerPixel = bits;
    img->samplesPerPixel = Spp(bits);
    img->bytesPerLine = LineBytes(width, bits);
    std::vector<uint8_t> bytes(uint64_t{img->bytesPerLine} * lines, 0);
    const uint32_t perLine = width * Spp(bits);
    const bool wide = bits == 16 || bits == 48;
    for (uint32_t y = 0; y < lines; ++y)
      for (uint32_t x = 0; x < perLine; ++x) {
        uint32_t v = samples[y * perLine + x];
        uint8_t* p = bytes.data() + y * img->bytesPerLine;
        if (wide) {
          p[2 * x] = v & 0xFF;
          p[2 * x + 1] = v >> 8;
        } else {
          p[x] = static_cast<uint8_t>(v);
        }
      }
    ASSERT_EQ(img->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()), 1), 0);
  }

  static std::vector<uint32_t> Samples(const KS_ImageData& img) {
    std::vector<uint32_t> out;
    const uint32_t perLine = img.width * Spp(img.bitsPerPixel);
    const bool wide = img.bitsPerPixel == 16 || img.bitsPerPixel == 48;
    for (uint32_t y = 0; y < img.lines; ++y)
      for (uint32_t x = 0; x < perLine; ++x) {
        const uint8_t* p = img.data + uint64_t{y} * img.bytesPerLine;
        out.push_back(wide ? (p[2 * x] | (p[2 * x + 1] << 8)) : p[x]);
      }
    return out;
  }

  HMODULE module_ = nullptr;
  int32_t (*del_)(KSImageEnhance*) = nullptr;
  KSImageEnhance* object_ = nullptr;
};

// The weight tables' own cases, along the line and across lines, at every
// depth (for 24 and 48 bits each of the three samples of a pixel).
TEST_F(ScaleTest, ExactCases) {
  auto s = [](uint32_t i, uint32_t scale) { return (i * 37 + 11) * scale; };
  struct Case {
    const char* why;
    uint32_t from, to;
    std::vector<uint32_t> (*expect)(const std::vector<uint32_t>&);
  } cases[] = {
      {"4 to 1", 4, 1,
       [](const std::vector<uint32_t>& v) { return std::vector<uint32_t>{(v[0] + v[1] + v[2] + v[3]) / 4}; }},
      {"7 to 2", 7, 2,
       [](const std::vector<uint32_t>& v) {
         return std::vector<uint32_t>{(2 * v[0] + 2 * v[1] + 2 * v[2] + v[3]) / 7,
                                      (v[3] + 2 * v[4] + 2 * v[5] + 2 * v[6]) / 7};
       }},
      {"2 to 3", 2, 3,
       [](const std::vector<uint32_t>& v) {
         return std::vector<uint32_t>{v[0], (32768 * v[0] + 32768 * v[1]) >> 16, v[1]};
       }},
      {"equal", 5, 5, [](const std::vector<uint32_t>& v) { return v; }},
      {"1 to 3", 1, 3,
       [](const std::vector<uint32_t>& v) {
         return std::vector<uint32_t>{v[0], v[0], v[0]};
       }},
  };
  for (uint32_t bits : {8u, 16u, 24u, 48u}) {
    const uint32_t scale = (bits == 16 || bits == 48) ? 257 : 1;
    const uint32_t spp = Spp(bits);
    for (const Case& c : cases) {
      for (bool vertical : {false, true}) {
        SCOPED_TRACE(std::string(c.why) + (vertical ? " across lines" : " along the line") + " at " +
                     std::to_string(bits));
        // Pixel i, sample k holds s(i + 3k); expected per sample plane.
        std::vector<uint32_t> samples(c.from * spp);
        for (uint32_t i = 0; i < c.from; ++i)
          for (uint32_t k = 0; k < spp; ++k) samples[i * spp + k] = std::min(s(i + 3 * k, scale), scale * 255);
        KS_ImageData img;
        if (vertical)
          Fill(&img, 1, c.from, bits, samples);
        else
          Fill(&img, c.from, 1, bits, samples);
        ASSERT_EQ(object_->Scale(&img, vertical ? 1 : c.to, vertical ? c.to : 1), 0);
        EXPECT_EQ(img.width, vertical ? 1u : c.to);
        EXPECT_EQ(img.lines, vertical ? c.to : 1u);
        EXPECT_EQ(img.bytesPerLine, LineBytes(img.width, bits));
        EXPECT_EQ(img.ownsData, 1);
        std::vector<uint32_t> got = Samples(img);
        for (uint32_t k = 0; k < spp; ++k) {
          std::vector<uint32_t> plane, gotPlane;
          for (uint32_t i = 0; i < c.from; ++i) plane.push_back(samples[i * spp + k]);
          for (uint32_t i = 0; i < c.to; ++i) gotPlane.push_back(got[i * spp + k]);
          EXPECT_EQ(gotPlane, c.expect(plane)) << "sample " << k;
        }
      }
    }
  }
}

TEST_F(ScaleTest, FailuresLeaveTheImageAsItWas) {
  struct Case {
    const char* why;
    uint32_t bits, newWidth, newHeight;
  } cases[] = {
      {"zero width", 8, 0, 4},
      {"zero height", 8, 4, 0},
      {"32 bits per pixel", 32, 4, 4},
      {"result past 2^31 bytes", 8, 0x10000, 0x10000},
      {"line buffers past 2^31 bytes", 48, 0xFFFFFFF0u, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    KS_ImageData img;
    Fill(&img, 4, 4, c.bits == 32 ? 8 : c.bits, std::vector<uint32_t>(4 * 4 * Spp(c.bits), 9));
    img.bitsPerPixel = c.bits;
    const uint8_t* data = img.data;
    EXPECT_EQ(object_->Scale(&img, c.newWidth, c.newHeight), 1);
    EXPECT_EQ(img.data, data);
    EXPECT_EQ(img.width, 4u);
    EXPECT_EQ(img.lines, 4u);
  }
  EXPECT_EQ(object_->Scale(nullptr, 4, 4), 1);
}

// A 1-bit image keeps its bits at the same size; the padding of the result is 0.
TEST_F(ScaleTest, OneBitIdentityAndPadding) {
  const uint32_t width = 13, lines = 5;
  std::mt19937 rng(7);
  KS_ImageData img;
  img.width = width;
  img.lines = lines;
  img.bitsPerPixel = 1;
  img.samplesPerPixel = 1;
  img.bytesPerLine = LineBytes(width, 1);
  std::vector<uint8_t> bytes(img.bytesPerLine * lines);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  ASSERT_EQ(img.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()), 1), 0);
  ASSERT_EQ(object_->Scale(&img, width, lines), 0);
  ASSERT_EQ(img.bytesPerLine, 4u);
  for (uint32_t y = 0; y < lines; ++y) {
    const uint8_t* in = bytes.data() + y * 4;
    const uint8_t* out = img.data + y * 4;
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1] & 0xF8, in[1] & 0xF8) << "the first 13 bits";
    EXPECT_EQ(out[1] & 0x07, 0) << "padding bits";
    EXPECT_EQ(out[2] | out[3], 0) << "padding bytes";
  }
}

// A 1-bit text page reduced from 300 to 200 dpi is the grey reduction of the
// same page binarised at 128.
TEST_F(ScaleTest, OneBitReductionIsTheGreyReductionBinarised) {
  const uint32_t width = 300, lines = 150, nw = 200, nh = 100;
  std::mt19937 rng(3);
  std::vector<uint8_t> page(width * lines, 255);
  for (int glyph = 0; glyph < 120; ++glyph) {  // strokes of letters: dark bars of 1 to 4 pixels
    uint32_t x = rng() % (width - 8), y = rng() % (lines - 12), w = 1 + rng() % 4, h = 3 + rng() % 9;
    for (uint32_t yy = y; yy < y + h; ++yy)
      for (uint32_t xx = x; xx < x + w; ++xx) page[yy * width + xx] = 0;
  }
  KS_ImageData grey;
  Fill(&grey, width, lines, 8, std::vector<uint32_t>(page.begin(), page.end()));
  KS_ImageData bits;
  bits.width = width;
  bits.lines = lines;
  bits.bitsPerPixel = 1;
  bits.samplesPerPixel = 1;
  bits.bytesPerLine = LineBytes(width, 1);
  std::vector<uint8_t> packed(bits.bytesPerLine * lines, 0);
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (page[y * width + x]) packed[y * bits.bytesPerLine + x / 8] |= 0x80 >> (x % 8);
  ASSERT_EQ(bits.SetData(packed.data(), static_cast<uint32_t>(packed.size()), 1), 0);

  ASSERT_EQ(object_->Scale(&grey, nw, nh), 0);
  ASSERT_EQ(object_->Scale(&bits, nw, nh), 0);
  ASSERT_EQ(bits.bytesPerLine, LineBytes(nw, 1));
  int differ = 0, dark = 0;
  for (uint32_t y = 0; y < nh; ++y)
    for (uint32_t x = 0; x < nw; ++x) {
      bool white = grey.data[y * grey.bytesPerLine + x] >= 128;
      bool bit = bits.data[y * bits.bytesPerLine + x / 8] & (0x80 >> (x % 8));
      differ += white != bit;
      dark += !bit;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(dark, 500) << "the page has text";
}

// The 1-bit result sets a pixel whose grey value is exactly 128 and clears one
// of 127: a line of 255 pixels, k of them set, reduced to one pixel is k.
TEST_F(ScaleTest, OneBitThresholdIsAtOrAbove128) {
  struct Case {
    uint32_t set;
    bool white;
  } cases[] = {{128, true}, {127, false}, {255, true}, {0, false}};
  const uint32_t width = 255;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    std::vector<uint32_t> greySamples(width, 0);
    for (uint32_t x = 0; x < c.set; ++x) greySamples[x] = 255;
    KS_ImageData grey;
    Fill(&grey, width, 1, 8, greySamples);
    ASSERT_EQ(object_->Scale(&grey, 1, 1), 0);
    ASSERT_EQ(grey.data[0], c.set) << "the grey reduction of the same line";

    KS_ImageData bits;
    bits.width = width;
    bits.lines = 1;
    bits.bitsPerPixel = 1;
    bits.samplesPerPixel = 1;
    bits.bytesPerLine = LineBytes(width, 1);
    std::vector<uint8_t> packed(bits.bytesPerLine, 0);
    for (uint32_t x = 0; x < c.set; ++x) packed[x / 8] |= 0x80 >> (x % 8);
    ASSERT_EQ(bits.SetData(packed.data(), static_cast<uint32_t>(packed.size()), 1), 0);
    ASSERT_EQ(object_->Scale(&bits, 1, 1), 0);
    EXPECT_EQ((bits.data[0] & 0x80) != 0, c.white);
  }
}

// Reductions of random images agree with an exact area average (pixel mixing
// on the raw samples) within 1 per sample.
TEST_F(ScaleTest, ReductionsMatchTheAreaAverage) {
  struct Case {
    uint32_t bits, w, h, nw, nh;
  } cases[] = {{8, 97, 61, 40, 23}, {24, 51, 37, 34, 25}, {16, 30, 20, 7, 9}, {48, 25, 17, 12, 16}};
  std::mt19937 rng(42);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const uint32_t spp = Spp(c.bits);
    const uint32_t top = (c.bits == 16 || c.bits == 48) ? 65535 : 255;
    std::vector<uint32_t> samples(c.w * c.h * spp);
    for (auto& v : samples) v = rng() % (top + 1);
    KS_ImageData img;
    Fill(&img, c.w, c.h, c.bits, samples);
    ASSERT_EQ(object_->Scale(&img, c.nw, c.nh), 0);
    std::vector<uint32_t> got = Samples(img);
    auto cover = [](uint32_t t, uint32_t s, uint32_t T, uint32_t S) {
      double lo = double(t) * S / T, hi = double(t + 1) * S / T;
      return std::max(0.0, std::min<double>(hi, s + 1) - std::max<double>(lo, s));
    };
    int worst = 0;
    for (uint32_t ty = 0; ty < c.nh; ++ty)
      for (uint32_t tx = 0; tx < c.nw; ++tx)
        for (uint32_t k = 0; k < spp; ++k) {
          double sum = 0, weight = 0;
          for (uint32_t sy = 0; sy < c.h; ++sy) {
            double wy = cover(ty, sy, c.nh, c.h);
            if (wy == 0) continue;
            for (uint32_t sx = 0; sx < c.w; ++sx) {
              double w = wy * cover(tx, sx, c.nw, c.w);
              sum += w * samples[(sy * c.w + sx) * spp + k];
              weight += w;
            }
          }
          int diff = std::abs(int(std::lround(sum / weight)) - int(got[(ty * c.nw + tx) * spp + k]));
          worst = std::max(worst, diff);
        }
    EXPECT_LE(worst, 1);
  }
}

// The divisors on both sides of each limit.
TEST(Resampler, DivisorLimits) {
  using imgenh::Resampler;
  struct Case {
    const char* why;
    uint32_t type, tw, th, sw, sh;
    int32_t result;
    uint32_t hDiv, vDiv;
  } cases[] = {
      {"8-bit line divisor at the limit", 8, 1, 1, 16777216, 1, 0, 1, 16777216},
      {"8-bit line divisor above it", 8, 1, 1, 16777217, 1, imgenh::kDivisorTooLarge, 0, 0},
      {"16-bit line divisor at the limit", 16, 1, 1, 65536, 1, 0, 1, 65536},
      {"16-bit line divisor above it", 48, 1, 1, 65537, 1, imgenh::kDivisorTooLarge, 0, 0},
      {"lines' divisor above the limit", 16, 1, 1, 1, 65537, imgenh::kDivisorTooLarge, 0, 0},
      {"product at the limit: one division", 8, 1, 4, 256, 2, 0, 1, 256 * 65536},
      {"product above it: one division per axis", 8, 1, 4, 257, 2, 0, 257, 65536},
      {"16-bit product above the limit", 16, 1, 2, 2, 1, 0, 2, 65536},
      {"16-bit product at the limit", 16, 1, 2, 1, 1, 0, 1, 65536},
      {"zero size", 8, 0, 1, 1, 1, imgenh::kBadSize, 0, 0},
      {"32 bits", 32, 1, 1, 1, 1, imgenh::kBadSize, 0, 0},
      {"rows past 2^31 bytes", 48, 0x20000000, 1, 1, 1, imgenh::kNoMemory, 0, 0},
  };
  for (const Case& c : cases) {
    Resampler r;
    EXPECT_EQ(r.Create(c.type, c.tw, c.th, c.sw, c.sh), c.result) << c.why;
    if (c.result == 0) {
      EXPECT_EQ(r.HorizontalDivisor(), c.hDiv) << c.why;
      EXPECT_EQ(r.VerticalDivisor(), c.vDiv) << c.why;
    }
  }
}

// Reductions of random images against netpbm's pamscale, pixel mixing on the
// raw samples (-linear): within 1 per sample (pamscale rounds, Scale cuts).
TEST_F(ScaleTest, ReductionsAgreeWithPamscale) {
  const struct {
    uint32_t bits, width, lines, newWidth, newHeight;
  } cases[] = {
      {8, 97, 61, 41, 29}, {8, 255, 100, 170, 67}, {24, 64, 48, 21, 16}, {24, 301, 77, 200, 51}, {8, 50, 50, 50, 17},
  };
  std::mt19937 rng(2550);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits " + std::to_string(c.width) + "x" + std::to_string(c.lines) + " to " +
                 std::to_string(c.newWidth) + "x" + std::to_string(c.newHeight));
    const uint32_t spp = Spp(c.bits);
    std::vector<uint32_t> samples(c.width * c.lines * spp);
    for (auto& v : samples) v = rng() % 256;
    const std::string in = tltest::Root() + "/pamscale_in.pnm", out = tltest::Root() + "/pamscale_out.pnm";
    {
      std::ofstream f(in, std::ios::binary);
      f << (spp == 3 ? "P6\n" : "P5\n") << c.width << " " << c.lines << "\n255\n";
      for (uint32_t v : samples) f.put(static_cast<char>(v));
    }
    const std::string cmd = "pamscale -linear -width=" + std::to_string(c.newWidth) +
                            " -height=" + std::to_string(c.newHeight) + " '" + in + "' > '" + out + "' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << "pamscale (netpbm) is needed";
    std::ifstream f(out, std::ios::binary);
    std::string magic;
    uint32_t w = 0, h = 0, maxval = 0;
    f >> magic >> w >> h >> maxval;
    f.get();
    ASSERT_EQ(w, c.newWidth);
    ASSERT_EQ(h, c.newHeight);
    ASSERT_EQ(maxval, 255u);
    std::vector<uint8_t> want(w * h * spp);
    f.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size()));
    ASSERT_TRUE(f.good());

    KS_ImageData img;
    Fill(&img, c.width, c.lines, c.bits, samples);
    ASSERT_EQ(object_->Scale(&img, c.newWidth, c.newHeight), 0);
    const std::vector<uint32_t> got = Samples(img);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    EXPECT_LE(worst, 1);
  }
}

}  // namespace

// Every set of loops gives the bytes of the plain loops: reductions read
// through byte shuffles (2 and 4 taps, and wider ones that cannot be),
// enlargements, equal sizes, one division and one per axis, at every depth.
// Each source line is its own buffer of exactly its samples, so a loop that
// reads past a line shows under the address sanitiser.
TEST(Resampler, TunedLoopsGiveThePlainBytes) {
  using imgenh::Loops;
  using imgenh::Resampler;
  struct Case {
    uint32_t type, sw, sh, tw, th;
  } fixed[] = {
      {8, 2550, 9, 1700, 6},
      {24, 2550, 6, 1700, 4},
      {8, 600, 4, 300, 2},
      {24, 600, 3, 300, 3},
      {8, 1000, 5, 333, 7},
      {24, 401, 7, 133, 2},
      {8, 17, 3, 16, 5},
      {8, 600, 3, 400, 7},
      {24, 700, 2, 400, 9},
      {8, 64, 6, 7, 2},
      {24, 50, 5, 3, 1},
      {8, 16, 2, 15, 1},
      {8, 40000, 2, 32767, 1},
      {8, 40000, 2, 32768, 1},
      {16, 300, 6, 200, 4},
      {48, 300, 5, 200, 3},
      {8, 5, 4, 9, 11},
      {24, 3, 3, 3, 3},
      {16, 2, 7, 5, 3},
      {48, 9, 1, 4, 1},
      // 4 taps up to the line's end.
      {8, 2400, 5, 600, 2},
      {24, 1200, 4, 300, 1},
      // Shuffled lines reduced across lines, one division per axis
      // (40000 x 420 passes 2^24).
      {8, 40000, 420, 30000, 400},
      // 16-bit sums: the largest divisor they take (3 x 85, sums up to
      // 65025), one past it, and lines of 16-sample steps and a tail.
      {8, 30, 85, 20, 1},
      {8, 30, 86, 20, 1},
      {24, 2550, 12, 1700, 8},
      {8, 1200, 8, 600, 2},
  };
  std::vector<Case> cases(std::begin(fixed), std::end(fixed));
  std::mt19937 rng(7);
  auto upTo = [&rng](uint32_t n) { return 1 + static_cast<uint32_t>(rng() % n); };
  for (int i = 0; i < 300; ++i) {
    const uint32_t types[] = {8, 16, 24, 48};
    cases.push_back({types[rng() % 4], upTo(400), upTo(12), upTo(400), upTo(12)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " bits " + std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " +
                 std::to_string(c.tw) + "x" + std::to_string(c.th));
    const uint64_t bytes = uint64_t{c.sw} * (c.type / 8);
    std::vector<std::vector<uint8_t>> lines(c.sh, std::vector<uint8_t>(bytes));
    for (auto& line : lines)
      for (auto& b : line) b = static_cast<uint8_t>(rng() % 3 ? rng() : (rng() & 1) * 255);
    auto run = [&](Loops loops) {
      Resampler r;
      std::vector<uint8_t> out;
      EXPECT_EQ(r.Create(c.type, c.tw, c.th, c.sw, c.sh, loops), 0);
      for (const auto& line : lines) {
        r.Feed(line.data());
        // The fastest loops write straight into the caller's line.
        if (loops == Loops::kFastest) {
          std::vector<uint8_t> into(r.TargetLineBytes());
          while (r.TakeReady(into.data()) == into.data()) out.insert(out.end(), into.begin(), into.end());
        } else {
          while (const uint8_t* ready = r.TakeReady()) out.insert(out.end(), ready, ready + r.TargetLineBytes());
        }
      }
      return out;
    };
    const std::vector<uint8_t> plain = run(Loops::kPlain);
    EXPECT_EQ(plain.size(), uint64_t{c.th} * c.tw * (c.type / 8));
    EXPECT_EQ(run(Loops::kNoAvx2), plain);
    EXPECT_EQ(run(Loops::kFastest), plain);
  }
}

// The 16-bit sums take the shuffled reductions on AVX2 whose divisors, each
// axis's counts divided by their greatest common divisor, multiply to at
// most 257 (255 x 257 < 2^16).
TEST(Resampler, ShortSumsTakeTheSmallDivisors) {
  using imgenh::Resampler;
  struct Case {
    const char* why;
    uint32_t type, sw, sh, tw, th;
    uint32_t divisor;  // 0: the 32-bit loops
  } cases[] = {
      {"300 to 200 dpi grey", 8, 2550, 3300, 1700, 2200, 9},
      {"300 to 200 dpi colour", 24, 2550, 3300, 1700, 2200, 9},
      {"600 to 150 dpi, 4 taps", 8, 2400, 3000, 600, 750, 16},
      {"3 x 85", 8, 30, 85, 20, 1, 255},
      {"3 x 86", 8, 30, 86, 20, 1, 0},
      {"no common divisor", 8, 2550, 3300, 1699, 2200, 0},
      {"lines kept", 8, 2550, 30, 1700, 30, 0},
      {"lines enlarged", 8, 2550, 20, 1700, 30, 0},
      {"16-bit samples", 16, 2550, 30, 1700, 20, 0},
      {"more than 4 taps", 8, 2400, 30, 500, 20, 0},
  };
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  for (const Case& c : cases) {
    Resampler r;
    ASSERT_EQ(r.Create(c.type, c.tw, c.th, c.sw, c.sh), 0) << c.why;
    EXPECT_EQ(r.ShortDivisor(), c.divisor) << c.why;
  }
}

// The shuffle loops take the reductions of 8-bit samples that they can read
// within 16 bytes, up to the last block whose 16 bytes stay inside the line
// (the samples after it go through the plain loop); other cases fall back to
// the plain loops.
TEST(Resampler, ShuffleLoopsTakeTheNarrowReductions) {
  using imgenh::Resampler;
  struct Case {
    const char* why;
    uint32_t type, sw, tw;
    uint64_t shuffled;  // leading target samples
  } cases[] = {
      // Block b starts at source byte 6b: 6b + 16 <= 2550 up to b = 422.
      {"300 to 200 dpi grey", 8, 2550, 1700, 423 * 4},
      // Block 1273 (target pixel 1697, second sample) would start at byte 7636.
      {"300 to 200 dpi colour", 24, 2550, 1700, 1273 * 4},
      // Block b reads bytes 16b to 16b + 15: every block fits.
      {"600 to 150 dpi: 4 taps, to the line's end", 8, 2400, 600, 600},
      {"more than 4 taps", 8, 2400, 500, 0},
      {"weights past 16 bits", 8, 40000, 32768, 0},
      {"16-bit samples", 16, 2550, 1700, 0},
      {"enlargement", 8, 1700, 2550, 0},
      {"equal", 24, 100, 100, 0},
  };
  if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "no SSSE3";
  for (const Case& c : cases) {
    Resampler r;
    ASSERT_EQ(r.Create(c.type, c.tw, 1, c.sw, 1), 0) << c.why;
    EXPECT_EQ(r.ShuffledSamples(), c.shuffled) << c.why;
  }
}
