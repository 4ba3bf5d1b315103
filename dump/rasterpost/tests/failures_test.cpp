// Every failure script of the output module stand-in: the call that meets it
// returns FALSE (or the document does not open), everything is released, no
// byte is written after a short write, and the document end reports lost
// output.
#include "context.h"
#include "dump_fixture.h"

namespace {

using dumptest::Bitmap;
using dumptest::DumpTest;

struct Results {
  bool start = false, page = false, band = false, endPage = false, endDoc = false;
  int writesAfterShort = 0;  // within the call that met the short write
};

class DumpFailures : public DumpTest {
 protected:
  // One page of two inked lines, each call made even after another failed.
  // A short write scripted in the sink counts the writes that follow it in
  // the same call.
  Results RunPage(bool endPage = true, int64_t shortAfterBand = -1) {
    Results r;
    auto call = [&](auto f) {
      bool wasShort = sink_.wasShort;
      bool ok = f();
      if (!wasShort && sink_.wasShort) r.writesAfterShort = sink_.writesAfterShort;
      return ok;
    };
    DumpContext* c = nullptr;
    r.start = call([&] { return (c = start_(&info_)) != nullptr; });
    if (!c) return r;
    r.page = call([&] { return page_(c, 1) != FALSE; });
    Bitmap bm(40, 3);
    bm.Ink(1, 0);
    bm.Ink(30, 1);
    bm.Ink(33, 2);
    DumpBand band = bm.Band(0, 0);
    r.band = call([&] { return band_(bm.bits.data(), c, &band) != FALSE; });
    if (shortAfterBand >= 0) sink_.shortAt = static_cast<int64_t>(sink_.bytes.size()) + shortAfterBand;
    r.endPage = endPage ? call([&] { return endPage_(c) != FALSE; }) : true;
    r.endDoc = call([&] { return endDoc_(c) != FALSE; });
    return r;
  }
};

TEST_F(DumpFailures, EachScriptFailsTheCallThatMeetsIt) {
  struct Case {
    const char* script;
    int64_t shortAt;  // a short write at this stream byte, or -1
    bool formFeedMode;
    Results expected;
  } cases[] = {
      {"OutputOpen=1,-1", -1, false, {false, false, false, false, false}},
      {"OutputInitTwo=1,-2", -1, false, {false, false, false, false, false}},
      {"OutputInitPart=1,-1", -1, false, {true, false, false, true, true}},
      {"OutputProduce=1,5", -1, false, {true, true, false, true, true}},
      {"OutputComplete=1,-1", -1, false, {true, true, false, true, true}},
      {"OutputFlush=1,7", -1, false, {true, true, true, false, true}},
      {"OutputFormFeed=1,-1", -1, true, {true, true, true, false, true}},
      {"BadList=empty,1", -1, false, {true, true, true, true, true}},
      {"BadList=negative,1", -1, false, {true, true, false, true, true}},
      {"BadList=nulldata,1", -1, false, {true, true, false, true, true}},
      {"BadList=nulldata,4", -1, false, {true, true, true, false, true}},
      {"", 20, false, {true, true, false, true, true}},
      // The final flush of form-feed mode.
      {"OutputFlush=1,-3", -1, true, {true, true, true, true, false}},
      {"FlushMore=1\nBadList=negative,5", -1, true, {true, true, true, true, false}},
  };
  for (const Case& k : cases) {
    Script(k.script + std::string("\n"));
    settings_[52] = k.formFeedMode ? 5 : 0;
    sink_ = dumptest::Sink{};
    sink_.shortAt = k.shortAt;
    const int before = dumptest::LiveHandles();
    Results r = RunPage();
    EXPECT_EQ(r.start, k.expected.start) << k.script;
    EXPECT_EQ(r.page, k.expected.page) << k.script;
    EXPECT_EQ(r.band, k.expected.band) << k.script;
    EXPECT_EQ(r.endPage, k.expected.endPage) << k.script;
    EXPECT_EQ(r.endDoc, k.expected.endDoc) << k.script;
    EXPECT_EQ(dumptest::LiveHandles(), before) << k.script;
    EXPECT_EQ(r.writesAfterShort, 0) << k.script;
  }
}

TEST_F(DumpFailures, ShortWriteOfThePageEndInTheDocumentEnd) {
  Results r = RunPage(false, 0);  // the document end ends the open page
  EXPECT_TRUE(r.band);
  EXPECT_FALSE(r.endDoc);
}

TEST_F(DumpFailures, AnEmptyListLosesOnlyItsBytes) {
  Script("BadList=empty,1\n");
  Results r = RunPage();
  EXPECT_TRUE(r.endDoc);
  // The first line's list carried the page start; the second line remains.
  EXPECT_EQ(dumptest::Letters(sink_.bytes), "RRE");
}

}  // namespace
