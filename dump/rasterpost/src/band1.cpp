// The entry of DmpFunction (argument and band checks, a change of depth,
// dispatch by depth), the whole path of 1-bit bands, and the producer that
// hands each output line to the output module and writes what it returns.
//
// A 1-bit band stores set bits as white; each row's words are inverted in
// place so that ink is a set bit, then every output line (a row, or for a
// rotated page a column of the band) is copied into the line buffer at the
// left offset and produced when it holds ink.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "context.h"

namespace {

int64_t RowBytes(int64_t bitmapWidth, uint16_t bits) {
  if (bits == 24) return (bitmapWidth * 3 + 3) / 4 * 4;
  if (bits == 8) return (bitmapWidth + 3) / 4 * 4;
  return ((bitmapWidth + 7) / 8 + 3) / 4 * 4;
}

// A band is read only within its bitmap: sizes that are negative, exceed
// the bitmap or give a row size beyond 32 bits are refused before any byte
// is touched.
bool BandFits(const DumpBand* b) {
  if (b->width < 0 || b->height < 0 || b->bitmapWidth < 0 || b->bitmapHeight < 0) return false;
  if (b->width > b->bitmapWidth || b->height > b->bitmapHeight) return false;
  if (b->bitsPerPixel != 1 && b->bitsPerPixel != 8 && b->bitsPerPixel != 24) return false;
  return RowBytes(b->bitmapWidth, b->bitsPerPixel) <= INT32_MAX;
}

inline bool Bit(const BYTE* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void SetBit(BYTE* line, int32_t x) { line[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7)); }

uint64_t Load64(const BYTE* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// First and last set pixel below `length`; false when none. Bits at and
// past `length` are never set in the line buffer.
bool MarkExtent(const BYTE* line, int32_t length, int32_t* first, int32_t* last) {
  const int32_t bytes = (length + 7) / 8;
  int32_t i = 0;
  while (i + 8 <= bytes && !Load64(line + i)) i += 8;
  while (i < bytes && !line[i]) ++i;
  if (i == bytes) return false;
  *first = i * 8 + __builtin_clz(line[i]) - 24;
  int32_t j = bytes;
  while (j - 8 >= i && !Load64(line + j - 8)) j -= 8;
  while (!line[j - 1]) --j;
  *last = (j - 1) * 8 + 7 - __builtin_ctz(line[j - 1]);
  return true;
}

// Copies bits 0 to n - 1 of `src` to bits at..at + n - 1 of the zeroed line,
// a byte at a time; the bytes written end within (at + n + 7) / 8 + 1.
void CopyBits(const BYTE* src, int32_t n, BYTE* line, int32_t at) {
  BYTE* d = line + at / 8;
  const int shift = at % 8;
  const int32_t full = n / 8, rest = n % 8;
  if (shift == 0) {
    memcpy(d, src, static_cast<size_t>(full));
    if (rest) d[full] = static_cast<BYTE>(src[full] & (0xFF << (8 - rest)));
    return;
  }
  for (int32_t j = 0; j < full; ++j) {
    d[j] |= static_cast<BYTE>(src[j] >> shift);
    d[j + 1] = static_cast<BYTE>(src[j] << (8 - shift));
  }
  if (rest) {
    const BYTE b = static_cast<BYTE>(src[full] & (0xFF << (8 - rest)));
    d[full] |= static_cast<BYTE>(b >> shift);
    d[full + 1] = static_cast<BYTE>(b << (8 - shift));
  }
}

}  // namespace

bool AllocateBandBuffers(DumpContext* c) {
  c->lineBytes = static_cast<uint32_t>((c->pageWidth + c->pixelsPerByte - 1) / c->pixelsPerByte);
  c->lineBuffer = static_cast<BYTE*>(calloc(c->lineBytes + 4, 1));
  if (!c->lineBuffer) return false;
  return !c->stages || AllocateStageBuffers(c);
}

void ReleaseBandBuffers(DumpContext* c) {
  free(c->lineBuffer);
  c->lineBuffer = nullptr;
  c->lineBytes = 0;
}

LineResult ProduceLine(DumpContext* c, int32_t pageLine, OutputRasterLine* line) {
  // Page lines run from 0 to the page height - 1.
  if (pageLine >= c->pageHeight) return LineResult::kStopBand;
  if (pageLine < 0) return LineResult::kDone;
  if (!(c->flags & kFlagPageOpen)) return LineResult::kFailed;
  line->lineNumber = pageLine;
  OutputChunkList* list = nullptr;
  if (c->output->produce(&c->outputSlot, line, &list) != 0) return LineResult::kFailed;
  bool written = WriteChunkList(c, list);
  if (c->output->complete(&c->outputSlot, list) < 0) return LineResult::kFailed;
  return written ? LineResult::kDone : LineResult::kFailed;
}

BOOL DumpOneBitBand(DumpContext* c, BYTE* bits, DumpBand* band) {
  if (band->blank || !bits) return TRUE;
  const int64_t rowBytes = RowBytes(band->bitmapWidth, 1);
  for (int32_t y = 0; y < band->height; ++y) {
    BYTE* row = bits + y * rowBytes;
    for (int64_t i = 0; i + 4 <= rowBytes; i += 4) {
      uint32_t w;
      memcpy(&w, row + i, 4);
      w = ~w;
      memcpy(row + i, &w, 4);
    }
  }
  const bool rotated = (c->orientation & 1) != 0;
  const int32_t lines = rotated ? band->width : band->height;
  const int32_t bandLength = rotated ? band->height : band->width;
  const int64_t lengthWide = std::min<int64_t>(int64_t{c->leftOffset} + bandLength, c->pageWidth);
  const int32_t length = static_cast<int32_t>(lengthWide);
  const int32_t origin = rotated ? band->xOrigin : band->yOrigin;
  // An unrotated, unmirrored line is the row itself, moved to the left offset.
  const bool straight = !rotated && !c->direction && c->leftOffset >= 0;
  const int32_t straightBits =
      straight ? static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(bandLength, lengthWide - c->leftOffset)))
               : 0;
  // Only the band's lines that land on the page are built: a line costs the
  // page's width, so a long band far past the page would otherwise cost its
  // line count times the page width for lines nothing is produced from.
  const int64_t firstOnPage = int64_t{c->topOffset} + origin;
  const int32_t from = static_cast<int32_t>(std::clamp<int64_t>(-firstOnPage, 0, lines));
  const int32_t to = static_cast<int32_t>(std::clamp<int64_t>(int64_t{c->pageHeight} - firstOnPage, from, lines));
  for (int32_t i = from; i < to; ++i) {
    memset(c->lineBuffer, 0, c->lineBytes);
    if (straight) {
      CopyBits(bits + i * rowBytes, straightBits, c->lineBuffer, c->leftOffset);
    } else {
      for (int32_t k = 0; k < bandLength; ++k) {
        const int64_t x = int64_t{c->leftOffset} + k;
        if (x >= length) break;
        bool set;
        if (rotated) {
          const int32_t row = c->direction ? k : band->height - 1 - k;
          set = Bit(bits + row * rowBytes, i);
        } else {
          set = Bit(bits + i * rowBytes, c->direction ? band->width - 1 - k : k);
        }
        if (set) SetBit(c->lineBuffer, static_cast<int32_t>(x));
      }
    }
    int32_t first, last;
    if (length <= 0 || !MarkExtent(c->lineBuffer, length, &first, &last)) continue;
    const int64_t pageLine = int64_t{c->topOffset} + origin + i;
    if (pageLine >= c->pageHeight) break;
    if (pageLine < 0) continue;
    OutputRasterLine line{};
    OutputSlot& s = line.slots[0];
    s.data = c->lineBuffer;
    s.length = static_cast<uint16_t>(length);
    if (!(c->flags & kFlagSmoothing)) {
      s.leftBlank = static_cast<uint16_t>(first);
      s.rightBlank = static_cast<uint16_t>(length - last - 1);
    }
    LineResult r = ProduceLine(c, static_cast<int32_t>(pageLine), &line);
    if (r == LineResult::kStopBand) break;
    if (r == LineResult::kFailed) return FALSE;
  }
  return TRUE;
}

TL_EXPORT BOOL WINAPI DmpFunction(BYTE* bits, DumpContext* c, DumpBand* band) {
  if (!c || !band || (!bits && !band->blank) || !BandFits(band)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((c->flags & kFlagDepthChange) && band->bitsPerPixel != c->currentDepth) {
    ReleaseBandBuffers(c);
    CloseBandStages(c);
    bool ok;
    if (band->bitsPerPixel == 1) {
      c->layoutBits = 1;
      c->layoutPlanes = 1;
      c->pixelsPerByte = 8;
      ok = true;
    } else {
      ok = OpenBandStages(c);
    }
    if (!ok || !AllocateBandBuffers(c)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Stages opened inside an open page start that page at once.
    if (c->stages && (c->flags & kFlagPageOpen) && !StartBandStagesPage(c)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    c->flags &= ~kFlagDepthChange;
    c->currentDepth = band->bitsPerPixel;
  }
  switch (band->bitsPerPixel) {
    case 1:
      return DumpOneBitBand(c, bits, band);
    case 8:
    case 24:
      return DumpBandStages(c, bits, band);
    default:
      return FALSE;
  }
}
