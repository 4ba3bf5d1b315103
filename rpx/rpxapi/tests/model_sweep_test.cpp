// The real models over the listed settings: every id answers, model B
// differs from model A in exactly the model differences, and every print
// mode's record finds its plane table and tables in its table file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "model_fixture.h"
#include "planetable.h"
#include "tltest.h"

namespace {

using namespace modeltest;

// The sweep: settings 4, 5, 6, 8, 9 and 81 over their listed values.
template <typename F>
void Sweep(F each) {
  // Ten media, 3 kinds, 5 qualities and two settings of 2 values each give 10 * 3 * 5 * 2 * 2 =
  // 600 calls.
  const uint32_t media[] = {1, 281, 285, 284, 277, 271, 276, 273, 2, 263};
  for (uint32_t medium : media)
    for (uint32_t kind = 1; kind <= 3; ++kind)
      for (uint32_t quality = 1; quality <= 5; ++quality)
        for (uint32_t s9 = 0; s9 <= 1; ++s9)
          for (uint32_t s81 = 0; s81 <= 1; ++s81) {
            // Built afresh for each combination, so nothing a callback changes reaches the next
            // one.
            Settings s;
            s.v[4] = 1;
            s.v[5] = medium;
            s.v[6] = kind;
            s.v[8] = quality;
            s.v[9] = s9;
            s.v[81] = s81;
            s.v[96] = 21000;
            s.v[97] = 29700;
            s.v[25] = s.v[29] = 21000;
            s.v[26] = s.v[30] = 29700;
            each(s);
          }
}

// What model B should answer, given model A's answer to an id.
Answer AsModelB(uint16_t id, Answer a) {
  // A refusal has no text to rewrite, so model B must give the same result code.
  if (a.result != 0) return a;
  // A text answer: printable characters widened, then a zero character.
  const std::vector<uint8_t>& w = a.bytes;
  bool text = w.size() >= 4 && w.size() % 2 == 0 && w[w.size() - 1] == 0 && w[w.size() - 2] == 0;
  // The closing zero pair is left out of the loop; one character outside 0x20 to 0x7E makes the
  // answer binary, and binary answers must be equal in both models.
  for (size_t i = 0; text && i + 2 < w.size(); i += 2) text = w[i] >= 0x20 && w[i] < 0x7F && w[i + 1] == 0;
  if (!text) return a;
  std::string t = Narrow(a.bytes);
  size_t dot = t.rfind('.');
  // A three-letter extension with a 'b' just before the dot marks a file name that differs: in
  // "qvc_15yb.tbl" the dot is at 8, 12 - 8 is 4, and the character at 7 turns the name into
  // "qvc_15ya.tbl".
  if (dot != std::string::npos && dot > 0 && t.size() - dot == 4 && t[dot - 1] == 'b') t[dot - 1] = 'a';
  if (t == "Vorel QD210 Print Processor") t = "Vorel QD250 Print Processor";
  std::vector<uint8_t> wide;
  for (char c : t) {
    wide.push_back(static_cast<uint8_t>(c));
    wide.push_back(0);
  }
  wide.push_back(0);
  wide.push_back(0);
  a.bytes = wide;
  return a;
}

TEST(RpxModelSweep, EveryIdAnswersAndModelBDiffersOnlyByTheModelDifferences) {
  ASSERT_TRUE(ModelA().ok && ModelB().ok);
  std::vector<uint16_t> ids;
  for (const RpxIdEntry& e : ModelA().model.ids) ids.push_back(static_cast<uint16_t>(e.id));
  // This range is asked whether or not the id table lists it. Result codes other than kRpxDamaged
  // are accepted, as long as both models agree.
  for (uint16_t id = 4108; id <= 4126; ++id) ids.push_back(id);
  size_t asked = 0;
  // A default settings vector: plain paper, normal quality, A4.
  Settings defaults;
  defaults.v[4] = 1;
  defaults.v[5] = 1;
  defaults.v[6] = 1;
  defaults.v[8] = 3;
  defaults.v[25] = defaults.v[29] = defaults.v[96] = 21000;
  defaults.v[26] = defaults.v[30] = defaults.v[97] = 29700;
  for (uint16_t id : ids) EXPECT_NE(Ask(ModelA().data, id, defaults.c).result, kRpxDamaged) << id;
  Sweep([&](Settings& s) {
    for (uint16_t id : ids) {
      Answer a = Ask(ModelA().data, id, s.c), b = Ask(ModelB().data, id, s.c);
      // A failed ASSERT leaves only this lambda, so the sweep goes on with the next settings and
      // may report more failures.
      ASSERT_NE(a.result, kRpxDamaged) << id << " medium " << s.v[5] << " quality " << s.v[8];
      ASSERT_EQ(b, AsModelB(id, a)) << id << " medium " << s.v[5] << " quality " << s.v[8];
      ++asked;
    }
  });
  // Guards against a sweep that passes because it asked almost nothing: with 600 combinations, at
  // least 167 ids are needed to get past 100000. Only comparisons that passed are counted.
  EXPECT_GT(asked, 100000u);
  // The identification text of the text-case pool.
  Settings s;
  const char* a[] = {"VOREL QD210"};
  const char* b[] = {"VOREL QD250"};
  s.c.textCount = 1;
  s.c.texts = a;
  // The answer is a little-endian 32-bit 1 when the text matches the model's own name and 0
  // otherwise, so each model has to reject the other's text.
  EXPECT_EQ(Ask(ModelA().data, 0x6001, s.c).bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(Ask(ModelB().data, 0x6001, s.c).bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
  s.c.texts = b;
  EXPECT_EQ(Ask(ModelB().data, 0x6001, s.c).bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
  // Model B's name replaces five characters with five, so the pool keeps its size.
  EXPECT_EQ(ModelA().model.textPool.size(), ModelB().model.textPool.size());
}

bool HasBlock(const std::string& file, uint32_t kind, uint16_t id) {
  TblFileHandle f;
  TblInitHandle(&f, file.c_str(), u"C:\\driver");
  // A file that does not open counts as a missing block, so a wrong table name also fails the
  // caller's check.
  if (TblOpen(&f, 0)) return false;
  TblBlockRef r;
  TblInitRequest(&r, kind, id);
  bool ok = TblFindBlock(&f, &r) >= 0;
  TblClose(&f);
  return ok;
}

TEST(RpxModelSweep, EveryKeyRowFindsItsPlaneTableAndTables) {
  for (const char* name : {"qvc_15yb.tbl", "qvc_15ya.tbl"})
    tltest::LinkRootFile(std::string("c/driver/") + name, std::string(TL_TABLES_DIR) + "/" + name);
  // The record refers to its folder by a global memory handle, not by a pointer to text. The path
  // takes 20 bytes with its zero, and the block must outlive the last PmtRead, so it is freed
  // after the loops.
  HGLOBAL folder = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
  memcpy(GlobalLock(folder), u"C:\\driver", sizeof u"C:\\driver");
  GlobalUnlock(folder);
  size_t rows = 0;
  for (Compiled* m : {&ModelA(), &ModelB()}) {
    for (const RpxKeyRow& r : m->model.rows) {
      // The row's six key values go back into the settings they are matched against, so the query
      // for 4126 is asked with exactly this row's key.
      Settings s;
      s.v[4] = static_cast<uint32_t>(r.setting4);
      s.v[9] = static_cast<uint32_t>(r.setting9);
      s.v[5] = static_cast<uint32_t>(r.setting5);
      s.v[8] = static_cast<uint32_t>(r.setting8);
      s.v[6] = static_cast<uint32_t>(r.setting6);
      s.v[81] = static_cast<uint32_t>(r.setting81);
      Answer rec = Ask(m->data, 4126, s.c);
      ASSERT_EQ(rec.result, 0);
      PrintModeRecord pm;
      memcpy(&pm, rec.bytes.data(), sizeof pm);
      // As the dump module completes it: the table file of drv id 4162.
      std::string table = Narrow(Ask(m->data, 4162, s.c).bytes);
      // Clearing the whole field first supplies the closing zero, because the copy below takes
      // only the name's characters.
      memset(pm.tableFile, 0, sizeof pm.tableFile);
      memcpy(pm.tableFile, table.c_str(), table.size());
      pm.folderBlock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(folder));
      PlaneTable t;
      ASSERT_EQ(PmtRead(&pm, &t), 0) << table << " mode " << pm.printMode << " medium " << r.setting5 << " quality "
                                     << r.setting8 << " kind " << r.setting6;
      EXPECT_GT(t.planeCount, 0u);
      EXPECT_TRUE(HasBlock(table, kTblKindHalftone, static_cast<uint16_t>(t.curveTableId))) << t.curveTableId;
      for (int p = 0; p < 8; ++p) {
        // An id of 0 means the plane names no table, so there is nothing to look up; the colour
        // ids below follow the same rule.
        if (t.planes[p].tableId) {
          EXPECT_TRUE(HasBlock(table, kTblKindHalftone, static_cast<uint16_t>(t.planes[p].tableId)))
              << t.planes[p].tableId;
        }
      }
      for (int c = 0; c < 4; ++c) {
        if (t.colourParams[c]) {
          EXPECT_TRUE(HasBlock(table, kTblKindColour, static_cast<uint16_t>(t.colourParams[c])));
        }
      }
      ++rows;
    }
  }
  // Model B's changes touch only tree texts, not key rows, so each model brings 24. The exact
  // count also keeps an empty row table from passing.
  EXPECT_EQ(rows, 48u);
  GlobalFree(folder);
}

}  // namespace
