// Independent readers: libtiff's tools and library read the job files we
// write, and decode the T.4 pages we hand out to the source pixels.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <fstream>

#include "faximage.h"
#include "img_testutil.h"
#include "tltest.h"
#include "windows.h"

namespace {

using imgtest::Bitmap;

// Writes bitmaps as TIFF job files through the IM job calls and has independent readers confirm
// them. WriteJob puts the pages into a file under C:\jobs, which the host sees as c/jobs below the
// test root. From there a test either opens the file itself with libtiff and its tools, or takes a
// page's T.4 stream from ReadCoded and decodes that. Either way the result is held against the
// bitmap the test began with, so a job must be written and closed before it is read.
class LibtiffReads : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(imgtest::HostPath("c/jobs"));
    // Silences libtiff's warnings in this process only; the tools run by RunTool keep their own
    // output.
    TIFFSetWarningHandler(nullptr);
  }

  static void WriteJob(const char* path, const std::vector<Bitmap>& pages) {
    HIMJOB h = OpenIMJob(path, "w");
    ASSERT_NE(h, nullptr);
    for (size_t p = 0; p < pages.size(); ++p) {
      // Pages count from 1 in these calls, so pages[0] is page 1.
      ASSERT_EQ(OpenIMPage(h, DWORD(p + 1)), 0u);
      // Width and lines are taken from each page, so one job can mix sizes, such as 8 by 3 and 24
      // by 5.
      const IMCODEPARAM cp{5, 5, pages[p].width, pages[p].lines, 1};
      ASSERT_EQ(WriteIMPage(h, DWORD(p + 1), pages[p].bytes.data(), DWORD(pages[p].bytes.size()), &cp), 0u);
      CloseIMPage(h, DWORD(p + 1));
    }
    CloseIMJob(h);
  }

  // The page's T.4 stream as the transmit engine reads it.
  static std::vector<uint8_t> ReadCoded(const char* path, DWORD page, uint32_t width, uint32_t lines) {
    HIMJOB h = OpenIMJob(path, "r");
    EXPECT_NE(h, nullptr);
    std::vector<uint8_t> out;
    // ASSERT_NE cannot be used in a function that returns a value, so a failed open is recorded
    // above and the function leaves here with an empty stream.
    if (!h) return out;
    EXPECT_EQ(OpenIMPage(h, page), 0u);
    const IMCODEPARAM cp{5, 5, width, lines, 1};
    std::vector<uint8_t> buf(4096);
    for (;;) {
      DWORD got = 0;
      // Any nonzero code ends the loop, but only ERROR_HANDLE_EOF passes as a proper end. Bytes
      // reported together with such a code are not appended.
      const DWORD rc = ReadIMPage(h, page, buf.data(), 4096, &cp, &got);
      if (rc) {
        EXPECT_EQ(rc, DWORD(ERROR_HANDLE_EOF));
        break;
      }
      out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    CloseIMJob(h);
    return out;
  }
};

TEST_F(LibtiffReads, TiffinfoAndTiffdumpAcceptEveryJobFile) {
  struct Case {
    const char* name;
    std::vector<Bitmap> pages;
  };
  const Case cases[] = {
      {"one page", {imgtest::TextPage(1728, 200, 1)}},
      {"three pages", {imgtest::TextPage(1728, 100, 2), Bitmap(1728, 3, 0x00), imgtest::TextPage(1728, 50, 3)}},
      {"odd strip", {Bitmap(8, 3, 0x0F), Bitmap(24, 5, 0xA5)}},
      {"wide page", {imgtest::TextPage(3456, 60, 4, false)}},
      {"width not a multiple of 8", {imgtest::TextPage(1001, 40, 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteJob("C:\\jobs\\t.tif", c.pages);
    const std::string host = imgtest::HostPath("c/jobs/t.tif");
    std::string out;
    EXPECT_EQ(imgtest::RunTool({"tiffinfo", host}, &out), 0) << out;
    // Leaving out the first letter matches both "Error" and "error".
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    EXPECT_EQ(imgtest::RunTool({"tiffdump", host}, &out), 0) << out;
    // Directories are numbered from 0: three pages must show "Directory 2" and must not show
    // "Directory 3".
    EXPECT_NE(out.find("Directory " + std::to_string(c.pages.size() - 1)), std::string::npos) << out;
    EXPECT_EQ(out.find("Directory " + std::to_string(c.pages.size())), std::string::npos) << out;

    // libtiff reads each page back to the pixels written.
    TIFF* t = TIFFOpen(host.c_str(), "r");
    ASSERT_NE(t, nullptr);
    size_t page = 0;
    // TIFFOpen has already loaded the first directory, so the body runs once before
    // TIFFReadDirectory moves on.
    do {
      // Stops a surplus directory before it indexes past the pages; the count after the loop
      // catches a missing one.
      ASSERT_LT(page, c.pages.size());
      const Bitmap& want = c.pages[page];
      uint32_t w = 0, l = 0;
      // TIFFGetField leaves its target alone when the tag is absent, so a file without the tag
      // keeps 9 and fails the check below.
      uint16_t photometric = 9;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l);
      TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
      EXPECT_EQ(w, want.width);
      EXPECT_EQ(l, want.lines);
      EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
      std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
      // The rows are compared as whole bytes, so both sides must pad alike: a width of 1001 takes
      // 126 bytes.
      ASSERT_EQ(row.size(), want.Stride());
      for (uint32_t y = 0; y < l; ++y) {
        ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
        ASSERT_TRUE(std::equal(row.begin(), row.end(), want.bytes.begin() + size_t(y) * want.Stride()))
            << "page " << page << " row " << y;
      }
      ++page;
    } while (TIFFReadDirectory(t));
    EXPECT_EQ(page, c.pages.size());
    TIFFClose(t);
  }
}

TEST_F(LibtiffReads, CodedPagesDecodeToTheSourceLines) {
  const std::vector<Bitmap> pages = {imgtest::TextPage(1728, 400, 11), imgtest::DensePage(1728, 100, 12, 3),
                                     imgtest::TextPage(1000, 120, 13)};
  WriteJob("C:\\jobs\\c.tif", pages);
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p);
    // Integer division rounds down: 400 lines give 392, 100 give 98 and 120 give 117. The reader,
    // the decoder and the comparison must all use this same count.
    const uint32_t lines = pages[p].lines * 196 / 200;
    const std::vector<uint8_t> coded = ReadCoded("C:\\jobs\\c.tif", DWORD(p + 1), pages[p].width, lines);
    Bitmap decoded;
    std::string err;
    ASSERT_TRUE(imgtest::LibtiffDecodeG3(coded, pages[p].width, lines, &decoded, &err)) << err;
    EXPECT_TRUE(decoded.SamePixels(pages[p], lines));
  }
}

TEST_F(LibtiffReads, Fax2tiffDecodesACodedPage) {
  const Bitmap page = imgtest::TextPage(1728, 300, 21);
  WriteJob("C:\\jobs\\f.tif", {page});
  const std::vector<uint8_t> coded = ReadCoded("C:\\jobs\\f.tif", 1, 1728, 300);
  const std::string raw = imgtest::HostPath("page.g3"), out = imgtest::HostPath("page.tif");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before fax2tiff opens it.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(coded.data()), std::streamsize(coded.size()));
  std::string log;
  // A raw T.4 stream states neither its coding, its bit order nor its width, so the switches must
  // supply them; 1728 has to match the page written above.
  ASSERT_EQ(imgtest::RunTool({"fax2tiff", "-2", "-A", "-L", "-X", "1728", "-u", "-o", out, raw}, &log), 0) << log;
  TIFF* t = TIFFOpen(out.c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint32_t l = 0;
  uint16_t photometric = 0;
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  EXPECT_GE(l, 300u);  // fax2tiff may count the EOLs of RTC as further lines
  std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
  // The bound of 300 keeps the comparison inside the source bitmap when the file counts further
  // lines.
  for (uint32_t y = 0; y < l && y < 300; ++y) {
    ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
    // The source bitmap has black as 0, so rows stored with white as 0 are inverted before they
    // are compared.
    for (uint8_t& b : row)
      if (photometric == PHOTOMETRIC_MINISWHITE) b = uint8_t(~b);
    ASSERT_TRUE(std::equal(row.begin(), row.end(), page.bytes.begin() + size_t(y) * page.Stride())) << y;
  }
  TIFFClose(t);
}

// No standard decoder knows the raw form: its lines are checked byte by byte.
TEST_F(LibtiffReads, RawFormLinesAreExactBytes) {
  Bitmap page(1728, 3);
  page.FillRow(0, 0x96);  // 1001 0110: inverted 0110 1001, reversed 1001 0110
  page.FillRow(1, 0x33);  // 0011 0011: inverted 1100 1100, reversed 0011 0011
  WriteJob("C:\\jobs\\r.tif", {page});
  const std::vector<uint8_t> coded = ReadCoded("C:\\jobs\\r.tif", 1, 1728, 3);
  std::vector<uint8_t> want = {0x03, 0x60, 0x80};
  // One row is 1728 / 8 = 216 bytes. Inverting and then reversing 0x96 gives 0x96 again, so the
  // expected byte equals the source byte.
  want.insert(want.end(), 216, 0x96);
  for (uint8_t b : {0x00, 0x60, 0x80}) want.push_back(b);
  want.insert(want.end(), 216, 0x33);
  for (const char* hex : {"00 58 36 2B", "00 18 00 03 60 00 0C 80 01 30"})
    for (uint8_t b : imgtest::FromHex(hex)) want.push_back(b);
  // Comparing the whole vectors also fails on a missing or an extra byte at the end.
  EXPECT_EQ(coded, want) << imgtest::Hex(coded);
}

}  // namespace
