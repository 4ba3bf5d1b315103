// The T.4 coder: exact bytes of known lines, the MH/MR/raw sequence, and
// whole pages decoded back by libtiff.
#include "t4coder.h"

#include <gtest/gtest.h>

#include "img_testutil.h"
#include "win/errors.h"

namespace {

using imgtest::Bitmap;
using imgtest::CodeOurs;
using imgtest::FromHex;
using imgtest::Hex;

const char* const kRtc = "00 18 00 03 60 00 0C 80 01 30";
const char* const kWhiteMH = "00 58 36 2B";
const char* const kBlackMH = "00 98 15 98 C2 0E";
const char* const kWhiteMR = "00 28";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s + " ";
  return out;
}

// Rows of a 1728-pixel page given as one byte value per line.
Bitmap Rows(std::initializer_list<uint8_t> rows) {
  Bitmap b(1728, uint32_t(rows.size()));
  uint32_t y = 0;
  for (uint8_t v : rows) b.FillRow(y++, v);
  return b;
}

struct HexCase {
  const char* name;
  Bitmap page;
  std::string expected;
};

TEST(T4Coder, KnownLinesCodeToTheirBytes) {
  const std::string rawAA = Repeat("AA", 216);
  const HexCase cases[] = {
      {"white MH line", Rows({0xFF}), std::string(kWhiteMH) + " " + kRtc},
      {"black MH line", Rows({0x00}), std::string(kBlackMH) + " " + kRtc},
      {"white MR under white", Rows({0xFF, 0xFF}), std::string(kWhiteMH) + " " + kWhiteMR + " " + kRtc},
      {"MH MR MH", Rows({0xFF, 0xFF, 0xFF}), std::string(kWhiteMH) + " " + kWhiteMR + " " + kWhiteMH + " " + kRtc},
      {"black MR under black", Rows({0x00, 0x00}), std::string(kBlackMH) + " 00 68 " + kRtc},  // EOL+0, V0, V0
      {"raw first line", Rows({0xAA}), "03 60 80 " + rawAA + kRtc},
      {"raw later line", Rows({0xFF, 0x55}), std::string(kWhiteMH) + " 00 60 80 " + Repeat("55", 216) + kRtc},
      {"MH after raw", Rows({0xAA, 0xFF, 0xFF}), "03 60 80 " + rawAA + kWhiteMH + " " + kWhiteMR + " " + kRtc},
      {"empty page", Bitmap(1728, 0), kRtc},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> got = CodeOurs(c.page, c.page.lines);
    const std::vector<uint8_t> want = FromHex(c.expected);
    EXPECT_EQ(got, want) << "got  " << Hex(got) << "\nwant " << Hex(want);
  }
}

TEST(T4Coder, RawLineIs219BytesAndOneWritePerLine) {
  Bitmap b = Rows({0xAA, 0x55, 0xFF});
  std::vector<uint8_t> rows = imgtest::CoderRows(b);
  imgtest::VectorSink sink;
  ASSERT_EQ(faximg::T4CodePage(rows.data(), rows.size(), 1728, 3, sink), 0u);
  EXPECT_EQ(sink.writes, 4);  // three lines and RTC
  ASSERT_EQ(sink.out.size(), 219u + 219u + 4u + 10u);
  EXPECT_EQ(Hex(std::vector<uint8_t>(sink.out.begin() + 219, sink.out.begin() + 223)), "00 60 80 55");
}

TEST(T4Coder, RefusesLinesBeyondTheLimitAndRowsOutsideTheBuffer) {
  std::vector<uint8_t> rows(16);
  imgtest::VectorSink sink;
  EXPECT_EQ(faximg::T4CodePage(rows.data(), rows.size(), faximg::kMaxLineBits + 1, 0, sink),
            DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(faximg::T4CodePage(rows.data(), rows.size(), 64, 3, sink), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(faximg::T4CodePage(nullptr, 0, 64, 1, sink), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(sink.out.empty());
  EXPECT_EQ(faximg::T4CodePage(rows.data(), rows.size(), 64, 2, sink), 0u);  // 2 rows of 8 bytes fit exactly
}

TEST(T4Coder, SinkErrorEndsTheCoding) {
  struct FailingSink : faximg::T4Sink {
    int calls = 0;
    DWORD Write(const uint8_t*, size_t) override { return ++calls == 2 ? DWORD(ERROR_DISK_FULL) : 0; }
  } sink;
  std::vector<uint8_t> rows = imgtest::CoderRows(Rows({0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(faximg::T4CodePage(rows.data(), rows.size(), 1728, 3, sink), DWORD(ERROR_DISK_FULL));
  EXPECT_EQ(sink.calls, 2);
}

// A width that is not a multiple of 8 (or of 32) codes only its own pixels:
// whatever the padding bits of a row hold, the stream is the same.
TEST(T4Coder, PaddingBitsAreNotCoded) {
  for (uint32_t width : {13u, 100u, 1001u}) {
    SCOPED_TRACE(width);
    Bitmap b = imgtest::TextPage(width, 40, width);
    for (uint32_t y = 0; y < b.lines; y += 3) b.Set(width - 1, y, false);  // black up to the last pixel
    Bitmap blackPad = b;
    for (uint32_t y = 0; y < b.lines; ++y)
      for (uint32_t x = width; x < b.Stride() * 8; ++x) blackPad.Set(x, y, false);
    std::vector<uint8_t> a = imgtest::CoderRows(b, 0xFF), c = imgtest::CoderRows(blackPad, 0x00);
    imgtest::VectorSink sa, sc;
    ASSERT_EQ(faximg::T4CodePage(a.data(), a.size(), width, b.lines, sa), 0u);
    ASSERT_EQ(faximg::T4CodePage(c.data(), c.size(), width, b.lines, sc), 0u);
    EXPECT_EQ(sa.out, sc.out);
  }
  // 13 white pixels: EOL+1 then the white run 13 (000011), nothing more.
  Bitmap thirteen(13, 1);
  thirteen.bytes[1] = 0xF8;  // pixels 8-12 white, padding black
  EXPECT_EQ(Hex(CodeOurs(thirteen, 1)), "00 18 06 " + std::string(kRtc));
}

TEST(T4Coder, RawFormOfAPartialByteSendsPaddingAsWhite) {
  // 1727 pixels of alternating colour: 215 whole bytes and 7 pixels.
  Bitmap b(1727, 1, 0xAA);
  const std::vector<uint8_t> got = CodeOurs(b, 1);
  ASSERT_EQ(got.size(), 3u + 216u + 10u);
  EXPECT_EQ(got[3], 0xAA);
  // Last byte 1010101x: inverted 0101010 plus a white (0) pad bit, reversed.
  EXPECT_EQ(got[3 + 215], 0x2A);
}

struct DecodeCase {
  const char* name;
  Bitmap page;
};

// libtiff's Group 3 decoder reads our pages back to the very pixels.
TEST(T4Coder, LibtiffDecodesPagesToTheSourceBitmap) {
  Bitmap longRuns(6000, 4, 0x00);  // runs of 2560 and more
  for (uint32_t x = 2600; x < 2700; ++x) longRuns.Set(x, 1, true);
  Bitmap edges(1728, 6);
  edges.Set(0, 1, false);
  edges.Set(1727, 2, false);
  for (uint32_t x = 0; x < 1728; ++x) edges.Set(x, 3, x % 64 >= 32);
  edges.Set(0, 4, false);
  edges.Set(1727, 4, false);
  // A 3456-pixel page whose text sits on the right, after a white run longer than 2560.
  Bitmap wide(3456, 120);
  const Bitmap narrow = imgtest::TextPage(800, 120, 2, false);
  for (uint32_t y = 0; y < 120; ++y)
    for (uint32_t x = 0; x < 800; ++x) wide.Set(2656 + x, y, narrow.White(x, y));
  Bitmap firstBlack(64, 3, 0xFF);
  firstBlack.Set(0, 0, false);
  firstBlack.Set(0, 1, false);
  firstBlack.Set(1, 2, false);
  const DecodeCase cases[] = {
      {"text 1728", imgtest::TextPage(1728, 300, 1)},
      {"text 3456", wide},
      {"text odd width", imgtest::TextPage(1001, 90, 3)},
      {"sparse noise", imgtest::DensePage(1728, 80, 4, 2)},
      {"long runs", longRuns},
      {"edges", edges},
      {"first pixel black", firstBlack},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    faximg::T4Stats stats;
    const std::vector<uint8_t> coded = CodeOurs(c.page, c.page.lines, &stats);
    ASSERT_FALSE(coded.empty());
    ASSERT_EQ(stats.rawLines, 0u);  // no standard decoder knows the raw form
    Bitmap decoded;
    std::string err;
    ASSERT_TRUE(imgtest::LibtiffDecodeG3(coded, c.page.width, c.page.lines, &decoded, &err)) << err;
    EXPECT_TRUE(decoded.SamePixels(c.page, c.page.lines));
  }
}

}  // namespace
