// The smoothing stage: the delay and the blank-line rule, the margins, the
// two rules against bit-by-bit references, flushes, the slot and plane-count
// checks and SmInit over small plane tables.
#include "smooth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "tbl_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A context with slots set up as SmInit sets them for `planes` planes.
struct Ctx {
  SmContext* c = nullptr;
  Ctx(int16_t planes, uint16_t flags, int16_t delay = 2) {
    EXPECT_EQ(SmCreate(&c), 0);
    c->planeCount = planes;
    for (int16_t s = 0; s < kSmSlots && s <= planes; ++s) {
      if (planes == 1 && s != 0) continue;
      EXPECT_EQ(SmSetupSlot(s, delay, flags, c), 0);
    }
    c->mode = planes;
  }
  ~Ctx() { SmDestroy(c); }
};

// ---- bit-by-bit references ----

int Bit(const Bytes& d, int64_t p) {
  if (p < 0 || p >= static_cast<int64_t>(d.size()) * 8) return 0;
  return (d[p / 8] >> (7 - p % 8)) & 1;
}

// The horizontal rule on data bytes [start, end): a bit whose left and right
// neighbour pixels carry the same bit is cleared and the bits beside it set.
Bytes HorizontalReference(const Bytes& line, int start, int end) {
  Bytes in(line.size(), 0);
  for (int k = start; k < end; ++k) in[k] = line[k];
  const int64_t lo = int64_t{start} * 8, hi = int64_t{end} * 8;
  auto bit = [&](int64_t p) { return p >= lo && p < hi ? Bit(in, p) : 0; };
  auto h = [&](int64_t p) { return bit(p) & bit(p - 2) & bit(p + 2); };
  Bytes out(line.size(), 0);
  for (int64_t p = lo; p < hi; ++p) {
    int v = (bit(p) & !h(p)) | h(p - 1) | h(p + 1);
    if (v) out[p / 8] |= static_cast<uint8_t>(0x80 >> (p % 8));
  }
  return out;
}

// The vertical rule with every word built afresh for each byte from the
// four bytes it holds (none before the middle line's start), every bit of
// the edge maps taken from the pixel bits, the formulas as the rule gives
// them.
struct RefLine {
  int start = 0, end = 0;
  Bytes data;
};
uint32_t EdgeByte(const RefLine& l, int k) {
  if (k < l.start || k >= l.end) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const int64_t p = int64_t{k} * 8 + i;
    const int right = p + 2 < int64_t{l.end} * 8 ? Bit(l.data, p + 2) : 0;
    v |= static_cast<uint32_t>(Bit(l.data, p) ^ right) << (7 - i);
  }
  return v;
}
uint32_t Word(int from, int k, const std::function<uint32_t(int)>& byteAt) {
  uint32_t w = 0;
  for (int j = k - 3; j <= k; ++j) w = w << 8 | (j >= from ? byteAt(j) : 0);
  return w;
}
Bytes VerticalReference(const RefLine& u, const RefLine& m, const RefLine& d) {
  Bytes out = m.data;
  if (!u.end || !m.end || !d.end) return out;
  auto xu = [&](int k) { return EdgeByte(u, k); };
  auto xd = [&](int k) { return EdgeByte(d, k); };
  auto xm = [&](int k) { return EdgeByte(m, k); };
  auto em = [&](int k) { return uint32_t{m.data[k]}; };
  for (int k = m.start + 1; k < m.end; ++k) {
    uint32_t P = Word(m.start, k, xu), N = Word(m.start, k, xd), C = Word(m.start, k, xm), E = Word(m.start, k, em);
    if (!xm(k - 1) || !(P & 0x3FFC0) || !(N & 0x3FFC0)) continue;
    uint32_t l = (N >> 4) & (P >> 2) & (C >> 2) & E;
    uint32_t mm = (N << 2) & E & P & C;
    uint32_t r = N & (P << 2) & E & C;
    uint32_t g = (C >> 2) & (N >> 2) & (P >> 4) & E;
    uint32_t D1 = ~((r >> 2) & (l << 2)), F1 = ~((g << 2) & (mm >> 2));
    uint32_t l1 = l & (D1 >> 2) & ~(l & g) & ~(l & mm) & ~(l & r);
    uint32_t m1 = mm & (F1 << 2) & ~(mm & r) & ~(l & mm) & ~(g & mm);
    uint32_t r1 = r & (D1 << 2) & ~(mm & r) & ~(r & g) & ~(l & r);
    uint32_t g1 = g & (F1 >> 2) & ~(l & g) & ~(r & g) & ~(g & mm);
    uint32_t H1 = ((E ^ l1) | (l1 << 1)) >> 8;
    uint32_t H2 = (H1 ^ (r1 >> 8)) | (r1 >> 9);
    uint32_t H3 = (H2 ^ (m1 >> 8)) | (m1 >> 9);
    out[k - 1] = static_cast<uint8_t>((H3 ^ (g1 >> 8)) | (g1 >> 7));
  }
  const int k = m.end - 1;
  uint32_t P = Word(m.start, k, xu), N = Word(m.start, k, xd), C = Word(m.start, k, xm);
  uint32_t E = Word(m.start, k, em) << 8;
  uint32_t f = (((N >> 2) & 0x3FFFFF & P & C) << 6) & E;
  uint32_t g = (P << 10) & E & (N << 8) & (C << 8);
  uint32_t l = ((C & 0x3FFFFF & (P >> 2) & N) << 6) & E;
  uint32_t mm = (N << 10) & E & (P << 8) & (C << 8);
  uint32_t h = ~((g >> 2) & (f << 2)), s = ~((l << 2) & (mm >> 2));
  uint32_t f1 = f & (h >> 2) & ~(l & f) & ~(mm & f) & ~(g & f);
  uint32_t l1 = l & (s >> 2) & ~(l & f) & ~(l & g) & ~(l & mm);
  uint32_t m1 = mm & (s << 2) & ~(mm & g) & ~(mm & f) & ~(l & mm);
  uint32_t g1 = g & (h << 2) & ~(mm & g) & ~(l & g) & ~(g & f);
  if (f1) E = (E ^ f1) | (f1 << 1);
  if (g1) E = (E ^ g1) | (g1 >> 1);
  if (m1) E = (E ^ m1) | (m1 >> 1);
  if (l1) E = (E ^ l1) | (l1 << 1);
  out[k] = static_cast<uint8_t>(E >> 8);
  return out;
}

SmLine* NewLine(const RefLine& r) {
  auto* l = new SmLine{};
  l->start = static_cast<int16_t>(r.start);
  l->end = static_cast<int16_t>(r.end);
  l->bytes = static_cast<int16_t>(r.data.size());
  memcpy(l->data, r.data.data(), r.data.size());
  return l;
}

// A line of `bytes` bytes with data in [start, end), dense in 2-bit values
// so that equal neighbours are common.
RefLine RandomLine(std::mt19937& rng, int bytes, int start, int end) {
  RefLine r;
  r.start = start;
  r.end = end;
  r.data.assign(bytes, 0);
  const uint8_t patterns[] = {0x00, 0xFF, 0xAA, 0x55, 0x3C, 0xC3, 0xF0, 0x0F};
  for (int k = start; k < end; ++k) r.data[k] = rng() % 3 ? patterns[rng() % 8] : static_cast<uint8_t>(rng());
  return r;
}

// ---- the rules ----

TEST(SmoothRules, HorizontalAgainstReference) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const int bytes = 1 + rng() % 40;
    const int start = rng() % bytes, end = start + 1 + rng() % (bytes - start);
    RefLine r = RandomLine(rng, bytes, start, end);
    std::unique_ptr<SmLine> line(NewLine(r));
    uint8_t out[kSmLineBytes] = {};
    SmHorizontalRule(line.get(), out);
    Bytes want = HorizontalReference(r.data, start, end);
    for (int k = start; k < end; ++k) ASSERT_EQ(out[k], want[k]) << "round " << round << " byte " << k;
  }
}

TEST(SmoothRules, VerticalAgainstReference) {
  std::mt19937 rng(11);
  auto edges = std::make_unique<SmLine[]>(3);
  int acted = 0;
  for (int round = 0; round < 600; ++round) {
    const int bytes = 2 + rng() % 30;
    auto pick = [&](RefLine* l) {
      const int start = rng() % bytes, end = start + 1 + rng() % (bytes - start);
      *l = RandomLine(rng, bytes, start, end);
    };
    RefLine u, m, d;
    pick(&u), pick(&m), pick(&d);
    if (round % 3 == 0) d = u;  // repeated lines around the middle are where the rule acts
    std::unique_ptr<SmLine> lu(NewLine(u)), lm(NewLine(m)), ld(NewLine(d));
    auto out = std::make_unique<SmLine>();
    SmVerticalRule(lu.get(), lm.get(), ld.get(), edges.get(), out.get());
    Bytes want = VerticalReference(u, m, d);
    ASSERT_EQ(out->start, m.start);
    ASSERT_EQ(out->end, m.end);
    for (int k = m.start; k < m.end; ++k) {
      ASSERT_EQ(out->data[k], want[k]) << "round " << round << " byte " << k;
      acted += out->data[k] != m.data[k];
    }
  }
  EXPECT_GT(acted, 0) << "the random lines never made the rule act";
}

// Hand-derived vectors of the vertical rule. The middle line is 0x00 0xC0
// (one full dot at pixel 4); its edge map is 0x03 0xC0.
// - Above and below empty: the rule needs all three lines; M is copied.
// - Above and below equal to M: at k = 1 the words are P = N = C = 0x03C0,
//   E = 0x00C0; l = 0x3C & 0xF0 & 0xF0 & 0xC0 = 0, m = 0x0F00 & 0x00C0 = 0,
//   r = 0x03C0 & 0x0F00 & 0x00C0 = 0, g = 0xF0 & 0xF0 & 0x3C & 0xC0 = 0, so
//   byte 0 = E >> 8 = 0x00. Last byte, E = 0xC000: f = (0xF0 & 0x03C0) << 6
//   & E = 0x3000 & 0xC000 = 0, g = 0xF0000 & 0xC000 = 0, l = (0x03C0 & 0xF0)
//   << 6 & E = 0, m = 0xF0000 & 0xC000 = 0: byte 1 = 0xC0, M is copied.
// - Above 0xC0 0x00 (edge map 0xC0 0x00), below 0x00 0x03 (edge map 0x00
//   0x0F): at k = 1, N = 0x000F and N & 0x3FFC0 = 0, byte 0 is copied; last
//   byte: f needs N >> 2 & P = 0x3 & 0xC000 = 0, g needs N << 8 & E = 0x0F00
//   & 0xC000 = 0, l needs C & P >> 2 = 0x03C0 & 0x3000 = 0, m needs N << 10
//   & E = 0x3C00 & 0xC000 = 0: M is copied.
TEST(SmoothRules, VerticalHandDerived) {
  auto edges = std::make_unique<SmLine[]>(3);
  struct Case {
    Bytes up, down;
    Bytes out;
  } cases[] = {
      {{0x00, 0x00}, {0x00, 0x00}, {0x00, 0xC0}},
      {{0x00, 0xC0}, {0x00, 0xC0}, {0x00, 0xC0}},
      {{0xC0, 0x00}, {0x00, 0x03}, {0x00, 0xC0}},
  };
  for (const Case& c : cases) {
    RefLine m{0, 2, {0x00, 0xC0}};
    RefLine u{0, c.up == Bytes{0, 0} ? 0 : 2, c.up}, d{0, c.down == Bytes{0, 0} ? 0 : 2, c.down};
    std::unique_ptr<SmLine> lu(NewLine(u)), lm(NewLine(m)), ld(NewLine(d));
    auto out = std::make_unique<SmLine>();
    SmVerticalRule(lu.get(), lm.get(), ld.get(), edges.get(), out.get());
    EXPECT_EQ(Bytes(out->data, out->data + 2), c.out);
    EXPECT_EQ(Bytes(out->data, out->data + 2), VerticalReference(u, m, d));
  }
}

// ---- the line path ----

Bytes Process(SmContext* c, int16_t slot, Bytes line, int32_t width, int32_t left, int32_t right, int16_t* result) {
  *result = SmProcessLine(line.data(), slot, width, left, right, c);
  return line;
}

TEST(SmoothLines, DelayAndEdgeCases) {
  Ctx x(4, 0);
  const int32_t width = 40;  // 10 bytes
  Bytes lines[3];
  for (int i = 0; i < 3; ++i) lines[i] = Bytes(10, static_cast<uint8_t>(0x11 * (i + 1)));
  int16_t r;
  EXPECT_EQ(Process(x.c, 0, lines[0], width, 0, 0, &r), Bytes(10, 0)) << "the first line comes back as zeros";
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Process(x.c, 0, lines[1], width, 0, 0, &r), Bytes(10, 0)) << "so does the second";
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Process(x.c, 0, lines[2], width, 0, 0, &r), lines[0]) << "the third call returns the first line";
  EXPECT_EQ(r, 10);
  // Another slot keeps its own delay.
  EXPECT_EQ(Process(x.c, 1, lines[2], width, 0, 0, &r), Bytes(10, 0));
}

TEST(SmoothLines, HorizontalRuleOnOddLines) {
  Ctx x(4, kSmHorizontal);
  // Pixels 2, 2, 2 then blank: bits 10 10 10 00.
  const Bytes dots = {0xA8, 0x00};
  int16_t r;
  std::vector<Bytes> outs;
  for (int i = 0; i < 6; ++i) outs.push_back(Process(x.c, 0, dots, 8, 0, 0, &r));
  // Lines come out at calls 2 to 5; calls 3 and 5 are odd and move the
  // middle dot's high bit to its half-pixel neighbours: 3, 1, 2.
  EXPECT_EQ(outs[2], dots) << "an even line is untouched";
  EXPECT_EQ(outs[3], (Bytes{0xD8, 0x00})) << "3, 1, 2 on an odd line";
  EXPECT_EQ(outs[4], dots);
  EXPECT_EQ(outs[5], (Bytes{0xD8, 0x00}));
}

TEST(SmoothLines, BlankLines) {
  Ctx x(4, kSmVertical | kSmHorizontal);
  const Bytes ink(10, 0xFF), none(10, 0);
  int16_t r;
  Process(x.c, 0, ink, 40, 0, 0, &r);
  // A blank line after a line with data still goes through the ring.
  Process(x.c, 0, none, 40, 40, 0, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Process(x.c, 0, none, 40, 40, 0, &r), ink) << "the data line comes out two calls later";
  EXPECT_EQ(r, 10);
  const int16_t stored = x.c->ring[0].stored, write = x.c->ring[0].write;
  const uint32_t counter = x.c->lineCounter[0];
  // Now the last two lines were blank: the next blank line is dropped
  // without output and without touching the ring.
  Bytes marker(10, 0x5A);
  EXPECT_EQ(Process(x.c, 0, marker, 40, 40, 0, &r), marker);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(x.c->ring[0].stored, stored);
  EXPECT_EQ(x.c->ring[0].write, write);
  EXPECT_EQ(x.c->lineCounter[0], counter + 1) << "a dropped line still counts";
}

TEST(SmoothLines, WidthsAndMargins) {
  // Widths 0, 24476 (6119 bytes) and 24477 or more (cut to 6120 bytes).
  struct Case {
    int32_t width;
    int16_t end;
  } cases[] = {{0, 0}, {4, 1}, {24476, 6119}, {24477, 6120}, {24480, 6120}, {30000, 6120}};
  for (const Case& c : cases) {
    Ctx x(4, 0);
    Bytes line(6200, 0xFF);
    int16_t r = 0;
    for (int i = 0; i < 3; ++i) {
      Bytes in(6200, 0xFF);
      Bytes out = Process(x.c, 0, in, c.width, 0, 0, &r);
      if (i == 2) {
        EXPECT_EQ(r, c.end) << c.width;
        for (size_t k = c.end; k < out.size(); ++k) ASSERT_EQ(out[k], 0xFF) << "written past the line at " << k;
      }
    }
  }
}

TEST(SmoothLines, MarginBlanking) {
  // Left and right margins of 0 to 11 and at the width: the margin pixels
  // come back blank, the data pixels whole; with ASan nothing is touched
  // outside the line (the line buffers are exactly the line's bytes).
  const int32_t width = 48;  // 12 bytes
  std::vector<int> margins = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, width - 1, width};
  for (int left : margins) {
    for (int right : margins) {
      Ctx x(4, 0);
      int16_t r = 0;
      std::vector<uint8_t> out;
      for (int i = 0; i < 3; ++i) {
        auto* line = new uint8_t[12];
        memset(line, 0xFF, 12);
        r = SmProcessLine(line, 0, width, left, right, x.c);
        out.assign(line, line + 12);
        delete[] line;
      }
      ASSERT_GE(r, 0);
      if (left + right >= width) {
        EXPECT_EQ(r, 0) << left << " " << right;
        continue;
      }
      for (int p = 0; p < width; ++p) {
        const int v = (out[p / 4] >> (6 - 2 * (p % 4))) & 3;
        const bool data = p >= left && p < width - right;
        ASSERT_EQ(v, data ? 3 : 0) << "left " << left << " right " << right << " pixel " << p;
      }
    }
  }
}

TEST(SmoothLines, FlushAfterSomeLines) {
  struct Case {
    int lines;
    std::vector<int> flushes;  // results of the flush calls until -1
  } cases[] = {{0, {-1}}, {1, {2, -1}}, {2, {2, 2, -1}}, {9, {2, 2, -1}}};
  for (const Case& c : cases) {
    Ctx x(4, 0);
    int16_t r;
    std::vector<Bytes> in;
    for (int i = 0; i < c.lines; ++i) {
      in.push_back(Bytes(2, static_cast<uint8_t>(0x10 + i)));
      Process(x.c, 0, in.back(), 8, 0, 0, &r);
    }
    std::vector<int> got;
    std::vector<Bytes> flushed;
    for (int i = 0; i < 4; ++i) {
      Bytes line(2, 0);
      int16_t f = SmFlushLine(line.data(), 0, 8, x.c);
      got.push_back(f);
      if (f < 0) break;
      flushed.push_back(line);
    }
    EXPECT_EQ(got, c.flushes) << c.lines << " lines";
    // The flushed lines are the last ones not yet handed back, in order.
    for (size_t i = 0; i < flushed.size(); ++i) {
      const int expected = c.lines - static_cast<int>(flushed.size()) + static_cast<int>(i);
      EXPECT_EQ(flushed[i], in[expected]) << c.lines << " lines, flush " << i;
    }
  }
}

TEST(SmoothLines, SlotsDelaysAndPlaneCounts) {
  SmContext* c = nullptr;
  ASSERT_EQ(SmCreate(&c), 0);
  EXPECT_EQ(c->planeCount, 4);
  EXPECT_EQ(c->bytesPerLine, 1);
  uint8_t line[4] = {};
  EXPECT_EQ(SmProcessLine(line, 0, 16, 0, 0, c), -128) << "smoothing is off until a set-up";
  c->planeCount = 7;
  struct Case {
    int16_t slot, delay;
    uint16_t flags;
    int16_t result;
  } cases[] = {{-1, 2, 0, -128}, {7, 2, 0, -128},  {6, 2, 0, 0},      {0, 0, 0, 0},        {0, 16, 0, 0},
               {0, 17, 0, -128}, {0, -1, 0, -128}, {0, 2, 0x0111, 0}, {0, 2, 0x0002, -128}};
  for (const Case& k : cases)
    EXPECT_EQ(SmSetupSlot(k.slot, k.delay, k.flags, c), k.result) << k.slot << " " << k.delay << " " << k.flags;
  c->mode = 7;
  for (int16_t slot : {-1, 7, 100}) {
    EXPECT_EQ(SmProcessLine(line, slot, 16, 0, 0, c), -128) << slot;
    EXPECT_EQ(SmFlushLine(line, slot, 16, c), -128) << slot;
  }
  // Delay 0: every line comes straight back.
  ASSERT_EQ(SmSetupSlot(1, 0, 0, c), 0);
  uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(SmProcessLine(data, 1, 16, 0, 0, c), 4);
  EXPECT_EQ(data[3], 4);
  EXPECT_EQ(SmFlushLine(data, 1, 16, c), -1);
  // Plane count 1 takes slot 0 only.
  c->mode = 1;
  EXPECT_EQ(SmProcessLine(line, 1, 16, 0, 0, c), -128);
  EXPECT_GE(SmProcessLine(line, 0, 16, 0, 0, c), 0);
  SmDestroy(c);
}

// ---- SmInit over plane tables ----

void PutModeFile(int planes, uint32_t flags) {
  tblbuild::EntryFields e;
  e.inkSet = 1;
  e.objectClass = 1;
  e.curve = 1201;
  for (int i = 0; i < planes; ++i) e.planes[i] = {i == 3 || planes == 1 ? flags : 0u, 4, 2, 0, 3, 0};
  if (planes == 1) {
    e.planes[0] = {};
    e.planes[3] = {flags, 4, 2, 0, 3, 0};
  }
  tblbuild::TableFile f;
  f.blocks = {tblfixture::MakeBlock(8, 1000, tblbuild::KwdbBlock(1, 0, {e}, 1))};
  tblfixture::Put("s.tbl", tblbuild::Write(f));
}

TEST(SmoothInit, PlaneCounts) {
  struct Case {
    int planes;
    uint32_t flags;  // of plane 3
    int16_t result;
    std::vector<int16_t> slots;  // set up
  } cases[] = {
      {4, 0, 0, {}},
      {4, 3, 4, {0, 1, 2, 3}},
      {1, 1, 1, {0}},
      {6, 2, 6, {0, 1, 2, 3, 5, 6}},
      {7, 1, 7, {0, 1, 2, 3, 4, 5, 6}},
      {3, 3, 0, {}},  // no slot layout for three planes: smoothing off
      {5, 3, 0, {}},
  };
  for (const Case& k : cases) {
    PutModeFile(k.planes, k.flags);
    tblfixture::Record r("s.tbl");
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    r.rec.pageWidth = 401;
    SmContext* c = nullptr;
    ASSERT_EQ(SmCreate(&c), 0);
    EXPECT_EQ(SmInit(&r.rec, c), k.result) << k.planes << " planes";
    EXPECT_EQ(c->bytesPerLine, 101);
    std::vector<int16_t> set;
    for (int16_t s = 0; s < kSmSlots; ++s)
      if (c->ringExists[s]) set.push_back(s);
    EXPECT_EQ(set, k.slots) << k.planes << " planes";
    if (k.result > 0) {
      EXPECT_EQ(c->flags[0], ((k.flags & 1) ? kSmVertical : 0) | ((k.flags & 2) ? kSmHorizontal : 0));
      EXPECT_EQ(c->delay[0], 2);
    } else {
      uint8_t line[4] = {};
      EXPECT_EQ(SmProcessLine(line, 0, 16, 0, 0, c), -128);
    }
    SmDestroy(c);
  }
  SmContext* c = nullptr;
  ASSERT_EQ(SmCreate(&c), 0);
  tblfixture::Record missing("none.tbl");
  EXPECT_LT(SmInit(&missing.rec, c), 0) << "a missing table file";
  SmDestroy(c);
}

}  // namespace
