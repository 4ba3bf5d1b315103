// T.4 page coder. Each line is reduced to the list of its changing elements
// (found 64 pixels at a time), from which both the one-dimensional runs and
// the two-dimensional modes are coded. Codes are written through a 64-bit
// accumulator into a line buffer, and a line is given up as soon as its
// coding passes 216 bytes, since it is then sent in the raw form anyway.
#include "t4coder.h"

#include <cstring>
#include <memory>
#include <new>

#include "win/errors.h"

namespace faximg {
namespace {

// A code as sent: `bits` holds the first bit to send in bit 0.
struct Code {
  uint32_t bits;
  uint32_t len;
};

// Codes written as in T.4, first bit on the left.
const char* const kWhiteTerm[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};
const char* const kBlackTerm[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",         "0010",
    "00011",        "000101",       "000100",       "0000100",      "0000101",      "0000111",      "00000100",
    "00000111",     "000011000",    "0000010111",   "0000011000",   "0000001000",   "00001100111",  "00001101000",
    "00001101100",  "00000110111",  "00000101000",  "00000010111",  "00000011000",  "000011001010", "000011001011",
    "000011001100", "000011001101", "000001101000", "000001101001", "000001101010", "000001101011", "000011010010",
    "000011010011", "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111", "000001100100",
    "000001100101", "000001010010", "000001010011", "000000100100", "000000110111", "000000111000", "000000100111",
    "000000101000", "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111",
};
// Make-up codes for 64 to 1728 in steps of 64 (index 0 is 64).
const char* const kWhiteMakeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",  "01100101",  "01101000",
    "01100111",  "011001100", "011001101", "011010010", "011010011", "011010100", "011010101", "011010110", "011010111",
    "011011000", "011011001", "011011010", "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};
const char* const kBlackMakeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
};
// Make-up codes 1792 to 2560, common to both colours (index 0 is 1792).
const char* const kExtMakeup[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011", "000000010100", "000000010101",
    "000000010110", "000000010111", "000000011100", "000000011101", "000000011110", "000000011111",
};
// Vertical mode codes for a1 - b1 = -3 .. +3.
const char* const kVertical[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};

constexpr Code MakeCode(const char* s) {
  Code c{0, 0};
  for (; s[c.len]; ++c.len)
    if (s[c.len] == '1') c.bits |= 1u << c.len;
  return c;
}

constexpr Code kEol1 = MakeCode("0000000000011");
constexpr Code kEol0 = MakeCode("0000000000010");
constexpr Code kPass = MakeCode("0001");
constexpr Code kHoriz = MakeCode("001");
constexpr Code kMakeup2560 = MakeCode("000000011111");
// Raw form: the two prefix bits, EOL+1 and the nine bits 000000001.
constexpr Code kRawFirstPrefix = MakeCode("11");
constexpr Code kRawOtherPrefix = MakeCode("00");
constexpr Code kRawMark = MakeCode("000000001");

// Longest run that one combined (make-up + terminating) code covers.
constexpr uint32_t kRunTable = 2560;

struct Tables {
  Code run[2][kRunTable];  // [0] white, [1] black: make-up and terminating code together
  Code vertical[7];
  uint8_t reverse[256];  // bit-reversed byte values

  Tables() {
    for (int colour = 0; colour < 2; ++colour) {
      const char* const* term = colour ? kBlackTerm : kWhiteTerm;
      const char* const* makeup = colour ? kBlackMakeup : kWhiteMakeup;
      for (uint32_t n = 0; n < kRunTable; ++n) {
        Code t = MakeCode(term[n % 64]);
        if (n < 64) {
          run[colour][n] = t;
          continue;
        }
        uint32_t m = n / 64;
        Code mk = MakeCode(m <= 27 ? makeup[m - 1] : kExtMakeup[m - 28]);
        run[colour][n] = Code{mk.bits | (t.bits << mk.len), mk.len + t.len};
      }
    }
    for (int i = 0; i < 7; ++i) vertical[i] = MakeCode(kVertical[i]);
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= uint8_t(0x80 >> b);
      reverse[i] = r;
    }
  }
};

const Tables& GetTables() {
  static const Tables t;
  return t;
}

// Bits of the longest single coding step (a horizontal mode of two runs at
// the longest line), so that the line buffer never overflows before the
// length check that follows each step.
constexpr uint32_t kMaxStepBits = 3 + 2 * (12 * (kMaxLineBits / 2560) + 25);

class BitWriter {
 public:
  explicit BitWriter(uint8_t* buf) : buf_(buf) {}

  void Put(Code c) {
    acc_ |= uint64_t(c.bits) << nbits_;
    nbits_ += c.len;
    if (nbits_ >= 32) {
      uint32_t word = uint32_t(acc_);
      uint8_t b[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
      std::memcpy(buf_ + pos_, b, 4);
      pos_ += 4;
      acc_ >>= 32;
      nbits_ -= 32;
    }
  }
  size_t Bits() const { return pos_ * 8 + nbits_; }
  // Pads with 0 bits to a whole byte and returns the line's length in bytes.
  size_t Finish() {
    while (nbits_ > 0) {
      buf_[pos_++] = uint8_t(acc_);
      acc_ >>= 8;
      nbits_ = nbits_ > 8 ? nbits_ - 8 : 0;
    }
    return pos_;
  }
  void Reset() {
    pos_ = 0;
    acc_ = 0;
    nbits_ = 0;
  }

 private:
  uint8_t* buf_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  uint32_t nbits_ = 0;
};

// Positions of the changing elements of a line of n pixels (a pixel whose
// colour differs from the one before it; the pixel before the line is
// white), followed by three copies of n. Returns the number of changes.
uint32_t FindChanges(const uint8_t* row, uint32_t n, uint32_t* out) {
  const uint32_t rowBytes = (n + 7) / 8;
  uint32_t k = 0;
  uint64_t prev = 1;
  for (uint32_t base = 0, byte = 0; base < n; base += 64, byte += 8) {
    uint64_t w;
    if (byte + 8 <= rowBytes) {
      std::memcpy(&w, row + byte, 8);
    } else {
      uint8_t tail[8];
      std::memset(tail, 0xFF, 8);
      std::memcpy(tail, row + byte, rowBytes - byte);
      std::memcpy(&w, tail, 8);
    }
    w = __builtin_bswap64(w);  // first pixel in bit 63
    uint64_t d = w ^ ((w >> 1) | (prev << 63));
    const uint32_t left = n - base;
    if (left < 64) d &= ~uint64_t(0) << (64 - left);
    prev = w & 1;
    while (d) {
      const int z = __builtin_clzll(d);
      out[k++] = base + uint32_t(z);
      d ^= (uint64_t(1) << 63) >> z;
    }
  }
  out[k] = out[k + 1] = out[k + 2] = n;
  return k;
}

class PageCoder {
 public:
  PageCoder(uint32_t n, T4Sink& sink) : n_(n), sink_(sink), t_(GetTables()) {}

  DWORD Init() {
    const size_t rowBytes = (size_t(n_) + 7) / 8;
    size_t cap = kMaxCodedLineBytes + 8 + (kMaxStepBits + 7) / 8 + 8;
    if (cap < rowBytes + 8) cap = rowBytes + 8;
    line_.reset(new (std::nothrow) uint8_t[cap]);
    cur_.reset(new (std::nothrow) uint32_t[size_t(n_) + 4]);
    ref_.reset(new (std::nothrow) uint32_t[size_t(n_) + 4]);
    if (!line_ || !cur_ || !ref_) return ERROR_NOT_ENOUGH_MEMORY;
    // CodeLine makes this the reference line of line 0: all white.
    cur_[0] = cur_[1] = cur_[2] = n_;
    return 0;
  }

  DWORD CodeLine(const uint8_t* row, bool first) {
    std::swap(cur_, ref_);
    FindChanges(row, n_, cur_.get());
    if (counter_ >= 2) counter_ = 0;
    BitWriter bw(line_.get());
    const bool fits = counter_ == 0 ? CodeMH(bw) : CodeMR(bw);
    ++counter_;
    size_t len;
    if (fits) {
      len = bw.Finish();
    } else {
      bw.Reset();
      len = CodeRaw(bw, row, first);
      counter_ = 0;
      ++rawLines_;
    }
    return sink_.Write(line_.get(), len);
  }

  uint32_t RawLines() const { return rawLines_; }

  DWORD WriteRtc() {
    BitWriter bw(line_.get());
    for (int i = 0; i < 6; ++i) bw.Put(kEol1);
    return sink_.Write(line_.get(), bw.Finish());
  }

 private:
  static constexpr size_t kLimitBits = size_t(kMaxCodedLineBytes) * 8;

  void PutRun(BitWriter& bw, int colour, uint32_t run) const {
    while (run >= kRunTable) {
      bw.Put(kMakeup2560);
      run -= kRunTable;
    }
    bw.Put(t_.run[colour][run]);
  }

  // One-dimensional line; false once the coding passes the raw-form limit.
  bool CodeMH(BitWriter& bw) const {
    bw.Put(kEol1);
    const uint32_t* c = cur_.get();
    uint32_t pos = 0;
    int colour = 0;
    for (;; ++c) {
      const uint32_t end = *c;
      PutRun(bw, colour, end - pos);
      if (bw.Bits() > kLimitBits) return false;
      if (end >= n_) return true;
      pos = end;
      colour ^= 1;
    }
  }

  // Two-dimensional line against the reference line.
  bool CodeMR(BitWriter& bw) const {
    bw.Put(kEol0);
    const uint32_t* c = cur_.get();
    const uint32_t* r = ref_.get();
    const int64_t n = n_;
    int64_t a0 = -1;
    int colour = 0;  // colour of a0: 0 white, 1 black
    size_t ia = 0;   // first change of the coding line right of a0
    size_t ib = 0;   // first change of the reference line right of a0
    for (;;) {
      while (int64_t(c[ia]) <= a0) ++ia;
      while (int64_t(r[ib]) <= a0) ++ib;
      // b1 has the colour opposite to a0's: changes to black sit at even
      // indices, changes to white at odd ones.
      const size_t kb = ib + ((ib & 1) != size_t(colour));
      const int64_t a1 = c[ia], b1 = r[kb], b2 = r[kb + 1];
      if (b2 < a1) {
        bw.Put(kPass);
        a0 = b2;
      } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
        bw.Put(t_.vertical[a1 - b1 + 3]);
        a0 = a1;
        colour ^= 1;
      } else {
        const int64_t a2 = c[ia + 1];
        bw.Put(kHoriz);
        PutRun(bw, colour, uint32_t(a1 - (a0 < 0 ? 0 : a0)));
        PutRun(bw, colour ^ 1, uint32_t(a2 - a1));
        a0 = a2;
      }
      if (bw.Bits() > kLimitBits) return false;
      if (a0 >= n) return true;
    }
  }

  // The raw form: prefix, EOL+1, 000000001, then the line's bytes inverted
  // and bit-reversed. Bits after the last pixel are sent as white.
  size_t CodeRaw(BitWriter& bw, const uint8_t* row, bool first) const {
    bw.Put(first ? kRawFirstPrefix : kRawOtherPrefix);
    bw.Put(kEol1);
    bw.Put(kRawMark);
    size_t len = bw.Finish();
    uint8_t* out = line_.get() + len;
    const uint32_t full = n_ / 8;
    for (uint32_t i = 0; i < full; ++i) out[i] = t_.reverse[uint8_t(~row[i])];
    len += full;
    if (n_ % 8) {
      const uint8_t pad = uint8_t(0xFF >> (n_ % 8));
      out[full] = t_.reverse[uint8_t(~(row[full] | pad))];
      ++len;
    }
    return len;
  }

  const uint32_t n_;
  T4Sink& sink_;
  const Tables& t_;
  std::unique_ptr<uint8_t[]> line_;
  std::unique_ptr<uint32_t[]> cur_, ref_;
  int counter_ = 0;
  uint32_t rawLines_ = 0;
};

}  // namespace

DWORD T4CodePage(const uint8_t* rows, size_t size, uint32_t lineBits, uint32_t lines, T4Sink& sink,
                 T4Stats* stats) noexcept {
  if (lineBits > kMaxLineBits) return ERROR_INVALID_PARAMETER;
  const uint64_t stride = CoderRowStride(lineBits);
  if (lines > 0 && (!rows || stride * lines > size)) return ERROR_INVALID_PARAMETER;
  PageCoder coder(lineBits, sink);
  if (DWORD err = coder.Init()) return err;
  for (uint32_t r = 0; r < lines; ++r)
    if (DWORD err = coder.CodeLine(rows + stride * r, r == 0)) return err;
  if (stats) stats->rawLines = coder.RawLines();
  return coder.WriteRtc();
}

}  // namespace faximg
