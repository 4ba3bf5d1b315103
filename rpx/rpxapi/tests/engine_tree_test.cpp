// The tree engine on small hand-made data sets: every node type, the walk's
// rules, damaged data, printer-data and locale compares.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"

namespace {

using namespace rpxtest;

// Asks in the two-call protocol; the drv export's special ids only for 4126.
std::vector<uint8_t> Ask(const RpxDataSet& d, FakeHost& h, uint16_t id, const RpxQueryContext& c, int32_t* r) {
  uint32_t needed = 0xDEAD;
  RpxHost host = h.Host();
  // Both functions have the same signature, so one pointer serves both calls.
  auto answer = id == 4126 ? RpxAnswerDrv : RpxAnswerTree;
  *r = answer(d, host, id, c, 0, nullptr, &needed);
  // An error, or an answer without bytes, ends here with the result in r and nothing to compare.
  if (*r != kRpxBufferSmall) return {};
  // At least one byte is allocated so that the second call never gets a null buffer, which counts
  // as a short one.
  std::vector<uint8_t> out(needed ? needed : 1);
  uint32_t again = 0;
  *r = answer(d, host, id, c, needed, out.data(), &again);
  // The second call must report the same size as the first; otherwise a caller could not rely on
  // the first.
  EXPECT_EQ(again, needed);
  out.resize(needed);
  return out;
}

// Each character becomes two bytes, low byte first, followed by a two-byte zero: "ab" gives 61 00
// 62 00 00 00 in hex. This holds for plain ASCII only.
std::vector<uint8_t> Wide(const std::string& s) {
  std::vector<uint8_t> w;
  for (char c : s) {
    w.push_back(static_cast<uint8_t>(c));
    w.push_back(0);
  }
  w.push_back(0);
  w.push_back(0);
  return w;
}

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> v) {
  std::vector<uint8_t> b;
  for (uint32_t x : v)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
  return b;
}

// One data set with a root per behaviour.
struct Everything : Set {
  // A leaf answers only the id in its tag, so each leaf here is tagged with the id under which a
  // test reaches it, except where a missing answer is wanted.
  Everything() {
    Root(0x1001, Bytes(0x1001, {1, 2, 3}));
    Root(0x1002, Ints(0x1002, {-1, 7}));
    Root(0x1003, Small(kRpxInt8Leaf, 0x1003, {-2, 127}));
    Root(0x1004, Small(kRpxInt16Leaf, 0x1004, {-3, 300}));
    Root(0x1005, Small(kRpxUint8Leaf, 0x1005, {200}));
    Root(0x1006, Small(kRpxUint16Leaf, 0x1006, {65535}));
    Root(0x1007, Text(0x1007, "ab"));
    // One list, two leaves for two ids.
    uint32_t pair = Place({Text(0x1042, "first"), Text(0x1043, "second")});
    uint32_t list = Place({List(pair, 2)});
    Id(0x1042, list);
    Id(0x1043, list);
    // Setting switch on setting 3.
    uint32_t one = Place({Text(0x1010, "one")}), two = Place({Text(0x1010, "two")});
    // The children are visited in order. The plain text stands last as the fallback; in front it
    // would answer before any case was looked at.
    uint32_t kids = Place({Case10(1, one, 1), Case10(2, two, 1), Text(0x1010, "other")});
    Root(0x1010, Switch(3, kids, 3));
    // Setting compare: the first taken case decides, even without an answer.
    uint32_t none = Place({Text(0x7777, "not this id")});
    uint32_t later = Place({Text(0x1011, "later")}), def = Place({Text(0x1011, "def")});
    // Two cases have the value 1. The first leads to the leaf that cannot answer, so the walk must
    // stop there and not try the second or the default.
    uint32_t cases = Place({Eq(1, none), Eq(1, later), Eq(2, later), Default(def)});
    Root(0x1011, Compare(3, cases, 4));
    // Range case (-5, 5).
    uint32_t in = Place({Text(0x1012, "in")}), out = Place({Text(0x1012, "out")});
    // Both ends belong to the range and the compare is signed, so setting 0xFFFFFFFB counts as -5
    // and is inside.
    uint32_t ranges = Place({Range(-5, 5, in), Default(out)});
    Root(0x1012, Compare(3, ranges, 2));
    // Text switch on text 1.
    uint32_t abc = Place({Text(0x1013, "ABC")}), empty = Place({Text(0x1013, "empty")});
    uint32_t other = Place({Text(0x1013, "none")});
    // Making a text case places its holder node, so both are made before their run. Inside the run
    // the three cases then lie side by side.
    RpxNode c1 = TextCase("abc", abc), c2 = TextCase("", empty);
    uint32_t tcases = Place({c1, c2, Default(other)});
    // The first number is the index of the text and the second the count of cases. The contexts
    // put "zero" at index 0, so a wrong index would show.
    Root(0x1013, N(kRpxTextSwitch, tcases, RpxWord1(1, 3)));
    // Masked compare on setting 3 with the mask 0xF0.
    uint32_t masked = Place({Text(0x1014, "masked")}), unmasked = Place({Text(0x1014, "nomask")});
    // The mask is applied before the compare: 0x25 & 0xF0 = 0x20 takes the first case, while 0x15
    // & 0xF0 = 0x10 falls to the default.
    uint32_t mcases = Place({Eq(0x20, masked), Default(unmasked)});
    // The mask node stands between the compare and its cases: the compare names the mask, and the
    // mask names the first case. The count of 2 stays with the compare.
    uint32_t mask = Place({N(kRpxMask, mcases, 0xF0)});
    Root(0x1014, N(kRpxMaskedCompare, mask, RpxWord1(3, 2)));
    // Locale compare.
    uint32_t cn = Place({Text(0x1015, "china")}), elsewhere = Place({Text(0x1015, "elsewhere")});
    uint32_t lcases = Place({Eq(86, cn), Default(elsewhere)});
    // The fake host's country is 86, so the first case is taken. The next root has the same cases
    // under tag 0x5000, which the engine refuses.
    Root(0x1015, N(kRpxLocaleCompare, lcases, RpxWord1(0x500F, 2)));
    Root(0x1016, N(kRpxLocaleCompare, lcases, RpxWord1(0x5000, 2)));
    // A text case evaluated alone, a mask alone, a range case alone.
    Root(0x1017, c1);
    Root(0x1018, N(kRpxMask, mcases, 0xF0));
    // Entry 4 needs setting 97, so with the 4 settings of the copy test this leaf has to refuse.
    Root(0x1019, Computed(0x1019, 4));
    // A switch case and a default evaluated alone are lists.
    Root(0x101A, Case10(9, one, 1));
    Id(0x1010, one);  // overwritten below: the first id entry wins
  }
};

TEST(RpxTree, NodeTypesEvaluate) {
  Everything s;
  s.ids.pop_back();  // keep the switch's own root for 0x1010
  RpxDataSet d = s.View();
  FakeHost h;
  struct Case {
    uint16_t id;
    // setting3 goes to index 3 and text1 to index 1, the places the roots above read from.
    uint32_t setting3;
    const char* text1;  // nullptr: a null entry
    int32_t result;
    std::vector<uint8_t> bytes;
    const char* why;
  } cases[] = {
      {0x1001, 0, "", 0, {1, 2, 3}, "bytes leaf"},
      {0x1002, 0, "", 0, U32s({0xFFFFFFFFu, 7}), "int32 leaf"},
      {0x1003, 0, "", 0, U32s({0xFFFFFFFEu, 127}), "int8 leaf, sign-extended"},
      {0x1004, 0, "", 0, U32s({0xFFFFFFFDu, 300}), "int16 leaf, sign-extended"},
      {0x1005, 0, "", 0, U32s({200}), "uint8 leaf, zero-extended"},
      {0x1006, 0, "", 0, U32s({65535}), "uint16 leaf, zero-extended"},
      {0x1007, 0, "", 0, Wide("ab"), "text leaf widened, its zero included"},
      {0x1042, 0, "", 0, Wide("first"), "a list serves two ids: the first"},
      {0x1043, 0, "", 0, Wide("second"), "and the second"},
      {0x1010, 1, "", 0, Wide("one"), "switch: the case of the value"},
      {0x1010, 2, "", 0, Wide("two"), "switch: another case"},
      {0x1010, 5, "", 0, Wide("other"), "switch: cases of other values skipped, plain children taken"},
      {0x1011, 1, "", kRpxNoAnswer, {}, "compare: the first taken case decides although a later one answers"},
      {0x1011, 2, "", 0, Wide("later"), "compare: equality"},
      {0x1011, 3, "", 0, Wide("def"), "compare: default"},
      {0x1012, static_cast<uint32_t>(-5), "", 0, Wide("in"), "range: low end"},
      {0x1012, 5, "", 0, Wide("in"), "range: high end"},
      {0x1012, 6, "", 0, Wide("out"), "range: above"},
      {0x1012, static_cast<uint32_t>(-6), "", 0, Wide("out"), "range: below (signed)"},
      {0x1013, 0, "abc", 0, Wide("ABC"), "text case"},
      {0x1013, 0, "abcd", 0, Wide("none"), "text case of another length"},
      {0x1013, 0, nullptr, 0, Wide("empty"), "a null text is the empty text"},
      {0x1014, 0x25, "", 0, Wide("masked"), "masked compare"},
      {0x1014, 0x15, "", 0, Wide("nomask"), "masked compare, default"},
      {0x1015, 0, "", 0, Wide("china"), "locale compare"},
      {0x1016, 0, "", kRpxDamaged, {}, "locale compare with another tag"},
      {0x1017, 0, "", kRpxDamaged, {}, "text case alone"},
      {0x1018, 0, "", kRpxDamaged, {}, "mask alone"},
      {0x101A, 0, "", kRpxNoAnswer, {}, "switch case alone: a list (its leaf answers another id)"},
      {0x1999, 0, "", kRpxUnknownId, {}, "not in the id table"},
  };
  for (const Case& c : cases) {
    Ctx ctx(Settings(4, {{3, c.setting3}}), {"zero", c.text1});
    int32_t r;
    std::vector<uint8_t> got = Ask(d, h, c.id, ctx.c, &r);
    EXPECT_EQ(r, c.result) << c.why;
    if (c.result == 0) {
      EXPECT_EQ(got, c.bytes) << c.why;
    }
  }
  // Missing context parts.
  Ctx noSettings({}, {"a", "b"}), fewTexts(Settings(4), {"a"});
  int32_t r;
  // The first context has texts but no settings and the second has settings but a single text, so
  // each refusal can only come from the part that is missing.
  Ask(d, h, 0x1010, noSettings.c, &r);
  EXPECT_EQ(r, kRpxNoSettings);
  Ask(d, h, 0x1011, noSettings.c, &r);
  EXPECT_EQ(r, kRpxNoSettings);
  Ask(d, h, 0x1014, noSettings.c, &r);
  EXPECT_EQ(r, kRpxNoSettings);
  Ask(d, h, 0x1013, fewTexts.c, &r);
  EXPECT_EQ(r, kRpxNoTexts);
  h.countryOk = false;
  // A failed country query is an error even though the compare has a default. A failed
  // printer-data read behaves differently and takes a default that stands last.
  Ask(d, h, 0x1015, fewTexts.c, &r);
  EXPECT_EQ(r, kRpxDamaged);
}

TEST(RpxTree, LeafCopyReportsTheSizeAndRefusesShortBuffers) {
  Everything s;
  RpxDataSet d = s.View();
  FakeHost h;
  RpxHost host = h.Host();
  Ctx ctx(Settings(4));
  uint8_t buf[8];
  uint32_t needed = 0;
  // The answer is two int32 values of 4 bytes, so 7 is one byte short.
  EXPECT_EQ(RpxAnswerTree(d, host, 0x1002, ctx.c, 7, buf, &needed), kRpxBufferSmall);
  EXPECT_EQ(needed, 8u);
  // Set back to zero so that the 8 of the previous call cannot pass for a new report.
  needed = 0;
  // A null buffer counts as a short one even when the stated size would be enough.
  EXPECT_EQ(RpxAnswerTree(d, host, 0x1002, ctx.c, 8, nullptr, &needed), kRpxBufferSmall);
  EXPECT_EQ(needed, 8u);
  needed = 0;
  uint8_t big[64];
  EXPECT_EQ(RpxAnswerTree(d, host, 0x1002, ctx.c, sizeof big, big, &needed), kRpxOk);
  EXPECT_EQ(needed, 8u) << "the size is reported when the buffer is large enough";
  // A computed leaf whose settings are too short.
  EXPECT_EQ(RpxAnswerTree(d, host, 0x1019, ctx.c, sizeof big, big, &needed), kRpxNoSettings);
}

// Damaged data sets: each answers -1 and never reads outside its data.
TEST(RpxTree, DamagedDataAnswersMinusOne) {
  struct Case {
    const char* why;
    void (*build)(Set&);
    uint16_t id;
  } cases[] = {
      {"child index equal to the node count",
       [](Set& s) {
         // The root itself is placed at this index, so at + 1 equals the node count once it is in:
         // the first index that is not valid.
         uint32_t at = static_cast<uint32_t>(s.nodes.size());
         s.Root(0x1001, Set::List(at + 1, 1));
       },
       0x1001},
      {"a list whose run leaves the nodes",
       [](Set& s) {
         s.Root(0x1001, Set::List(1, 2));  // its second child would be node 2 of 2
         s.Place({s.Text(0x7777, "another id")});
       },
       0x1001},
      {"a bytes read one past the pool",
       [](Set& s) {
         // The pool holds 2 bytes and the node is changed to claim 3; nothing else about the leaf
         // is wrong. The int32 and text rows overrun their pools by one element in the same way.
         RpxNode n = s.Bytes(0x1001, {1, 2});
         n.word1 = RpxWord1(0x1001, 3);
         s.Root(0x1001, n);
       },
       0x1001},
      {"an int32 read one past the pool",
       [](Set& s) {
         RpxNode n = s.Ints(0x1001, {1});
         n.word1 = RpxWord1(0x1001, 2);
         s.Root(0x1001, n);
       },
       0x1001},
      {"a text read one past the pool",
       [](Set& s) {
         RpxNode n = s.Text(0x1001, "ab");
         n.word1 = RpxWord1(0x1001, 4);
         s.Root(0x1001, n);
       },
       0x1001},
      {"node type 0", [](Set& s) { s.Root(0x1001, Set::N(0, 0, RpxWord1(0x1001, 0))); }, 0x1001},
      {"node type 22", [](Set& s) { s.Root(0x1001, Set::N(22, 0, RpxWord1(0x1001, 0))); }, 0x1001},
      {"a list holding itself",
       [](Set& s) {
         // The list's only child is the list itself. The walk has no natural end, so the engine's
         // bounds must stop it.
         uint32_t at = static_cast<uint32_t>(s.nodes.size());
         s.Root(0x1001, Set::List(at, 1));
       },
       0x1001},
      {"a masked compare naming a non-mask",
       [](Set& s) {
         // A text leaf stands where the mask node should be, and its fields must not be taken for
         // a mask and a case index.
         uint32_t leaf = s.Place({s.Text(0x1001, "x")});
         s.Root(0x1001, Set::N(kRpxMaskedCompare, leaf, RpxWord1(0, 1)));
       },
       0x1001},
      {"a range case whose pair leaves the pool",
       [](Set& s) {
         uint32_t leaf = s.Place({s.Text(0x1001, "x")});
         // Nothing was added to p32, so even pair index 0 lies outside it.
         uint32_t c = s.Place({Set::N(kRpxRangeCase, leaf, 0)});
         s.Root(0x1001, Set::Compare(0, c, 1));
       },
       0x1001},
      {"a case of an unexpected type",
       [](Set& s) {
         uint32_t leaf = s.Place({s.Text(0x1001, "x")});
         // The compare's only case is a text leaf, which is neither an equality, a range nor a
         // default case.
         s.Root(0x1001, Set::Compare(0, leaf, 1));
       },
       0x1001},
      {"a text case whose text is not a bytes leaf",
       [](Set& s) {
         uint32_t leaf = s.Place({s.Text(0x1001, "x")});
         // The second word names a text leaf as the holder, while a text case takes its text from
         // a bytes leaf.
         uint32_t c = s.Place({Set::N(kRpxTextCase, leaf, leaf)});
         s.Root(0x1001, Set::N(kRpxTextSwitch, c, RpxWord1(0, 1)));
       },
       0x1001},
      {"an id whose root is past the nodes", [](Set& s) { s.Id(0x1001, 999); }, 0x1001},
      {"a computed leaf of entry 9", [](Set& s) { s.Root(0x1001, s.Computed(0x1001, 9)); }, 0x1001},
      {"a chain of lists deeper than the bound",
       [](Set& s) {
         uint32_t leaf = s.Place({s.Text(0x1001, "deep")});
         uint32_t below = leaf;
         // One list more than the accepted chain at the end of this test, so the two together fix
         // the exact limit.
         for (int i = 0; i < kRpxMaxDepth + 1; ++i) below = s.Place({Set::List(below, 1)});
         s.Id(0x1001, below);
       },
       0x1001},
      {"root id 8 reached again through a printer-data compare in its own tree",
       [](Set& s) {
         // The root of id 8 is itself a printer-data compare. Finding the value's name means
         // asking id 8 again, which would go round without end if the engine did not notice.
         uint32_t at = static_cast<uint32_t>(s.nodes.size());
         s.Root(8, Set::N(kRpxPrinterDataCompare, at + 1, RpxWord1(154, 1)));
         uint32_t leaf = s.Place({s.Text(8, "Name")});
         (void)leaf;
         s.Root(0x1001, Set::N(kRpxPrinterDataCompare, at + 1, RpxWord1(154, 1)));
       },
       0x1001},
      {"a key row whose part A index is past its table",
       [](Set& s) {
         // Each part has one record, so 0 is its only valid number; the row asks for record 1 of
         // the first part.
         for (int p = 0; p < 4; ++p) s.parts[p].assign(kRpxPartBytes[p], 0);
         s.rows.push_back(RpxKeyRow{1, 0, 1, 1, 1, 0, 1, 0, 0, 0});
       },
       4126},
      {"a key row whose part D index is past its table",
       [](Set& s) {
         for (int p = 0; p < 4; ++p) s.parts[p].assign(kRpxPartBytes[p], 0);
         s.rows.push_back(RpxKeyRow{1, 0, 1, 1, 1, 0, 0, 0, 0, 5});
       },
       4126},
  };
  for (const Case& c : cases) {
    Set s;
    c.build(s);
    RpxDataSet d = s.View();
    FakeHost h;
    // One context serves all rows. Settings 4, 5, 8 and 6 match the key rows, 90 entries cover
    // setting 81, and the printer handle gets the printer-data row past the check for a missing
    // handle.
    Ctx ctx(Settings(90, {{4, 1}, {5, 1}, {8, 1}, {6, 1}}), {"t"}, kPrinter);
    int32_t r;
    Ask(d, h, c.id, ctx.c, &r);
    EXPECT_EQ(r, kRpxDamaged) << c.why;
  }
  // A chain just inside the bound still answers.
  Set s;
  // The same kind of chain with exactly kRpxMaxDepth lists above the leaf.
  uint32_t below = s.Place({s.Text(0x1001, "deep")});
  for (int i = 0; i < kRpxMaxDepth; ++i) below = s.Place({Set::List(below, 1)});
  s.Id(0x1001, below);
  RpxDataSet d = s.View();
  FakeHost h;
  Ctx ctx;
  int32_t r;
  EXPECT_EQ(Ask(d, h, 0x1001, ctx.c, &r), Wide("deep"));
  EXPECT_EQ(r, 0);
}

// Levels of two lists that both name the next level's pair, over two leaves
// tagged `leafId`: a walk that finds no answer evaluates 2^levels nodes.
Set Doubling(int levels, uint16_t leafId) {
  // Builds 2 + 2 * levels nodes: 8 for 3 levels and 42 for 20. Few nodes thus give a great many
  // paths, which a limit on depth alone would not stop.
  Set s;
  uint32_t pair = s.Place({s.Text(leafId, "a"), s.Text(leafId, "b")});
  // Both new lists name the pair from the round before, and pair then moves up to the new one. The
  // id ends up on the first list of the top level.
  for (int i = 0; i < levels; ++i) pair = s.Place({Set::List(pair, 2), Set::List(pair, 2)});
  s.Id(0x1001, pair);
  return s;
}

TEST(RpxTree, WorkIsBoundedByTheNodeCount) {
  // The first row shows that nodes may be evaluated more than once: 15 evaluations of 8 nodes
  // pass. In the last row one path of 40 lists and a leaf is enough, so kRpxMaxDepth must be at
  // least 40 for it to answer.
  const struct {
    int levels;
    uint16_t leafId;
    std::vector<uint8_t> want;
    int32_t result;
  } cases[] = {
      {3, 0x7777, {}, kRpxNoAnswer},  // 15 evaluations of 8 nodes
      {20, 0x7777, {}, kRpxDamaged},  // 2^21 - 1 of 42
      {40, 0x7777, {}, kRpxDamaged},
      {40, 0x1001, Wide("a"), kRpxOk},  // the first path answers
  };
  for (const auto& c : cases) {
    Set s = Doubling(c.levels, c.leafId);
    RpxDataSet d = s.View();
    FakeHost h;
    Ctx ctx;
    int32_t r;
    EXPECT_EQ(Ask(d, h, 0x1001, ctx.c, &r), c.want) << c.levels;
    ASSERT_EQ(r, c.result) << c.levels;
  }
}

TEST(RpxTree, PrinterDataCompares) {
  // Root id 8 names values by selector; id 0x1020 compares the value of
  // selector 154 (with a default last), 0x1021 that of 155 (no default).
  Set s;
  // The names are tagged 8 because the engine fetches them by asking id 8, not the id of the
  // compare.
  uint32_t n154 = s.Place({s.Text(8, "QvmUI_SilentModeTime")}), n155 = s.Place({s.Text(8, "Other")});
  uint32_t names = s.Place({Set::Eq(154, n154), Set::Eq(155, n155)});
  // During that lookup setting 0 stands for the selector. The caller's own setting 0 is zero here
  // and would match neither case.
  s.Root(8, Set::Compare(0, names, 2));
  uint32_t hit = s.Place({s.Text(0x1020, "seven")}), fallback = s.Place({s.Text(0x1020, "default")});
  // The default stands last because a failed read looks for it there; the cases of 0x1021 have
  // none and then give no answer.
  uint32_t cases = s.Place({Set::Eq(7, hit), Set::Default(fallback)});
  s.Root(0x1020, Set::N(kRpxPrinterDataCompare, cases, RpxWord1(154, 2)));
  uint32_t hit2 = s.Place({s.Text(0x1021, "seven")});
  uint32_t cases2 = s.Place({Set::Eq(7, hit2)});
  s.Root(0x1021, Set::N(kRpxPrinterDataCompare, cases2, RpxWord1(155, 1)));
  // The cases are the good ones from above; only the selector 999 has no name under id 8.
  s.Root(0x1022, Set::N(kRpxPrinterDataCompare, cases2, RpxWord1(999, 1)));
  RpxDataSet d = s.View();
  struct Case {
    uint16_t id;
    // The compare needs exactly 4 bytes, low byte first. A shorter or longer value is treated as
    // one that could not be read, and not as an error.
    std::vector<uint8_t> value;  // empty: missing
    bool printer;
    int32_t result;
    std::string text;
    const char* why;
  } cases_[] = {
      {0x1020, {7, 0, 0, 0}, true, 0, "seven", "the value selects its case"},
      {0x1020, {8, 0, 0, 0}, true, 0, "default", "no equal case: the default"},
      {0x1020, {}, true, 0, "default", "a failed read takes a last default"},
      {0x1020, {7, 0}, true, 0, "default", "a value of 2 bytes counts as not read"},
      {0x1020, {7, 0, 0, 0, 0}, true, 0, "default", "a value of 5 bytes does not fit 4"},
      {0x1021, {}, true, kRpxNoAnswer, "", "a failed read without a default: no answer"},
      {0x1021, {7, 0, 0, 0}, true, 0, "seven", "no default, value read"},
      {0x1020, {7, 0, 0, 0}, false, kRpxNoContext, "", "no printer handle"},
      {0x1022, {7, 0, 0, 0}, true, kRpxDamaged, "", "root id 8 gives no text for the selector"},
  };
  for (const Case& c : cases_) {
    FakeHost h;
    // The value is stored under the name the asked id's selector leads to. For 0x1022 the choice
    // does not matter, since its selector finds no name.
    const char16_t* name = c.id == 0x1021 ? u"Other" : u"QvmUI_SilentModeTime";
    if (!c.value.empty()) h.Set(name, c.value);
    Ctx ctx(Settings(2), {}, c.printer ? kPrinter : nullptr);
    int32_t r;
    std::vector<uint8_t> got = Ask(d, h, c.id, ctx.c, &r);
    EXPECT_EQ(r, c.result) << c.why;
    if (c.result == 0) {
      EXPECT_EQ(got, Wide(c.text)) << c.why;
    }
  }
  // Without root id 8 in the table the compare answers 3.
  s.ids.erase(s.ids.begin());
  // Root 8 was registered first, so the first entry is the one erased, and the view is taken again
  // to leave it out.
  RpxDataSet without = s.View();
  FakeHost h;
  Ctx ctx(Settings(2), {}, kPrinter);
  int32_t r;
  Ask(without, h, 0x1020, ctx.c, &r);
  // Id 0x1020 is still in the table; the error comes from the inner lookup of id 8 and is passed
  // on to the caller.
  EXPECT_EQ(r, kRpxUnknownId);
}

}  // namespace
