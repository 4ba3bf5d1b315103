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
        // Four pixels at a time: one word from each plane, twelve lookups,
        // three word stores; a third of the memory operations of the byte loop.
        size_t i = 0;
        for (; i + 4 <= plane; i += 4) {
          uint32_t a0, a1, a2;
          memcpy(&a0, p0 + i, 4);
          memcpy(&a1, p1 + i, 4);
          memcpy(&a2, p2 + i, 4);
          uint32_t w0 =
              r.v[a0 & 0xFF] | g.v[a1 & 0xFF] << 8 | b.v[a2 & 0xFF] << 16 | uint32_t(r.v[(a0 >> 8) & 0xFF]) << 24;
          uint32_t w1 = g.v[(a1 >> 8) & 0xFF] | b.v[(a2 >> 8) & 0xFF] << 8 | r.v[(a0 >> 16) & 0xFF] << 16 |
                        uint32_t(g.v[(a1 >> 16) & 0xFF]) << 24;
          uint32_t w2 =
              b.v[(a2 >> 16) & 0xFF] | r.v[a0 >> 24] << 8 | g.v[a1 >> 24] << 16 | uint32_t(b.v[a2 >> 24]) << 24;
          memcpy(o + 3 * i, &w0, 4);
          memcpy(o + 3 * i + 4, &w1, 4);
          memcpy(o + 3 * i + 8, &w2, 4);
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
