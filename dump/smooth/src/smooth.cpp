// Dot smoothing of 2-bit planes. Each slot keeps a ring of 2 x delay + 1
// line records: a line goes in, the line delay lines earlier comes out, so
// that the vertical rule can compare the line it hands back with the lines
// delay above (the oldest in the ring) and delay below (the newest). Both
// rules work on whole bytes with running 32-bit words, four pixels a step;
// the records are allocated once per slot set-up, nothing per line.
#include "smooth.h"

#include <algorithm>
#include <cstring>

#include "planetable.h"

const char kSmVersionTag[] = "TORVANEL_KWSMOOTH_3,33,01,001";

namespace {

constexpr int16_t kOk = 0;
constexpr int16_t kNoMemory = -108;
constexpr int16_t kBad = -128;

// The byte table of flag 0x0100: the plane table never selects it, so it
// is the identity.
struct ByteTable {
  uint8_t map[256];
  constexpr ByteTable() : map() {
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  }
};
constexpr ByteTable kByteTable;

int16_t RecordsOf(int16_t delay) { return static_cast<int16_t>(2 * delay + 1); }

SmLine* RingRecords(SmRing* ring) { return static_cast<SmLine*>(MemLock(&ring->block)); }

void CopyRecord(const SmLine& from, SmLine* to) {
  to->end = from.end;
  to->start = from.start;
  to->bytes = from.bytes;
  if (from.end > from.start) memcpy(to->data + from.start, from.data + from.start, from.end - from.start);
}

void MarkEmpty(SmLine* line) {
  line->end = 0;
  line->start = 0;
}

// Bytes of a line of `width` pixels, cut at the record's size.
int32_t LineBytes(int32_t width) {
  return static_cast<int32_t>(std::min<int64_t>((int64_t{width} + 3) / 4, kSmLineBytes));
}

bool SlotUsable(const SmContext* c, int16_t slot) {
  if (!c || !c->mode || slot < 0 || slot >= kSmSlots) return false;
  if (c->mode == 1 && slot != 0) return false;
  return c->ringExists[slot] != 0;
}

// Writes a record into a caller's line of `bytes` bytes: zeros outside the
// record's data, the data itself or, on odd lines of a slot with the
// horizontal rule, the data transformed. Returns the data end written.
int16_t WriteRecord(const SmLine& record, bool horizontal, uint8_t* line, int32_t bytes) {
  if (record.end <= 0) {
    memset(line, 0, bytes);
    return 0;
  }
  const int32_t end = std::min<int32_t>(record.end, bytes);
  const int32_t start = std::min<int32_t>(std::max<int32_t>(record.start, 0), end);
  memset(line, 0, start);
  memset(line + end, 0, bytes - end);
  if (horizontal) {
    uint8_t out[kSmLineBytes];
    SmHorizontalRule(&record, out);
    memcpy(line + start, out + start, end - start);
  } else {
    memcpy(line + start, record.data + start, end - start);
  }
  return static_cast<int16_t>(end);
}

// Edge map of a record at the bytes [from, to): each bit against the same
// bit of the pixel to its right, zero outside the record's data.
void EdgeMap(const SmLine& line, int32_t from, int32_t to, uint8_t* out) {
  for (int32_t k = from; k < to; ++k) {
    if (k < line.start || k >= line.end) {
      out[k] = 0;
      continue;
    }
    const uint32_t next = k + 1 < line.end ? line.data[k + 1] : 0;
    const uint32_t b = line.data[k];
    out[k] = static_cast<uint8_t>(b ^ (((b << 2) | (next >> 6)) & 0xFF));
  }
}

// The rule of one inner byte: P, N, C, E hold bytes up to k at their low
// end; the result is byte k - 1.
uint8_t VerticalInner(uint32_t P, uint32_t N, uint32_t C, uint32_t E) {
  const uint32_t l = (N >> 4) & (P >> 2) & (C >> 2) & E;
  const uint32_t m = (N << 2) & E & P & C;
  const uint32_t r = N & (P << 2) & E & C;
  const uint32_t g = (C >> 2) & (N >> 2) & (P >> 4) & E;
  const uint32_t D1 = ~((r >> 2) & (l << 2));
  const uint32_t F1 = ~((g << 2) & (m >> 2));
  const uint32_t l1 = l & (D1 >> 2) & ~(l & g) & ~(l & m) & ~(l & r);
  const uint32_t m1 = m & (F1 << 2) & ~(m & r) & ~(l & m) & ~(g & m);
  const uint32_t r1 = r & (D1 << 2) & ~(m & r) & ~(r & g) & ~(l & r);
  const uint32_t g1 = g & (F1 >> 2) & ~(l & g) & ~(r & g) & ~(g & m);
  const uint32_t H1 = ((E ^ l1) | (l1 << 1)) >> 8;
  const uint32_t H2 = (H1 ^ (r1 >> 8)) | (r1 >> 9);
  const uint32_t H3 = (H2 ^ (m1 >> 8)) | (m1 >> 9);
  return static_cast<uint8_t>((H3 ^ (g1 >> 8)) | (g1 >> 7));
}

// The rule of the last byte: E holds a zero byte behind it, P, N, C do not.
uint8_t VerticalLast(uint32_t P, uint32_t N, uint32_t C, uint32_t E) {
  const uint32_t f = (((N >> 2) & 0x3FFFFF & P & C) << 6) & E;
  const uint32_t g = (P << 10) & E & (N << 8) & (C << 8);
  const uint32_t l = ((C & 0x3FFFFF & (P >> 2) & N) << 6) & E;
  const uint32_t m = (N << 10) & E & (P << 8) & (C << 8);
  const uint32_t h = ~((g >> 2) & (f << 2));
  const uint32_t s = ~((l << 2) & (m >> 2));
  const uint32_t f1 = f & (h >> 2) & ~(l & f) & ~(m & f) & ~(g & f);
  const uint32_t l1 = l & (s >> 2) & ~(l & f) & ~(l & g) & ~(l & m);
  const uint32_t m1 = m & (s << 2) & ~(m & g) & ~(m & f) & ~(l & m);
  const uint32_t g1 = g & (h << 2) & ~(m & g) & ~(l & g) & ~(g & f);
  if (f1) E = (E ^ f1) | (f1 << 1);
  if (g1) E = (E ^ g1) | (g1 >> 1);
  if (m1) E = (E ^ m1) | (m1 >> 1);
  if (l1) E = (E ^ l1) | (l1 << 1);
  return static_cast<uint8_t>(E >> 8);
}

// Stores the slot's current line in its ring and puts the delayed line (or
// an empty one while the ring fills) in its place.
void Push(SmContext* c, int16_t slot) {
  SmRing& ring = c->ring[slot];
  SmLine* records = RingRecords(&ring);
  const int16_t n = RecordsOf(c->delay[slot]);
  const int16_t delay = c->delay[slot];
  SmLine& current = c->current[slot];
  const int16_t bytes = current.bytes;
  CopyRecord(current, &records[ring.write]);
  const int16_t newest = ring.write;
  ring.write = static_cast<int16_t>((ring.write + 1) % n);
  const bool vertical = (c->flags[slot] & kSmVertical) != 0;
  if (ring.stored < delay) {
    ++ring.stored;
    MarkEmpty(&current);
    current.bytes = bytes;
    return;
  }
  const SmLine& middle = records[ring.read];
  if (!vertical || ring.stored < 2 * delay) {
    if (vertical) ++ring.stored;
    CopyRecord(middle, &current);
  } else {
    const SmLine& up = records[(ring.read - delay + n) % n];
    SmVerticalRule(&up, &middle, &records[newest], c->work, &current);
  }
  ring.read = static_cast<int16_t>((ring.read + 1) % n);
}

}  // namespace

void SmHorizontalRule(const SmLine* in, uint8_t* out) {
  const int32_t start = in->start, end = in->end;
  for (int32_t k = start; k < end; ++k) {
    const uint32_t prev = k > start ? in->data[k - 1] : 0;
    const uint32_t next = k + 1 < end ? in->data[k + 1] : 0;
    const uint32_t w = prev << 16 | uint32_t{in->data[k]} << 8 | next;
    // A bit whose pixel's neighbours on both sides carry it too moves to the
    // half-pixel bits beside it.
    const uint32_t h = w & (w << 2) & (w >> 2);
    out[k] = static_cast<uint8_t>((((w & ~h) | (h << 1) | (h >> 1)) >> 8) & 0xFF);
  }
}

void SmVerticalRule(const SmLine* up, const SmLine* middle, const SmLine* down, SmLine* edges, SmLine* out) {
  CopyRecord(*middle, out);
  if (up->end <= 0 || middle->end <= 0 || down->end <= 0) return;
  const int32_t start = middle->start, end = middle->end;
  uint8_t* xu = edges[0].data;
  uint8_t* xm = edges[1].data;
  uint8_t* xd = edges[2].data;
  EdgeMap(*up, start, end, xu);
  EdgeMap(*middle, start, end, xm);
  EdgeMap(*down, start, end, xd);
  const uint8_t* m = middle->data;
  uint32_t P = xu[start], N = xd[start], C = xm[start], E = m[start];
  for (int32_t k = start + 1; k < end; ++k) {
    P = P << 8 | xu[k];
    N = N << 8 | xd[k];
    C = C << 8 | xm[k];
    E = E << 8 | m[k];
    if (!xm[k - 1] || !(P & 0x3FFC0) || !(N & 0x3FFC0)) continue;  // the copy already holds byte k - 1
    out->data[k - 1] = VerticalInner(P, N, C, E);
  }
  out->data[end - 1] = VerticalLast(P, N, C, E << 8);
}

int16_t SmCreate(SmContext** context) {
  if (!context) return kBad;
  *context = nullptr;
  MemHandle h = MemAlloc(sizeof(SmContext));
  if (MemIsEmpty(&h)) return kNoMemory;
  auto* c = static_cast<SmContext*>(MemLock(&h));
  c->self = h;
  c->planeCount = 4;
  c->bytesPerLine = 1;
  *context = c;
  return kOk;
}

int16_t SmSetupSlot(int16_t slot, int16_t delay, uint16_t flags, SmContext* c) {
  if (!c || (flags & ~kSmAllFlags) || slot < 0 || slot >= kSmSlots || slot > c->planeCount || delay < 0 ||
      delay > kSmWindow)
    return kBad;
  c->flushed[slot] = 0;
  memset(c->window[slot], 0, sizeof c->window[slot]);
  c->windowCount[slot] = 0;
  SmRing& ring = c->ring[slot];
  const int16_t n = RecordsOf(delay);
  if (c->ringExists[slot] && c->delay[slot] != delay) {
    MemFree(&ring.block);
    c->ringExists[slot] = 0;
  }
  c->delay[slot] = delay;
  c->flags[slot] = flags;
  if (!c->ringExists[slot]) {
    ring.block = MemAlloc(static_cast<uint32_t>(n) * sizeof(SmLine));
    if (MemIsEmpty(&ring.block)) return kNoMemory;
    c->ringExists[slot] = 1;
  }
  ring.write = ring.read = ring.stored = 0;
  SmLine* records = RingRecords(&ring);
  for (int16_t i = 0; i < n; ++i) {
    MarkEmpty(&records[i]);
    records[i].bytes = 0;
  }
  MarkEmpty(&c->current[slot]);
  return kOk;
}

int16_t SmInit(const PrintModeRecord* printMode, SmContext* c) {
  if (!printMode || !c) return kBad;
  c->mode = 0;
  const int32_t version = PmtGetVersion(printMode);
  if (version < 0) return static_cast<int16_t>(version);
  if (PmtLayoutOf(version) < 0) return kBad;
  PlaneTable table;
  int16_t s = PmtRead(printMode, &table);
  if (s) return s;
  const int16_t planes =
      printMode->layoutKind == 256 ? 1 : static_cast<int16_t>(std::min<uint32_t>(table.planeCount, 8));
  c->planeCount = planes;
  c->bytesPerLine = static_cast<int16_t>((int32_t{printMode->pageWidth} + 3) / 4);
  static const int16_t kOne[] = {0}, kFour[] = {0, 1, 3, 2}, kSix[] = {0, 1, 3, 2, 6, 5},
                       kSeven[] = {0, 1, 3, 2, 4, 6, 5};
  const int16_t* slots = nullptr;
  int count = 0;
  switch (planes) {
    case 1:
      slots = kOne, count = 1;
      break;
    case 4:
      slots = kFour, count = 4;
      break;
    case 6:
      slots = kSix, count = 6;
      break;
    case 7:
      slots = kSeven, count = 7;
      break;
    default:
      break;
  }
  bool any = false;
  for (int slot = 0; slot < kSmSlots; ++slot) {
    const uint32_t f = table.planes[kSmSlotPlane[slot]].flags;
    c->flags[slot] = static_cast<uint16_t>(((f & 1) ? kSmVertical : 0) | ((f & 2) ? kSmHorizontal : 0));
  }
  for (int i = 0; i < count; ++i) any = any || c->flags[slots[i]] != 0;
  // Other plane counts have no slot set: smoothing stays off for them.
  if (!any || !count) return 0;
  for (int i = 0; i < count; ++i) {
    s = SmSetupSlot(slots[i], 2, c->flags[slots[i]], c);
    if (s) return s;
  }
  c->mode = planes;
  return planes;
}

int16_t SmProcessLine(uint8_t* line, int16_t slot, int32_t width, int32_t left, int32_t right, SmContext* c) {
  if (!SlotUsable(c, slot) || !line || width < 0 || left < 0 || right < 0) return kBad;
  const int32_t bytes = LineBytes(width);
  const int16_t delay = c->delay[slot];
  SmLine& current = c->current[slot];
  // The first blank pixel on the right; a line without data between the
  // margins is blank.
  const int64_t rightEdge = int64_t{width} - right;
  const bool blank = left >= width || rightEdge <= left || int64_t{left} / 4 >= bytes;
  if (blank) {
    bool held = false;
    for (int i = 0; i < c->windowCount[slot]; ++i) held = held || c->window[slot][i] != 0;
    if (!held || delay < 1) {
      ++c->lineCounter[slot];
      return 0;
    }
    MarkEmpty(&current);
  } else {
    // Margins: a partial byte and two bytes beyond it on each side; never
    // before byte 0 nor past the line's bytes.
    const int32_t lb = left / 4;
    line[lb] &= static_cast<uint8_t>(0xFF >> (2 * (left % 4)));
    for (int32_t k = std::max(lb - 2, 0); k < lb; ++k) line[k] = 0;
    const int64_t rb = rightEdge / 4;
    if (rb < bytes) {
      line[rb] &= static_cast<uint8_t>(~(0xFF >> (2 * (rightEdge % 4))));
      for (int64_t k = rb + 1; k < std::min<int64_t>(rb + 3, bytes); ++k) line[k] = 0;
    }
    const int32_t start = left >= 12 ? left / 4 - 2 : 0;
    const int32_t end = static_cast<int32_t>(std::min<int64_t>((rightEdge + 3) / 4 + 2, bytes));
    if (c->flags[slot] & kSmTranslate) {
      for (int32_t k = start; k < end; ++k) current.data[k] = kByteTable.map[line[k]];
    } else {
      memcpy(current.data + start, line + start, end - start);
    }
    current.start = static_cast<int16_t>(start);
    current.end = static_cast<int16_t>(end);
  }
  current.bytes = static_cast<int16_t>(bytes);
  const int16_t incomingEnd = current.end;
  Push(c, slot);
  const bool horizontal = (c->flags[slot] & kSmHorizontal) && (c->lineCounter[slot] & 1);
  const int16_t result = WriteRecord(current, horizontal, line, bytes);
  ++c->lineCounter[slot];
  if (delay > 0) {
    int16_t* window = c->window[slot];
    if (c->windowCount[slot] == delay) {
      memmove(window, window + 1, (delay - 1) * sizeof *window);
      --c->windowCount[slot];
    }
    window[c->windowCount[slot]++] = incomingEnd;
  }
  return result;
}

int16_t SmFlushLine(uint8_t* line, int16_t slot, int32_t width, SmContext* c) {
  if (!SlotUsable(c, slot) || !line || width < 0) return kBad;
  const int16_t delay = c->delay[slot];
  if (c->flushed[slot] >= delay || static_cast<uint32_t>(c->flushed[slot]) >= c->lineCounter[slot]) return -1;
  ++c->flushed[slot];
  SmRing& ring = c->ring[slot];
  const int16_t n = RecordsOf(delay);
  if (c->lineCounter[slot] > 1 && ring.read == 0 && ring.write == 1) {
    ring.read = static_cast<int16_t>(n - 1);
    ring.write = 2 % n;
  }
  const SmLine& held = RingRecords(&ring)[ring.read];
  ring.read = static_cast<int16_t>((ring.read + 1) % n);
  ring.write = static_cast<int16_t>((ring.write + 1) % n);
  if (held.end <= 0) return 0;
  const bool horizontal = (c->flags[slot] & kSmHorizontal) && (c->lineCounter[slot] & 1);
  WriteRecord(held, horizontal, line, LineBytes(width));
  const int32_t covered = static_cast<int32_t>(((int64_t{width} + 7) / 4) & ~int64_t{1});
  return static_cast<int16_t>(std::min<int32_t>(held.bytes, covered));
}

void SmDestroy(SmContext* c) {
  if (!c) return;
  for (int slot = 0; slot < kSmSlots; ++slot) MemFree(&c->ring[slot].block);
  MemHandle h = c->self;
  MemFree(&h);
}
