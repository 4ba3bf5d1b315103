// The document and page sequence of the dump module through the real
// libraries: the document record's checks, page ids, the output module's
// optional and required entries, page ends and the document end.
#include <functional>

#include "context.h"
#include "dump_fixture.h"

namespace {

using dumptest::DumpTest;

// Drives the module's start, page, page end and document end calls and checks the bytes that reach
// the fixture's sink. The frame letters in that stream show the order of the output, and the
// output module's call log shows calls that leave no bytes. Refused documents are also checked for
// handles left open, by comparing the live count before and after.
class DumpDocument : public DumpTest {};

TEST_F(DumpDocument, RecordChecksRefuseTheDocument) {
  struct Case {
    const char* what;
    std::function<void(DumpDocInfo*)> change;
    bool invalidParameter;  // the error code is set
  } cases[] = {
      {"version 0x0201", [](DumpDocInfo* d) { d->version = 0x0201; }, true},
      {"depth 0", [](DumpDocInfo* d) { d->depth = 0; }, false},
      {"input format 0", [](DumpDocInfo* d) { d->inputFormat = 0; }, false},
      {"database 0", [](DumpDocInfo* d) { d->database = nullptr; }, false},
      {"settings null", [](DumpDocInfo* d) { d->settings = nullptr; }, false},
      {"component path null", [](DumpDocInfo* d) { d->componentPath = nullptr; }, false},
      {"printer name null", [](DumpDocInfo* d) { d->printerName = nullptr; }, false},
      {"write callback null", [](DumpDocInfo* d) { d->writeProc = nullptr; }, false},
      {"printer handle 0", [](DumpDocInfo* d) { d->printer = nullptr; }, false},
      {"user data null", [](DumpDocInfo* d) { d->userData = nullptr; }, false},
      {"region count null", [](DumpDocInfo* d) { d->regionCountProc = nullptr; }, false},
      {"region list null", [](DumpDocInfo* d) { d->regionListProc = nullptr; }, false},
      // Bits are never placed before the line, and page sizes must fit the
      // record's 16-bit fields.
      {"negative top offset", [](DumpDocInfo* d) { d->topOffset = -1; }, true},
      {"negative left offset", [](DumpDocInfo* d) { d->leftOffset = -1; }, true},
      {"width 0", [](DumpDocInfo* d) { d->pageWidth = 0; }, true},
      {"height 32768", [](DumpDocInfo* d) { d->pageHeight = 32768; }, true},
      {"width 32767 with a left offset", [](DumpDocInfo* d) { d->pageWidth = 32767, d->leftOffset = 1; }, true},
  };
  const int before = dumptest::LiveHandles();
  for (const Case& c : cases) {
    // A fresh copy for each case, so that a single changed field is the only reason for the
    // refusal.
    DumpDocInfo d = info_;
    c.change(&d);
    SetLastError(0);
    EXPECT_EQ(start_(&d), nullptr) << c.what;
    // Where the table says false, the error code is left unchecked, not expected to be 0.
    if (c.invalidParameter) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
    }
    // A refusal has to release whatever was taken before the failing check.
    EXPECT_EQ(dumptest::LiveHandles(), before) << c.what;
  }
  SetLastError(0);
  EXPECT_EQ(start_(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Ending a null document counts as success.
  EXPECT_TRUE(endDoc_(nullptr));
  EXPECT_TRUE(sink_.bytes.empty());
}

// The offsets are added to the page size, and the sums may reach 32767, the largest signed 16-bit
// value: 32762 + 5 across and 32760 + 7 down. One more is refused in the test above.
TEST_F(DumpDocument, LargestPageAndBothOffsetsOpen) {
  DumpDocInfo d = info_;
  d.pageWidth = 32767 - 5;
  d.pageHeight = 32767 - 7;
  d.leftOffset = 5;
  d.topOffset = 7;
  DumpContext* c = start_(&d);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pageWidth, 32767);
  EXPECT_EQ(c->pageHeight, 32767);
  EXPECT_EQ(c->record1->pageWidth, 32767);
  EXPECT_TRUE(endDoc_(c));
}

TEST_F(DumpDocument, PageIdsGoOutBeforeEachPage) {
  DumpContext* c = start_(&info_);
  ASSERT_NE(c, nullptr);
  // A 1-bit document opens no stage and fixes the layout at one 1-bit plane.
  EXPECT_EQ(c->stages, nullptr);
  EXPECT_EQ(c->layoutPlanes, 1);
  EXPECT_EQ(c->layoutBits, 1);
  for (uint32_t page : {1u, 255u, 256u, 300u}) {
    ASSERT_TRUE(page_(c, page)) << page;
    ASSERT_TRUE(endPage_(c)) << page;
  }
  EXPECT_TRUE(endDoc_(c));
  // Page ids run from 1 to 255 and then start again at 1, without a 0: page 256 becomes 1, and
  // page 300 becomes (299 % 255) + 1 = 45.
  EXPECT_EQ(dumptest::PageIds(sink_.bytes), (std::vector<int>{1, 255, 1, 45}));
  EXPECT_EQ(dumptest::Letters(sink_.bytes), "qSEqSEqSEqSE");
}

TEST_F(DumpDocument, OutputModuleEntries) {
  struct Case {
    const char* module;
    bool opens;
    const char* init;  // the initialisation call made
  } cases[] = {
      {"tlprnout.dll", true, "OutputInitTwo 0"},
      {"tlprnout_noinit2.dll", true, "OutputInit 0"},
      {"tlprnout_noff.dll", false, nullptr},
  };
  Script("Log=C:\\calls.log\n");
  for (const Case& c : cases) {
    UseDouble();
    Answer(true, 4149, 2, 0, Wide(std::u16string(c.module, c.module + strlen(c.module))));
    // Empties the log, so that calls made with the previous module cannot satisfy this case.
    tltest::WriteRootFile("c/calls.log", "");
    const int before = dumptest::LiveHandles();
    DumpContext* ctx = start_(&info_);
    EXPECT_EQ(ctx != nullptr, c.opens) << c.module;
    if (ctx) {
      EXPECT_NE(CallLog().find(c.init), std::string::npos) << c.module << "\n" << CallLog();
      // The flag must be set exactly when the module was started through the older-style single
      // call, OutputInit.
      EXPECT_EQ(ctx->flags & kFlagInitOne, strcmp(c.init, "OutputInit 0") == 0 ? kFlagInitOne : 0u) << c.module;
      EXPECT_TRUE(page_(ctx, 1));
      EXPECT_TRUE(endPage_(ctx));
      EXPECT_TRUE(endDoc_(ctx));
    }
    EXPECT_EQ(dumptest::LiveHandles(), before) << c.module;
    FreeLibrary(double_);
    // Keeps the fixture from holding on to the freed module before the next round loads the double
    // again.
    double_ = nullptr;
  }
}

TEST_F(DumpDocument, FormFeedModeFeedsEveryPageAndFlushesAtTheEnd) {
  settings_[52] = 5;  // record offset 26 = 1
  DumpContext* c = start_(&info_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->record1->formFeedMode, 1);
  EXPECT_EQ(c->record1->pageHeight, 100);
  for (uint32_t page : {1u, 2u}) {
    ASSERT_TRUE(page_(c, page));
    ASSERT_TRUE(endPage_(c));
  }
  EXPECT_TRUE(endDoc_(c));
  // Each page ends with F, and a single E follows at the document end; without this mode each page
  // has its own E.
  EXPECT_EQ(dumptest::Letters(sink_.bytes), "qSFqSFE");
  auto frames = dumptest::Frames(sink_.bytes);
  // The third frame is the first page's F, whose payload is the page height of 100 as a 16-bit
  // value, low byte first.
  EXPECT_EQ(frames[2].payload, (std::vector<uint8_t>{100, 0}));
}

// A failed write must stop the output but not the output module's flush loop. FlushMore=2 asks for
// two further rounds, so three flushes and three completions are expected although nothing more is
// written.
TEST_F(DumpDocument, ShortWriteInPageEndStillRunsTheFlushes) {
  Script("Log=C:\\calls.log\nFlushMore=2\n");
  DumpContext* c = start_(&info_);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(page_(c, 1));
  sink_.shortAt = 3;  // within the first list of the page end
  EXPECT_FALSE(endPage_(c));
  EXPECT_EQ(sink_.writesAfterShort, 0);
  EXPECT_EQ(sink_.bytes.size(), 3u);
  std::string log = CallLog();
  size_t flushes = 0, completes = 0;
  for (size_t at = 0; (at = log.find("OutputFlush", at)) != std::string::npos; ++at) ++flushes;
  for (size_t at = 0; (at = log.find("OutputComplete 0", at)) != std::string::npos; ++at) ++completes;
  EXPECT_EQ(flushes, 3u) << log;
  EXPECT_EQ(completes, 3u) << log;
  // The document can still be ended normally after a failed page end.
  EXPECT_TRUE(endDoc_(c));
}

}  // namespace
