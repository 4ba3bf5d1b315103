// The image job file on memory: the bytes a writer lays down, the chain of
// pages, and what the reader refuses.
#include "jobfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using faximg::JobFile;
using faximg::MemoryIo;

// Checks the job file's layout and its reader wholly in memory. WriteJob drives JobFile through
// its begin, write and finish calls and returns the bytes, which the write tests compare at exact
// offsets and the read tests reopen, either intact or after Put16 and Put32 have damaged a copy.
// Builder instead assembles directories entry by entry, for shapes WriteJob doesn't produce. The
// little-endian helpers check no bounds, so an offset and its whole field must lie inside the
// vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t off) {
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t off) { return uint16_t(b[off] | b[off + 1] << 8); }
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}

struct PageFill {
  uint32_t width, lines;
  uint8_t fill;
  uint32_t written;  // strip bytes the writer gives before finishing (UINT32_MAX: all)
};

// Writes pages into a memory job file and returns its bytes.
std::vector<uint8_t> WriteJob(const std::vector<PageFill>& pages) {
  MemoryIo io;
  JobFile f(&io);
  f.StartWriting();
  for (const PageFill& p : pages) {
    uint32_t s = 0;
    EXPECT_TRUE(faximg::StripBytes(p.width, p.lines, 1, &s));
    EXPECT_EQ(f.BeginPage(p.width, p.lines, 1, s), 0u);
    // The smaller size wins, so UINT32_MAX means the whole strip, while {64, 2, 0x00, 5} hands
    // over 5 of its 16 bytes and leaves the rest to FinishPage.
    std::vector<uint8_t> data(std::min(s, p.written), p.fill);
    uint32_t w = 0;
    EXPECT_EQ(f.WriteStrip(data.data(), uint32_t(data.size()), &w), 0u);
    EXPECT_EQ(w, data.size());
    EXPECT_EQ(f.FinishPage(), 0u);
  }
  return io.Bytes();
}

// The directory a writer puts down for a one-bit page, entry by entry.
void ExpectDirectory(const std::vector<uint8_t>& b, uint32_t d, uint32_t width, uint32_t lines, uint32_t strip,
                     uint32_t stripBytes, uint32_t r, uint32_t next) {
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Types are the TIFF codes: 3 is a 16-bit value, 4 a 32-bit value, 5 a rational. A rational
  // doesn't fit the value field, so tags 282 and 283 hold the file offsets r and r + 8 instead.
  const E want[16] = {{254, 4, 1, 0},     {256, 4, 1, width},      {257, 4, 1, lines},      {258, 3, 1, 1},
                      {259, 3, 1, 1},     {262, 3, 1, 1},          {273, 4, 1, strip},      {274, 3, 1, 1},
                      {277, 3, 1, 1},     {278, 4, 1, 0xFFFFFFFF}, {279, 4, 1, stripBytes}, {282, 5, 1, r},
                      {283, 5, 1, r + 8}, {284, 3, 1, 1},          {296, 3, 1, 2},          {297, 3, 2, 0}};
  // 198 is the 2-byte entry count, 16 entries of 12 bytes and the 4-byte link to the next
  // directory. Stopping here keeps the unchecked reads below inside the vector.
  ASSERT_GE(b.size(), size_t(d) + 198);
  EXPECT_EQ(Le16(b, d), 16);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(want[i].tag);
    const size_t e = d + 2 + 12 * i;
    EXPECT_EQ(Le16(b, e), want[i].tag);
    EXPECT_EQ(Le16(b, e + 2), want[i].type);
    EXPECT_EQ(Le32(b, e + 4), want[i].count);
    EXPECT_EQ(Le32(b, e + 8), want[i].value);
  }
  // The link follows the last entry: 2 + 16 * 12 = 194. Zero ends the chain.
  EXPECT_EQ(Le32(b, d + 194), next);
  // Both resolutions are stored as a numerator and a denominator, 200 / 1.
  for (uint32_t off : {r, r + 8}) {
    EXPECT_EQ(Le32(b, off), 200u);
    EXPECT_EQ(Le32(b, off + 4), 1u);
  }
}

TEST(JobFileWrite, OnePageOf1728By2) {
  const std::vector<uint8_t> b = WriteJob({{1728, 2, 0x5A, UINT32_MAX}});
  // Each row is 1728 / 8 = 216 bytes, so the strip fills 8 to 439 and the directory starts at 440.
  // The resolutions follow at 440 + 198 = 638 and take 16 bytes, which ends the file at 654.
  ASSERT_EQ(b.size(), 654u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 2), "II");
  EXPECT_EQ(Le16(b, 2), 42);
  EXPECT_EQ(Le32(b, 4), 440u);
  for (size_t i = 8; i < 440; ++i) ASSERT_EQ(b[i], 0x5A) << i;
  ExpectDirectory(b, 440, 1728, 2, 8, 432, 638, 0);
}

TEST(JobFileWrite, OddStripPutsTheDirectoryOddAndPadsBeforeTheResolutions) {
  // 8 x 3 pixels: a strip of 3 bytes, directory at 11, pad byte at 209.
  const std::vector<uint8_t> b = WriteJob({{8, 3, 0x00, UINT32_MAX}, {16, 1, 0x11, UINT32_MAX}});
  EXPECT_EQ(Le32(b, 4), 11u);
  // The resolutions at 210 end at 226, where page 2's strip begins with no gap; its 2 bytes put
  // the next directory at 228.
  ExpectDirectory(b, 11, 8, 3, 8, 3, 210, 226 + 2);
  EXPECT_EQ(b[209], 0);
  // Page 2: strip at 226 (2 bytes), directory at 228, resolutions at 426.
  ExpectDirectory(b, 228, 16, 1, 226, 2, 426, 0);
  EXPECT_EQ(b.size(), 442u);
}

TEST(JobFileWrite, IncompleteStripIsPaddedWhite) {
  const std::vector<uint8_t> b = WriteJob({{64, 2, 0x00, 5}});
  // Header, strip of two 8-byte rows, directory, and resolutions; the short write doesn't shrink
  // the strip.
  ASSERT_EQ(b.size(), 8u + 16 + 198 + 16);
  for (size_t i = 8; i < 13; ++i) EXPECT_EQ(b[i], 0x00);
  // Padding is 0xFF because the directory's photometric value of 1 makes a set bit white.
  for (size_t i = 13; i < 24; ++i) EXPECT_EQ(b[i], 0xFF);
}

TEST(JobFileWrite, StripRoomBoundsEachWrite) {
  MemoryIo io;
  JobFile f(&io);
  f.StartWriting();
  ASSERT_EQ(f.BeginPage(32, 2, 1, 8), 0u);
  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint32_t w = 0;
  EXPECT_EQ(f.WriteStrip(data, 5, &w), 0u);
  EXPECT_EQ(w, 5u);
  // Only 3 of the 8 bytes are left, so a write of 7 succeeds in part; the caller learns of the cut
  // from w, not from the return value.
  EXPECT_EQ(f.WriteStrip(data + 5, 7, &w), 0u);
  EXPECT_EQ(w, 3u);  // the rest is dropped
  EXPECT_EQ(f.StripRoom(), 0u);
  // A full strip still reports success and takes nothing.
  EXPECT_EQ(f.WriteStrip(data, 4, &w), 0u);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(f.CurrentPage(), 1u);
  ASSERT_EQ(f.FinishPage(), 0u);
  // The page number moves on when a page is finished, not when the next one begins.
  EXPECT_EQ(f.CurrentPage(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(io.Bytes().begin() + 8, io.Bytes().begin() + 16),
            std::vector<uint8_t>(data, data + 8));
}

TEST(JobFileRead, WalksAChainOfPagesAndRewindsStrips) {
  MemoryIo io(WriteJob({{1728, 2, 0x11, UINT32_MAX}, {64, 3, 0x22, UINT32_MAX}, {8, 1, 0x33, UINT32_MAX}}));
  JobFile f(&io);
  ASSERT_EQ(f.Open(), 0u);
  EXPECT_EQ(f.CurrentPage(), 1u);
  EXPECT_EQ(f.Page().width, 1728u);
  uint32_t count = 0;
  ASSERT_EQ(f.CountPages(&count), 0u);
  EXPECT_EQ(count, 3u);
  // Counting walks the chain and leaves the reader on the last page, so the first seek below has
  // to go back.
  EXPECT_EQ(f.CurrentPage(), 3u);
  struct {
    uint32_t page, width, lines, bytes;
    uint8_t fill;
  } const want[] = {{2, 64, 3, 24, 0x22}, {1, 1728, 2, 432, 0x11}, {3, 8, 1, 1, 0x33}};
  // The order 2, 1, 3 makes the reader go back twice and then forward over a page.
  for (const auto& w : want) {
    SCOPED_TRACE(w.page);
    ASSERT_EQ(f.SeekPage(w.page), 0u);
    EXPECT_EQ(f.Page().width, w.width);
    EXPECT_EQ(f.Page().length, w.lines);
    EXPECT_EQ(f.Page().xResolution, 200);
    EXPECT_EQ(f.StripLeft(), w.bytes);
    // The buffer is 10 bytes larger than the strip, so the strip's end, not the buffer's, has to
    // limit the read.
    std::vector<uint8_t> strip(w.bytes + 10);
    uint32_t got = 0;
    ASSERT_EQ(f.ReadStrip(strip.data(), uint32_t(strip.size()), &got), 0u);
    EXPECT_EQ(got, w.bytes);
    EXPECT_EQ(strip[0], w.fill);
    // Once the strip is used up, a read is an error rather than a success with zero bytes.
    EXPECT_EQ(f.ReadStrip(strip.data(), 1, &got), DWORD(ERROR_HANDLE_EOF));
  }
  EXPECT_EQ(f.SeekPage(0), DWORD(ERROR_NOT_FOUND));
  EXPECT_EQ(f.SeekPage(4), DWORD(ERROR_NOT_FOUND));
  EXPECT_EQ(f.CurrentPage(), 3u);  // stands on the last directory it read
}

// The coder's rows: each on a 32-bit boundary with zeros between, whether
// the buffer is new, used again (holding the last page's bytes) or too
// small and replaced.
TEST(JobFileRead, RowsLandAlignedInANewOrReusedBuffer) {
  MemoryIo io(WriteJob({{1000, 5, 0x5A, UINT32_MAX}, {64, 3, 0x22, UINT32_MAX}, {1728, 9, 0xC3, UINT32_MAX}}));
  JobFile f(&io);
  ASSERT_EQ(f.Open(), 0u);
  struct {
    uint32_t page, width, lines, stride;
    uint8_t fill;
    bool reused;
  } const cases[] = {
      {1, 1000, 5, 128, 0x5A, false},  // 125 bytes a row, 3 of padding
      {2, 64, 3, 8, 0x22, true},       // fits the first page's buffer
      {3, 1728, 9, 216, 0xC3, false},  // larger: a new buffer
      {1, 1000, 5, 128, 0x5A, true},   // over the 0xC3 bytes of page 3
  };
  std::unique_ptr<uint8_t[]> rows;
  // Capacity travels with the buffer from call to call: page 1 needs 128 * 5 = 640 bytes, page 2
  // only 24, page 3 needs 216 * 9 = 1944, and page 1 then fits again.
  size_t capacity = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    ASSERT_EQ(f.SeekPage(c.page), 0u);
    const uint8_t* before = rows.get();
    size_t size = 0;
    ASSERT_EQ(f.ReadRows(c.width, c.lines, &rows, &size, &capacity), 0u);
    // Reuse is judged by the address staying the same.
    EXPECT_EQ(rows.get() == before, c.reused);
    ASSERT_EQ(size, size_t(c.stride) * c.lines);
    EXPECT_GE(capacity, size);
    const size_t rowBytes = (c.width + 7) / 8;
    // At width 1000, bytes 0 to 124 of each 128-byte row are pixels and 125 to 127 must be zero,
    // so bytes left from an earlier page would show up here.
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(rows[i], i % c.stride < rowBytes ? c.fill : 0) << i;
  }
  // Without a capacity every call gives a buffer of its own.
  ASSERT_EQ(f.SeekPage(2), 0u);
  std::unique_ptr<uint8_t[]> own;
  size_t size = 0;
  ASSERT_EQ(f.ReadRows(64, 3, &own, &size), 0u);
  EXPECT_EQ(size, 24u);
  // Rows of 64 pixels need no padding, so the last byte of the buffer is still pixel data.
  EXPECT_EQ(own[23], 0x22);
}

TEST(JobFileRead, RefusesFilesThatAreNotImageJobs) {
  const std::vector<uint8_t> good = WriteJob({{64, 2, 0xFF, UINT32_MAX}});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Each case changes its own copy of the good file, so faults don't add up.
  auto with = [&](const char* name, auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    cases.push_back({name, b});
  };
  // Mark and version agree here, which makes a proper big-endian TIFF header, yet the reader takes
  // little-endian files only.
  with("big-endian file", [](auto& b) {
    b[0] = b[1] = 'M';
    b[2] = 0;
    b[3] = 42;
  });
  with("big-endian mark, little-endian numbers", [](auto& b) { b[0] = b[1] = 'M'; });
  with("version 43", [](auto& b) { b[2] = 43; });
  with("bad mark", [](auto& b) { b[0] = 'X'; });
  with("short header", [](auto& b) { b.resize(7); });
  with("empty", [](auto& b) { b.clear(); });
  // The directory of this page starts at 8 + 16 = 24, so the cut leaves its offset pointing
  // exactly at the end of the file.
  with("no first directory", [](auto& b) { b.resize(8 + 16); });
  with("first directory offset 0", [](auto& b) { Put32(b, 4, 0); });
  with("first directory past the end", [](auto& b) { Put32(b, 4, 100000); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryIo io(c.bytes);
    JobFile f(&io);
    EXPECT_EQ(f.Open(), DWORD(ERROR_BAD_FORMAT));
  }
}

// Faults in a directory of the chain (page 2 of a three-page file, or page
// 1): each is an error, never a crash or a value read from outside the file.
TEST(JobFileRead, CorruptDirectoriesAreErrors) {
  const std::vector<uint8_t> good =
      WriteJob({{64, 2, 0x11, UINT32_MAX}, {64, 2, 0x22, UINT32_MAX}, {64, 2, 0x33, UINT32_MAX}});
  // Offsets come from following the links in the good file: the directories stand at 24, 254 and
  // 484.
  const uint32_t d1 = Le32(good, 4), d2 = Le32(good, d1 + 194), d3 = Le32(good, d2 + 194);
  // Entry numbers are positions in the writer's fixed table: 6 is the strip offset, 10 the strip
  // byte count, 11 and 12 the resolutions. Within an entry the type is at + 2 and the value at +
  // 8.
  auto entry = [&](uint32_t d, int i) { return size_t(d) + 2 + 12 * i; };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    // True only where the fault lies after page 3; damage to page 2 cuts off the pages behind it.
    bool page3Readable = false;
  };
  const Case cases[] = {
      {"loop to itself", [&](auto& b) { Put32(b, d2 + 194, d2); }},
      {"loop to the first", [&](auto& b) { Put32(b, d3 + 194, d1); }, true},
      {"entry count beyond the file", [&](auto& b) { Put16(b, d2, 0xFFFF); }},
      {"zero denominator", [&](auto& b) { Put32(b, Le32(b, entry(d2, 11) + 8) + 4, 0); }},
      {"signed rational overflow",
       [&](auto& b) {
         Put16(b, entry(d2, 12) + 2, 10);  // SRATIONAL
         const uint32_t r = Le32(b, entry(d2, 12) + 8);
         // As signed numbers this is -2147483648 / -1, whose quotient doesn't fit in 32 bits and
         // can trap on some processors.
         Put32(b, r, 0x80000000u);
         Put32(b, r + 4, 0xFFFFFFFFu);
       }},
      {"rational outside the file", [&](auto& b) { Put32(b, entry(d2, 11) + 8, 0xFFFFFFF0u); }},
      {"strip outside the file", [&](auto& b) { Put32(b, entry(d2, 6) + 8, uint32_t(b.size())); }},
      {"strip offset and count overflow",
       [&](auto& b) {
         // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would look like an end inside the
         // file.
         Put32(b, entry(d2, 6) + 8, 0xFFFFFFF0u);
         Put32(b, entry(d2, 10) + 8, 0x20);
       }},
      {"strip longer than the file", [&](auto& b) { Put32(b, entry(d2, 10) + 8, 0x7FFFFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = good;
    c.change(b);
    MemoryIo io(b);
    JobFile f(&io);
    // Page 1 is intact in each case, so opening succeeds and the fault appears only when the chain
    // is walked.
    ASSERT_EQ(f.Open(), 0u);
    uint32_t count = 0;
    EXPECT_EQ(f.CountPages(&count), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(f.SeekPage(3) == 0, c.page3Readable);
    // No case has a page 4; in a looping chain, going round again must not count as reaching one.
    EXPECT_NE(f.SeekPage(4), 0u);
  }
}

// A file put together entry by entry.
struct Builder {
  // The first 8 bytes are held for the header, which Header fills in once the first directory's
  // place is known.
  std::vector<uint8_t> b = std::vector<uint8_t>(8);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Returns where the run starts, for use as an offset in a directory entry.
  uint32_t Bytes(size_t n, uint8_t v) {
    const uint32_t at = uint32_t(b.size());
    b.insert(b.end(), n, v);
    return at;
  }
  // Appends a directory; returns the place of its next-directory field.
  uint32_t Dir(const std::vector<Entry>& es, uint32_t* at) {
    *at = uint32_t(b.size());
    // The vector starts zeroed, so the link in the last 4 bytes ends the chain unless the caller
    // writes another offset there.
    std::vector<uint8_t> d(2 + 12 * es.size() + 4);
    Put16(d, 0, uint16_t(es.size()));
    for (size_t i = 0; i < es.size(); ++i) {
      Put16(d, 2 + 12 * i, es[i].tag);
      Put16(d, 4 + 12 * i, es[i].type);
      Put32(d, 6 + 12 * i, es[i].count);
      Put32(d, 10 + 12 * i, es[i].value);
    }
    b.insert(b.end(), d.begin(), d.end());
    return uint32_t(b.size()) - 4;
  }
  void Header(uint32_t first) {
    b[0] = b[1] = 'I';
    Put16(b, 2, 42);
    Put32(b, 4, first);
  }
};

TEST(JobFileRead, DirectoryIsReadByItsOwnEntryCount) {
  Builder f;
  const uint32_t s1 = f.Bytes(16, 0x11);
  uint32_t d1 = 0, d2 = 0;
  const uint32_t next1 = f.Dir({{256, 4, 1, 64}, {273, 4, 1, s1}, {279, 4, 1, 16}}, &d1);
  const uint32_t s2 = f.Bytes(4, 0x22);
  std::vector<Builder::Entry> many = {{256, 4, 1, 32}, {257, 4, 1, 1}, {273, 4, 1, s2}, {279, 4, 1, 4}};
  // Unknown tags 65000 to 65012 bring the directory to 17 entries, one more than the writer's 16,
  // so a reader assuming a fixed size would take the link from the wrong place.
  for (uint16_t t = 0; many.size() < 17; ++t) many.push_back({uint16_t(65000 + t), 3, 1, 7});
  f.Dir(many, &d2);
  f.Header(d1);
  // Page 1 is linked last, because page 2's place is known only after its directory is laid down.
  Put32(f.b, next1, d2);

  MemoryIo io(f.b);
  JobFile job(&io);
  ASSERT_EQ(job.Open(), 0u);
  EXPECT_EQ(job.Page().width, 64u);
  EXPECT_EQ(job.Page().length, 0u);  // absent tags keep their defaults
  EXPECT_EQ(job.Page().samplesPerPixel, 1u);
  uint32_t count = 0;
  ASSERT_EQ(job.CountPages(&count), 0u);
  EXPECT_EQ(count, 2u);
  // The walk has replaced page 1's values with those of page 2.
  EXPECT_EQ(job.Page().width, 32u);
  EXPECT_EQ(job.Page().length, 1u);
  EXPECT_EQ(job.Page().stripOffset, s2);
}

TEST(JobFileRead, TagsAreTakenWithTheirFixedWidths) {
  Builder f;
  const uint32_t s1 = f.Bytes(8, 0);
  const uint32_t res = f.Bytes(16, 0);
  Put32(f.b, res, 300);
  Put32(f.b, res + 4, 2);  // 150
  Put32(f.b, res + 8, uint32_t(-400));
  Put32(f.b, res + 12, 2);  // signed: -200
  uint32_t d = 0;
  // Tag 297 stands before 296 here, so the reader must also cope with entries out of tag order.
  f.Dir({{255, 3, 1, 3},           // SubfileType 3 gives NewSubfileType 2
         {256, 3, 1, 0x00010040},  // width read as 32 bits whatever the type
         {277, 4, 1, 0x00030002},  // samples read as 16 bits
         {273, 4, 1, s1},
         {279, 4, 1, 8},
         {282, 5, 1, res},
         {283, 10, 1, res + 8},
         {297, 3, 2, 0x00050004},
         {296, 4, 1, 3}},
        &d);
  f.Header(d);
  MemoryIo io(f.b);
  JobFile job(&io);
  ASSERT_EQ(job.Open(), 0u);
  const faximg::PageValues& v = job.Page();
  EXPECT_EQ(v.newSubfileType, 2u);
  EXPECT_EQ(v.width, 0x00010040u);
  // The low half of 0x00030002 is 2; the upper 3 is ignored although the entry says 32 bits.
  EXPECT_EQ(v.samplesPerPixel, 2u);
  EXPECT_EQ(v.xResolution, 150);
  EXPECT_EQ(v.yResolution, -200);
  // The two 16-bit numbers share one value field, low half first: 0x00050004 is 4, then 5.
  EXPECT_EQ(v.pageNumber[0], 4u);
  EXPECT_EQ(v.pageNumber[1], 5u);
  EXPECT_EQ(v.resolutionUnit, 3u);
}

TEST(JobFileRead, StripOffsetsWithSeveralValuesIsTakenAsOneOffset) {
  std::vector<uint8_t> b = WriteJob({{64, 2, 0x7E, UINT32_MAX}});
  // Entry 6 starts at 24 + 2 + 72 = 98 and its count is 4 bytes further on. With three values the
  // field would normally give the place of a list, but the reader takes the 8 in it as the strip
  // offset itself.
  Put32(b, 24 + 2 + 12 * 6 + 4, 3);  // count 3 for StripOffsets (directory at 24)
  MemoryIo io(b);
  JobFile f(&io);
  ASSERT_EQ(f.Open(), 0u);
  EXPECT_EQ(f.Page().stripOffset, 8u);
  EXPECT_EQ(f.StripLeft(), 16u);
}

TEST(JobFileLimits, StripBytesIsBoundedAndComputedWide) {
  struct {
    uint32_t w, l, bpp;
    bool ok;
    uint32_t bytes;
  } const cases[] = {
      {1728, 2200, 1, true, 216 * 2200},
      {13, 3, 1, true, 6},  // rows of whole bytes
      {1728, 2200, 24, true, 1728 * 3 * 2200},
      {0, 100, 1, true, 0},
      {131073, 1, 1, false, 0},       // line beyond the coder's limit
      {65536, 65536, 1, false, 0},    // too many lines
      {0x80000000u, 2, 2, false, 0},  // 32-bit product would wrap to 0
      {0x10000, 0x10000, 0x10000, false, 0},
      {131072, 65535, 1, false, 0},  // 1 GiB strip
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.l << "x" << c.bpp);
    // The odd starting value shows that a result was really stored, which matters for the
    // zero-width case, where the right answer is 0.
    uint32_t s = 12345;
    EXPECT_EQ(faximg::StripBytes(c.w, c.l, c.bpp, &s), c.ok);
    if (c.ok) {
      EXPECT_EQ(s, c.bytes);
    }
  }
}

TEST(JobFileLimits, PageThatWouldPassFourGibibytesIsRefused) {
  // A file position near the 32-bit limit, simulated by a writer that has
  // already put many pages: only the bound check matters here.
  MemoryIo io;
  JobFile f(&io);
  f.StartWriting();
  // The strip size is only a number here, so no huge buffer is needed. After the 8-byte header the
  // strip would end at 0xFFFFFFF8, which still fits in 32 bits; the directory and resolutions
  // behind it would not.
  EXPECT_EQ(f.BeginPage(64, 1, 1, 0xFFFFFFF0u), DWORD(ERROR_ARITHMETIC_OVERFLOW));
  // The refusal comes before any output, so not even a header has been written.
  EXPECT_TRUE(io.Bytes().empty());
}

}  // namespace
