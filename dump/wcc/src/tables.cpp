// The stage's 1-D tables (gamma, brightness and contrast curves, input tone)
// and the loading of its KWWC blocks into the two table slots. A block is
// checked against its own size before any byte of it is read: the header,
// every grid list and the a x n^3 data must lie inside it.
#include <cmath>
#include <cstring>
#include <vector>

#include "wcc_internal.h"

namespace {

// Steps of 16, with the last point at 255 instead of 256, so the last cell is 15 wide.
// WccFillTable requires a strictly rising list from 0 to 255.
constexpr uint8_t kDefaultGrid[17] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};

// The default input tone: straight lines between these rows.
constexpr struct {
  int input, value;
} kToneRows[] = {{0, 255},  {1, 254},  {2, 253},  {3, 251}, {4, 249},  {5, 246},  {8, 237},  {16, 212},
                 {32, 172}, {48, 139}, {64, 112}, {96, 76}, {128, 54}, {160, 36}, {192, 22}, {224, 10},
                 {240, 4},  {248, 2},  {249, 1},  {251, 1}, {252, 0},  {255, 0}};

struct ToneTable {
  uint8_t v[256];
};

// Each pair of rows fills its whole span, ends included, so an inner row is written twice with the
// same value. Doubling both terms makes den / 2 exact. For x = 12 between {8, 237} and {16, 212},
// num is -200 and den 16, so step is -13 and the value 224.
constexpr ToneTable MakeDefaultTone() {
  ToneTable t{};
  for (size_t r = 0; r + 1 < sizeof kToneRows / sizeof kToneRows[0]; ++r) {
    int x0 = kToneRows[r].input, y0 = kToneRows[r].value;
    int x1 = kToneRows[r + 1].input, y1 = kToneRows[r + 1].value;
    for (int x = x0; x <= x1; ++x) {
      int num = (y1 - y0) * (x - x0) * 2;
      int den = (x1 - x0) * 2;
      // Rounded to nearest, halves away from zero.
      int step = num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
      t.v[x] = static_cast<uint8_t>(y0 + step);
    }
  }
  return t;
}
constexpr ToneTable kDefaultTone = MakeDefaultTone();

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

int16_t CurveSetting(int16_t p) { return static_cast<int16_t>((static_cast<int32_t>(p) * 127) / 50); }

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Where a KWWC 3-D block keeps its grid and data.
struct TableLayout {
  // These defaults stand when the block brings no grid list. Otherwise grid points into the loaded
  // block, as data does, so the layout must be used before TblReleaseBlock.
  uint32_t points = 17;
  const uint8_t* grid = kDefaultGrid;
  const uint8_t* data = nullptr;
};

// Checks and locates the parts of a block. matching: a colour-matching block
// (kind 2 allowed, gamma and mode rules apply).
int16_t LocateTable(WccParams* params, const uint8_t* b, uint64_t size, uint32_t outputs, bool matching,
                    TableLayout* out) {
  uint64_t offset = 0;
  bool header = size >= 4 && b[0] == 0xFF && b[1] == 0x00 && b[2] == 0xFF && b[3] == 0x00;
  bool defaultGrid = true;
  if (header) {
    if (size < 5) return kRasterBadArgument;
    uint8_t kind = b[4];
    if (kind == 0) {
      offset = 5;
    } else if (kind == 1) {
      if (size < 6) return kRasterBadArgument;
      uint32_t n = b[5];
      if (n > kWccMaxGrid || size < 6 + uint64_t{n}) return kRasterBadArgument;
      offset = 6 + n;
      // An empty list keeps the default grid, and so does match mode 3, though offset still steps
      // over the list.
      if (n && !(matching && params->matchMode == 3)) {
        out->points = n;
        out->grid = b + 6;
        defaultGrid = false;
      }
    } else if (kind == 2 && matching) {
      if (size < 8) return kRasterBadArgument;
      uint32_t n = b[5], k = b[7];
      if (n > kWccMaxGrid || size < 8 + uint64_t{k} * n) return kRasterBadArgument;
      // k lists of n points follow the eight header bytes, and g picks one by source gamma. With n
      // = 17, k = 5 and gamma 18, g is 3, the list starts at byte 59 and the data at byte 93.
      uint32_t g;
      switch (params->sourceGamma) {
        case 32:
          g = 0;
          break;
        case 10:
          g = 1;
          break;
        case 14:
          g = 2;
          break;
        case 18:
          g = 3;
          break;
        case 22:
          g = 4;
          break;
        default:
          g = 2;
          break;
      }
      if (params->matchMode == 3 && !(params->colourFlags & 2)) g = 0;
      if (k <= g) return kRasterBadArgument;
      offset = 8 + uint64_t{k} * n;
      if (n) {
        out->points = n;
        out->grid = b + 8 + g * n;
        defaultGrid = false;
      }
    } else {
      return kRasterFileError;
    }
    // The list was already chosen by source gamma, so 14 makes the gamma table built next an
    // identity and the correction is not applied twice.
    if (matching && kind == 2) params->sourceGamma = 14;
  }
  (void)defaultGrid;
  if (matching && params->matchMode == 3) params->sourceGamma = 14;
  uint64_t n = out->points;
  // The offset is tested first because the unsigned subtraction would wrap. Three outputs on 17
  // points need 3 * 4913 = 14739 bytes after it.
  if (size < offset || size - offset < uint64_t{outputs} * n * n * n) return kRasterBadArgument;
  out->data = b + offset;
  return kRasterOk;
}

}  // namespace

const uint8_t kWccDefaultInputTone[256] = {
#define ROW(i) kDefaultTone.v[i]
#define ROW8(i) ROW(i), ROW(i + 1), ROW(i + 2), ROW(i + 3), ROW(i + 4), ROW(i + 5), ROW(i + 6), ROW(i + 7)
#define ROW64(i) \
  ROW8(i), ROW8(i + 8), ROW8(i + 16), ROW8(i + 24), ROW8(i + 32), ROW8(i + 40), ROW8(i + 48), ROW8(i + 56)
    ROW64(0), ROW64(64), ROW64(128), ROW64(192)
#undef ROW64
#undef ROW8
#undef ROW
};

// The exponent is relative to 1.4, so 14 and any value other than 10, 18 and 22 give the identity.
// For 22 the exponent is 2.2 / 1.4, about 1.57, which takes 128 to 86.
void WccBuildGammaTable(int16_t sourceGamma, uint8_t* table) {
  double gamma = sourceGamma == 10 ? 1.0 : sourceGamma == 18 ? 1.8 : sourceGamma == 22 ? 2.2 : 1.4;
  for (int i = 0; i < 256; ++i)
    table[i] = gamma == 1.4 ? static_cast<uint8_t>(i)
                            : static_cast<uint8_t>(std::lround(255.0 * std::pow(i / 255.0, gamma / 1.4)));
}

// Above zero the curve is a gain of (c + 256) / 256, since 21760 is 256 * 85: setting 50 gives c =
// 127 and takes 128 to 191. Below zero the gain drops and an offset is added: setting -50 takes
// 255 to 192, and 0 goes negative and is clamped.
void WccBrightnessCurve(int16_t setting, uint8_t* curve) {
  const int32_t c = CurveSetting(setting);
  for (int32_t i = 0; i < 256; ++i) {
    int32_t v = i;
    if (c > 0)
      v = ((c + 256) * i * 85) / 21760;
    else if (c < 0)
      v = ((c * 14 + 12800) * i + c * 2755) / 12800;
    curve[i] = Clamp(v);
  }
}

// Both branches scale from 0, not around a mid-grey. Setting 50 takes 128 to 255 and clips
// everything above; setting -50 takes 255 to 128. A scaled value outside -128..127 leaves the
// curve an identity.
void WccContrastCurve(int16_t setting, uint8_t* curve) {
  const int32_t c = CurveSetting(setting);
  for (int32_t i = 0; i < 256; ++i) {
    int32_t v = i;
    if (c > 0 && c < 128)
      v = ((c + 128) * i * 127) / 16256;
    else if (c >= -128 && c < 0)
      v = ((c * 127 + 32640) * i) / 32640;
    curve[i] = Clamp(v);
  }
}

void WccBuildCurves(WccContext* ctx, const WccParams* params) {
  uint8_t b[256], c[256];
  WccBrightnessCurve(params->brightness, b);
  for (int k = 0; k < 4; ++k) {
    WccContrastCurve(params->contrast[k], c);
    for (int i = 0; i < 256; ++i) ctx->curves[k][i] = c[b[i]];
  }
}

// Smooths a falling table by moving single units from a drop larger than one into the flat steps
// beside it. The first pass fills flats before a drop, the second flats after one: 10, 10, 10, 7
// and 10, 7, 7, 7 both become 10, 9, 8, 7. Units only move between differences, so the first and
// last entries keep their values.
void WccSpreadFlatSteps(uint8_t* t) {
  int16_t d[256];
  auto differences = [&] {
    for (int j = 0; j < 255; ++j) d[j] = static_cast<int16_t>(t[j] - t[j + 1]);
    d[255] = 0;
  };
  auto rebuild = [&] {
    for (int j = 0; j < 255; ++j) t[j + 1] = static_cast<uint8_t>(t[j] - d[j]);
  };
  differences();
  for (int j = 0; j < 255; ++j) {
    if (d[j] != 0 || d[j + 1] <= 1) continue;
    // One unit stays behind, so the drop itself does not become flat.
    int times = d[j + 1] - 1;
    for (int p = j; times > 0 && p >= 0 && d[p] == 0; --p, --times) {
      d[p] = 1;
      --d[j + 1];
    }
  }
  rebuild();
  differences();
  for (int j = 0; j < 255; ++j) {
    if (d[j + 1] != 0 || d[j] <= 1) continue;
    int times = d[j] - 1;
    for (int q = j + 1; times > 0 && q <= 254 && d[q] == 0 && d[j] != 0; ++q, --times) {
      d[q] = 1;
      --d[j];
    }
  }
  rebuild();
}

int16_t WccBuildInputTone(WccContext* ctx, const WccParams* params) {
  int mode = params->record.colourMatching ? 2 : (params->colourFlags >> 2) & 3;
  // Mode 1 derives the tone from the matching table, so WccLoadMatchTable must have run first;
  // without that table the default tone is used.
  if (mode == 1 && !ctx->slots[1].points) mode = 0;
  if (mode == 2) {
    for (int i = 0; i < 256; ++i) ctx->inputTone[i] = static_cast<uint8_t>(255 - i);
  } else if (mode == 1) {
    uint8_t ramp[256 * 3];
    for (int i = 0; i < 256; ++i) ramp[3 * i] = ramp[3 * i + 1] = ramp[3 * i + 2] = static_cast<uint8_t>(i);
    WccMatchRun(ctx, 3, ramp, ramp, 0, 256);
    for (int i = 0; i < 256; ++i) {
      uint32_t l = (77u * ramp[3 * i] + 151u * ramp[3 * i + 1] + 28u * ramp[3 * i + 2] + 128) / 256;
      ctx->inputTone[i] = static_cast<uint8_t>(255 - (l > 255 ? 255 : l));
    }
    WccSpreadFlatSteps(ctx->inputTone);
  } else {
    // Mode 0, and mode 3, which has no rule of its own.
    memcpy(ctx->inputTone, kWccDefaultInputTone, 256);
  }
  return kRasterOk;
}

// On failure the request is already released; on success the caller must release it once it has
// finished with the data.
int16_t WccReadBlock(WccParams* params, uint16_t id) {
  TblInitRequest(&params->request, kTblKindColour, id);
  memcpy(params->request.tag, "KWWC", 5);
  int16_t s = TblLoadBlock(&params->file, &params->request);
  if (s) TblReleaseBlock(&params->request);
  return s;
}

// planar must hold outputs * points^3 bytes, which LocateTable has checked. After a failure the
// handles stay in the slot, and WccClose frees them.
int16_t WccLoadTable(WccContext* ctx, int s, uint32_t outputs, uint32_t points, const uint8_t* grid,
                     const uint8_t* planar) {
  if (points == 0) {
    points = 17;
    grid = kDefaultGrid;
  }
  if (points > kWccMaxGrid) return kRasterBadArgument;
  WccSlot& slot = ctx->slots[s];
  memcpy(slot.grid, grid, points);
  // A non-zero count marks the slot as loaded for WccBuildInputTone and WccMatchColors.
  slot.points = static_cast<uint8_t>(points);
  slot.outputs = static_cast<uint8_t>(outputs);
  int16_t r = WccAllocTable(outputs, points, &slot.table);
  if (r) return r;
  const size_t cells = size_t{points} * points * points;
  std::vector<uint8_t> work;
  try {
    work.resize(cells * outputs);
  } catch (...) {
    return kRasterNoMemory;
  }
  // The block stores one whole plane per output, while the kernels want a cell's outputs side by
  // side. With 17 points and three outputs, output 1 of cell 10 moves from byte 4923 to byte 31.
  for (size_t i = 0; i < cells; ++i)
    for (uint32_t j = 0; j < outputs; ++j) work[i * outputs + j] = planar[j * cells + i];
  r = WccFillTable(work.data(), grid, &slot.table);
  if (r) return r;
  // White is no ink in slot 0 and full channels in slot 1. Every cache entry starts with the white
  // key and this answer, so any other key misses until it is stored.
  const uint8_t white = s == 0 ? 0 : 255;
  if (s == 0 && outputs >= 5) {
    slot.cache12 = MemAlloc(sizeof(WccCache12));
    auto* c = static_cast<WccCache12*>(slot.cache12.address);
    if (!c) return kRasterNoMemory;
    c->count = kWccCacheEntries;
    for (auto& e : c->entries) {
      e.key = kWccWhiteKey;
      memset(e.out, white, sizeof e.out);
    }
  } else {
    slot.cache8 = MemAlloc(sizeof(WccCache8));
    auto* c = static_cast<WccCache8*>(slot.cache8.address);
    if (!c) return kRasterNoMemory;
    c->count = kWccCacheEntries;
    for (auto& e : c->entries) {
      e.key = kWccWhiteKey;
      memset(e.out, white, sizeof e.out);
    }
  }
  return kRasterOk;
}

int16_t WccLoadMatchTable(WccContext* ctx, WccParams* params) {
  if (params->matchTableId == 0) return kRasterOk;
  int16_t s = WccReadBlock(params, params->matchTableId);
  if (s) return s;
  TableLayout layout;
  s = LocateTable(params, static_cast<const uint8_t*>(params->request.data), params->request.size, 3, true, &layout);
  if (!s) {
    // LocateTable may reset sourceGamma, so the gamma table is built after it.
    WccBuildGammaTable(params->sourceGamma, ctx->gamma);
    s = WccLoadTable(ctx, 1, 3, layout.points, layout.grid, layout.data);
  }
  TblReleaseBlock(&params->request);
  return s;
}

int16_t WccLoadSepTable(WccContext* ctx, WccParams* params) {
  ctx->outputMode = params->outputMode;
  int16_t s = WccBuildInputTone(ctx, params);
  if (s) return s;
  if (params->outputMode == 1) return kRasterOk;
  const uint32_t outputs = params->outputMode == 3 ? 4 : params->outputMode;
  s = WccReadBlock(params, params->sepTableId);
  if (s) return s;
  TableLayout layout;
  s = LocateTable(params, static_cast<const uint8_t*>(params->request.data), params->request.size, outputs, false,
                  &layout);
  if (!s) s = WccLoadTable(ctx, 0, outputs, layout.points, layout.grid, layout.data);
  TblReleaseBlock(&params->request);
  return s;
}

int16_t WccLoadParamBlock(WccContext*, WccParams* params) {
  if (!(params->colourFlags & 2)) return kRasterOk;
  uint16_t id = params->matchMode == 2 ? 1601 : params->matchMode == 3 ? 1602 : 1600;
  int16_t s = WccReadBlock(params, id);
  if (s) return s;
  const uint8_t* b = static_cast<const uint8_t*>(params->request.data);
  // The size is tested first, so bytes 2 and 3 are read only from a block at least as large as
  // paramBlock.
  if (params->request.size < sizeof params->paramBlock || U16(b + 2) != 84)
    s = kRasterBadArgument;
  else
    memcpy(params->paramBlock, b, sizeof params->paramBlock);
  TblReleaseBlock(&params->request);
  return s;
}
