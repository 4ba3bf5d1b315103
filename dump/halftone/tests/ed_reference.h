// A plain model of the diffusion that the error-diffusion methods share, for
// the kernels' tests: columns one at a time in scan order, each column's
// four error shares kept in a list, the next line's entries summed from the
// list, the line-end rules and the packing written out one field at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace edref {

// What a column's quantiser gives: its output field and the four shares of
// its error (to the next column, below, below one back, below two back).
struct Column {
  uint32_t field;
  int32_t next, below, belowBack, belowTwoBack;
};

inline int16_t Store(int32_t v, bool saturate) {
  if (saturate) return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  return int16_t(v);
}

inline void PutField(uint8_t* dst, int32_t column, uint32_t bits, uint32_t field) {
  const uint32_t bit = uint32_t(column) * bits;
  const uint8_t mask = uint8_t(((1u << bits) - 1) << (8 - bits - bit % 8));
  dst[bit / 8] = uint8_t((dst[bit / 8] & ~mask) | ((field << (8 - bits - bit % 8)) & mask));
}

// One span of one plane, a column at a time: Incoming(k) is the forward
// error plus the line entry of column k, Put records the column's result.
// `line` has width + 4 entries; entry k + 2 is column k.
struct Span {
  std::vector<int16_t>& line;
  int32_t x, count;
  bool forward, saturate;
  uint32_t bits;
  uint8_t* dst;
  std::vector<edref::Column> cols;
  int32_t next;
  Span(std::vector<int16_t>& l, int32_t x0, int32_t n, bool fwd, uint32_t b, uint8_t* d, bool sat)
      : line(l), x(x0), count(n), forward(fwd), saturate(sat), bits(b), dst(d) {
    next = forward ? line[x + 1] : line[x + count + 2];
  }
  int32_t At(int32_t n) const { return forward ? x + n : x + count - 1 - n; }
  int32_t Incoming(int32_t n) const { return next + line[At(n) + 2]; }
  int32_t Share(int32_t n, int which) const {
    if (n < 0) return 0;
    const edref::Column& c = cols[n];
    return which == 1 ? c.below : which == 2 ? c.belowBack : c.belowTwoBack;
  }
  void Put(int32_t n, const edref::Column& c) {
    const int32_t k = At(n);
    cols.push_back(c);
    next = c.next;
    if (dst) PutField(dst, k, bits, c.field);
    // Column k - 2 (two steps back in scan order) of the next line is
    // complete: it is below column n - 2, below-back of n - 1 and two
    // back of n.
    const int16_t entry = Store(Share(n, 3) + Share(n - 1, 2) + Share(n - 2, 1), saturate);
    if (forward)
      line[k] = entry;
    else
      line[k + 4] = entry;
  }
  void Finish() {
    if (cols.empty()) return;
    const int32_t n = count - 1;
    const int16_t one = Store(Share(n - 1, 1) + Share(n, 2) + Share(n, 3), saturate);
    const int16_t two = Store(Share(n, 1) + Share(n, 2) + Share(n, 3), saturate);
    const int16_t three = Store(cols[n].next, saturate);
    if (forward) {
      line[x + count] = one, line[x + count + 1] = two, line[x + count + 2] = three;
    } else {
      line[x + 3] = one, line[x + 2] = two, line[x + 1] = three;
    }
  }
};

// One span of one plane: `quantise(n, column, incoming)` gives the n-th
// column in scan order.
inline void Diffuse(std::vector<int16_t>& line, int32_t x, int32_t count, bool forward, uint32_t bits, uint8_t* dst,
                    bool saturate, const std::function<Column(int32_t, int32_t, int32_t)>& quantise) {
  if (count <= 0) return;
  Span span(line, x, count, forward, bits, dst, saturate);
  for (int32_t n = 0; n < count; ++n) span.Put(n, quantise(n, span.At(n), span.Incoming(n)));
  span.Finish();
}

// The continuity rule: true when the error line is kept.
inline bool Keeps(int32_t policy, int32_t last, int32_t y) {
  return y == last + 1 || policy == -1 || (policy > 0 && last == policy - 1 && y == 0);
}

// The continuity policies the kernels' tests run under, and the line
// number of step y: a page of 7 lines starts again at 0, then the lines
// jump (from 0 to 8, and from 12 to 16).
struct Policy {
  uint32_t flags, page;
  const char* name;
};
inline const Policy kPolicies[] = {{0, 0, "no page length"}, {0, 7, "a page of 7 lines"}, {0x200, 0, "never reset"}};
inline int32_t LineOf(int32_t y) { return y < 7 ? y : y == 7 ? 0 : y == 13 ? y + 3 : y; }

inline uint32_t FieldAt(const uint8_t* row, int32_t column, uint32_t bits) {
  const uint32_t bit = uint32_t(column) * bits;
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The direction of a line for a plane index: true forward.
inline bool Forward(uint32_t plane, int32_t y) {
  static const int kRows[4][4] = {{0, 0, 1, 1}, {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 1, 0, 0}};
  return kRows[plane % 4][uint32_t(y) % 4] == 1;
}

}  // namespace edref
