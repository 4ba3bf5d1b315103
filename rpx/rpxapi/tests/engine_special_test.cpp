// The drv export's special ids: the print-mode record, list answers with
// name ids, extras and marks, and group answers.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"

namespace {

using namespace rpxtest;

// Asks twice, first for the size with no buffer and then with exactly that size. Any first result
// but a short buffer is returned at once and leaves out alone, so a group with an empty answer
// ends there too.
int32_t AskDrv(const RpxDataSet& d, FakeHost& h, uint16_t id, const RpxQueryContext& c, std::vector<uint8_t>* out) {
  RpxHost host = h.Host();
  uint32_t needed = 0;
  int32_t r = RpxAnswerDrv(d, host, id, c, 0, nullptr, &needed);
  if (r != kRpxBufferSmall) return r;
  // The fill value makes bytes that the engine fails to write show up in the comparisons.
  out->assign(needed, 0xCC);
  uint32_t again = 0;
  r = RpxAnswerDrv(d, host, id, c, needed, out->data(), &again);
  EXPECT_EQ(again, needed);
  return r;
}

// Copies the bytes into properly aligned items. A remainder shorter than an item is dropped, so
// callers check the byte count themselves.
std::vector<RpxListItem> Items(const std::vector<uint8_t>& b) {
  std::vector<RpxListItem> items(b.size() / sizeof(RpxListItem));
  memcpy(items.data(), b.data(), items.size() * sizeof(RpxListItem));
  return items;
}

// Part tables whose entries are filled with their index and part letter.
struct PrintModes : Set {
  // Each byte tells its part and record: record 2 of the third part is filled with 0x32. Every
  // part gets three records.
  PrintModes() {
    for (int p = 0; p < 4; ++p)
      for (int e = 0; e < 3; ++e)
        for (uint32_t b = 0; b < kRpxPartBytes[p]; ++b) parts[p].push_back(static_cast<uint8_t>(0x10 * (p + 1) + e));
    // The first six numbers are the keys for settings 4, 9, 5, 8, 6 and 81, in that order; the
    // last four are the record numbers in the four parts. The second row names other records than
    // the first, so a search that took the wrong one would show in the bytes.
    rows = {
        {1, 0, 1, 3, 2, 0, 0, 0, 0, 0},
        {1, 0, 1, 3, 2, 0, 1, 0, 1, 0},  // the same keys again: never used
        {1, 0, 263, 3, 1, 0, 2, 0, 2, 2},
        {1, -1, 1, 1, 1, 0, 1, 0, 0, 1},  // setting 9 = 0xFFFFFFFF (sign-extended)
    };
  }
};

TEST(RpxSpecial, PrintModeRecord) {
  PrintModes s;
  RpxDataSet d = s.View();
  FakeHost h;
  // The four numbers a, b, c and dd are the record numbers expected in the answer, in part order.
  struct Case {
    std::vector<uint32_t> settings;
    int32_t result;
    int a, b, c, dd;
    const char* why;
  } cases[] = {
      {Settings(82, {{4, 1}, {5, 1}, {8, 3}, {6, 2}}), 0, 0, 0, 0, 0, "the first matching row wins"},
      {Settings(82, {{4, 1}, {5, 263}, {8, 3}, {6, 1}}), 0, 2, 0, 2, 2, "another row"},
      {Settings(82, {{4, 1}, {9, 0xFFFFFFFFu}, {5, 1}, {8, 1}, {6, 1}}), 0, 1, 0, 0, 1, "keys are sign-extended"},
      {Settings(82, {{4, 1}, {5, 1}, {8, 3}, {6, 3}}), kRpxNoAnswer, 0, 0, 0, 0, "setting 6 = 3 finds no row"},
      {Settings(82, {{4, 1}, {5, 1}, {8, 3}, {6, 2}, {81, 1}}), kRpxNoAnswer, 0, 0, 0, 0, "setting 81 counts"},
      {Settings(81, {{4, 1}, {5, 1}, {8, 3}, {6, 2}}), kRpxNoSettings, 0, 0, 0, 0, "81 settings are too few"},
  };
  for (const Case& c : cases) {
    Ctx ctx(c.settings);
    std::vector<uint8_t> rec;
    EXPECT_EQ(AskDrv(d, h, 4126, ctx.c, &rec), c.result) << c.why;
    if (c.result) continue;
    // The four parts fill bytes 0 to 171, starting at 0, 48, 88 and 124, and 20 zero bytes make up
    // the 192.
    ASSERT_EQ(rec.size(), 192u) << c.why;
    EXPECT_EQ(rec[0], 0x10 + c.a) << c.why;
    EXPECT_EQ(rec[47], 0x10 + c.a) << c.why;
    EXPECT_EQ(rec[48], 0x20 + c.b) << c.why;
    EXPECT_EQ(rec[88], 0x30 + c.c) << c.why;
    EXPECT_EQ(rec[123], 0x30 + c.c) << c.why;
    EXPECT_EQ(rec[124], 0x40 + c.dd) << c.why;
    EXPECT_EQ(rec[171], 0x40 + c.dd) << c.why;
    for (int i = 172; i < 192; ++i) EXPECT_EQ(rec[i], 0) << c.why << " byte " << i;
  }
  // A short buffer: 2 with needed 192, the buffer untouched.
  Ctx ctx(Settings(82, {{4, 1}, {5, 1}, {8, 3}, {6, 2}}));
  RpxHost host = h.Host();
  uint8_t small[191];
  memset(small, 0xAB, sizeof small);
  uint32_t needed = 0;
  EXPECT_EQ(RpxAnswerDrv(d, host, 4126, ctx.c, sizeof small, small, &needed), kRpxBufferSmall);
  EXPECT_EQ(needed, 192u);
  EXPECT_EQ(small[0], 0xAB);
  // Without part tables the data set is damaged.
  s.parts[1].clear();
  // A new view is needed, because the old one still has the pointer and count from before the part
  // was cleared.
  RpxDataSet noB = s.View();
  std::vector<uint8_t> rec;
  EXPECT_EQ(AskDrv(noB, h, 4126, ctx.c, &rec), kRpxDamaged);
}

// Lists: value lists of settings 4, 5, 7 and 28, leaves for the list ids,
// internal ids for extras and marks.
struct Lists : Set {
  // Value lists pair each value with a name id by position. Every list setting used here is zero
  // or absent in the contexts, so an extra that depends on it can only come from the engine
  // putting the item's value in that setting.
  Lists() {
    ValueList(4, {1}, {15001});
    ValueList(5, {1, 263, 2}, {15101, 15263, 15102});
    ValueList(7, {7}, {15007});
    ValueList(28, {11, 9, 13}, {15211, 15209, 15213});
    Root(4108, Ints(4108, {1}));
    Root(4110, Ints(4110, {263, 1}));
    Root(4112, Ints(4112, {11, 9, 13}));
    Root(4113, Ints(4113, {11, 13, 9}));
    Root(4114, Ints(4114, {7}));
    // 16-bit values are widened, so this list yields the same 4-byte items as the int32 ones. No
    // value list belongs to it and its names stay 0.
    Root(4116, Small(kRpxUint16Leaf, 4116, {3, 4}));
    Root(4118, Ints(4118, {1, 3}));
    Root(4177, Ints(4177, {999}));  // not in the list of setting 5
    // Extras under the item's value: 0x500C and 0x500B on setting 4.
    uint32_t v77 = Place({Ints(0x500C, {77})});
    // Only value 1 has a case, so 77 for the item shows that setting 4 held 1 during the lookup.
    uint32_t c4 = Place({Eq(1, v77)});
    Root(0x500C, Compare(4, c4, 1));
    Root(0x500B, Small(kRpxUint16Leaf, 0x500B, {5}));
    // 0x500E on setting 28: the value times 10.
    uint32_t e110 = Place({Ints(0x500E, {110})}), e90 = Place({Ints(0x500E, {90})});
    // Value 13 has no case here; its extra stays 0 and the list still answers.
    uint32_t c28 = Place({Eq(11, e110), Eq(9, e90)});
    Root(0x500E, Compare(28, c28, 2));
    // 0x5006 and 0x5007 on setting 8.
    uint32_t q1 = Place({Ints(0x5006, {100})}), q3 = Place({Ints(0x5006, {300})});
    uint32_t c8 = Place({Eq(1, q1), Eq(3, q3)});
    Root(0x5006, Compare(8, c8, 2));
    // A single byte is enough for an extra: the 9 arrives as a full 32-bit 9.
    Root(0x5007, Bytes(0x5007, {9}));
    // Marks.
    Root(0x5003, Ints(0x5003, {1, 1}));
    // A mark answer is a pair, the value and the mark it gets, 8 bytes in all. Here the item with
    // value 263 gets mark 1 and the others 0.
    Root(0x5004, Ints(0x5004, {263, 1}));
    Root(0x5002, Ints(0x5002, {7, 5}));
    Root(0x5005, Ints(0x5005, {3, 1}));
  }
  // Points an id's entry at a new node.
  void Reroot(uint16_t id, const RpxNode& n) {
    // The old node stays in the table and only the id entry changes, so the indexes of other nodes
    // are not disturbed. An id without an entry is left without one.
    uint32_t at = Place({n});
    for (RpxIdEntry& e : ids)
      if (static_cast<uint16_t>(e.id) == id) e.root = at;
  }
};

TEST(RpxSpecial, ListAnswers) {
  // The expected items follow the member order value, nameId, extra1, extra2, mark. In the 4113
  // row, 13 meets 9 in 4112's list and gets extra2 = 1; the 9 after it then matches and gets 0.
  struct Case {
    uint16_t id;
    int32_t result;
    std::vector<RpxListItem> items;
    const char* why;
  } cases[] = {
      {4108, 0, {{1, 15001, 77, 5, 1}}, "setting 4's list: extras 0x500C, 0x500B; mark 0x5003"},
      {4109, 0, {{1, 15001, 77, 5, 1}}, "the whole value list of setting 4"},
      {4110, 0, {{263, 15263, 0, 0, 1}, {1, 15101, 0, 0, 0}}, "medium: names, mark 0x5004"},
      {4111, 0, {{1, 15101, 0, 0, 0}, {263, 15263, 0, 0, 1}, {2, 15102, 0, 0, 0}}, "the whole list of setting 5"},
      {4112, 0, {{11, 15211, 110, 0, 0}, {9, 15209, 90, 0, 0}, {13, 15213, 0, 0, 0}}, "extra 0x500E, no marks"},
      {4113, 0, {{11, 15211, 110, 0, 0}, {13, 15213, 0, 1, 0}, {9, 15209, 90, 0, 0}}, "4113 walks 4112's list"},
      {4114, 0, {{7, 15007, 0, 0, 5}}, "setting 7, mark 0x5002"},
      {4115, 0, {{7, 15007, 0, 0, 5}}, "the whole list of setting 7"},
      {4116, 0, {{3, 0, 0, 0, 0}, {4, 0, 0, 0, 0}}, "no names; mark id not in the table: no marks"},
      {4118, 0, {{1, 0, 100, 9, 0}, {3, 0, 300, 9, 1}}, "extras 0x5006, 0x5007 on setting 8; mark 0x5005"},
      {4177, kRpxNoAnswer, {}, "a value that is not listed"},
      {4119, kRpxUnknownId, {}, "a list id without an entry"},
      {4186, kRpxUnknownId, {}, "4186 is not in the id table"},
  };
  Lists s;
  RpxDataSet d = s.View();
  FakeHost h;
  for (const Case& c : cases) {
    // Setting 8 is 3 for the whole query, yet the 4118 items expect 100 for value 1 and 300 for
    // value 3, so the engine must set it anew for each item.
    Ctx ctx(Settings(106, {{8, 3}}));
    std::vector<uint8_t> out;
    EXPECT_EQ(AskDrv(d, h, c.id, ctx.c, &out), c.result) << c.why;
    if (c.result) continue;
    std::vector<RpxListItem> got = Items(out);
    ASSERT_EQ(got.size(), c.items.size()) << c.why;
    // An item takes 20 bytes: five 32-bit numbers without padding.
    EXPECT_EQ(out.size(), 20 * c.items.size()) << c.why;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].value, c.items[i].value) << c.why << " item " << i;
      EXPECT_EQ(got[i].nameId, c.items[i].nameId) << c.why << " item " << i;
      EXPECT_EQ(got[i].extra1, c.items[i].extra1) << c.why << " item " << i;
      EXPECT_EQ(got[i].extra2, c.items[i].extra2) << c.why << " item " << i;
      EXPECT_EQ(got[i].mark, c.items[i].mark) << c.why << " item " << i;
    }
  }
}

TEST(RpxSpecial, ListAnswersRefuseWhatTheyCannotHold) {
  FakeHost h;
  struct Case {
    const char* why;
    // Each row changes a fresh set before the view is taken, so one row's damage cannot reach the
    // next.
    void (*change)(Lists&);
    uint16_t id;
    size_t settings;
    int32_t result;
  } cases[] = {
      {"4113 runs out of 4112's list",
       [](Lists& s) {
         // The first three values use up 4112's list, which leaves nothing to compare the fourth
         // with.
         s.Reroot(4113, s.Ints(4113, {11, 9, 13, 11}));
       },
       4113, 106, kRpxDamaged},
      {"an extra longer than 4 bytes",
       [](Lists& s) {
         // Two int32 values make 8 bytes, while an extra has room for one 32-bit number.
         s.Reroot(0x500C, s.Ints(0x500C, {1, 2}));
       },
       4108, 106, kRpxDamaged},
      {"a mark answer of another size than 8",
       [](Lists& s) {
         // Three values make 12 bytes and so are not one pair of value and mark.
         s.Reroot(0x5004, s.Ints(0x5004, {263, 1, 0}));
       },
       4110, 106, kRpxDamaged},
      {"settings too short for setting 28", [](Lists&) {}, 4112, 28, kRpxNoSettings},
      {"settings too short for setting 8", [](Lists&) {}, 4118, 8, kRpxNoSettings},
      {"4108 copies 106 settings, whatever the caller has", [](Lists&) {}, 4108, 5, 0},
      {"a setting without a value list", [](Lists& s) { s.lists.erase(s.lists.begin() + 2); }, 4115, 106, kRpxNoAnswer},
  };
  for (const Case& c : cases) {
    Lists s;
    c.change(s);
    RpxDataSet d = s.View();
    Ctx ctx(Settings(c.settings));
    std::vector<uint8_t> out;
    EXPECT_EQ(AskDrv(d, h, c.id, ctx.c, &out), c.result) << c.why;
  }
  // The list's size is reported before anything is evaluated.
  Lists s;
  RpxDataSet d = s.View();
  Ctx ctx(Settings(106));
  RpxHost host = h.Host();
  // One byte less than the three items of 20 bytes that 4112 gives.
  uint8_t small[59];
  uint32_t needed = 0;
  EXPECT_EQ(RpxAnswerDrv(d, host, 4112, ctx.c, sizeof small, small, &needed), kRpxBufferSmall);
  EXPECT_EQ(needed, 60u);
}

TEST(RpxSpecial, GroupAnswers) {
  Set s;
  // Member 0: a list holding a leaf for 0x5008; member 1: a leaf of another
  // id (skipped); member 2: the option command (computed entry 6).
  uint32_t leaf = s.Place({s.Bytes(0x5008, {0xE1, 0xE2})});
  // A member may be a list; it is walked for id 0x5008 just like a tree root.
  uint32_t m0 = s.Place({Set::List(leaf, 1)});
  uint32_t m1 = s.Place({s.Bytes(0x5009, {0xFF})});
  uint32_t m2 = s.Place({s.Computed(0x5008, 6)});
  s.Group(4120, {m0, m1, m2});
  s.Group(4121, {m1});
  // The first member is good, so the error for the second shows that one broken member spoils the
  // whole answer.
  s.Group(4122, {m0, 999});
  s.Group(4123, {m2});
  RpxDataSet d = s.View();
  FakeHost h;
  // 81 settings reach just as far as number 80, the highest that computed entry 6 reads.
  Ctx ctx(Settings(81, {{80, 0x1234}}));
  std::vector<uint8_t> out;
  ASSERT_EQ(AskDrv(d, h, 4120, ctx.c, &out), 0);
  // Two bytes from the list member, then the 12 bytes of entry 6 with setting 80 as 0x12 0x34,
  // high byte first.
  std::vector<uint8_t> want = {0xE1, 0xE2, 0x1B, 0x28, 0x24, 0x07, 0x00, 0x01, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01};
  EXPECT_EQ(out, want) << "members in order, those without an answer skipped";
  RpxHost host = h.Host();
  uint8_t buf[4];
  // A nonzero start value proves that the size is written even when the answer is empty.
  uint32_t needed = 99;
  EXPECT_EQ(RpxAnswerDrv(d, host, 4121, ctx.c, sizeof buf, buf, &needed), 0) << "no member answers: empty";
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(AskDrv(d, h, 4122, ctx.c, &out), kRpxDamaged) << "a member past the nodes";
  EXPECT_EQ(AskDrv(d, h, 4124, ctx.c, &out), kRpxNoAnswer) << "a group the data set lacks";
  // With 80 settings number 80 is missing, and the error of the computed member becomes the result
  // of the group.
  Ctx few(Settings(80));
  EXPECT_EQ(AskDrv(d, h, 4123, few.c, &out), kRpxNoSettings) << "a computed member's precondition";
}

}  // namespace
