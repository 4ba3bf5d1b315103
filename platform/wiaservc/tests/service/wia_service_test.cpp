// The WIA service against the test minidriver and the simulated device:
// application writes, acquisitions (each BMP read back by netpbm's
// bmptopnm), cancel, a callback beyond the buffer, events and the svchost
// host.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "../../testmods/testmini.h"
#include "devsim/devsim.h"
#include "sti_test_util.h"
#include "wiaservc/items.h"
#include "wiaservc/service.h"
#include "windows.h"

namespace {

using namespace stitest;

// Text form of CLSID_TlTestMini in testmini.h. SetUp registers the DLL under it and AddDevice puts
// it in the device record, so all three must change together.
const char kMiniClass[] = "{8B4E3F20-6C5D-4A7F-9BAC-2D3E4F506172}";

// Reads the whole file in binary. A file that can't be opened gives an empty string, so a later
// search for a line fails as an ordinary expectation.
std::string ReadHostFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct HostRun {
  int exitCode;
  std::string out;
};

// The command goes to the shell unquoted, and the redirection is appended at its end, so in a
// compound command it would cover the last part only. The exit code is -1 when popen fails or the
// program ends by a signal. Output is read to its end before pclose, so the child can't block on a
// full pipe.
HostRun Shell(const std::string& cmd, bool withErrors = true) {
  FILE* p = popen((cmd + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  HostRun r{-1, {}};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The image as netpbm reads it: "P5\n40 30\n255\n..." and so on.
std::string Decode(const std::string& bmp) {
  // Standard error is dropped because callers compare the start of the output and index pixels
  // from its end; a message mixed in would shift both.
  HostRun r = Shell("bmptopnm " + bmp, false);
  return r.exitCode == 0 ? r.out : std::string();
}

// Each test gets a fresh registry class key, an empty driver log, a journal of its own and a
// plugged simulated device. A test adds its device record first and only then constructs the
// service, which looks for devices at start.
class WiaServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteTree(HKEY_LOCAL_MACHINE, kNtClassKey);
    HKEY k = CreateKey(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kMiniClass + "\\InprocServer32");
    SetText(k, nullptr, "tlwia_mini.dll");
    RegCloseKey(k);
    // The driver appends to this log, so lines of an earlier test would satisfy a search made by
    // this one.
    unlink((tltest::Root() + "/tlwia_mini.log").c_str());
    // The serial number separates the tests of one run; the unlink below removes a journal of the
    // same name left by an earlier run.
    journal_ = tltest::Root() + "/wia-" + std::to_string(++serial_) + ".log";
    unlink(journal_.c_str());
    ASSERT_TRUE(device_.Plug());
  }
  void TearDown() override { device_.Unplug(); }
  // The record name "0000" is what Find(0) and the journal's "device 0000" refer to. The pairs in
  // data become the DeviceData values the driver reads, such as CapCount.
  void AddDevice(std::vector<std::pair<std::string, DWORD>> data = {}) {
    AddRecord(kNtClassKey, {"0000", "\\\\.\\Usbscan0", kMiniClass, std::move(data)});
  }
  tl::sti::Options Opts() {
    tl::sti::Options o;
    o.journalPath = journal_;
    return o;
  }
  std::string Journal() { return ReadHostFile(journal_); }
  std::string Out(const std::string& name) { return tltest::Root() + "/" + name; }

  devsim::Device device_;
  std::string journal_;
  // Static because gtest builds a new fixture object for each test; an ordinary member would give
  // every journal the same name.
  static int serial_;
};
int WiaServiceTest::serial_ = 0;

TEST_F(WiaServiceTest, InitialisesTheMinidriverAndItsItems) {
  AddDevice();
  tl::wia::WiaService service(Opts());
  tl::wia::WiaDevice* d = service.Find(0);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->Top(), nullptr);
  EXPECT_EQ(d->Capabilities().size(), 3u);
  EXPECT_EQ(d->Capabilities()[1].name, "SCAN Button");
  EXPECT_EQ(d->Formats().size(), 2u);
  std::string mini = ReadHostFile(Out("tlwia_mini.log"));
  EXPECT_NE(mini.find("drvInitializeWia id={6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000 root=0000\\Root sti=1"),
            std::string::npos)
      << mini;
  LONG type = 0;
  ASSERT_EQ(wiasGetItemType(d->Top(), &type), S_OK);
  EXPECT_EQ(type, 0x43);
  std::string log = Journal();
  EXPECT_NE(log.find("device 0000: drvGetWiaFormatInfo count 2 -> 0x00000000"), std::string::npos) << log;
}

// The rows run in order on one item and keep what earlier rows wrote: 150 and 601 are both
// refused, so the resolution still reads 300, until the last row sets 600. Adding or moving a row
// can change the values that later rows expect.
TEST_F(WiaServiceTest, ApplicationWritesGoThroughTheDriversValidation) {
  AddDevice();
  tl::wia::WiaService service(Opts());
  tl::wia::WiaDevice* d = service.Find(0);
  ASSERT_NE(d, nullptr);
  BYTE* top = d->Top();
  auto value = [&](PROPID id) {
    // No row expects -1, so a read that fails can't pass as a correct value.
    LONG v = -1;
    EXPECT_EQ(d->ReadLong(top, id, &v), S_OK);
    return v;
  };
  struct Case {
    std::vector<std::pair<PROPID, LONG>> write;
    HRESULT expected;
    PROPID check;
    LONG after;
    const char* why;
  } cases[] = {
      {{{WIA_IPA_MIN_BUFFER_SIZE, 5}}, E_ACCESSDENIED, WIA_IPA_MIN_BUFFER_SIZE, 4096, "read-only"},
      {{{TLMINI_STEPPED, 51}}, E_INVALIDARG, TLMINI_STEPPED, 50, "range between steps"},
      {{{TLMINI_STEPPED, 52}}, S_OK, TLMINI_STEPPED, 52, "range on a step"},
      {{{WIA_IPA_DEPTH, 4}}, E_INVALIDARG, WIA_IPA_DEPTH, 1, "not in the list"},
      {{{WIA_IPS_CUR_INTENT, 8}}, E_INVALIDARG, WIA_IPS_CUR_INTENT, 0, "a flag bit outside the valid bits"},
      {{{WIA_IPS_XRES, 150}, {TLMINI_REFUSE, 1}}, E_INVALIDARG, WIA_IPS_XRES, 300, "the driver refuses: old values"},
      {{{WIA_IPS_XRES, 601}}, E_INVALIDARG, WIA_IPS_XRES, 300, "above the range"},
      {{{WIA_IPS_CUR_INTENT, 1}}, S_OK, WIA_IPA_DEPTH, 24, "colour intent: 24 bits"},
      {{{WIA_IPS_XRES, 600}, {WIA_IPS_XEXTENT, 5100}}, S_OK, WIA_IPS_XEXTENT, 5100, "the bed is wider at 600 dpi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(d->WriteLongs(top, c.write), c.expected);
    EXPECT_EQ(value(c.check), c.after);
    // The refusing row writes TLMINI_REFUSE in the same call as the resolution, and the whole call
    // is undone. If the 1 stayed, the driver would refuse every later row.
    EXPECT_EQ(value(TLMINI_REFUSE), 0);
  }
  EXPECT_EQ(d->WriteGuid(top, WIA_IPS_XRES, WiaImgFmt_BMP), E_INVALIDARG);  // a value of the wrong type
  EXPECT_EQ(value(WIA_IPS_XRES), 600);
  // An extent past the bed is folded into it by the driver's scan rectangle.
  EXPECT_EQ(d->WriteLongs(top, {{WIA_IPS_XEXTENT, 5101}}), S_OK);
  // The write itself succeeds and the value is corrected afterwards, unlike the resolution of 601,
  // which is refused with E_INVALIDARG.
  EXPECT_EQ(value(WIA_IPS_XEXTENT), 5100);
}

// Application writes on one device while another device's items are made and
// freed on a thread of their own: the table of live items is shared by both
// (ThreadSanitizer reports a race on it if either side looks without the lock).
TEST_F(WiaServiceTest, WritesWhileAnotherDevicesItemsComeAndGo) {
  AddDevice();
  tl::wia::WiaService service(Opts());
  tl::wia::WiaDevice* d = service.Find(0);
  ASSERT_NE(d, nullptr);
  BYTE* top = d->Top();
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread other([&] {
    // Many roots, replaced one at a time, so that the table is rebalanced
    // along every search path.
    std::vector<BYTE*> roots(64, nullptr);
    // The index goes 0, 3, 24, 43, 48 and so on, and is back at 0 after 16 turns; from then on
    // each turn frees a root made earlier. Slots not yet filled hold null, so DestroyAppTree has
    // to accept null here and in the clean-up below.
    for (size_t i = 0; !stop; i = (i * 7 + 3) % roots.size()) {
      tl::wia::DestroyAppTree(roots[i]);
      roots[i] = tl::wia::CreateAppRoot();
      if (roots[i]) ++made;
    }
    for (BYTE* r : roots) tl::wia::DestroyAppTree(r);
  });
  // 52 and 54 both lie on a step of the range, so each write passes validation and changes the
  // value.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(d->WriteLongs(top, {{TLMINI_STEPPED, i % 2 ? 52 : 54}}), S_OK) << i;
  while (made.load() < 1000) Sleep(1);
  stop = true;
  other.join();
  // The other thread has been joined, so nothing else changes the table now. The address in gone
  // is stale on purpose: the service must refuse it by looking it up, not by reading what it
  // points to.
  BYTE* gone = tl::wia::CreateAppRoot();
  tl::wia::DestroyAppTree(gone);
  EXPECT_EQ(d->WriteLongs(gone, {{TLMINI_STEPPED, 52}}), E_INVALIDARG) << "a freed item is refused";
}

TEST_F(WiaServiceTest, AcquisitionsToAFileAndByCallbackGiveTheSameImage) {
  AddDevice();
  tl::wia::WiaService service(Opts());
  tl::wia::WiaDevice* d = service.Find(0);
  ASSERT_NE(d, nullptr);
  BYTE* top = d->Top();
  // The header is the 40-byte BMP info header plus four bytes per palette entry: 40 + 2 * 4 = 48
  // at one bit, 40 + 256 * 4 = 1064 at eight, and no palette at 24.
  struct Case {
    LONG type, depth;
    const char* magic;  // what netpbm makes of it
    LONG header;
  } cases[] = {{0, 1, "P4", 48}, {2, 8, "P5", 1064}, {3, 24, "P6", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    ASSERT_EQ(d->WriteLongs(top, {{WIA_IPA_DATATYPE, c.type}, {WIA_IPA_DEPTH, c.depth}}), S_OK);
    std::string decoded[2];
    for (int file = 0; file < 2; ++file) {
      ASSERT_EQ(d->WriteLongs(top, {{WIA_IPA_TYMED, file ? TYMED_FILE : TYMED_CALLBACK}}), S_OK);
      ASSERT_EQ(d->WriteGuid(top, WIA_IPA_FORMAT, file ? WiaImgFmt_BMP : WiaImgFmt_MEMORYBMP), S_OK);
      std::string path = Out("scan-" + std::to_string(c.depth) + (file ? "-file.bmp" : "-cb.bmp"));
      // With -1 the transfer runs to its end; the cancel test passes 50 here.
      tl::wia::Acquisition a = d->Acquire(path, -1);
      ASSERT_EQ(a.hr, S_OK);
      // BMP rows are padded to four bytes. For 40 pixels that is 8 bytes at one bit, 40 at eight
      // and 120 at 24.
      LONG row = (40 * c.depth + 31) / 32 * 4;
      // Only the file format carries the 14-byte file header in the transfer itself. At eight bits
      // the file run moves 14 + 1064 + 40 * 30 = 2278 bytes and the callback run 2264, yet both
      // leave a file of 2278.
      EXPECT_EQ(a.expected, c.header + (file ? 14 : 0) + row * 30);
      EXPECT_EQ(a.got, a.expected);
      EXPECT_EQ(a.fileSize, 14 + c.header + row * 30);
      decoded[file] = Decode(path);
      ASSERT_FALSE(decoded[file].empty()) << path;
      // rfind with position 0 tests only the start of the text, so this checks the magic and the
      // size of 40 by 30 together.
      EXPECT_EQ(decoded[file].rfind(std::string(c.magic) + "\n40 30\n", 0), 0u) << decoded[file].substr(0, 20);
    }
    EXPECT_EQ(decoded[0], decoded[1]);  // bottom-up in the buffer, top-down by callback: one image
    EXPECT_NE(Journal().find("KB, resident before "), std::string::npos) << "each acquisition's sizes";
    // Only this depth has one byte per pixel and rows of 40 bytes without padding, so a pixel's
    // place is row * 40 + column.
    if (c.depth == 8) {
      // The test driver's counter: byte i of row r is (r * 3 + i) & 0xFF.
      std::string pixels = decoded[0].substr(decoded[0].size() - 40 * 30);
      EXPECT_EQ(static_cast<BYTE>(pixels[0]), 0);
      // 5 * 3 + 7 = 22, and the last pixel is 29 * 3 + 39 = 126. Both are below 256, so the mask
      // leaves them alone, and a flipped image would give other values.
      EXPECT_EQ(static_cast<BYTE>(pixels[5 * 40 + 7]), 22);
      EXPECT_EQ(static_cast<BYTE>(pixels[29 * 40 + 39]), 126);
    }
  }
  std::string log = Journal();
  EXPECT_NE(log.find("device 0000: drvAcquireItemData -> 0x00000000"), std::string::npos);
  // These 48 bytes are the one-bit case's header, delivered in a callback of its own at offset 0
  // before any rows.
  EXPECT_NE(log.find("callback reason 2 status 4 offset 0 length 48 percent 0"), std::string::npos) << log;
  EXPECT_NE(log.find("acquisition cpu"), std::string::npos);
}

// A file transfer writes over a file already at its path: whatever that file
// held before, the path ends with the bitmap alone, as a new file would; a
// write that fails part-way leaves only the bytes it wrote.
TEST_F(WiaServiceTest, AFileTransferReplacesWhatThePathHeld) {
  AddDevice();
  tl::wia::WiaService service(Opts());
  tl::wia::WiaDevice* d = service.Find(0);
  ASSERT_NE(d, nullptr);
  BYTE* top = d->Top();
  ASSERT_EQ(d->WriteLongs(top, {{WIA_IPA_DATATYPE, 2}, {WIA_IPA_DEPTH, 8}, {WIA_IPS_YEXTENT, 1000}}), S_OK);
  ASSERT_EQ(d->WriteLongs(top, {{WIA_IPA_TYMED, TYMED_FILE}}), S_OK);
  ASSERT_EQ(d->WriteGuid(top, WIA_IPA_FORMAT, WiaImgFmt_BMP), S_OK);
  const std::string fresh = Out("replace-fresh.bmp");
  unlink(fresh.c_str());
  ASSERT_EQ(d->Acquire(fresh, -1).hr, S_OK);
  const std::string bitmap = ReadHostFile(fresh);
  // 14 + 1064 + 40 * 1000 = 41078 bytes, well above the 16384-byte limit used further down.
  ASSERT_EQ(bitmap.size(), 14u + 1064 + 40 * 1000);
  struct Case {
    size_t before;  // bytes at the path before, or 0 for no file
    const char* why;
  } cases[] = {
      {0, "no file"},
      {10, "a shorter file"},
      {bitmap.size(), "a file of the same size"},
      {3 * bitmap.size() + 5, "a longer file: its tail goes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = Out("replace.bmp");
    unlink(path.c_str());
    if (c.before) {
      std::ofstream f(path, std::ios::binary);
      // The filler makes any byte left from the old file show up in the comparison with the
      // bitmap.
      f << std::string(c.before, '\x5A');
    }
    tl::wia::Acquisition a = d->Acquire(path, -1);
    ASSERT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.fileSize, static_cast<long long>(bitmap.size()));
    EXPECT_TRUE(ReadHostFile(path) == bitmap);
  }
  // A file size limit below the bitmap's size fails the write part-way.
  const std::string cut = Out("replace-cut.bmp");
  {
    std::ofstream f(cut, std::ios::binary);
    f << std::string(3 * bitmap.size(), '\x5A');
  }
  const rlim_t limit = 16384;
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error that the service can report.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = old;
  // Only the soft limit is lowered; with the hard limit untouched, the old value can be restored
  // without privileges.
  low.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  tl::wia::Acquisition a = d->Acquire(cut, -1);
  // Restored before any expectation runs, because the limit covers every file the process writes,
  // not just the bitmap.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(a.hr, HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));
  // The reported size is 0 even though 16384 bytes remain at the path: it counts only a completed
  // file.
  EXPECT_EQ(a.fileSize, 0);
  const std::string left = ReadHostFile(cut);
  EXPECT_EQ(left.size(), limit) << "only the bytes written stay, never the old file's tail";
  EXPECT_TRUE(left == bitmap.substr(0, left.size()));
}

// The three acquisitions share one service and device, so each also shows that the one before it
// released what it held.
TEST_F(WiaServiceTest, CancelAndABadCallbackEndTheTransfer) {
  AddDevice();
  tl::wia::WiaService service(Opts());
  tl::wia::WiaDevice* d = service.Find(0);
  ASSERT_NE(d, nullptr);
  BYTE* top = d->Top();
  ASSERT_EQ(d->WriteLongs(top, {{WIA_IPA_DATATYPE, 3}, {WIA_IPA_DEPTH, 24}}), S_OK);
  ASSERT_EQ(d->WriteLongs(top, {{WIA_IPS_YEXTENT, 100}}), S_OK);  // 12,000 bytes: several bands of 4096
  tl::wia::Acquisition a = d->Acquire(Out("cancel.bmp"), 50);
  // S_FALSE sets a cancel apart from a failure, and got being below expected shows that the
  // transfer stopped part-way.
  EXPECT_EQ(a.hr, S_FALSE);
  EXPECT_EQ(a.fileSize, 0);
  EXPECT_LT(a.got, a.expected);
  EXPECT_NE(Journal().find("callback cancels at"), std::string::npos);
  EXPECT_NE(access(Out("cancel.bmp").c_str(), F_OK), 0);
  EXPECT_NE(access(Out("cancel.bmp.part").c_str(), F_OK), 0) << "the page's part file is gone";
  // The property keeps its value until it is written again, so it must be cleared before the last
  // acquisition.
  ASSERT_EQ(d->WriteLongs(top, {{TLMINI_BAD_CALLBACK, 1}}), S_OK);
  {
    // The braces close the stream, so the text is on disk before the transfer starts.
    std::ofstream earlier(Out("bad.bmp"));
    earlier << "earlier";
  }
  a = d->Acquire(Out("bad.bmp"), -1);
  EXPECT_EQ(a.hr, E_INVALIDARG);
  EXPECT_EQ(a.fileSize, 0);
  std::ifstream kept(Out("bad.bmp"));
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "earlier") << "a failed transfer leaves the file at its path as it was";
  EXPECT_NE(access(Out("bad.bmp.part").c_str(), F_OK), 0);
  // Offset 40 is just past the 24-bit header, and 4097 is one byte more than the buffer holds, the
  // smallest overrun possible.
  EXPECT_NE(Journal().find("callback refused: offset 40 length 4097 outside the buffer of 4096 bytes"),
            std::string::npos)
      << Journal();
  // The device is unlocked again after each: a third acquisition runs.
  ASSERT_EQ(d->WriteLongs(top, {{TLMINI_BAD_CALLBACK, 0}}), S_OK);
  EXPECT_EQ(d->Acquire(Out("good.bmp"), -1).hr, S_OK);
}

// The service itself still starts; only the device is left out, so Find gives null and the journal
// holds the reason.
TEST_F(WiaServiceTest, ADriverCapabilityCountBeyondTheBoundSkipsTheDevice) {
  AddDevice({{"CapCount", 100000}});
  tl::wia::WiaService service(Opts());
  EXPECT_EQ(service.Find(0), nullptr);
  EXPECT_NE(Journal().find("device 0000: a capability count of 100000 is refused"), std::string::npos) << Journal();
  EXPECT_NE(Journal().find("device 0000 skipped: its minidriver did not start"), std::string::npos);
}

// Runs the service in a process of its own, with the arguments as steps taken in order. A failed
// step doesn't stop the run: after xres=601 is refused, suspend still reports success, but the
// exit code is 1.
TEST_F(WiaServiceTest, HostProgramRunsItsSteps) {
  std::string svchost = tltest::Program("svchost");
  // The sizes follow from the image: 14 + 1064 + 40 * 30 = 2278 for grey, while the button case
  // keeps the one-bit default, 48 + 8 * 30 = 288, or 302 with the file header.
  struct Case {
    std::vector<std::pair<std::string, DWORD>> data;
    std::string args;
    int exitCode;
    std::vector<std::string> lines;
    const char* bmp;  // a file the run must leave, or nullptr
  } cases[] = {
      {{},
       "list",
       0,
       {"ready\n", "0000 port=\\\\.\\Usbscan0 class=" + std::string(kMiniClass) + " answering\n"},
       nullptr},
      {{},
       "intent=grey medium=file xres=150 yres=150 pos=0,0 extent=40,30 acquire=" + Out("host.bmp"),
       0,
       {"intent=grey: -> 0x00000000\n", "medium=file: -> 0x00000000\n",
        "acquire=" + Out("host.bmp") + ": bytes 2278 of 2278, bmp 2278 -> 0x00000000\n"},
       "host.bmp"},
      {{}, "xres=601 suspend resume", 1, {"xres=601: -> 0x80070057\n", "suspend: -> 0x00000000\n"}, nullptr},
      {{{"EventAfterMs", 200}, {"EventKind", 1}},
       "button=" + Out("button.bmp") + " wait-event=30",
       0,
       {"wait-event=30: {8B4E3F21-6C5D-4A7F-9BAC-2D3E4F506172} action: bytes 288 of 288, bmp 302 -> 0x00000000\n"},
       "button.bmp"},
      {{{"EventAfterMs", 200}, {"EventKind", 2}},
       "button=" + Out("cover.bmp") + " wait-event=30",
       0,
       {"wait-event=30: {8B4E3F22-6C5D-4A7F-9BAC-2D3E4F506172} notification -> 0x00000000\n"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Without this, EventAfterMs and EventKind of one case could stay in the record for the next.
    DeleteTree(HKEY_LOCAL_MACHINE, kNtClassKey);
    AddDevice(c.data);
    std::string journal = Out("svchost.log");
    // Removed for each case, so the initialisation line sought below must come from this run.
    unlink(journal.c_str());
    HostRun r = Shell(svchost + " -k imgsvc --journal " + journal + " " + c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    if (c.bmp) {
      EXPECT_FALSE(Decode(Out(c.bmp)).empty()) << c.bmp;
    }
    EXPECT_NE(ReadHostFile(journal).find("device 0000: drvInitializeWia -> 0x00000000"), std::string::npos);
  }
  EXPECT_NE(access(Out("cover.bmp").c_str(), F_OK), 0);  // a notification-only event does not acquire
  // The driver's log is cleared only in SetUp, so the line from the suspend case is still there
  // after the later cases.
  EXPECT_NE(ReadHostFile(Out("tlwia_mini.log")).find("drvNotifyPnpEvent suspend"), std::string::npos);
  // A service group other than imgsvc makes the host exit with 1, even for a step that succeeds
  // above.
  HostRun wrong = Shell(svchost + " -k netsvcs list");
  EXPECT_EQ(wrong.exitCode, 1);
}

}  // namespace
