// Halftoning table blocks. A block comes from a table file, so nothing in it
// is trusted until HtValidate has bounded every offset against the block
// that holds it, in a last pass that changes nothing; the readers below then
// read without checks. Scrambling keeps casual readers of a table file from
// the tables: each word is XORed with a key that runs over the plain words
// before it, and the last word carries a checksum of the plain data so that
// unscrambling restores it.
#include "htblock.h"

#include <cstring>
#include <new>

namespace {

// HtValidate and the raw conversions return these. ValidateAt and its callers take a nonzero
// result for a failure, so kOk has to stay 0.
constexpr int16_t kOk = 0;
constexpr int16_t kBad = -128;
constexpr int16_t kNoMemory = -108;
// Both directions start from this seed, so changing it makes blocks scrambled earlier unreadable.
constexpr uint32_t kKeySeed = 0x5A3C96E1u;

// Copies through memcpy because offsets in a block need not be aligned. The builder packs without
// padding: in an HTMDTBL000 with 5 x 3 noise, the first nested block takes 102 bytes from offset
// 64, so the next one begins at 166.
uint32_t Rd32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void Wr32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
uint16_t Rd16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Rotates the key left by 7 bits and mixes in the plain word; the addition may wrap. As each key
// depends on the plain word before it, words can only be unscrambled from the front.
uint32_t NextKey(uint32_t key, uint32_t plain) { return ((key << 7) | (key >> 25)) ^ (plain + 0x9E3779B9u); }

// Works in place in either direction and leaves the header alone, flag included; HtScramble and
// HtUnscramble set and clear that. The size is read from the block, so the caller must know that
// this many bytes are there.
bool Transform(uint8_t* block, bool scramble) {
  uint32_t size = Rd32(block + 4);
  // The first test keeps the subtraction from wrapping. A size of 48 passes with 8 words, 44 is
  // refused.
  if (size < kHtHeaderBytes || (size - kHtHeaderBytes) % 8 != 0) return false;
  uint32_t words = (size - kHtHeaderBytes) / 4;
  // A block of only a header has no last word, and words - 1 would wrap below.
  if (words == 0) return true;
  uint8_t* p = block + kHtHeaderBytes;
  uint32_t key = kKeySeed ^ size;
  uint32_t sum = 0;
  // Stops one word early; the last word belongs to the checksum step.
  for (uint32_t i = 0; i + 1 < words; ++i) {
    uint32_t w = Rd32(p + 4 * i);
    // Key and sum are fed the plain word in both directions, so unscrambling runs through the same
    // keys as scrambling did.
    uint32_t plain = scramble ? w : w ^ key;
    Wr32(p + 4 * i, scramble ? plain ^ key : plain);
    sum = sum * 31 + plain;
    key = NextKey(key, plain);
  }
  // Checksum step: the last word is bound to everything before it.
  uint8_t* last = p + 4 * (words - 1);
  // XOR undoes itself, so one line serves both directions: the stored word is plain ^ key ^ sum,
  // and the same key and sum turn it back.
  Wr32(last, Rd32(last) ^ key ^ sum);
  return true;
}

// What one validation may still do. A nested block named by several items is
// walked once per item, so without a bound a block of a few KB whose levels
// each name the next level N times takes N^7 steps. A tree whose blocks do
// not overlap has at most size / 8 items in all and covers each byte with at
// most kHtMaxDepth scrambled blocks; more is damage and answers -128.
struct Budget {
  // Shared by the whole tree through one pointer; a nested block spends from what its holders
  // left.
  uint64_t items;
  // Sum of the sizes of the blocks unscrambled so far. A scrambled block inside a scrambled one
  // counts again, hence the factor kHtMaxDepth in HtValidate.
  uint64_t scrambledBytes;
};

// One pass over the tree. The first pass unscrambles the scrambled blocks it
// meets; the second changes nothing and refuses a block still scrambled.
// A scrambled block can cover bytes already checked (its parent's item
// table, a sibling), so only the second pass, over the bytes as they stay,
// vouches for what the readers read.
int16_t ValidateAt(uint8_t* block, uint64_t available, int depth, bool unscramble, Budget* budget) {
  // Also ends a block that names itself: a nested item with offset 0 goes one level deeper each
  // time until level 9 is refused.
  if (depth > kHtMaxDepth) return kBad;
  // Has to come before the first read, as the header fields lie in these 16 bytes.
  if (available < kHtHeaderBytes) return kBad;
  if (Rd32(block) != kHtMagic) return kBad;
  uint32_t size = Rd32(block + 4);
  // From here on size is the bound for everything in this block. Since available is what the
  // holder has left from this offset, a nested block cannot reach past its holder.
  if (size < kHtHeaderBytes || size > available) return kBad;
  uint32_t flags = Rd32(block + 12);
  if (flags & kHtScrambled) {
    // Comparing before subtracting keeps the unsigned budget from wrapping. In the second pass a
    // flag that is still set is refused outright.
    if (!unscramble || size > budget->scrambledBytes) return kBad;
    budget->scrambledBytes -= size;
    // Has to happen before the item table is read, because the table lies in the scrambled bytes.
    // It also clears the flag, which is what lets the second pass accept the block.
    if (!HtUnscramble(block)) return kBad;
  }
  uint64_t count = Rd32(block + 8);
  // The count is held in 64 bits: 0x20000000 items times 8 would be 0 in 32 bits and pass.
  if (kHtHeaderBytes + 8 * count > size || count > budget->items) return kBad;
  budget->items -= count;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* it = block + kHtHeaderBytes + 8 * i;
    uint32_t d = Rd32(it);
    // Widened so that an offset near the top of the range cannot wrap: 0xFFFFFFF8 + 16 would be 8
    // in 32 bits.
    uint64_t v = Rd32(it + 4);
    // An integer sits in the item itself, so its branch below has no offset to bound and stays
    // empty.
    uint32_t top = d >> 24;
    if (top == kHtClassName) {
      // A field may end exactly at size. Its text is not looked at, so it may lack a terminating
      // zero; HtNameAt copes with that.
      if (v + kHtNameBytes > size) return kBad;
    } else if (top == kHtClassInteger) {
    } else if (top == kHtClassNested) {
      // Also keeps size - v below from wrapping.
      if (v + kHtHeaderBytes > size) return kBad;
      int16_t s = ValidateAt(block + v, size - v, depth + 1, unscramble, budget);
      if (s) return s;
    } else if (HtIsArray(d)) {
      // For example 0x44000100 is 256 elements of 2 bytes, 512 bytes in all. An array of no
      // elements still needs an offset within the block.
      uint64_t bytes = uint64_t(HtArrayCount(d)) * HtArrayElementBytes(d);
      if (v + bytes > size) return kBad;
    } else {
      return kBad;
    }
  }
  return kOk;
}

// The index is checked against the count, but the count is taken as it stands, so a block from a
// file has to pass HtValidate first.
const uint8_t* ItemAt(const void* block, uint32_t index) {
  auto b = static_cast<const uint8_t*>(block);
  if (!b || index >= Rd32(b + 8)) return nullptr;
  return b + kHtHeaderBytes + 8 * index;
}

}  // namespace

// The flag is set only after Transform succeeds, so a refused block stays as it was. The flag is
// not looked at first and records a single layer: scramble a block once.
bool HtScramble(void* block) {
  auto b = static_cast<uint8_t*>(block);
  if (!Transform(b, true)) return false;
  Wr32(b + 12, Rd32(b + 12) | kHtScrambled);
  return true;
}

// Neither the flag nor the memory behind the size is checked here. ValidateAt bounds the size and
// sees the flag set before it calls.
bool HtUnscramble(void* block) {
  auto b = static_cast<uint8_t*>(block);
  if (!Transform(b, false)) return false;
  Wr32(b + 12, Rd32(b + 12) & ~kHtScrambled);
  return true;
}

// Changes the caller's bytes: afterwards the block is plain. After a refusal it may be left partly
// unscrambled, as the first pass works in place.
int16_t HtValidate(void* block, uint64_t available) {
  if (!block || available < kHtHeaderBytes) return kBad;
  auto b = static_cast<uint8_t*>(block);
  // The size is not checked yet, so the smaller of the two counts. A block of 1248 bytes may hold
  // 156 items in all.
  const uint64_t span = Rd32(b + 4) < available ? Rd32(b + 4) : available;
  for (bool unscramble : {true, false}) {
    // Each pass gets a fresh budget, because both walk the same items.
    Budget budget{span / 8, span * kHtMaxDepth};
    if (int16_t s = ValidateAt(b, available, 1, unscramble, &budget)) return s;
  }
  return kOk;
}

uint32_t HtItemCount(const void* block) { return block ? Rd32(static_cast<const uint8_t*>(block) + 8) : 0; }
uint32_t HtBlockSize(const void* block) { return block ? Rd32(static_cast<const uint8_t*>(block) + 4) : 0; }

// The value is an integer or an offset from the start of this block, depending on the descriptor's
// class.
bool HtGetItem(const void* block, uint32_t index, HtItem* item) {
  const uint8_t* it = ItemAt(block, index);
  if (!it) return false;
  item->descriptor = Rd32(it);
  item->value = Rd32(it + 4);
  return true;
}

bool HtNameAt(const void* block, uint32_t index, const char* name) {
  HtItem item;
  if (!HtGetItem(block, index, &item) || (item.descriptor >> 24) != kHtClassName) return false;
  const char* field = static_cast<const char*>(block) + item.value;
  size_t n = strlen(name);
  // Together with the zero, a name of up to 15 characters fits the field, so the comparison never
  // leaves its 16 bytes.
  if (n >= kHtNameBytes) return false;
  // Comparing the zero as well makes this a match of the whole text: HTTRC00 does not match
  // HTTRC000.
  return memcmp(field, name, n + 1) == 0;
}

bool HtHasName(const void* block, const char* name) { return HtNameAt(block, 0, name); }

// *value is written only when the item exists and is an integer.
bool HtGetInteger(const void* block, uint32_t index, int32_t* value) {
  HtItem item;
  if (!HtGetItem(block, index, &item) || (item.descriptor >> 24) != kHtClassInteger) return false;
  *value = int32_t(item.value);
  return true;
}

// The result points into the holder's bytes and lives as long as they do. Offsets in a nested
// block count from its own start, so the readers work on it as on an outermost one.
const void* HtGetNested(const void* block, uint32_t index) {
  HtItem item;
  if (!HtGetItem(block, index, &item) || (item.descriptor >> 24) != kHtClassNested) return nullptr;
  return static_cast<const uint8_t*>(block) + item.value;
}

// The descriptor may be null if the caller does not need it. The data may lie at an unaligned
// address.
const void* HtGetArray(const void* block, uint32_t index, uint32_t* descriptor) {
  HtItem item;
  if (!HtGetItem(block, index, &item) || !HtIsArray(item.descriptor)) return nullptr;
  if (descriptor) *descriptor = item.descriptor;
  return static_cast<const uint8_t*>(block) + item.value;
}

// ---- Builder ----

HtBuilder& HtBuilder::Name(const std::string& text) {
  Entry e{(kHtClassName << 24) | uint32_t(text.size()), 0, std::vector<uint8_t>(kHtNameBytes, 0)};
  // Copies at most 15 characters into a zeroed field of 16, so a zero always follows the text.
  memcpy(e.data.data(), text.data(), text.size() < kHtNameBytes ? text.size() : kHtNameBytes - 1);
  entries_.push_back(std::move(e));
  return *this;
}

HtBuilder& HtBuilder::Integer(int32_t value) {
  entries_.push_back({kHtClassInteger << 24, uint32_t(value), {}});
  return *this;
}

// Copies the data. Size and Build go by bytes while the validator and readers go by the
// descriptor, so the caller must keep the two in agreement.
HtBuilder& HtBuilder::Array(uint32_t descriptor, const void* data, size_t bytes) {
  auto p = static_cast<const uint8_t*>(data);
  entries_.push_back({descriptor, 0, std::vector<uint8_t>(p, p + bytes)});
  return *this;
}

HtBuilder& HtBuilder::Array16(bool isSigned, const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) {
    // Keeps the low 16 bits: -1 becomes 0xFFFF, and the descriptor's sign bit tells the reader how
    // to take it.
    uint16_t v = uint16_t(values[i]);
    memcpy(&bytes[2 * i], &v, 2);
  }
  entries_.push_back({HtArrayDescriptor(isSigned, 2, uint32_t(values.size())), 0, std::move(bytes)});
  return *this;
}

HtBuilder& HtBuilder::Array8(bool isSigned, const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes(values.size());
  for (size_t i = 0; i < values.size(); ++i) bytes[i] = uint8_t(values[i]);
  entries_.push_back({HtArrayDescriptor(isSigned, 1, uint32_t(values.size())), 0, std::move(bytes)});
  return *this;
}

// The bytes go in unchanged, since their offsets are relative to the nested block. It may already
// be scrambled; the outer flag says nothing about it.
HtBuilder& HtBuilder::Nested(const std::vector<uint8_t>& block) {
  entries_.push_back({kHtClassNested << 24, 0, block});
  return *this;
}

// Build allocates exactly this much, so it must count every byte Build places.
uint64_t HtBuilder::Size() const {
  uint64_t size = kHtHeaderBytes + 8 * uint64_t(entries_.size());
  for (const Entry& e : entries_) size += e.data.size();
  return size;
}

std::vector<uint8_t> HtBuilder::Build() const {
  // The zero fill also leaves the header flags at 0, which marks the block as plain.
  std::vector<uint8_t> out(Size(), 0);
  uint8_t* b = out.data();
  Wr32(b, kHtMagic);
  Wr32(b + 4, uint32_t(out.size()));
  Wr32(b + 8, uint32_t(entries_.size()));
  uint32_t at = kHtHeaderBytes + 8 * uint32_t(entries_.size());
  // Names first, then the data, each in item order.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      bool isName = (e.descriptor >> 24) == kHtClassName;
      // Only the data is reordered; each item keeps its place in the table. In a curve block of 6
      // items the table ends at 64, the name takes 64 to 79 and the array starts at 80.
      if (isName != (pass == 0)) continue;
      uint8_t* it = b + kHtHeaderBytes + 8 * i;
      Wr32(it, e.descriptor);
      if ((e.descriptor >> 24) == kHtClassInteger) {
        Wr32(it + 4, e.value);
        continue;
      }
      Wr32(it + 4, at);
      // An empty entry still gets an offset, but its vector's pointer may be null and is not
      // handed to memcpy.
      if (!e.data.empty()) memcpy(b + at, e.data.data(), e.data.size());
      at += uint32_t(e.data.size());
    }
  }
  return out;
}

// curve256 must point to 256 entries. The descriptor spells out a signed array of 256 two-byte
// elements, 512 bytes, and the block comes to 592.
std::vector<uint8_t> HtBuildCurve(int32_t index, const uint16_t* curve256) {
  HtBuilder b("HTTRC000");
  b.Integer(index).Integer(0).Integer(0).Integer(4080).Array(0x44000100u, curve256, 512);
  return b.Build();
}

std::vector<uint8_t> HtBuildCurveSet(const std::vector<std::vector<uint16_t>>& curves) {
  HtBuilder b("HTTCS000");
  b.Integer(int32_t(curves.size()));
  for (size_t i = 0; i < curves.size(); ++i) {
    std::vector<uint16_t> c(curves[i]);
    // HtBuildCurve reads 256 entries, so a shorter curve is filled with zeros and a longer one
    // cut.
    c.resize(256, 0);
    b.Nested(HtBuildCurve(int32_t(i), c.data()));
  }
  return b.Build();
}

std::vector<uint8_t> HtBuildDither(uint32_t width, uint32_t height, const std::vector<std::vector<int16_t>>& matrices,
                                   int32_t adjustFlag) {
  HtBuilder b("HTDTM000");
  b.Integer(int32_t(width)).Integer(int32_t(height)).Integer(int32_t(matrices.size()));
  b.Integer(adjustFlag).Integer(0).Integer(4080);
  for (const auto& m : matrices) {
    std::vector<int16_t> cells(m);
    // Brings the cells to the count the descriptor states. Matrix k ends up as item 7 + k, behind
    // the name and six integers.
    cells.resize(size_t(width) * height, 0);
    b.Array(HtArrayDescriptor(true, 2, width * height), cells.data(), cells.size() * 2);
  }
  return b.Build();
}

std::vector<uint8_t> HtBuildNoise(uint32_t width, uint32_t height, const std::vector<int16_t>& noise) {
  std::vector<int16_t> cells(noise);
  cells.resize(size_t(width) * height, 0);
  HtBuilder b("HTNOISE000");
  b.Integer(int32_t(width)).Integer(int32_t(height)).Integer(0);
  b.Array(HtArrayDescriptor(true, 2, width * height), cells.data(), cells.size() * 2);
  return b.Build();
}

// Both pointers must lead to 256 values. The size is 64 + 2 * 512 = 1088 bytes.
std::vector<uint8_t> HtBuildPairTable(const char* name, const int16_t* forward, const int16_t* backward) {
  HtBuilder b(name);
  b.Integer(0);
  b.Array(HtArrayDescriptor(true, 2, 256), forward, 512);
  b.Array(HtArrayDescriptor(true, 2, 256), backward, 512);
  return b.Build();
}

std::vector<uint8_t> HtBuildEdTable(uint32_t width, uint32_t height, const std::vector<int16_t>& noise,
                                    const int16_t* thresholds[2], const int16_t* noiseOff[2]) {
  HtBuilder b("HTMDTBL000");
  b.Nested(HtBuildNoise(width, height, noise));
  b.Nested(HtBuildPairTable("HTTHRESHOLD000", thresholds[0], thresholds[1]));
  b.Nested(HtBuildPairTable("HTERRISZERO000", noiseOff[0], noiseOff[1]));
  return b.Build();
}

std::vector<uint8_t> HtBuildNoise8(uint32_t width, uint32_t height, const std::vector<int8_t>& noise) {
  std::vector<int8_t> cells(noise);
  cells.resize(size_t(width) * height, 0);
  HtBuilder b("HTNOISE000");
  b.Integer(int32_t(width)).Integer(int32_t(height)).Integer(0);
  // Uses the same block name as the 16-bit noise; only the element size in the descriptor tells
  // the two apart.
  b.Array(HtArrayDescriptor(true, 1, width * height), cells.data(), cells.size());
  return b.Build();
}

std::vector<uint8_t> HtBuildCoefficients(const std::vector<uint8_t>& weightSets, const uint8_t setOfLevel[256]) {
  // Four pairs: (1, 0), (0, 1), (-1, 1) and (-2, 1).
  static const int8_t neighbours[8] = {1, 0, 0, 1, -1, 1, -2, 1};
  HtBuilder b("HTEDCOF000");
  b.Integer(4).Integer(0);
  b.Array(HtArrayDescriptor(true, 1, 8), neighbours, 8);
  b.Array(HtArrayDescriptor(false, 1, uint32_t(weightSets.size())), weightSets.data(), weightSets.size());
  b.Array(HtArrayDescriptor(false, 1, 256), setOfLevel, 256);
  return b.Build();
}

std::vector<uint8_t> HtBuildThresholdOffsets(const int8_t offsets[256]) {
  HtBuilder b("HTTHRESHOLD001");
  b.Integer(0).Array(HtArrayDescriptor(true, 1, 256), offsets, 256);
  return b.Build();
}

std::vector<uint8_t> HtBuildCoefTable(uint32_t width, uint32_t height, const std::vector<int8_t>& noise,
                                      const std::vector<uint8_t>& weightSets, const uint8_t setOfLevel[256],
                                      const int8_t offsets[256]) {
  HtBuilder b("HTEDCOFTBL000");
  b.Nested(HtBuildNoise8(width, height, noise));
  b.Nested(HtBuildCoefficients(weightSets, setOfLevel));
  b.Nested(HtBuildThresholdOffsets(offsets));
  return b.Build();
}

std::vector<uint8_t> HtBuildLevels(const std::vector<int16_t>& values) {
  HtBuilder b("HTTHANDE0000");
  // L levels take 2 * L + 1 values, so the division drops the closing boundary: 5 values give 2
  // levels.
  b.Integer(int32_t(values.size() / 2)).Integer(0);
  b.Array(HtArrayDescriptor(true, 2, uint32_t(values.size())), values.data(), 2 * values.size());
  return b.Build();
}

std::vector<uint8_t> HtBuildBinGrid(const std::vector<uint8_t>& counts, const std::vector<int16_t>& bins,
                                    const std::vector<uint8_t>& codes) {
  HtBuilder b("HTBINGRID000");
  b.Integer(int32_t(counts.size())).Integer(0);
  b.Array(HtArrayDescriptor(false, 1, uint32_t(counts.size())), counts.data(), counts.size());
  b.Array(HtArrayDescriptor(true, 2, uint32_t(bins.size())), bins.data(), 2 * bins.size());
  b.Array(HtArrayDescriptor(false, 1, uint32_t(codes.size())), codes.data(), codes.size());
  return b.Build();
}

std::vector<uint8_t> HtBuildBinGridDummy() { return HtBuilder("HTBINGRIDDUM000").Build(); }

std::vector<uint8_t> HtBuildPairThresholds(uint32_t K, const std::vector<int8_t>& values) {
  std::vector<int8_t> cells(values);
  cells.resize(size_t(K) * 256, 0);
  HtBuilder b("HTTHRESHOLD002");
  b.Integer(int32_t(K)).Integer(0);
  b.Array(HtArrayDescriptor(true, 1, K * 256), cells.data(), cells.size());
  return b.Build();
}

std::vector<uint8_t> HtBuildSepTable0(const std::vector<uint8_t>& planes, const std::vector<uint8_t>& noise,
                                      const std::vector<uint8_t>& coefficients, const std::vector<uint8_t>& offsets,
                                      const std::vector<uint8_t>& levels, const std::vector<uint8_t>& grid) {
  HtBuilder b("HTEDSEPTBL000");
  b.Array(HtArrayDescriptor(false, 1, uint32_t(planes.size())), planes.data(), planes.size());
  b.Nested(noise).Nested(coefficients).Nested(offsets).Nested(levels).Nested(grid);
  return b.Build();
}

std::vector<uint8_t> HtBuildSepTable1(const std::vector<uint8_t>& planes, int32_t F, const std::vector<uint8_t>& noise,
                                      const std::vector<uint8_t>& coefficients, const std::vector<uint8_t>& levels,
                                      const std::vector<uint8_t>& thresholds, const std::vector<uint8_t>& grid) {
  HtBuilder b("HTEDSEPTBL001");
  b.Array(HtArrayDescriptor(false, 1, uint32_t(planes.size())), planes.data(), planes.size());
  b.Integer(F).Nested(noise).Nested(coefficients).Nested(levels);
  // Items 6 and 7 exist only when F is 0; any other F gives a block of 6 items. A reader has to
  // look at item 2 before asking for them.
  if (F == 0) b.Nested(thresholds).Nested(grid);
  return b.Build();
}

// ---- Raw conversions ----

int16_t HtConvertRawCurves(const void* data, uint32_t size, std::vector<uint8_t>* out) {
  // Null data with size 0 is allowed and gives a curve set without curves, 48 bytes long.
  if (!out || (!data && size)) return kBad;
  try {
    auto p = static_cast<const uint8_t*>(data);
    // Bytes behind the last whole curve are ignored: 1000 bytes give one curve.
    std::vector<std::vector<uint16_t>> curves(size / 512, std::vector<uint16_t>(256));
    for (size_t i = 0; i < curves.size(); ++i)
      for (size_t k = 0; k < 256; ++k) curves[i][k] = Rd16(p + 512 * i + 2 * k);
    *out = HtBuildCurveSet(curves);
    return out->size() == HtCurveSetSize(curves.size()) ? kOk : kBad;
  } catch (const std::bad_alloc&) {
    // The vectors grow with the size of outside data, so refused memory becomes a result code
    // instead of an exception.
    return kNoMemory;
  }
}

int16_t HtConvertRawPlaneTable(const void* data, uint32_t size, std::vector<uint8_t>* out) {
  if (!out || !data || size < 8) return kBad;
  auto p = static_cast<const uint8_t*>(data);
  // The products are formed in 64 bits; even 2 * 65535^3, about 5.6 * 10^14, does not wrap, so the
  // size checks below hold.
  uint64_t type = Rd16(p), w = Rd16(p + 2), h = Rd16(p + 4), n = Rd16(p + 6);
  try {
    if (type == 0) {
      // No matrix, or an empty one, is no dither block (and n = 0 would let
      // w x h pass unbounded by the block).
      if (n == 0 || w == 0 || h == 0 || 8 + 2 * n * w * h > size) return kBad;
      std::vector<std::vector<int16_t>> m(n, std::vector<int16_t>(w * h));
      for (uint64_t k = 0; k < n; ++k)
        for (uint64_t c = 0; c < w * h; ++c) m[k][c] = int16_t(Rd16(p + 8 + 2 * (k * w * h + c)));
      *out = HtBuildDither(uint32_t(w), uint32_t(h), m);
      return out->size() == HtDitherSize(w, h, n) ? kOk : kBad;
    }
    if (type == 2) {
      // Behind the noise come 1024 values, four tables of 256. A 4 x 2 table thus needs 8 + 2 * (8
      // + 1024) = 2072 bytes.
      if (n != 1 || 8 + 2 * (w * h + 1024) > size) return kBad;
      std::vector<int16_t> noise(w * h);
      for (uint64_t c = 0; c < w * h; ++c) noise[c] = int16_t(Rd16(p + 8 + 2 * c));
      std::vector<int16_t> tail(1024);
      for (size_t c = 0; c < 1024; ++c) tail[c] = int16_t(Rd16(p + 8 + 2 * (w * h + c)));
      // The thresholds come first in the raw block, then the second pair, each forward before
      // backward. The pointers look into tail, which outlives the build call.
      const int16_t* thr[2] = {&tail[0], &tail[256]};
      const int16_t* off[2] = {&tail[512], &tail[768]};
      *out = HtBuildEdTable(uint32_t(w), uint32_t(h), noise, thr, off);
      return out->size() == HtEdTableSize(w, h) ? kOk : kBad;
    }
    return kBad;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}
