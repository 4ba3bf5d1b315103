// Both engine builds, loaded by name, over a scripted scanif placed in the
// test's root: the exports, the scan parameters and their job record, the
// tone tables, the reads with their padding, status codes and feeder drain,
// and the session (binding, the event window, test mode, termination).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scanif_double.h"
#include "scanlow.h"
#include "tltest.h"
#include "windows.h"
#include "zysif.h"

namespace {

// The engine's waits at a tenth of the tests' default scale: a limit of
// 3000 ms is then 300 ms of real time, long enough that a loaded machine's
// stalls do not pass for a wait that ran to its limit.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

using Bytes = std::vector<BYTE>;

// The device path that Open passes to FindScannerEx. The engine also builds its event window's
// names from it: the class is this text followed by NS-RK5ClassName. The child process passes the
// same text, which is how it comes upon the window of the first process.
const char kPort[] = "\\\\.\\Usbscan0";

// The test's side of the scripted scanif. It loads the module under the same name as the engine
// does, so the script set here governs the engine's calls and the journal read here records them.
// The pointers other than module hold nothing usable until Load has bound them.
struct Double {
  HMODULE module = nullptr;
  PFN_DoubleReset Reset;
  PFN_DoubleSetPage SetPage;
  PFN_DoubleSetResult SetResult;
  PFN_DoubleSetJobStatus SetJobStatus;
  PFN_DoubleSetDeviceData SetDeviceData;
  PFN_DoubleJournal JournalFn;
  PFN_DoubleCallTick CallTick;
  PFN_DoubleLastJob LastJob;
  PFN_DoubleEventWindow EventWindow;
  PFN_DoubleReadsInside ReadsInside;
  PFN_DoubleSetReadDelay SetReadDelay;

  // F is deduced from the member, so a pointer takes the type it was declared with and the
  // compiler cannot notice a name paired with the wrong member. The result goes out through f
  // because ASSERT_NE returns from the function it stands in and needs that function to be void.
  template <class F>
  void Bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(*f, nullptr) << name;
  }
  // The root's scanif.DLL must already be linked when this runs, as Start does. Reset comes last
  // because it is itself one of the pointers bound here; the tests then count on an empty journal.
  void Load() {
    module = LoadLibraryA("scanif.DLL");
    ASSERT_NE(module, nullptr);
    Bind(&Reset, "DoubleReset");
    Bind(&SetPage, "DoubleSetPage");
    Bind(&SetResult, "DoubleSetResult");
    Bind(&SetJobStatus, "DoubleSetJobStatus");
    Bind(&SetDeviceData, "DoubleSetDeviceData");
    Bind(&JournalFn, "DoubleJournal");
    Bind(&CallTick, "DoubleCallTick");
    Bind(&LastJob, "DoubleLastJob");
    Bind(&EventWindow, "DoubleEventWindow");
    Bind(&ReadsInside, "DoubleReadsInside");
    Bind(&SetReadDelay, "DoubleSetReadDelay");
    Reset();
  }
  // Asks twice: a null buffer of length 0 yields the length without the terminator, and the second
  // call fills a string one longer. The last character, the terminator, is then dropped.
  // "ZysifInitialize\n" has 16 characters, so the buffer is 17 and the result 16.
  std::string Journal() {
    std::string s(JournalFn(nullptr, 0) + 1, '\0');
    JournalFn(s.data(), static_cast<DWORD>(s.size()));
    s.resize(s.size() - 1);
    return s;
  }
  // Scripts the next page. With no pieces given, a null pointer and a count of 0 go out. An offset
  // of ~0u in failAt lies beyond any page used here and so means no failing read; otherwise reads
  // answer failResult once that many bytes are out. A non-zero over makes the device count more
  // bytes than it wrote.
  void Page(const Bytes& page, std::vector<DWORD> pieces = {}, WORD end = MJOB_END_DATA, bool empty = false,
            DWORD failAt = ~0u, DWORD failResult = 0, DWORD over = 0) {
    // The values go in by position, so their order must follow the fields of DoubleScript. Two
    // neighbours such as failAt and failResult are both DWORDs: swapping them would still compile
    // and would script a different failure.
    DoubleScript s = {page.data(),
                      static_cast<DWORD>(page.size()),
                      pieces.empty() ? nullptr : pieces.data(),
                      static_cast<DWORD>(pieces.size()),
                      empty,
                      end,
                      failAt,
                      failResult,
                      over};
    SetPage(&s);
  }
};

// The engine's exports, bound by name and checked against their ordinals.
struct Engine {
  // Stays null until Load succeeds. TearDown reads it to tell whether there is an engine to
  // terminate and free.
  HMODULE module = nullptr;
  PFN_FindScannerEx FindScannerEx;
  PFN_EngineVoid InitializeDriver, TerminateDriver, InitializeScanner, StartScan, StopScan, SelfCheck;
  PFN_GetADFMode GetADFMode;
  PFN_GetScannerAbilityEx GetScannerAbilityEx;
  PFN_GetDataStatus GetDataStatus;
  PFN_ScanParameter ResetScannerParameter, SetScanParameter, GetScanParameter;
  PFN_ReadScan ReadScan;
  PFN_InitialButton InitialButton;
  PFN_ReadPushButton ReadPushButton;
  PFN_SetGammaTable SetGammaTable, SetSecondGamma;

  // A missing name is fatal to this call, since the pointer could not be used. A wrong ordinal is
  // only recorded, and binding goes on. MAKEINTRESOURCEA puts the ordinal in the low word of an
  // otherwise zero pointer, which is how GetProcAddress tells a number from a name.
  template <class F>
  void Bind(F* f, const char* name, WORD ordinal) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(*f, nullptr) << name;
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))), reinterpret_cast<void*>(*f))
        << name;
  }
  // Binds the entry points that the tests call through this struct. The ordinals skipped here,
  // such as 5 or 9 to 11, belong to exports that the first test looks up by name for itself.
  void Load(const char* name) {
    module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr) << name;
    Bind(&FindScannerEx, "FindScannerEx", 1);
    Bind(&InitializeDriver, "InitializeDriver", 2);
    Bind(&TerminateDriver, "TerminateDriver", 3);
    Bind(&InitializeScanner, "InitializeScanner", 4);
    Bind(&GetADFMode, "GetADFMode", 6);
    Bind(&GetScannerAbilityEx, "GetScannerAbilityEx", 7);
    Bind(&GetDataStatus, "GetDataStatus", 8);
    Bind(&ResetScannerParameter, "ResetScannerParameter", 12);
    Bind(&SetScanParameter, "SetScanParameter", 13);
    Bind(&GetScanParameter, "GetScanParameter", 14);
    Bind(&StartScan, "StartScan", 17);
    Bind(&ReadScan, "ReadScan", 18);
    Bind(&StopScan, "StopScan", 19);
    Bind(&InitialButton, "InitialButton", 20);
    Bind(&ReadPushButton, "ReadPushButton", 21);
    Bind(&SetSecondGamma, "SetSecondGamma", 23);
    Bind(&SelfCheck, "SelfCheck", 27);
    Bind(&SetGammaTable, "SetGammaTable", 30);
  }
};

// Origins and sizes are in 1/1200 inch whatever the resolution, so a width of 1200 at 300 dpi is
// 300 pixels, and at 1200 dpi the numbers are pixels and lines directly. Source 1 is the feeder; 0
// and 3 are the flatbed. Fields not passed, Threshold among them, are 0.
ScanParameter Param(WORD dpi, WORD width, WORD length, BYTE mode, BYTE source = 0, WORD x = 0, WORD y = 0) {
  ScanParameter p = {};
  p.XResolution = p.YResolution = dpi;
  p.XOrigin = x;
  p.YOrigin = y;
  p.Width = width;
  p.Length = length;
  p.Mode = mode;
  p.Source = source;
  return p;
}

// ---- A second process of the root: this program again, started with
// SCANLOW_CHILD set, runs the drivers' start-up of the button and answers
// what it saw as its exit code.
int ChildMain() {
  HMODULE engine = LoadLibraryA("scanlowb.DLL");
  HMODULE scanif = LoadLibraryA("scanif.DLL");
  // Each step has its own exit code, so the parent's check on the code shows where the child
  // stopped: 100 for a module, 101 for an export, 102 for FindScannerEx, 103 for InitialButton or
  // a Kind other than 3, 104 for an event channel that should not have been opened.
  if (!engine || !scanif) return 100;
  auto find = reinterpret_cast<PFN_FindScannerEx>(reinterpret_cast<void*>(GetProcAddress(engine, "FindScannerEx")));
  auto button = reinterpret_cast<PFN_InitialButton>(reinterpret_cast<void*>(GetProcAddress(engine, "InitialButton")));
  auto journal = reinterpret_cast<PFN_DoubleJournal>(reinterpret_cast<void*>(GetProcAddress(scanif, "DoubleJournal")));
  if (!find || !button || !journal) return 101;
  if (find(kPort) != 1) return 102;
  ButtonInfo info = {};
  if (button(&info) != 1 || info.Kind != 3) return 103;
  char text[4096] = {};
  journal(text, sizeof text);
  // The window of the first process is found: no event channel of its own.
  if (strstr(text, "ZysifOpenDevice 10") || strstr(text, "ZysifRegisterEventMsg")) return 104;
  return 0;
}

// A namespace-scope constant is initialised before main, so a process started as the child does
// its work and leaves before any test runs. _exit skips the exit handlers and the flushing of
// stdio, which is why stdout is flushed by hand first. In a normal run the value is 0 and nothing
// happens.
const int kChild = [] {
  if (getenv("SCANLOW_CHILD")) {
    fflush(stdout);
    _exit(ChildMain());
  }
  return 0;
}();

// Every test gets its own Double and Engine members. The set-up goes from the outside in: link the
// scripted scanif into the root, load it, then load the engine that will call it. TearDown undoes
// this in reverse.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { Start("scanlowb.DLL"); }
  // The link must exist before either load, because scanif.DLL is looked up by name in the root.
  // The second parameter lets a fixture put in another build of the double, as
  // EngineOverPartialScanif does.
  void Start(const char* engine, const char* scanif = "scanlow_scanif_double.so") {
    tltest::LinkRootFile("c/WINDOWS/system32/scanif.DLL", tltest::Program(scanif));
    d.Load();
    e.Load(engine);
  }
  // TerminateDriver comes before FreeLibrary because the engine may still have a window thread
  // running the module's code and a session open in scanif. A test that has already terminated is
  // no problem: a second call finds nothing to do. The double goes last, since the engine calls
  // into it until then.
  void TearDown() override {
    if (e.module) {
      e.TerminateDriver();
      FreeLibrary(e.module);
    }
    if (d.module) FreeLibrary(d.module);
  }
  // The drivers' start-up, ready for a job.
  void Open() {
    // This binds scanif and remembers the port; InitializeScanner then opens the scan client for
    // that port, so the two cannot change places.
    ASSERT_EQ(e.FindScannerEx(kPort), 1);
    ASSERT_EQ(e.InitializeScanner(), 1);
    ScanParameter p;
    e.ResetScannerParameter(&p);
    // The call matters beyond the record it fills: the tone tables are the identity after it,
    // which GammaTablesSampleTheirSourceByItsLength checks first and which the tests comparing raw
    // bytes depend on.
    ScannerAbilityEx a;
    e.GetScannerAbilityEx(&a);
  }
  // A job of `mode` scanned by ReadScan calls of `length` bytes until `total`.
  Bytes Scan(const ScanParameter& p, DWORD length, size_t total, BYTE* lastStatus = nullptr) {
    // SetScanParameter takes a pointer to a record it may write to, so it gets a copy and the
    // caller's record stays as it was.
    ScanParameter q = p;
    EXPECT_EQ(e.SetScanParameter(&q), 1);
    e.StartScan();
    Bytes out;
    Bytes buffer(length);
    BYTE status = 0;
    while (out.size() < total) {
      EXPECT_EQ(e.ReadScan(&status, buffer.data(), length), 1);
      // The whole buffer is added even when the read was padded or reported a status, so the
      // result grows in steps of length. It matches total exactly only when total is a multiple of
      // length: 11,520 bytes in reads of 2,304 take five reads.
      out.insert(out.end(), buffer.begin(), buffer.end());
      if (status) break;
    }
    if (lastStatus) *lastStatus = status;
    return out;
  }
  // The mark is the journal's size at an earlier moment. The journal only grows during a test, so
  // what lies beyond the mark is what was called since.
  std::string JournalSince(size_t mark) { return d.Journal().substr(mark); }

  Double d;
  Engine e;
};

// ---- Exports ----

TEST_F(EngineTest, BothBuildsExportThirtyFunctionsWithSharedBodiesAndTheirEngineName) {
  struct Build {
    const char* module;
    const char* engine;
  };
  // The two builds differ here only in their engine name; every other check in the loop has to
  // hold for both.
  for (const Build& b : {Build{"scanlowa.DLL", "NS-RD5"}, Build{"scanlowb.DLL", "NS-RK5"}}) {
    HMODULE m = LoadLibraryA(b.module);
    ASSERT_NE(m, nullptr);
    // The order is the contract: index i holds the export with ordinal i + 1. Inserting or moving
    // a name shifts the ordinals of those behind it, and callers that import by number would reach
    // another function.
    const char* names[30] = {"FindScannerEx",
                             "InitializeDriver",
                             "TerminateDriver",
                             "InitializeScanner",
                             "TestScanner",
                             "GetADFMode",
                             "GetScannerAbilityEx",
                             "GetDataStatus",
                             "GetScannerStatus",
                             "GetTPUMode",
                             "SetTPUMode",
                             "ResetScannerParameter",
                             "SetScanParameter",
                             "GetScanParameter",
                             "SetAGData",
                             "GetAGData",
                             "StartScan",
                             "ReadScan",
                             "StopScan",
                             "InitialButton",
                             "ReadPushButton",
                             "SetFirstGamma",
                             "SetSecondGamma",
                             "SetMaskingTable",
                             "DoCalibration",
                             "GetCalibrationStatus",
                             "SelfCheck",
                             "GetShadingData",
                             "SetShadingData",
                             "SetGammaTable"};
    for (int i = 0; i < 30; ++i) {
      FARPROC f = GetProcAddress(m, names[i]);
      ASSERT_NE(f, nullptr) << names[i];
      EXPECT_EQ(f, GetProcAddress(m, MAKEINTRESOURCEA(i + 1))) << names[i];
    }
    // Shared bodies (ordinal groups).
    const int groups[][3] = {{9, 10, 26}, {15, 16, 24}, {22, 25, 25}, {23, 30, 30}, {28, 29, 29}};
    // Groups of two repeat their last ordinal to fill the row: {22, 25, 25} is SetFirstGamma and
    // DoCalibration. Since a group shares one body, a change to one export changes the others too.
    // GetScannerStatus and GetCalibrationStatus, for instance, answer with GetTPUMode's byte of 0.
    for (auto& g : groups) {
      EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(g[0])), GetProcAddress(m, MAKEINTRESOURCEA(g[1]))) << g[0];
      EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(g[0])), GetProcAddress(m, MAKEINTRESOURCEA(g[2]))) << g[0];
    }
    char text[32] = {};
    // The same name comes back at byte 12 of the ability record and in the engine's calls to
    // ZysifOpenDevice.
    EXPECT_GT(LoadStringA(m, 1, text, sizeof text), 0);
    EXPECT_STREQ(text, b.engine);
    // The bodies that do nothing and the byte answers.
    BYTE byte = 9;
    // The byte starts at 9, so the 0 checked next proves that the body wrote it.
    EXPECT_EQ(reinterpret_cast<PFN_GetByte>(GetProcAddress(m, "GetTPUMode"))(&byte), 1);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(reinterpret_cast<PFN_Pointer>(GetProcAddress(m, "SetAGData"))(&byte), 0);
    EXPECT_EQ(reinterpret_cast<PFN_DoCalibration>(GetProcAddress(m, "DoCalibration"))(1, 2, 3), 0);
    EXPECT_EQ(reinterpret_cast<PFN_ShadingData>(GetProcAddress(m, "SetShadingData"))(&byte, 1, 2, 3, 4, 5), 0);
    EXPECT_EQ(reinterpret_cast<PFN_TestScanner>(GetProcAddress(m, "TestScanner"))(1, 2, 3, 4), 1);
    EXPECT_EQ(reinterpret_cast<PFN_SetTPUMode>(GetProcAddress(m, "SetTPUMode"))(1), 1);
    FreeLibrary(m);
  }
}

// ---- Parameters and geometry ----

TEST_F(EngineTest, SetScanParameterDerivesTheGeometryAndTheJobRecord) {
  Open();
  struct Case {
    ScanParameter p;
    WORD pixels, lines;
    DWORD format, x, y, brightness, contrast, unit;
    const char* why;
  };
  // Width 1000 at 300 dpi gives 1000 x 300 / 1200 = 250 pixels, which black-and-white takes up to
  // 256. The origin is converted in the same way, 1200 to 300 and 2400 to 600. For black-and-white
  // the threshold travels in the job's Brightness, with Contrast at 128.
  ScanParameter bw = Param(300, 1000, 1200, 0, 0, 1200, 2400);
  bw.Threshold = 90;
  // Sizes are computed as units x dpi / 1200 and cut to whole numbers: 1001 x 75 / 1200 is 62.56
  // and becomes 62, 1017 gives 63.56, then 63, then the even 62. Black-and-white goes to a
  // multiple of 16: 2550 would go up to 2560, but that is not below the bed, so it goes down to
  // 2544.
  const Case cases[] = {
      {bw, 256, 300, 1, 300, 600, 90, 128, 1, "bw 250 rounds up to 256, below the bed's 2550"},
      {Param(300, 10200, 1200, 1), 2544, 300, 1, 0, 0, 0, 128, 1, "bw 2550 rounds down: 2560 is not below 2550"},
      {Param(75, 1001, 1200, 2), 62, 75, 2, 0, 0, 0, 0, 1, "grey 62.56 truncates to 62"},
      {Param(75, 1017, 1200, 2), 62, 75, 2, 0, 0, 0, 0, 1, "grey 63 is made even"},
      {Param(100, 10200, 13200, 4, 1), 850, 1100, 3, 0, 0, 0, 0, 2, "colour from the feeder"},
      {Param(2400, 1200, 1200, 5, 3), 2400, 2400, 3, 0, 0, 0, 0, 1, "colour at 2400 dpi, source 3 is the flatbed"},
      {Param(150, 800, 800, 3), 100, 100, 3, 0, 0, 0, 0, 1, "mode 3 scans as colour"},
  };
  for (const Case& c : cases) {
    ScanParameter p = c.p;
    ASSERT_EQ(e.SetScanParameter(&p), 1) << c.why;
    ScanParameter got = {};
    e.GetScanParameter(&got);
    EXPECT_EQ(got.PixelsPerLine, c.pixels) << c.why;
    EXPECT_EQ(got.Lines, c.lines) << c.why;
    // The first 12 bytes are the six words that the caller chose: resolutions, origins, width and
    // length. They must come back unchanged; the derived PixelsPerLine and Lines follow them.
    EXPECT_EQ(memcmp(&got, &c.p, 12), 0) << c.why;
    // The job record becomes visible only once a start hands it to scanif, so each case starts a
    // job, reads the record back and stops again before the next one.
    e.StartScan();
    ZYSIF_SCAN_JOB j = {};
    d.LastJob(&j);
    EXPECT_EQ(j.ResolutionH, c.p.XResolution) << c.why;
    EXPECT_EQ(j.ResolutionV, c.p.YResolution) << c.why;
    EXPECT_EQ(j.PixelWidth, c.pixels) << c.why;
    EXPECT_EQ(j.PixelHeight, c.lines) << c.why;
    EXPECT_EQ(j.InitialX, c.x) << c.why;
    EXPECT_EQ(j.InitialY, c.y) << c.why;
    EXPECT_EQ(j.DataFormat, c.format) << c.why;
    EXPECT_EQ(j.AutoAdjust, 0u) << c.why;
    EXPECT_EQ(j.Brightness, c.brightness) << c.why;
    EXPECT_EQ(j.Contrast, c.contrast) << c.why;
    EXPECT_EQ(j.ScanUnitType, c.unit) << c.why;
    EXPECT_EQ(j.Reserved, 10u) << c.why;
    e.StopScan();
  }
}

TEST_F(EngineTest, ARecordWithoutPixelsOrBeyondSixteenBitsIsRefusedAndChangesNothing) {
  Open();
  // 1200 units at 100 dpi make 100 pixels by 100 lines. This is the state that each refused record
  // below must leave in place.
  ScanParameter good = Param(100, 1200, 1200, 2);
  ASSERT_EQ(e.SetScanParameter(&good), 1);
  const ScanParameter bad[] = {
      Param(2400, 1200, 40000, 2),  // 80,000 lines
      Param(2400, 1200, 32768, 2),  // 65,536 lines: one past the 16-bit field
      Param(300, 0, 1200, 2),       // width 0
      Param(300, 3, 1200, 4),       // 0.75 pixels
      Param(0, 1200, 1200, 2),      // no resolution
      Param(1, 10200, 1200, 0),     // 8 pixels of black-and-white round down to 0
  };
  // Checking after each refusal, and not once at the end, shows which record got through. Width is
  // compared as well as the derived fields, so a record stored before it was judged would be
  // noticed.
  for (const ScanParameter& b : bad) {
    ScanParameter p = b;
    EXPECT_EQ(e.SetScanParameter(&p), 0);
    ScanParameter got = {};
    e.GetScanParameter(&got);
    EXPECT_EQ(got.PixelsPerLine, 100);
    EXPECT_EQ(got.Lines, 100);
    EXPECT_EQ(got.Width, 1200);
  }
  // The refusals must not reach the job either: a start after them still uses the 100 by 100 page.
  e.StartScan();
  ZYSIF_SCAN_JOB j = {};
  d.LastJob(&j);
  EXPECT_EQ(j.PixelWidth, 100u);
  EXPECT_EQ(j.PixelHeight, 100u);
  e.StopScan();
  // The largest page the field holds is taken.
  ScanParameter largest = Param(2400, 1200, 32767, 2);  // 65,534 lines
  EXPECT_EQ(e.SetScanParameter(&largest), 1);
  ScanParameter got = {};
  e.GetScanParameter(&got);
  EXPECT_EQ(got.Lines, 65534);
}

TEST_F(EngineTest, GetDataStatusCountsThePlanesOfEveryColourMode) {
  Open();
  struct Case {
    BYTE mode;
    DWORD perLine;
  };
  // 100 dpi x 10200 x 13200: 850 pixels, 1100 lines.
  for (const Case& c :
       {Case{0, 848 / 8}, Case{1, 848 / 8}, Case{2, 850}, Case{3, 2550}, Case{4, 2550}, Case{5, 2550}, Case{9, 2550}}) {
    // 10200 units at 100 dpi are 850 pixels. Black-and-white takes 848 of them, because 864 is not
    // below 850, and packs them into 106 bytes. Modes 3, 4, 5 and the unlisted 9 count three
    // planes, 2550 bytes a line, so a page of 1100 lines is 2,805,000 bytes, far beyond a 16-bit
    // count.
    ScanParameter p = Param(100, 10200, 13200, c.mode);
    ASSERT_EQ(e.SetScanParameter(&p), 1);
    DataStatus s = {};
    EXPECT_EQ(e.GetDataStatus(&s), 1);
    EXPECT_EQ(s.BytesPerLine, c.perLine) << int(c.mode);
    EXPECT_EQ(s.Lines, 1100u);
    EXPECT_EQ(s.TotalBytes, c.perLine * 1100) << int(c.mode);
  }
}

TEST_F(EngineTest, ResetKeepsByteThirtyFiveAndTheAbilityRecordKeepsUnlistedBytes) {
  for (const char* module : {"scanlowa.DLL", "scanlowb.DLL"}) {
    // A second holder of the module beside the fixture's. For scanlowb.DLL the loader answers with
    // the module already loaded and counts one more reference, so the state is shared with e and
    // the FreeLibrary at the end only gives that reference back.
    Engine m;
    m.Load(module);
    const bool b = std::string(module) == "scanlowb.DLL";
    ScanParameter p;
    memset(&p, 0xAA, sizeof p);
    // Reserved31 starts at byte 31, so its element 4 is byte 35, the one past the 35 that a reset
    // writes. The sizes and the resolution below have to be valid, or SetScanParameter would
    // refuse the record and the mark would not be stored.
    p.Reserved31[4] = 0x5A;
    p.Width = 1200;
    p.Length = 1200;
    p.XResolution = p.YResolution = 100;
    p.Mode = 2;
    ASSERT_EQ(m.SetScanParameter(&p), 1);
    ScanParameter r;
    memset(&r, 0xEE, sizeof r);
    EXPECT_EQ(m.ResetScannerParameter(&r), 1);
    // Words are stored low byte first: 0xB0, 4 is 1200 and 0xD8, 0x27 is 10200. The zeros at bytes
    // 10 and 14 are placeholders for the bed length and the line count, which differ between the
    // builds and are copied in below. At 1200 dpi the two are the same number.
    const BYTE expected[35] = {0xB0, 4, 0xB0, 4, 0, 0,   0, 0, 0xD8, 0x27, 0, 0, 0xD8, 0x27, 0, 0, 4, 0,
                               24,   1, 0,    0, 1, 255, 0, 2, 0,    0,    0, 0, 0,    0,    0, 0, 0};
    BYTE want[35];
    memcpy(want, expected, 35);
    WORD length = b ? 14040 : 16560;
    memcpy(want + 10, &length, 2);
    memcpy(want + 14, &length, 2);
    EXPECT_EQ(memcmp(&r, want, 35), 0) << module;
    EXPECT_EQ(reinterpret_cast<BYTE*>(&r)[35], 0x5A) << module << ": byte 35 keeps the value last set";

    ScannerAbilityEx a;
    // The record is filled with 0xCC so that a byte the engine does not write can be told from one
    // it sets to 0.
    memset(&a, 0xCC, sizeof a);
    EXPECT_EQ(m.GetScannerAbilityEx(&a), 1);
    const BYTE* x = a.Bytes;
    EXPECT_STREQ(reinterpret_cast<const char*>(x), "VOREL");
    EXPECT_STREQ(reinterpret_cast<const char*>(x + 12), b ? "NS-RK5" : "NS-RD5");
    EXPECT_STREQ(reinterpret_cast<const char*>(x + 32), "1.00");
    EXPECT_STREQ(reinterpret_cast<const char*>(x + 40), "USB");
    EXPECT_STREQ(reinterpret_cast<const char*>(x + 52), "UNKNOWN");
    EXPECT_STREQ(reinterpret_cast<const char*>(x + 60), "CIS1200");
    // Puts a word together from its bytes, low one first, so an offset in the record needs no
    // alignment.
    auto w16 = [&](int o) { return WORD(x[o] | x[o + 1] << 8); };
    auto w32 = [&](int o) { return DWORD(w16(o) | DWORD(w16(o + 2)) << 16); };
    EXPECT_EQ(w32(72), 0xFFFF0F0Fu);
    EXPECT_EQ(w32(76), 0xFFFFFFFFu);
    EXPECT_EQ(w16(84), 10200);
    EXPECT_EQ(w16(86), length);
    EXPECT_EQ(w16(88), b ? 10200 : 0);
    EXPECT_EQ(w16(90), b ? 47244 : 0);
    EXPECT_EQ(w16(96), 2400);
    EXPECT_EQ(w16(104), b ? 32 : 128);
    EXPECT_EQ(x[108], 192);
    EXPECT_EQ(x[116], 8);
    // These are bytes between or behind the fields. "VOREL" with its terminator takes bytes 0 to
    // 5, so byte 6 is the first that must still hold 0xCC, and byte 11 is the last before the
    // engine name at 12. Bytes 120 to 135, by contrast, are written as 0.
    for (int o : {6, 11, 19, 31, 37, 39, 44, 51, 80, 83, 106, 107, 118, 119})
      EXPECT_EQ(x[o], 0xCC) << module << " byte " << o << " is not the engine's";
    for (int o = 120; o < 136; ++o) EXPECT_EQ(x[o], 0) << o;
    FreeLibrary(m.module);
  }
}

// ---- Tone tables and conversion ----

// A grey page of one line holding every byte value, read once.
Bytes GreyRamp(EngineTest* t, Engine& e, Double& d) {
  Bytes page(256);
  for (int i = 0; i < 256; ++i) page[i] = static_cast<BYTE>(i);
  d.Page(page);
  (void)t;
  // At 1200 dpi a width of 256 and a length of 1 are 256 grey pixels on one line. The page holds
  // each byte value at its own index, so out[v] is what the tone table makes of v and one read
  // shows the whole table.
  ScanParameter p = Param(1200, 256, 1, 2);
  e.SetScanParameter(&p);
  e.StartScan();
  Bytes out(256);
  BYTE status = 0;
  e.ReadScan(&status, out.data(), 256);
  return out;
}

TEST_F(EngineTest, GammaTablesSampleTheirSourceByItsLength) {
  Open();
  Bytes ramp = GreyRamp(this, e, d);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(ramp[i], i) << "the ramp after GetScannerAbilityEx is the identity";
  struct Case {
    DWORD entries;
    const char* why;
  };
  // Source entry i has high byte (i / per) % 256 where per makes the table's
  // entry v x 16 come from source entry v x 16 x step.
  for (const Case& c : {Case{4096, "every entry"}, Case{65536, "every sixteenth"}, Case{2048, "short: every entry"}}) {
    std::vector<WORD> src(c.entries);
    for (DWORD i = 0; i < c.entries; ++i)
      src[i] = static_cast<WORD>((((c.entries - 1 - i) * 256 / c.entries) << 8) | 0x11);
    // The last argument is a length in bytes, two for each entry. Channel 2 is loaded because a
    // grey page is converted through that table.
    ASSERT_EQ(e.SetGammaTable(src.data(), 2, c.entries * 2), 1) << c.why;
    Bytes out = GreyRamp(this, e, d);
    DWORD step = c.entries >= 4096 ? c.entries / 4096 : 1;
    for (int v = 0; v < 256; ++v) {
      // Value v looks at table entry v x 16. A source of 65,536 entries is sampled at every
      // sixteenth, so v = 1 reads source entry 256. A source of 2048 ends before v = 128, whose
      // entry would be 2048; those values are skipped.
      DWORD idx = v * 16 * step;
      BYTE want = idx < c.entries ? static_cast<BYTE>(src[idx] >> 8) : 0xFF;
      if (idx >= c.entries) continue;  // beyond a short table: what the table held before
      EXPECT_EQ(out[v], want) << c.why << " v " << v;
    }
  }
  EXPECT_EQ(e.SetGammaTable(nullptr, 2, 8192), 0) << "a null table loads nothing";
}

TEST_F(EngineTest, ChannelsSelectTablesAndColourLinesBecomePixels) {
  Open();
  // Invert channel 1 through SetSecondGamma, halve channel 3; 0 and 4 select table 2.
  std::vector<WORD> inv(4096), half(4096), zero(4096, 0);
  // Only entries at multiples of 16 are looked up, so for a byte v these tables answer 255 - v and
  // v / 2.
  for (int i = 0; i < 4096; ++i) {
    inv[i] = static_cast<WORD>((255 - i / 16) << 8);
    half[i] = static_cast<WORD>((i / 32) << 8);
  }
  ASSERT_EQ(e.SetSecondGamma(inv.data(), 1, 8192), 1);
  ASSERT_EQ(e.SetGammaTable(half.data(), 3, 8192), 1);
  ASSERT_EQ(e.SetGammaTable(zero.data(), 4, 8192), 1);
  // Two colour lines of 4 pixels: R0..R3 G0..G3 B0..B3.
  Bytes page = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 40, 41, 42, 43, 50, 51, 52, 53, 60, 61, 62, 63};
  d.Page(page);
  // 4 pixels by 2 lines, 12 bytes a line: four red, four green, four blue. The first pixel is R
  // 10, G 20, B 30 and comes out as 255 - 10 = 245, 0 and 30 / 2 = 15. Three different tables show
  // both that the planes are interleaved and that each goes through its own channel.
  ScanParameter p = Param(1200, 4, 2, 4);
  ASSERT_EQ(e.SetScanParameter(&p), 1);
  e.StartScan();
  Bytes out(24);
  BYTE status = 9;
  ASSERT_EQ(e.ReadScan(&status, out.data(), 24), 1);
  EXPECT_EQ(status, 0);
  Bytes want;
  for (int line = 0; line < 2; ++line)
    for (int i = 0; i < 4; ++i) {
      want.push_back(static_cast<BYTE>(255 - page[line * 12 + i]));
      want.push_back(0);  // table 2 was loaded through channel 4
      want.push_back(static_cast<BYTE>(page[line * 12 + 8 + i] / 2));
    }
  EXPECT_EQ(out, want);
  // Channel 0 selects table 2 as well.
  ASSERT_EQ(e.SetGammaTable(inv.data(), 0, 8192), 1);
  // The grey ramp now goes through the inverted table, so 0 becomes 255 and 200 becomes 55. Had
  // channel 0 gone elsewhere, table 2 would still hold the zeros loaded through channel 4.
  Bytes grey = GreyRamp(this, e, d);
  EXPECT_EQ(grey[0], 255);
  EXPECT_EQ(grey[200], 55);
}

TEST_F(EngineTest, ReadsGatherPiecesAndConvertEachMode) {
  Open();
  struct Case {
    BYTE mode;
    std::vector<DWORD> pieces;
    bool empty;
    const char* why;
  };
  const Case cases[] = {
      {4, {1}, true, "colour in single bytes with empty reads between"},
      {4, {7}, false, "colour in 7-byte pieces"},
      {2, {4096}, true, "grey in 4096-byte pieces"},
      {0, {65536}, false, "black-and-white in 65536-byte pieces"},
      {4, {4096, 1, 7}, true, "colour in mixed pieces"},
  };
  for (const Case& c : cases) {
    // 96 pixels x 40 lines at 1200 dpi.
    ScanParameter p = Param(1200, 96, 40, c.mode);
    const size_t lineBytes = c.mode == 4 ? 288 : c.mode == 2 ? 96 : 12;
    Bytes page(lineBytes * 40);
    // The i / 13 term keeps the pattern from repeating evenly, so that a piece dropped, doubled or
    // put in the wrong place changes the comparison.
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i * 7 + i / 13);
    d.Page(page, c.pieces, MJOB_END_DATA, c.empty);
    BYTE status = 9;
    // Reads of eight lines take the 40 lines in five calls. The piece sizes do not follow the
    // reads: a piece of 1 or 7 bytes makes one ReadScan gather many, and the 65,536 scripted for
    // black-and-white is more than a read asks for.
    Bytes out = Scan(p, static_cast<DWORD>(lineBytes * 8), page.size(), &status);
    ASSERT_EQ(out.size(), page.size()) << c.why;
    EXPECT_EQ(status, 0) << c.why;
    Bytes want(page.size());
    // Works back from the output byte to its place in the page. Output byte 4 of a colour line is
    // pixel 1, plane 1, so it comes from byte 96 + 1 = 97. Grey passes unchanged, and
    // black-and-white is complemented.
    for (size_t k = 0; k < page.size(); ++k) {
      if (c.mode == 4) {
        size_t line = k / 288, i = (k % 288) / 3, plane = k % 3;
        want[k] = page[line * 288 + plane * 96 + i];
      } else if (c.mode == 2) {
        want[k] = page[k];
      } else {
        want[k] = static_cast<BYTE>(~page[k]);
      }
    }
    EXPECT_TRUE(out == want) << c.why;
    e.StopScan();
  }
}

TEST_F(EngineTest, ColourLengthsThatAreNotWholeLinesFollowTheStrideRule) {
  Open();
  // A non-linear red table, so that the lookup path runs.
  std::vector<WORD> inv(4096);
  for (int i = 0; i < 4096; ++i) inv[i] = static_cast<WORD>((255 - i / 16) << 8);
  ASSERT_EQ(e.SetGammaTable(inv.data(), 1, 8192), 1);
  struct Case {
    WORD pixels;
    DWORD length;
    DWORD lines, stride;  // the stride rule: lines = length / (3 x pixels), stride = length / lines, to a multiple of 3
    const char* why;
  };
  // For 30 bytes and 4 pixels: 30 / 12 gives 2 lines, 30 / 2 a stride of 15 and planes of 5. For
  // 28 bytes the stride of 14 is cut to 12, so two lines use 24 bytes. With 11 bytes there are 0
  // lines, so no stride can be worked out by dividing.
  const Case cases[] = {
      {13, 78, 2, 39, "whole lines of 13 pixels: eight at a time and a tail"},
      {4, 30, 2, 15, "30 bytes of 12-byte lines: a stride of 15, planes of 5"},
      {4, 28, 2, 12, "28 bytes: a stride of 12, the last 4 bytes white"},
      {4, 11, 0, 0, "less than a line: all white"},
  };
  for (const Case& c : cases) {
    Bytes page(c.length);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i * 11 + 3);
    d.Page(page);
    ScanParameter p = Param(1200, c.pixels, 100, 4);
    ASSERT_EQ(e.SetScanParameter(&p), 1);
    e.StartScan();
    Bytes out(c.length, 0x11);
    BYTE status = 9;
    ASSERT_EQ(e.ReadScan(&status, out.data(), c.length), 1) << c.why;
    // White is what remains where no line reaches. It is not put through the tone tables: byte 24
    // of the 28 would be a red one, and the inverted table would turn 0xFF into 0.
    Bytes want(c.length, 0xFF);
    const DWORD plane = c.stride / 3;
    for (DWORD k = 0; k < c.lines; ++k)
      for (DWORD i = 0; i < plane; ++i) {
        want[k * c.stride + 3 * i] = static_cast<BYTE>(255 - page[k * c.stride + i]);
        want[k * c.stride + 3 * i + 1] = page[k * c.stride + plane + i];
        want[k * c.stride + 3 * i + 2] = page[k * c.stride + 2 * plane + i];
      }
    EXPECT_EQ(out, want) << c.why;
    e.StopScan();
  }
}

TEST_F(EngineTest, AStagingBufferFollowsTheLengthOfEachRead) {
  Open();
  Bytes page(3000);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i);
  // Pieces of 333 bytes line up with none of the read lengths below, so reads end in the middle of
  // a piece.
  d.Page(page, {333});
  ScanParameter p = Param(1200, 100, 30, 2);
  ASSERT_EQ(e.SetScanParameter(&p), 1);
  e.StartScan();
  Bytes out;
  // The lengths rise, fall and rise again, so a staging buffer kept from an earlier read would be
  // too small for the next or hold stale data. Together they are 3000 bytes, exactly the page of
  // 100 pixels by 30 lines.
  for (DWORD length : {100u, 1000u, 200u, 1700u}) {
    Bytes b(length, 0);
    BYTE status = 9;
    ASSERT_EQ(e.ReadScan(&status, b.data(), length), 1);
    EXPECT_EQ(status, 0);
    out.insert(out.end(), b.begin(), b.end());
  }
  EXPECT_TRUE(out == page);
  // The data is all read: the job has ended, and a read fills white.
  Bytes after(64, 0);
  BYTE status = 9;
  EXPECT_EQ(e.ReadScan(&status, after.data(), 64), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(after, Bytes(64, 0xFF));
}

TEST_F(EngineTest, AnEarlyEndIsPaddedForItsFormatAndEndsTheJob) {
  Open();
  struct Case {
    BYTE mode;
    WORD endState;
    DWORD failResult;  // 0: the page ends by its state
    BYTE status;
    BYTE pad;
    const char* why;
  };
  const Case cases[] = {
      {2, MJOB_END_DATA, 0, 0, 0xFF, "grey, state 4 after 10 of 24 bytes"},
      {2, MJOB_END_PAGE, 0, 0, 0xFF, "grey, state 3"},
      {0, MJOB_END_DATA, 0, 0, 0xFF, "black-and-white pads 0x00, complemented to 0xFF"},
      {2, MJOB_END_DATA, ERROR_OUTOFMEMORY, 0x22, 0xFF, "a read that answers 14"},
      // A read that fails (a link that timed out) while the job holds no
      // error of the table is a device error, never a finished page.
      {2, MJOB_END_DATA, ERROR_SEM_TIMEOUT, 0x23, 0xFF, "a read that fails otherwise"},
      {0, MJOB_END_DATA, ERROR_GEN_FAILURE, 0x23, 0xFF, "a failed read, black-and-white"},
  };
  for (const Case& c : cases) {
    // 10 bytes stand against a window of 24: 24 grey pixels, or 192 black-and-white ones at eight
    // to the byte. Bytes 10 to 23 must therefore be padding.
    Bytes page(10);
    for (int i = 0; i < 10; ++i) page[i] = static_cast<BYTE>(i + 1);
    // The failure is scripted at offset 10, where the data is used up. The ten bytes already
    // received are then kept and converted, and only the status tells such a page from one that
    // ended normally.
    d.Page(page, {}, c.endState, false, c.failResult ? 10 : ~0u, c.failResult);
    ScanParameter p = c.mode == 2 ? Param(1200, 24, 1, 2) : Param(1200, 192, 1, 0);
    ASSERT_EQ(e.SetScanParameter(&p), 1);
    e.StartScan();
    // Taken after the start, so the ZysifJobEnd looked for below must come from the read itself
    // and not from a later StopScan.
    size_t mark = d.Journal().size();
    Bytes out(24, 0x33);
    BYTE status = 9;
    ASSERT_EQ(e.ReadScan(&status, out.data(), 24), 1);
    EXPECT_EQ(status, c.status) << c.why;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], c.mode == 2 ? page[i] : BYTE(~page[i])) << c.why;
    for (int i = 10; i < 24; ++i) EXPECT_EQ(out[i], c.pad) << c.why << " byte " << i;
    EXPECT_NE(JournalSince(mark).find("ZysifJobEnd"), std::string::npos) << c.why;
    // No job runs now: the next read is white, and stopping calls nothing.
    mark = d.Journal().size();
    e.StopScan();
    EXPECT_EQ(JournalSince(mark), "") << c.why;
  }
}

// ---- Status codes ----

TEST_F(EngineTest, AFailedStartIsReportedByEveryReadUntilTheNextStart) {
  Open();
  struct Case {
    DWORD result;
    BYTE status;
  };
  // StartScan itself still answers 1; the failure shows in the status of the reads. Running out of
  // memory has its own code, 0x22, while the other start error used here gives 0xFF.
  for (const Case& c : {Case{ERROR_OUTOFMEMORY, 0x22}, Case{ERROR_INVALID_PARAMETER, 0xFF}}) {
    d.SetResult("ZysifJobStart", c.result);
    ScanParameter p = Param(1200, 24, 1, 2);
    ASSERT_EQ(e.SetScanParameter(&p), 1);
    EXPECT_EQ(e.StartScan(), 1);
    // Two reads, because the status must last and not be used up by the first. The 0x33 filling
    // shows that a failed start, unlike an early end, does not pad the buffer with white.
    for (int i = 0; i < 2; ++i) {
      Bytes out(24, 0x33);
      BYTE status = 0;
      EXPECT_EQ(e.ReadScan(&status, out.data(), 24), 1);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(out, Bytes(24, 0x33)) << "the buffer is untouched";
    }
  }
  d.SetResult("ZysifJobStart", 0);
  d.Page(Bytes(24, 7));
  e.StartScan();
  Bytes out(24);
  BYTE status = 9;
  e.ReadScan(&status, out.data(), 24);
  EXPECT_EQ(status, 0) << "the next start clears the status";
  EXPECT_EQ(out, Bytes(24, 7));
  EXPECT_EQ(e.ReadScan(nullptr, out.data(), 24), 0);
  EXPECT_EQ(e.ReadScan(&status, nullptr, 24), 0);
}

TEST_F(EngineTest, JobErrorsMapToScanStatusOnFlatbedAndFeeder) {
  Open();
  struct Case {
    WORD jobStatus, error;
    BYTE flatbed, feeder;
  };
  // The status depends on the source for error 10 alone: 0x1F from the flatbed, 0x20 from the
  // feeder. Error 26 gives no status, and in the last row error 32 is ignored because the job
  // status is 0, although the same error with job status 3 gives 0x21.
  const Case cases[] = {
      {3, 10, 0x1F, 0x20}, {3, 32, 0x21, 0x21}, {3, 6, 0x22, 0x22}, {3, 20, 0x22, 0x22},
      {3, 5, 0x22, 0x22},  {3, 3, 0x23, 0x23},  {3, 4, 0x23, 0x23}, {3, 9, 0x23, 0x23},
      {3, 36, 0x24, 0x24}, {3, 26, 0, 0},       {0, 32, 0, 0},  // no report yet from the job
  };
  for (const Case& c : cases) {
    for (BYTE source : {0, 1}) {
      d.SetJobStatus(c.jobStatus, c.error);
      // 10 bytes against a read of 24, so that the page ends early and the job's error has to
      // decide the status.
      d.Page(Bytes(10, 5));
      ScanParameter p = Param(1200, 24, 1, 2, source);
      ASSERT_EQ(e.SetScanParameter(&p), 1);
      e.StartScan();
      Bytes out(24);
      BYTE status = 9;
      e.ReadScan(&status, out.data(), 24);
      EXPECT_EQ(status, source ? c.feeder : c.flatbed) << "error " << c.error << " source " << int(source);
    }
  }
}

// ---- Feeder ----

TEST_F(EngineTest, AFeederPageLongerThanTheWindowIsDrained) {
  Open();
  struct Case {
    WORD endState, error;
    DWORD over, length;
    BYTE status;
    size_t drains;
    const char* why;
    // Last and with a default, so that the rows for grey can leave it out.
    BYTE mode = 2;
  };
  // After a window of 1000 bytes, 99,000 remain: three pieces of 32,768 make 98,304, a fourth
  // takes the last 696, and the fifth meets the end state. A read of 1500 leaves 98,500, which
  // also comes to five.
  const Case cases[] = {
      {MJOB_END_PAGE, 0, 0, 1000, 0, 5, "another sheet follows"},
      {MJOB_END_DATA, 0, 0, 1000, 0, 5, "the last sheet"},
      {MJOB_END_DATA, 5, 0, 1000, 0, 5, "error 5 gives no status after a drain"},
      {MJOB_END_DATA, 32, 0, 1000, 0x21, 5, "a jam in the rest of the sheet"},
      {MJOB_END_PAGE, 0, 40, 1000, 0, 5, "a device that counts more than it wrote"},
      {MJOB_END_PAGE, 0, 0, 1500, 0, 5, "a read longer than the page's remaining bytes ends them at 0"},
      {MJOB_END_PAGE, 0, 0, 1000, 0, 5, "black and white: eight pixels a byte", 0},
  };
  for (const Case& c : cases) {
    // A window of 1000 bytes on a sheet of 100,000: 100 grey pixels or 800
    // black-and-white ones by 10 lines.
    Bytes page(100000, 0x44);
    d.Page(page, {}, c.endState, false, ~0u, 0, c.over);
    // An error counts only when the job status is 3, as the status table test shows; cases without
    // an error get 2.
    d.SetJobStatus(c.error ? 3 : 2, c.error);
    ScanParameter p = Param(1200, c.mode == 2 ? 100 : 800, 10, c.mode, 1);
    ASSERT_EQ(e.SetScanParameter(&p), 1);
    e.StartScan();
    size_t mark = d.Journal().size();
    Bytes out(c.length);
    BYTE status = 9;
    ASSERT_EQ(e.ReadScan(&status, out.data(), c.length), 1);
    EXPECT_EQ(status, c.status) << c.why;
    if (c.mode == 2) {
      EXPECT_EQ(out, Bytes(c.length, 0x44)) << c.why;
    }
    std::string j = JournalSince(mark);
    // One read for the window, then the rest in pieces of 32768 to the end.
    size_t drains = 0, pos = 0;
    while ((pos = j.find("ZysifJobRead 32768\n", pos)) != std::string::npos) ++drains, ++pos;
    // The rest of the sheet in pieces of 32,768, then the end state.
    EXPECT_EQ(drains, c.drains) << c.why << "\n" << j;
    // Position 0 means that the first thing scanif saw was one read of exactly the length asked
    // for, with the draining after it.
    EXPECT_EQ(j.find("ZysifJobRead " + std::to_string(c.length) + "\n"), 0u) << c.why;
    e.StopScan();
  }
}

TEST_F(EngineTest, GetADFModeOverModelDeviceTypeAndFeederState) {
  struct Case {
    DWORD typeResult, type, feederResult, feeder;
    ADFMode a, b;
  };
  // The answer for no feeder: nothing present and scan unit 2. scanlowa gives it in every case,
  // and scanlowb when the type is not a feeder's or the feeder state cannot be read.
  const ADFMode none = {0, 0, 0, 2};
  // For scanlowb, type 28 means a feeder, and so does the result 1359 on the type query, whereas
  // the same result on the feeder query gives none. States 0, 1, 2, 6 and 7 pass through, and
  // larger values become 7. DocumentReady is 1 in state 2 alone.
  const Case cases[] = {
      {1359, 0, 0, 2, none, {1, 2, 1, 1}},        {0, 0, 0, 2, none, none},
      {0, 28, 0, 2, none, {1, 2, 1, 1}},          {0, 28, 1359, 2, none, none},
      {0, 28, 0, 0, none, {1, 0, 0, 1}},          {0, 28, 0, 1, none, {1, 1, 0, 1}},
      {0, 28, 0, 6, none, {1, 6, 0, 1}},          {0, 28, 0, 7, none, {1, 7, 0, 1}},
      {0, 28, 0, 8, none, {1, 7, 0, 1}},          {0, 28, 0, 9, none, {1, 7, 0, 1}},
      {0, 28, 0, 0xFFFFFFFF, none, {1, 7, 0, 1}},
  };
  for (const char* module : {"scanlowa.DLL", "scanlowb.DLL"}) {
    Engine m;
    m.Load(module);
    ASSERT_EQ(m.FindScannerEx(kPort), 1);
    ASSERT_EQ(m.InitializeScanner(), 1);
    for (const Case& c : cases) {
      d.SetDeviceData(601, c.typeResult, c.type);
      d.SetDeviceData(6503, c.feederResult, c.feeder);
      ADFMode got;
      // Filled with 0x99 so that a field the engine failed to write shows up in the memcmp.
      memset(&got, 0x99, sizeof got);
      EXPECT_EQ(m.GetADFMode(&got), 1);
      // Character 7 of the module name is the letter that tells the builds apart: the b in
      // scanlowb.DLL.
      const ADFMode& want = module[7] == 'b' ? c.b : c.a;
      EXPECT_EQ(memcmp(&got, &want, 4), 0)
          << module << " type " << c.typeResult << "/" << c.type << " feeder " << c.feederResult << "/" << c.feeder
          << " got " << int(got.FeederPresent) << int(got.FeederState) << int(got.DocumentReady) << int(got.ScanUnit);
    }
    m.TerminateDriver();
    FreeLibrary(m.module);
  }
}

// ---- Session ----

TEST_F(EngineTest, FindScannerExBindsOnceAndRefusesAPortItCannotHold) {
  // 259 characters and a terminator make 260 bytes, the longest port accepted; 260 characters are
  // refused. The refusal comes before scanif is bound, hence the empty journal.
  EXPECT_EQ(e.FindScannerEx(std::string(260, 'P').c_str()), 0);
  EXPECT_EQ(e.FindScannerEx(nullptr), 0);
  EXPECT_EQ(d.Journal(), "") << "nothing bound for a refused port";
  ASSERT_EQ(e.FindScannerEx(std::string(259, 'P').c_str()), 1);
  // A second call replaces the port without initialising scanif again. The open below names kPort,
  // not the 259 letters, which shows that the later port won.
  ASSERT_EQ(e.FindScannerEx(kPort), 1);
  EXPECT_EQ(d.Journal(), "ZysifInitialize\n");
  ASSERT_EQ(e.InitializeScanner(), 1);
  EXPECT_EQ(d.Journal(), std::string("ZysifInitialize\nZysifOpenDevice 3 NS-RK5 ") + kPort + "\n");
}

TEST_F(EngineTest, TestModeAnswersOneOnlyForAFourByteWordOfOne) {
  struct Case {
    DWORD type;
    Bytes value;
    bool on;
  };
  // Type and size both count. The string "1" and a two-byte binary value that begins with 1 leave
  // test mode off; only a REG_DWORD of 1 turns it on.
  const Case cases[] = {{REG_DWORD, {1, 0, 0, 0}, true},
                        {REG_DWORD, {0, 0, 0, 0}, false},
                        {REG_SZ, {'1', 0}, false},
                        {REG_BINARY, {1, 0}, false}};
  for (const Case& c : cases) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5\\Lumatrix\\7.0\\Devices\\QD250", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "VDEVICE", 0, c.type, c.value.data(), static_cast<DWORD>(c.value.size())),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // The scan client cannot be opened: only test mode answers 1.
    EXPECT_EQ(e.FindScannerEx(kPort), 1);
    d.SetResult("ZysifOpenDevice", 2250);
    EXPECT_EQ(e.InitializeScanner(), c.on ? 1 : 0) << c.type;
    // The sevens show whether the call wrote the record: in test mode it answers 1 and leaves
    // them.
    ButtonInfo info = {7, 7, 7};
    int r = e.InitialButton(&info);
    if (c.on) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(info.Kind, 7u) << "untouched in test mode";
    }
    EXPECT_EQ(e.SelfCheck(), c.on ? 1 : 0) << c.type;
    // Ends the session and then lifts the scripted failure, so the next case starts from the
    // beginning with its own registry value.
    e.TerminateDriver();
    d.SetResult("ZysifOpenDevice", 0);
  }
}

TEST_F(EngineTest, TheButtonIsReportedOnceWhateverThePressesBeforeIt) {
  Open();
  ButtonInfo info = {};
  ASSERT_EQ(e.InitialButton(&info), 1);
  EXPECT_EQ(info.Kind, 3u);
  EXPECT_EQ(info.Count, 1);
  EXPECT_EQ(info.Reserved, 0);
  HWND w = d.EventWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_NE(d.Journal().find("ZysifOpenDevice 10 NS-RK5"), std::string::npos);
  EXPECT_NE(d.Journal().find("ZysifRegisterEventMsg 231 1280"), std::string::npos);
  EXPECT_EQ(
      FindWindowA((std::string(kPort) + "NS-RK5ClassName").c_str(), (std::string(kPort) + "NS-RK5WindowName").c_str()),
      w);
  // Each press is sent, so the window thread has handled every one of them
  // (and the other event after them) before the first read.
  auto send = [&](WPARAM event) {
    DWORD_PTR answer = 0;
    return SendMessageTimeoutA(w, SCAN_EVENT_MESSAGE, event, 0, SMTO_NORMAL, 100000, &answer) != 0;
  };
  // Presses set a mark and are not counted: three of them give one report of 0x80, and the read
  // that reports it also clears it, so the second read finds 0.
  for (int presses : {0, 1, 2, 3}) {
    for (int i = 0; i < presses; ++i) ASSERT_TRUE(send(SCAN_EVENT_BUTTON));
    ASSERT_TRUE(send(5));  // another event type changes nothing
    PushButtonStatus s = {9, 9};
    EXPECT_EQ(e.ReadPushButton(&s), 1);
    EXPECT_EQ(s.Pending, presses ? 0x80 : 0) << presses;
    EXPECT_EQ(s.Buttons, presses ? 1 : 0) << presses;
    EXPECT_EQ(e.ReadPushButton(&s), 1);
    EXPECT_EQ(s.Pending, 0) << presses << ": reported once";
  }
  // A press posted, as the event client does, is reported when the window
  // thread takes it.
  ASSERT_TRUE(PostMessageA(w, SCAN_EVENT_MESSAGE, SCAN_EVENT_BUTTON, 0));
  PushButtonStatus s = {0, 0};
  // The window thread handles a posted message in its own time, so the status is polled. The loop
  // stops at the first report, since another read would clear it. The tick difference is unsigned
  // and stays right when the counter wraps.
  for (DWORD start = GetTickCount(); GetTickCount() - start < 100000 && !s.Pending; Sleep(10)) e.ReadPushButton(&s);
  EXPECT_EQ(s.Pending, 0x80);
  // A second InitialButton finds the window and opens nothing more.
  size_t mark = d.Journal().size();
  info = {};
  EXPECT_EQ(e.InitialButton(&info), 1);
  EXPECT_EQ(info.Kind, 3u);
  EXPECT_EQ(JournalSince(mark), "");
}

TEST_F(EngineTest, InitialButtonGivesUpAtOnceWhenTheWindowCannotBeMade) {
  // A class name beyond what the window layer holds: no class, no window.
  std::string port(120, 'Q');
  // FindScannerEx takes this port, as 120 characters fit its limit. The class name made from it
  // has 135, and that is where the window fails.
  ASSERT_EQ(e.FindScannerEx(port.c_str()), 1);
  DWORD start = GetTickCount();
  ButtonInfo info = {};
  EXPECT_EQ(e.InitialButton(&info), 0);
  DWORD took = GetTickCount() - start;
  // Waiting out the 1,001 polls would take 100,100 ms of the scaled clock.
  EXPECT_LT(took, 60000u) << "the engine waited for a window that could not come";
  // The event client must not be opened when there is no window to receive its events.
  EXPECT_EQ(d.Journal().find("ZysifOpenDevice 10"), std::string::npos);
}

TEST_F(EngineTest, TerminateDriverRunsEveryStepAndScanifInitialisesAgain) {
  Open();
  ButtonInfo info;
  ASSERT_EQ(e.InitialButton(&info), 1);
  d.Page(Bytes(100, 1));
  ScanParameter p = Param(1200, 10, 10, 2);
  e.SetScanParameter(&p);
  // Left running on purpose, so that TerminateDriver has a job to abort and end before it lets go
  // of the device.
  e.StartScan();
  d.SetResult("ZysifCloseDevice", 87);
  size_t mark = d.Journal().size();
  EXPECT_EQ(e.TerminateDriver(), 1);
  EXPECT_EQ(JournalSince(mark),
            "ZysifJobAbort 92\nZysifJobEnd 92\nZysifUnregisterEvent 231\nZysifCloseDevice 92\nZysifShutdown\n")
      << "the shutdown balances the initialisation even after a failed close";
  // The window thread ends on its own time once the wait's limit has passed.
  DWORD start = GetTickCount();
  // Waits until the window class can no longer be found, because TerminateDriver may return before
  // the window thread has finished.
  while (FindWindowA((std::string(kPort) + "NS-RK5ClassName").c_str(), nullptr) && GetTickCount() - start < 10000)
    Sleep(10);
  EXPECT_EQ(FindWindowA((std::string(kPort) + "NS-RK5ClassName").c_str(), nullptr), nullptr);
  mark = d.Journal().size();
  EXPECT_EQ(e.TerminateDriver(), 1);
  EXPECT_EQ(JournalSince(mark), "") << "a second terminate finds nothing";
  d.SetResult("ZysifCloseDevice", 0);
  // Without a new FindScannerEx: the port outlives the termination, and opening the client binds
  // and initialises scanif again by itself.
  EXPECT_EQ(e.InitializeScanner(), 1);
  EXPECT_EQ(JournalSince(mark), std::string("ZysifInitialize\nZysifOpenDevice 3 NS-RK5 ") + kPort + "\n");
  // A second open replaces the first client.
  mark = d.Journal().size();
  EXPECT_EQ(e.InitializeScanner(), 1);
  EXPECT_EQ(JournalSince(mark), std::string("ZysifCloseDevice 92\nZysifOpenDevice 3 NS-RK5 ") + kPort + "\n");
}

TEST_F(EngineTest, AReleaseEventUnloadsScanifAndSelfCheckStartsOver) {
  Open();
  ButtonInfo info;
  ASSERT_EQ(e.InitialButton(&info), 1);
  HWND w = d.EventWindow();
  size_t mark = d.Journal().size();
  ASSERT_TRUE(PostMessageA(w, SCAN_EVENT_MESSAGE, SCAN_EVENT_RELEASE, 0));
  DWORD start = GetTickCount();
  while (JournalSince(mark).find("ZysifShutdown") == std::string::npos && GetTickCount() - start < 60000) Sleep(10);
  // Gives a surplus call time to reach the journal, so that the exact comparison below would catch
  // it.
  Sleep(50);
  EXPECT_EQ(JournalSince(mark), "ZysifUnregisterEvent 231\nZysifCloseDevice 92\nZysifShutdown\n");
  // Timed on the window thread, from the first step of the release to its
  // last: a wait for its own thread would sit between them for its whole
  // limit (3000 ms), whereas how soon the loaded machine runs the thread
  // after the post does not count.
  DWORD unregistered = 0, shutDown = 0;
  ASSERT_TRUE(d.CallTick("ZysifUnregisterEvent", &unregistered));
  ASSERT_TRUE(d.CallTick("ZysifShutdown", &shutDown));
  EXPECT_LT(shutDown - unregistered, 3000u) << "the window thread does not wait for itself";
  // Unbound: the entry points are gone, so a start calls nothing and fails.
  mark = d.Journal().size();
  d.Page(Bytes(100, 1));
  ScanParameter p = Param(1200, 10, 10, 2);
  e.SetScanParameter(&p);
  e.StartScan();
  BYTE status = 0;
  Bytes out(10);
  e.ReadScan(&status, out.data(), 10);
  // The same answer as for a start that scanif refused, although here the journal shows that
  // scanif was not called.
  EXPECT_EQ(status, 0xFF);
  // The mark stays where it is for the SelfCheck below: nothing was journalled after it, so the
  // rebinding must stand at position 0.
  EXPECT_EQ(JournalSince(mark), "");
  // SelfCheck binds again and reopens both clients.
  EXPECT_EQ(e.SelfCheck(), 1);
  std::string j = JournalSince(mark);
  EXPECT_EQ(j.find("ZysifInitialize\nZysifOpenDevice 3"), 0u) << j;
  EXPECT_NE(j.find("ZysifOpenDevice 10"), std::string::npos) << j;
  EXPECT_NE(j.find("ZysifRegisterEventMsg 231 1280"), std::string::npos) << j;
}

// A release ends the window thread on its own time: a SelfCheck at once after
// it starts a new window thread while the old one still takes its queued
// messages. The window class, naming this module's procedure, is gone once
// the last window is: a later load of the engine registers it afresh.
TEST_F(EngineTest, TheEventWindowsClassGoesWithTheLastWindow) {
  Open();
  ButtonInfo info;
  ASSERT_EQ(e.InitialButton(&info), 1);
  HWND w = d.EventWindow();
  ASSERT_NE(w, nullptr);
  // Taken while the window exists. Later the window is gone, and the thread can be reached only
  // through its id.
  const DWORD thread = GetWindowThreadProcessId(w, nullptr);
  const std::string className = std::string(kPort) + "NS-RK5ClassName";
  WNDCLASSA wc = {};
  ASSERT_TRUE(GetClassInfoA(nullptr, className.c_str(), &wc));
  // A read holds the session while the release arrives; from then on a
  // poster keeps the window thread's queue full, so the thread, once it has
  // destroyed its window, goes on taking messages until the poster stops.
  d.Page(Bytes(40000, 3), {100});
  // 40,000 bytes in pieces of 100 are 400 reads, each held back by 20 ms, which keeps the session
  // taken long enough for the queue to fill.
  d.SetReadDelay(20);
  ScanParameter p = Param(1200, 100, 400, 2);
  ASSERT_EQ(e.SetScanParameter(&p), 1);
  e.StartScan();
  std::atomic<bool> inRead{false};
  std::thread reader([&] {
    inRead = true;
    BYTE status = 0;
    Bytes out(40000);
    e.ReadScan(&status, out.data(), 40000);
  });
  while (!inRead || d.ReadsInside() == 0) Sleep(1);
  size_t mark = d.Journal().size();
  ASSERT_TRUE(PostMessageA(w, SCAN_EVENT_MESSAGE, SCAN_EVENT_RELEASE, 0));
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i)
    posters.emplace_back([&] {
      while (!stop) {
        // A full queue fails with ERROR_NOT_ENOUGH_QUOTA, and the poster simply tries again.
        // Another error means that the thread no longer takes messages, so the poster stops.
        if (PostThreadMessageA(thread, WM_USER, 0, 0))
          ++posted;
        else if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA)
          break;  // the thread has ended
      }
    });
  for (DWORD since = GetTickCount(); posted < 2000 && GetTickCount() - since < 100000;) Sleep(0);
  EXPECT_GE(posted.load(), 2000) << "the window thread waits for the session";
  // Lets the remaining pieces run through without delay, so the read ends and the waiting release
  // gets its turn at the session.
  d.SetReadDelay(0);
  reader.join();
  // The release shuts scanif down before it lets go of the session: the next
  // call waits for it and starts a window thread while the old one runs.
  DWORD start = GetTickCount();
  while (JournalSince(mark).find("ZysifShutdown") == std::string::npos && GetTickCount() - start < 100000) Sleep(0);
  ASSERT_NE(JournalSince(mark).find("ZysifShutdown"), std::string::npos);
  EXPECT_EQ(e.InitialButton(&info), 1);
  // The old thread can end only after its queue runs dry, so the posters have to stop before its
  // end is waited for.
  stop = true;
  for (auto& t : posters) t.join();
  // The old thread ends once it has taken what was queued (it runs this
  // module's code, so the module must not go before it).
  for (DWORD since = GetTickCount(); PostThreadMessageA(thread, WM_NULL, 0, 0) && GetTickCount() - since < 1000000;)
    Sleep(10);
  EXPECT_FALSE(PostThreadMessageA(thread, WM_NULL, 0, 0)) << "the old window thread has ended";
  // The new window was made under the same class name, so the old thread's end must not have taken
  // the class with it.
  EXPECT_TRUE(GetClassInfoA(nullptr, className.c_str(), &wc)) << "the new window's class";
  // SelfCheck binds scanif again and keeps the new window.
  EXPECT_EQ(e.SelfCheck(), 1);
  EXPECT_NE(d.EventWindow(), nullptr);
  EXPECT_EQ(e.TerminateDriver(), 1);
  start = GetTickCount();
  while (GetClassInfoA(nullptr, className.c_str(), &wc) && GetTickCount() - start < 100000) Sleep(10);
  EXPECT_FALSE(GetClassInfoA(nullptr, className.c_str(), &wc)) << "the class outlived its windows";
}

TEST_F(EngineTest, SelfCheckWithoutAWindowShutsScanifDownBeforeItUnloads) {
  Open();
  size_t mark = d.Journal().size();
  EXPECT_EQ(e.SelfCheck(), 1);
  std::string j = JournalSince(mark);
  // Without a window the work falls to the calling thread, and the order is fixed: close the
  // client, shut scanif down, then initialise and open again. Position 0 means that nothing was
  // called before the close.
  EXPECT_EQ(j.find("ZysifCloseDevice 92\nZysifShutdown\nZysifInitialize\nZysifOpenDevice 3"), 0u) << j;
}

TEST_F(EngineTest, ThreadsAReleaseWhileAnotherThreadReads) {
  Open();
  ButtonInfo info;
  ASSERT_EQ(e.InitialButton(&info), 1);
  HWND w = d.EventWindow();
  d.Page(Bytes(4000, 3), {100});
  // 40 pieces at 20 ms each keep the read going while the release is posted into it.
  d.SetReadDelay(20);
  ScanParameter p = Param(1200, 100, 40, 2);
  ASSERT_EQ(e.SetScanParameter(&p), 1);
  e.StartScan();
  std::atomic<bool> inRead{false};
  BYTE status = 9;
  Bytes out(4000);
  std::thread reader([&] {
    inRead = true;
    e.ReadScan(&status, out.data(), 4000);
  });
  while (!inRead || d.ReadsInside() == 0) Sleep(1);
  ASSERT_TRUE(PostMessageA(w, SCAN_EVENT_MESSAGE, SCAN_EVENT_RELEASE, 0));
  // status and out are plain variables that the reader writes, so they may be looked at only after
  // the join.
  reader.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, Bytes(4000, 3)) << "the read finished before the release";
  DWORD start = GetTickCount();
  while (d.Journal().find("ZysifShutdown") == std::string::npos && GetTickCount() - start < 10000) Sleep(10);
  std::string j = d.Journal();
  // The last read is searched from the end and the first unregistering from the start; if those
  // two are in order, no read falls inside the release.
  size_t lastRead = j.rfind("ZysifJobRead"), unreg = j.find("ZysifUnregisterEvent");
  ASSERT_NE(unreg, std::string::npos);
  EXPECT_LT(lastRead, unreg) << "no read ran after the release began";
}

TEST_F(EngineTest, ASecondEngineInAnotherProcessFindsTheWindow) {
  Open();
  ButtonInfo info;
  ASSERT_EQ(e.InitialButton(&info), 1);
  // Puts this test program into the root under an .exe name that CreateProcessA can start there.
  tltest::LinkRootFile("c/tests/scanlow_child.exe", tltest::Program("scanlow_tests"));
  // The child inherits the environment, where kChild looks for this variable. It is removed right
  // after the start, whether or not that succeeded, so processes started later do not turn into
  // children.
  setenv("SCANLOW_CHILD", "1", 1);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // A writable array, because CreateProcessA takes its command line as a non-const pointer.
  char line[] = "scanlow_child.exe";
  BOOL started =
      CreateProcessA("C:\\tests\\scanlow_child.exe", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  unsetenv("SCANLOW_CHILD");
  ASSERT_TRUE(started);
  // On the scaled clock: a generous bound for a sanitized child.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 2000000), WAIT_OBJECT_0);
  // 99 is not among the child's own codes, so an exit code that could not be fetched is not
  // mistaken for an answer.
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 0u);
}

// The same start-up over a double that lacks some of scanif's functions, the one for starting a
// job among them.
class EngineOverPartialScanif : public EngineTest {
 protected:
  void SetUp() override { Start("scanlowb.DLL", "scanlow_scanif_partial.so"); }
};

TEST_F(EngineOverPartialScanif, AStepWhoseFunctionIsMissingFailsWithoutCallingIt) {
  Open();
  ScanParameter p = Param(1200, 24, 1, 2);
  ASSERT_EQ(e.SetScanParameter(&p), 1);
  e.StartScan();
  Bytes out(24, 0x33);
  BYTE status = 0;
  EXPECT_EQ(e.ReadScan(&status, out.data(), 24), 1);
  EXPECT_EQ(status, 0xFF) << "no start function: the start failed";
  EXPECT_EQ(out, Bytes(24, 0x33));
  ADFMode m;
  memset(&m, 0x99, sizeof m);
  EXPECT_EQ(e.GetADFMode(&m), 1);
  const ADFMode none = {0, 0, 0, 2};
  // A feeder query that cannot be made answers as if there were no feeder, with the whole record
  // written over the 0x99 filling.
  EXPECT_EQ(memcmp(&m, &none, 4), 0);
  ButtonInfo info = {};
  // The event channel does not depend on the missing functions, so the button still works, while
  // no ZysifJob call shows up in the journal.
  EXPECT_EQ(e.InitialButton(&info), 1);
  std::string j = d.Journal();
  EXPECT_NE(j.find("ZysifOpenDevice 10"), std::string::npos) << j;
  EXPECT_EQ(j.find("ZysifJob"), std::string::npos) << j;
}

}  // namespace
