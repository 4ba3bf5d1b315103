// The real models' contents, each as the database's callers rely on them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "model_fixture.h"

namespace {

using namespace modeltest;

// Splits on commas and tries the range form before the single form, because a lone " %x" would
// also match the first half of a range. Both ends count: "002A-002E" gives the five ids 2A to 2E.
// The leading blank in each format skips spaces after a comma. A piece that matches neither form
// adds nothing, which is why the caller also checks the total.
std::vector<uint16_t> IdsOf(const char* ranges) {
  std::vector<uint16_t> ids;
  std::stringstream in(ranges);
  std::string part;
  while (std::getline(in, part, ',')) {
    unsigned a, b;
    // The loop counter below is a plain unsigned, wider than the stored id, so a range ending at
    // FFFF would still finish.
    if (sscanf(part.c_str(), " %x-%x", &a, &b) == 2)
      for (unsigned i = a; i <= b; ++i) ids.push_back(static_cast<uint16_t>(i));
    else if (sscanf(part.c_str(), " %x", &a) == 1)
      ids.push_back(static_cast<uint16_t>(a));
  }
  return ids;
}

// Ids are in hex here, while the test cases further down write them in decimal: 4127 there is 101F
// here. The literals join into one string, so each line but the last must end with its comma.
const char kIdTable[] =
    "0002-001F, 0021-0027, 002A-002E, 0032, 0033, 0037, 0038,"
    "1001-100C, 100E, 1010-1012, 1014-1017, 101F-1026, 1028, 102A-102F, 1031-1033, 1035, 1037-103B, 103D-103F,"
    "1041-1043, 1046, 1048, 1049, 104B-1054, 1056, 1059, 105B, 105E,"
    "2001, 2002, 2004, 2007, 2009, 200A, 200C-2014, 2016-201F, 2021, 2022, 202B, 202D-2031, 2033-2037, 2039, 203B,"
    "203D, 2040-2043, 2046, 204A, 204B, 3001-3004, 3006-300E, 3010, 4001-4003, 4006-4008,"
    "5002-5008, 500B-500E, 5010, 6001-6009, 600C-6014, 6016, 6018, 6019";

TEST(RpxModel, CompilesAndHoldsTheIdTable) {
  // Both models must hold the same ids; only their contents may differ.
  for (Compiled* m : {&ModelA(), &ModelB()}) {
    // Stops the test with the compiler's own message, since nothing after it means much on a model
    // that did not compile.
    ASSERT_TRUE(m->ok) << m->error;
    std::vector<uint16_t> want = IdsOf(kIdTable), got;
    for (const RpxIdEntry& e : m->model.ids) got.push_back(static_cast<uint16_t>(e.id));
    // Checks the table above rather than the model: a mistyped range changes the total.
    EXPECT_EQ(want.size(), 214u);
    // Multisets leave the order of the entries free but still count duplicates, so an id stored
    // twice fails.
    EXPECT_EQ(std::multiset<uint16_t>(got.begin(), got.end()), std::multiset<uint16_t>(want.begin(), want.end()));
    size_t computed = 0;
    // A node's kind sits in the top byte of word0, hence the shift by 24 before the comparison.
    for (const RpxNode& n : m->model.nodes) computed += (n.word0 >> 24) == kRpxComputedLeaf;
    EXPECT_EQ(computed, 7u) << "exactly seven computed leaves";
  }
  EXPECT_EQ(ModelA().model.fileName, "prnmodela.dll");
  EXPECT_EQ(ModelB().model.fileName, "prnmodelb.dll");
}

TEST(RpxModel, ComponentNamesAndTexts) {
  // The expected text of one id in each model. Where a and b are equal, the two models share the
  // component.
  struct Case {
    uint16_t id;
    const char* a;
    const char* b;
  } cases[] = {
      {3, "qvmubyb.dll", "qvmubya.dll"},
      {10, "qvmsmyb.exe", "qvmsmya.exe"},
      {11, "qvmshya.hlp", "qvmshya.hlp"},
      {16, "qvmmhya.hlp", "qvmmhya.hlp"},
      {19, "qvmuryb.dll", "qvmurya.dll"},
      {20, "qvmsryb.dll", "qvmsrya.dll"},
      {24, "qvmpiyb.dll", "qvmpiya.dll"},
      {26, "qvmssyb.smr", "qvmssya.smr"},
      {27, "qvmssyb.exe", "qvmssya.exe"},
      {29, "qvminyb.ini", "qvminya.ini"},
      {30, "qvcmcyb.dll", "qvcmcya.dll"},
      {37, "qvmsdyb.exe", "qvmsdya.exe"},
      {38, "qvmppyb.dll", "qvmppya.dll"},
      {39, "qvmfuyb.dll", "qvmfuya.dll"},
      {42, "qvmpvyb.exe", "qvmpvya.exe"},
      {43, "qvmphya.hlp", "qvmphya.hlp"},
      {46, "qvmsqyb.exe", "qvmsqya.exe"},
      {4127, "qvkwprn2.icm", "qvkwprn2.icm"},
      {4149, "qvmopyb.dll", "qvmopya.dll"},
      {4155, "qvmd4yb.dll", "qvmd4ya.dll"},
      {4162, "qvc_15yb.tbl", "qvc_15ya.tbl"},
      {4168, "qvmrhyb.dll", "qvmrhya.dll"},
      {8218, "qvmsbyb.dll", "qvmsbya.dll"},
      {8235, "qvmpmyb.dll", "qvmpmya.dll"},
      {25, "Vorel KW Port Driver Qvmpar11", "Vorel KW Port Driver Qvmpar11"},
      {28, "KW Status Monitor", "KW Status Monitor"},
      {35, "Vorel QD210 Print Processor", "Vorel QD250 Print Processor"},
  };
  // All 106 settings are zero, so these answers must not need a particular setting.
  Settings s;
  for (const Case& c : cases) {
    // Ask picks the path by id: 4127 to 4168 lie in 1001-1FFF and go through RpxAnswerDrv, while
    // the small ids and 8218 and 8235 go through RpxAnswerTree.
    Answer a = Ask(ModelA().data, c.id, s.c), b = Ask(ModelB().data, c.id, s.c);
    EXPECT_EQ(a.result, 0) << c.id;
    // Narrow skips zero pairs, so the terminator of the wide text plays no part in the comparison.
    // An id refused at the size call leaves the bytes empty and fails here too, which covers model
    // B, whose result is not compared.
    EXPECT_EQ(Narrow(a.bytes), c.a) << c.id;
    EXPECT_EQ(Narrow(b.bytes), c.b) << c.id;
  }
}

TEST(RpxModel, PrinterDataValueNames) {
  // A null name marks a selector that must have no answer. 331 follows the valid 330 and 155 the
  // valid 154, so a lookup that settles for a near match is caught.
  struct Case {
    uint32_t selector;
    const char* name;
  } cases[] = {
      {1, "QvmUI_CustomPhotoDetect"},
      {13, "QvmUI_CustomMediaDetection"},
      {51, "QvmUI_InkDry"},
      {102, "QvmSLM_CartridgeDetectID"},
      {154, "QvmUI_SilentModeTime"},
      {157, "QvmUI_InkAlertMessage"},
      {216, "QvmSLM_MID"},
      {217, "QvmSLM_HCU"},
      {225, "QvmSLM_REG"},
      {301, "QvmSLM_DeviceID"},
      {330, "QvmSLM_CancelJobID"},
      {402, "QvmUI_ManageablePrinter"},
      {504, "QvmPP_DupInfo"},
      {601, "QvmLM_NoResetPrinter"},
      {331, nullptr},
      {155, nullptr},
      {0, nullptr},
  };
  for (const Case& c : cases) {
    uint32_t selector = c.selector;
    // For id 8 the context carries a single value, the selector itself, instead of the usual 106
    // settings.
    RpxQueryContext one{};
    one.settingsCount = 1;
    one.settings = &selector;
    Answer a = Ask(ModelA().data, 8, one);
    EXPECT_EQ(a.result, c.name ? 0 : kRpxNoAnswer) << c.selector;
    if (c.name) {
      EXPECT_EQ(Narrow(a.bytes), c.name) << c.selector;
    }
  }
  // 87 names in all.
  size_t names = 0;
  // The sweep runs past 601, the highest selector listed above, and counts every one that answers,
  // so a name added or lost below 700 shows even if it is not in the cases.
  for (uint32_t sel = 0; sel < 700; ++sel) {
    RpxQueryContext one{};
    one.settingsCount = 1;
    one.settings = &sel;
    names += Ask(ModelA().data, 8, one).result == 0;
  }
  EXPECT_EQ(names, 87u);
}

TEST(RpxModel, ValueListsAndTheDumpModulesAnswers) {
  const rpxsrc::Model& m = ModelA().model;
  // Returns the first list of the setting, or an empty one when there is none, so a missing list
  // fails the comparisons of values below.
  auto list = [&](uint32_t setting) {
    for (const rpxsrc::ValueList& l : m.lists)
      if (l.setting == setting) return l;
    return rpxsrc::ValueList{};
  };
  // Vectors are compared element by element, so the order of the values is part of what is
  // checked, not just which ones are present.
  EXPECT_EQ(list(28).values,
            (std::vector<uint16_t>{11, 9, 13, 1, 5, 20, 27, 280, 283, 8, 66, 12, 257, 3, 24, 262, 272, 273, 274, 256}));
  EXPECT_EQ(list(7).values, (std::vector<uint16_t>{7}));
  EXPECT_EQ(list(5).values, (std::vector<uint16_t>{1, 281, 285, 284, 277, 271, 276, 273, 2, 263}));
  EXPECT_EQ(list(4).values, (std::vector<uint16_t>{1}));
  EXPECT_EQ(list(5).names[0], 15101);
  for (const rpxsrc::ValueList& l : m.lists)
    for (int32_t n : l.names) EXPECT_TRUE(n >= 15000 && n <= 15999) << n;

  // Copies four bytes in the machine's order from any offset. An answer too short gives 0, so an
  // expected 0 proves little alone; the cases below check the size as well.
  auto u32 = [](const Answer& a, size_t at) {
    uint32_t v = 0;
    if (a.bytes.size() >= at + 4) memcpy(&v, a.bytes.data() + at, 4);
    return v;
  };
  Settings s;
  // Every key row has setting 4 at 1, as the last test checks. The context points at the vector's
  // storage, so values written to s.v later reach s.c without another Bind.
  s.v[4] = 1;
  // Value and size count only when the result is 0; for the refused ids they are just filler.
  struct Case {
    uint16_t id;
    int32_t result;
    uint32_t value;  // first u32 of the answer
    size_t size;
  } cases[] = {
      {4151, 0, 1, 4}, {4153, 0, 7, 4},  {4154, 0, 1, 4},  {4157, 0, 155, 4}, {4148, 3, 0, 0}, {4167, 3, 0, 0},
      {4170, 3, 0, 0}, {4181, 3, 0, 0},  {9, 0, 0, 4},     {21, 0, 1, 4},     {22, 0, 1, 4},   {48, 3, 0, 0},
      {49, 3, 0, 0},   {4158, 0, 0, 64}, {4159, 0, 1, 48}, {4186, 3, 0, 0},
  };
  for (const Case& c : cases) {
    Answer a = Ask(ModelA().data, c.id, s.c);
    EXPECT_EQ(a.result, c.result) << c.id;
    if (c.result == 0) {
      EXPECT_EQ(u32(a, 0), c.value) << c.id;
      EXPECT_EQ(a.bytes.size(), c.size) << c.id;
    }
  }
  // The 64 bytes are four records of 16, each starting with its key, 0 to 3. The 48 bytes of 4159
  // are three such records, with keys 1 to 3.
  Answer keyed = Ask(ModelA().data, 4158, s.c);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(u32(keyed, 16 * k), k);
  Answer keyed2 = Ask(ModelA().data, 4159, s.c);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(u32(keyed2, 16 * k), k + 1);

  // Dot codes, overrides and offset 88 by medium and quality.
  for (uint32_t medium : {1u, 263u})
    for (uint32_t quality = 1; quality <= 5; ++quality) {
      s.v[5] = medium;
      s.v[8] = quality;
      Answer dot = Ask(ModelA().data, 4117, s.c);
      ASSERT_EQ(dot.result, 0);
      ASSERT_EQ(dot.bytes.size(), 16u);
      // Of the ten pairs tried, only medium 1 with quality 4 carries codes: a 2 at offset 8 and
      // four bytes of 2 at offset 12. The others must hold zeros in both places.
      const bool codes = medium == 1 && quality == 4;
      EXPECT_EQ(dot.bytes[8] | dot.bytes[9] << 8, codes ? 2 : 0) << medium << "/" << quality;
      EXPECT_EQ(u32(dot, 12), codes ? 0x02020202u : 0u) << medium << "/" << quality;
      Answer pairs = Ask(ModelA().data, 4161, s.c);
      // Medium 263 has the overrides at every quality and medium 1 at none, where the id must
      // refuse rather than return an empty answer.
      if (medium == 263) {
        EXPECT_EQ(pairs.result, 0);
        EXPECT_EQ(pairs.bytes.size(), 24u);
        EXPECT_EQ(u32(pairs, 0), 16u);
        EXPECT_EQ(u32(pairs, 4), 3u);
        EXPECT_EQ(u32(pairs, 16), 18u);
      } else {
        EXPECT_EQ(pairs.result, kRpxNoAnswer);
      }
      // Zero is not among the accepted values, so a refused or short answer, which u32 turns into
      // 0, fails too.
      uint32_t v88 = u32(Ask(ModelA().data, 4185, s.c), 0);
      EXPECT_TRUE(v88 == 1 || v88 == 3 || v88 == 8 || v88 == 13 || v88 == 15 || v88 == 46) << v88;
    }
  // The computed entries on their drv ids.
  s.v[29] = 21000;
  // Settings 5 and 8 still hold 263 and 5 from the loop's last round, and these computed answers
  // are asked with them in place.
  s.v[30] = 29700;
  s.v[25] = 21000;
  s.v[26] = 29700;
  s.v[97] = 29700;
  EXPECT_EQ(u32(Ask(ModelA().data, 4163, s.c), 4), 20320u);
  EXPECT_EQ(u32(Ask(ModelA().data, 4166, s.c), 4), 20320u);
  EXPECT_EQ(u32(Ask(ModelA().data, 4169, s.c), 0), 7016u);
  EXPECT_EQ(Ask(ModelA().data, 4182, s.c).bytes.size(), 12u);
}

TEST(RpxModel, GroupsPartsAndRows) {
  const rpxsrc::Model& m = ModelA().model;
  std::vector<size_t> counts;
  // Walking the ids outside and the groups inside gives the counts in id order, wherever the
  // groups stand in the model. A missing group shortens the list and a repeated one lengthens it.
  for (uint32_t id = 4120; id <= 4125; ++id)
    for (const rpxsrc::Group& g : m.groups)
      if (g.id == id) counts.push_back(g.members.size());
  EXPECT_EQ(counts, (std::vector<size_t>{5, 5, 1, 1, 1, 1}));
  Settings s;
  s.v[96] = 21000;
  s.v[97] = 29700;
  Answer g0 = Ask(ModelA().data, 4120, s.c);
  ASSERT_EQ(g0.result, 0);
  EXPECT_EQ(std::vector<uint8_t>(g0.bytes.begin(), g0.bytes.begin() + 3), (std::vector<uint8_t>{0x1B, 0x28, 0x70}));
  Answer g1 = Ask(ModelA().data, 4121, s.c);
  ASSERT_EQ(g1.result, 0);
  std::string text(g1.bytes.begin(), g1.bytes.end());
  // The fixture's clock is fixed at 2026-03-01 02:30:00, so the whole stamp can be compared. The
  // offsets are 35 here and 100 below, 65 bytes apart. The silent mode is OFF because the
  // fixture's host finds no printer data.
  EXPECT_EQ(text.find("SetTime=20260301023000"), 7u + 28u) << "the clock first";
  EXPECT_EQ(text.find("SetSilent=OFF"), 65u + 7u + 28u) << "then the silent mode";

  // Every part A entry shaped as the telling one.
  const std::vector<uint8_t>& a = m.parts[0];
  // Entries are 48 bytes. The loop reads at fixed offsets without bounds checks, so a partial
  // entry at the end has to stop the test first.
  ASSERT_EQ(a.size() % 48, 0u);
  auto u16 = [](const std::vector<uint8_t>& p, size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); };
  const std::set<uint16_t> media = {0, 1, 8, 16, 18, 21, 22, 26, 28, 29};
  for (size_t e = 0; e < a.size(); e += 48) {
    EXPECT_EQ(u16(a, e), 155);
    EXPECT_TRUE(media.count(u16(a, e + 2)));
    EXPECT_EQ(u16(a, e + 4), 255);
    EXPECT_EQ(u16(a, e + 6), 256);
    for (size_t z : {8u, 10u, 12u, 14u, 44u, 46u}) EXPECT_EQ(u16(a, e + z), 0) << z;
    EXPECT_LE(u16(a, e + 16), 1);
    for (size_t r = 18; r <= 24; r += 2) EXPECT_TRUE(u16(a, e + r) == 300 || u16(a, e + r) == 600);
    EXPECT_EQ(u16(a, e + 26), 2);
    // The name starts at offset 28 and must be terminated; with its zero it takes 13 bytes, ending
    // before the zero fields at 44 and 46.
    EXPECT_STREQ(reinterpret_cast<const char*>(&a[e + 28]), "qvb_1550.tbl");
  }
  const std::vector<uint8_t>& c = m.parts[2];
  // Part C entries are 36 bytes long, and what lies from offset 24 on is not checked here.
  for (size_t e = 0; e < c.size(); e += 36) {
    EXPECT_EQ(u16(c, e), 13);
    EXPECT_EQ(u16(c, e + 2), 7);
    EXPECT_EQ(u16(c, e + 4), 0);
    uint16_t step = u16(c, e + 6);
    EXPECT_TRUE(step == 0 || step == 5 || step == 10 || step == 15 || step == 20);
    // Three bytes are joined, low byte first. 21590 is 0x5456, so the bytes must be 56, 54, 00;
    // the third one shows that nothing spills above 16 bits.
    EXPECT_EQ(c[e + 8] | c[e + 9] << 8 | c[e + 10] << 16, 21590);
    EXPECT_EQ(c[e + 12] | c[e + 13] << 8 | c[e + 14] << 16, 27940);
    EXPECT_EQ(u16(c, e + 16), 1);
    EXPECT_LE(u16(c, e + 18), 1);
    EXPECT_EQ(u16(c, e + 20), 0);
    EXPECT_EQ(u16(c, e + 22), 10);
  }
  // Rows: settings 4 = 1; 81 = 1 only for plain paper, normal; the rows of
  // setting 9 = 1 repeat those of 0 with part A higher by the 9 = 0 rows' count.
  size_t aOf9Zero = 0;
  // A set, because several rows may point at the same part A entry and the shift is the number of
  // distinct entries, not of rows.
  std::set<uint16_t> seen;
  for (const RpxKeyRow& r : m.rows)
    if (r.setting9 == 0) seen.insert(r.partA);
  aOf9Zero = seen.size();
  // Splitting keeps the rows' order, so the i-th row of one list is the partner of the i-th row of
  // the other.
  std::vector<RpxKeyRow> zero, one;
  for (const RpxKeyRow& r : m.rows) {
    EXPECT_EQ(r.setting4, 1);
    if (r.setting81 == 1) {
      EXPECT_TRUE(r.setting5 == 1 && r.setting8 == 3);
    }
    (r.setting9 ? one : zero).push_back(r);
  }
  // The loop indexes both lists by the length of the first, so unequal lengths must end the test
  // here.
  ASSERT_EQ(zero.size(), one.size());
  for (size_t i = 0; i < zero.size(); ++i) {
    EXPECT_EQ(one[i].partA, zero[i].partA + aOf9Zero);
    EXPECT_EQ(one[i].partC, zero[i].partC);
    // partA is an index of 48-byte entries, not a byte offset. The two rows point at different
    // entries whose bytes must be the same.
    EXPECT_EQ(memcmp(&a[48 * one[i].partA], &a[48 * zero[i].partA], 48), 0);
  }
}

}  // namespace
