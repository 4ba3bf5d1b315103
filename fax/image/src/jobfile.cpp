// Reading and writing the image job file (see jobfile.h).
#include "jobfile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "t4coder.h"

namespace faximg {
namespace {

// Assembled byte by byte, so the result depends neither on the host's byte order nor on alignment:
// 2A 00 gives 42.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
  // 24 would run into the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Both 0 and all ones end the chain of directories; SeekPage and CountPages test an offset here
// before they read at it.
bool EndOfChain(uint32_t off) { return off == 0 || off == 0xFFFFFFFFu; }

enum FieldType : uint16_t { kShort = 3, kLong = 4, kRational = 5, kSShort = 8, kSRational = 10 };

}  // namespace

DWORD MemoryIo::ReadAt(uint64_t off, void* buf, uint32_t n, uint32_t* got) {
  *got = 0;
  // Reading past the end succeeds with *got = 0, so callers must check the count as well as the
  // error.
  if (off >= bytes_.size()) return 0;
  // The minimum is taken in 64 bits and is at most n, so the cast cannot cut it.
  const uint32_t k = uint32_t(std::min<uint64_t>(n, bytes_.size() - off));
  std::memcpy(buf, bytes_.data() + off, k);
  *got = k;
  return 0;
}

DWORD MemoryIo::WriteAt(uint64_t off, const void* buf, uint32_t n) {
  // Growing fills any gap before off with zeros; FinishPage relies on this for the pad byte it may
  // skip ahead of the resolution values.
  if (off + n > bytes_.size()) {
    try {
      bytes_.resize(off + n);
    } catch (...) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  if (n) std::memcpy(bytes_.data() + off, buf, n);
  return 0;
}

DWORD MemoryIo::Size(uint64_t* size) {
  *size = bytes_.size();
  return 0;
}

bool StripBytes(uint32_t width, uint32_t lines, uint32_t bitsPerPixel, uint32_t* bytes) {
  const uint64_t lineBits = uint64_t(width) * bitsPerPixel;
  // Both factors are bounded before they are multiplied, which keeps the 64-bit product below from
  // wrapping.
  if (lineBits > kMaxLineBits || lines > kMaxLines) return false;
  // Rows are rounded up to whole bytes before multiplying: 1730 bits take 217 bytes, so 10 lines
  // take 2170.
  const uint64_t s = (lineBits + 7) / 8 * lines;
  if (s > kMaxStripBytes) return false;
  *bytes = uint32_t(s);
  return true;
}

// ---- reading ----

DWORD JobFile::Open() {
  uint8_t h[kHeaderBytes];
  uint32_t got = 0;
  if (DWORD err = io_->ReadAt(0, h, sizeof h, &got)) return err;
  if (got < sizeof h) return ERROR_BAD_FORMAT;
  // Every number is read little-endian, so only "II" files are taken.
  if (h[0] != 'I' || h[1] != 'I' || Le16(h + 2) != 42) return ERROR_BAD_FORMAT;
  firstDir_ = Le32(h + 4);
  // With no page current, SeekPage(1) cannot return early and must read the first directory.
  current_ = 0;
  // Whatever goes wrong with page 1, a read error included, is reported as a bad format.
  return SeekPage(1) == 0 ? 0 : ERROR_BAD_FORMAT;
}

DWORD JobFile::ReadRational(uint16_t type, uint32_t off, uint64_t fileSize, int64_t* value) {
  uint8_t b[8];
  uint32_t got = 0;
  // Added in 64 bits, so an offset near 4 GiB cannot wrap round and pass the check.
  if (uint64_t(off) + 8 > fileSize) return ERROR_INVALID_DATA;
  if (DWORD err = io_->ReadAt(off, b, 8, &got)) return err;
  if (got < 8) return ERROR_INVALID_DATA;
  const uint32_t num = Le32(b), den = Le32(b + 4);
  if (den == 0) return ERROR_INVALID_DATA;
  // Unsigned quotient with the fraction dropped: 400/3 gives 133.
  if (type == kRational) {
    *value = num / den;
    return 0;
  }
  // Divided in 64 bits because -2147483648 / -1 does not fit in 32; the quotient 2147483648 is
  // then refused by the range check.
  const int64_t q = int64_t(int32_t(num)) / int64_t(int32_t(den));
  if (q > INT32_MAX || q < INT32_MIN) return ERROR_INVALID_DATA;
  *value = q;
  return 0;
}

DWORD JobFile::ReadDirectory(uint32_t off, PageValues* pv, uint32_t* next) {
  uint64_t fileSize = 0;
  if (DWORD err = io_->Size(&fileSize)) return err;
  uint8_t cnt[2];
  uint32_t got = 0;
  if (uint64_t(off) + 2 > fileSize) return ERROR_INVALID_DATA;
  if (DWORD err = io_->ReadAt(off, cnt, 2, &got)) return err;
  if (got < 2) return ERROR_INVALID_DATA;
  const uint32_t count = Le16(cnt);
  // The entries of 12 bytes each plus the 4-byte offset of the next directory. With the largest
  // count, 65535, this is 786424, so 32 bits suffice.
  const uint32_t rest = 12 * count + 4;
  // Checked before the buffer is allocated, so a false count costs no memory.
  if (uint64_t(off) + 2 + rest > fileSize) return ERROR_INVALID_DATA;
  std::vector<uint8_t> buf;
  try {
    buf.resize(rest);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (DWORD err = io_->ReadAt(uint64_t(off) + 2, buf.data(), rest, &got)) return err;
  if (got < rest) return ERROR_INVALID_DATA;

  // Filled locally and copied out only at the end, so a failure leaves the caller's values alone.
  // Tags that are absent keep their defaults, and a repeated tag takes its last value.
  PageValues v;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = buf.data() + 12 * i;
    const uint16_t tag = Le16(e), type = Le16(e + 2);
    const uint32_t n = Le32(e + 4), v32 = Le32(e + 8);
    // A SHORT sits in the first two bytes of the value field; a little-endian LONG below 65536
    // reads the same there.
    const uint16_t v16 = Le16(e + 8);
    switch (tag) {
      case 254:
        v.newSubfileType = v16;
        break;
      case 255:
        // The older subfile tag counts from 1 to 3 and is mapped to 0 to 2; other values are
        // ignored.
        if (v16 >= 1 && v16 <= 3) v.newSubfileType = v16 - 1u;
        break;
      case 256:
        v.width = v32;
        break;
      case 257:
        v.length = v32;
        break;
      case 258:
        v.bitsPerSample = v16;
        break;
      case 259:
        v.compression = v16;
        break;
      case 262:
        v.photometric = v16;
        break;
      case 273:
        v.stripOffset = v32;
        break;
      case 274:
        v.orientation = v16;
        break;
      case 277:
        v.samplesPerPixel = v16;
        break;
      case 278:
        v.rowsPerStrip = v16;
        break;
      case 279:
        v.stripByteCount = v32;
        break;
      case 282:
      case 283:
        // A resolution is stored elsewhere in the file and v32 is its offset. With any other type
        // the field is skipped and stays 0.
        if (type == kRational || type == kSRational) {
          if (DWORD err = ReadRational(type, v32, fileSize, tag == 282 ? &v.xResolution : &v.yResolution)) return err;
        }
        break;
      case 284:
        v.planarConfig = v16;
        break;
      case 296:
        v.resolutionUnit = v16;
        break;
      case 297:
        // Two 16-bit numbers fit in the value field itself, so no offset is followed.
        if ((type == kShort || type == kSShort) && n == 2) {
          v.pageNumber[0] = v16;
          v.pageNumber[1] = Le16(e + 10);
        }
        break;
      default:
        break;
    }
  }
  // The strip must lie inside the file.
  if (uint64_t(v.stripOffset) + v.stripByteCount > fileSize) return ERROR_INVALID_DATA;
  *pv = v;
  *next = Le32(buf.data() + 12 * count);
  return 0;
}

DWORD JobFile::SeekPage(uint32_t page) {
  if (page == 0) return ERROR_NOT_FOUND;
  // The strip position is kept here: seeking to the page already current does not rewind its
  // strip.
  if (page == current_) return 0;
  std::unordered_set<uint32_t> seen;
  uint32_t off = firstDir_;
  for (uint32_t n = 0; n < page; ++n) {
    if (EndOfChain(off)) return ERROR_NOT_FOUND;
    if (n >= kMaxPages) return ERROR_INVALID_DATA;
    try {
      if (!seen.insert(off).second) return ERROR_INVALID_DATA;  // a loop in the chain
    } catch (...) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    PageValues pv;
    uint32_t next = 0;
    if (DWORD err = ReadDirectory(off, &pv, &next)) return err;
    // The state moves on with each directory read, so after an error further along it still
    // describes the last good page, as current_ says.
    page_ = pv;
    nextDir_ = next;
    stripPos_ = 0;
    current_ = n + 1;
    off = next;
  }
  return 0;
}

DWORD JobFile::CountPages(uint32_t* count) {
  if (DWORD err = SeekPage(1)) return err;
  // Walk on from page 1 until the chain ends.
  std::unordered_set<uint32_t> seen;
  try {
    // The first directory is entered up front, so that a link back to page 1 counts as a loop too.
    seen.insert(firstDir_);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  uint32_t n = 1;
  while (!EndOfChain(nextDir_)) {
    if (n >= kMaxPages) return ERROR_INVALID_DATA;
    try {
      if (!seen.insert(nextDir_).second) return ERROR_INVALID_DATA;
    } catch (...) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    PageValues pv;
    uint32_t next = 0;
    if (DWORD err = ReadDirectory(nextDir_, &pv, &next)) return err;
    page_ = pv;
    nextDir_ = next;
    stripPos_ = 0;
    current_ = ++n;
  }
  *count = n;
  return 0;
}

DWORD JobFile::ReadStrip(uint8_t* buf, uint32_t n, uint32_t* got) {
  *got = 0;
  // An empty request succeeds even at the end of the strip, so it must come before the end test.
  if (n == 0) return 0;
  const uint32_t left = StripLeft();
  if (left == 0) return ERROR_HANDLE_EOF;
  const uint32_t k = std::min(n, left);
  uint32_t g = 0;
  if (DWORD err = io_->ReadAt(uint64_t(page_.stripOffset) + stripPos_, buf, k, &g)) return err;
  // Advances by what was really read, so a short read can be continued by the next call.
  stripPos_ += g;
  *got = g;
  return g == 0 ? ERROR_HANDLE_EOF : 0;
}

DWORD JobFile::ReadRows(uint32_t lineBits, uint32_t lines, std::unique_ptr<uint8_t[]>* rows, size_t* size,
                        size_t* capacity) {
  const size_t rowBytes = (size_t(lineBits) + 7) / 8;
  const size_t stride = size_t(CoderRowStride(lineBits));
  const uint64_t stripBytes = uint64_t(rowBytes) * lines;
  if (lineBits > kMaxLineBits || lines > kMaxLines) return ERROR_INVALID_PARAMETER;
  // Measured against what is left of the strip, not its full size; nothing has been read or
  // allocated yet when this fails.
  if (stripBytes > StripLeft()) return ERROR_HANDLE_EOF;
  const size_t total = stride * lines;
  // Every byte is read or zeroed below: a page's buffer is neither cleared
  // first nor, with a capacity, made anew for each page (fresh memory
  // first touched was half the coding time of a page, bench_faxroad).
  std::unique_ptr<uint8_t[]> buf;
  // *rows is tested as well as *capacity: a failed read below leaves *rows null while *capacity
  // keeps its old value.
  if (capacity && *rows && *capacity >= total) {
    buf = std::move(*rows);
  } else {
    // The old buffer is released before the new one is requested, so the two are not held
    // together.
    rows->reset();
    buf.reset(new (std::nothrow) uint8_t[total ? total : 1]);
    if (!buf) return ERROR_NOT_ENOUGH_MEMORY;
    if (capacity) *capacity = total ? total : 1;
  }
  // The rows are first read tightly packed. ReadStrip may return less than asked, but reports no
  // progress as an error, so the loop ends.
  for (uint64_t done = 0; done < stripBytes;) {
    uint32_t got = 0;
    if (DWORD err = ReadStrip(buf.get() + done, uint32_t(stripBytes - done), &got)) return err;
    done += got;
  }
  // Spread the packed rows out to their aligned places, from the last one
  // down, so that no row is overwritten before it is moved.
  if (stride != rowBytes) {
    // Runs from row lines - 1 down to 1; row 0 is already in place. With 217-byte rows and a
    // stride of 220, row 2 moves from 434 to 440. The two ranges overlap, hence memmove.
    for (size_t r = lines; r-- > 1;) {
      std::memmove(buf.get() + r * stride, buf.get() + r * rowBytes, rowBytes);
      std::memset(buf.get() + r * stride + rowBytes, 0, stride - rowBytes);
    }
    if (lines) std::memset(buf.get() + rowBytes, 0, stride - rowBytes);
  }
  *rows = std::move(buf);
  *size = total;
  return 0;
}

// ---- writing ----

DWORD JobFile::BeginPage(uint32_t width, uint32_t lines, uint16_t samplesPerPixel, uint32_t stripBytes) {
  // Every offset of the page must fit the file's 32-bit fields.
  const uint64_t end = pos_ + (headerWritten_ ? 0 : kHeaderBytes) + stripBytes + kDirBytes + 1 + 16;
  // Refused before anything is written or changed. The sum covers the strip, the directory, a
  // possible pad byte and the 16 bytes of resolution values.
  if (end > 0xFFFFFFFFu) return ERROR_ARITHMETIC_OVERFLOW;
  if (!headerWritten_) {
    uint8_t h[kHeaderBytes] = {'I', 'I'};
    Put16(h + 2, 42);
    // The directory follows the strip, whose size is fixed now: from position 0, a strip of 1000
    // bytes puts it at 1008. FinishPage fills the strip up so that this stays true.
    Put32(h + 4, uint32_t(pos_ + kHeaderBytes + stripBytes));
    if (DWORD err = io_->WriteAt(pos_, h, sizeof h)) return err;
    pos_ += kHeaderBytes;
    headerWritten_ = true;
  }
  page_ = PageValues{};
  page_.width = width;
  page_.length = lines;
  page_.samplesPerPixel = samplesPerPixel;
  page_.stripByteCount = stripBytes;
  page_.xResolution = page_.yResolution = kResolution;
  stripPos_ = 0;
  return 0;
}

DWORD JobFile::WriteStrip(const uint8_t* data, uint32_t n, uint32_t* written) {
  *written = 0;
  const uint32_t k = std::min(n, StripRoom());
  // A full strip is no error; the caller learns of it from *written being 0.
  if (k == 0) return 0;
  if (DWORD err = io_->WriteAt(pos_, data, k)) return err;
  pos_ += k;
  stripPos_ += k;
  *written = k;
  return 0;
}

DWORD JobFile::FinishPage() {
  // The rest of the strip is white.
  uint8_t fill[4096];
  // With photometric 0 a white pixel is a 0 bit, otherwise a 1 bit.
  std::memset(fill, page_.photometric == 0 ? 0x00 : 0xFF, sizeof fill);
  while (StripRoom() > 0) {
    uint32_t written = 0;
    if (DWORD err = WriteStrip(fill, std::min<uint32_t>(StripRoom(), sizeof fill), &written)) return err;
  }
  const uint32_t d = uint32_t(pos_);
  // The first page has no predecessor to patch, since the header already points to its directory.
  if (prevDir_ != 0) {
    uint8_t link[4];
    Put32(link, d);
    // The link field lies behind the entry count and the 16 entries, 194 bytes into the previous
    // directory.
    if (DWORD err = io_->WriteAt(uint64_t(prevDir_) + 2 + 12 * kDirEntries, link, 4)) return err;
  }
  page_.stripOffset = d - page_.stripByteCount;
  uint32_t r = d + kDirBytes;
  // Rounds up to an even offset: a directory at 1009 ends at 1207, so the values go to 1208.
  r += r & 1;

  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Entries stand in ascending tag order, as TIFF requires; keep it when adding one, and change
  // kDirEntries with it.
  const Entry entries[kDirEntries] = {
      {254, kLong, 1, page_.newSubfileType},
      {256, kLong, 1, page_.width},
      {257, kLong, 1, page_.length},
      {258, kShort, 1, page_.bitsPerSample},
      {259, kShort, 1, page_.compression},
      {262, kShort, 1, page_.photometric},
      {273, kLong, 1, page_.stripOffset},
      {274, kShort, 1, page_.orientation},
      {277, kShort, 1, page_.samplesPerPixel},
      {278, kLong, 1, page_.rowsPerStrip},
      {279, kLong, 1, page_.stripByteCount},
      {282, kRational, 1, r},
      {283, kRational, 1, r + 8},
      {284, kShort, 1, page_.planarConfig},
      {296, kShort, 1, page_.resolutionUnit},
      {297, kShort, 2, uint32_t(page_.pageNumber[0]) | uint32_t(page_.pageNumber[1]) << 16},
  };
  uint8_t dir[kDirBytes] = {};
  Put16(dir, kDirEntries);
  for (uint32_t i = 0; i < kDirEntries; ++i) {
    uint8_t* e = dir + 2 + 12 * i;
    Put16(e, entries[i].tag);
    Put16(e + 2, entries[i].type);
    Put32(e + 4, entries[i].count);
    // Little-endian order puts a SHORT into the first two bytes of the field, where ReadDirectory
    // looks for it.
    Put32(e + 8, entries[i].value);
  }
  // Next-directory offset stays 0 until a following page links itself in.
  uint8_t res[16];
  // Each resolution is written as a fraction over 1, the x value at r and the y value at r + 8,
  // matching entries 282 and 283.
  Put32(res, uint32_t(page_.xResolution));
  Put32(res + 4, 1);
  Put32(res + 8, uint32_t(page_.yResolution));
  Put32(res + 12, 1);
  if (DWORD err = io_->WriteAt(d, dir, sizeof dir)) return err;
  if (DWORD err = io_->WriteAt(r, res, sizeof res)) return err;
  // The next page's strip starts right behind the resolution values.
  pos_ = uint64_t(r) + 16;
  // Kept so that the next FinishPage can write its own directory's offset into this one.
  prevDir_ = d;
  page_ = PageValues{};
  stripPos_ = 0;
  ++current_;
  return 0;
}

}  // namespace faximg
