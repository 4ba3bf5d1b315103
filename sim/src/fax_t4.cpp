// Decoding works bit by bit in the order the device receives them (bit 0 of
// each byte first). Every line of the host's stream begins on a byte
// boundary, so a line is found by the position of its EOL: an EOL that
// starts on a boundary opens a coded line, one that starts two bits after a
// boundary, behind the prefix 11 or 00, opens a raw line. After a line that
// cannot be decoded the search for the next EOL starts again just behind the
// bad line's own EOL, so no following line is lost to the bad one.
#include "fax_t4.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace devsim {

namespace {

// The code tables serve both directions: Table::Add turns the strings into lookup entries for
// decoding, and CodeOf picks the string to write. The characters of bits stand in sending order,
// first bit first.
struct Code {
  uint16_t run;  // run length, or a mode for the two-dimensional codes
  const char* bits;
};

// Terminating codes 0-63, then the make-up codes 64-1728.
const Code kWhite[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},         {4, "1011"},
    {5, "1100"},         {6, "1110"},         {7, "1111"},         {8, "10011"},        {9, "10100"},
    {10, "00111"},       {11, "01000"},       {12, "001000"},      {13, "000011"},      {14, "110100"},
    {15, "110101"},      {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},     {24, "0101000"},
    {25, "0101011"},     {26, "0010011"},     {27, "0100100"},     {28, "0011000"},     {29, "00000010"},
    {30, "00000011"},    {31, "00011010"},    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},
    {35, "00010100"},    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},    {44, "00101101"},
    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},    {48, "00001011"},    {49, "01010010"},
    {50, "01010011"},    {51, "01010100"},    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},
    {55, "01011000"},    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},    {64, "11011"},
    {128, "10010"},      {192, "010111"},     {256, "0110111"},    {320, "00110110"},   {384, "00110111"},
    {448, "01100100"},   {512, "01100101"},   {576, "01101000"},   {640, "01100111"},   {704, "011001100"},
    {768, "011001101"},  {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"}, {1664, "011000"},
    {1728, "010011011"},
};

const Code kBlack[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// The make-up codes 1792-2560 of both colours.
const Code kExtended[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// The order from kV0 on must match kOffset in DecodeMr, which is indexed by mode - kV0; kVL1 (6)
// thus picks entry 4, which is -1.
enum Mode : uint16_t { kPass = 0, kHorizontal = 1, kV0 = 2, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3 };
const Code kModes[] = {{kPass, "0001"},   {kHorizontal, "001"}, {kV0, "1"},       {kVR1, "011"},    {kVR2, "000011"},
                       {kVR3, "0000011"}, {kVL1, "010"},        {kVL2, "000010"}, {kVL3, "0000010"}};

// The longest code in the tables has 13 bits (black 512, for example). A longer one would index
// past byLength in Table::Add.
constexpr int kMaxCodeBits = 13;
// Marks an empty table entry. The largest real value is the run 2560, so it cannot collide.
constexpr uint16_t kNone = 0xFFFF;

// A code read bit by bit: the entry of (length, value) gives the run or mode.
struct Table {
  std::array<std::vector<uint16_t>, kMaxCodeBits + 1> byLength;
  Table() {
    for (int n = 1; n <= kMaxCodeBits; ++n) byLength[n].assign(size_t{1} << n, kNone);
  }
  // Length and value together form the key because leading zeros count: white 2 is "0111" and
  // white 10 is "00111", both of value 7, stored in byLength[4][7] and byLength[5][7].
  void Add(const Code* codes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      size_t len = strlen(codes[i].bits);
      uint32_t v = 0;
      for (size_t k = 0; k < len; ++k) v = v << 1 | (codes[i].bits[k] == '1');
      byLength[len][v] = codes[i].run;
    }
  }
};

struct Tables {
  Table white, black, modes;
  Tables() {
    white.Add(kWhite, std::size(kWhite));
    white.Add(kExtended, std::size(kExtended));
    black.Add(kBlack, std::size(kBlack));
    black.Add(kExtended, std::size(kExtended));
    modes.Add(kModes, std::size(kModes));
  }
};

// Built on the first call and shared afterwards, read only.
const Tables& AllTables() {
  static const Tables t;
  return t;
}

// A view of the caller's bytes, which must outlive it. Bit 0 of each byte comes first.
class Bits {
 public:
  Bits(const uint8_t* d, size_t n) : d_(d), total_(n * 8) {}
  size_t total() const { return total_; }
  // Past the end the answer is -1, which equals neither 0 nor 1, so pattern tests in FindLine
  // simply fail there without a bounds check of their own.
  int At(size_t i) const { return i < total_ ? (d_[i >> 3] >> (i & 7)) & 1 : -1; }
  // Unchecked: the caller first makes sure that the bytes it will read lie inside the data.
  const uint8_t* Byte(size_t i) const { return d_ + i; }

 private:
  const uint8_t* d_;
  size_t total_;
};

// Reads one code of the table at *pos; kNone when none matches.
uint16_t ReadCode(const Bits& b, size_t* pos, const Table& t) {
  uint32_t v = 0;
  // No code is the beginning of another in the same table, so the first length that matches is the
  // right one. On failure *pos stays where it was.
  for (int n = 1; n <= kMaxCodeBits; ++n) {
    int bit = b.At(*pos + n - 1);
    if (bit < 0) return kNone;
    v = v << 1 | static_cast<uint32_t>(bit);
    uint16_t r = t.byLength[n][v];
    if (r != kNone) {
      *pos += static_cast<size_t>(n);
      return r;
    }
  }
  return kNone;
}

// One run: make-up codes, then the terminating code.
bool ReadRun(const Bits& b, size_t* pos, int colour, uint32_t* run) {
  const Tables& t = AllTables();
  *run = 0;
  for (;;) {
    uint16_t v = ReadCode(b, pos, colour ? t.black : t.white);
    if (v == kNone) return false;
    *run += v;
    // Make-up codes may repeat without limit in a damaged stream; this stops the sum long before
    // 32 bits could overflow.
    if (*run > 0x100000) return false;
    // Only a value below 64 ends a run, so white 200 is read as 192 then 8, and a run of exactly
    // 64 as 64 then 0.
    if (v < 64) return true;
  }
}

enum class LineKind { None, Coded1D, Coded2D, Raw, End };

// With kind None or End no line follows, and data is not set.
struct LineStart {
  LineKind kind = LineKind::None;
  size_t eol = 0;   // where the EOL's 1 bit lies
  size_t data = 0;  // first bit of the line's codes or raw bytes
};

// The next line at or after `from`: an EOL whose zeros end on its 1 at p.
LineStart FindLine(const Bits& b, size_t from) {
  size_t zeros = 0;
  for (size_t p = from; p < b.total(); ++p) {
    if (b.At(p) == 0) {
      ++zeros;
      continue;
    }
    size_t run = zeros;
    zeros = 0;
    // Eleven zeros are the minimum; more are fill ahead of the EOL. This also guarantees p >= 11,
    // so p - 11 below cannot wrap.
    if (run < 11) continue;
    LineStart s;
    s.eol = p;
    // The EOL's eleven zeros start at p - 11. If it starts at bit 16, its 1 is at bit 27, the tag
    // at 28 and the codes begin at 29.
    if ((p - 11) % 8 == 0) {
      int tag = b.At(p + 1);
      if (tag < 0) return {};
      // A second EOL at once: RTC.
      bool second = true;
      for (size_t k = 0; k < 11 && second; ++k) second = b.At(p + 2 + k) == 0;
      if (tag == 1 && second && b.At(p + 13) == 1) {
        s.kind = LineKind::End;
        return s;
      }
      s.kind = tag ? LineKind::Coded1D : LineKind::Coded2D;
      s.data = p + 2;
      return s;
    }
    // The two prefix bits lie at p - 13 and p - 12, and p >= 13 keeps the unsigned subtraction
    // from wrapping.
    if (p >= 13 && (p - 13) % 8 == 0) {
      int a = b.At(p - 13), c = b.At(p - 12);
      // A 00 prefix melts into the EOL's zeros, so at least 13 are counted; a 11 prefix cuts the
      // count to exactly 11.
      bool prefix = (run >= 13 && a == 0 && c == 0) || (run == 11 && a == 1 && c == 1);
      bool tail = b.At(p + 1) == 1 && b.At(p + 10) == 1;
      for (size_t k = 2; k < 10 && tail; ++k) tail = b.At(p + k) == 0;
      if (prefix && tail) {
        s.kind = LineKind::Raw;
        // Prefix, EOL and the ten bits behind it fill 24 bits from a byte boundary, so the raw
        // bytes start on a boundary too.
        s.data = p + 11;
        return s;
      }
    }
  }
  return {};
}

// White writes nothing, so the line must be cleared beforehand, as DecodeT4Page does. The caller
// keeps `to` within the line.
void Fill(std::vector<uint8_t>& line, uint32_t from, uint32_t to, int colour) {
  if (colour)
    for (uint32_t x = from; x < to; ++x) line[x] = 1;
}

// Runs alternate from white, so a line that starts black opens with a white run of 0. The runs
// must add up to the width exactly; one that would overshoot fails the line.
bool DecodeMh(const Bits& b, size_t* pos, uint32_t width, std::vector<uint8_t>& line) {
  uint32_t x = 0;
  int colour = 0;
  while (x < width) {
    uint32_t run;
    if (!ReadRun(b, pos, colour, &run) || run > width - x) return false;
    Fill(line, x, x + run, colour);
    x += run;
    colour ^= 1;
  }
  return true;
}

// Codes the line by its differences from ref. a0 is the position reached so far and colour the
// colour from there on. With width 8 and ref black at 3 to 5, changes is {3, 6, 8, 8}, and three
// kV0 codes copy the line: a0 goes to 3, 6, 8.
bool DecodeMr(const Bits& b, size_t* pos, uint32_t width, const std::vector<uint8_t>& ref, std::vector<uint8_t>& line) {
  // Changing elements of the reference line, with the end of the line.
  std::vector<uint32_t> changes;
  int last = 0;
  for (uint32_t x = 0; x < width; ++x)
    if (ref[x] != last) {
      changes.push_back(x);
      last = ref[x];
    }
  // Two end marks, so that b1 and b2 exist even when no real change is left. They are kept out of
  // the search below.
  changes.push_back(width);
  changes.push_back(width);
  const Tables& t = AllTables();
  // Starts left of the first pixel, so that a change at pixel 0 can still be b1.
  int64_t a0 = -1;
  int colour = 0;
  while (a0 < static_cast<int64_t>(width)) {
    // b1: the first change right of a0 to the colour opposite a0's. The
    // change at index i turns to black when i is even.
    size_t i = static_cast<size_t>(
        std::upper_bound(changes.begin(), changes.end() - 2, a0, [](int64_t v, uint32_t c) { return v < c; }) -
        changes.begin());
    if (a0 < 0) i = 0;
    // While colour is white, b1 must turn to black (even index); while black, to white (odd
    // index). A mismatch means the next change is the one wanted.
    if (i < changes.size() - 2 && static_cast<int>(i % 2) != colour) ++i;
    uint32_t b1 = changes[std::min(i, changes.size() - 1)];
    uint32_t b2 = changes[std::min(i + 1, changes.size() - 1)];
    uint32_t start = a0 < 0 ? 0 : static_cast<uint32_t>(a0);
    uint16_t mode = ReadCode(b, pos, t.modes);
    if (mode == kNone) return false;
    if (mode == kPass) {
      if (b2 > width || b2 <= start) return false;
      Fill(line, start, b2, colour);
      // The colour stays: the run goes on below b2 and a later code ends it.
      a0 = b2;
    } else if (mode == kHorizontal) {
      uint32_t r1, r2;
      if (!ReadRun(b, pos, colour, &r1) || !ReadRun(b, pos, colour ^ 1, &r2)) return false;
      // The order matters: the first test ensures that width - start - r1 cannot wrap. After two
      // runs the colour is the same as before, so it is not flipped.
      if (r1 > width - start || r2 > width - start - r1) return false;
      Fill(line, start, start + r1, colour);
      Fill(line, start + r1, start + r1 + r2, colour ^ 1);
      if (r1 + r2 == 0) return false;  // no progress: never coded
      a0 = start + r1 + r2;
    } else {
      static const int kOffset[] = {0, 1, 2, 3, -1, -2, -3};
      int64_t a1 = static_cast<int64_t>(b1) + kOffset[mode - kV0];
      // a1 must lie right of a0, except at the line start, where a1 = 0 means that the line begins
      // black. With b1 = 2, kVL3 gives -1 and is refused.
      if (a1 > static_cast<int64_t>(width) || a1 < 0 || (a0 >= 0 && a1 <= a0)) return false;
      Fill(line, start, static_cast<uint32_t>(a1), colour);
      a0 = a1;
      colour ^= 1;
    }
  }
  return a0 == static_cast<int64_t>(width);
}

}  // namespace

// Gives one row for each line found, good or bad, with the leftmost pixel in the top bit and 1 for
// black. A width of 0 or not a multiple of 8 yields a page without lines.
T4Page DecodeT4Page(const uint8_t* data, size_t size, uint32_t width) {
  T4Page page;
  page.width = width;
  if (width == 0 || width % 8) return page;
  const size_t rowBytes = width / 8;
  Bits b(data, size);
  // One byte per pixel. prev is the last good line and starts white, which is the reference for a
  // two-dimensional first line.
  std::vector<uint8_t> prev(width, 0), line(width, 0);
  uint32_t run = 0;
  size_t pos = 0;
  while (page.lines < kMaxFaxLines) {
    LineStart s = FindLine(b, pos);
    if (s.kind == LineKind::None || s.kind == LineKind::End) break;
    // Needed on each pass: after the swap, line holds an older row, and after a failure, half a
    // row.
    std::fill(line.begin(), line.end(), 0);
    size_t at = s.data;
    bool ok;
    if (s.kind == LineKind::Raw) {
      // A raw line cut off by the end of the data counts as bad.
      ok = at / 8 + rowBytes <= size;
      if (ok) {
        const uint8_t* raw = b.Byte(at / 8);
        for (uint32_t x = 0; x < width; ++x) line[x] = (raw[x / 8] >> (x % 8)) & 1;
        at += rowBytes * 8;
      }
    } else if (s.kind == LineKind::Coded1D) {
      ok = DecodeMh(b, &at, width, line);
    } else {
      ok = DecodeMr(b, &at, width, prev, line);
    }
    if (ok) {
      prev.swap(line);
      run = 0;
      pos = at;
    } else {
      ++page.badLines;
      // Keeps the longest series of bad lines; run restarts at 0 with each good one.
      page.consecutiveBad = std::max(page.consecutiveBad, ++run);
      pos = s.eol + 1;
    }
    size_t o = page.rows.size();
    page.rows.resize(o + rowBytes, 0);
    // After a bad line prev is unchanged, so the last good row is repeated. The bit order turns
    // here: a raw byte 0x01 is stored as 0x80.
    for (uint32_t x = 0; x < width; ++x)
      if (prev[x]) page.rows[o + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    ++page.lines;
  }
  return page;
}

namespace {

class MsbWriter {
 public:
  void Put(const char* bits) {
    for (const char* c = bits; *c; ++c) Bit(*c == '1');
  }
  void Bit(bool one) {
    // A new byte starts as zero, so unused bits at the end stay 0.
    if (n_ % 8 == 0) out.push_back(0);
    if (one) out.back() |= static_cast<uint8_t>(0x80 >> (n_ % 8));
    ++n_;
  }
  size_t count() const { return n_; }
  std::vector<uint8_t> out;

 private:
  size_t n_ = 0;
};

// Null when the table has no such run. PutRun asks only for runs that are listed, as Put would
// read through the pointer.
const char* CodeOf(const Code* codes, size_t n, uint32_t run) {
  for (size_t i = 0; i < n; ++i)
    if (codes[i].run == run) return codes[i].bits;
  return nullptr;
}

void PutRun(MsbWriter& w, int colour, uint32_t run) {
  const Code* t = colour ? kBlack : kWhite;
  size_t n = colour ? std::size(kBlack) : std::size(kWhite);
  // 2624 is 2560 + 64: up to 2623 one make-up code and a terminating code are enough. A run of
  // 2700 becomes 2560, 128 and 12.
  while (run >= 2624) {
    w.Put(CodeOf(kExtended, std::size(kExtended), 2560));
    run -= 2560;
  }
  if (run >= 1792) {
    w.Put(CodeOf(kExtended, std::size(kExtended), run / 64 * 64));
  } else if (run >= 64) {
    w.Put(CodeOf(t, n, run / 64 * 64));
  }
  // Written even for 0, since only a terminating code ends a run.
  w.Put(CodeOf(t, n, run % 64));
}

}  // namespace

// Takes rows as DecodeT4Page stores them, top bit first; width must be a multiple of 8, because
// rows are found by width / 8. The output is also top bit first and has no tag bits behind the
// EOLs, so it is not in the form DecodeT4Page reads. Nothing is written after the last line.
std::vector<uint8_t> CodeMhForFile(const uint8_t* rows, uint32_t width, uint32_t lines) {
  MsbWriter w;
  const size_t rowBytes = width / 8;
  for (uint32_t y = 0; y < lines; ++y) {
    const uint8_t* row = rows + y * rowBytes;
    while (w.count() % 8 != 4) w.Bit(false);
    // The fill leaves 4 bits in the last byte, so these 12 end on a byte boundary and the line's
    // codes start on one.
    w.Put("000000000001");
    uint32_t x = 0;
    int colour = 0;
    while (x < width) {
      uint32_t end = x;
      while (end < width && ((row[end / 8] >> (7 - end % 8)) & 1) == colour) ++end;
      // If the first pixel is black, end equals x and a white run of 0 is written, which keeps the
      // colours alternating from white.
      PutRun(w, colour, end - x);
      x = end;
      colour ^= 1;
    }
  }
  // A member is not moved implicitly on return; without std::move the whole buffer would be
  // copied.
  return std::move(w.out);
}

}  // namespace devsim
