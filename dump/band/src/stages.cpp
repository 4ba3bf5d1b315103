// Opening, page start and closing of the band stages of 8- and 24-bit
// documents. Outside table-file mode the colour and halftoning stages find
// their resource modules through the record while they initialise; the
// modules are loaded as data files for that time only. The halftoning
// results fix the planes' layout, which sizes the band buffers.
#include "stages.h"

#include <cstdlib>
#include <cstring>

namespace {

// Builds the stage set in c->stages, refits it at page starts and tears it down. OpenBandStages
// opens colour conversion first, then halftoning, whose result words LayoutOf turns into bits and
// planes; AllocateStageBuffers derives its line sizes from those, so it needs a layout first.
// StartBandStagesPage repeats the halftoning initialisation once kFlagHalftoneReady has been
// cleared, and replaces existing buffers if the layout changed. Where one context or buffer serves
// both object kinds, the second pointer aliases the first, so a release must compare the two
// before freeing.
constexpr uint32_t kDotCodeId = 4117;
constexpr uint32_t kColourFileId = 4148;
constexpr uint32_t kColourModuleId = 4167;
constexpr uint32_t kHalftoneModuleId = 4168;

uint32_t HandleNumber(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// The file a component name query answers, as a full path; empty when none.
std::vector<WCHAR> ComponentFile(DumpContext* c, uint32_t id) {
  std::vector<uint8_t> name;
  if (!DbQuery(c, true, id, &name) || name.size() < 2) return {};
  // Two zero bytes make one WCHAR terminator, because the answer is a byte vector and may come
  // without one.
  name.push_back(0);
  name.push_back(0);
  return ComponentPath(c, reinterpret_cast<const WCHAR*>(name.data()));
}

HMODULE LoadDataFile(DumpContext* c, uint32_t id) {
  std::vector<WCHAR> path = ComponentFile(c, id);
  if (path.empty()) return nullptr;
  return LoadLibraryExW(path.data(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// Writes both records whatever the flags say, unlike SetHalftoneModule, which touches record2 only
// under kFlagBothKinds. A null module stores 0, which is how the number is cleared after use.
void SetColourModule(DumpContext* c, HMODULE module) {
  c->record1->colourModule = HandleNumber(module);
  c->record2->colourModule = c->record1->colourModule;
}

void SetHalftoneModule(DumpContext* c, HMODULE module) {
  c->record1->halftoneModule = HandleNumber(module);
  if (c->flags & kFlagBothKinds) c->record2->halftoneModule = c->record1->halftoneModule;
}

// A module or path that cannot be found is not a failure here: its field becomes 0 and WccOpen
// decides. The result is false if an open answers a negative value or if the two opens disagree.
bool OpenColour(DumpContext* c) {
  StageSet* s = c->stages;
  const bool tableMode = (c->flags & kFlagTableFile) != 0;
  HMODULE module = nullptr;
  HGLOBAL path = nullptr;
  if (!tableMode) {
    module = LoadDataFile(c, kColourModuleId);
    SetColourModule(c, module);
    std::vector<WCHAR> file = ComponentFile(c, kColourFileId);
    if (!file.empty()) {
      // Movable memory yields a handle, not an address, so the copy needs GlobalLock, and the
      // record carries the handle itself.
      path = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, file.size() * sizeof(WCHAR));
      if (path) {
        memcpy(GlobalLock(path), file.data(), file.size() * sizeof(WCHAR));
        GlobalUnlock(path);
      }
    }
    c->record1->folderBlock = HandleNumber(path);
    c->record2->folderBlock = c->record1->folderBlock;
  }
  const uint32_t type = c->colour ? 0 : 3;
  int16_t r1 = WccOpen(&s->colour1, c->record1);
  if (s->colour1) WccSetInputType(s->colour1, type, nullptr);
  int16_t r2 = r1;
  if (c->flags & kTwoObjectKinds) {
    r2 = WccOpen(&s->colour2, c->record2);
    if (s->colour2) WccSetInputType(s->colour2, type, nullptr);
  } else {
    // With one context for both kinds, colour2 can be used without testing the flag;
    // CloseBandStages compares the pointers so that it is closed once.
    s->colour2 = s->colour1;
  }
  // The numbers are zeroed along with the release, so that neither record keeps a handle that is
  // no longer valid.
  if (!tableMode) {
    if (module) FreeLibrary(module);
    SetColourModule(c, nullptr);
    if (path) GlobalFree(path);
    c->record1->folderBlock = 0;
    c->record2->folderBlock = 0;
  }
  if (r1 < 0 || r2 < 0 || r1 != r2) return false;
  // A result of 0 is still a success, but it switches matchingStep off.
  if (r1 == 0) c->matchingStep = 0;
  return true;
}

// One context's initialisation: the plane-by-plane form, or the whole-line
// form when the context asks for it (flag 0x2000).
bool InitOne(DumpContext* c, const PrintModeRecord* record, HtContext* ht, uint16_t* result) {
  int16_t r = HtInit(record, ht);
  // Tested before the sign, so that this answer is neither taken for a failure nor stored as a
  // layout.
  if (r == kHtNeedsWholeLine) {
    r = HtInitVector(record, ht);
    if (r <= 0) return false;
    c->flags |= kFlagAllPlanes;
  } else if (r <= 0) {
    return false;
  }
  *result = static_cast<uint16_t>(r);
  return true;
}

// The low byte counts planes and the high byte gives bits per pixel: 0x0204 is 4 planes of 2 bits.
// More than kBandPlanes planes are cut to 8, and none is refused. Passing the bits test also makes
// the later divisions 8 / bits exact and never by zero.
bool LayoutOf(uint16_t result, uint16_t* bits, uint16_t* planes) {
  *planes = result & 0xFF;
  *bits = result >> 8;
  if (*planes > kBandPlanes) *planes = kBandPlanes;
  // Bits that do not pack whole pixels into a byte have no layout.
  return *planes >= 1 && (*bits == 1 || *bits == 2 || *bits == 4 || *bits == 8);
}

// The 256 units of a plane's dot codes: each set bit of a 1-bit byte puts
// the plane's code into its pixel's field.
void BuildDotTable(uint16_t width, uint8_t code, uint8_t* table) {
  for (int b = 0; b < 256; ++b) {
    uint32_t unit = 0;
    for (int i = 0; i < 8; ++i) {
      // The highest bit is pixel 0, the leftmost.
      if (!((b >> (7 - i)) & 1)) continue;
      if (width == 2) {
        // Four 2-bit fields per byte, leftmost pixel highest. Code 2 with b = 0x81 sets pixels 0
        // and 7: 2 << 6 and 2 << 8 give unit 0x0280, stored as bytes 80 02.
        const int byte = i / 4, shift = 6 - 2 * (i % 4);
        unit |= static_cast<uint32_t>(code & 3) << (8 * byte + shift);
      } else {
        // Two 4-bit fields per byte, so code 5 with b = 0x40 (pixel 1) gives 0x05 in byte 0, and b
        // = 0x80 gives 0x50.
        const int byte = i / 2, shift = (i % 2) ? 0 : 4;
        unit |= static_cast<uint32_t>(code & 0xF) << (8 * byte + shift);
      }
    }
    // Copying the low width bytes puts byte 0 first only because integers are little-endian here.
    // Units lie back to back, so b's unit starts at b * width.
    memcpy(table + b * (width * 8 / 8), &unit, width);
  }
}

void ReleaseDotTables(StageSet* s) {
  for (uint8_t*& t : s->dotTables) {
    free(t);
    t = nullptr;
  }
}

// Reads the unit width at offset 8 and the four plane codes at offset 12 of a 16-byte record. On
// false, some tables may already exist; the caller releases them.
bool BuildDotTables(DumpContext* c) {
  StageSet* s = c->stages;
  ReleaseDotTables(s);
  std::vector<uint8_t> record;
  if (!DbQuery(c, true, kDotCodeId, &record) || record.size() != 16) return false;
  uint16_t width;
  memcpy(&width, record.data() + 8, 2);
  memcpy(&s->dotWord, record.data() + 12, 4);
  if (width != 2 && width != 4) return false;
  s->dotWidth = width;
  // The word holds four one-byte codes, plane 0 in the top byte, hence the limit of 4. A
  // single-plane layout uses plane 3, the lowest byte.
  for (int p = FirstPlane(c); p <= LastPlane(c) && p < 4; ++p) {
    const uint8_t code = static_cast<uint8_t>(s->dotWord >> (24 - 8 * p));
    // A zero code leaves the plane's table null, which readers of dotTables must allow for.
    if (!code) continue;
    s->dotTables[p] = static_cast<uint8_t*>(malloc(256 * width));
    if (!s->dotTables[p]) return false;
    BuildDotTable(width, code, s->dotTables[p]);
  }
  return true;
}

bool InitHalftoning(DumpContext* c) {
  StageSet* s = c->stages;
  const bool tableMode = (c->flags & kFlagTableFile) != 0;
  HMODULE module = tableMode ? nullptr : LoadDataFile(c, kHalftoneModuleId);
  if (!tableMode) SetHalftoneModule(c, module);
  // Both flags are worked out afresh below, since this also runs at page starts and an earlier
  // answer must not linger.
  c->flags &= ~(kFlagSeparateSecond | kFlagAllPlanes);
  bool ok = InitOne(c, c->record1, s->ht1, &s->htResult1);
  s->htResult2 = s->htResult1;
  if (ok && (c->flags & kFlagBothKinds)) {
    ok = InitOne(c, c->record2, s->ht2, &s->htResult2);
    // Equal results mean equal layouts, so both kinds can then share one output buffer.
    if (ok && s->htResult1 != s->htResult2) c->flags |= kFlagSeparateSecond;
  }
  if (!tableMode) {
    if (module) FreeLibrary(module);
    SetHalftoneModule(c, nullptr);
  }
  if (!ok) return false;
  c->flags |= kFlagHalftoneReady;
  if (!LayoutOf(s->htResult1, &c->layoutBits, &c->layoutPlanes)) return false;
  c->pixelsPerByte = static_cast<uint16_t>(8 / c->layoutBits);
  s->bits2 = c->layoutBits;
  s->planes2 = c->layoutPlanes;
  if ((c->flags & kFlagSeparateSecond) && !LayoutOf(s->htResult2, &s->bits2, &s->planes2)) return false;
  s->halftoneInputMode = 128;
  // Missing dot codes do not fail the document: it falls back to the first layout for both kinds,
  // so bits2 and planes2 must be reset along with the flag.
  if ((c->flags & kFlagSeparateSecond) && !BuildDotTables(c)) {
    ReleaseDotTables(s);
    c->flags &= ~kFlagSeparateSecond;
    s->bits2 = c->layoutBits;
    s->planes2 = c->layoutPlanes;
  }
  return true;
}

}  // namespace

bool AllocateStageBuffers(DumpContext* c) {
  StageSet* s = c->stages;
  ReleaseStageBuffers(c);
  const int first = FirstPlane(c), last = LastPlane(c);
  const uint32_t planes = static_cast<uint32_t>(last - first + 1);
  const uint32_t width = static_cast<uint32_t>(c->pageWidth);
  s->converted = static_cast<uint8_t*>(calloc(planes, width));
  // Rounds up to whole bytes: 97 pixels at 4 per byte take (97 + 3) / 4 = 25 bytes.
  s->bytes1 = (width + c->pixelsPerByte - 1) / c->pixelsPerByte;
  s->total1 = planes * s->bytes1;
  s->output1 = static_cast<uint8_t*>(calloc(s->total1 + 1, 1));
  const bool second = (c->flags & kFlagSeparateSecond) != 0;
  if (second) {
    const uint32_t ppb2 = 8u / s->bits2;
    s->bytes2 = (width + ppb2 - 1) / ppb2;
    s->total2 = planes * s->bytes2;
    s->output2 = static_cast<uint8_t*>(calloc(s->total2 + 1, 1));
  } else {
    s->bytes2 = s->bytes1;
    s->total2 = s->total1;
    s->output2 = s->output1;
  }
  if (!s->converted || !s->output1 || !s->output2) {
    ReleaseStageBuffers(c);
    return false;
  }
  for (int p = first; p <= last; ++p) {
    // Line pointers are indexed by plane but the buffer is packed from first: a single plane fills
    // entry 3 with offset 0, and the other entries stay null.
    s->convertedLines[p] = s->converted + (p - first) * width;
    s->output1Lines[p] = s->output1 + (p - first) * s->bytes1;
    s->output2Lines[p] = s->output2 + (p - first) * s->bytes2;
  }
  // StartBandStagesPage compares these with the new layout; a nonzero allocatedPlanes also tells
  // it that buffers exist.
  s->allocatedPlanes = c->layoutPlanes;
  s->allocatedBits1 = c->layoutBits;
  s->allocatedBits2 = s->bits2;
  s->allocatedSecond = second;
  return true;
}

void ReleaseStageBuffers(DumpContext* c) {
  StageSet* s = c->stages;
  if (!s) return;
  if (s->output2 != s->output1) free(s->output2);
  free(s->output1);
  free(s->converted);
  s->converted = s->output1 = s->output2 = nullptr;
  memset(s->convertedLines, 0, sizeof s->convertedLines);
  memset(s->output1Lines, 0, sizeof s->output1Lines);
  memset(s->output2Lines, 0, sizeof s->output2Lines);
  s->allocatedPlanes = 0;
}

// On false the partly opened set stays in c->stages. CloseBandStages can release it, because
// calloc left the unopened pointers null. Band buffers are not allocated here.
bool OpenBandStages(DumpContext* c) {
  CloseBandStages(c);
  c->stages = static_cast<StageSet*>(calloc(1, sizeof(StageSet)));
  if (!c->stages) return false;
  StageSet* s = c->stages;
  s->colourInputMode = 9;
  if (!OpenColour(c)) return false;
  if (HtCreate(&s->ht1) != 0) return false;
  if (c->flags & kFlagBothKinds) {
    if (HtCreate(&s->ht2) != 0) return false;
  } else {
    s->ht2 = s->ht1;
  }
  if (!InitHalftoning(c)) return false;
  if (c->flags & kFlagSmoothing) {
    // Smoothing reshapes 2-bit pixels; on other layouts it would read past
    // the lines and mix pixels, so it stays off for them.
    if (c->layoutBits != 2) {
      c->flags &= ~kFlagSmoothing;
    } else if (SmCreate(&s->smooth) != 0) {
      return false;
    }
  }
  return true;
}

bool StartBandStagesPage(DumpContext* c) {
  StageSet* s = c->stages;
  if (!s) return false;
  if (!(c->flags & kFlagHalftoneReady)) {
    if (!InitHalftoning(c)) return false;
    if (s->allocatedPlanes &&
        (s->allocatedPlanes != c->layoutPlanes || s->allocatedBits1 != c->layoutBits || s->allocatedBits2 != s->bits2 ||
         s->allocatedSecond != ((c->flags & kFlagSeparateSecond) != 0))) {
      if (!AllocateStageBuffers(c)) return false;
    }
  }
  s->smoothNextLine = 0;
  s->smoothPending = false;
  s->smoothLength = 0;
  if ((c->flags & kFlagSmoothing) && s->smooth) {
    if (c->layoutBits != 2) {
      SmDestroy(s->smooth);
      s->smooth = nullptr;
      c->flags &= ~kFlagSmoothing;
      return true;
    }
    const int16_t r = SmInit(c->record1, s->smooth);
    // An answer of 0 means no smoothing: the context goes and the flag stays off for later pages.
    // A negative answer fails the page and leaves the context for CloseBandStages.
    if (r == 0) {
      SmDestroy(s->smooth);
      s->smooth = nullptr;
      c->flags &= ~kFlagSmoothing;
    } else if (r < 0) {
      return false;
    }
  }
  return true;
}

void CloseBandStages(DumpContext* c) {
  StageSet* s = c->stages;
  if (!s) return;
  if (s->colour2 && s->colour2 != s->colour1) WccClose(s->colour2);
  if (s->colour1) WccClose(s->colour1);
  if (s->ht2 && s->ht2 != s->ht1) HtDestroy(s->ht2);
  if (s->ht1) HtDestroy(s->ht1);
  if (s->smooth) SmDestroy(s->smooth);
  ReleaseDotTables(s);
  ReleaseStageBuffers(c);
  free(s);
  c->stages = nullptr;
}

bool FlushSmoothing(DumpContext* c) {
  StageSet* s = c->stages;
  if (!s || !s->smooth || !(c->flags & kFlagSmoothing) || !s->output1 || !s->smoothPending) return true;
  // Cleared before any output, so a second flush with no new lines in between prints nothing
  // twice.
  s->smoothPending = false;
  const int first = FirstPlane(c), last = LastPlane(c);
  const int32_t length = s->smoothLength;
  bool ok = true;
  for (int j = 0; j < 2 && ok; ++j) {
    // Both passes reuse the first output buffer, so the previous contents must go first.
    memset(s->output1, 0, s->total1);
    bool any = false;
    for (int p = first; p <= last; ++p) {
      const int16_t slot = c->layoutPlanes == 1 ? 0 : kPlaneToSmoothSlot[p];
      const int16_t r = SmFlushLine(s->output1Lines[p], slot, length, s->smooth);
      if (r == -128) return false;
      // An empty held line has nothing to print.
      if (r > 0) any = true;
    }
    if (!any) continue;
    // The two held lines are the last two taken: with smoothNextLine 12 they are 10 and 11. After
    // only one line, smoothNextLine is 1 and the first pass gives -1, which is skipped.
    const int64_t number = s->smoothNextLine - 2 + j;
    if (number < 0 || number >= c->pageHeight) continue;
    OutputRasterLine line{};
    for (int p = first; p <= last; ++p) {
      OutputSlot& slot = line.slots[c->layoutPlanes == 1 ? 0 : kPlaneToSlot[p]];
      slot.data = s->output1Lines[p];
      slot.length = static_cast<uint16_t>(length);
    }
    // A failed line ends the loop through ok rather than returning, so the slots below are still
    // set up again.
    ok = ProduceLine(c, static_cast<int32_t>(number), &line) != LineResult::kFailed;
  }
  // The held lines are out: the slots start again empty, so that lines of a
  // later band are not preceded by old ones.
  SmContext* sm = s->smooth;
  for (int16_t slot = 0; slot < kSmSlots; ++slot)
    if (sm->ringExists[slot]) SmSetupSlot(slot, sm->delay[slot], sm->flags[slot], sm);
  return ok;
}
