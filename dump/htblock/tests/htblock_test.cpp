// Halftoning block tests: validation against blocks that lie about their
// sizes and offsets, the scrambling round trip, the built sizes and the raw
// conversions.
#include "htblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "htblock_damaged.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes in the machine's own byte order, as the library does.
void Put32(Bytes& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
uint32_t Get32(const Bytes& b, size_t at) {
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}

// The ramp ends at 16 * 255 = 4080, the maximum HtBuildCurve writes.
Bytes Curve(int32_t index) {
  uint16_t c[256];
  for (int i = 0; i < 256; ++i) c[i] = uint16_t(16 * i);
  return HtBuildCurve(index, c);
}

// A set of two curves: item 2 of the set is the first nested block.
Bytes CurveSet() {
  std::vector<std::vector<uint16_t>> curves(2, std::vector<uint16_t>(256, 7));
  return HtBuildCurveSet(curves);
}

TEST(HtBlockValidate, CasesOfOutsideInput) {
  struct Case {
    const char* why;
    std::function<void(Bytes&)> edit;
    uint64_t shorten;  // bytes the loaded block lacks
    int16_t want;
  };
  // The set is 1248 bytes long with four items. Offset 20 is the value of item 0, 24 the
  // descriptor of item 1 and 36 the value of item 2. In the name field cases, size - 16 is the
  // last offset that fits and size - 8 is too far.
  const Case cases[] = {
      {"intact", [](Bytes&) {}, 0, 0},
      {"bad magic", [](Bytes& b) { Put32(b, 0, 0x12345678); }, 0, -128},
      {"total size past the loaded block", [](Bytes&) {}, 1, -128},
      {"total size below the header", [](Bytes& b) { Put32(b, 4, 8); }, 0, -128},
      {"item count past the size", [](Bytes& b) { Put32(b, 8, 1000); }, 0, -128},
      {"item count that wraps 32 bits", [](Bytes& b) { Put32(b, 8, 0x20000000); }, 0, -128},
      {"name field past the end", [](Bytes& b) { Put32(b, 20, Get32(b, 4) - 8); }, 0, -128},
      {"name field at the very end", [](Bytes& b) { Put32(b, 20, Get32(b, 4) - 16); }, 0, 0},
      {"nested block past the end", [](Bytes& b) { Put32(b, 36, Get32(b, 4) - 8); }, 0, -128},
      {"nested block size past its holder", [](Bytes& b) { Put32(b, Get32(b, 36) + 4, Get32(b, 4)); }, 0, -128},
      {"block nesting itself", [](Bytes& b) { Put32(b, 36, 0); }, 0, -128},
      {"array past the end of its block",
       [](Bytes& b) {
         uint32_t inner = Get32(b, 36);
         // Item 5 of a curve is its array at offset 80. With 300 elements it would end at 80 + 600
         // = 680, past the curve's 592 bytes but still inside the set, so the bound has to be the
         // inner block's.
         Put32(b, inner + 16 + 5 * 8, HtArrayDescriptor(true, 2, 300));
       },
       0, -128},
      {"array element size times count past the end",
       [](Bytes& b) {
         uint32_t inner = Get32(b, 36);
         // The count of 256 is unchanged and only the element size grows: 256 * 16 = 4096 bytes.
         Put32(b, inner + 16 + 5 * 8, HtArrayDescriptor(false, 16, 256));
       },
       0, -128},
      {"unknown descriptor class", [](Bytes& b) { Put32(b, 24, 0xAB000000); }, 0, -128},
      {"scrambled with size - 16 not a multiple of 8",
       [](Bytes& b) {
         Put32(b, 12, kHtScrambled);
         // 1244 - 16 = 1228 leaves 4 over when divided by 8, so unscrambling refuses the block
         // before it changes a byte.
         Put32(b, 4, Get32(b, 4) - 4);
       },
       0, -128},
  };
  for (const Case& c : cases) {
    Bytes b = CurveSet();
    c.edit(b);
    // One byte less available is enough to refuse an otherwise intact block.
    EXPECT_EQ(HtValidate(b.data(), b.size() - c.shorten), c.want) << c.why;
  }
}

// Builds a chain of nested blocks `levels` deep.
Bytes Chain(int levels) {
  Bytes b = HtBuilder("LEAF").Integer(1).Build();
  // Each turn wraps the block so far in a new outermost one, so the leaf ends up at the deepest
  // level.
  for (int i = 1; i < levels; ++i) b = HtBuilder("LINK").Nested(b).Build();
  return b;
}

TEST(HtBlockValidate, NestingDepthIsBounded) {
  const struct {
    // The limit itself passes and one level more fails.
    int levels;
    int16_t want;
  } cases[] = {{1, 0}, {kHtMaxDepth, 0}, {kHtMaxDepth + 1, -128}, {40, -128}};
  for (auto c : cases) {
    Bytes b = Chain(c.levels);
    EXPECT_EQ(HtValidate(b.data(), b.size()), c.want) << c.levels;
  }
}

// Builds a chain of `levels` blocks, each level scrambled.
Bytes ScrambledChain(int levels) {
  Bytes b = HtBuilder("LEAF").Integer(1).Integer(2).Build();
  HtScramble(b.data());
  for (int i = 1; i < levels; ++i) {
    // The inner block is already scrambled when it is wrapped, so the outer scrambling covers it a
    // second time. Validation has to work from the outside in, as the inner header is unreadable
    // until the outer block is plain.
    b = HtBuilder("LINK").Integer(i).Nested(b).Build();
    HtScramble(b.data());
  }
  return b;
}

TEST(HtBlockValidate, AScrambledBlockCannotChangeWhatWasChecked) {
  Bytes b = htdamaged::OverlappingScrambled();
  // Offset 28 is the value of item 1, the place of the noise block.
  const uint32_t noiseAt = Get32(b, 16 + 8 + 4);
  // The fixture: scrambled, the noise item's place holds an empty block.
  EXPECT_EQ(Get32(b, noiseAt), kHtMagic);
  EXPECT_EQ(Get32(b, noiseAt + 4), kHtHeaderBytes);
  EXPECT_EQ(Get32(b, noiseAt + 8), 0u);
  EXPECT_EQ(HtValidate(b.data(), b.size()), -128) << "the noise block is not a block once unscrambled";

  // Scrambled at every level, the deepest bytes are unscrambled once per
  // level: still a sound block.
  Bytes chain = ScrambledChain(kHtMaxDepth);
  // Each block adds 56 bytes, so the eight sizes sum to 56 * 36 = 2016. The budget is 448 * 8 =
  // 3584, which leaves room.
  ASSERT_EQ(HtValidate(chain.data(), chain.size()), 0);
  const void* leaf = chain.data();
  // In each LINK the nested block is item 2, behind the name and an integer. Seven steps lead from
  // the outermost block to the leaf.
  for (int i = 1; i < kHtMaxDepth; ++i) leaf = HtGetNested(leaf, 2);
  int32_t v = 0;
  EXPECT_TRUE(HtHasName(leaf, "LEAF"));
  EXPECT_TRUE(HtGetInteger(leaf, 2, &v));
  EXPECT_EQ(v, 2);
  // The first call cleared the flags, so this one meets only plain blocks.
  EXPECT_EQ(HtValidate(chain.data(), chain.size()), 0) << "validating again changes nothing";
}

TEST(HtBlockValidate, WorkIsBoundedByTheBlockSize) {
  const struct {
    uint32_t n;
    int16_t want;
    const char* why;
  } cases[] = {
      {1, 0, "a chain of eight levels"},
      {10, -128, "block 7 reached 10^7 times"},
      {60, -128, "block 7 reached 60^7 times"},
  };
  for (const auto& c : cases) {
    Bytes b = htdamaged::FanOut(c.n);
    ASSERT_EQ(HtValidate(b.data(), b.size()), c.want) << c.why;
  }
  // Two items naming one nested block stay within the bound.
  Bytes shared = HtBuilder("PAIR").Nested(Curve(0)).Nested(Curve(1)).Build();
  // Points item 2 at the block of item 1. That curve's 6 items are counted twice, 3 + 6 + 6 = 15
  // in all, while the 1240 bytes allow 155.
  Put32(shared, 16 + 2 * 8 + 4, Get32(shared, 16 + 8 + 4));
  EXPECT_EQ(HtValidate(shared.data(), shared.size()), 0);
}

TEST(HtBlockScramble, RoundTripsThroughValidation) {
  Bytes plain = CurveSet();
  Bytes b = plain;
  ASSERT_TRUE(HtScramble(b.data()));
  EXPECT_NE(Bytes(b.begin() + 16, b.end()), Bytes(plain.begin() + 16, plain.end()));
  // The builder leaves the flags at 0, so the scrambled bit is the only one set.
  EXPECT_EQ(Get32(b, 12), kHtScrambled);
  EXPECT_EQ(HtValidate(b.data(), b.size()), 0);
  // Validation itself restored the bytes and cleared the flag, so even the header compares equal.
  EXPECT_EQ(b, plain);
  // A scrambled nested block inside a plain one is restored too.
  Bytes inner = Curve(0);
  ASSERT_TRUE(HtScramble(inner.data()));
  Bytes outer = HtBuilder("HTTCS000").Integer(1).Nested(inner).Build();
  // The outer block is not flagged; the validator finds the flag on the nested one and unscrambles
  // it inside the outer block's bytes.
  ASSERT_EQ(HtValidate(outer.data(), outer.size()), 0);
  const void* curve = HtGetNested(outer.data(), 2);
  EXPECT_TRUE(HtHasName(curve, "HTTRC000"));
  int32_t max = 0;
  EXPECT_TRUE(HtGetInteger(curve, 4, &max));
  EXPECT_EQ(max, 4080);
  // One changed byte of a scrambled block does not come back as the plain one.
  Bytes broken = plain;
  ASSERT_TRUE(HtScramble(broken.data()));
  // Byte 40 lies in the seventh word behind the header. The wrong plain word also feeds the key
  // and the sum used for the words after it.
  broken[40] ^= 1;
  // The result depends on the size alone, which is intact here, so the test compares the bytes
  // instead.
  HtUnscramble(broken.data());
  EXPECT_NE(broken, plain);
}

TEST(HtBlockBuild, SizesAreExact) {
  // An odd number of cells makes the noise block 102 bytes long, so in the ed table the blocks
  // behind it start at offsets that are not multiples of 4.
  std::vector<int16_t> noise(5 * 3, 1);
  int16_t t[256] = {};
  const int16_t* pair[2] = {t, t};
  const struct {
    const char* what;
    Bytes block;
    uint64_t want;
  } cases[] = {
      {"curve", Curve(0), 592},
      {"empty curve set", HtBuildCurveSet({}), 48},
      {"three curves", HtBuildCurveSet(std::vector<std::vector<uint16_t>>(3, std::vector<uint16_t>(256))),
       HtCurveSetSize(3)},
      {"dither 8 x 8 x 2", HtBuildDither(8, 8, {std::vector<int16_t>(64), std::vector<int16_t>(64)}),
       HtDitherSize(8, 8, 2)},
      {"noise 5 x 3", HtBuildNoise(5, 3, noise), HtNoiseSize(5, 3)},
      {"threshold pair", HtBuildPairTable("HTTHRESHOLD000", t, t), 1088},
      {"ed table 5 x 3", HtBuildEdTable(5, 3, noise, pair, pair), HtEdTableSize(5, 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.block.size(), c.want) << c.what;
    // The validator may write to the block, and the case is const, so it gets a copy.
    Bytes b = c.block;
    EXPECT_EQ(HtValidate(b.data(), b.size()), 0) << c.what;
  }
}

// Builds a type 0 block of exactly the given length, whatever the header claims, so a case can
// make the two disagree.
Bytes RawDither(uint16_t w, uint16_t h, uint16_t n, size_t bytes) {
  Bytes b(bytes, 0);
  uint16_t head[4] = {0, w, h, n};
  memcpy(b.data(), head, bytes < 8 ? bytes : 8);
  // Sets the low byte of each cell to its offset: 8, 10, 12 and so on. For one 8 x 8 matrix the 64
  // values all differ, so a misplaced cell would show.
  for (size_t i = 8; i + 1 < bytes; i += 2) b[i] = uint8_t(i);
  return b;
}

TEST(HtBlockRaw, ConversionsCheckTheirSizes) {
  const struct {
    const char* why;
    Bytes raw;
    bool curves;
    int16_t want;
    uint64_t size;
  } cases[] = {
      {"1000 bytes of curves hold one", Bytes(1000, 1), true, 0, HtCurveSetSize(1)},
      {"500 bytes of curves hold none", Bytes(500, 1), true, 0, HtCurveSetSize(0)},
      {"dither matrix exactly", RawDither(8, 8, 1, 8 + 128), false, 0, HtDitherSize(8, 8, 1)},
      {"dither two matrices", RawDither(8, 8, 2, 8 + 256), false, 0, HtDitherSize(8, 8, 2)},
      {"dither one byte short", RawDither(8, 8, 1, 8 + 127), false, -128, 0},
      {"dither header claims huge sizes", RawDither(65535, 65535, 65535, 64), false, -128, 0},
      {"dither of no matrix with a huge matrix size", RawDither(65535, 65535, 0, 64), false, -128, 0},
      {"dither of an empty matrix", RawDither(0, 8, 1, 64), false, -128, 0},
      {"ed table exactly",
       [] {
         Bytes b = RawDither(4, 2, 1, 8 + 2 * (8 + 1024));
         // Turns the type word from 0 into 2; its high byte is already 0.
         b[0] = 2;
         return b;
       }(),
       false, 0, HtEdTableSize(4, 2)},
      {"ed table one byte short",
       [] {
         Bytes b = RawDither(4, 2, 1, 8 + 2 * (8 + 1024) - 1);
         b[0] = 2;
         return b;
       }(),
       false, -128, 0},
      {"ed table with a count other than 1",
       [] {
         // Long enough for two noise matrices, so the count is the only reason to refuse it.
         Bytes b = RawDither(4, 2, 2, 8 + 2 * (16 + 1024));
         b[0] = 2;
         return b;
       }(),
       false, -128, 0},
      {"unknown raw type",
       [] {
         // 600 bytes would be plenty for a 4 x 2 matrix, so only the type can be the cause.
         Bytes b = RawDither(4, 2, 1, 600);
         b[0] = 1;
         return b;
       }(),
       false, -128, 0},
      {"shorter than a raw header", Bytes(4, 0), false, -128, 0},
  };
  for (const auto& c : cases) {
    Bytes out;
    int16_t s = c.curves ? HtConvertRawCurves(c.raw.data(), uint32_t(c.raw.size()), &out)
                         : HtConvertRawPlaneTable(c.raw.data(), uint32_t(c.raw.size()), &out);
    EXPECT_EQ(s, c.want) << c.why;
    // The size and the validator's verdict matter only for a conversion that succeeded; the
    // failing cases carry 0 as a placeholder.
    if (s == 0) {
      EXPECT_EQ(out.size(), c.size) << c.why;
      EXPECT_EQ(HtValidate(out.data(), out.size()), 0) << c.why;
    }
  }
}

TEST(HtBlockRaw, ConvertedDitherKeepsEntriesAndAdjustFlag) {
  Bytes raw = RawDither(8, 8, 1, 8 + 128);
  Bytes out;
  ASSERT_EQ(HtConvertRawPlaneTable(raw.data(), uint32_t(raw.size()), &out), 0);
  ASSERT_TRUE(HtHasName(out.data(), "HTDTM000"));
  int32_t v[6];
  // Items 1 to 6 are the integers, as item 0 is the name; so v[3] is item 4, the adjust flag.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(HtGetInteger(out.data(), uint32_t(i + 1), &v[i]));
  EXPECT_EQ(v[0], 8);
  EXPECT_EQ(v[1], 8);
  EXPECT_EQ(v[2], 1);
  // The raw header has no field for this, so the builder's default has to appear.
  EXPECT_EQ(uint32_t(v[3]), 0x80000000u);
  EXPECT_EQ(v[4], 0);
  EXPECT_EQ(v[5], 4080);
  uint32_t d = 0;
  const void* a = HtGetArray(out.data(), 7, &d);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(d, HtArrayDescriptor(true, 2, 64));
  // Cells are read and written in the same byte order, so the matrix must match the raw bytes
  // behind the 8-byte header exactly.
  EXPECT_EQ(memcmp(a, raw.data() + 8, 128), 0);
}

}  // namespace
