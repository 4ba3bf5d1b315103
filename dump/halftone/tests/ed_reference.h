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

// One span: `quantise(n, column, incoming)` sees the incoming error (the
// forward error plus the line entry of the column) of the n-th column in
// scan order. `line` has width + 4 entries; entry k + 2 is column k.
inline void Diffuse(std::vector<int16_t>& line, int32_t x, int32_t count, bool forward, uint32_t bits, uint8_t* dst,
                    bool saturate, const std::function<Column(int32_t, int32_t, int32_t)>& quantise) {
  if (count <= 0) return;
  std::vector<Column> cols(count);
  int32_t next = forward ? line[x + 1] : line[x + count + 2];
  auto share = [&](int32_t n, int which) -> int32_t {
    if (n < 0) return 0;
    const Column& c = cols[n];
    return which == 1 ? c.below : which == 2 ? c.belowBack : c.belowTwoBack;
  };
  for (int32_t n = 0; n < count; ++n) {
    const int32_t k = forward ? x + n : x + count - 1 - n;
    cols[n] = quantise(n, k, next + line[k + 2]);
    next = cols[n].next;
    PutField(dst, k, bits, cols[n].field);
    // Column k - 2 (two steps back in scan order) of the next line is
    // complete: it is below column n - 2, below-back of n - 1 and two
    // back of n.
    const int16_t entry = Store(share(n, 3) + share(n - 1, 2) + share(n - 2, 1), saturate);
    if (forward)
      line[k] = entry;
    else
      line[k + 4] = entry;
  }
  const int32_t n = count - 1;
  const int16_t one = Store(share(n - 1, 1) + share(n, 2) + share(n, 3), saturate);
  const int16_t two = Store(share(n, 1) + share(n, 2) + share(n, 3), saturate);
  const int16_t three = Store(cols[n].next, saturate);
  if (forward) {
    line[x + count] = one, line[x + count + 1] = two, line[x + count + 2] = three;
  } else {
    line[x + 3] = one, line[x + 2] = two, line[x + 1] = three;
  }
}

// The continuity rule: true when the error line is kept.
inline bool Keeps(int32_t policy, int32_t last, int32_t y) {
  return y == last + 1 || policy == -1 || (policy > 0 && last == policy - 1 && y == 0);
}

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
