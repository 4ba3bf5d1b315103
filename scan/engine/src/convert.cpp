// Tone mapping and planar-to-interleaved conversion. A page is a few
// megabytes and the tables are 3 x 256 distinct entries, so each table is
// first folded to a 256-byte map (entry v x 16 for every byte v) that stays
// in L1; a line then costs one load and three lookups a pixel. When all three
// maps are the identity the lookup is skipped and the loop is a pure
// interleave, which the compiler widens (bench/bench_engine measures both).
#include "convert.h"

#include <cstring>

namespace scanlow {
namespace {

struct ByteMap {
  uint8_t v[256];
};

ByteMap Fold(const uint8_t* table) {
  ByteMap m;
  for (int i = 0; i < 256; ++i) m.v[i] = table[i * 16];
  return m;
}

bool Identity(const ByteMap& m) {
  for (int i = 0; i < 256; ++i)
    if (m.v[i] != i) return false;
  return true;
}

}  // namespace

bool IsIdentity(const uint8_t* table) { return Identity(Fold(table)); }

void ConvertColour(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length, uint32_t pixels) {
  size_t lineBytes = 3 * static_cast<size_t>(pixels);
  size_t lines = lineBytes ? length / lineBytes : 0;
  size_t done = 0;
  if (lines) {
    size_t stride = length / lines;
    stride -= stride % 3;
    size_t plane = stride / 3;
    const ByteMap r = Fold(t.table[0]), g = Fold(t.table[1]), b = Fold(t.table[2]);
    const bool plain = Identity(r) && Identity(g) && Identity(b);
    for (size_t k = 0; k < lines; ++k) {
      const uint8_t* p0 = in + k * stride;
      const uint8_t* p1 = p0 + plane;
      const uint8_t* p2 = p1 + plane;
      uint8_t* o = out + k * 3 * plane;
      if (plain) {
        for (size_t i = 0; i < plane; ++i) {
          o[3 * i] = p0[i];
          o[3 * i + 1] = p1[i];
          o[3 * i + 2] = p2[i];
        }
      } else {
        // Eight pixels at a time: one 64-bit word from each plane, 24
        // lookups, three 64-bit stores; a fifth of the memory operations of
        // the byte loop.
        size_t i = 0;
        for (; i + 8 <= plane; i += 8) {
          uint64_t a0, a1, a2;
          memcpy(&a0, p0 + i, 8);
          memcpy(&a1, p1 + i, 8);
          memcpy(&a2, p2 + i, 8);
          auto R = [&](int k) { return static_cast<uint64_t>(r.v[(a0 >> (8 * k)) & 0xFF]); };
          auto G = [&](int k) { return static_cast<uint64_t>(g.v[(a1 >> (8 * k)) & 0xFF]); };
          auto B = [&](int k) { return static_cast<uint64_t>(b.v[(a2 >> (8 * k)) & 0xFF]); };
          uint64_t w0 = R(0) | G(0) << 8 | B(0) << 16 | R(1) << 24 | G(1) << 32 | B(1) << 40 | R(2) << 48 | G(2) << 56;
          uint64_t w1 = B(2) | R(3) << 8 | G(3) << 16 | B(3) << 24 | R(4) << 32 | G(4) << 40 | B(4) << 48 | R(5) << 56;
          uint64_t w2 = G(5) | B(5) << 8 | R(6) << 16 | G(6) << 24 | B(6) << 32 | R(7) << 40 | G(7) << 48 | B(7) << 56;
          memcpy(o + 3 * i, &w0, 8);
          memcpy(o + 3 * i + 8, &w1, 8);
          memcpy(o + 3 * i + 16, &w2, 8);
        }
        for (; i < plane; ++i) {
          o[3 * i] = r.v[p0[i]];
          o[3 * i + 1] = g.v[p1[i]];
          o[3 * i + 2] = b.v[p2[i]];
        }
      }
    }
    done = lines * 3 * plane;
  }
  if (done < length) memset(out + done, 0xFF, length - done);
}

void ConvertGrey(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length) {
  const ByteMap m = Fold(t.table[1]);
  for (size_t i = 0; i < length; ++i) out[i] = m.v[in[i]];
}

void ConvertBlackWhite(const ToneTables& t, const uint8_t* in, uint8_t* out, size_t length) {
  const ByteMap m = Fold(t.table[1]);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(~m.v[in[i]]);
}

}  // namespace scanlow
