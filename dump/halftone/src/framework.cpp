// The halftoning framework: context life cycle, table loading and the
// per-line dispatch to the plane's method. Table blocks come from a file,
// so each is validated (or converted from its raw form) before a method
// sees it; methods copy what they keep, and the blocks are freed when the
// initialisation ends.
#include <cstring>
#include <new>
#include <vector>

#include "halftone.h"
#include "htblock.h"
#include "methods.h"
#include "planetable.h"

// Turns a print-mode record into a ready context, then feeds image lines to the method chosen for
// each plane. Both initialisers run Initialise, which loads the curve set and plane tables, then
// lets each plane's method build its own instance in the context. After that, HtProcessPlane
// handles one plane per call and HtProcessVector a whole line of planes; both look the method up
// by the number stored for the plane. The context's state field ties the calls together: it is
// zero until an initialisation succeeds, and it decides which process call is accepted. HtCreate
// comes first and HtDestroy last, and one context can be initialised repeatedly.
const char kHtVersionTag[] = "TORVANEL_KWHT_5,50,01,005";

namespace {

constexpr int16_t kOk = 0;
constexpr int16_t kBad = -128;
constexpr int16_t kNoMemory = -108;
constexpr int16_t kFileError = -138;

// Each row gives a mode number, the bytes per source pixel and, for each plane, the byte offset of
// its sample, with -1 for a plane the mode lacks. In mode 15 plane 0 reads byte 3 of every
// four-byte pixel and plane 3 reads byte 0. Mode 128 has one byte per pixel, and every plane reads
// it.
const HtOutputMode kModes[] = {
    {11, 1, {-1, -1, -1, 0, -1, -1, -1, -1}}, {12, 4, {-1, -1, -1, 3, -1, -1, -1, -1}},
    {13, 4, {0, 1, 2, 3, -1, -1, -1, -1}},    {15, 4, {3, 2, 1, 0, -1, -1, -1, -1}},
    {16, 6, {0, 1, 2, 3, 4, 5, -1, -1}},      {18, 6, {3, 2, 1, 0, 5, 4, -1, -1}},
    {19, 7, {0, 1, 2, 3, 4, 5, 6, -1}},       {21, 7, {3, 2, 1, 0, 6, 5, 4, -1}},
    {128, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
};

const HtMethod kDither = {0, DitherInit, DitherProcess, DitherTerm, DitherExport, nullptr, nullptr};
const HtMethod kTableEd = {0, TableEdInit, TableEdProcess, TableEdTerm, nullptr, nullptr, nullptr};
const HtMethod kThresholdEd = {0, ThresholdEdInit, ThresholdEdProcess, ThresholdEdTerm, nullptr, nullptr, nullptr};
const HtMethod kCoefEd = {0, CoefEdInit, CoefEdProcess, CoefEdTerm, nullptr, nullptr, nullptr};
const HtMethod kVectorEd = {1, nullptr, nullptr, VectorEdTerm, nullptr, VectorEdInitVector, VectorEdProcessVector};
// Indexed by the numbers HtMethodNumberOf returns, so the order here and the cases there must
// change together. Two numbers may share an entry; the method then tells them apart by the number
// passed in its parameters.
const HtMethod* const kRegistry[7] = {&kDither, &kDither, &kTableEd, &kTableEd, &kThresholdEd, &kCoefEd, &kVectorEd};

// Goes through memcpy because the offset is in bytes and need not suit the alignment of a 16-bit
// read.
uint16_t U16(const PrintModeRecord* r, size_t at) {
  uint16_t v;
  memcpy(&v, reinterpret_cast<const uint8_t*>(r) + at, 2);
  return v;
}
int32_t I16(const PrintModeRecord* r, size_t at) { return int16_t(U16(r, at)); }

// Copies the folder text out of the record's global memory block. On failure the folder is left
// empty, and the block is unlocked on each path that locked it.
bool FolderOf(const PrintModeRecord* record, WCHAR* folder) {
  folder[0] = 0;
  HGLOBAL block = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(record->folderBlock));
  if (!block) return false;
  const WCHAR* text = static_cast<const WCHAR*>(GlobalLock(block));
  if (!text) return false;
  size_t room = GlobalSize(block) / sizeof(WCHAR);
  size_t n = 0;
  while (n < room && n < kTblFolderMax - 1 && text[n]) ++n;
  // Accepts the text only if the scan stopped on a terminator inside the block. A text that fills
  // the block or exceeds the folder limit fails instead of being cut short. The room test comes
  // first so that text[n] is not read past the end.
  bool ok = n < room && !text[n];
  if (ok) {
    memcpy(folder, text, n * sizeof(WCHAR));
    folder[n] = 0;
  }
  GlobalUnlock(block);
  return ok;
}

// Loads a KWHT block: a ready-made one validated, a raw one converted.
int16_t LoadHalftoneBlock(TblFileHandle* file, uint32_t id, bool curves, std::vector<uint8_t>* out) {
  TblBlockRef request;
  TblInitRequest(&request, kTblKindHalftone, uint16_t(id));
  int16_t s = TblLoadBlock(file, &request);
  if (s) {
    TblReleaseBlock(&request);
    return s;
  }
  const uint8_t* data = static_cast<const uint8_t*>(request.data);
  uint32_t size = request.size;
  // Stays zero for a block under four bytes, whose magic cannot be read.
  uint32_t magic = 0;
  if (size >= 4) memcpy(&magic, data, 4);
  // The copy and the converters can throw; turning that into a status lets the release below run
  // on every path.
  try {
    if (magic == kHtMagic) {
      out->assign(data, data + size);
      s = HtValidate(out->data(), out->size());
    } else {
      s = curves ? HtConvertRawCurves(data, size, out) : HtConvertRawPlaneTable(data, size, out);
    }
  } catch (const std::bad_alloc&) {
    s = kNoMemory;
  }
  TblReleaseBlock(&request);
  return s;
}

// Loads everything first and builds the method instances afterwards, so no instance exists until
// all tables have proved good. Failures after the state is set go through fail, which empties the
// context. A negative result is an error; success is zero or positive, as computed at the end.
int16_t Initialise(const PrintModeRecord* record, HtContext* ctx, uint32_t state) {
  if (!ctx || ctx->signature != kHtSignature) return kBad;
  if (ctx->state) HtReset(ctx);
  if (!record) return kBad;
  // Set before anything is built, because HtReset calls a method's Term only when the state is
  // non-zero.
  ctx->state = state;
  ctx->outputMode = -128;
  auto fail = [ctx](int16_t s) {
    HtReset(ctx);
    return s;
  };
  // The first pair would ask for the single-plane and never-reset flags together, which the flag
  // selection below treats as alternatives. The second refuses a page length unless the word at 26
  // is 1.
  if ((U16(record, 14) == 256 && U16(record, 128) == 1) || (U16(record, 26) != 1 && U16(record, 126) != 0))
    return fail(kBad);
  int32_t version = PmtGetVersion(record);
  if (version < 0) return fail(int16_t(version));
  if (PmtLayoutOf(version) < 0) return fail(kBad);
  PlaneTable table;
  int16_t s = PmtRead(record, &table);
  if (s) return fail(s);
  ctx->planeCount = table.planeCount;
  ctx->maxWidth = uint32_t(I16(record, 124));
  HtCommonParams& common = ctx->common;
  common = HtCommonParams{};
  common.planeCount = table.planeCount;
  for (int i = 0; i < 4; ++i) common.resolution[i] = I16(record, 18 + 2 * i);
  common.inputBits = 8;
  common.maxWidth = ctx->maxWidth;
  common.pageLength = U16(record, 126);
  common.layoutKind = U16(record, 14);
  common.word128 = U16(record, 128);
  common.objectClass = U16(record, 16);
  if (table.curveTableId == 0) return fail(kBad);

  WCHAR folder[kTblFolderMax];
  if (!FolderOf(record, folder)) return fail(kFileError);
  // One byte longer than the field and zero-filled, so a name that uses the whole field is still
  // terminated.
  char name[sizeof table.tableArea + 1] = {};
  memcpy(name, table.tableArea, sizeof table.tableArea);
  TblFileHandle file;
  TblInitHandle(&file, name, folder);
  if (TblOpen(&file, 0)) return fail(kFileError);

  std::vector<uint8_t> curveSet;
  std::vector<uint8_t> blocks[kHtPlanes];
  HtPlaneRecord records[kHtPlanes] = {};
  // The curve set loads first, and a failure leaves s non-zero, which skips the plane loop but
  // still reaches TblClose.
  s = LoadHalftoneBlock(&file, uint32_t(table.curveTableId), true, &curveSet);
  for (int p = 0; p < kHtPlanes && !s; ++p) {
    const PlaneDescriptor& d = table.planes[p];
    HtPlaneRecord& r = records[p];
    r.bitsPerPixel = d.bitsPerPixel;
    r.levels = d.levels;
    // Keeps the descriptor's low three flag bits and puts the parameter's low four bits at bit 16:
    // flags 0x0D with parameter 0x12 give 0x20005.
    r.flags = (d.flags & 7) | ((d.parameter & 0xF) << 16);
    if (common.layoutKind == 256)
      r.flags |= kHtFlagSinglePlane;
    else if (common.word128 == 1)
      r.flags |= kHtFlagNeverReset;
    if (common.objectClass) r.flags |= kHtFlagObject;
    // A plane without a table id keeps an empty block, which its method later receives as a null
    // table.
    if (d.tableId) s = LoadHalftoneBlock(&file, d.tableId, false, &blocks[p]);
    if (s) break;
    int32_t m = HtMethodNumberOf(d.methodType);
    if (m < 0) s = kBad;
    ctx->planes[p] = {uint32_t(m < 0 ? 0 : m), d.bitsPerPixel};
  }
  TblClose(&file);
  // Whole-line methods read the planes' blocks through the records.
  auto freeRecords = [&records]() {
    for (HtPlaneRecord& r : records) MemFree(&r.table);
  };
  for (int p = 0; p < kHtPlanes && !s; ++p) {
    if (blocks[p].empty()) continue;
    records[p].table = MemAlloc(uint32_t(blocks[p].size()));
    if (MemIsEmpty(&records[p].table))
      s = kNoMemory;
    else
      memcpy(MemLock(&records[p].table), blocks[p].data(), blocks[p].size());
  }
  if (s) {
    freeRecords();
    return fail(s);
  }
  // Borrowed from the local vector for the length of the method initialisation. It is cleared
  // again below, since common outlives the vector.
  common.curveSet = curveSet.data();

  for (int p = 0; p < kHtPlanes && !s; ++p) {
    // Zero bits per pixel marks a plane as absent, here and in both process calls.
    if (!ctx->planes[p].bitsPerPixel) continue;
    const HtMethod* m = HtMethodOf(ctx->planes[p].method);
    if (!m) {
      s = kBad;
    } else if (m->kind == 0) {
      if (!m->Init || !m->Term) {
        s = kBad;
        break;
      }
      HtPlaneParams params{};
      params.plane = uint32_t(p);
      params.planeCount = ctx->planeCount;
      params.method = ctx->planes[p].method;
      for (int i = 0; i < 4; ++i) params.resolution[i] = common.resolution[i];
      params.bitsPerPixel = records[p].bitsPerPixel;
      params.levels = records[p].levels;
      params.flags = records[p].flags;
      params.maxWidth = ctx->maxWidth;
      params.pageLength = common.pageLength;
      params.curveSet = curveSet.data();
      params.table = blocks[p].empty() ? nullptr : blocks[p].data();
      params.instances = ctx->instances;
      // Zero keeps the instance for processing. kHtNoTable drops the plane but lets the others go
      // on, and another negative value ends the initialisation. A positive value is the size in
      // bytes of an export that replaces the instance.
      int32_t r = m->Init(&params, &ctx->instances[p]);
      // Any non-zero result switches the plane off, so the process calls no longer hand it to a
      // method.
      if (r != 0) ctx->planes[p] = {0, 0};
      if (r == kHtNoTable) continue;
      if (r < 0) {
        s = int16_t(r);
      } else if (r > 0) {
        if (!m->Export) {
          s = kBad;
        } else {
          ctx->exported[p] = MemAlloc(uint32_t(r));
          if (MemIsEmpty(&ctx->exported[p]))
            s = kNoMemory;
          else
            s = m->Export(MemLock(&ctx->exported[p]), &ctx->instances[p]);
        }
        // Runs even if the export failed, as the instance has no further use on this path.
        m->Term(&ctx->instances[p]);
      }
    } else if (m->kind == 1) {
      // A whole-line method needs all planes at once, which HtProcessPlane cannot give it, so the
      // caller gets a distinct status and can use HtInitVector.
      if (state == kHtStatePlane) {
        s = kHtNeedsWholeLine;
      } else if (!m->InitVector) {
        s = kBad;
      } else {
        s = m->InitVector(p, &common, records, &ctx->instances[p]);
      }
    } else {
      s = kBad;
    }
  }
  common.curveSet = nullptr;
  freeRecords();
  if (s) return fail(s);
  if (common.layoutKind == 256) ctx->planeCount = 1;
  // With no exported plane the result packs the greatest depth above the plane count: four planes
  // of at most 2 bits give 2 * 256 + 4 = 516. One exported plane is enough to make the result
  // zero.
  uint32_t deepest = 0;
  for (int p = 0; p < kHtPlanes; ++p) {
    if (!MemIsEmpty(&ctx->exported[p])) return 0;
    if (ctx->planes[p].bitsPerPixel > deepest) deepest = ctx->planes[p].bitsPerPixel;
  }
  return int16_t(deepest * 256 + ctx->planeCount);
}

}  // namespace

const HtOutputMode* HtFindOutputMode(int32_t mode) {
  for (const HtOutputMode& m : kModes)
    if (m.mode == mode) return &m;
  return nullptr;
}

const HtMethod* HtMethodOf(uint32_t method) { return method < 7 ? kRegistry[method] : nullptr; }

// Maps a descriptor's type to a registry index. Small types have their own numbering, so 1 gives 2
// and 2 gives 1, while types from 300 name the index directly: 304 gives 4 and 307 is refused.
// Type 306 is the only way to reach index 6.
int32_t HtMethodNumberOf(uint32_t type) {
  int32_t n;
  switch (type) {
    case 0:
    case 256:
      n = 0;
      break;
    case 1:
      n = 2;
      break;
    case 2:
      n = 1;
      break;
    case 3:
      n = 3;
      break;
    case 5:
      n = 4;
      break;
    case 7:
      n = 5;
      break;
    default:
      n = type >= 300 ? int32_t(type) - 300 : -1;
  }
  return n >= 0 && n < 7 ? n : kBad;
}

// Checks only that the levels fit the field, at most 16 for 4 bits. Methods that divide by levels
// - 1 must refuse fewer than two themselves.
int16_t HtCheckBits(uint32_t bits, uint32_t levels) {
  uint32_t most;
  switch (bits) {
    case 1:
      most = 2;
      break;
    case 2:
      most = 4;
      break;
    case 4:
      most = 16;
      break;
    case 8:
      most = 256;
      break;
    default:
      return kBad;
  }
  return levels <= most ? kOk : kBad;
}

// Gives 1 when the third value is twice the first, as in 600, 600, 1200, 600, and 0 for other
// ratios. The second and fourth values must agree, otherwise the result is negative.
int16_t HtResolutionRatio(const int32_t r[4]) {
  if (r[3] != r[1]) return kBad;
  return 2 * r[0] == r[2] ? 1 : 0;
}

// The result is -1 for a line that is never reset, or else the page length. Callers must test for
// kBad before storing it, because -1 is a valid policy.
int32_t HtContinuityPolicy(uint32_t flags, uint32_t pageLength) {
  if (flags & kHtFlagSinglePlane) return kBad;
  if (flags & kHtFlagNeverReset) return -1;
  return int32_t(pageLength);
}

// Searches the set's nested items for the curve with this plane's index and skips items that are
// not curves. Once the index matches, a malformed curve fails the call instead of continuing the
// search. On failure the output may already be overwritten.
int16_t HtCurveOfPlane(const void* set, uint32_t plane, uint16_t curve[256]) {
  int32_t n = 0;
  if (!set || !HtHasName(set, "HTTCS000") || !HtGetInteger(set, 1, &n) || n < 1) return kBad;
  for (uint32_t i = 2; i < HtItemCount(set); ++i) {
    const void* c = HtGetNested(set, i);
    int32_t index, a, b, max;
    if (!c || !HtHasName(c, "HTTRC000") || !HtGetInteger(c, 1, &index) || index != int32_t(plane)) continue;
    uint32_t d = 0;
    const void* data = HtGetArray(c, 5, &d);
    if (HtItemCount(c) != 6 || !HtGetInteger(c, 2, &a) || !HtGetInteger(c, 3, &b) || a || b ||
        !HtGetInteger(c, 4, &max) || max != 4080 || !data || d != 0x44000100u)
      return kBad;
    // The descriptor test above fixes the array's shape, which is what makes a copy of 256
    // two-byte entries valid. With the limit of 4080, the shift gives at most 255.
    memcpy(curve, data, 512);
    // The entries later index 256-entry tables after a shift by 4.
    for (int k = 0; k < 256; ++k)
      if (curve[k] > 4080) return kBad;
    return kOk;
  }
  return kBad;
}

// Fills t[j] with the last index whose curve value is at most j, and with 0 below c[1]. A curve
// starting 0, 16, 16, 48 gives 0 for j up to 15, 2 for 16 to 47 and 3 at 48. The curve must not
// fall, since a boundary is noticed only when j equals it.
void HtInverseCurve(const uint16_t c[256], uint8_t t[4096]) {
  uint32_t i = 0, boundary = c[1];
  for (uint32_t j = 0; j < 4096; ++j) {
    if (i < 255 && j == boundary) {
      ++i;
      while (i < 255 && c[i] == c[i + 1]) ++i;
      if (i < 255) boundary = c[i + 1];
    }
    t[j] = uint8_t(i);
  }
}

// Pixels are packed from the high bit down, and neighbours in a shared byte are kept. At 2 bits,
// pixel 5 starts at bit 10, so byte 1 loses the bits of 0x30.
void HtClearPixels(uint8_t* line, int64_t from, int64_t count, uint32_t bits) {
  for (int64_t p = from; p < from + count; ++p) {
    int64_t bit = p * bits;
    uint32_t shift = uint32_t(8 - bits - (bit & 7));
    line[bit >> 3] &= uint8_t(~(((1u << bits) - 1) << shift));
  }
}

int16_t HtCreate(HtContext** out) {
  if (!out) return kBad;
  *out = nullptr;
  MemHandle h = MemAlloc(sizeof(HtContext));
  if (MemIsEmpty(&h)) return kNoMemory;
  auto* ctx = static_cast<HtContext*>(MemLock(&h));
  // Kept inside the block so that HtDestroy can free it from the context pointer alone.
  ctx->self = h;
  ctx->signature = kHtSignature;
  ctx->outputMode = -128;
  HtReset(ctx);
  *out = ctx;
  return kOk;
}

int16_t HtInit(const PrintModeRecord* printMode, HtContext* context) {
  return Initialise(printMode, context, kHtStatePlane);
}

int16_t HtInitVector(const PrintModeRecord* printMode, HtContext* context) {
  return Initialise(printMode, context, kHtStateWholeLine);
}

// Calls each Term before clearing the plane entries, because the method is found through the
// number stored there. The signature stays, so the context can be initialised again.
void HtReset(HtContext* ctx) {
  if (!ctx) return;
  for (int p = 0; p < kHtPlanes; ++p) {
    const HtMethod* m = HtMethodOf(ctx->planes[p].method);
    if (ctx->state && !MemIsEmpty(&ctx->instances[p]) && m && m->Term) m->Term(&ctx->instances[p]);
    MemFree(&ctx->instances[p]);
    MemFree(&ctx->exported[p]);
    ctx->planes[p] = {0, 0};
  }
  ctx->state = 0;
  ctx->planeCount = 0;
}

void HtDestroy(HtContext* ctx) {
  if (!ctx || ctx->signature != kHtSignature) return;
  HtReset(ctx);
  ctx->signature = 0;
  // Copied out first, as the handle lives in the memory being freed.
  MemHandle h = ctx->self;
  MemFree(&h);
}

// An unknown mode leaves the context's previous mode, channels and offsets as they were.
static bool TakeOutputMode(HtContext* ctx, int32_t mode) {
  const HtOutputMode* m = HtFindOutputMode(mode);
  if (!m) return false;
  ctx->outputMode = mode;
  ctx->channels = m->channels;
  memcpy(ctx->offsets, m->offsets, sizeof ctx->offsets);
  return true;
}

// The lead and trail pixels belong to the width but are cleared instead of halftoned. With x 10,
// width 100, lead 3 and trail 2, pixels 10 to 12 and 108 to 109 are cleared and the method gets 95
// pixels from column 13. The extra count serves only the width check.
int16_t HtProcessPlane(const uint8_t* source, uint8_t* destination, int32_t outputMode, int32_t plane, int32_t width,
                       int32_t lead, int32_t trail, int32_t x, int32_t extra, int16_t y, HtContext* ctx) {
  if (!ctx || ctx->signature != kHtSignature || !ctx->state || plane < 0 || plane >= kHtPlanes) return kBad;
  if (!source || !destination || width < 0 || lead < 0 || trail < 0 || x < 0 || extra < 0) return kBad;
  HtPlaneMethod pm = ctx->planes[plane];
  const HtMethod* m = HtMethodOf(pm.method);
  if (!pm.bitsPerPixel || !m || !m->Process) return kBad;
  // Summed in 64 bits so that large arguments cannot wrap past the limit.
  if (int64_t(x) + extra + width > int64_t(ctx->maxWidth)) return kBad;
  // A run shorter than its cleared ends would reach the method as a
  // negative count.
  if (int64_t(lead) + trail > width) return kBad;
  if (!TakeOutputMode(ctx, outputMode) || ctx->offsets[plane] < 0) return kBad;
  // The framework's own checks are finished here, so a call they refuse leaves the destination
  // untouched.
  if (lead) HtClearPixels(destination, x, lead, pm.bitsPerPixel);
  if (trail) HtClearPixels(destination, int64_t(x) + width - trail, trail, pm.bitsPerPixel);
  return m->Process(source + ctx->offsets[plane] + int64_t(lead) * ctx->channels, destination, width - lead - trail,
                    x + lead, y, ctx->channels, &ctx->instances[plane]);
}

// Each plane covers the columns from its start up to, but not including, its end. Planes run in
// order and the first failure stops the line, so earlier planes may already be written.
int16_t HtProcessVector(const uint8_t* const* sources, uint8_t* const* destinations, int32_t outputMode, int32_t* ends,
                        int32_t* starts, int16_t y, HtContext* ctx) {
  if (!ctx || ctx->signature != kHtSignature || ctx->state != kHtStateWholeLine) return kBad;
  if (!sources || !destinations || !ends || !starts) return kBad;
  if (!TakeOutputMode(ctx, outputMode)) return kBad;
  // Whole-line methods get this full array and may read several planes; an entry is null where the
  // plane has no source or the mode has no channel for it.
  const uint8_t* planeSources[kHtPlanes];
  for (int p = 0; p < kHtPlanes; ++p)
    planeSources[p] = sources[p] && ctx->offsets[p] >= 0 ? sources[p] + ctx->offsets[p] : nullptr;
  for (int p = 0; p < kHtPlanes; ++p) {
    HtPlaneMethod pm = ctx->planes[p];
    if (!pm.bitsPerPixel) continue;
    const HtMethod* m = HtMethodOf(pm.method);
    if (!m || !sources[p] || !destinations[p] || ends[p] > int32_t(ctx->maxWidth) || starts[p] < 0 ||
        starts[p] > ends[p] || ctx->offsets[p] < 0)
      return kBad;
    int16_t s;
    if (m->kind == 0 && m->Process) {
      s = m->Process(planeSources[p] + int64_t(starts[p]) * ctx->channels, destinations[p], ends[p] - starts[p],
                     starts[p], y, ctx->channels, &ctx->instances[p]);
    } else if (m->kind == 1 && m->ProcessVector) {
      s = m->ProcessVector(planeSources, destinations, ends, starts, y, ctx->channels, &ctx->instances[p]);
    } else {
      s = kBad;
    }
    if (s) return s;
  }
  return kOk;
}
