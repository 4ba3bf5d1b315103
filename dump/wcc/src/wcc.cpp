// The stage's interface: the open (plane table, settings, table file, 1-D
// tables, 3-D tables), the input type, the two conversions and the close.
// Every failure of the open keeps its own code and leaves no context.
#include <cstring>
#include <memory>

#include "planetable.h"
#include "wcc_internal.h"

const char kWccVersionTag[] = "TORVANEL_WCC4_5,40,01,001";

namespace {

// Copies the folder out of a global memory block only if a terminator lies both inside the block
// and within kTblFolderMax characters. Any failure leaves folder empty, which WccOpen takes as a
// file error.
bool FolderOf(const PrintModeRecord* record, WCHAR* folder) {
  folder[0] = 0;
  HGLOBAL block = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(record->folderBlock));
  if (!block) return false;
  const WCHAR* text = static_cast<const WCHAR*>(GlobalLock(block));
  if (!text) return false;
  size_t room = GlobalSize(block) / sizeof(WCHAR);
  size_t n = 0;
  while (n < room && n < kTblFolderMax - 1 && text[n]) ++n;
  // n < room comes first, so an unterminated block is not read past its end.
  bool ok = n < room && !text[n];
  if (ok) {
    memcpy(folder, text, n * sizeof(WCHAR));
    folder[n] = 0;
  }
  GlobalUnlock(block);
  return ok;
}

void CopyPlaneFields(WccParams* p, const PlaneTable& t) {
  p->layout = t.layout;
  p->planeCount = t.planeCount;
  memcpy(p->colourParams, t.colourParams, sizeof p->colourParams);
  memcpy(p->colourBytes, t.colourBytes, sizeof p->colourBytes);
  p->blockFlags = t.blockFlags;
  // The upper half of blockFlags: 0x00020000 becomes 2, the bit that makes WccLoadParamBlock read
  // its block.
  p->colourFlags = static_cast<uint16_t>(t.blockFlags >> 16);
  memcpy(p->tableArea, t.tableArea, sizeof p->tableArea);
  p->tableArea[sizeof p->tableArea - 1] = 0;
}

// Needs CopyPlaneFields to have run, since the table ids, the output mode and the fourth contrast
// depend on the plane fields.
void Derive(WccParams* p) {
  const PrintModeRecord& r = p->record;
  // With matching off the mode is 0 but matchTableId is still c[0], so a matching table can be
  // loaded and serve tone mode 1.
  p->matchMode = r.colourMatching ? r.matchMode : 0;
  p->sourceGamma = static_cast<int16_t>(r.sourceGamma);
  for (int k = 0; k < 4; ++k)
    p->contrast[k] = r.objectClass == 0 && r.colourMatching ? static_cast<int16_t>(r.contrast[k]) : 0;
  p->brightness = static_cast<int16_t>(r.brightness);
  if (p->colourFlags & 1) p->contrast[3] = 0;
  const int32_t* c = p->colourParams;
  p->matchTableId = static_cast<uint16_t>(p->matchMode == 2 ? c[1] : p->matchMode == 3 ? c[2] : c[0]);
  p->sepTableId = static_cast<uint16_t>(c[3]);
  p->outputMode = r.word66 == 1 ? 3 : static_cast<uint16_t>(p->planeCount);
}

void FreeSlot(WccSlot* s) {
  MemFree(&s->table);
  MemFree(&s->cache8);
  MemFree(&s->cache12);
}

bool Convertible(uint16_t mode) { return mode == 1 || mode == 4 || mode == 6 || mode == 7; }

}  // namespace

// Success is 0 or 1, the latter when colour matching is on, so a caller cannot treat every
// non-zero result as a failure.
int16_t WccOpen(WccContext** out, const PrintModeRecord* record) {
  if (!out) return kRasterBadArgument;
  *out = nullptr;
  if (!record) return kRasterBadArgument;
  int32_t version = PmtGetVersion(record);
  if (version == 2) version = PmtLayoutOf(version) == 0 ? 0 : PmtLayoutOf(version) == 1 ? 1 : PmtLayoutOf(version);
  if (version != 0 && version != 1) return static_cast<int16_t>(version);
  PlaneTable table;
  int16_t s = PmtRead(record, &table);
  if (s) return s;
  auto params = std::make_unique<WccParams>();
  memset(params.get(), 0, sizeof(WccParams));
  params->record = *record;
  CopyPlaneFields(params.get(), table);
  // A plane count the kernels cannot serve would leave every band blank.
  uint32_t planes = params->planeCount;
  if (planes != 1 && planes != 3 && planes != 4 && planes != 6 && planes != 7) return kRasterBadArgument;

  MemHandle h = MemAlloc(sizeof(WccContext));
  WccContext* ctx = static_cast<WccContext*>(h.address);
  if (!ctx) return kRasterNoMemory;
  ctx->kind = kWccContextKind;
  ctx->matching = record->colourMatching;
  Derive(params.get());

  WCHAR folder[kTblFolderMax];
  TblInitHandle(&params->file, params->tableArea, FolderOf(record, folder) ? folder : u"");
  if (!folder[0] || !params->file.name[0] || TblOpen(&params->file, 0)) {
    WccClose(ctx);
    return kRasterFileError;
  }
  WccBuildCurves(ctx, params.get());
  ctx->keyLayout = kWccKeyLayout;
  // The matching table goes first because WccBuildInputTone, called from WccLoadSepTable, may run
  // a ramp through slot 1.
  s = WccLoadMatchTable(ctx, params.get());
  if (!s) s = WccLoadSepTable(ctx, params.get());
  if (!s) s = WccLoadParamBlock(ctx, params.get());
  TblClose(&params->file);
  if (s) {
    WccClose(ctx);
    return s;
  }
  *out = ctx;
  return record->colourMatching ? 1 : 0;
}

// Checks the type and reports the output mode; nothing is stored in the context.
int16_t WccSetInputType(WccContext* ctx, uint32_t type, const void*) {
  if (!ctx || type > 4) return kRasterBadArgument;
  return static_cast<int16_t>(ctx->outputMode);
}

int16_t WccMatchColors(uint32_t format, const uint8_t* source, uint8_t* destination, uint16_t end, uint16_t start,
                       uint16_t trim, WccContext* ctx) {
  if (!ctx || format >= kWccPixelFormats || uint32_t{start} + trim > end) return kRasterBadArgument;
  const WccPixelFormatRow& f = WccPixelFormat[format];
  // Grey and ink layouts have nothing to match; without a matching table
  // the pixels stay as they are.
  if (f.offset[0] == 0xFF || format > 5 || !ctx->slots[1].points) return kRasterOk;
  // The pointers are checked after the early return, so a call with nothing to match succeeds even
  // with null ones.
  if (!source || !destination) return kRasterBadArgument;
  // Pixels start to end - trim - 1 are handled: end 100, start 10 and trim 5 give 85 pixels, 10 to
  // 94.
  const uint32_t count = end - start - trim;
  WccMatchRun(ctx, format, source, destination, start, count);
  return kRasterOk;
}

int16_t WccConvertBand(const WccBand* band, uint16_t end, uint16_t start, uint16_t trim, int32_t stride,
                       WccContext* ctx) {
  if (!ctx || !band || !Convertible(ctx->outputMode) || uint32_t{start} + trim > end) return kRasterBadArgument;
  if (band->format >= kWccPixelFormats) return kRasterOk;
  const WccPixelFormatRow& f = WccPixelFormat[band->format];
  if (f.size == 0xFF || f.offset[0] == 0xFF) return kRasterOk;
  if (!band->input) return kRasterBadArgument;
  // Mode 1 needs the fourth plane alone; the other modes use planes 0 to mode - 1, so mode 6 needs
  // six pointers.
  const int first = ctx->outputMode == 1 ? 3 : 0, last = ctx->outputMode == 1 ? 3 : ctx->outputMode - 1;
  for (int j = first; j <= last; ++j)
    if (!band->planes[j]) return kRasterBadArgument;
  // A zero stride means packed pixels.
  if (stride == 0) stride = f.size;
  WccSeparateRun(ctx, band->format, band->input, stride, band->planes, start, end - start - trim);
  return kRasterOk;
}

// Also serves WccOpen for a half-built context. The slots go before the context, because their
// handles live inside it.
void WccClose(WccContext* ctx) {
  if (!ctx) return;
  FreeSlot(&ctx->slots[0]);
  FreeSlot(&ctx->slots[1]);
  // The handle is copied out first because it lies in the memory being freed.
  MemHandle h = ctx->self;
  MemFree(&h);
}
