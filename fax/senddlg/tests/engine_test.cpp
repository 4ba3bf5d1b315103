// The transmit engine against a scripted faxif and a scripted faximage, both
// test modules placed under their names in the root's system folder and
// bound as the dispatcher binds them: pieces and their kinds, page heights
// and code parameters, the device's partial takes and refusals, the final
// status, the send information, and the bounds on offers and polls, on the
// scaled clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "faxif_script.h"
#include "faximage_script.h"
#include "fxbind.h"
#include "fxengine.h"
#include "fxtest.h"
#include "windows.h"

using fxtest::Plant;

namespace {

// The bounds on offers and polls are minutes of the scaled clock, waited out
// against in-process scripts: no other process or device to wait for. So
// this program keeps the tests' usual clock (a hundred times faster) under
// AddressSanitizer too, where it would get a quarter of it; ThreadSanitizer,
// which runs the attach threads here, keeps its own.
#if !defined(TLTEST_TSAN)
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "100", 0); }();
#endif

// Run writes the same file through the root as c/jobs/job.tif, so the two spellings have to stay
// in step.
const char kDoc[] = "C:\\jobs\\job.tif";

// One call as a word: Init Open Start W<bytes>/<kind>[=<taken>|!<error>] End
// Abort T<status>/<error> Data Close Shut.
std::string Trace(const FaxifScript& s) {
  std::ostringstream o;
  for (const FaxifCall& c : s.calls) {
    // A separator goes in once something has been written, so a script without calls gives an
    // empty string, which the row with the empty document path compares.
    if (o.tellp() > 0) o << ' ';
    switch (c.what) {
      case 'I':
        o << "Init";
        break;
      case 'O':
        o << "Open";
        break;
      case 'C':
        o << "Close";
        break;
      case 'S':
        o << "Shut";
        break;
      case 'B':
        o << "Start";
        break;
      case 'E':
        o << "End";
        break;
      case 'A':
        o << "Abort";
        break;
      case 'D':
        o << "Data";
        break;
      case 'T':
        // The call's own result is not shown: a status read that fails still prints its status
        // fields, as T2/0 in the row that ends with 1359.
        o << 'T' << c.status.JobStatus << '/' << c.status.JobError;
        break;
      case 'W':
        o << 'W' << c.length << '/' << c.kind;
        // A count is printed when it differs from the length rounded up to even. A piece of 905
        // counted as 906 therefore prints plain, while 907 prints as =907, and 4097 for a piece of
        // 4096 as =4097.
        if (c.result)
          o << '!' << c.result;
        else if (c.accepted != c.length + (c.length & 1))
          o << '=' << c.accepted;
        break;
    }
  }
  return o.str();
}

// The size test comes first because the subtraction would wrap for a text shorter than its ending.
bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The pointers lead into s.calls, so they hold as long as the script lives and its calls are not
// changed.
std::vector<const FaxifCall*> Calls(const FaxifScript& s, char what) {
  std::vector<const FaxifCall*> out;
  for (const FaxifCall& c : s.calls)
    if (c.what == what) out.push_back(&c);
  return out;
}

struct Param {
  DWORD format, subFormat, width, lines, bits;
};

// The fields with defaults come last, so a row can stop early. Empty heights or params and a null
// trace or check mean not compared, and a null script leaves the test module's own answers in
// place. Mono heights are 196/200 of the page's lines: 1100 gives 1078, 2200 gives 2156, 1000
// gives 980.
struct EngineCase {
  const char* why;
  const char* pages;  // the job file's text; nullptr: no file
  std::function<void(FaxifScript&)> script;
  DWORD result, deviceError, fixedPages;
  const char* trace;  // nullptr: not compared
  std::vector<DWORD> heights = {};
  std::vector<Param> params = {};
  DWORD colour = 0;
  const char* document = kDoc;
  std::function<void(const FaxifScript&)> check = nullptr;
};

// Answers the calls of one kind from a list, then as the module would.
std::function<DWORD(int, DWORD, WORD, DWORD*)> Takes(std::vector<long> takes, DWORD failure = 0) {
  // i counts the writes from 0. Takes({4096, 907}) answers the first two and leaves later ones to
  // the module by not touching accepted. A negative entry stands for a call that returns failure.
  // The list is captured by value because the function outlives this call.
  return [takes, failure](int i, DWORD, WORD, DWORD* accepted) -> DWORD {
    if (i >= static_cast<int>(takes.size())) return 0;
    if (takes[i] < 0) return failure;
    *accepted = static_cast<DWORD>(takes[i]);
    return 0;
  };
}
// Gives the same status at every poll, for jobs that stay running or have failed for good.
std::function<DWORD(int, ZYSIF_JOB_STATUS*)> Polls(WORD status, WORD error) {
  return [status, error](int, ZYSIF_JOB_STATUS* s) -> DWORD {
    *s = {status, error};
    return 0;
  };
}

// Loads both scripted modules and runs one send per row through FxSendFax. The faxif script
// answers and records the device calls, and the faximage script records the code parameters; Run
// then compares both records with the row.
class Engine : public ::testing::Test {
 protected:
  // The files have to be planted before the load, which looks them up by name. faxif stays bound
  // for the whole test, while faximage is bound and unbound by the engine within each send.
  void SetUp() override {
    Plant("faxif.dll", "fxt_faxif_script");
    Plant("faximage.dll", "fxt_faximage_script");
    faxif = FxLoadDeviceIf();
    ASSERT_NE(faxif, nullptr);
    // Held here too, so that the scripted faximage keeps what it recorded
    // after the engine unbinds it.
    image = LoadLibraryA("C:\\WINDOWS\\system32\\faximage.dll");
    ASSERT_NE(image, nullptr);
    // The script functions are extra exports of the test modules, outside the tables the engine
    // binds, so they are looked up by name here.
    install =
        reinterpret_cast<PFN_FaxifScriptInstall>(reinterpret_cast<void*>(GetProcAddress(faxif, "FaxifScriptInstall")));
    param = reinterpret_cast<PFN_ImageScriptParam>(reinterpret_cast<void*>(GetProcAddress(image, "ImageScriptParam")));
    reset = reinterpret_cast<PFN_ImageScriptReset>(reinterpret_cast<void*>(GetProcAddress(image, "ImageScriptReset")));
    ASSERT_TRUE(install && param && reset);
  }
  // The script is taken out while faxif is still loaded, since install is a function of that
  // module.
  void TearDown() override {
    install(nullptr);
    FreeLibrary(image);
    FxUnloadDeviceIf(faxif);
  }

  // Runs one case; the script is kept in *out.
  void Run(const EngineCase& c, FaxifScript* s) {
    SCOPED_TRACE(c.why);
    // Removes the job file of the row before, so that a row with null pages really meets a missing
    // file.
    DeleteFileA(kDoc);
    if (c.pages) tltest::WriteRootFile("c/jobs/job.tif", c.pages);
    // The row changes the script before it is installed, so the first device call already finds
    // the row's answers.
    if (c.script) c.script(*s);
    install(s);
    // Empties the record of code parameters, so that index 0 below is this send's first page.
    reset();
    ZYSIF_FAXTX_JOB job = {};
    strcpy(job.FAX_PHONE_NO, "5551234");
    // A marker: the row with an empty document path expects 99 back, which shows the engine
    // returned before it counted pages. A missing job file gives 0 instead.
    job.FIXEDPAGES = 99;
    DWORD deviceError = 0;
    EXPECT_EQ(FxSendFax("QD250", "USB001", c.document, c.colour, &job, &deviceError), c.result);
    install(nullptr);
    EXPECT_EQ(deviceError, c.deviceError);
    EXPECT_EQ(job.FIXEDPAGES, c.fixedPages);
    if (c.trace) {
      EXPECT_EQ(Trace(*s), c.trace);
    }
    std::vector<DWORD> heights;
    // The record is kept as it was at each start, so the total must already be filled in at the
    // first page: the two-page row expects FIXEDPAGES 2 at both starts, with heights 1078 and
    // 2156.
    for (const FaxifCall* start : Calls(*s, 'B')) {
      heights.push_back(start->job.PAGE_HIGHT_PIXCEL);
      EXPECT_EQ(start->job.FIXEDPAGES, c.fixedPages) << "the record handed to every job start";
    }
    if (!c.heights.empty()) {
      EXPECT_EQ(heights, c.heights);
    }
    for (size_t i = 0; i < c.params.size(); ++i) {
      IMCODEPARAM got = {};
      // The call returns how many pages were coded, which must exceed the index before got can be
      // compared.
      ASSERT_GT(param(static_cast<DWORD>(i), &got), i);
      // A mono page expects 5, 5 and one bit, a colour page 3, 4 and three. The width is rounded
      // up to a multiple of 8, so 1725 becomes 1728, and a colour page keeps its full 2200 lines.
      const Param& w = c.params[i];
      EXPECT_EQ(got.dwFormat, w.format) << "page " << i + 1;
      EXPECT_EQ(got.dwSubFormat, w.subFormat) << "page " << i + 1;
      EXPECT_EQ(got.dwWidth, w.width) << "page " << i + 1;
      EXPECT_EQ(got.dwLines, w.lines) << "page " << i + 1;
      EXPECT_EQ(got.dwBitsPerPixel, w.bits) << "page " << i + 1;
    }
    if (c.check) c.check(*s);
    // This holds for failed sends as well as good ones; a binding left behind would carry over
    // into the next send.
    EXPECT_FALSE(FxImageJobBound()) << "the engine unbinds what it bound";
  }

  HMODULE faxif = nullptr, image = nullptr;
  PFN_FaxifScriptInstall install = nullptr;
  PFN_ImageScriptParam param = nullptr;
  PFN_ImageScriptReset reset = nullptr;
};

// The bytes taken of each page are the page's coded bytes, in order.
void PagesTaken(const FaxifScript& s, std::vector<DWORD> sizes) {
  // The sizes must match before the pages can be indexed.
  ASSERT_EQ(s.pages.size(), sizes.size());
  for (size_t p = 0; p < sizes.size(); ++p) {
    // The wanted bytes depend on the page number, counted from 1, and on the offset, so a lost,
    // repeated or swapped piece shows up. Sizes leave out the pad byte: a page of 5001 bytes is
    // wanted as 5001, though its last piece was counted as 906.
    std::vector<BYTE> want(sizes[p]);
    for (DWORD i = 0; i < sizes[p]; ++i) want[i] = ScriptPageByte(static_cast<DWORD>(p + 1), i);
    EXPECT_TRUE(s.pages[p] == want) << "page " << p + 1 << ": " << s.pages[p].size() << " bytes";
  }
}

// The traces show the piece rules. A piece is at most 4096 bytes; kind 1 opens a page, 2 is a
// later full piece, 3 ends a page with another to follow, and 4 ends the job. A page that fits in
// one short piece gets the ending kind at once. A job of 8192 bytes has no short piece, so an
// empty one carries the 4.
TEST_F(Engine, SendsAsTheDeviceTakes) {
  const char kOne[] = "page 1728 1100 5000\n";
  const EngineCase cases[] = {
      {"a 5000-byte page: a full piece, then the rest ending the job; polls until complete",
       kOne,
       [](FaxifScript& s) {
         // i counts the polls from 0: two answer running, the third complete, hence T1/0 T1/0
         // T2/0.
         s.status = [](int i, ZYSIF_JOB_STATUS* st) -> DWORD {
           *st = {WORD(i < 2 ? 1 : 2), 0};
           return 0;
         };
       },
       0,
       1,
       1,
       "Init Open Start W4096/1 W904/4 End T1/0 T1/0 T2/0 Data Close Shut",
       {1078},
       {{5, 5, 1728, 1078, 1}},
       0,
       kDoc,
       [](const FaxifScript& s) {
         // 4096 and 904 make up the 5000 bytes, so nothing was dropped or sent twice.
         PagesTaken(s, {5000});
         auto polls = Calls(s, 'T');
         // Upper bounds here are generous: at this program's clock a loaded
         // machine makes a scaled wait overshoot many times over.
         EXPECT_GE(polls[1]->tick - polls[0]->tick, 3000u);
         EXPECT_LT(polls[1]->tick - polls[0]->tick, 30000u);
       }},
      {"two pages: the first ends with kind 3, the status is asked after the second only",
       "page 1728 1100 5000\npage 1728 2200 3000\n",
       nullptr,
       0,
       1,
       2,
       "Init Open Start W4096/1 W904/3 End Start W3000/4 End T2/0 Data Close Shut",
       {1078, 2156},
       {{5, 5, 1728, 1078, 1}, {5, 5, 1728, 2156, 1}},
       0,
       kDoc,
       [](const FaxifScript& s) {
         PagesTaken(s, {5000, 3000});
       }},
      {"exactly 8192 bytes: two full pieces, then an empty one ending the job", "page 1728 1100 8192\n", nullptr, 0, 1,
       1, "Init Open Start W4096/1 W4096/2 W0/4 End T2/0 Data Close Shut"},
      {"a colour page keeps its 2200 lines and codes its samples",
       "spp 3\npage 1728 2200 300\n",
       nullptr,
       0,
       1,
       1,
       "Init Open Start W300/4 End T2/0 Data Close Shut",
       {2200},
       {{3, 4, 1728, 2200, 3}},
       1},
      {"a page 1725 pixels wide is coded 1728 wide",
       "page 1725 1000 100\n",
       nullptr,
       0,
       1,
       1,
       nullptr,
       {980},
       {{5, 5, 1728, 980, 1}}},
      {"nothing taken: after 500 ms the same bytes with the same kind",
       kOne,
       [](FaxifScript& s) { s.write = Takes({0}); },
       0,
       1,
       1,
       "Init Open Start W4096/1=0 W4096/1 W904/4 End T2/0 Data Close Shut",
       {},
       {},
       0,
       kDoc,
       [](const FaxifScript& s) {
         // The first offer took nothing, so the second repeats the same 4096 bytes after the wait.
         // The page still adds up to 5000.
         auto w = Calls(s, 'W');
         EXPECT_GE(w[1]->tick - w[0]->tick, 500u);
         EXPECT_LT(w[1]->tick - w[0]->tick, 30000u);
         PagesTaken(s, {5000});
       }},
      {"part of a piece taken: the rest of the same buffer at once",
       kOne,
       [](FaxifScript& s) { s.write = Takes({2000}); },
       0,
       1,
       1,
       "Init Open Start W4096/1=2000 W2096/1 W904/4 End T2/0 Data Close Shut",
       {},
       {},
       0,
       kDoc,
       [](const FaxifScript& s) {
         // Taking 2000 leaves 2096 of the buffer, offered with the kind it had before. The short
         // gap tells this from the row where nothing was taken, which has to wait.
         auto w = Calls(s, 'W');
         EXPECT_LT(w[1]->tick - w[0]->tick, 500u) << "no wait after a part was taken";
         PagesTaken(s, {5000});
       }},
      {"1001 of 4096 taken: the page is aborted, 29", kOne, [](FaxifScript& s) { s.write = Takes({1001}); }, 29, 0, 1,
       "Init Open Start W4096/1=1001 Abort Close Shut"},
      {"an odd last piece counted with its pad byte is complete",
       "page 1728 1100 5001\n",
       nullptr,
       0,
       1,
       1,
       "Init Open Start W4096/1 W905/4 End T2/0 Data Close Shut",
       {},
       {},
       0,
       kDoc,
       [](const FaxifScript& s) { PagesTaken(s, {5001}); }},
      {"a count past the pad byte of an odd piece fails the page", "page 1728 1100 5001\n",
       [](FaxifScript& s) {
         // The second piece has 905 bytes and may be counted as 906 with its pad; 907 is the first
         // count that cannot be true.
         s.write = Takes({4096, 907});
       },
       29, 0, 1, "Init Open Start W4096/1 W905/4=907 Abort Close Shut"},
      {"an even piece counted one byte longer fails the page", kOne, [](FaxifScript& s) { s.write = Takes({4097}); },
       29, 0, 1, "Init Open Start W4096/1=4097 Abort Close Shut"},
      {"a count far past the piece fails the page", kOne, [](FaxifScript& s) { s.write = Takes({70000}); }, 29, 0, 1,
       "Init Open Start W4096/1=70000 Abort Close Shut"},
      {"a failed write: one status read, the page aborted, its code", kOne,
       [](FaxifScript& s) {
         // The write's 31 stays the result, while the device error 9 comes from the one status
         // read made before the abort.
         s.write = Takes({-1}, 31);
         s.status = Polls(1, 9);
       },
       31, 9, 1, "Init Open Start W4096/1!31 T1/9 Abort Close Shut"},
      {"JobStatus 3 after the last page: 29, the device error its JobError", kOne,
       [](FaxifScript& s) { s.status = Polls(3, 37); }, 29, 37, 1,
       "Init Open Start W4096/1 W904/4 End T3/37 Close Shut"},
      {"JobError 43 while running: 29, device error 43", kOne, [](FaxifScript& s) { s.status = Polls(1, 43); }, 29, 43,
       1, "Init Open Start W4096/1 W904/4 End T1/43 Close Shut"},
      {"a failed status read: its code", kOne,
       [](FaxifScript& s) { s.status = [](int, ZYSIF_JOB_STATUS*) -> DWORD { return 1359; }; }, 1359, 0, 1,
       "Init Open Start W4096/1 W904/4 End T2/0 Close Shut"},
      {"a failed job start with JobError 0 ends the file with its code, nothing sent", kOne,
       [](FaxifScript& s) { s.start = [](ZYSIF_FAXTX_JOB*, ZYSIF_JOB_STATUS*) -> DWORD { return 31; }; }, 31, 0, 1,
       "Init Open Start Close Shut"},
      {"a failed job start with JobError 20: its code, device error 20", kOne,
       [](FaxifScript& s) {
         // The start fails but fills in the status, and its JobError becomes the device error. The
         // row before leaves the status alone and gets 0.
         s.start = [](ZYSIF_FAXTX_JOB*, ZYSIF_JOB_STATUS* st) -> DWORD {
           *st = {3, 20};
           return 1359;
         };
       },
       1359, 20, 1, "Init Open Start Close Shut"},
      {"a failed second job start: the first page stays sent, nothing of the second",
       "page 1728 1100 5000\npage 1728 1100 5000\n",
       [](FaxifScript& s) {
         // The counter is shared because a std::function may be copied, and the copies must count
         // together. The first start sees 0 and succeeds, the second sees 1 and returns 31.
         auto n = std::make_shared<int>(0);
         s.start = [n](ZYSIF_FAXTX_JOB*, ZYSIF_JOB_STATUS*) -> DWORD { return (*n)++ ? 31 : 0; };
       },
       31, 0, 2, "Init Open Start W4096/1 W904/3 End Start Close Shut"},
      {"the job file does not exist: FIXEDPAGES 0, the device opened and closed, 110", nullptr, nullptr, 110, 0, 0,
       "Init Open Close Shut"},
      {"an empty document path: 87 before the device is opened", kOne, nullptr, 87, 0, 99, "", {}, {}, 0, ""},
      {"a page wider than the image job library codes: 87 before its job start", "page 200000 100 10\n", nullptr, 87, 0,
       1, "Init Open Close Shut"},
      {"a page whose width rounded up to 8 would wrap in 32 bits: 87 before its job start", "page 4294967295 100 10\n",
       nullptr, 87, 0, 1, "Init Open Close Shut"},
      {"a page whose mono height would wrap in 32 bits: 87 before its job start", "page 1728 4294967295 10\n", nullptr,
       87, 0, 1, "Init Open Close Shut"},
      {"a clean send whose send information says 0: device error 0", kOne, [](FaxifScript& s) { s.successSend = 0; }, 0,
       0, 1, nullptr},
      {"a failed send information read is not the result", kOne, [](FaxifScript& s) { s.dataResult = 31; }, 0, 0, 1,
       nullptr},
      {"an empty job: nothing sent, 0", "spp 1\n", nullptr, 0, 1, 0, "Init Open Data Close Shut"},
      {"a device that cannot be opened: shut down again, its code", kOne, [](FaxifScript& s) { s.openResult = 1359; },
       1359, 0, 1, "Init Open Shut"},
      {"an interface that cannot start: its code", kOne, [](FaxifScript& s) { s.initResult = 1167; }, 1167, 0, 1,
       "Init"},
  };
  for (const EngineCase& c : cases) {
    // A fresh script for each row, since the recorded calls and pages would otherwise pile up from
    // row to row.
    FaxifScript s;
    Run(c, &s);
  }
}

// The two bounds: offers that take nothing for 120 s, and polls at "running"
// for 180 s plus 120 s per page; each aborts the job and ends with
// ERROR_TIMEOUT, neither sooner nor much later.
TEST_F(Engine, OffersAndPollsAreBounded) {
  const EngineCase cases[] = {
      {"nothing taken for 120 s",
       "page 1728 1100 5000\n",
       [](FaxifScript& s) {
         // Takes nothing however often it is asked, so only the time limit can end the offers. The
         // status read before the abort then supplies the device error 42.
         s.write = [](int, DWORD, WORD, DWORD* a) -> DWORD {
           *a = 0;
           return 0;
         };
         s.status = Polls(1, 42);
       },
       1460,
       42,
       1,
       nullptr,
       {},
       {},
       0,
       kDoc,
       [](const FaxifScript& s) {
         auto w = Calls(s, 'W');
         // front and back need at least one call, and a span needs two.
         ASSERT_GE(w.size(), 2u);
         DWORD span = w.back()->tick - w.front()->tick;
         EXPECT_GE(span, kFxOfferLimitMs);
         EXPECT_LT(span, kFxOfferLimitMs + 10000);
         EXPECT_GE(w.size(), 10u) << "offered again all along";
         // 120 s at 500 ms apart make 240 gaps and so 241 offers, with one to spare. The lower
         // bound is far smaller because waits on the fast clock can overshoot and leave fewer
         // offers.
         EXPECT_LE(w.size(), 242u) << "one offer per 500 ms";
         // The number of offers varies from run to run, so the row compares just the end of the
         // trace.
         EXPECT_TRUE(EndsWith(Trace(s), " W4096/1=0 T1/42 Abort Close Shut")) << Trace(s).substr(0, 80);
       }},
      {"running for 300 s after a one-page job",
       "page 1728 1100 100\n",
       [](FaxifScript& s) { s.status = Polls(1, 0); },
       1460,
       0,
       1,
       nullptr,
       {},
       {},
       0,
       kDoc,
       [](const FaxifScript& s) {
         auto t = Calls(s, 'T');
         ASSERT_GE(t.size(), 2u);
         DWORD span = t.back()->tick - t.front()->tick;
         // One page gives 180 s plus 120 s, 300 s in all. The limit is noticed at a poll, so the
         // last one may come a whole poll wait later; 10 s more are allowed for a loaded machine.
         const DWORD limit = kFxPollBaseMs + kFxPollPerPageMs;
         EXPECT_GE(span, limit);
         EXPECT_LT(span, limit + kFxPollWaitMs + 10000);
         EXPECT_TRUE(EndsWith(Trace(s), " T1/0 T1/0 Abort Close Shut")) << Trace(s).substr(0, 80);
       }},
  };
  for (const EngineCase& c : cases) {
    FaxifScript s;
    Run(c, &s);
  }
}

TEST(EngineArguments, RefusedBeforeAnythingIsBound) {
  ZYSIF_FAXTX_JOB job = {};
  // A marker that no refused call may overwrite.
  DWORD deviceError = 5;
  const struct {
    LPCSTR model;
    ZYSIF_FAXTX_JOB* job;
    DWORD* error;
    const char* why;
  } cases[] = {
      {nullptr, &job, &deviceError, "no model"},
      {"", &job, &deviceError, "an empty model"},
      {"QD250", nullptr, &deviceError, "no job record"},
      {"QD250", &job, nullptr, "no device error"},
  };
  // Nothing is planted or bound for this test, so 87 instead of 1114 shows that the arguments are
  // checked before the bindings are used.
  for (const auto& c : cases) EXPECT_EQ(FxSendFax(c.model, "USB001", kDoc, 0, c.job, c.error), 87u) << c.why;
  EXPECT_EQ(deviceError, 5u);
  EXPECT_EQ(FxSendFile(nullptr, &job, kDoc, 0, &deviceError, nullptr), 87u);
  // The job's address merely serves as a handle that is not null, so the empty path is what gets
  // refused.
  EXPECT_EQ(FxSendFile(&job, &job, "", 0, &deviceError, nullptr), 87u);
  EXPECT_EQ(deviceError, 5u) << "the device error is not touched";
}

TEST(EngineArguments, WithoutBindingsEveryCallAnswers1114) {
  ZYSIF_FAXTX_JOB job = {};
  DWORD deviceError = 0;
  EXPECT_EQ(FxSendFax("QD250", "USB001", kDoc, 0, &job, &deviceError), 1114u);
  EXPECT_EQ(job.FIXEDPAGES, 0u);
  HANDLE mutex = nullptr;
  // The wrappers answer 1114 without a mutex too, so a real one is passed to make the unbound
  // image library the cause.
  ASSERT_EQ(FxOpenProcessMutex(&mutex), 0u);
  EXPECT_EQ(FxSendFile(&job, &job, kDoc, 0, &deviceError, mutex), 1114u) << "no image job library";
  CloseHandle(mutex);
}

}  // namespace

namespace {

// The send dialog's form: the engine reaches the faxif its caller attached,
// until the last sheet releases it.
TEST(EngineOverAttachedTable, SendsUntilTheSheetReleases) {
  // The Engine fixture is not used here because it binds faxif by the dispatcher's load, and this
  // test needs the table filled by an attach alone.
  Plant("faxif.dll", "fxt_faxif_script");
  Plant("faximage.dll", "fxt_faximage_script");
  tltest::WriteRootFile("c/jobs/job.tif", "page 1728 1100 5000\n");
  HMODULE faxif = LoadLibraryA("C:\\WINDOWS\\system32\\faxif.dll");
  ASSERT_NE(faxif, nullptr);
  auto install =
      reinterpret_cast<PFN_FaxifScriptInstall>(reinterpret_cast<void*>(GetProcAddress(faxif, "FaxifScriptInstall")));
  ASSERT_NE(install, nullptr);
  FaxifScript s;
  install(&s);
  BOOL attached = FxAttachDeviceIf(faxif);
  ASSERT_EQ(attached, TRUE);
  ZYSIF_FAXTX_JOB job = {};
  DWORD deviceError = 0;
  EXPECT_EQ(FxSendFax("QD250", "USB001", kDoc, 0, &job, &deviceError), 0u);
  EXPECT_EQ(deviceError, 1u);
  // The same calls as for a table bound by the dispatcher: the engine does not depend on who
  // filled it.
  EXPECT_EQ(Trace(s), "Init Open Start W4096/1 W904/4 End T2/0 Data Close Shut");
  FxReleaseDeviceIf(attached);
  // The module is still loaded and the script still installed, so a call through a leftover
  // pointer would be recorded here.
  s.calls.clear();
  EXPECT_EQ(FxSendFax("QD250", "USB001", kDoc, 0, &job, &deviceError), 1114u);
  EXPECT_TRUE(s.calls.empty()) << "a released table is never called";
  // s is a local that the module still points to, so it is taken out before the module is freed
  // and s ends.
  install(nullptr);
  FreeLibrary(faxif);
}

}  // namespace
