// The table tool's library. A source is line-oriented text: file settings
// (model, header, info), then blocks of raw data, generated tables or
// field-by-field KWDB entries, each closed by "end". The writer lays a file
// out the same way every time, so two builds of one source are byte-identical,
// and the dump prints blocks raw so that any file it reads compiles back to
// itself.
#include "tblbuild.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "htblock.h"
#include "planetable.h"

namespace tblbuild {

namespace {

// Writes the low 16 bits, low byte first, and drops the rest: 0x1234 becomes 34 12.
void Put16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites bytes that already exist, unlike Put16, which appends. The caller must have sized the
// vector to at least at + 2.
void Set16(Bytes* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Patches a word in place, low byte first. Write uses it for header slots whose values are known
// only later; at + 4 must lie within the vector.
void Set32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int. There is no range check here, so callers compare the offset with the size first.
uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// Each kind code is also the header offset of the slot that points to its directory, which is why
// Write and Read use kind directly as a position. Offset 12 is skipped because it holds the format
// word.
const uint32_t kKinds[3] = {8, 16, 20};

}  // namespace

// Builds the file front to back in one vector. Block offsets are worked out before the directories
// are written, so the sizing loop and the two writing loops must agree on order and padding.
Bytes Write(const TableFile& file) {
  Bytes out(24, 0);
  Set32(&out, 0, file.magic);
  Set32(&out, 12, file.format);
  // At this point the vector holds just the header, so its size, 24, is the offset of the
  // information block.
  Set32(&out, 4, static_cast<uint32_t>(out.size()));
  Put32(&out, file.infoWord);
  Put32(&out, static_cast<uint32_t>(file.info.size()));
  out.insert(out.end(), file.info.begin(), file.info.end());
  while (out.size() % 4) out.push_back(0);
  // Directories, then blocks; block offsets are known once the directories'
  // sizes are.
  size_t dirStart = out.size();
  // Each of the three kinds gets a directory, even one without blocks: 4 bytes for the count and
  // 12 for each entry. Two blocks of one kind make 28 bytes.
  size_t dirBytes = 0;
  for (uint32_t kind : kKinds) {
    size_t n = 0;
    for (const Block& b : file.blocks) n += b.kind == kind;
    dirBytes += 4 + 12 * n;
  }
  std::vector<uint32_t> blockOffset;
  size_t at = dirStart + dirBytes;
  // This walk has to mirror the last loop of the function: a size word, the data, then zeros up to
  // a multiple of 4. A 5-byte block takes 9 bytes and moves the next offset by 12. If one side
  // changes alone, the directory entries point to the wrong places.
  for (const Block& b : file.blocks) {
    blockOffset.push_back(static_cast<uint32_t>(at));
    at += 4 + b.data.size();
    while (at % 4) ++at;
  }
  for (uint32_t kind : kKinds) {
    // The slot is filled just before its directory is appended, when the current size is the
    // directory's offset.
    Set32(&out, kind, static_cast<uint32_t>(out.size()));
    uint32_t n = 0;
    for (const Block& b : file.blocks) n += b.kind == kind;
    Put32(&out, n);
    // The index runs over the whole list, not over this kind's blocks, because blockOffset is
    // indexed by position in file.blocks.
    for (size_t i = 0; i < file.blocks.size(); ++i) {
      if (file.blocks[i].kind != kind) continue;
      Put32(&out, kind);
      Put32(&out, file.blocks[i].id);
      Put32(&out, blockOffset[i]);
    }
  }
  // Blocks of another kind code are not in any directory but still written.
  for (const Block& b : file.blocks) {
    Put32(&out, static_cast<uint32_t>(b.data.size()));
    out.insert(out.end(), b.data.begin(), b.data.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// Checks each offset and length against the file before reading through it. Blocks are added to
// *file only once all directories have passed; on failure the header fields and information text
// read so far remain there.
bool Read(const Bytes& bytes, TableFile* file, std::string* error) {
  *file = TableFile();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Offsets and counts are widened to 64 bits so that sums such as dir + 4 + 12 x n cannot wrap: n
  // = 0xFFFFFFFF gives about 51 x 10^9, which is plainly more than the size.
  const uint64_t size = bytes.size();
  if (size < 24) return fail("shorter than the header");
  file->magic = Get32(bytes, 0);
  file->format = Get32(bytes, 12);
  uint64_t info = Get32(bytes, 4);
  if (info + 8 > size) return fail("information block outside the file");
  file->infoWord = Get32(bytes, info);
  uint64_t length = Get32(bytes, info + 4);
  if (info + 8 + length > size) return fail("information text outside the file");
  file->info.assign(reinterpret_cast<const char*>(bytes.data() + info + 8), length);
  // Directories are sorted by kind, but Dump and Digest depend on block order. The map puts the
  // blocks back in the order of their offsets.
  std::map<uint64_t, Block> byOffset;  // file order
  for (uint32_t kind : kKinds) {
    uint64_t dir = Get32(bytes, kind);
    if (dir + 4 > size) return fail("directory outside the file");
    uint64_t n = Get32(bytes, dir);
    if (dir + 4 + 12 * n > size) return fail("directory entries outside the file");
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t e = dir + 4 + 12 * i;
      // Two kinds may point to one shared directory, so entries of another kind are passed over
      // here and picked up when that kind's turn comes.
      if (Get32(bytes, e) != kind) continue;  // listed in its own kind's directory
      uint64_t off = Get32(bytes, e + 8);
      if (off + 4 > size) return fail("block outside the file");
      uint64_t s = Get32(bytes, off);
      if (off + 4 + s > size) return fail("block data outside the file");
      Block b;
      b.kind = kind;
      b.id = Get32(bytes, e + 4);
      b.data.assign(bytes.begin() + static_cast<long>(off + 4), bytes.begin() + static_cast<long>(off + 4 + s));
      // Kind codes are below 64, so off x 64 + kind sorts by offset first and by kind second. At
      // offset 100, kind 8 gives 6408 and kind 20 gives 6420, and a block listed under two kinds
      // is kept once for each. For an equal key emplace keeps the first entry.
      byOffset.emplace(off * 64 + kind, std::move(b));
    }
  }
  for (auto& [off, b] : byOffset) file->blocks.push_back(std::move(b));
  return true;
}

// Starts from the standard FNV-1a 64-bit offset basis and multiplies by its prime after each xor.
// Numbers are fed in byte by byte, low byte first, so the result does not depend on the host's
// byte order.
uint64_t Digest(const std::vector<Block>& blocks) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&](uint8_t c) {
    h ^= c;
    h *= 1099511628211ull;
  };
  auto mix32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const Block& b : blocks) {
    mix32(b.kind);
    mix32(b.id);
    // The size goes in before the data, so the hash also covers where one block ends and the next
    // begins. Padding and file offsets are left out.
    mix32(static_cast<uint32_t>(b.data.size()));
    for (uint8_t c : b.data) mix(c);
  }
  return h;
}

// The first 32 bytes have a fixed shape: "QD210" is followed by 11 spaces, then come 16 hex digits
// with leading zeros. A model name longer than 16 characters is cut so that the digest stays at
// byte 16.
std::string InfoText(const std::string& model, uint64_t digest, const std::string& description) {
  std::string head = model.substr(0, 16);
  head.resize(16, ' ');
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  return head + hex + description;
}

// A raw key is passed through unchanged, so an entry can carry a key that its separate fields do
// not describe.
uint32_t EntryKey(int32_t version, const EntryFields& e) {
  if (e.rawKey) return e.key;
  return PmtKeyOf(version, e.inkSet, e.objectClass, e.layoutKind, e.step, e.dotVariant, e.continuous);
}

// The three versions hold the same fields at different offsets and widths; bytes without a field
// stay zero. The masks cut a value that is too wide, so Compiler::KwdbLine refuses such plane
// values beforehand.
Bytes EncodeRecord(int32_t version, const EntryFields& e) {
  auto shortForm = [](const PlaneFields& p) {
    // From the low end: 3 bits of flags, 5 of levels, 3 of bits, 12 of table and 9 of type, 32 in
    // all. Flags 1, levels 2 and bits 1 give 1 + 16 + 256 = 0x111.
    return (p.flags & 7) | (p.levels & 0x1F) << 3 | (p.bits & 7) << 8 | (p.table & 0xFFF) << 11 |
           (p.type & 0x1FF) << 23;
  };
  // The long layout splits a plane over two words. This one has flags in bits 0 to 2, table in 3
  // to 14 and type in 15 to 23; longA holds the wider levels and bits.
  auto longB = [](const PlaneFields& p) { return (p.flags & 7) | (p.table & 0xFFF) << 3 | (p.type & 0x1FF) << 15; };
  auto longA = [](const PlaneFields& p) { return (p.levels & 0xFFFF) | (p.bits & 0xFF) << 16; };
  uint32_t parameterWord = 0;
  // Plane 0 takes the top four bits and plane 7 the lowest, so a parameter of 3 on plane 0 alone
  // gives 0x30000000.
  for (int i = 0; i < 8; ++i) parameterWord |= (e.planes[i].parameter & 0xF) << (28 - 4 * i);
  Bytes r;
  if (version == 0) {
    r.assign(160, 0);
    Set32(&r, 48, e.colour[0]);
    Set32(&r, 52, e.colour[1]);
    // This version has no place for colour[2]: the word after colour[1] takes colour[3].
    Set32(&r, 56, e.colour[3]);
    Set32(&r, 60, e.curve);
    for (int i = 0; i < 8; ++i) Set32(&r, 64 + 4 * i, shortForm(e.planes[i]));
    Set32(&r, 96, parameterWord);
    // The 52 colour bytes are not contiguous in the record: 48 go here and the last 4 follow
    // colour[4] and colour[5]. The same split is kept in the other two versions.
    memcpy(&r[100], e.colourBytes, 48);
    Set32(&r, 148, e.colour[4]);
    Set32(&r, 152, e.colour[5]);
    memcpy(&r[156], e.colourBytes + 48, 4);
  } else if (version == 1) {
    r.assign(292, 0);
    for (int i = 0; i < 4; ++i) Set32(&r, 16 + 4 * i, e.colour[i]);
    Set32(&r, 32, e.curve);
    for (int i = 0; i < 8; ++i) {
      // The word with flags, table and type comes first and the one with levels and bits second.
      // Eight pairs from offset 36 end at 100, where the parameter word starts.
      Set32(&r, 36 + 8 * i, longB(e.planes[i]));
      Set32(&r, 40 + 8 * i, longA(e.planes[i]));
    }
    Set32(&r, 100, parameterWord);
    memcpy(&r[104], e.colourBytes, 48);
    Set32(&r, 152, e.colour[4]);
    Set32(&r, 156, e.colour[5]);
    memcpy(&r[160], e.colourBytes + 48, 4);
  } else if (version == 2) {
    r.assign(296, 0);
    // Version 2 keeps these four colour values and the curve in 16 bits, so only their low halves
    // are stored. The two bytes at 16 stay zero.
    for (int i = 0; i < 4; ++i) Set16(&r, 8 + 2 * i, static_cast<uint32_t>(e.colour[i]));
    Set16(&r, 18, static_cast<uint32_t>(e.curve));
    for (int i = 0; i < 8; ++i) {
      Set32(&r, 20 + 8 * i, longB(e.planes[i]));
      Set32(&r, 24 + 8 * i, longA(e.planes[i]));
    }
    Set32(&r, 84, parameterWord);
    memcpy(&r[88], e.colourBytes, 48);
    Set32(&r, 136, e.colour[4]);
    Set32(&r, 140, e.colour[5]);
    memcpy(&r[144], e.colourBytes + 48, 4);
  }
  // For any other version r is still empty, and KwdbBlock would then write an entry with its key
  // and padding only.
  return r;
}

// The stride counts 32-bit words and includes the key. Zero stands for the version's own entry
// size.
Bytes KwdbBlock(uint32_t headerWord, uint32_t stride, const std::vector<EntryFields>& entries, int32_t version) {
  uint32_t words = PmtEntryWords(version);
  if (!stride) stride = words;
  Bytes b;
  Put32(&b, headerWord);
  Put32(&b, static_cast<uint32_t>(entries.size()));
  Put32(&b, stride);
  for (const EntryFields& e : entries) {
    size_t start = b.size();
    Put32(&b, EntryKey(version, e));
    Bytes r = EncodeRecord(version, e);
    b.insert(b.end(), r.begin(), r.end());
    // Fills the entry up to the stride with zeros. resize would also shorten a longer entry, which
    // is why EndBlock refuses a stride below the entry size.
    b.resize(start + 4 * static_cast<size_t>(stride), 0);
  }
  return b;
}

// Input 0 to 255 maps to 16 x i, so 255 lands exactly on 4080, the top of the scale.
std::vector<uint16_t> CurveIdentity() {
  std::vector<uint16_t> c(256);
  for (int i = 0; i < 256; ++i) c[i] = static_cast<uint16_t>(i * 16 > 4080 ? 4080 : i * 16);
  return c;
}

// Both ends stay fixed for a positive gamma: input 0 gives 0 and input 255 gives 4080. A gamma of
// 1 equals CurveIdentity.
std::vector<uint16_t> CurveGamma(double gamma) {
  std::vector<uint16_t> c(256);
  for (int i = 0; i < 256; ++i) c[i] = static_cast<uint16_t>(std::lround(4080.0 * std::pow(i / 255.0, gamma)));
  return c;
}

// Returns false before touching *curve when the points do not cover 0 to 255, do not rise, or have
// an output outside 0 to 4080. The strict rise also keeps the division below from having a zero
// divisor.
bool CurvePoints(const std::vector<std::pair<int, int>>& points, std::vector<uint16_t>* curve) {
  if (points.size() < 2 || points.front().first != 0 || points.back().first != 255) return false;
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i].second < 0 || points[i].second > 4080) return false;
    if (i && points[i].first <= points[i - 1].first) return false;
  }
  curve->assign(256, 0);
  for (size_t s = 0; s + 1 < points.size(); ++s) {
    auto [x0, y0] = points[s];
    auto [x1, y1] = points[s + 1];
    // Each segment includes both of its ends, so a shared point is written twice with the same
    // value. Integer division drops fractions: from (0, 0) to (3, 10), input 1 gives 3 and input 2
    // gives 6.
    for (int x = x0; x <= x1; ++x) (*curve)[x] = static_cast<uint16_t>(y0 + (y1 - y0) * (x - x0) / (x1 - x0));
  }
  return true;
}

// Gives an 8-byte header of four 16-bit words, then 64 thresholds row by row. The offsets only
// choose where reading of the matrix starts, so all rolls contain the same 64 values.
Bytes DitherBlock(int dx, int dy) {
  // Bayer order of an 8 x 8 matrix, built from the 2 x 2 seed by doubling.
  int m[8][8];
  m[0][0] = 0;
  for (int size = 1; size < 8; size *= 2)
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        // The old value is saved first because its own cell is overwritten as well. The first
        // round makes the rows 0 2 and 3 1; after three rounds the cells hold 0 to 63, each once.
        int v = m[y][x] * 4;
        m[y][x] = v;
        m[y][x + size] = v + 2;
        m[y + size][x] = v + 3;
        m[y + size][x + size] = v + 1;
      }
  Bytes b;
  Put16(&b, 0);
  Put16(&b, 8);
  Put16(&b, 8);
  Put16(&b, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // The double remainder brings negative offsets into 0 to 7 too: for -1, -1 % 8 + 8 is 7.
      int v = m[((y + dy) % 8 + 8) % 8][((x + dx) % 8 + 8) % 8];
      // Adding 31 before dividing by 63 rounds to the nearest step: 0 stays 0, 1 becomes 65 and 63
      // becomes 4080.
      Put16(&b, static_cast<uint32_t>((v * 4080 + 31) / 63));
    }
  return b;
}

// The layout is an 8-byte header, width x height noise values, 512 thresholds and 512 flags, all
// 16 bits wide. The noise depends on the seed alone, so equal arguments give equal bytes.
Bytes NoiseTableBlock(uint32_t seed, int width, int height) {
  Bytes b;
  Put16(&b, 2);
  Put16(&b, static_cast<uint32_t>(width));
  Put16(&b, static_cast<uint32_t>(height));
  Put16(&b, 1);
  uint32_t s = seed;
  for (int i = 0; i < width * height; ++i) {
    s = s * 1103515245u + 12345u;                   // the classic linear congruential step
    int v = static_cast<int>((s >> 16) & 31) - 16;  // noise in -16..15
    // Going through uint16_t keeps the sign in two's complement: -16 is stored as F0 FF.
    Put16(&b, static_cast<uint32_t>(static_cast<uint16_t>(v)));
  }
  // Thresholds rise by 12 for each dot among the last two placed (history
  // fields of 2 bits), forward and backward alike; noise is off where both
  // of the last two columns printed.
  for (int table = 0; table < 2; ++table)
    for (int h = 0; h < 256; ++h) {
      // The history byte holds four 2-bit fields. The forward table looks at the two lowest and
      // the backward table at the two highest, so h = 0x05 gives 24 forward and 0 backward.
      int dots = ((table ? h >> 6 : h) & 3 ? 1 : 0) + ((table ? h >> 4 : h >> 2) & 3 ? 1 : 0);
      Put16(&b, static_cast<uint32_t>(12 * dots));
    }
  for (int table = 0; table < 2; ++table)
    for (int h = 0; h < 256; ++h) {
      bool both = table ? ((h >> 6) & 3) && ((h >> 4) & 3) : (h & 3) && ((h >> 2) & 3);
      Put16(&b, both ? 1 : 0);
    }
  return b;
}

namespace {

// The range is tested before rounding, so a large or negative value does not reach the narrowing
// cast: -55 gives 0, 254.6 gives 255.
uint8_t Clamp255(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// The size test stands first because front and back need at least one element. Compiler::GridList
// applies the same rules, but with a message for the source's author.
bool GoodGrid(const std::vector<uint8_t>& g) {
  if (g.size() < 2 || g.size() > 64 || g.front() != 0 || g.back() != 255) return false;
  for (size_t i = 1; i < g.size(); ++i)
    if (g[i] <= g[i - 1]) return false;
  return true;
}

// Planar data of a outputs on a grid from f(output, r, g, b) of the grid's
// point indexes.
template <class F>
Bytes PlanarOf(int outputs, size_t n, F f) {
  // Output j at grid point (r, g, bl) lies at ((j x n + r) x n + g) x n + bl, blue changing
  // fastest. On 17 points one output takes 4913 bytes.
  Bytes b;
  b.reserve(static_cast<size_t>(outputs) * n * n * n);
  for (int j = 0; j < outputs; ++j)
    for (size_t r = 0; r < n; ++r)
      for (size_t g = 0; g < n; ++g)
        for (size_t bl = 0; bl < n; ++bl) b.push_back(f(j, r, g, bl));
  return b;
}

// No list for the default grid, else the one list.
std::vector<std::vector<uint8_t>> ListsOf(const std::vector<uint8_t>& grid) {
  // An empty grid must stay an empty list of lists, since ColourTableBlock takes that as the sign
  // to write kind 0.
  std::vector<std::vector<uint8_t>> lists;
  if (!grid.empty()) lists.push_back(grid);
  return lists;
}

}  // namespace

// ---- Ready-made halftoning blocks ----

Bytes ReadyCurveSet(const std::vector<std::vector<uint16_t>>& curves) { return HtBuildCurveSet(curves); }

Bytes ReadyDither(int dx, int dy) {
  Bytes out;
  Bytes raw = DitherBlock(dx, dy);
  // A nonzero result from the conversion means failure. The output is then cleared, so that an
  // empty block is the one failure sign PutReady has to test.
  if (HtConvertRawPlaneTable(raw.data(), static_cast<uint32_t>(raw.size()), &out)) out.clear();
  return out;
}

Bytes ReadyNoiseTable(uint32_t seed, int width, int height) {
  Bytes out;
  Bytes raw = NoiseTableBlock(seed, width, height);
  if (HtConvertRawPlaneTable(raw.data(), static_cast<uint32_t>(raw.size()), &out)) out.clear();
  return out;
}

namespace {

// Gives width x height values from -spread to spread, using the same generator step as
// NoiseTableBlock.
std::vector<int8_t> ByteNoise(uint32_t seed, int width, int height, int spread) {
  std::vector<int8_t> noise(static_cast<size_t>(width) * height);
  uint32_t s = seed;
  for (auto& v : noise) {
    s = s * 1103515245u + 12345u;
    // The remainder is taken on the unsigned state and cast to int before the subtraction;
    // otherwise values below spread would wrap. With a spread of 6 the remainder is 0 to 12 and
    // the noise -6 to 6.
    v = static_cast<int8_t>(static_cast<int>((s >> 16) % (2 * spread + 1)) - spread);
  }
  return noise;
}

// Three sets of sum 16: the classic split in the mid tones, more to the
// right in the highlights, more below in the shadows.
const std::vector<uint8_t> kWeightSets = {7, 5, 3, 1, 9, 4, 2, 1, 5, 6, 3, 2};

// Input levels 0 to 47 use set 1, 48 to 207 set 0 and 208 to 255 set 2, counted in groups of four
// within kWeightSets.
void LevelSets(uint8_t setOf[256]) {
  for (int i = 0; i < 256; ++i) setOf[i] = static_cast<uint8_t>(i < 48 ? 1 : i < 208 ? 0 : 2);
}

}  // namespace

Bytes ReadyCoefTable(uint32_t seed, int width, int height) {
  uint8_t setOf[256];
  // The offsets run from -8 at level 0 up to 0 at level 15, and from 0 at level 240 to 8 at level
  // 255, so they fit int8_t easily.
  int8_t offsets[256];
  LevelSets(setOf);
  // Slightly easier first dots in the highlights and first gaps in the
  // shadows keep the ends from worming.
  for (int i = 0; i < 256; ++i) offsets[i] = static_cast<int8_t>(i < 16 ? -(16 - i) / 2 : i > 239 ? (i - 239) / 2 : 0);
  return HtBuildCoefTable(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                          ByteNoise(seed, width, height, 6), kWeightSets, setOf, offsets);
}

// Both forms share planes, noise, coefficients, levels and grid. They differ in the thresholds:
// form 0 takes the 256 offsets, all zero here, and any other form takes the 512 pair thresholds.
Bytes ReadySepTable(int form, int first, int second, int levels, uint32_t seed, int width, int height) {
  uint8_t setOf[256];
  int8_t offsets[256] = {};
  LevelSets(setOf);
  const std::vector<uint8_t> planes = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
  const Bytes noise =
      HtBuildNoise8(static_cast<uint32_t>(width), static_cast<uint32_t>(height), ByteNoise(seed, width, height, 6));
  const Bytes coefficients = HtBuildCoefficients(kWeightSets, setOf);
  Bytes levelTable, grid;
  if (levels == 2) {
    // One bit: no dot or a dot; each plane keeps its own bin.
    levelTable = HtBuildLevels({-128, 0, 128, 255, 383});
    // Codes are listed in pairs, one for each plane, with the first plane's bin changing fastest:
    // (0,0), (1,0), (0,1), (1,1).
    grid = HtBuildBinGrid({2, 2}, {0, 255, 0, 255}, {0, 0, 1, 0, 0, 1, 1, 1});
  } else {
    // Codes 0, 2 and 3 stand for no dot, a small dot (128) and a large one
    // (255); code 1 is unused. Three bins a plane; where both planes would
    // take a large dot the second takes a small one.
    levelTable = HtBuildLevels({-128, 0, 32, 64, 96, 128, 192, 255, 383});
    std::vector<uint8_t> codes;
    const uint8_t code[3] = {0, 2, 3};
    // The second plane's bin is the outer loop, to keep the pair order of the one-bit grid. The
    // nine pairs end with (3, 2) instead of (3, 3), the case where both inks are heavy.
    for (int b1 = 0; b1 < 3; ++b1)
      for (int b0 = 0; b0 < 3; ++b0) {
        codes.push_back(code[b0]);
        codes.push_back(b0 == 2 && b1 == 2 ? 2 : code[b1]);
      }
    grid = HtBuildBinGrid({3, 3}, {0, 128, 255, 0, 128, 255}, codes);
  }
  const Bytes& levelsBlock = levelTable;
  if (form == 0)
    return HtBuildSepTable0(planes, noise, coefficients, HtBuildThresholdOffsets(offsets), levelsBlock, grid);
  // The pair threshold rises with the pair's summed level past one full ink.
  std::vector<int8_t> thresholds(512);
  // Levels 0 to 239 get 0 and 240 to 255 get 4. The upper half written here is replaced by the
  // next loop, which climbs from 4 at 256 to 11 at 511.
  for (int i = 0; i < 256; ++i) thresholds[i] = thresholds[256 + i] = static_cast<int8_t>(i > 255 - 16 ? 4 : 0);
  for (int i = 256; i < 512; ++i) thresholds[i] = static_cast<int8_t>(4 + (i - 256) / 32);
  return HtBuildSepTable1(planes, 0, noise, coefficients, levelsBlock, HtBuildPairThresholds(2, thresholds), grid);
}

namespace {

// Appends one line for each item and calls itself for nested blocks, indenting two more spaces
// each time. The "#" in the pad makes the lines comments, so a dump still compiles.
void TreeLines(const void* block, int depth, std::string* out) {
  const std::string pad = "  #" + std::string(1 + 2 * static_cast<size_t>(depth), ' ');
  char line[160];
  const uint32_t n = HtItemCount(block);
  for (uint32_t i = 0; i < n; ++i) {
    HtItem item;
    HtGetItem(block, i, &item);
    const uint32_t top = item.descriptor >> 24;
    if (top == kHtClassName) {
      // One byte more than the name field and filled with zeros, so a name that uses its whole
      // field still ends in a zero. The item's value is an offset from the start of its block.
      char name[kHtNameBytes + 1] = {};
      memcpy(name, static_cast<const uint8_t*>(block) + item.value, kHtNameBytes);
      snprintf(line, sizeof line, "%sname \"%s\"\n", pad.c_str(), name);
    } else if (top == kHtClassInteger) {
      snprintf(line, sizeof line, "%sinteger %d\n", pad.c_str(), static_cast<int32_t>(item.value));
    } else if (top == kHtClassNested) {
      const void* nested = HtGetNested(block, i);
      snprintf(line, sizeof line, "%sblock of %u bytes\n", pad.c_str(), HtBlockSize(nested));
      *out += line;
      // The line for the nested block itself is added before the call, so the parent stands above
      // its items; continue then avoids adding it a second time.
      TreeLines(nested, depth + 1, out);
      continue;
    } else {
      snprintf(line, sizeof line, "%sarray of %u %s %u-byte values (descriptor 0x%08x)\n", pad.c_str(),
               HtArrayCount(item.descriptor), HtArraySigned(item.descriptor) ? "signed" : "unsigned",
               HtArrayElementBytes(item.descriptor), item.descriptor);
    }
    *out += line;
  }
}

}  // namespace

// Works on a copy, because validation is handed writable data and the caller's bytes must stay as
// stored for the raw dump. Data too short for a header or refused by HtValidate gives an empty
// string.
std::string HtTree(const Bytes& data) {
  if (data.size() < kHtHeaderBytes) return "";
  Bytes copy = data;
  uint32_t flags;
  // The flags are read before HtValidate gets the copy, so that the heading tells how the block
  // was stored.
  memcpy(&flags, copy.data() + 12, 4);
  if (HtValidate(copy.data(), copy.size())) return "";
  std::string out = (flags & kHtScrambled) ? "  # ready-made block, stored scrambled:\n" : "  # ready-made block:\n";
  TreeLines(copy.data(), 0, &out);
  return out;
}

std::vector<uint8_t> DefaultGrid() {
  std::vector<uint8_t> g;
  // The last point would be 256, which does not fit a byte, so it is set to 255. The last interval
  // is therefore 15 wide instead of 16.
  for (int i = 0; i < 17; ++i) g.push_back(static_cast<uint8_t>(i == 16 ? 255 : i * 16));
  return g;
}

std::vector<uint8_t> EvenGrid(int points) {
  std::vector<uint8_t> g;
  if (points < 2 || points > 64) return g;
  // Rounds i x 255 / (points - 1) to the nearest integer without floating point. Three points give
  // 0, 128, 255.
  for (int i = 0; i < points; ++i) g.push_back(static_cast<uint8_t>((i * 255 * 2 + (points - 1)) / (2 * (points - 1))));
  return g;
}

std::vector<uint8_t> GammaGrid(int points, int gamma) {
  std::vector<uint8_t> g;
  if (points < 2 || points > 64 || gamma < 10 || gamma > 32) return g;
  std::vector<int> v(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i)
    v[static_cast<size_t>(i)] = static_cast<int>(std::lround(255.0 * std::pow(i / (points - 1.0), 14.0 / gamma)));
  // Rounding can make neighbours meet: push them apart, up from the start,
  // then down from the end (n <= 64 leaves room for both).
  for (int i = 1; i < points; ++i) v[i] = std::max(v[i], v[i - 1] + 1);
  v[points - 1] = 255;
  for (int i = points - 2; i >= 0; --i) v[i] = std::min(v[i], v[i + 1] - 1);
  // Since v[1] is at least 1 after both passes, setting the first point to 0 cannot break the
  // rise.
  v[0] = 0;
  for (int x : v) g.push_back(static_cast<uint8_t>(x));
  return g;
}

std::vector<std::vector<uint8_t>> GammaGridLists(int points) {
  std::vector<std::vector<uint8_t>> lists;
  // The order is part of the block's meaning, not a sorting slip: a list is picked by position.
  // With a point count outside 2 to 64 the lists are empty, and MatchingListsBlock then returns no
  // block.
  for (int gamma : {32, 10, 14, 18, 22}) lists.push_back(GammaGrid(points, gamma));
  return lists;
}

// Checks first and builds after, with an empty result as the failure sign. The header is 5 bytes
// for kind 0, 6 + n for kind 1 and 8 + n x lists for kind 2, followed by the planes.
Bytes ColourTableBlock(const std::vector<std::vector<uint8_t>>& lists, const Bytes& planar) {
  const size_t n = lists.empty() ? 17 : lists[0].size();
  for (const auto& l : lists)
    if (!GoodGrid(l) || l.size() != n) return {};
  // The list count is stored in one byte, hence the limit of 255. The data must be a whole number
  // of n^3 planes: 14739 bytes on the default grid are three outputs.
  if (lists.size() > 255 || planar.empty() || planar.size() % (n * n * n)) return {};
  Bytes b = {0xFF, 0x00, 0xFF, 0x00};
  if (lists.empty()) {
    b.push_back(0);
  } else if (lists.size() == 1) {
    b.push_back(1);
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), lists[0].begin(), lists[0].end());
  } else {
    b.push_back(2);
    b.push_back(static_cast<uint8_t>(n));
    // A zero byte stands between the point count and the list count, so the count is at offset 7,
    // where DumpKwwc reads it.
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(lists.size()));
    for (const auto& l : lists) b.insert(b.end(), l.begin(), l.end());
  }
  b.insert(b.end(), planar.begin(), planar.end());
  return b;
}

Bytes SeparationBlock(int outputs, const std::vector<uint8_t>& grid) {
  // Grey-component replacement: K takes 80 % of the common part of C, M and
  // Y (starting above a tenth of full ink) and the colour inks give it up.
  // With six or seven inks, light cyan and magenta (and light black) carry
  // the lower half of their dark inks' range: light = min(2d, 510 - 2d),
  // and the dark ink only prints above half strength, 2d - 255.
  if (outputs != 4 && outputs != 6 && outputs != 7) return {};
  const std::vector<uint8_t> points = grid.empty() ? DefaultGrid() : grid;
  Bytes planar = PlanarOf(outputs, points.size(), [&](int j, size_t r, size_t g, size_t bl) {
    // Ink is the complement of light: a grid value of 255 needs no ink and 0 needs full ink. The
    // lambda gets point indexes, so it looks up the grid's values first.
    double c = 255 - points[r], m = 255 - points[g], y = 255 - points[bl];
    double common = std::min(c, std::min(m, y));
    // The part above 25.5 is stretched back to the full range before the 80 % is taken. For black,
    // common is 255, k is 204 and cut is 183.6, which leaves 71.4 in each colour ink.
    double k = common > 25.5 ? 0.8 * (common - 25.5) * 255.0 / 229.5 : 0;
    double cut = k * 0.9;
    c -= cut;
    m -= cut;
    y -= cut;
    const bool light = outputs >= 6;
    switch (j) {
      case 0:
        // With light inks the dark one stays empty up to half strength, because Clamp255 turns the
        // negative result into 0. At c = 100 dark is 0 and light is 200; at c = 200 dark is 145
        // and light 110; at 255 only dark is left.
        return Clamp255(light ? 2 * c - 255 : c);
      case 1:
        return Clamp255(light ? 2 * m - 255 : m);
      case 2:
        return Clamp255(y);
      case 3:
        // Black is split into dark and light only with seven outputs; with six it keeps its full
        // range in one ink.
        return Clamp255(outputs == 7 ? 2 * k - 255 : k);
      case 4:
        return Clamp255(std::min(2 * c, 510 - 2 * c));
      case 5:
        return Clamp255(std::min(2 * m, 510 - 2 * m));
      default:
        return Clamp255(std::min(2 * k, 510 - 2 * k));
    }
  });
  // The caller's grid is passed on, not points: for an empty grid that gives a kind 0 block
  // instead of a kind 1 block listing the default points.
  return ColourTableBlock(ListsOf(grid), planar);
}

Bytes MatchingBlock(const std::vector<uint8_t>& grid) {
  const std::vector<uint8_t> points = grid.empty() ? DefaultGrid() : grid;
  Bytes planar = PlanarOf(3, points.size(), [&](int j, size_t r, size_t g, size_t bl) {
    // Each output returns the grid value of its own axis, so what goes in at a grid point comes
    // out unchanged.
    return points[j == 0 ? r : j == 1 ? g : bl];
  });
  return ColourTableBlock(ListsOf(grid), planar);
}

Bytes MatchingListsBlock(const std::vector<std::vector<uint8_t>>& lists) {
  // One list would make a kind 1 block, so at least two are asked for. The second test keeps n - 1
  // from being zero in the division below.
  if (lists.size() < 2 || lists[0].size() < 2) return {};
  const size_t n = lists[0].size();
  Bytes planar = PlanarOf(3, n, [&](int j, size_t r, size_t g, size_t bl) {
    size_t i = j == 0 ? r : j == 1 ? g : bl;
    // The output depends on the index, not on a list's values, since all lists share this data.
    // With 17 points index 8 gives 128 in each list, whatever input value the list places there.
    return static_cast<uint8_t>((i * 255 * 2 + (n - 1)) / (2 * (n - 1)));
  });
  return ColourTableBlock(lists, planar);
}

Bytes ParameterBlock(uint16_t word0, uint32_t word76, uint32_t word80) {
  Bytes b(88, 0);
  b[0] = static_cast<uint8_t>(word0);
  b[1] = static_cast<uint8_t>(word0 >> 8);
  // Byte 3 stays zero, so the 16-bit word at 2 reads 84. DumpKwwc recognises a parameter block by
  // those two bytes and a length of at least 88.
  b[2] = 84;
  Set32(&b, 76, word76);
  Set32(&b, 80, word80);
  return b;
}

// ---- the text source ----

namespace {

std::string Trim(const std::string& s) {
  // "\r" counts as blank so that sources with CR LF line ends read the same, since getline takes
  // off just the "\n".
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(a, e - a + 1);
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  std::string t;
  while (in >> t) w.push_back(t);
  return w;
}

// Base 0 accepts decimal, 0x hexadecimal and, after a leading 0, octal: "010" is 8. *v is left
// alone on failure.
bool Number(const std::string& s, int64_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll reports overflow only through errno and does not reset it on success, so an old value
  // has to be cleared first. The test of *end refuses trailing characters such as "12x".
  errno = 0;
  long long n = strtoll(s.c_str(), &end, 0);
  if (errno || *end) return false;
  *v = n;
  return true;
}

bool Unquote(const std::string& s, std::string* out) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  out->clear();
  // The loop stops before the closing quote, which the first test has already checked.
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // A backslash directly before the closing quote has nothing to escape, so the text is refused
    // instead of reading the quote as its character.
    if (++i + 1 > s.size() - 1) return false;
    char e = s[i];
    if (e == 'n')
      out->push_back('\n');
    else if (e == 'r')
      out->push_back('\r');
    else if (e == 't')
      out->push_back('\t');
    else if (e == '\\' || e == '"')
      out->push_back(e);
    else if (e == 'x' && i + 2 < s.size() - 1 + 1) {
      std::string hex = s.substr(i + 1, 2);
      char* end = nullptr;
      long v = strtol(hex.c_str(), &end, 16);
      // When just one digit stands before the end, the two characters taken include the closing
      // quote; strtol stops at it and the escape is refused.
      if (hex.size() != 2 || *end) return false;
      out->push_back(static_cast<char>(v));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The inverse of Unquote. Tabs, carriage returns and bytes from 0x7F up are written as \x and
// exactly two digits, so a hex digit that follows in the text is not drawn into the escape.
std::string Quote(const std::string& s) {
  std::string q = "\"";
  // The loop variable is unsigned so that bytes of 0x80 and more do not turn negative, which would
  // spoil the range test and the two-digit print.
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c == '\n') {
      q += "\\n";
    } else if (c >= 0x20 && c < 0x7F) {
      q += static_cast<char>(c);
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      q += hex;
    }
  }
  return q + "\"";
}

bool KindOf(const std::string& w, uint32_t* kind) {
  if (w == "KWDB")
    *kind = 8;
  else if (w == "KWWC")
    *kind = 16;
  else if (w == "KWHT")
    *kind = 20;
  else {
    // A number is taken as the kind code itself, so a source can hold kinds without a name; Write
    // stores such blocks but lists them in no directory.
    int64_t v;
    if (!Number(w, &v) || v < 0 || v > 0xFFFFFFFFll) return false;
    *kind = static_cast<uint32_t>(v);
  }
  return true;
}

// Holds the state of one compilation. Run reads the lines and handles the file settings, BlockLine
// and KwdbLine fill the block being read, and EndBlock finishes it, moves it to out and resets the
// block state. The first failure ends the run, with its message in error.
struct Compiler {
  std::string model;
  // Belongs to the caller and must be set before Run, as Compile does.
  TableFile* out;
  Source source;
  std::string error;
  int line = 0;

  // The kind of information text is only noted when its line is read. An automatic text needs the
  // digest of all blocks, so it is put together at the end of Run.
  enum class Info { None, Auto, Text } info = Info::None;
  std::string infoText;

  // Block being read.
  bool inBlock = false;
  Block block;
  // Once set, the remaining lines of the block go to KwdbLine, and raw data lines are no longer
  // understood until "end".
  bool kwdb = false;
  int32_t version = 0;
  uint32_t flags = 0, stride = 0;
  // Kept apart from header because 0 is a valid header word and must differ from none given.
  bool headerGiven = false;
  uint32_t header = 0;
  std::vector<EntryFields> entries;
  std::vector<int> entryLines;

  // Returns false so that a caller can report and leave in one statement. A later call replaces
  // the message, which is how a usage text overrides the plain "bad value" from Values.
  bool Fail(const std::string& why) {
    error = "line " + std::to_string(line) + ": " + why;
    return false;
  }

  // Appends the numbers of w from index from on, each within lo and hi. A line with too few words
  // passes with fewer values, so callers test w.size() before they index v.
  bool Values(const std::vector<std::string>& w, size_t from, int64_t lo, int64_t hi, std::vector<int64_t>* v) {
    for (size_t i = from; i < w.size(); ++i) {
      int64_t n;
      if (!Number(w[i], &n) || n < lo || n > hi) return Fail("bad value \"" + w[i] + "\"");
      v->push_back(n);
    }
    return true;
  }

  // A grid list "0,16,...,255": 2 to 64 rising points from 0 to 255.
  bool GridList(const std::string& text, std::vector<uint8_t>* grid) {
    std::istringstream in(text);
    std::string t;
    // Splits at commas. A missing number, as in "0,,255", gives an empty piece that Number
    // refuses.
    while (std::getline(in, t, ',')) {
      int64_t v;
      if (!Number(t, &v) || v < 0 || v > 255) return Fail("bad grid point \"" + t + "\"");
      grid->push_back(static_cast<uint8_t>(v));
    }
    if (grid->size() < 2 || grid->size() > 64 || grid->front() != 0 || grid->back() != 255)
      return Fail("a grid runs from 0 to 255 in 2 to 64 points");
    for (size_t i = 1; i < grid->size(); ++i)
      if ((*grid)[i] <= (*grid)[i - 1]) return Fail("a grid must rise");
    return true;
  }

  bool GridPoints(const std::string& text, std::vector<uint8_t>* grid) {
    int64_t n;
    if (!Number(text, &n) || n < 2 || n > 64) return Fail("a grid of 2 to 64 points");
    *grid = EvenGrid(static_cast<int>(n));
    return true;
  }

  // Colour tables go only into KWWC blocks.
  bool KwwcData(const Bytes& d) {
    if (block.kind != 16) return Fail("colour tables belong in KWWC blocks");
    // The table generators signal refused settings by an empty result, which would otherwise end
    // up as an empty block without notice.
    if (d.empty()) return Fail("no table for these settings");
    block.data.insert(block.data.end(), d.begin(), d.end());
    return true;
  }

  // A KWHT block of ready-made form: "ready curves" gathers the curve lines
  // that follow into one curve set; "scramble" stores the block scrambled.
  bool readyCurves = false, scramble = false;
  std::vector<std::vector<uint16_t>> curves;

  // In a ready curve set the curves are held back, because the set is built from all of them at
  // once in EndBlock. Otherwise each curve goes straight into the block as 512 raw bytes.
  bool PutCurve(const std::vector<uint16_t>& c) {
    if (readyCurves) {
      curves.push_back(c);
      return true;
    }
    for (uint16_t v : c) Put16(&block.data, v);
    return true;
  }

  bool PutReady(const Bytes& b) {
    if (b.empty()) return Fail("the block could not be built");
    block.data.insert(block.data.end(), b.begin(), b.end());
    return true;
  }

  bool ReadyLine(const std::vector<std::string>& w) {
    if (block.kind != 20) return Fail("ready-made halftoning blocks are KWHT blocks");
    // A ready-made block has its own header and has to start at byte 0 of the data, so nothing may
    // come before it.
    if (!block.data.empty() || readyCurves) return Fail("one ready-made block per block, before any data");
    const std::string what = w.size() > 1 ? w[1] : "";
    std::vector<int64_t> v;
    if (what == "curves" && w.size() == 2) {
      readyCurves = true;
      return true;
    }
    if (what == "dither") {
      if (w.size() != 4 || !Values(w, 2, 0, 7, &v)) return Fail("ready dither DX DY (0 to 7)");
      return PutReady(ReadyDither(static_cast<int>(v[0]), static_cast<int>(v[1])));
    }
    auto sized = [&](size_t from) {
      // Width and height are the last two values in each of these forms, so they are checked from
      // the end. Callers test the word count first, which ensures that v has at least three values
      // here.
      return Values(w, from, 0, 0xFFFFFFFFll, &v) && v.size() == w.size() - from && v[v.size() - 2] >= 1 &&
             v[v.size() - 2] <= 64 && v.back() >= 1 && v.back() <= 64;
    };
    if (what == "noise") {
      if (w.size() != 5 || !sized(2)) return Fail("ready noise SEED W H (1 to 64)");
      return PutReady(ReadyNoiseTable(static_cast<uint32_t>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2])));
    }
    if (what == "coef") {
      if (w.size() != 5 || !sized(2)) return Fail("ready coef SEED W H (1 to 64)");
      return PutReady(ReadyCoefTable(static_cast<uint32_t>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2])));
    }
    if (what == "pair") {
      // sized must stay ahead of the v[...] tests, since it is what fills v. The nine words are
      // "ready", "pair" and seven values: form, two planes, levels, seed, width and height.
      if (w.size() != 9 || !sized(2) || v[0] > 1 || v[1] > 7 || v[2] > 7 || v[1] == v[2] ||
          (v[0] == 0 && v[1] > v[2]) || v[3] < 2 || v[3] > 3)
        return Fail("ready pair FORM FIRST SECOND LEVELS SEED W H (form 0 lists its planes rising, levels 2 or 3)");
      return PutReady(ReadySepTable(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                    static_cast<int>(v[3]), static_cast<uint32_t>(v[4]), static_cast<int>(v[5]),
                                    static_cast<int>(v[6])));
    }
    return Fail("ready curves, dither DX DY, noise SEED W H, coef SEED W H or pair FORM FIRST SECOND LEVELS SEED W H");
  }

  // Handles one line inside a block. Data lines append, so several of them can build up one block
  // in source order.
  bool BlockLine(const std::vector<std::string>& w, const std::string& rest) {
    const std::string& op = w[0];
    // This comes before all other tests, so in KWDB mode a word like "curve" is judged by
    // KwdbLine.
    if (kwdb) return KwdbLine(w);
    if (op == "kwdb") {
      if (!block.data.empty()) return Fail("kwdb after raw data");
      if (block.kind != 8) return Fail("kwdb in a block that is not KWDB");
      int64_t v;
      if (w.size() < 2 || !Number(w[1], &v) || v < 0 || v > 0xFFFF) return Fail("kwdb needs a version");
      version = static_cast<int32_t>(v);
      kwdb = true;
      for (size_t i = 2; i + 1 < w.size(); i += 2) {
        int64_t n;
        if (!Number(w[i + 1], &n) || n < 0 || n > 0xFFFFFFFFll) return Fail("bad value \"" + w[i + 1] + "\"");
        if (w[i] == "flags")
          flags = static_cast<uint32_t>(n);
        else if (w[i] == "stride")
          stride = static_cast<uint32_t>(n);
        else if (w[i] == "header") {
          headerGiven = true;
          header = static_cast<uint32_t>(n);
        } else
          return Fail("unknown kwdb setting \"" + w[i] + "\"");
      }
      // With the word "kwdb", the version and complete pairs the count is even; an odd count means
      // a setting without a value, which the loop above has passed over.
      if (w.size() % 2) return Fail("kwdb settings come in pairs");
      // The header word can name a version with a layout, so the final decision waits for
      // EndBlock. Without one, the version on this line has to be usable.
      if (!headerGiven && !PmtEntryWords(version)) return Fail("version without a layout needs a header word");
      return true;
    }
    if (op == "ready") return ReadyLine(w);
    if (op == "scramble") {
      if (w.size() != 1 || block.kind != 20) return Fail("scramble stands alone in a KWHT block");
      scramble = true;
      return true;
    }
    if (op == "bytes") {
      for (size_t i = 1; i < w.size(); ++i) {
        const std::string& h = w[i];
        // Each word is a run of whole bytes, two digits each: "0a0b" adds 0A 0B. Runs can be split
        // by blanks anywhere between bytes.
        if (h.size() % 2) return Fail("odd hex run \"" + h + "\"");
        for (size_t k = 0; k < h.size(); k += 2) {
          char* end = nullptr;
          std::string two = h.substr(k, 2);
          long v = strtol(two.c_str(), &end, 16);
          if (*end) return Fail("bad hex \"" + h + "\"");
          block.data.push_back(static_cast<uint8_t>(v));
        }
      }
      return true;
    }
    struct Width {
      const char* name;
      int bytes;
      int64_t lo, hi;
    } widths[] = {{"u8", 1, 0, 255},
                  {"u16", 2, 0, 65535},
                  {"i16", 2, -32768, 32767},
                  {"u32", 4, 0, 0xFFFFFFFFll},
                  {"i32", 4, -2147483648ll, 2147483647}};
    for (const Width& wd : widths) {
      if (op != wd.name) continue;
      std::vector<int64_t> v;
      // The range is checked on the 64-bit value before narrowing, so 256 in a u8 line is refused
      // instead of becoming 0.
      if (!Values(w, 1, wd.lo, wd.hi, &v)) return false;
      for (int64_t n : v) {
        // The conversion keeps the two's complement pattern, so one path serves signed and
        // unsigned types: -2 in an i16 line is stored as FE FF.
        uint32_t u = static_cast<uint32_t>(n);
        if (wd.bytes == 1)
          block.data.push_back(static_cast<uint8_t>(u));
        else if (wd.bytes == 2)
          Put16(&block.data, u);
        else
          Put32(&block.data, u);
      }
      return true;
    }
    if (op == "curve") {
      if (w.size() >= 2 && w[1] == "identity" && w.size() == 2) return PutCurve(CurveIdentity());
      if (w.size() == 3 && w[1] == "gamma") {
        double g = strtod(w[2].c_str(), nullptr);
        // Written as a negated test so that a NaN is refused as well. Text that is no number reads
        // as 0 and falls outside the range.
        if (!(g > 0.1 && g < 10)) return Fail("gamma out of range");
        return PutCurve(CurveGamma(g));
      }
      if (w.size() >= 4 && w[1] == "points") {
        std::vector<std::pair<int, int>> pts;
        for (size_t i = 2; i < w.size(); ++i) {
          int x, y;
          char tail;
          // The extra %c catches characters after the second number: "3:4" converts two fields,
          // "3:4x" converts three and is refused.
          if (sscanf(w[i].c_str(), "%d:%d%c", &x, &y, &tail) != 2) return Fail("bad point \"" + w[i] + "\"");
          pts.emplace_back(x, y);
        }
        std::vector<uint16_t> c;
        if (!CurvePoints(pts, &c)) return Fail("points must rise from 0 to 255 with outputs 0 to 4080");
        return PutCurve(c);
      }
      return Fail("curve identity, gamma G or points X:Y ...");
    }
    if (op == "dither") {
      std::vector<int64_t> v;
      if (w.size() != 3 || !Values(w, 1, 0, 7, &v)) return Fail("dither DX DY (0 to 7)");
      Bytes d = DitherBlock(static_cast<int>(v[0]), static_cast<int>(v[1]));
      block.data.insert(block.data.end(), d.begin(), d.end());
      return true;
    }
    if (op == "noise") {
      std::vector<int64_t> v;
      if (w.size() != 4 || !Values(w, 1, 0, 0xFFFFFFFFll, &v) || v[1] < 1 || v[1] > 64 || v[2] < 1 || v[2] > 64)
        return Fail("noise SEED W H (1 to 64)");
      Bytes d = NoiseTableBlock(static_cast<uint32_t>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]));
      block.data.insert(block.data.end(), d.begin(), d.end());
      return true;
    }
    if (op == "separation") {
      // separation 4|6|7 [grid LIST | points N]
      if ((w.size() != 2 && w.size() != 4) || (w[1] != "4" && w[1] != "6" && w[1] != "7"))
        return Fail("separation 4, 6 or 7 [grid LIST | points N]");
      std::vector<uint8_t> grid;
      if (w.size() == 4) {
        if (w[2] == "grid") {
          if (!GridList(w[3], &grid)) return false;
        } else if (w[2] == "points") {
          if (!GridPoints(w[3], &grid)) return false;
        } else {
          return Fail("separation 4, 6 or 7 [grid LIST | points N]");
        }
      }
      // The word was checked to be exactly "4", "6" or "7", so its first character minus '0' is
      // the number of outputs.
      return KwwcData(SeparationBlock(w[1][0] - '0', grid));
    }
    if (op == "matching") {
      // matching default | LIST | points N | lists LIST LIST ... | gamma N
      const char* usage = "matching default, LIST, points N, lists LIST LIST ... or gamma N";
      if (w.size() == 2 && w[1] == "default") return KwwcData(MatchingBlock({}));
      if (w.size() == 2) {
        std::vector<uint8_t> grid;
        return GridList(w[1], &grid) && KwwcData(MatchingBlock(grid));
      }
      if (w.size() == 3 && w[1] == "points") {
        std::vector<uint8_t> grid;
        return GridPoints(w[2], &grid) && KwwcData(MatchingBlock(grid));
      }
      if (w.size() == 3 && w[1] == "gamma") {
        int64_t n;
        if (!Number(w[2], &n) || n < 2 || n > 64) return Fail("gamma lists of 2 to 64 points");
        return KwwcData(MatchingListsBlock(GammaGridLists(static_cast<int>(n))));
      }
      if (w.size() >= 4 && w[1] == "lists") {
        std::vector<std::vector<uint8_t>> lists;
        for (size_t i = 2; i < w.size(); ++i) {
          std::vector<uint8_t> grid;
          if (!GridList(w[i], &grid)) return false;
          // All lists share one set of planes, so they need one length. ColourTableBlock would
          // refuse them too, but with no hint at the cause.
          if (!lists.empty() && grid.size() != lists[0].size()) return Fail("the lists differ in length");
          lists.push_back(grid);
        }
        if (lists.size() > 255) return Fail("at most 255 lists");
        return KwwcData(MatchingListsBlock(lists));
      }
      return Fail(usage);
    }
    if (op == "parameters") {
      // parameters WORD0 WORD76 WORD80: a whole 88-byte parameter block.
      std::vector<int64_t> v;
      if (w.size() != 4) return Fail("parameters WORD0 WORD76 WORD80");
      if (block.kind != 16 || block.id < 1600 || block.id > 1602)
        return Fail("parameters belong in KWWC blocks 1600 to 1602");
      if (!block.data.empty()) return Fail("parameters after other data");
      // The first word holds 16 bits and the other two 32, so Values runs twice. The empty string
      // stands in for the operation name, which keeps index 1 as the start; both calls append to v
      // in order.
      if (!Values({"", w[1]}, 1, 0, 0xFFFF, &v) || !Values(w, 2, 0, 0xFFFFFFFFll, &v)) return false;
      return KwwcData(
          ParameterBlock(static_cast<uint16_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2])));
    }
    (void)rest;
    return Fail("unknown block line \"" + op + "\"");
  }

  // An "entry" line opens a new entry, and the lines after it change the last one opened, until
  // the next "entry" or "end".
  bool KwdbLine(const std::vector<std::string>& w) {
    const std::string& op = w[0];
    if (op == "entry") {
      EntryFields e;
      if (w.size() == 3 && w[1] == "key") {
        int64_t k;
        if (!Number(w[2], &k) || k < 0 || k > 0xFFFFFFFFll) return Fail("bad key");
        e.rawKey = true;
        e.key = static_cast<uint32_t>(k);
      } else {
        // "entry" and complete pairs make an odd word count, unlike "plane" lines, where the plane
        // number makes it even.
        if (w.size() % 2 == 0) return Fail("entry fields come in pairs");
        for (size_t i = 1; i + 1 < w.size(); i += 2) {
          int64_t n;
          if (!Number(w[i + 1], &n) || n < 0 || n > 0xFFFF) return Fail("bad value \"" + w[i + 1] + "\"");
          // The width test is part of the match, so a value above 255 in a byte field falls
          // through to the final else and is reported there as a bad entry field.
          if (w[i] == "inkset" && n <= 255)
            e.inkSet = static_cast<uint8_t>(n);
          else if (w[i] == "class" && n <= 255)
            e.objectClass = static_cast<uint8_t>(n);
          else if (w[i] == "layout")
            e.layoutKind = static_cast<uint16_t>(n);
          else if (w[i] == "step" && n <= 255)
            e.step = static_cast<uint8_t>(n);
          else if (w[i] == "dotvariant" && n <= 255)
            e.dotVariant = static_cast<uint8_t>(n);
          else if (w[i] == "continuous" && n <= 255)
            e.continuous = static_cast<uint8_t>(n);
          else
            return Fail("bad entry field \"" + w[i] + "\"");
        }
      }
      entries.push_back(e);
      entryLines.push_back(line);
      return true;
    }
    if (entries.empty()) return Fail("\"" + op + "\" before the first entry");
    // The reference is good only for this call: the next push_back can move the entries.
    EntryFields& e = entries.back();
    if (op == "colour") {
      std::vector<int64_t> v;
      if (w.size() != 7 || !Values(w, 1, -2147483648ll, 2147483647, &v)) return Fail("colour takes six values");
      for (int i = 0; i < 6; ++i) e.colour[i] = static_cast<int32_t>(v[i]);
      return true;
    }
    if (op == "curvetable") {
      std::vector<int64_t> v;
      if (w.size() != 2 || !Values(w, 1, -32768, 0x7FFFFFFF, &v)) return Fail("curvetable ID");
      e.curve = static_cast<int32_t>(v[0]);
      return true;
    }
    if (op == "colourbytes") {
      std::vector<int64_t> v;
      if (w.size() < 2 || w.size() > 53 || !Values(w, 1, 0, 255, &v)) return Fail("colourbytes takes 1 to 52 bytes");
      // Bytes not named in the line keep the values they had, zero in a new entry.
      for (size_t i = 0; i < v.size(); ++i) e.colourBytes[i] = static_cast<uint8_t>(v[i]);
      return true;
    }
    if (op == "plane") {
      int64_t i;
      if (w.size() < 2 || !Number(w[1], &i) || i < 0 || i > 7) return Fail("plane 0 to 7");
      if (w.size() % 2) return Fail("plane fields come in pairs");
      // Starts from an empty plane, so a second line for the same plane replaces the first
      // completely and unnamed fields become 0.
      PlaneFields p;
      for (size_t k = 2; k + 1 < w.size(); k += 2) {
        int64_t n;
        if (!Number(w[k + 1], &n) || n < 0 || n > 0xFFFF) return Fail("bad value \"" + w[k + 1] + "\"");
        uint32_t u = static_cast<uint32_t>(n);
        if (w[k] == "bits")
          p.bits = u;
        else if (w[k] == "levels")
          p.levels = u;
        else if (w[k] == "table")
          p.table = u;
        else if (w[k] == "type")
          p.type = u;
        else if (w[k] == "flags")
          p.flags = u;
        else if (w[k] == "param")
          p.parameter = u;
        else
          return Fail("bad plane field \"" + w[k] + "\"");
      }
      // The record's fields are narrower than the text: refuse what they
      // cannot hold rather than cut it.
      bool shortForm = version == 0;
      // The limits match the masks in EncodeRecord. Levels 32 fits the 16-bit field of the longer
      // records but not the 5 bits of version 0.
      if (p.flags > 7 || p.parameter > 15 || p.table > 0xFFF || p.type > 0x1FF ||
          p.levels > (shortForm ? 31u : 0xFFFFu) || p.bits > (shortForm ? 7u : 255u))
        return Fail("plane field too wide for the record");
      e.planes[i] = p;
      return true;
    }
    return Fail("unknown kwdb line \"" + op + "\"");
  }

  // Turns the gathered state into the final data. The order matters: entries and curves become
  // bytes first, then the result is scrambled, then it is stored and the state reset.
  bool EndBlock() {
    if (kwdb) {
      // Without an explicit word, version 0 keeps its flags in bits 8 to 15 and has no version
      // number in the word. Others hold the version in the low half and flags in the high half:
      // version 2 with flags 0x10000 gives 0x00010002.
      uint32_t word = headerGiven    ? header
                      : version == 0 ? (flags & 0xFF00)
                                     : ((version & 0xFFFF) | (flags & 0xFFFF0000u));
      int32_t layoutVersion = version;
      if (headerGiven) {
        uint32_t f;
        // An explicit header word decides the layout, because a reader sees that word and not the
        // version on the kwdb line.
        PmtSplitHeader(word, &layoutVersion, &f);
      }
      uint32_t words = PmtEntryWords(layoutVersion);
      if (!words && !entries.empty()) return Fail("entries in a block whose version has no layout");
      if (stride && stride < words) return Fail("stride shorter than the entry");
      // With no stride given, the entry size is passed. It is 0 for a version without a layout,
      // which is accepted above only when there are no entries.
      block.data = KwdbBlock(word, stride ? stride : words, entries, layoutVersion);
    }
    if (readyCurves) {
      if (curves.empty()) return Fail("a ready curve set needs curves");
      if (!block.data.empty()) return Fail("data beside a ready curve set");
      block.data = ReadyCurveSet(curves);
    }
    if (scramble) {
      uint32_t magic = 0;
      // Data shorter than 4 bytes leaves magic at 0, and the magic is compared before HtScramble
      // touches the data.
      if (block.data.size() >= 4) memcpy(&magic, block.data.data(), 4);
      if (magic != kHtMagic || !HtScramble(block.data.data()))
        return Fail("only a ready-made block of 16 + 8 n bytes scrambles");
    }
    // Whatever belongs to one block has to be cleared here, or the next block would inherit it.
    // version and header may keep old values, since they are read only after kwdb or headerGiven
    // is set again.
    readyCurves = scramble = false;
    curves.clear();
    out->blocks.push_back(block);
    inBlock = false;
    kwdb = false;
    headerGiven = false;
    flags = stride = 0;
    entries.clear();
    entryLines.clear();
    block = Block();
    return true;
  }

  bool Run(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    // Without a requested letter there is nothing to look for, so the search counts as done from
    // the start.
    bool modelFound = model.empty();
    std::string modelName;
    std::string fileName;
    while (std::getline(in, raw)) {
      ++line;
      std::string s = Trim(raw);
      // A "#" makes a comment only at the start of a line, so one inside a quoted text is kept.
      if (s.empty() || s[0] == '#') continue;
      std::vector<std::string> w = Words(s);
      // The untouched remainder of the line is kept beside the words, because splitting would lose
      // the exact blanks inside a quoted information text.
      std::string rest = Trim(s.substr(w[0].size()));
      if (inBlock) {
        if (w[0] == "end" && w.size() == 1) {
          if (!EndBlock()) return false;
          continue;
        }
        if (!BlockLine(w, rest)) return false;
        continue;
      }
      if (w[0] == "model") {
        if (w.size() != 4) return Fail("model LETTER NAME FILE");
        source.models.push_back(Model{w[1], w[2], w[3]});
        // The model affects only the name and file used in the information text; blocks are
        // compiled alike for all letters. Each model line is recorded in source whether or not it
        // matches.
        if (w[1] == model) {
          modelFound = true;
          modelName = w[2];
          fileName = w[3];
        }
      } else if (w[0] == "header") {
        int64_t a, b;
        if (w.size() != 3 || !Number(w[1], &a) || !Number(w[2], &b)) return Fail("header MAGIC FORMAT");
        out->magic = static_cast<uint32_t>(a);
        out->format = static_cast<uint32_t>(b);
      } else if (w[0] == "infoword") {
        int64_t a;
        if (w.size() != 2 || !Number(w[1], &a)) return Fail("infoword N");
        out->infoWord = static_cast<uint32_t>(a);
      } else if (w[0] == "info") {
        std::string kind = w.size() >= 2 ? w[1] : "";
        // rest starts with the kind word, so cutting off its length leaves the quoted text with
        // its inner blanks intact.
        std::string quoted = Trim(rest.substr(kind.size()));
        if ((kind != "auto" && kind != "text") || !Unquote(quoted, &infoText))
          return Fail("info auto \"description\" or info text \"exact text\"");
        info = kind == "auto" ? Info::Auto : Info::Text;
      } else if (w[0] == "block") {
        int64_t id;
        uint32_t kind;
        if (w.size() != 3 || !KindOf(w[1], &kind) || !Number(w[2], &id) || id < 0 || id > 0xFFFFFFFFll)
          return Fail("block KIND ID");
        block = Block();
        block.kind = kind;
        block.id = static_cast<uint32_t>(id);
        inBlock = true;
      } else {
        return Fail("unknown line \"" + w[0] + "\"");
      }
    }
    if (inBlock) return Fail("block without end");
    if (!modelFound) {
      line = 0;
      return Fail("no model " + model);
    }
    if (!model.empty() && !source.models.empty() && modelName.empty()) return Fail("no model " + model);
    if (info == Info::Auto) {
      std::string description = infoText;
      size_t at;
      while ((at = description.find("$FILE")) != std::string::npos) description.replace(at, 5, fileName);
      // This has to come after the loop, when out->blocks is complete, since the digest covers all
      // blocks. A source compiled without a model goes under the name "table".
      out->info = InfoText(modelName.empty() ? "table" : modelName, Digest(out->blocks), description);
    } else {
      out->info = infoText;
    }
    return true;
  }
};

}  // namespace

// Resets *out first. After a failure it may hold the settings and blocks read up to that point, so
// the return value decides whether to use it. *source is filled in both cases.
bool Compile(const std::string& text, const std::string& model, TableFile* out, std::string* error, Source* source) {
  *out = TableFile();
  Compiler c;
  c.model = model;
  c.out = out;
  bool ok = c.Run(text);
  if (!ok && error) *error = c.error;
  if (source) *source = c.source;
  return ok;
}

namespace {

// Writes comment lines only. The raw bytes that follow them in Dump carry the data, so an entry
// that cannot be decoded loses nothing.
void DumpKwdb(const Block& b, std::string* s) {
  char line[256];
  if (b.data.size() < 12) {
    *s += "  # KWDB block shorter than its header\n";
    return;
  }
  int32_t version;
  uint32_t flags;
  PmtSplitHeader(Get32(b.data, 0), &version, &flags);
  uint32_t n = Get32(b.data, 4), t = Get32(b.data, 8), words = PmtEntryWords(version);
  snprintf(line, sizeof line, "  # version %d, block flags 0x%08x, %u entries, stride %u words\n", version, flags, n,
           t);
  *s += line;
  // Without a known layout, or with a stride below the entry size, the entries cannot be told
  // apart, so just the summary line is given.
  if (!words || t < words) return;
  for (uint64_t i = 0; i < n; ++i) {
    // Worked out in 64 bits, as both the count and the stride come from the file. The loop ends at
    // the first entry that leaves the block, so a huge count does not run on.
    uint64_t at = 12 + 4ull * t * i;
    if (at + 4ull * words > b.data.size()) break;
    PlaneTable pt{};
    uint32_t key = Get32(b.data, static_cast<size_t>(at));
    // Decode the entry on its own: the block header in front of it, N = 1.
    Bytes one(b.data.begin(), b.data.begin() + 12);
    Set32(&one, 4, 1);
    // Only the entry's own words are copied, without the padding of the original stride, so the
    // stride of the one-entry block must be the entry size.
    Set32(&one, 8, words);
    one.insert(one.end(), b.data.begin() + static_cast<long>(at), b.data.begin() + static_cast<long>(at + 4 * words));
    PmtDecodeBlock(one.data(), one.size(), key, &pt);
    snprintf(line, sizeof line, "  # entry %llu: key 0x%08x, curve %d, colour %d %d %d %d, planes %u\n",
             static_cast<unsigned long long>(i), key, pt.curveTableId, pt.colourParams[0], pt.colourParams[1],
             pt.colourParams[2], pt.colourParams[3], pt.planeCount);
    *s += line;
    for (int p = 0; p < 8; ++p) {
      const PlaneDescriptor& d = pt.planes[p];
      // A plane counts as unused when bits, table and type are all zero; levels, flags or a
      // parameter alone do not bring up a line.
      if (!d.bitsPerPixel && !d.tableId && !d.methodType) continue;
      snprintf(line, sizeof line, "  #   plane %d: bits %u levels %u table %u type %u flags %u param %u\n", p,
               d.bitsPerPixel, d.levels, d.tableId, d.methodType, d.flags, d.parameter);
      *s += line;
    }
  }
}

void DumpKwwc(const Block& b, std::string* s) {
  char line[128];
  const Bytes& d = b.data;
  // The five-byte minimum covers the grid header and the kind byte. The branches below test for
  // the further bytes they print, so a short block ends in the "cut short" line.
  if (d.size() >= 5 && d[0] == 0xFF && d[1] == 0 && d[2] == 0xFF && d[3] == 0) {
    if (d[4] == 0)
      snprintf(line, sizeof line, "  # grid header, kind 0 (default grid), %zu data bytes\n", d.size() - 5);
    else if (d[4] == 2 && d.size() >= 8)
      snprintf(line, sizeof line, "  # grid header, kind 2, %u lists of %u points\n", d[7], d[5]);
    else if (d.size() >= 6)
      snprintf(line, sizeof line, "  # grid header, kind %u, %u points\n", d[4], d[5]);
    else
      snprintf(line, sizeof line, "  # grid header, kind %u, cut short\n", d[4]);
  } else if (d.size() >= 88 && d[2] == 84 && d[3] == 0) {
    // Word 0 is put together from two bytes, low byte first, as ParameterBlock stores it.
    snprintf(line, sizeof line, "  # parameter block: word 0 = %u, words 76 and 80 = %u %u\n", d[0] | d[1] << 8,
             Get32(d, 76), Get32(d, 80));
  } else {
    snprintf(line, sizeof line, "  # no grid header, %zu data bytes\n", d.size());
  }
  *s += line;
}

}  // namespace

std::string Dump(const TableFile& file) {
  std::string s = "# table file\n";
  char line[128];
  snprintf(line, sizeof line, "header 0x%08x %u\ninfoword %u\n", file.magic, file.format, file.infoWord);
  s += line;
  // The text is written as "info text" and not "info auto", so compiling the dump restores these
  // bytes exactly instead of working out a new digest.
  s += "info text " + Quote(file.info) + "\n";
  for (const Block& b : file.blocks) {
    // A kind without a name is printed as its number, which KindOf reads back.
    const char* name = b.kind == 8 ? "KWDB" : b.kind == 16 ? "KWWC" : b.kind == 20 ? "KWHT" : nullptr;
    if (name)
      snprintf(line, sizeof line, "\nblock %s %u\n", name, b.id);
    else
      snprintf(line, sizeof line, "\nblock %u %u\n", b.kind, b.id);
    s += line;
    snprintf(line, sizeof line, "  # %zu bytes\n", b.data.size());
    s += line;
    if (b.kind == 8) DumpKwdb(b, &s);
    if (b.kind == 16) DumpKwwc(b, &s);
    if (b.kind == 20) s += HtTree(b.data);
    // Prints 32 bytes to a line in hex. An empty block has no "bytes" line, and its "block" and
    // "end" lines alone compile back to an empty block.
    for (size_t i = 0; i < b.data.size(); i += 32) {
      s += "  bytes ";
      for (size_t k = i; k < i + 32 && k < b.data.size(); ++k) {
        snprintf(line, sizeof line, "%02x", b.data[k]);
        s += line;
      }
      s += "\n";
    }
    s += "end\n";
  }
  return s;
}

// The file is opened in binary mode so that line ends are not translated. *out is left alone when
// the file cannot be opened.
bool ReadHostFile(const std::string& path, Bytes* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Writes to a neighbouring ".tmp" file and renames it only after all bytes are flushed, so a
// failed write leaves an existing file at path as it was.
bool WriteHostFile(const std::string& path, const Bytes& bytes) {
  std::string tmp = path + ".tmp";
  {
    // The inner scope closes the stream before the rename below.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f.flush()) return false;
  }
  return rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace tblbuild
