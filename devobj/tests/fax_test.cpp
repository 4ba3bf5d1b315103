// The fax build loaded by name and bound by name, over the real command set
// and transport, against the simulated device: a fax of several pages as the
// device received it, the parameters, the open's answers, the send memory's
// bound, an empty page, aborts and the close's mailslot record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "mfd.h"
#include "tltest.h"
#include "windows.h"
#include "zysrvc.h"

namespace {

// The transport's waits and the device object's waits at a tenth.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

const char kDevList[] =
    "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
    "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
    "[Supported Ports]\r\nPort1=USB\r\n";

const char kPort[] = "USB001";

using Bytes = std::vector<BYTE>;

struct Mfd {
  HMODULE module = nullptr;
  PFN_MfdInitialize Initialize;
  PFN_MfdShutdown Shutdown;
  PFN_MfdOpenDev OpenDev;
  PFN_MfdCloseDev CloseDev;
  PFN_MfdQueryStatus QueryStatus;
  PFN_MfdSetParam SetParam;
  PFN_MfdGetParam GetParam;
  PFN_MfdStartPage StartPage;
  PFN_MfdEndPage EndPage;
  PFN_MfdTransferData TransferData;
  PFN_MfdAbortJob AbortJob;
  PFN_MfdGetCountryCode GetCountryCode;

  template <class F>
  void Bind(F* f, const char* name, WORD ordinal) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(*f, nullptr) << name;
    void* byOrdinal = reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
    EXPECT_EQ(byOrdinal, reinterpret_cast<void*>(*f)) << name << " by ordinal " << ordinal;
  }
  void Load() {
    module = LoadLibraryA("faxdev.DLL");
    ASSERT_NE(module, nullptr) << GetLastError();
    Bind(&Initialize, "MfdInitialize", 110);
    Bind(&Shutdown, "MfdShutdown", 120);
    Bind(&OpenDev, "MfdOpenDev", 130);
    Bind(&CloseDev, "MfdCloseDev", 140);
    Bind(&QueryStatus, "MfdQueryStatus", 170);
    Bind(&SetParam, "MfdSetParam", 180);
    Bind(&GetParam, "MfdGetParam", 190);
    Bind(&StartPage, "MfdStartPage", 200);
    Bind(&EndPage, "MfdEndPage", 210);
    Bind(&TransferData, "MfdTransferData", 220);
    Bind(&AbortJob, "MfdAbortJob", 230);
    Bind(&GetCountryCode, "MfdGetCountryCode", 240);
    EXPECT_EQ(GetProcAddress(module, "MfdEventFunc"), nullptr) << "the scanner build's";
  }
};

// A page's bytes in a ring of its own, all of them put and the end marked.
class PageRing {
 public:
  explicit PageRing(const Bytes& page, DWORD size = 0) {
    EXPECT_EQ(ZySrvcZCCreate(&ring_, size ? size : static_cast<DWORD>(page.size() + 64), nullptr), 0);
    if (page.empty()) {
      EXPECT_EQ(ZySrvcZCPutCommit(ring_, 0, 1), 0);
    } else {
      EXPECT_EQ(ZySrvcZCPut(ring_, page.data(), static_cast<DWORD>(page.size()), 1), 0);
    }
  }
  ~PageRing() { ZySrvcZCDestroy(ring_); }
  PZC Ring() const { return ring_; }

 private:
  PZC ring_ = nullptr;
};

Bytes PageBytes(size_t n, BYTE seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed + i * 13 + (i >> 8));
  return b;
}

WORD Be16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

// ---- A second process of the root: this program again, in the role
// DEVOBJ_FAX_CHILD names.
constexpr char kChildStop[] = "DevobjFaxChildStop";
constexpr char kChildAsked[] = "DevobjFaxChildAsked";

int ChildMain(const std::string& role) {
  Mfd m;
  m.module = LoadLibraryA("faxdev.DLL");
  if (!m.module) return 100;
  auto bind = [&](auto* f, const char* name) {
    *f = reinterpret_cast<std::remove_pointer_t<decltype(f)>>(reinterpret_cast<void*>(GetProcAddress(m.module, name)));
    return *f != nullptr;
  };
  if (!bind(&m.Initialize, "MfdInitialize") || !bind(&m.Shutdown, "MfdShutdown") || !bind(&m.OpenDev, "MfdOpenDev") ||
      !bind(&m.CloseDev, "MfdCloseDev") || !bind(&m.GetParam, "MfdGetParam"))
    return 101;
  HANDLE stop = OpenEventA(SYNCHRONIZE, FALSE, kChildStop);
  HANDLE asked = OpenEventA(EVENT_MODIFY_STATE, FALSE, kChildAsked);
  if (!stop || !asked || m.Initialize() != 0) return 102;
  int result = 0;
  if (role == "ask") {
    // A management client (the send sheet's) reads the device's country
    // code over and over until told to stop: one command each, the same
    // answer each time.
    MfdHandle h = nullptr;
    WORD type = 0;
    char model[128] = "QD250";
    DWORD flag = 0;
    if (m.OpenDev(kPort, DEVFUNC_FAX_MANAGE, &h, &type, model, &flag) != 0) return 103;
    DWORD first = 0;
    if (m.GetParam(h, ZYAID_RSC_COUNTRY_ID, &first, nullptr) != 0) result = 10;
    SetEvent(asked);
    for (DWORD start = GetTickCount(); result == 0 && WaitForSingleObject(stop, 0) == WAIT_TIMEOUT;) {
      DWORD country = 0;
      if (m.GetParam(h, ZYAID_RSC_COUNTRY_ID, &country, nullptr) != 0 || country != first) result = 10;
      if (GetTickCount() - start > 120000) result = 11;
    }
    m.CloseDev(h, 0);
  }
  m.Shutdown();
  CloseHandle(stop);
  CloseHandle(asked);
  return result;
}

const int kChild = [] {
  if (const char* role = getenv("DEVOBJ_FAX_CHILD")) {
    fflush(stdout);
    _exit(ChildMain(role));
  }
  return 0;
}();

// Starts this program in a role; its exit code, or -1.
struct Child {
  PROCESS_INFORMATION pi = {};
  bool Start(const std::string& role) {
    tltest::LinkRootFile("c/tests/faxdev_child.exe", tltest::Program("devobj_fax_tests"));
    setenv("DEVOBJ_FAX_CHILD", role.c_str(), 1);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::string line = "C:\\tests\\faxdev_child.exe";
    bool ok = CreateProcessA(line.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
    unsetenv("DEVOBJ_FAX_CHILD");
    return ok;
  }
  int Wait(DWORD ms = 60000) {
    if (!pi.hProcess) return -1;
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 999);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    pi = {};
    return code == 999 ? -1 : static_cast<int>(code);
  }
  ~Child() { Wait(0); }
};

class FaxDevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
    ASSERT_TRUE(dev.Plug());
    mfd.Load();
    ASSERT_EQ(mfd.Initialize(), 0);
  }
  void TearDown() override { mfd.Shutdown(); }

  void Script(const std::string& s) {
    std::string error;
    ASSERT_TRUE(dev.RunScript(s, &error)) << error;
  }

  MfdHandle Open(WORD function = DEVFUNC_FAX_SEND, WORD expect = 0) {
    MfdHandle h = nullptr;
    WORD type = 0;
    char model[128] = "QD250";
    DWORD flag = 0;
    EXPECT_EQ(mfd.OpenDev(kPort, function, &h, &type, model, &flag), expect);
    if (expect == 0) {
      EXPECT_EQ(type, DEVICE_QD250);
    }
    return h;
  }

  void Set(MfdHandle h, WORD id, DWORD value) {
    EXPECT_EQ(mfd.SetParam(h, id, nullptr, value), 0) << "parameter " << id;
  }
  void SetText(MfdHandle h, WORD id, const char* text) {
    EXPECT_EQ(mfd.SetParam(h, id, const_cast<char*>(text), 0), 0) << "parameter " << id;
  }

  MfdJobStatus Status(MfdHandle h) {
    MfdJobStatus s = {};
    WORD length = 0;
    EXPECT_EQ(mfd.QueryStatus(h, MFD_STATUS_JOB, &s, sizeof s, &length), 0);
    EXPECT_EQ(length, 8);
    return s;
  }
  // Polls the job status until it is no longer pending (at most 400 polls).
  MfdJobStatus WaitDone(MfdHandle h) {
    MfdJobStatus s = {};
    for (int i = 0; i < 400; ++i) {
      s = Status(h);
      if (s.JobStatus != MFD_JOB_PENDING) break;
      Sleep(50);
    }
    return s;
  }

  std::vector<devsim::CommandRecord> Commands(size_t from, BYTE opcode) {
    std::vector<devsim::CommandRecord> out;
    auto all = dev.Commands();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].opcode == opcode) out.push_back(all[i]);
    return out;
  }

  devsim::Device dev;
  Mfd mfd;
};

TEST_F(FaxDevTest, AFaxOfTwoPagesAsTheDeviceReceivedIt) {
  Script("fax-speed max");
  size_t before = dev.Commands().size();
  MfdHandle h = Open();
  ASSERT_NE(h, nullptr);
  Set(h, ZYARMID_DATA_FMT, 1);
  Set(h, ZYARMID_FAX_RESOLUTION, FAX_RES_FINE);
  SetText(h, ZYARMID_FAX_PHONE_NO, "555 12,34");
  SetText(h, ZYARMID_FAX_CONN_ID, "Tessaline Office");
  SetText(h, ZYARMID_FAX_PASSWORD, "secret");
  SetText(h, ZYARMID_FAX_SUB_ADDRESS, "42");
  const Bytes pages[2] = {PageBytes(70000, 1), PageBytes(40002, 7)};
  const DWORD heights[2] = {1100, 2200};
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    Set(h, ZYARMID_FAX_PAGE_HEIGHT, heights[p]);
    Set(h, ZYARMID_FAX_LAST_PAGE, p == 1);
    ASSERT_EQ(mfd.StartPage(h), 0);
    PageRing ring(pages[p]);
    ASSERT_EQ(mfd.TransferData(h, ring.Ring()), 0);
    ASSERT_EQ(mfd.EndPage(h), 0);
  }
  MfdJobStatus done = WaitDone(h);
  EXPECT_EQ(done.JobStatus, MFD_JOB_COMPLETE);
  EXPECT_EQ(done.JobError, 0);
  EXPECT_EQ(done.Reserved, 2u) << "pages taken";

  // Dialled once, with the dial record of the number and connection id.
  auto dials = Commands(before, 0xC7);
  ASSERT_EQ(dials.size(), 1u);
  const Bytes& rec = dials[0].received;
  ASSERT_EQ(rec.size(), 246u);
  EXPECT_EQ(rec[10], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&rec[13]), "55512p34");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[141]), 16), "Tessaline Office");
  for (int i = 184; i < 226; ++i) EXPECT_EQ(rec[10 + i], 0) << "sub-address and password stay empty: " << i;
  auto docTypes = Commands(before, 0xE2);
  ASSERT_EQ(docTypes.size(), 1u);
  EXPECT_EQ(Be16(&docTypes[0].received[3]), 1);
  EXPECT_EQ(docTypes[0].received[5], 0) << "B&W";
  EXPECT_EQ(docTypes[0].received[6], 0x80);

  // Each page: its attributes and its bytes as written into its ring.
  std::vector<devsim::FaxPage> got = dev.FaxPages();
  ASSERT_EQ(got.size(), 2u);
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(got[p].format, 0x1000);
    EXPECT_EQ(got[p].xres, 0x2008);
    EXPECT_EQ(got[p].yres, 0x4002) << "fine";
    EXPECT_EQ(got[p].height, heights[p]);
    EXPECT_TRUE(got[p].bytes == pages[p]) << "page " << p << ": " << got[p].bytes.size() << " bytes";
  }
  // Extents of at most 32 KiB, each sent only after the send memory was
  // asked; the end flags 8 and 0x1C on each page's last extent.
  auto all = dev.Commands();
  std::vector<BYTE> flags;
  bool askedBefore = false;
  for (size_t i = before; i < all.size(); ++i) {
    if (all[i].opcode == 0xFD) askedBefore = true;
    if (all[i].opcode != 0xC5) continue;
    EXPECT_TRUE(askedBefore) << "an extent without a memory inquiry before it";
    askedBefore = false;
    EXPECT_LE(all[i].length, 10u + 0x8000);
    if (all[i].received[6]) flags.push_back(all[i].received[6]);
  }
  EXPECT_EQ(flags, (std::vector<BYTE>{8, 0x1C}));

  // The activity's record behind the parameters.
  DWORD success = 0xFFFFFFFF;
  ASSERT_EQ(mfd.GetParam(h, ZYARMID_FAX_SUCCESS, &success, nullptr), 0);
  EXPECT_EQ(success, 0xFFFFFF01u) << "one byte written";
  char start[12] = {};
  ASSERT_EQ(mfd.GetParam(h, ZYARMID_FAX_START_TIME, reinterpret_cast<DWORD*>(start), nullptr), 0);
  EXPECT_EQ(strlen(start), 10u);
  DWORD activity = 0;
  ASSERT_EQ(mfd.GetParam(h, ZYARMID_FAX_ACTIVITY_ID, &activity, nullptr), 0);
  EXPECT_EQ(activity, 1u);
  EXPECT_EQ(mfd.CloseDev(h, 1), 0);
  // The send memory went back at the close.
  auto frees = Commands(before, 0xCF);
  ASSERT_FALSE(frees.empty());
  EXPECT_EQ(frees.back().received[10], 5);
  EXPECT_EQ(frees.back().received[15], 0);
}

// Two fax programs at once, one sending while the other's management client
// asks the device: the device has one command pipe for its fax function, so
// their commands must not interleave there (the device would take two
// halves as one command and refuse it). Both get every answer.
TEST_F(FaxDevTest, ASecondProcessAsksWhileAFaxIsSentWithoutOverlap) {
  Script("fax-speed max");
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, kChildStop);
  HANDLE asked = CreateEventA(nullptr, TRUE, FALSE, kChildAsked);
  ASSERT_NE(stop, nullptr);
  ASSERT_NE(asked, nullptr);
  MfdHandle h = Open();
  ASSERT_NE(h, nullptr);
  SetText(h, ZYARMID_FAX_PHONE_NO, "5551234");
  Set(h, ZYARMID_DATA_FMT, 1);
  Child child;
  ASSERT_TRUE(child.Start("ask")) << GetLastError();
  // The child's first answer has come before the fax starts.
  ASSERT_EQ(WaitForSingleObject(asked, 60000), WAIT_OBJECT_0) << "child: " << child.Wait(0);
  const Bytes pages[3] = {PageBytes(70000, 1), PageBytes(40002, 7), PageBytes(20000, 3)};
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    Set(h, ZYARMID_FAX_PAGE_HEIGHT, 1100);
    Set(h, ZYARMID_FAX_LAST_PAGE, p == 2);
    ASSERT_EQ(mfd.StartPage(h), 0);
    PageRing ring(pages[p]);
    ASSERT_EQ(mfd.TransferData(h, ring.Ring()), 0);
    ASSERT_EQ(mfd.EndPage(h), 0);
  }
  MfdJobStatus done = WaitDone(h);
  SetEvent(stop);
  EXPECT_EQ(child.Wait(), 0) << "10: an answer the child did not get";
  CloseHandle(stop);
  CloseHandle(asked);
  EXPECT_EQ(done.JobStatus, MFD_JOB_COMPLETE);
  EXPECT_EQ(done.JobError, 0);
  std::vector<devsim::FaxPage> got = dev.FaxPages();
  ASSERT_EQ(got.size(), 3u);
  for (int p = 0; p < 3; ++p) EXPECT_TRUE(got[p].bytes == pages[p]) << "page " << p;
  EXPECT_EQ(dev.OverlappingExchanges(), 0) << "the command mutex orders both processes' commands";
  EXPECT_EQ(mfd.CloseDev(h, 0), 0);
}

TEST_F(FaxDevTest, Parameters) {
  Script("fax-country 30");
  MfdHandle h = Open(DEVFUNC_FAX_MANAGE);
  ASSERT_NE(h, nullptr);
  struct Get {
    DWORD data;  // parameter 20 before the get
    WORD id;
    WORD result;
    DWORD value;
    const char* why;
  } gets[] = {
      {2, ZYARMID_FAX_TX_FORMAT, 0, DEV_DFMT_VOREL_TYPE_1, "grey sends as B&W"},
      {4, ZYARMID_FAX_TX_FORMAT, 0, DEV_DFMT_JPEG_LAB, "colour as JPEG L*a*b"},
      {1, ZYARMID_FAX_FORMATS, 0, DEV_DFMT_JPEG, "the formats"},
      {1, ZYARMID_FAX_ACTIVITY_ID, 0, 0, "no activity yet"},
      {1, ZYAID_RSC_COUNTRY_ID, 0, 0, "the device's 30 translated"},
      {1, ZYARMID_FAX_USAGE_TIME, 0, 0, "no activity record: the cache stays 0"},
      {1, ZYARMID_FAX_RESOLUTION, MFDERR_PARAM_NOT_RECOGNIZED, 0, "set only"},
      {1, ZYARMID_FAX_PHONE_NO, MFDERR_PARAM_NOT_RECOGNIZED, 0, "set only"},
      {1, 999, MFDERR_PARAM_NOT_RECOGNIZED, 0, "no such parameter"},
  };
  for (const Get& g : gets) {
    Set(h, ZYARMID_DATA_FMT, g.data);
    DWORD v = 0x5A5A5A5A;
    EXPECT_EQ(mfd.GetParam(h, g.id, &v, nullptr), g.result) << g.why;
    if (g.result == 0) {
      EXPECT_EQ(v, g.value) << g.why;
    }
  }
  DWORD raw = 0;
  EXPECT_EQ(mfd.GetCountryCode(h, &raw), 0);
  EXPECT_EQ(raw, 30u) << "untranslated";
  struct SetCase {
    WORD id;
    void* value;
    WORD result;
    const char* why;
  } sets[] = {
      {ZYARMID_FAX_PHONE_NO, nullptr, MFDERR_INVALID_PARAMETER, "a text parameter needs its text"},
      {ZYARMID_FAX_CONN_ID, nullptr, MFDERR_INVALID_PARAMETER, "a text parameter needs its text"},
      {ZYARMID_FAX_SUB_ADDRESS, nullptr, MFDERR_INVALID_PARAMETER, "a text parameter needs its text"},
      {ZYARMID_FAX_PASSWORD, nullptr, MFDERR_INVALID_PARAMETER, "a text parameter needs its text"},
      {ZYARMID_FAX_PASSWORD, const_cast<char*>("secret"), 0, "accepted, not kept"},
      {ZYARMID_FAX_SUB_ADDRESS, const_cast<char*>("12"), 0, "accepted, not kept"},
      {ZYARMID_FAX_RESERVED_207, nullptr, 0, "accepted"},
      {ZYARMID_FAX_TX_FORMAT, nullptr, MFDERR_PARAM_NOT_RECOGNIZED, "get only"},
      {ZYARMID_FAX_ACTIVITY_ID, nullptr, MFDERR_PARAM_NOT_RECOGNIZED, "get only"},
      {ZYAID_RSC_COUNTRY_ID, nullptr, MFDERR_PARAM_NOT_RECOGNIZED, "get only"},
      {ZYARMID_FAX_FIXEDPAGES, nullptr, 0, "to its attribute"},
      {ZYARMID_FAX_USE_PREFIX, nullptr, 0, "stored"},
      {ZYARMID_FAX_RESERVED_101, nullptr, 0, "stored"},
      {998, nullptr, MFDERR_PARAM_NOT_RECOGNIZED, "no such parameter"},
  };
  for (const SetCase& s : sets) EXPECT_EQ(mfd.SetParam(h, s.id, s.value, 1), s.result) << s.why << " " << s.id;
  EXPECT_EQ(mfd.GetParam(h, ZYARMID_FAX_FORMATS, nullptr, nullptr), MFDERR_INVALID_PARAMETER);
  WORD length = 0;
  MfdJobStatus s;
  EXPECT_EQ(mfd.QueryStatus(h, 1000, &s, sizeof s, &length), MFDERR_STAT_NOT_RECOGNIZED);
  EXPECT_EQ(mfd.CloseDev(h, 0), 0);
}

TEST_F(FaxDevTest, TheCountrySetByTheClientRulesTheDialString) {
  Script("fax-speed max");
  struct Case {
    DWORD country;
    const char* number;
    const char* dialled;
  } cases[] = {{25, "T123", "M123"}, {3, "T1T2", "T12"}, {1, " 03,,1234p", "03pp1234"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    size_t before = dev.Commands().size();
    MfdHandle h = Open();
    ASSERT_NE(h, nullptr);
    Set(h, ZYARMID_FAX_COUNTRYCODE, c.country);
    SetText(h, ZYARMID_FAX_PHONE_NO, c.number);
    ASSERT_EQ(mfd.StartPage(h), 0);
    auto dials = Commands(before, 0xC7);
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&dials[0].received[13]), c.dialled);
    EXPECT_EQ(mfd.AbortJob(h), 0);
    EXPECT_EQ(mfd.CloseDev(h, 0), 0);
  }
  // A number that comes out empty dials nothing.
  size_t before = dev.Commands().size();
  MfdHandle h = Open();
  SetText(h, ZYARMID_FAX_PHONE_NO, "   ");
  EXPECT_EQ(mfd.StartPage(h), MFDERR_DEVICE_ERROR);
  EXPECT_TRUE(Commands(before, 0xC7).empty());
  EXPECT_EQ(mfd.CloseDev(h, 0), 0);
}

TEST_F(FaxDevTest, PagesThatCannotBeSent) {
  Script("fax-speed max");
  struct Case {
    const char* script;
    Bytes page;
    WORD result;
    const char* why;
  } cases[] = {
      {"", Bytes(), MFDERR_DATA_FAULT, "a page of 0 bytes"},
      {"", PageBytes(1001, 3), MFDERR_DEVICE_ERROR,
       "an odd extent is refused (3), then the activity's error, which is not known yet"},
      {"fax-remote stall", PageBytes(0x30000, 5), MFDERR_FAX_MEMORY_FULL, "the line takes nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Script(c.script[0] ? c.script : "fax-remote answer");
    MfdHandle h = Open();
    ASSERT_NE(h, nullptr);
    SetText(h, ZYARMID_FAX_PHONE_NO, "123");
    Set(h, ZYARMID_DATA_FMT, 1);
    Set(h, ZYARMID_FAX_LAST_PAGE, 1);
    ASSERT_EQ(mfd.StartPage(h), 0);
    PageRing ring(c.page);
    DWORD start = GetTickCount();
    EXPECT_EQ(mfd.TransferData(h, ring.Ring()), c.result);
    if (c.result == MFDERR_FAX_MEMORY_FULL) {
      DWORD waited = GetTickCount() - start;
      EXPECT_GE(waited, 120000u) << "not before the bound";
      // The bound counts the 120 one-second pauses; each of the 120 memory
      // inquiries between them adds its exchange, allowed 250 ms apiece
      // (25 ms real) so that a loaded sanitizer build stays within it.
      EXPECT_LE(waited, 120000u + 120u * 250u) << "not long after it";
    }
    EXPECT_EQ(mfd.AbortJob(h), 0);
    EXPECT_EQ(mfd.CloseDev(h, 0), 0);
    Script("fax-remote answer");
  }
}

TEST_F(FaxDevTest, AbortBeforeDuringAndAfter) {
  Script("fax-speed max");
  // Before any page: nothing sent, 0.
  size_t before = dev.Commands().size();
  MfdHandle h = Open();
  EXPECT_EQ(mfd.AbortJob(h), 0);
  EXPECT_TRUE(Commands(before, 0xEF).empty());
  // After the start: the activity is stopped, and the object shuts down.
  SetText(h, ZYARMID_FAX_PHONE_NO, "123");
  ASSERT_EQ(mfd.StartPage(h), 0);
  EXPECT_EQ(mfd.AbortJob(h), 0);
  auto stops = Commands(before, 0xEF);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].lun, 0xA0);
  PageRing ring(PageBytes(100, 1));
  EXPECT_EQ(mfd.TransferData(h, ring.Ring()), MFDERR_DEVICE_REBOOTED);
  MfdJobStatus s;
  WORD length;
  EXPECT_EQ(mfd.QueryStatus(h, MFD_STATUS_JOB, &s, sizeof s, &length), MFDERR_DEVICE_REBOOTED);
  // Again: the page is no longer started.
  EXPECT_EQ(mfd.AbortJob(h), 0);
  EXPECT_EQ(Commands(before, 0xEF).size(), 1u);
  EXPECT_EQ(mfd.CloseDev(h, 0), 0);
}

TEST_F(FaxDevTest, OpenAnswers) {
  MfdHandle h = nullptr;
  WORD type = 0;
  char model[128] = "QD250";
  DWORD flag = 0;
  EXPECT_EQ(mfd.OpenDev(kPort, 3, &h, &type, model, &flag), MFDERR_INVALID_PARAMETER) << "device function 3";
  EXPECT_EQ(mfd.OpenDev(nullptr, 4, &h, &type, model, &flag), MFDERR_INVALID_PARAMETER);
  std::string longPort(128, 'P');
  EXPECT_EQ(mfd.OpenDev(longPort.c_str(), 4, &h, &type, model, &flag), MFDERR_INVALID_PARAMETER);
  // A device that is not there: the base open's own code, the command set's
  // failure mapped.
  dev.Unplug();
  EXPECT_EQ(mfd.OpenDev(kPort, 4, &h, &type, model, &flag), MFDERR_DEVICE_ERROR);
  ASSERT_TRUE(dev.Plug());
  // The send partition the device cannot give: 6, and the session is closed.
  Script("memory 65536");
  EXPECT_EQ(mfd.OpenDev(kPort, 4, &h, &type, model, &flag), MFDERR_OUT_OF_MEMORY);
  Script("memory 4194304");
  MfdHandle ok = Open();
  EXPECT_EQ(mfd.CloseDev(ok, 0), 0);
  EXPECT_EQ(mfd.GetCountryCode(nullptr, nullptr), 0);
}

// The handle of an open that failed is null: every call on it answers
// MFDERR_INVALID_HANDLE, and the library goes on serving a good handle.
TEST_F(FaxDevTest, ANullHandleIsRefusedByEveryCall) {
  BYTE buffer[8] = {};
  WORD length = 0;
  DWORD v1 = 0, v2 = 0;
  DWORD value = 0;
  PageRing ring(PageBytes(16, 1));
  EXPECT_EQ(mfd.QueryStatus(nullptr, 1001, buffer, sizeof buffer, &length), MFDERR_INVALID_HANDLE);
  EXPECT_EQ(mfd.SetParam(nullptr, 1, &value, 0), MFDERR_INVALID_HANDLE);
  EXPECT_EQ(mfd.GetParam(nullptr, 1, &v1, &v2), MFDERR_INVALID_HANDLE);
  EXPECT_EQ(mfd.StartPage(nullptr), MFDERR_INVALID_HANDLE);
  EXPECT_EQ(mfd.TransferData(nullptr, ring.Ring()), MFDERR_INVALID_HANDLE);
  EXPECT_EQ(mfd.EndPage(nullptr), MFDERR_INVALID_HANDLE);
  EXPECT_EQ(mfd.AbortJob(nullptr), MFDERR_INVALID_HANDLE);
  EXPECT_EQ(mfd.CloseDev(nullptr, 0), 0);
  MfdHandle h = Open(DEVFUNC_FAX_MANAGE);
  ASSERT_NE(h, nullptr);
  Set(h, ZYARMID_DATA_FMT, 1);
  v1 = 0x5A5A5A5A;
  EXPECT_EQ(mfd.GetParam(h, ZYARMID_FAX_FORMATS, &v1, nullptr), 0);
  EXPECT_EQ(v1, static_cast<DWORD>(DEV_DFMT_JPEG));
  EXPECT_EQ(mfd.CloseDev(h, 0), 0);
}

TEST_F(FaxDevTest, TheLastUsersCloseWritesTheReleaseRecord) {
  // The mailslot an event client makes from the same device name.
  HANDLE slot = CreateMailslotA("\\\\.\\mailslot\\FaxEvent\\QD250", 64, 0, nullptr);
  ASSERT_NE(slot, INVALID_HANDLE_VALUE) << GetLastError();
  for (WORD flag : {0, 1}) {
    SCOPED_TRACE(flag);
    MfdHandle h = nullptr;
    WORD type = 0;
    char model[128] = "QD250";
    DWORD f = 0;
    ASSERT_EQ(mfd.OpenDev(kPort, DEVFUNC_FAX_SEND, &h, &type, model, &f), 0);
    EXPECT_EQ(mfd.CloseDev(h, flag), 0);
    MailslotEventData record = {};
    DWORD n = 0;
    BOOL got = ReadFile(slot, &record, sizeof record, &n, nullptr);
    if (flag == 0) {
      EXPECT_FALSE(got) << "no record without the last-user flag";
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    } else {
      ASSERT_TRUE(got) << GetLastError();
      EXPECT_EQ(n, sizeof record);
      EXPECT_EQ(record.EventType, MAILSLOT_EVENT_RELEASE);
      EXPECT_EQ(record.Flags, DEVICE_QD250);
    }
  }
  CloseHandle(slot);
  // Either close ended the event registration: the device's links are gone.
  EXPECT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 0; }, 5000));
}

}  // namespace

// The remote fax machine's faults as the fax device object ends with them:
// the call that fails with its device error, or the job status it reports.
TEST_F(FaxDevTest, TheRemotesFaultsAsTheDeviceObjectEndsWithThem) {
  Script("fax-speed max");
  enum Where { kStartPage, kTransfer, kJobStatus };
  struct Case {
    const char* remote;  // the fax-remote line's argument
    int pages;
    bool colour;
    Where where;
    WORD error;  // the failed call's MFDERR, or the job status's JobError
    size_t taken;
  } cases[] = {
      {"answer", 2, false, kJobStatus, 0, 2},
      {"busy", 1, false, kJobStatus, 47, 0},
      {"not-fax", 1, false, kJobStatus, MFDERR_NO_FAX_RESPONSE, 0},
      {"no-dial-tone", 1, false, kTransfer, MFDERR_SPEED_DIAL_FAULT, 0},
      {"line-in-use", 1, false, kStartPage, 50, 0},
      {"lose-line 2", 3, false, kJobStatus, 47, 1},
      {"memory-full 2", 2, false, kTransfer, MFDERR_FAX_MEMORY_FULL, 0},
      {"clear 1", 2, false, kJobStatus, MFDERR_FAX_CLEARED, 0},
      {"refuse-colour", 1, true, kTransfer, MFDERR_COLORFAX_FAIL_REMOTE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    Script(std::string("fax-remote ") + c.remote);
    MfdHandle h = Open();
    ASSERT_NE(h, nullptr);
    SetText(h, ZYARMID_FAX_PHONE_NO, "5551234");
    Set(h, ZYARMID_DATA_FMT, c.colour ? 4 : 1);
    Where failed = kJobStatus;
    WORD error = 0;
    for (int p = 0; p < c.pages && !error; ++p) {
      Set(h, ZYARMID_FAX_PAGE_HEIGHT, 1100);
      Set(h, ZYARMID_FAX_LAST_PAGE, p + 1 == c.pages);
      if ((error = mfd.StartPage(h)) != 0) {
        failed = kStartPage;
        break;
      }
      PageRing ring(PageBytes(20000, static_cast<BYTE>(p)));
      if ((error = mfd.TransferData(h, ring.Ring())) != 0) {
        failed = kTransfer;
        break;
      }
      EXPECT_EQ(mfd.EndPage(h), 0);
    }
    if (!error) {
      MfdJobStatus s = WaitDone(h);
      EXPECT_EQ(s.JobStatus, c.error ? MFD_JOB_FAILURE : MFD_JOB_COMPLETE);
      error = s.JobError;
    }
    EXPECT_EQ(failed, c.where);
    EXPECT_EQ(error, c.error);
    // An activity cleared at the panel needs no stop; the others have ended
    // too, and the device refuses to stop them.
    size_t before = dev.Commands().size();
    WORD aborted = mfd.AbortJob(h);
    if (c.error == MFDERR_FAX_CLEARED) {
      EXPECT_EQ(aborted, 0);
      EXPECT_TRUE(Commands(before, 0xEF).empty());
    }
    EXPECT_EQ(mfd.CloseDev(h, 0), 0);
    auto activities = dev.FaxActivities();
    if (c.where != kStartPage) {
      ASSERT_FALSE(activities.empty());
      EXPECT_EQ(activities.back().pages.size(), c.taken);
    }
  }
  Script("fax-remote answer");
}
