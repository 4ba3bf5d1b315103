// A page is appended as its strip, then its directory with the values that
// do not fit an entry, all past the end of the file; the previous
// directory's link (or the header's) is written last, so a reader that
// opens the file between pages sees the pages before and nothing half made.
#include "fax_tiff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fax_t4.h"

namespace devsim {

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the low 16 bits and drops the rest, low byte first: 1728 (0x06C0) goes in as C0 06.
void Le16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}

enum Type : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

struct Entry {
  uint16_t tag, type;
  uint32_t count;
  Bytes value;  // little-endian, any length
};

// pwrite may store fewer bytes than asked, so the loop goes on from `done`; an interrupted call is
// repeated, and a result of 0 ends it as a failure instead of looping for ever.
bool WriteAll(int fd, const Bytes& b, uint32_t at) {
  size_t done = 0;
  while (done < b.size()) {
    ssize_t n = pwrite(fd, b.data() + done, b.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// link_, end_ and pages_ move past the page only once both writes have succeeded, so after a
// failure the next call writes over the same place; a failed first page starts the file anew.
bool FaxTiffFile::Append(const FaxTiffPage& page, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + path_ + ": " + strerror(errno);
    return false;
  };
  if (page.width == 0 || page.width % 8 || page.lines == 0 || !page.rows) {
    // fail() prints errno, which no system call has set here.
    errno = EINVAL;
    return fail("no page to write to");
  }
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (pages_ == 0 ? O_TRUNC : 0);
  int fd = open(path_.c_str(), flags, 0644);
  if (fd < 0) return fail("cannot open");
  bool ok = true;
  if (pages_ == 0) {
    Bytes header = {'I', 'I', 42, 0, 0, 0, 0, 0};
    ok = WriteAll(fd, header, 0);
    link_ = 4;
    end_ = 8;
  }
  Bytes strip = CodeMhForFile(page.rows, page.width, page.lines);
  uint32_t stripAt = end_;
  // A TIFF directory starts at an even offset: a strip of 101 bytes at 8 ends at 109 and the
  // directory goes to 110; one of 100 bytes ends at 108 and needs no padding.
  uint32_t dirAt = (stripAt + static_cast<uint32_t>(strip.size()) + 1) & ~1u;

  auto shorts = [](std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v) Le16(b, x);
    return b;
  };
  auto longs = [](uint32_t v) {
    Bytes b;
    Le32(b, v);
    return b;
  };
  auto rational = [](uint32_t num) {
    Bytes b;
    Le32(b, num);
    Le32(b, 1);
    return b;
  };
  Bytes text(page.description.begin(), page.description.end());
  text.push_back(0);
  // TIFF wants the entries in ascending order of tag, so a new one goes in at its place.
  std::vector<Entry> entries = {
      {254, kLong, 1, longs(2)},  // one page of several
      {256, kLong, 1, longs(page.width)},
      {257, kLong, 1, longs(page.lines)},
      {258, kShort, 1, shorts({1})},
      {259, kShort, 1, shorts({3})},
      {262, kShort, 1, shorts({0})},
      {266, kShort, 1, shorts({1})},
      {270, kAscii, static_cast<uint32_t>(text.size()), text},
      {273, kLong, 1, longs(stripAt)},
      {277, kShort, 1, shorts({1})},
      {278, kLong, 1, longs(page.lines)},
      {279, kLong, 1, longs(static_cast<uint32_t>(strip.size()))},
      {282, kRational, 1, rational(page.xdpi)},
      {283, kRational, 1, rational(page.ydpi)},
      {292, kLong, 1, longs(4)},  // one-dimensional, lines padded to a byte boundary
      {296, kShort, 1, shorts({2})},
      {297, kShort, 2, shorts({page.pageNumber, 0})},
      {326, kLong, 1, longs(page.badLines)},
      {327, kShort, 1, shorts({page.badLines ? 1u : 0u})},  // regenerated when a line was repeated
      {328, kLong, 1, longs(page.consecutiveBad)},
  };
  Bytes dir;
  Le16(dir, static_cast<uint32_t>(entries.size()));
  // The long values follow the entry count, the 12-byte entries and the 4-byte link: with 20
  // entries, 2 + 240 + 4 puts them 246 bytes after dirAt.
  uint32_t extraAt = dirAt + 2 + static_cast<uint32_t>(entries.size()) * 12 + 4;
  Bytes extra;
  for (const Entry& e : entries) {
    Le16(dir, e.tag);
    Le16(dir, e.type);
    Le32(dir, e.count);
    // A value of up to four bytes stands in the entry itself, left-aligned and filled with zeros;
    // a longer one, such as the 8-byte rationals, leaves its offset there.
    if (e.value.size() <= 4) {
      Bytes v = e.value;
      v.resize(4, 0);
      dir.insert(dir.end(), v.begin(), v.end());
    } else {
      Le32(dir, extraAt + static_cast<uint32_t>(extra.size()));
      extra.insert(extra.end(), e.value.begin(), e.value.end());
      if (extra.size() & 1) extra.push_back(0);
    }
  }
  Le32(dir, 0);  // the last directory
  dir.insert(dir.end(), extra.begin(), extra.end());
  Bytes body = strip;
  body.resize(dirAt - stripAt, 0);
  body.insert(body.end(), dir.begin(), dir.end());
  ok = ok && WriteAll(fd, body, stripAt);
  Bytes link;
  Le32(link, dirAt);
  ok = ok && WriteAll(fd, link, link_);
  if (!ok) {
    // Comes before close(), which could change errno.
    fail("cannot write");
    close(fd);
    return false;
  }
  close(fd);
  // The zero link of this directory, at dirAt + 242 with 20 entries, is what the next page fills
  // in.
  link_ = dirAt + 2 + static_cast<uint32_t>(entries.size()) * 12;
  end_ = dirAt + static_cast<uint32_t>(dir.size());
  ++pages_;
  return true;
}

}  // namespace devsim
