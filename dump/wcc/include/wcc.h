// The colour conversion stage of the raster dump module: RGB or grey lines
// become 8-bit ink planes through a 3-D table (separation), optionally after
// an RGB to RGB 3-D table (colour matching). A context holds the stage's 1-D
// tables, two table slots and their caches; it is built per print-mode record
// and used by one thread at a time. Results are 16-bit raster status codes.
#pragma once

#include <cstdint>

#include "printmode.h"
#include "tblfile.h"

extern const char kWccVersionTag[];  // "TORVANEL_WCC4_5,40,01,001"

constexpr uint32_t kWccTableSignature = 0xD6A32E10;
constexpr int kWccMaxOutputs = 16;
constexpr int kWccMaxGrid = 64;
constexpr int kWccCacheEntries = 4096;
constexpr uint32_t kWccWhiteKey = 0xFFFFFF00;
constexpr uint32_t kWccKeyLayout = 0x08101800;  // channel shifts 8, 16, 24 of red, green, blue
constexpr uint16_t kWccContextKind = 10;

// One pixel format: seven channel offsets (0xFF: none) and the pixel size.
// Halftoning names its ink layouts 11 to 21 with the same numbers.
struct WccPixelFormatRow {
  uint8_t offset[7];
  uint8_t size;
};
static_assert(sizeof(WccPixelFormatRow) == 8);
constexpr int kWccPixelFormats = 23;
extern const WccPixelFormatRow WccPixelFormat[kWccPixelFormats];

// ---- the 3-D table ----

struct WccAxisEntry {
  uint32_t fraction;                   // 16.16, 0 to 0xFFFF
  uint32_t offset1, offset2, offset3;  // cell x s1, s2, s3
};
static_assert(sizeof(WccAxisEntry) == 16);

struct WccTetrahedron {
  uint32_t first, second, far;  // byte offsets from a cell's base corner
};

struct WccTable {
  MemHandle self;
  uint32_t signature;
  uint32_t outputs;                    // a
  uint32_t dataSize;                   // a x n^3
  uint32_t points;                     // n
  uint32_t stride1, stride2, stride3;  // a n^2, a n, a
  WccAxisEntry axis[256];
  WccTetrahedron tetrahedra[6];
  // Then the grid data (n^3 entries of a bytes) and a zero margin of
  // a n^2 + a n + a + 4 bytes for the far corners of the last cells.
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

// Bytes of a table block for a outputs and n points.
uint64_t WccTableBytes(uint32_t outputs, uint32_t points);
int16_t WccAllocTable(uint32_t outputs, uint32_t points, MemHandle* table);
int16_t WccFillTable(const uint8_t* interleaved, const uint8_t* grid, MemHandle* table);
// Interpolates one colour into every output of the table.
void WccInterpolate(const WccTable* table, uint8_t red, uint8_t green, uint8_t blue, uint8_t* out);

// ---- the caches ----

struct WccCacheEntry8 {
  uint32_t key;
  uint8_t out[4];
};
struct WccCacheEntry12 {
  uint32_t key;
  uint8_t out[8];
};
struct WccCache8 {
  uint16_t count;
  uint16_t last;
  WccCacheEntry8 entries[kWccCacheEntries];
};
struct WccCache12 {
  uint16_t count;
  uint16_t last;
  WccCacheEntry12 entries[kWccCacheEntries];
};
static_assert(sizeof(WccCache8) == 32772);
static_assert(sizeof(WccCache12) == 49156);

inline uint32_t WccKey(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint32_t>(blue) << 24 | static_cast<uint32_t>(green) << 16 | static_cast<uint32_t>(red) << 8;
}
inline uint32_t WccCacheEntryOf(uint32_t key) { return ((key >> 8) & 0xF0F) | (((key >> 20) | (key << 4)) & 0xF0); }
// Remembers the entry of the key and answers 1 when it holds the key.
int WccCacheProbe(uint32_t key, WccCache8* cache);
int WccCacheProbe(uint32_t key, WccCache12* cache);

// ---- the context ----

struct WccSlot {
  uint8_t outputs;
  uint8_t points;  // 0: none loaded
  uint8_t grid[kWccMaxGrid];
  MemHandle table;
  MemHandle cache8;
  MemHandle cache12;
};

struct WccContext {
  MemHandle self;
  uint16_t kind;
  uint16_t outputMode;
  uint32_t keyLayout;
  uint8_t gamma[256];
  uint8_t inputTone[256];
  uint8_t curves[4][256];  // T0, T1, T2 chromatic; T3 grey part
  WccSlot slots[2];        // 0 separation, 1 colour matching
  uint16_t matching;       // word 48 of the record
};

// The caller's band record: format, input line, seven plane lines; fields
// of the caller's own may follow.
struct WccBand {
  uint32_t format;
  const uint8_t* input;
  uint8_t* planes[7];
};

// Settings of one open, derived from the record and the plane table.
struct WccParams {
  PrintModeRecord record;
  int16_t sourceGamma;
  int16_t contrast[4];
  int16_t brightness;
  uint16_t outputMode;
  uint16_t matchTableId;
  uint16_t sepTableId;
  uint16_t matchMode;
  uint16_t colourFlags;  // bits 16-31 of the block flags
  int32_t layout;
  uint32_t planeCount;
  int32_t colourParams[6];
  uint8_t colourBytes[52];
  uint32_t blockFlags;
  char tableArea[280];
  uint8_t paramBlock[88];
  TblFileHandle file;
  TblBlockRef request;
};

// 1-D tables.
void WccBuildGammaTable(int16_t sourceGamma, uint8_t* table);
void WccBrightnessCurve(int16_t setting, uint8_t* curve);
void WccContrastCurve(int16_t setting, uint8_t* curve);
void WccBuildCurves(WccContext* context, const WccParams* params);
// The default input tone curve (input tone mode 0).
extern const uint8_t kWccDefaultInputTone[256];
// Flat-step spreading of a measured ramp, in place.
void WccSpreadFlatSteps(uint8_t* tone);
int16_t WccBuildInputTone(WccContext* context, const WccParams* params);

// Block loading.
int16_t WccReadBlock(WccParams* params, uint16_t id);
int16_t WccLoadTable(WccContext* context, int slot, uint32_t outputs, uint32_t points, const uint8_t* grid,
                     const uint8_t* planar);
int16_t WccLoadMatchTable(WccContext* context, WccParams* params);
int16_t WccLoadSepTable(WccContext* context, WccParams* params);
int16_t WccLoadParamBlock(WccContext* context, WccParams* params);

// The interface.
int16_t WccOpen(WccContext** context, const PrintModeRecord* record);
int16_t WccSetInputType(WccContext* context, uint32_t type, const void* palette);
int16_t WccMatchColors(uint32_t format, const uint8_t* source, uint8_t* destination, uint16_t end, uint16_t start,
                       uint16_t trim, WccContext* context);
int16_t WccConvertBand(const WccBand* band, uint16_t end, uint16_t start, uint16_t trim, int32_t stride,
                       WccContext* context);
void WccClose(WccContext* context);
