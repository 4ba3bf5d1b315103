// rpxgen's source: bad sources are refused with their line and rule, and the
// source, the arrays and the dumped text round-trip.
#include <gtest/gtest.h>

#include "model_fixture.h"

namespace {

using namespace modeltest;

TEST(RpxGen, BadSourcesAreRefusedWithTheirLine) {
  // The error field is a fragment searched for in the message, so an entry may leave out the line
  // number. The low half of 0x00010005 asks for 5 bytes from an empty pool, and 25 part values of
  // 2 bytes each make 50. In the loop case the goto becomes a one-child list at node 2 that points
  // back to node 0, so the walk 0, 2, 0 closes on itself.
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"library A a.dll\nid 1\n  list\n    node 8 99 1\n", "line 4: a child index past the node count"},
      {"library A a.dll\nid 1\n  list as loop\n    int32 * 1\n    goto loop\n", "is reachable from itself"},
      {"library A a.dll\nid 1\n  node 1 0 0x00010005\n", "line 3: a read past the byte pool"},
      {"library A a.dll\nid 1\n  node 2 0 0x00010001\n", "line 3: a read past the int32 pool"},
      {"library A a.dll\nid 1\n  int8 * 200\n", "line 3: value \"200\" outside its type"},
      {"library A a.dll\nid 1\n  computed * 8\n", "line 3: a computed entry is 1 to 7"},
      {"library A a.dll\nid 1\n  compare setting 1\n    int32 * 1\n", "line 4: \"int32\" is not a case of compare"},
      {"library A a.dll\nid 1\n  masked setting 1 mask 3\n    case 1\n", "line 4: case needs a target"},
      {"library A a.dll\nid 1\n", "line 2: id 1 has no tree"},
      {"library A a.dll\nid 1\n  int32 * 1\nid 1\n  int32 * 2\n", "line 4: id 1 given twice"},
      {"library A a.dll\nrow 1 0 1 1 1 0 0 0 0 0\n", "line 2: a key row's part A index past its table"},
      {"library A a.dll\nparta 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25\n",
       "line 2: part entry of 50 bytes is larger than 48"},
      {"library A a.dll\nid 1\n   int32 * 1\n", "line 3: indentation is two spaces a level"},
      {"library A a.dll\nid 1\n  locale\n    case 86\n      goto nowhere\n", "line 5: no label \"nowhere\""},
      {"library B b.dll\nid 1\n  int32 * 1\n", "no library line for model A"},
  };
  for (const Case& c : cases) {
    rpxsrc::Model m;
    std::string error;
    EXPECT_FALSE(rpxsrc::Compile(c.source, "A", &m, &error)) << c.source;
    // Refusal alone is not enough: a source refused for some other reason fails here, and the
    // message shows which rule fired.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.source << " gave " << error;
  }
}

TEST(RpxGen, SourceArraysAndDumpRoundTrip) {
  for (Compiled* m : {&ModelA(), &ModelB()}) {
    ASSERT_TRUE(m->ok) << m->error;
    std::string dump = rpxsrc::Dump(m->model);
    rpxsrc::Model back;
    std::string error;
    // The dump opens with the raw format line, which makes Compile skip the library check and
    // model B's text changes. An empty model name is therefore enough, and B's texts are not
    // changed a second time.
    ASSERT_TRUE(rpxsrc::Compile(dump, "", &back, &error)) << error;
    EXPECT_EQ(rpxsrc::Dump(back), dump);
    EXPECT_EQ(rpxsrc::EmitCpp(back, "kData"), rpxsrc::EmitCpp(m->model, "kData"));
    // The raw dump is checked like any source: a damaged node is refused.
    std::string damaged = dump;
    size_t at = damaged.find("node 11 ");
    ASSERT_NE(at, std::string::npos);
    // Dump prints the operand as 0x and six hex digits, so type and operand take 16 characters
    // here; the replacement has the same length and leaves word1 as it was.
    damaged.replace(at, 16, "node 11 0xffffff");
    EXPECT_FALSE(rpxsrc::Compile(damaged, "", &back, &error));
    EXPECT_NE(error.find("a child index past the node count"), std::string::npos) << error;
  }
  // Two compilations give the same arrays.
  rpxsrc::Model again;
  std::string error;
  ASSERT_TRUE(rpxsrc::Compile(SourceText(), "A", &again, &error));
  EXPECT_EQ(rpxsrc::EmitCpp(again, "kData"), rpxsrc::EmitCpp(ModelA().model, "kData"));
}

}  // namespace
