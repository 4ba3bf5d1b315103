// The band paths of 8- and 24-bit documents. Each output line (a row of the
// band, or a column when the page is rotated) is found white or marked,
// separated into 8-bit ink planes at the left offset, halftoned plane by
// plane (or all planes in one pass), its second-kind spans expanded by dot
// codes, passed through smoothing and produced. Every span is clipped at the
// output line, so a band wider than the page never writes past the lines.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "stages.h"

namespace {

// Limits only the first reservation of a band; FetchRegions may grow the list beyond it, up to the
// line length.
constexpr uint32_t kMaxRegions = 100;

// Rows are padded to a multiple of four bytes: 10 pixels take 32 bytes at 24 bits and 12 at 8
// bits.
int64_t RowBytesOf(int64_t bitmapWidth, uint16_t bits) {
  return bits == 24 ? (bitmapWidth * 3 + 3) / 4 * 4 : (bitmapWidth + 3) / 4 * 4;
}

// The region list of one band: a heap block that grows in place when it
// can, else moves.
struct Regions {
  // Owned here, null until the first Reserve and freed by the destructor, so an instance is used
  // in place and not copied.
  ObjectRegion* entries = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;
  // Nothing clears this again, so once disabled the list stays so for the lifetime of the object.
  bool disabled = false;
  ~Regions() {
    if (entries) HeapFree(GetProcessHeap(), 0, entries);
  }
  // Once a block exists, n must not be below the current capacity, because the move copies all the
  // old entries. When this fails after an earlier success, the old block is gone and the capacity
  // is 0.
  bool Reserve(uint32_t n) {
    HANDLE heap = GetProcessHeap();
    const SIZE_T bytes = SIZE_T{n} * sizeof(ObjectRegion);
    if (!entries) {
      entries = static_cast<ObjectRegion*>(HeapAlloc(heap, 0, bytes));
      if (entries) capacity = n;
      return entries != nullptr;
    }
    // A failed attempt to grow in place leaves the old block valid, so its entries can still be
    // copied into a new one.
    if (HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, entries, bytes)) {
      capacity = n;
      return true;
    }
    auto* moved = static_cast<ObjectRegion*>(HeapAlloc(heap, 0, bytes));
    if (moved) memcpy(moved, entries, SIZE_T{capacity} * sizeof(ObjectRegion));
    HeapFree(heap, 0, entries);
    entries = moved;
    capacity = moved ? n : 0;
    return moved != nullptr;
  }
  void Disable() {
    count = 0;
    disabled = true;
  }
};

// Asks the band's region capacity: 0 disables regions, else min(answer,
// 100) entries.
void StartRegions(DumpContext* c, Regions* r, int32_t orientation, uint32_t direction) {
  const uint32_t n = c->regionCountProc(c->userData, orientation, direction);
  if (!n || !r->Reserve(std::min(n, kMaxRegions))) {
    r->Disable();
    // The flag lives in the context, so it reaches beyond this list: FetchRegions returns no
    // regions while it is set, until Run or Match clears it.
    c->flags |= kFlagNoRegions;
  }
}

// The regions of one line, checked: a first pixel below 0 starts at 0; a
// region that ends before it starts or does not start after the previous
// one is dropped. A list longer than the line cannot hold ordered regions,
// so growth beyond it is refused.
void FetchRegions(DumpContext* c, Regions* r, uint32_t lineIndex, int32_t lineLength) {
  // Reset first, so that each early return leaves the line without regions instead of with those
  // of the line before.
  r->count = 0;
  if (r->disabled || (c->flags & kFlagNoRegions)) return;
  uint32_t count = 0;
  // Clears an error left by an earlier call, which could otherwise pass for a short buffer in the
  // check below.
  SetLastError(0);
  BOOL ok = c->regionListProc(c->userData, lineIndex, r->entries, r->capacity, &count);
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    // A retry needs a count that really exceeds the room and fits the line. With room for 10 and a
    // line of 50 pixels, a count of 20 grows the list, while 60 disables regions for the rest of
    // the band, not just for this line.
    if (count <= r->capacity || count > static_cast<uint32_t>(std::max(lineLength, 1)) || !r->Reserve(count)) {
      r->Disable();
      c->flags |= kFlagNoRegions;
      return;
    }
    count = 0;
    ok = c->regionListProc(c->userData, lineIndex, r->entries, r->capacity, &count);
  }
  if (!ok) {
    r->Disable();
    c->flags |= kFlagNoRegions;
    return;
  }
  // The count comes from the callback, so it is held to the entries that the block can contain.
  count = std::min(count, r->capacity);
  uint32_t kept = 0;
  // Starting at -1 lets a first region begin at pixel 0.
  int64_t previousLast = -1;
  for (uint32_t i = 0; i < count; ++i) {
    ObjectRegion e = r->entries[i];
    if (e.first < 0) e.first = 0;
    // For {-5,3}, {2,6}, {4,9} the first becomes {0,3}, the second is dropped because 2 is not
    // past 3, and the third is kept. The kept entries are packed in place, which is sound because
    // kept never exceeds i.
    if (e.last < e.first || e.first <= previousLast) continue;
    previousLast = e.last;
    r->entries[kept++] = e;
  }
  // The survivors are ascending and disjoint, which the loops over them rely on. Their last pixels
  // are not clipped to the line, so each user has to do that.
  r->count = kept;
}

// Dot-code expansion of the pixels [from, to) of a plane from its second
// output line (1 bit) into its first: whole units through the table, the
// first and last merged under masks.
uint32_t StartMask(uint16_t width, int pos) {
  // Builds the mask of the destination bits of pixels pos to 7 of a unit, as loaded by memcpy in
  // little-endian order. A unit of width 2 holds two bits per pixel, otherwise four, with the
  // leftmost pixel in the high bits of the first byte. Width 2 and pos 5 give 0x3F00, the last
  // three pixels of the second byte; pos 8 gives 0.
  uint32_t mask = 0;
  for (int q = pos; q < 8; ++q) {
    if (width == 2)
      mask |= 3u << (8 * (q / 4) + 6 - 2 * (q % 4));
    else
      mask |= 0xFu << (8 * (q / 2) + ((q % 2) ? 0 : 4));
  }
  return mask;
}

// Clears bits as well as setting them, so the range takes over the source exactly while pixels
// outside it keep what the destination held.
void CopyBits(const uint8_t* src, uint8_t* dst, int64_t from, int64_t to) {
  for (int64_t x = from; x < to; ++x) {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    dst[x >> 3] = static_cast<uint8_t>((src[x >> 3] & bit) ? dst[x >> 3] | bit : dst[x >> 3] & ~bit);
  }
}

// Each source byte covers eight pixels and selects a table entry of dotWidth bytes, which lands at
// the same unit index in the destination. Only the bits of [from, to) change, so first-kind dots
// beside the span survive.
void ExpandDotCodes(const StageSet* s, int plane, int64_t from, int64_t to) {
  if (to <= from) return;
  const uint8_t* src = s->output2Lines[plane];
  uint8_t* dst = s->output1Lines[plane];
  const uint8_t* table = s->dotTables[plane];
  if (!table) {
    CopyBits(src, dst, from, to);
    return;
  }
  const uint16_t w = s->dotWidth;
  const uint32_t full = w == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  // Starts with the unit that contains from, even if from lies inside it.
  for (int64_t j = from / 8; j * 8 < to; ++j) {
    // Stops before a unit that would not fit entirely in the first output line.
    if ((j + 1) * w > static_cast<int64_t>(s->bytes1)) break;
    uint32_t unit = 0, old = 0;
    memcpy(&unit, table + src[j] * w, w);
    memcpy(&old, dst + j * w, w);
    // With width 2, from 3 and to 13, unit 0 gets the mask 0xFF03 (pixels 3 to 7) and unit 1 gets
    // 0xC0FF (its pixels 0 to 4). A span inside one unit is cut by both conditions.
    uint32_t mask = full;
    if (from > j * 8) mask &= StartMask(w, static_cast<int>(from - j * 8));
    if (to < (j + 1) * 8) mask &= ~StartMask(w, static_cast<int>(to - j * 8)) & full;
    const uint32_t merged = (old & ~mask) | (unit & mask);
    memcpy(dst + j * w, &merged, w);
  }
}

struct LineGeometry {
  bool rotated;
  // The number of output lines, the band pixels along each, and the band's page position across
  // the lines; rotation swaps which band dimension feeds which.
  int32_t lines, length, origin;
  int64_t rowBytes;
  int32_t pixelBytes;
};

// Handles a single band. The pointers are borrowed, and Run may change the pixels and the band's
// blank field. What must last from band to band, such as the smoothing position, is kept in the
// stage set.
class BandPath {
 public:
  BandPath(DumpContext* c, BYTE* bits, DumpBand* band, int depth)
      : c_(c), s_(c->stages), bits_(bits), band_(band), depth_(depth) {}

  BOOL Run();

 private:
  const uint8_t* Pixel(int32_t line, int32_t k) const;
  const uint8_t* LineStart(int32_t line) const { return Pixel(line, 0); }
  int32_t Step() const;
  bool White(const uint8_t* p) const { return depth_ == 8 ? p[0] == 255 : (p[0] == 255 && p[1] == 255 && p[2] == 255); }
  bool Match();
  bool Convert(int32_t line, int32_t first, int32_t last, int32_t end);
  bool ConvertSpan(int32_t line, WccContext* ctx, int32_t from, int32_t to, int32_t end);
  void FindExtent(int plane, int32_t outLength, int ppb);
  void Halftone(int32_t outLength, int16_t y);
  void HalftoneGaps(int plane, int32_t outLength, int16_t y);
  void HalftoneBlank(int16_t y);
  bool Smooth(bool blank, int32_t outLength, int64_t pageLine, bool* produce);
  LineResult Produce(int64_t pageLine, int32_t outLength);

  DumpContext* c_;
  StageSet* s_;
  BYTE* bits_;
  DumpBand* band_;
  int depth_;
  LineGeometry g_{};
  // Holds the regions of the line being processed: Run fills it before Convert and Halftone read
  // it.
  Regions regions_;
};

// The byte distance from pixel k to pixel k + 1 of a line. It must agree with Pixel in all four
// combinations of rotation and direction, since Run and ConvertSpan walk a line by this step from
// LineStart.
int32_t BandPath::Step() const {
  if (g_.rotated) return c_->direction ? static_cast<int32_t>(g_.rowBytes) : -static_cast<int32_t>(g_.rowBytes);
  return c_->direction ? -g_.pixelBytes : g_.pixelBytes;
}

const uint8_t* BandPath::Pixel(int32_t line, int32_t k) const {
  if (g_.rotated) {
    const int64_t row = c_->direction ? k : band_->height - 1 - k;
    return bits_ + row * g_.rowBytes + int64_t{line} * g_.pixelBytes;
  }
  // Mirrors within the band width, not the bitmap width, so unused pixels at the right of the
  // bitmap are not read.
  const int64_t x = c_->direction ? band_->width - 1 - k : k;
  return bits_ + int64_t{line} * g_.rowBytes + x * g_.pixelBytes;
}

// Colour matching of the whole band in place, row by row in stored order;
// with two object kinds the regions of each row use context 1, the rest
// context 2.
bool BandPath::Match() {
  const uint32_t format = c_->inputFormat == 6 ? 0 : 3;
  const int32_t width = band_->width;
  const bool kinds = (c_->flags & kFlagBothKinds) != 0;
  // A separate list, because these regions are asked for by stored row, with orientation and
  // direction 0, while regions_ follows the output lines.
  Regions rows;
  if (kinds) StartRegions(c_, &rows, 0, 0);
  for (int32_t y = 0; y < band_->height; ++y) {
    uint8_t* row = bits_ + y * g_.rowBytes;
    // An empty span succeeds without a call, so the loop below need not test for adjacent regions.
    // The end of the span is passed before its start.
    auto match = [&](WccContext* ctx, int32_t from, int32_t to) {
      if (to <= from) return true;
      return WccMatchColors(format, row, row, static_cast<uint16_t>(to), static_cast<uint16_t>(from), 0, ctx) >= 0;
    };
    if (!kinds || rows.disabled) {
      if (!match(s_->colour1, 0, width)) return false;
      continue;
    }
    FetchRegions(c_, &rows, static_cast<uint32_t>(y), width);
    // With width 100 and regions {10,19} and {50,200}, context 2 takes [0,10) and [20,50), context
    // 1 takes [10,20) and [50,100), and the closing call has nothing left.
    int32_t pos = 0;
    for (uint32_t i = 0; i < rows.count; ++i) {
      const ObjectRegion& r = rows.entries[i];
      if (r.first >= width) break;
      const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{r.last} + 1, width));
      if (!match(s_->colour2, pos, r.first) || !match(s_->colour1, r.first, end)) return false;
      pos = end;
    }
    if (!match(s_->colour2, pos, width)) return false;
  }
  // The band's own region queries start afresh.
  c_->flags &= ~kFlagNoRegions;
  return true;
}

bool BandPath::ConvertSpan(int32_t line, WccContext* ctx, int32_t from, int32_t to, int32_t end) {
  if (to <= from) return true;
  // The input and the planes are addressed from the start of the line, and the span is given by
  // what is skipped at each end: [100,250) of a line ending at 600 passes 600, 100 and 350.
  WccBand wb{};
  wb.format = c_->stages->colourInputMode;
  wb.input = LineStart(line);
  // This shift moves band pixel k to position k + leftOffset, so everything after conversion works
  // in output coordinates, while regions stay in band coordinates until the offset is added.
  for (int p = FirstPlane(c_); p <= LastPlane(c_) && p < 7; ++p) wb.planes[p] = s_->convertedLines[p] + c_->leftOffset;
  const int16_t r = WccConvertBand(&wb, static_cast<uint16_t>(end), static_cast<uint16_t>(from),
                                   static_cast<uint16_t>(end - to), Step(), ctx);
  return r >= 0;
}

// Converts the marks [first, last] of a line whose conversion ends at end
// (the band pixels that lie on the page).
bool BandPath::Convert(int32_t line, int32_t first, int32_t last, int32_t end) {
  // Without two object kinds, the marks are converted as one span with context 1.
  if (!(c_->flags & kFlagBothKinds)) return ConvertSpan(line, s_->colour1, first, last + 1, end);
  int32_t pos = first;
  for (uint32_t i = 0; i < regions_.count; ++i) {
    const ObjectRegion& r = regions_.entries[i];
    // The regions are ascending, so none after this one can start before end either.
    if (r.first >= end) break;
    const int32_t regionEnd = static_cast<int32_t>(std::min<int64_t>(int64_t{r.last} + 1, end));
    if (!ConvertSpan(line, s_->colour2, pos, r.first, end)) return false;
    if (!ConvertSpan(line, s_->colour1, r.first, regionEnd, end)) return false;
    // A region that lies before the first mark must not pull the position back: with marks from 40
    // and a region of 10 to 19, pos stays at 40.
    pos = std::max(pos, regionEnd);
  }
  return ConvertSpan(line, s_->colour2, pos, last + 1, end);
}

// Looks for nonzero ink in output coordinates and stores a half-open range. The start is rounded
// down to a multiple of ppb: ink from 13 to 40 with ppb 8 gives [8,41). A plane without ink gets 0
// and 0, which the callers test as an empty extent.
void BandPath::FindExtent(int plane, int32_t outLength, int ppb) {
  const uint8_t* line = s_->convertedLines[plane];
  int32_t first = 0;
  while (first < outLength && !line[first]) ++first;
  if (first == outLength) {
    s_->extentStart[plane] = s_->extentEnd[plane] = 0;
    return;
  }
  // The scan back needs no lower bound, because pixel first is known to hold ink.
  int32_t end = outLength;
  while (!line[end - 1]) --end;
  s_->extentStart[plane] = first / ppb * ppb;
  s_->extentEnd[plane] = end;
}

// Halftones the second-kind pixels, which are those of the plane's extent outside the regions.
// FindExtent must have run for this plane and line. With left offset 10, extent [20,90) and a
// region {20,39}, the gaps are [20,30) and [50,90).
void BandPath::HalftoneGaps(int plane, int32_t outLength, int16_t y) {
  const uint8_t* conv = s_->convertedLines[plane];
  uint8_t* out2 = s_->output2Lines[plane];
  const int32_t left = c_->leftOffset;
  const bool expand = (c_->flags & kFlagSeparateSecond) != 0;
  const int32_t extentEnd = s_->extentEnd[plane];
  int32_t pos = s_->extentStart[plane];
  auto gap = [&](int32_t from, int32_t to) {
    if (to <= from) return;
    HtProcessPlane(conv + from, out2, 128, plane, to - from, 0, 0, from, outLength - to, y, s_->ht2);
    // Expansion is limited to the gap just halftoned, so the first-kind dots already in the line
    // are kept.
    if (expand) ExpandDotCodes(s_, plane, from, to);
  };
  for (uint32_t i = 0; i < regions_.count; ++i) {
    // Widened to 64 bits because the last pixel is not clipped and could overflow when the offset
    // is added.
    const int64_t rs = int64_t{regions_.entries[i].first} + left, re = int64_t{regions_.entries[i].last} + left;
    if (rs >= outLength || re >= outLength) break;
    if (rs > pos) gap(pos, static_cast<int32_t>(std::min<int64_t>(rs, extentEnd)));
    // Keeps the position from moving back when a region ends before the extent starts.
    pos = std::max<int32_t>(pos, static_cast<int32_t>(re + 1));
  }
  gap(pos, extentEnd);
}

void BandPath::Halftone(int32_t outLength, int16_t y) {
  const int first = FirstPlane(c_), last = LastPlane(c_);
  const int32_t left = c_->leftOffset;
  const bool kinds = (c_->flags & kFlagBothKinds) != 0;
  const bool kind1 = (c_->flags & kFlagKind1Only) != 0;
  // The list is ordered, so its first and last entries bound all the first-kind pixels of the
  // line.
  const bool haveRegions = kinds && regions_.count > 0;
  const int64_t regionStart = haveRegions ? int64_t{regions_.entries[0].first} + left : 0;
  const int64_t regionLast = haveRegions ? int64_t{regions_.entries[regions_.count - 1].last} + left : 0;
  if (c_->flags & kFlagAllPlanes) {
    int32_t starts[kBandPlanes] = {}, ends[kBandPlanes] = {};
    const uint8_t* sources[kBandPlanes] = {};
    uint8_t* destinations[kBandPlanes] = {};
    for (int p = first; p <= last; ++p) {
      sources[p] = s_->convertedLines[p];
      destinations[p] = s_->output1Lines[p];
    }
    if (haveRegions) {
      // One span covers all regions and the gaps between them. With offset 10, regions {20,39} and
      // {60,79} and an output length of 80, it is [30,80). Limiting a first guarantees the ordered
      // bounds that std::clamp requires.
      const int32_t a = static_cast<int32_t>(std::min<int64_t>(regionStart, outLength));
      const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(regionLast + 1, a, outLength));
      for (int p = first; p <= last; ++p) starts[p] = a, ends[p] = b;
      // The first kind must come before HalftoneGaps, which merges its expanded dots into the
      // lines written here. The ends are passed before the starts.
      HtProcessVector(sources, destinations, 128, ends, starts, y, s_->ht1);
      for (int p = first; p <= last; ++p) FindExtent(p, outLength, 1), HalftoneGaps(p, outLength, y);
      return;
    }
    // All planes are processed in one pass here, so the extents are exact and not rounded to whole
    // output bytes.
    for (int p = first; p <= last; ++p) FindExtent(p, outLength, 1);
    if (kinds) {
      for (int p = first; p <= last; ++p) HalftoneGaps(p, outLength, y);
    } else if (kind1) {
      for (int p = first; p <= last; ++p) starts[p] = s_->extentStart[p], ends[p] = s_->extentEnd[p];
      HtProcessVector(sources, destinations, 128, ends, starts, y, s_->ht1);
    } else {
      for (int p = first; p <= last; ++p) {
        const int32_t a = s_->extentStart[p], b = s_->extentEnd[p];
        if (b > a)
          HtProcessPlane(s_->convertedLines[p] + a, s_->output1Lines[p], 128, p, b - a, 0, 0, a, outLength - b, y,
                         s_->ht1);
      }
    }
    return;
  }
  for (int p = first; p <= last; ++p) {
    // The start is rounded to a whole output byte, since each plane is halftoned on its own from
    // that position.
    FindExtent(p, outLength, c_->pixelsPerByte);
    const int32_t a = s_->extentStart[p], b = s_->extentEnd[p];
    const uint8_t* conv = s_->convertedLines[p];
    uint8_t* out1 = s_->output1Lines[p];
    if (b <= a) {
      // A plane without ink still goes to the first context, with the whole length given as lead.
      if (kind1 || haveRegions) HtProcessPlane(conv, out1, 128, p, outLength, outLength, 0, 0, 0, y, s_->ht1);
      continue;
    }
    if (kinds) {
      if (haveRegions && regionStart < outLength) {
        const int32_t lead = static_cast<int32_t>(regionStart);
        // With an output length of 1000, no offset and regions spanning 100 to 299, lead is 100
        // and trail is 700. The upper bound keeps lead and trail together within the line.
        const int32_t trail =
            static_cast<int32_t>(std::clamp<int64_t>(outLength - regionLast - 1, 0, outLength - lead));
        HtProcessPlane(conv, out1, 128, p, outLength, lead, trail, 0, 0, y, s_->ht1);
      }
      HalftoneGaps(p, outLength, y);
    } else if (kind1) {
      // Passes the whole line with the margins as lead and trail, while the branch below advances
      // the source to the extent and gives the margins in the later arguments. For [200,700) of
      // 1000 this call gets length 1000 with 200 and 300, the other length 500.
      HtProcessPlane(conv, out1, 128, p, outLength, a, outLength - b, 0, 0, y, s_->ht1);
    } else {
      HtProcessPlane(conv + a, out1, 128, p, b - a, 0, 0, a, outLength - b, y, s_->ht1);
    }
  }
}

void BandPath::HalftoneBlank(int16_t y) {
  const int first = FirstPlane(c_), last = LastPlane(c_);
  // Drops the extents of the previous line, which would otherwise describe ink that this line does
  // not have.
  for (int p = first; p <= last; ++p) s_->extentStart[p] = s_->extentEnd[p] = 0;
  // Tests the capacity and not the count, because regions are not fetched for a blank line and the
  // count may be that of an earlier one.
  const bool wanted = (c_->flags & kFlagKind1Only) || ((c_->flags & kFlagBothKinds) && regions_.capacity > 0);
  if (!wanted) return;
  if (c_->flags & kFlagAllPlanes) {
    int32_t starts[kBandPlanes] = {}, ends[kBandPlanes] = {};
    const uint8_t* sources[kBandPlanes] = {};
    uint8_t* destinations[kBandPlanes] = {};
    for (int p = first; p <= last; ++p) {
      sources[p] = s_->convertedLines[p];
      destinations[p] = s_->output1Lines[p];
    }
    HtProcessVector(sources, destinations, 128, ends, starts, y, s_->ht1);
    return;
  }
  for (int p = first; p <= last; ++p)
    HtProcessPlane(s_->convertedLines[p], s_->output1Lines[p], 128, p, 0, 0, 0, 0, 0, y, s_->ht1);
}

// The answer in produce replaces the caller's choice: a blank line may lead to output and a marked
// one may not. One plane with a positive result is enough, but every plane is still processed.
bool BandPath::Smooth(bool blank, int32_t outLength, int64_t pageLine, bool* produce) {
  *produce = false;
  for (int p = FirstPlane(c_); p <= LastPlane(c_); ++p) {
    const int16_t slot = c_->layoutPlanes == 1 ? 0 : kPlaneToSmoothSlot[p];
    // A blank line is described as all left margin. A plane without ink in a marked line has the
    // extent 0 to 0 and so comes out as all right margin.
    const int32_t left = blank ? outLength : s_->extentStart[p];
    const int32_t right = blank ? 0 : outLength - s_->extentEnd[p];
    const int16_t r = SmProcessLine(s_->output1Lines[p], slot, outLength, left, right, s_->smooth);
    if (r < 0) return false;
    if (r) *produce = true;
  }
  s_->smoothPending = true;
  s_->smoothNextLine = pageLine + 1;
  s_->smoothLength = outLength;
  return true;
}

LineResult BandPath::Produce(int64_t pageLine, int32_t outLength) {
  const bool smoothing = (c_->flags & kFlagSmoothing) && s_->smooth;
  // With smoothing, the line produced is an earlier one than the line the extents were measured
  // on, so its margins are left at zero instead of taken from the wrong line.
  const bool noBlanks = smoothing || ((c_->flags & kFlagBothKinds) && (c_->flags & kFlagAllPlanes));
  OutputRasterLine line{};
  for (int p = FirstPlane(c_); p <= LastPlane(c_); ++p) {
    OutputSlot& slot = line.slots[c_->layoutPlanes == 1 ? 0 : kPlaneToSlot[p]];
    slot.data = s_->output1Lines[p];
    slot.length = static_cast<uint16_t>(outLength);
    if (!noBlanks) {
      const bool marked = s_->extentEnd[p] > s_->extentStart[p];
      // An extent of [200,700) in 1000 pixels gives blanks of 200 and 300; a plane without ink
      // gets 0 and the full length.
      slot.leftBlank = static_cast<uint16_t>(marked ? s_->extentStart[p] : 0);
      slot.rightBlank = static_cast<uint16_t>(marked ? outLength - s_->extentEnd[p] : outLength);
    }
  }
  const int64_t number = pageLine - (smoothing ? s_->smoothDelay : 0);
  return ProduceLine(c_, static_cast<int32_t>(number), &line);
}

BOOL BandPath::Run() {
  if (!s_ || !s_->output1) return FALSE;
  g_.rotated = (c_->orientation & 1) != 0;
  g_.lines = g_.rotated ? band_->width : band_->height;
  g_.length = g_.rotated ? band_->height : band_->width;
  g_.origin = g_.rotated ? band_->xOrigin : band_->yOrigin;
  g_.pixelBytes = depth_ / 8;
  g_.rowBytes = RowBytesOf(band_->bitmapWidth, static_cast<uint16_t>(depth_));
  const int32_t left = c_->leftOffset;
  // An offset of 20 and a band line of 700 pixels on a page 600 wide give an output length of 600,
  // of which 580 pixels come from the band.
  const int32_t outLength = static_cast<int32_t>(std::min<int64_t>(int64_t{left} + g_.length, c_->pageWidth));
  if (left > g_.length) band_->blank = 1;
  const bool blankBand = band_->blank || !bits_;
  // The band pixels that land on the page.
  const int32_t onPage = std::max(0, outLength - left);
  const bool smoothing = (c_->flags & kFlagSmoothing) && s_->smooth;
  s_->smoothDelay = smoothing ? 2 : 0;
  s_->colourInputMode = depth_ == 8 ? 9 : (c_->inputFormat == 6 ? 0 : 3);
  // A refusal in an earlier band must not switch off the regions of this one.
  c_->flags &= ~kFlagNoRegions;

  if (!blankBand) {
    // Inverts the caller's buffer in place so that 0 becomes 255, the value White looks for. This
    // has to precede the line loop, which finds the marks by that test.
    if (depth_ == 8 && c_->inputFormat == 4) {
      for (int32_t y = 0; y < band_->height; ++y) {
        uint8_t* row = bits_ + y * g_.rowBytes;
        for (int64_t i = 0; i < g_.rowBytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
      }
    }
    if (depth_ == 24 && c_->matchingStep && !Match()) return FALSE;
  }
  // Comes after Match, which clears the flag a refusal would set here.
  if (c_->flags & kFlagBothKinds) StartRegions(c_, &regions_, c_->orientation, c_->direction);

  int64_t lastLine = -1;
  for (int32_t i = 0; i < g_.lines; ++i) {
    const int64_t pageLine = int64_t{c_->topOffset} + g_.origin + i;
    // Only pageLine includes the top offset: with offset 30, origin 100 and i 5, pageLine is 135
    // and y is 105.
    const int16_t y = static_cast<int16_t>(int64_t{g_.origin} + i);
    // Conversion writes only the marked spans, and FindExtent takes any nonzero byte for ink, so
    // leftovers of the previous line would widen the extents.
    memset(s_->converted, 0, size_t(c_->pageWidth) * (LastPlane(c_) - FirstPlane(c_) + 1));
    memset(s_->output1, 0, s_->total1);
    // The second lines may be the same buffer as the first, which is then already cleared.
    if (s_->output2 != s_->output1) memset(s_->output2, 0, s_->total2);
    bool blank = blankBand || onPage <= 0;
    int32_t first = 0, last = -1;
    if (!blank) {
      const int32_t step = Step();
      const uint8_t* p = LineStart(i);
      while (first < onPage && White(p + int64_t{step} * first)) ++first;
      if (first == onPage) {
        blank = true;
      } else {
        last = onPage - 1;
        while (White(p + int64_t{step} * last)) --last;
        // Widens the marks to the start of an output byte, so a first mark at 13 with 8 pixels per
        // byte becomes 8. The added pixels are white.
        first = first / c_->pixelsPerByte * c_->pixelsPerByte;
      }
    }
    // The regions are requested by the line's index within the band, not by its page line.
    if (!blank && (c_->flags & kFlagBothKinds)) FetchRegions(c_, &regions_, static_cast<uint32_t>(i), g_.length);
    bool produce = !blank;
    if (blank) {
      HalftoneBlank(y);
    } else {
      if (!Convert(i, first, last, onPage)) return FALSE;
      Halftone(outLength, y);
    }
    if (smoothing) {
      // Checked before smoothing, so that no line below the page enters the smoothing state.
      if (pageLine >= c_->pageHeight) break;
      if (!Smooth(blank, outLength, pageLine, &produce)) return FALSE;
    }
    lastLine = pageLine;
    // Without smoothing, a blank line is halftoned if needed but not produced.
    if (!produce) continue;
    if (pageLine >= c_->pageHeight) break;
    const LineResult r = Produce(pageLine, outLength);
    // Stopping the band is not a failure: the flush check below still runs and the result can be
    // TRUE.
    if (r == LineResult::kStopBand) break;
    if (r == LineResult::kFailed) return FALSE;
  }
  // Lines held back by the delay are flushed when the band is blank or the last page line was
  // reached; otherwise they wait for the next band.
  if (smoothing && (blankBand || lastLine >= c_->pageHeight - 1) && !FlushSmoothing(c_)) return FALSE;
  return TRUE;
}

}  // namespace

BOOL DumpBandStages(DumpContext* c, BYTE* bits, DumpBand* band) {
  if (!c->stages) return FALSE;
  if (band->bitsPerPixel == 8) return BandPath(c, bits, band, 8).Run();
  if (c->colour) return BandPath(c, bits, band, 24).Run();
  // Monochrome 24-bit bands go through the 8-bit path as gray.
  if (band->blank || !bits) return BandPath(c, nullptr, band, 8).Run();
  // The gray weighting below is applied to input format 6 only; a marked band in another format is
  // refused.
  if (c->inputFormat != 6) return FALSE;
  const int64_t grayRow = (int64_t{band->bitmapWidth} + 3) / 4 * 4;
  const int64_t rowBytes = RowBytesOf(band->bitmapWidth, 24);
  // Laid out with the row padding that BandPath computes for 8 bits. The minimum of one byte keeps
  // an empty bitmap from getting a null result that would look like a failed allocation.
  auto* gray = static_cast<BYTE*>(calloc(static_cast<size_t>(std::max<int64_t>(grayRow * band->bitmapHeight, 1)), 1));
  if (!gray) return FALSE;
  for (int32_t y = 0; y < band->height; ++y) {
    const BYTE* src = bits + y * rowBytes;
    BYTE* dst = gray + y * grayRow;
    // The weights 1, 6 and 3 add up to 10, so pure white stays exactly 255 and is still found
    // white. The bytes 10, 20, 30 give 220 / 10 = 22.
    for (int32_t x = 0; x < band->width; ++x, src += 3)
      dst[x] = static_cast<BYTE>((src[0] + 6 * src[1] + 3 * src[2]) / 10);
  }
  // A copy, so that the caller's band keeps its 24 bits per pixel. Only the blank field, which Run
  // may set, is handed back afterwards.
  DumpBand grayBand = *band;
  grayBand.bitsPerPixel = 8;
  const BOOL r = BandPath(c, gray, &grayBand, 8).Run();
  band->blank = grayBand.blank;
  free(gray);
  return r;
}
