// Writes the block fuzzer's seeds into a folder: the blocks each method
// reads, ready-made, scrambled and raw, and the halftoning blocks of the
// table files named after the folder, each behind the two bytes that
// choose the method, plane and depth; and damaged blocks that once got
// through validation.
#include <cstdio>
#include <string>
#include <vector>

#include "htblock.h"
#include "htblock_damaged.h"
#include "tblbuild.h"

namespace {

// Puts mode and depth ahead of the block, where the fuzzer reads them back as data[0] and data[1].
// A failed fclose counts as a failed write, since buffered bytes may reach the disk only then.
bool Write(const std::string& folder, const std::string& name, uint8_t mode, uint8_t depth,
           const std::vector<uint8_t>& block) {
  std::vector<uint8_t> bytes = {mode, depth};
  bytes.insert(bytes.end(), block.begin(), block.end());
  FILE* f = fopen((folder + "/" + name).c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// Plane sits in bits 0 to 2 and method in bits 3 to 5, so Mode(5, 3) is 0x2B. Both must stay below
// 8, or they spill into the neighbouring bits; 0x40 and 0x80 are left for the fuzzer's flags and
// doubled resolution.
uint8_t Mode(uint32_t method, uint32_t plane) { return uint8_t(method << 3 | plane); }

}  // namespace

// The folder must already exist, because fopen does not create it.
int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: htblock_seeds <folder> [table file ...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<int16_t> bayer(64), noise(16);
  // 37 is odd, so i * 37 mod 64 hits each rank from 0 to 63 once. The thresholds run from 32 to
  // 4064; i = 1 gives 37 * 64 + 32 = 2400.
  for (int i = 0; i < 64; ++i) bayer[i] = int16_t(((i * 37) % 64) * 64 + 32);
  for (int i = 0; i < 16; ++i) noise[i] = int16_t((i * 7) % 9 - 4);
  int16_t thr[2][256] = {}, off[2][256] = {};
  for (int h = 0; h < 256; ++h) thr[0][h] = int16_t(h % 5), thr[1][h] = int16_t(-(h % 3)), off[1][h] = h & 1;
  const int16_t* t[2] = {thr[0], thr[1]};
  const int16_t* o[2] = {off[0], off[1]};
  uint8_t setOf[256];
  int8_t offsets[256];
  for (int i = 0; i < 256; ++i) setOf[i] = uint8_t(i % 2), offsets[i] = int8_t(i % 7 - 3);
  const std::vector<uint8_t> sets = {7, 5, 3, 1, 8, 4, 2, 2};
  const std::vector<int8_t> noise8 = {1, -1, 2, -2, 0, 3};
  const std::vector<uint8_t> edTable = HtBuildEdTable(4, 4, noise, t, o);
  const std::vector<uint8_t> coefTable = HtBuildCoefTable(3, 2, noise8, sets, setOf, offsets);
  const std::vector<uint8_t> levels = HtBuildLevels({-128, 0, 128, 255, 383});
  const std::vector<uint8_t> grid = HtBuildBinGrid({2, 2}, {0, 255, 0, 255}, {0, 0, 1, 0, 0, 1, 1, 1});
  const std::vector<uint8_t> sep0 =
      HtBuildSepTable0({4, 5}, HtBuildNoise8(3, 2, noise8), HtBuildCoefficients(sets, setOf),
                       HtBuildThresholdOffsets(offsets), levels, grid);
  const std::vector<uint8_t> sep1 =
      HtBuildSepTable1({5, 4}, 0, HtBuildNoise(4, 4, noise), HtBuildCoefficients(sets, setOf), levels,
                       HtBuildPairThresholds(2, std::vector<int8_t>(512, 3)), grid);
  // HtScramble works in place, so a copy keeps coefTable plain for its own seed.
  std::vector<uint8_t> scrambled = coefTable;
  HtScramble(scrambled.data());
  std::vector<uint8_t> rawDither = {0, 0, 8, 0, 8, 0, 1, 0};
  // Low byte first: 2400 is 0x0960 and goes out as 0x60, 0x09.
  for (int16_t v : bayer) rawDither.push_back(uint8_t(v)), rawDither.push_back(uint8_t(v >> 8));
  std::vector<uint8_t> rawEd = {2, 0, 4, 0, 4, 0, 1, 0};
  rawEd.resize(8 + 2 * (16 + 1024), 0);
  // The chain stops at the first failed write. In the depth byte the low two bits are the shift
  // for bits per pixel and the next two are levels minus 2: 0x05 means 2 bits and 3 levels, 0x06
  // means 4 bits and 3 levels. FanOut(60) would take 60^7, about 2.8 trillion, visits if walked
  // item by item.
  bool ok = Write(dir, "dither", Mode(0, 0), 0, HtBuildDither(8, 8, {bayer})) &&
            Write(dir, "dither_raw", Mode(1, 3), 0, rawDither) && Write(dir, "table_ed", Mode(2, 1), 1, edTable) &&
            Write(dir, "table_ed_raw", Mode(3, 2), 5, rawEd) && Write(dir, "threshold_ed", Mode(4, 0), 0, edTable) &&
            Write(dir, "threshold_ed_doubled", uint8_t(0x80 | Mode(4, 1)), 0x05, edTable) &&
            Write(dir, "coef_ed", Mode(5, 2), 0, coefTable) &&
            Write(dir, "coef_ed_scrambled", Mode(5, 3), 0x06, scrambled) &&
            Write(dir, "vector_ed", Mode(6, 4), 0, sep0) && Write(dir, "vector_ed_form1", Mode(6, 5), 0x05, sep1) &&
            Write(dir, "threshold_ed_overlapping_scrambled", Mode(4, 0), 0, htdamaged::OverlappingScrambled()) &&
            Write(dir, "dither_fan_out", Mode(0, 0), 0, htdamaged::FanOut(60));
  // The table files' blocks, each for the method that reads it.
  for (int a = 2; a < argc && ok; ++a) {
    tblbuild::Bytes bytes;
    tblbuild::TableFile file;
    std::string error;
    if (!tblbuild::ReadHostFile(argv[a], &bytes) || !tblbuild::Read(bytes, &file, &error)) return 1;
    for (const tblbuild::Block& b : file.blocks) {
      // The fuzzer needs four bytes to look for the magic, and the raw case below reads data[0].
      if (b.kind != 20 || b.data.size() < 4) continue;
      // Validation and name lookups use the copy; the seed is written from b.data, as the file
      // holds it.
      std::vector<uint8_t> copy = b.data;
      // Stays 2 for a valid block with none of the names below; if several match, the last one
      // wins.
      uint32_t method = 2;
      if (HtValidate(copy.data(), copy.size()) == 0) {
        if (HtHasName(copy.data(), "HTDTM000")) method = 0;
        if (HtHasName(copy.data(), "HTMDTBL000")) method = 4;
        if (HtHasName(copy.data(), "HTEDCOFTBL000")) method = 5;
        if (HtHasName(copy.data(), "HTEDSEPTBL000") || HtHasName(copy.data(), "HTEDSEPTBL001")) method = 6;
      } else {
        method = b.data[0] == 0 ? 0 : 4;  // raw type 0 dither, type 2 error diffusion
      }
      // Two bits at doubled resolution for the pair's three levels.
      const bool doubled = method == 6 || method == 5;
      // The file's position, from 1, keeps equal ids in different files from overwriting each
      // other.
      const std::string name = "file" + std::to_string(a - 1) + "_" + std::to_string(b.id);
      ok = Write(dir, name, uint8_t((doubled ? 0x80 : 0) | Mode(method, method == 6 ? 4 : 3)), doubled ? 0x05 : 0,
                 b.data);
    }
  }
  return ok ? 0 : 1;
}
