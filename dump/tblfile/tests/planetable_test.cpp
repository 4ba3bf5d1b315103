// The print-mode plane table: versions and header words, the two key rules,
// strides and counts that do not fit the block, the record layouts and the
// plane-count rule.
#include <gtest/gtest.h>

#include <cstring>

#include "tbl_fixture.h"

namespace {

using tblbuild::Bytes;
using tblbuild::EntryFields;
using namespace tblfixture;

// The values differ from field to field (colours 100 to 105, table ids from 2000, bytes 1 to 52),
// so a field decoded from a wrong offset shows up. Only the first `planes` planes get a nonzero
// bit depth, and type0 goes to plane 0 alone.
EntryFields Entry(uint8_t inkSet, uint8_t step, int planes, uint32_t type0 = 0) {
  EntryFields e;
  e.inkSet = inkSet;
  e.objectClass = 1;
  e.step = step;
  e.curve = 1201;
  for (int i = 0; i < 6; ++i) e.colour[i] = 100 + i;
  for (int i = 0; i < planes; ++i) e.planes[i] = {1, 2, 1, 2000u + i, i == 0 ? type0 : 0u, static_cast<uint32_t>(i)};
  for (int i = 0; i < 52; ++i) e.colourBytes[i] = static_cast<uint8_t>(i + 1);
  return e;
}

// Writes a file holding one KWDB block for print mode 0.
void PutPlaneFile(const std::string& name, const Bytes& block) {
  tblbuild::TableFile f;
  // Kind 8 is the plane-table directory, and id 1000 is what the reader looks for in print mode 0.
  f.blocks = {MakeBlock(8, 1000, block)};
  Put(name, tblbuild::Write(f));
}

// The header word and the layout version are separate, so a block can claim a version its entries
// don't have. Tests that pass stride 0 still expect a successful read, which the decoder allows
// only when the block holds a stride at least as long as the entry.
Bytes Kwdb(uint32_t header, uint32_t stride, std::vector<EntryFields> entries, int32_t version) {
  return tblbuild::KwdbBlock(header, stride, entries, version);
}

// Versions 3 and 0x0101 show how the calls differ: PmtGetVersion reports the number as found,
// while PmtLayoutOf and PmtRead refuse it, with -128 and -138.
TEST(PlaneTable, VersionsAndHeaderWords) {
  struct Case {
    uint32_t header;
    int32_t layoutVersion;  // how the block's entries are laid out
    int32_t version;        // PmtGetVersion
    int16_t layout;         // PmtLayoutOf
    int16_t read;           // PmtRead
    uint32_t flags;
    const char* why;
  } cases[] = {
      {0x00000000, 0, 0, 0, 0, 0, "version 0"},
      {0x00001200, 0, 0, 0, 0, 0x1200, "zero low byte: version 0, flags from bits 8 to 15"},
      {0x00341200, 0, 0, 0, 0, 0x1200, "zero low byte: higher bits are not flags"},
      {0x00050001, 1, 1, 1, 0, 0x00050000, "version 1 with flags"},
      {0xFFFF0002, 2, 2, 1, 0, 0xFFFF0000, "version 2 with flags"},
      {0x00000003, 1, 3, kRasterBadArgument, kRasterFileError, 0, "version 3 has no layout"},
      {0x00000101, 1, 0x0101, kRasterBadArgument, kRasterFileError, 0, "version 0x0101"},
  };
  for (const Case& c : cases) {
    EntryFields e = Entry(1, 0, 4);
    // A stride of 75 words is long enough for all three versions, so the stride check can't be
    // what decides a case.
    PutPlaneFile("v.tbl", Kwdb(c.header, 75, {e}, c.layoutVersion));
    Record r("v.tbl");
    // Ink set and object class must equal those in Entry, or the key wouldn't match.
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    EXPECT_EQ(PmtGetVersion(&r.rec), c.version) << c.why;
    EXPECT_EQ(PmtLayoutOf(c.version), c.layout) << c.why;
    PlaneTable t;
    EXPECT_EQ(PmtRead(&r.rec, &t), c.read) << c.why;
    if (c.read == 0) {
      EXPECT_EQ(t.blockFlags, c.flags) << c.why;
      EXPECT_EQ(t.layout, c.layout) << c.why;
      EXPECT_EQ(t.planeCount, 4u) << c.why;
    }
    // Checked for the failing cases too, because PmtRead copies the name before it loads the
    // block.
    EXPECT_STREQ(t.tableArea, "v.tbl") << c.why;
  }
  EXPECT_EQ(PmtLayoutOf(-1), kRasterBadArgument);
}

TEST(PlaneTable, StridesAndCountsThatLeaveTheBlock) {
  // The decoy differs in ink set and comes first, so the wanted entry is reached only by applying
  // the stride. One entry alone would sit at offset 12 whatever the stride.
  EntryFields decoy = Entry(9, 0, 1), want = Entry(1, 0, 4);
  struct Case {
    int32_t version;
    uint32_t stride;
    uint32_t count;  // written over N; 0: the real count
    size_t cut;      // bytes cut from the end of the block
    int16_t result;
    const char* why;
  } cases[] = {
      {0, 41, 0, 0, 0, "exact stride"},
      {0, 44, 0, 0, 0, "a stride longer than the entry"},
      {0, 40, 0, 0, kRasterBadArgument, "a stride shorter than a version-0 entry"},
      {1, 73, 0, 0, kRasterBadArgument, "a stride shorter than a version-1 entry"},
      {2, 74, 0, 0, kRasterBadArgument, "a stride shorter than a version-2 entry"},
      {0, 0, 0, 0, kRasterBadArgument, "stride 0"},
      {0, 41, 0xFFFFFFFFu, 0, 0, "N far past the block: only whole entries count"},
      {0, 41, 0, 4, kRasterBadArgument, "the matching entry's record is cut by one word"},
      {2, 75, 0, 1, kRasterBadArgument, "cut by one byte"},
      {0, 41, 1, 0, kRasterBadArgument, "N = 1 stops before the matching entry"},
      {0, 0x40000000u, 0, 0, kRasterBadArgument, "N x T past 32 bits: the second entry is outside"},
  };
  for (const Case& c : cases) {
    // Entries are laid out at the case's stride when it can hold them, else
    // at the entry's own size; then the header says what the case says.
    uint32_t words = PmtEntryWords(c.version);
    // The limit of 1000 keeps the huge stride out of the block builder; that case gets a normal
    // block, and only its header is changed.
    uint32_t layout = c.stride >= words && c.stride < 1000 ? c.stride : words;
    Bytes b = Kwdb(static_cast<uint32_t>(c.version), layout, {decoy, want}, c.version);
    // Write the stride and count as the case says, whatever the entries.
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(c.stride >> (8 * i));
    if (c.count)
      for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(c.count >> (8 * i));
    // Two version-0 entries at stride 41 end at 12 + 2 x 164 = 340, and the wanted one starts at
    // 176. Cutting 4 bytes leaves 336, so its last word is gone and it no longer counts.
    b.resize(b.size() - c.cut);
    PutPlaneFile("s.tbl", b);
    Record r("s.tbl");
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    PlaneTable t;
    EXPECT_EQ(PmtRead(&r.rec, &t), c.result) << c.why;
    // Feeds the same bytes straight to the decoder, so the result is shown to come from the block
    // and not from the file layer.
    EXPECT_EQ(PmtDecodeBlock(b.data(), b.size(), PmtKeyOfRecord(c.version, &r.rec), &t), c.result) << c.why;
  }
}

// The full-field case for version 1 adds up as 3 << 14 = 0xC000, 0x1FF << 5 = 0x3FE0 and 0x1F,
// which is 0xFFFF below the ink set. Oversized inputs in the next case give the same low half,
// which proves the masks.
TEST(PlaneTable, KeyRules) {
  struct Case {
    int32_t version;
    uint8_t inkSet, objectClass, step, dotVariant, continuous;
    uint16_t layoutKind;
    uint32_t key;
    const char* why;
  } cases[] = {
      {0, 0xFF, 0, 0, 0, 0, 0, 0x00FF0000, "key A keeps all eight bits of the byte at 104"},
      {1, 0xA5, 3, 0x1F, 0, 0, 0x1FF, 0x00A5FFFF, "key A, every field full"},
      {1, 0, 7, 0x3F, 3, 3, 0xFFFF, 0x0000FFFF, "key A: fields are masked; 106 and 108 do not count"},
      {2, 0xFF, 0, 0, 0, 0, 0, 0x001F0000, "key B keeps five bits of the byte at 104"},
      {2, 1, 2, 5, 1, 2, 256, 0x0121A005, "key B: 108 in bits 23-24, 106 in 21-22"},
      {2, 0, 0, 0, 7, 7, 0, 0x01E00000, "key B masks 106 and 108 to two bits"},
  };
  for (const Case& c : cases) {
    // Starts from zero, so only the fields set below can add bits to the key.
    PrintModeRecord r{};
    r.inkSet = c.inkSet;
    r.objectClass = c.objectClass;
    r.step = c.step;
    r.dotVariant = c.dotVariant;
    r.continuous = c.continuous;
    r.layoutKind = c.layoutKind;
    EXPECT_EQ(PmtKeyOfRecord(c.version, &r), c.key) << c.why;
  }
  // A record that matches no key: -128 although the block was found.
  PutPlaneFile("k.tbl", Kwdb(0, 0, {Entry(1, 0, 4)}, 0));
  Record r("k.tbl");
  // The record's key is 0x00024000 and the entry's 0x00014000. The result must be -128, which sets
  // a missing entry apart from a missing file or block at -138.
  r.rec.inkSet = 2;
  r.rec.objectClass = 1;
  PlaneTable t;
  EXPECT_EQ(PmtRead(&r.rec, &t), kRasterBadArgument);
}

// The same fields are written in each version's layout and must come out equal, apart from what a
// layout can't hold or treats differently.
TEST(PlaneTable, RecordLayoutsDecodeAlike) {
  for (int32_t version : {0, 1, 2}) {
    EntryFields e = Entry(1, 3, 6);
    // Chosen to fit the narrow version-0 word (levels below 32, bits per pixel below 8) and to put
    // bits in all fields, so that neighbours with wrong shifts would be noticed.
    e.planes[2] = {3, 4, 2, 0xABC, 0x123, 15};
    // Negative values are used only for version 2, whose 16-bit fields need their sign extended.
    e.curve = version == 2 ? -2 : 1304;
    e.colour[0] = version == 2 ? -5 : 1000;
    e.colour[3] = version == 2 ? 0x8001 : 1101;
    // The first entry has another ink set, so the reader has to step over one whole entry of each
    // version's size.
    PutPlaneFile("r.tbl", Kwdb(static_cast<uint32_t>(version), 0, {Entry(7, 3, 1), e}, version));
    Record r("r.tbl");
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    // Both entries have step 3; with the step left at 0 neither key would match.
    r.rec.step = 3;
    PlaneTable t;
    ASSERT_EQ(PmtRead(&r.rec, &t), 0) << version;
    EXPECT_EQ(t.version, version);
    EXPECT_EQ(t.curveTableId, version == 2 ? -2 : 1304) << "version-2 curve ids are sign-extended";
    EXPECT_EQ(t.colourParams[0], version == 2 ? -5 : 1000);
    EXPECT_EQ(t.colourParams[1], 101);
    EXPECT_EQ(t.colourParams[2], version == 0 ? t.colourParams[0] : 102) << "version 0 repeats parameter 1";
    // 0x8001 read as a signed 16-bit value is 0x8001 - 0x10000 = -32767.
    EXPECT_EQ(t.colourParams[3], version == 2 ? -32767 : 1101);
    EXPECT_EQ(t.colourParams[4], 104);
    EXPECT_EQ(t.colourParams[5], 105);
    // Bytes 48 to 51 matter most here, because they are stored apart from the rest, behind
    // parameters 5 and 6.
    for (int i = 0; i < 52; ++i) EXPECT_EQ(t.colourBytes[i], i + 1) << version << " byte " << i;
    EXPECT_EQ(t.planes[0].tableId, 2000u);
    // Plane 5 takes its nibble from bits 8 to 11 of the parameter word.
    EXPECT_EQ(t.planes[5].parameter, 5u);
    const PlaneDescriptor& d = t.planes[2];
    EXPECT_EQ(d.flags, 3u);
    EXPECT_EQ(d.bitsPerPixel, 2u);
    EXPECT_EQ(d.levels, 4u);
    EXPECT_EQ(d.tableId, 0xABCu);
    EXPECT_EQ(d.methodType, 0x123u);
    EXPECT_EQ(d.parameter, 15u);
    EXPECT_EQ(t.planeCount, 6u);
  }
}

// The reduction needs both conditions: exactly four planes and method type 256 on plane 0. Three,
// five and eight planes with that type keep their count, and so do four with type 0.
TEST(PlaneTable, PlaneCountRule) {
  struct Case {
    int planes;
    uint32_t type0;
    uint32_t count;
  } cases[] = {{4, 256, 3}, {5, 256, 5}, {4, 0, 4}, {3, 256, 3}, {1, 0, 1}, {0, 0, 0}, {8, 256, 8}};
  for (const Case& c : cases) {
    PutPlaneFile("c.tbl", Kwdb(1, 0, {Entry(1, 0, c.planes, c.type0)}, 1));
    Record r("c.tbl");
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    PlaneTable t;
    ASSERT_EQ(PmtRead(&r.rec, &t), 0);
    EXPECT_EQ(t.planeCount, c.count) << c.planes << " planes, type " << c.type0;
  }
}

// Both readers load through the same helper, so one expected value serves for both. In the first
// case 0 means success for PmtRead and version 0 for PmtGetVersion.
TEST(PlaneTable, FilesFoldersAndBlocksThatAreMissing) {
  PutPlaneFile("m.tbl", Kwdb(0, 0, {Entry(1, 0, 4)}, 0));
  struct Case {
    const char* table;
    uint16_t mode;
    bool folder;
    int32_t result;
    const char* why;
  } cases[] = {
      {"m.tbl", 0, true, 0, "present"},
      {"none.tbl", 0, true, kRasterFileError, "no such file"},
      {"m.tbl", 5, true, kRasterFileError, "no block of that print mode"},
      {"m.tbl", 0, false, kRasterFileError, "no folder block in the record"},
      {"..\\m.tbl", 0, true, kRasterFileError, "a name that leaves the folder"},
  };
  const size_t before = OpenFiles();
  for (const Case& c : cases) {
    Record r(c.table, c.mode);
    if (!c.folder) r.rec.folderBlock = 0;
    r.rec.inkSet = 1;
    r.rec.objectClass = 1;
    PlaneTable t;
    EXPECT_EQ(PmtRead(&r.rec, &t), c.result) << c.why;
    EXPECT_EQ(PmtGetVersion(&r.rec), c.result) << c.why;
  }
  // Each case, failing or not, must have closed what it opened, so the count is taken once around
  // the whole loop.
  EXPECT_EQ(OpenFiles(), before);
  EXPECT_EQ(PmtRead(nullptr, nullptr), kRasterBadArgument);
}

}  // namespace
