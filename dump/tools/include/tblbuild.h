// The table tool's library: table files in memory, their writer and reader,
// the KWDB record encoder, the generators of tone curves, dither matrices,
// noise tables and colour tables, and the text source that tblbuild compiles
// and tbldump prints. Tests use it to make small fixture files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tblbuild {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMagic = 0x464C4254;  // "TBLF", header slot 0
constexpr uint32_t kFormat = 1;          // header slot 12

struct Block {
  uint32_t kind = 0;  // 8, 16 or 20
  uint32_t id = 0;
  Bytes data;
};

struct TableFile {
  uint32_t magic = kMagic;
  uint32_t format = kFormat;
  uint32_t infoWord = 0;  // first word of the information block
  std::string info;       // information text
  std::vector<Block> blocks;
};

// Layout: the 24-byte header, the information block, one directory per kind
// (KWDB, KWWC, KWHT, in that order, each listing its blocks in file order),
// then the blocks in their order.
Bytes Write(const TableFile& file);
// Reads a file laid out by any writer; false with a reason when a directory
// or block leaves the file. Blocks come back in file order.
bool Read(const Bytes& bytes, TableFile* file, std::string* error);

// 64-bit FNV-1a over every block's kind, id, size and data, in order.
uint64_t Digest(const std::vector<Block>& blocks);
// The model name padded to 16 characters and the digest in 16 hex digits
// (the 32 bytes a calibrated copy is compared by), then the description.
std::string InfoText(const std::string& model, uint64_t digest, const std::string& description);

// One plane of a KWDB record.
struct PlaneFields {
  uint32_t flags = 0, levels = 0, bits = 0, table = 0, type = 0, parameter = 0;
};

// One KWDB entry: the fields its key is built from and its record.
struct EntryFields {
  bool rawKey = false;
  uint32_t key = 0;  // when rawKey
  uint8_t inkSet = 0, objectClass = 0, step = 0, dotVariant = 0, continuous = 0;
  uint16_t layoutKind = 0;
  int32_t colour[6] = {};
  int32_t curve = 0;
  PlaneFields planes[8];
  uint8_t colourBytes[52] = {};
};

uint32_t EntryKey(int32_t version, const EntryFields& e);
// The record bytes of a version (160, 292 or 296); empty for another version.
Bytes EncodeRecord(int32_t version, const EntryFields& e);
// A KWDB block: header word, N, T (0: the version's entry size) and entries.
Bytes KwdbBlock(uint32_t headerWord, uint32_t stride, const std::vector<EntryFields>& entries, int32_t version);

// Generators.
std::vector<uint16_t> CurveIdentity();
std::vector<uint16_t> CurveGamma(double gamma);
// Piecewise linear through (input, output) points, inputs rising from 0 to 255.
bool CurvePoints(const std::vector<std::pair<int, int>>& points, std::vector<uint16_t>* curve);
// Raw dither block (type 0): one 8 x 8 Bayer matrix on 0 to 4080, rolled by
// (dx, dy).
Bytes DitherBlock(int dx, int dy);
// Raw error-diffusion block (type 2): seeded noise of w x h, then forward and
// backward thresholds and noise-off flags (256 each).
Bytes NoiseTableBlock(uint32_t seed, int width, int height);
// Ready-made halftoning blocks (HtBlock), as the methods read them.
// A tone-curve set of 256-entry curves on 0 to 4080.
Bytes ReadyCurveSet(const std::vector<std::vector<uint16_t>>& curves);
// HTDTM000: the Bayer matrix of DitherBlock(dx, dy), adjust flag set.
Bytes ReadyDither(int dx, int dy);
// HTMDTBL000 from NoiseTableBlock(seed, width, height).
Bytes ReadyNoiseTable(uint32_t seed, int width, int height);
// HTEDCOFTBL000: seeded byte noise of width x height, three weight sets of
// sum 16 chosen by input level, small threshold offsets at both ends.
Bytes ReadyCoefTable(uint32_t seed, int width, int height);
// A vector pair's block for planes first and second: levels 2 (1 bit,
// equal resolutions) or 3 (2 bits at doubled resolution: codes 0, 2 and 3);
// HTEDSEPTBL000 (form 0) or HTEDSEPTBL001 (form 1, with pair thresholds
// that hold back where both inks are heavy), seeded byte noise of
// width x height.
Bytes ReadySepTable(int form, int first, int second, int levels, uint32_t seed, int width, int height);
// The item tree of a ready-made block (a copy is unscrambled), one comment
// line per item; empty when the data is no valid block.
std::string HtTree(const Bytes& data);

// KWWC 3-D table blocks, always with the grid header FF 00 FF 00 and planar
// data (output j's plane of n^3 bytes, red slowest). No list gives grid kind
// 0 (the default 17-point grid), one list kind 1, two or more kind 2 (lists
// of one length, the data shared by all). Empty when a list does not run
// from 0 to 255 in 2 to 64 rising points, the lists differ in length, or the
// data is not a whole number of planes.
Bytes ColourTableBlock(const std::vector<std::vector<uint8_t>>& lists, const Bytes& planar);
// The default grid: 0, 16, ... 240, 255.
std::vector<uint8_t> DefaultGrid();
// n evenly spaced points from 0 to 255 (n from 2 to 64).
std::vector<uint8_t> EvenGrid(int points);
// n points placed for a source gamma (tenths, 10 to 32): point i at
// 255 x (i / (n - 1))^(14 / gamma), kept rising.
std::vector<uint8_t> GammaGrid(int points, int gamma);
// The five lists of a kind-2 matching block in the order the reader picks
// them: source gamma 32, 10, 14, 18, 22.
std::vector<std::vector<uint8_t>> GammaGridLists(int points);
// Separation table: RGB to C, M, Y, K (4 outputs), C, M, Y, K, LC, LM (6)
// or C, M, Y, K, LC, LM, LK (7), on the default grid (kind 0) or a list
// (kind 1).
Bytes SeparationBlock(int outputs, const std::vector<uint8_t>& grid = {});
// 3-output identity matching table on a list (kind 1), or on the default
// grid (kind 0) for no list.
Bytes MatchingBlock(const std::vector<uint8_t>& grid);
// Kind-2 matching table: output c of grid point index (ir, ig, ib) is
// 255 x (ir, ig or ib) / (n - 1), so that each list carries its gamma.
Bytes MatchingListsBlock(const std::vector<std::vector<uint8_t>>& lists);
// Parameter block (ids 1600 to 1602): 88 bytes, word 0, 84 at 2, the two
// 32-bit words at 76 and 80, the rest zero.
Bytes ParameterBlock(uint16_t word0, uint32_t word76, uint32_t word80);

// A compiled source: either one file or, with model lines, one per model.
struct Model {
  std::string letter;  // "A"
  std::string name;    // "QD210"
  std::string file;    // "qvc_15yb.tbl"
};
struct Source {
  std::vector<Model> models;
};

// Compiles a source for a model letter ("" for a source without models).
// On failure, error holds "line N: reason".
bool Compile(const std::string& text, const std::string& model, TableFile* out, std::string* error,
             Source* source = nullptr);
// A source that compiles back to the same file: blocks raw, with their
// decoded KWDB entries and KWWC headers as comments.
std::string Dump(const TableFile& file);

bool ReadHostFile(const std::string& path, Bytes* out);
bool WriteHostFile(const std::string& path, const Bytes& bytes);

}  // namespace tblbuild
