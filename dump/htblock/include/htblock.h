// The structured halftoning table block: a header, an item table of
// {descriptor, value} pairs and the items' data, nested blocks included.
// Shared by the halftoning stage, the calibration module and the table tool:
// the validator (bounds, nesting depth, unscrambling), the item readers that
// trust a validated block, the builders of the framework's blocks and the
// conversions of raw KWHT blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kHtMagic = 0x50178516;
constexpr uint32_t kHtScrambled = 0x80000000u;  // header flags: bytes behind the header scrambled
constexpr uint32_t kHtHeaderBytes = 16;
constexpr uint32_t kHtNameBytes = 16;
constexpr int kHtMaxDepth = 8;  // the outermost block is level 1

// Top byte of a descriptor; arrays have bit 31 clear.
constexpr uint32_t kHtClassName = 0x9A;
constexpr uint32_t kHtClassInteger = 0xF8;
constexpr uint32_t kHtClassNested = 0xDC;

struct HtBlockHeader {
  uint32_t magic;
  uint32_t size;
  uint32_t count;
  uint32_t flags;
};
static_assert(sizeof(HtBlockHeader) == 16);

struct HtItem {
  uint32_t descriptor;
  uint32_t value;
};
static_assert(sizeof(HtItem) == 8);

constexpr uint32_t HtArrayDescriptor(bool isSigned, uint32_t elementBytes, uint32_t count) {
  return (isSigned ? 0x40000000u : 0u) | ((elementBytes - 1) << 26) | (count & 0x03FFFFFFu);
}
constexpr bool HtIsArray(uint32_t d) { return (d & 0x80000000u) == 0; }
constexpr uint32_t HtArrayCount(uint32_t d) { return d & 0x03FFFFFFu; }
constexpr uint32_t HtArrayElementBytes(uint32_t d) { return ((d >> 26) & 0xF) + 1; }
constexpr bool HtArraySigned(uint32_t d) { return (d & 0x40000000u) != 0; }

// Validates a ready-made block of `available` bytes in place: the magic,
// the total size within `available`, the item table, every name field,
// array and nested block inside the block that holds it, nesting at most
// kHtMaxDepth levels. Scrambled blocks (and nested ones) are unscrambled and
// their flag cleared first; the checks then hold for the bytes as they stay,
// so a scrambled block that changes bytes already checked is refused. At
// most size / 8 items in all, a nested block counted each time an item names
// it. 0 or -128.
int16_t HtValidate(void* block, uint64_t available);

// The table tool's scrambling of the bytes behind the header (the size less
// 16 must be a multiple of 8; false otherwise). HtScramble sets the header
// flag, HtUnscramble clears it.
bool HtScramble(void* block);
bool HtUnscramble(void* block);

// Readers of a validated block. Index past the item count gives false or
// null.
uint32_t HtItemCount(const void* block);
bool HtGetItem(const void* block, uint32_t index, HtItem* item);
// Item 0 is a name field equal to `name` as zero-terminated text.
bool HtHasName(const void* block, const char* name);
bool HtNameAt(const void* block, uint32_t index, const char* name);
bool HtGetInteger(const void* block, uint32_t index, int32_t* value);
const void* HtGetNested(const void* block, uint32_t index);
// An array item; its descriptor in *descriptor.
const void* HtGetArray(const void* block, uint32_t index, uint32_t* descriptor);
uint32_t HtBlockSize(const void* block);

// A block under construction: items in order; Build lays out the header,
// the item table, the name fields and then the data in item order.
class HtBuilder {
 public:
  explicit HtBuilder(const std::string& name) { Name(name); }
  HtBuilder& Name(const std::string& text);
  HtBuilder& Integer(int32_t value);
  HtBuilder& Array(uint32_t descriptor, const void* data, size_t bytes);
  HtBuilder& Array16(bool isSigned, const std::vector<int32_t>& values);
  HtBuilder& Array8(bool isSigned, const std::vector<int32_t>& values);
  HtBuilder& Nested(const std::vector<uint8_t>& block);
  std::vector<uint8_t> Build() const;
  uint64_t Size() const;

 private:
  struct Entry {
    uint32_t descriptor;
    uint32_t value;  // integers
    std::vector<uint8_t> data;
  };
  std::vector<Entry> entries_;
};

// The framework's blocks. A curve set holds one HTTRC000 per curve, with
// curve indexes 0 to n - 1, minimum 0 and maximum 4080.
std::vector<uint8_t> HtBuildCurve(int32_t index, const uint16_t* curve256);
std::vector<uint8_t> HtBuildCurveSet(const std::vector<std::vector<uint16_t>>& curves);
std::vector<uint8_t> HtBuildDither(uint32_t width, uint32_t height, const std::vector<std::vector<int16_t>>& matrices,
                                   int32_t adjustFlag = int32_t(0x80000000u));
std::vector<uint8_t> HtBuildNoise(uint32_t width, uint32_t height, const std::vector<int16_t>& noise);
std::vector<uint8_t> HtBuildPairTable(const char* name, const int16_t* forward, const int16_t* backward);
std::vector<uint8_t> HtBuildEdTable(uint32_t width, uint32_t height, const std::vector<int16_t>& noise,
                                    const int16_t* thresholds[2], const int16_t* noiseOff[2]);
// The variable-coefficient table: HTNOISE000 of signed bytes, HTEDCOF000
// (four neighbours, the weight sets of four and each level's set) and
// HTTHRESHOLD001 (each level's threshold offset).
std::vector<uint8_t> HtBuildNoise8(uint32_t width, uint32_t height, const std::vector<int8_t>& noise);
std::vector<uint8_t> HtBuildCoefficients(const std::vector<uint8_t>& weightSets, const uint8_t setOfLevel[256]);
std::vector<uint8_t> HtBuildThresholdOffsets(const int8_t offsets[256]);
std::vector<uint8_t> HtBuildCoefTable(uint32_t width, uint32_t height, const std::vector<int8_t>& noise,
                                      const std::vector<uint8_t>& weightSets, const uint8_t setOfLevel[256],
                                      const int8_t offsets[256]);

// The vector pair's tables: HTTHANDE0000 (L levels: boundary, value, ...,
// boundary), HTBINGRID000 (bin counts, bin values, the codes of each cell)
// or its dummy, HTTHRESHOLD002 (K tables of 256 signed bytes), and the two
// forms of a plane's block. Form 1 with F = 1 has no thresholds or grid.
std::vector<uint8_t> HtBuildLevels(const std::vector<int16_t>& values);
std::vector<uint8_t> HtBuildBinGrid(const std::vector<uint8_t>& counts, const std::vector<int16_t>& bins,
                                    const std::vector<uint8_t>& codes);
std::vector<uint8_t> HtBuildBinGridDummy();
std::vector<uint8_t> HtBuildPairThresholds(uint32_t K, const std::vector<int8_t>& values);
std::vector<uint8_t> HtBuildSepTable0(const std::vector<uint8_t>& planes, const std::vector<uint8_t>& noise,
                                      const std::vector<uint8_t>& coefficients, const std::vector<uint8_t>& offsets,
                                      const std::vector<uint8_t>& levels, const std::vector<uint8_t>& grid);
std::vector<uint8_t> HtBuildSepTable1(const std::vector<uint8_t>& planes, int32_t F, const std::vector<uint8_t>& noise,
                                      const std::vector<uint8_t>& coefficients, const std::vector<uint8_t>& levels,
                                      const std::vector<uint8_t>& thresholds, const std::vector<uint8_t>& grid);

// Sizes the builders produce.
constexpr uint64_t HtCurveSetSize(uint64_t n) { return 600 * n + 48; }
constexpr uint64_t HtDitherSize(uint64_t w, uint64_t h, uint64_t m) { return m * (2 * w * h + 8) + 88; }
constexpr uint64_t HtEdTableSize(uint64_t w, uint64_t h) { return 2 * w * h + 2312; }
constexpr uint64_t HtNoiseSize(uint64_t w, uint64_t h) { return 2 * w * h + 72; }

// Conversions of raw KWHT blocks (a block whose first word is not the
// magic). 0, -128 for a short block or an unknown raw type, -108 when memory
// is refused.
int16_t HtConvertRawCurves(const void* data, uint32_t size, std::vector<uint8_t>* out);
int16_t HtConvertRawPlaneTable(const void* data, uint32_t size, std::vector<uint8_t>* out);
