// The scanner build's core linked directly, its command set replaced by a
// double that records each call: the registration tables, the attribute
// store and its shared values, the feeder status from the device, the
// counting serialiser, the event thread's passes and the process names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mfd_internal.h"
#include "scan.h"
#include "tltest.h"

namespace {

const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

// ---- The command-set double ----
struct Fake {
  std::mutex mu;
  std::vector<std::string> calls;
  WORD openType = DEVICE_QD250;
  WORD openResult = 0;
  WORD registerResult = 0;
  BYTE feeder = 0;
  WORD statusResult = 0;
  DWORD statusDelayMs = 0;
  bool offlineAtRegister = false;
  std::atomic<int> statusCalls{0};
  HANDLE registeredEvent = nullptr;
  BYTE* registeredBuffer = nullptr;
  int sessions = 0;  // open now
  std::vector<std::string> clocks;

  void Call(const std::string& c) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(c);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
  int Count(const std::string& c) {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (auto& x : calls) n += x == c;
    return n;
  }
};
Fake* g_fake = nullptr;
ORBEX_HANDLE const kSession = reinterpret_cast<ORBEX_HANDLE>(0x5E55);

WORD WINAPI FakeOpen(LPCSTR, WORD* type, LPSTR, ORBEX_HANDLE* h, DWORD*) {
  g_fake->Call("open");
  if (g_fake->openResult) return g_fake->openResult;
  *type = g_fake->openType;
  *h = kSession;
  ++g_fake->sessions;
  return 0;
}
WORD WINAPI FakeClose(ORBEX_HANDLE) {
  g_fake->Call("close");
  --g_fake->sessions;
  return 0;
}
WORD WINAPI FakePartition(ORBEX_HANDLE, BYTE p, DWORD size) {
  g_fake->Call("partition " + std::to_string(p) + " " + std::to_string(size));
  return 0;
}
WORD WINAPI FakeStatus(ORBEX_HANDLE, BYTE*, BYTE* feeder, WORD*, BYTE*, WORD*) {
  g_fake->Call("status");
  ++g_fake->statusCalls;
  if (g_fake->statusDelayMs) Sleep(g_fake->statusDelayMs);
  if (feeder) *feeder = g_fake->feeder;
  return g_fake->statusResult;
}
WORD WINAPI FakeImage(ORBEX_HANDLE, BYTE, BYTE*, WORD, BYTE* st, WORD* n, WORD) {
  g_fake->Call("image");
  *st = 0x30;
  *n = 0;
  return 0;
}
WORD WINAPI FakeStop(ORBEX_HANDLE, BYTE, BYTE, WORD) {
  g_fake->Call("stop");
  return 0;
}
WORD WINAPI FakeScan(ORBEX_HANDLE, BYTE) {
  g_fake->Call("scan");
  return 0;
}
WORD WINAPI FakeUnit(ORBEX_HANDLE, BYTE, BYTE, BYTE, WORD) {
  g_fake->Call("unit");
  return 0;
}
WORD WINAPI FakeWindow(ORBEX_HANDLE, BYTE*) {
  g_fake->Call("window");
  return 0;
}
WORD WINAPI FakeRegister(ZYTRANS_EVENT_HANDLE* ev, HANDLE event, WORD, LPVOID buffer, LPCSTR, LPCSTR, DWORD*) {
  g_fake->Call("register");
  if (g_fake->registerResult) return g_fake->registerResult;
  g_fake->registeredEvent = event;
  g_fake->registeredBuffer = static_cast<BYTE*>(buffer);
  // A transport whose event thread ended at once has written its notice
  // and set the event.
  if (g_fake->offlineAtRegister) {
    memcpy(buffer, "OFFLINE", 7);
    SetEvent(event);
  }
  *ev = reinterpret_cast<ZYTRANS_EVENT_HANDLE>(0xE7);
  return 0;
}
WORD WINAPI FakeUnregister(ZYTRANS_EVENT_HANDLE, LPCSTR) {
  g_fake->Call("unregister");
  g_fake->registeredEvent = nullptr;
  g_fake->registeredBuffer = nullptr;
  return 0;
}
WORD WINAPI FakeClock(ORBEX_HANDLE, LPCSTR text) {
  g_fake->Call("clock");
  std::lock_guard<std::mutex> g(g_fake->mu);
  g_fake->clocks.push_back(text);
  return 0;
}

const mfd::OrbexCalls kFakeCalls = {&FakeOpen, &FakeClose, &FakePartition, &FakeStatus,   &FakeImage,      &FakeStop,
                                    &FakeScan, &FakeUnit,  &FakeWindow,    &FakeRegister, &FakeUnregister, &FakeClock};

// ---- Trace capture ----
std::mutex g_traceMu;
std::vector<std::string>* g_traces = nullptr;
void Capture(const char* text) {
  std::lock_guard<std::mutex> g(g_traceMu);
  if (g_traces) g_traces->push_back(text);
}

// ---- A second process of the root: this program again, in the role that
// DEVOBJ_CORE_CHILD names, writing the store's shared values.
// Writers keep the module (and so its sections) until the parent sets the
// release event; readers answer what they read as their exit code.
int StuckChild();

int ChildMain(const std::string& role) {
  std::istringstream in(role);
  std::string what, system, model = "NS-RK5";
  DWORD value = 0;
  in >> what >> system >> value;
  if (what == "stuck") return StuckChild();
  if (system == "other") model = "NS-RD5";
  mfd::g_XpFlag.store(system == "xp");
  mfd::MfdATTR store;
  char name[128] = {};
  strcpy(name, model.c_str());
  store.WriteAttribute(ZYAID_MODEL_NAME, 128, name);
  auto hold = [] {
    if (HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, "Global\\DevobjTestRelease")) {
      WaitForSingleObject(release, 60000);
      CloseHandle(release);
    }
  };
  if (what == "type") {  // write the model's device type
    store.WriteAttribute(ZYAID_DEVICE_TYPE, 4, &value);
    hold();
    return 0;
  }
  if (what == "readtype") {
    DWORD t = 0;
    store.ReadAttribute(ZYAID_DEVICE_TYPE, 4, &t);
    return static_cast<int>(t);
  }
  DWORD type = DEVICE_QD250;
  store.WriteAttribute(ZYAID_DEVICE_TYPE, 4, &type);
  if (what == "adf") {
    store.WriteAttribute(ZYAID_ADF_STATUS, 4, &value);
    hold();
    return 0;
  }
  if (what == "readadf") {
    DWORD a = 0;
    store.ReadAttribute(ZYAID_ADF_STATUS, 4, &a);
    return static_cast<int>(a);
  }
  if (what == "loop") {  // the statuses in turn until released, at most `value` ms
    const DWORD cycle[] = {ADF_NO_DOCUMENT, ADF_DOCUMENT_READY, ADF_PAPER_JAM, ADF_DOOR_OPEN, ADF_TOO_LONG};
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, "Global\\DevobjTestRelease");
    DWORD start = GetTickCount();
    for (int i = 0; GetTickCount() - start < value; ++i) {
      store.WriteAttribute(ZYAID_ADF_STATUS, 4, &cycle[i % 5]);
      if (release && (i & 255) == 0 && WaitForSingleObject(release, 0) == WAIT_OBJECT_0) break;
    }
    if (release) CloseHandle(release);
    return 0;
  }
  if (what == "count0") {  // reads for `value` ms; the exit code counts the zeros (at most 100)
    DWORD start = GetTickCount();
    int zeros = 0, reads = 0;
    while (GetTickCount() - start < value) {
      DWORD a = 0;
      store.ReadAttribute(ZYAID_ADF_STATUS, 4, &a);
      zeros += a == 0;
      ++reads;
    }
    return reads < 10 ? 200 : zeros > 100 ? 100 : zeros;
  }
  return 255;
}

// Waits until `traces` (from index `from` on) holds `text`; the limit only
// ends a test that fails.
bool SawTrace(const std::vector<std::string>& traces, size_t from, const char* text, DWORD ms = 300000) {
  DWORD start = GetTickCount();
  for (;;) {
    {
      std::lock_guard<std::mutex> g(g_traceMu);
      for (size_t i = from; i < traces.size(); ++i)
        if (traces[i] == text) return true;
    }
    if (GetTickCount() - start >= ms) return false;
    Sleep(10);
  }
}

// The closing thread holds the command mutex itself while the port's event
// thread waits for it in its session's open. The close leaves the thread
// after the stop's limit; the thread, let go once the mutex is released
// after the close and the shutdown, ends unharmed, and the serialiser it
// held closes its mutex handle with it. The exit code tells where it failed.
int StuckChild() {
  Fake f;
  g_fake = &f;
  mfd::SetOrbexCalls(&kFakeCalls);
  std::vector<std::string> traces;
  {
    std::lock_guard<std::mutex> g(g_traceMu);
    g_traces = &traces;
  }
  mfd::SetTraceHook(&Capture);
  mfd::g_ScanJobPath.store(false);
  if (!mfd::CreateTables()) return 100;
  auto* o = new mfd::MfdScan();
  WORD type = 0;
  char model[128] = "NS-RK5";
  DWORD flag = 0;
  if (o->OpenDev("USB001", &type, model, &flag, DEVFUNC_SCAN) != 0 || !f.registeredEvent) return 101;
  HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, "Global\\MfdWRP_Mutex");
  if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 102;
  size_t from = 0;
  {
    std::lock_guard<std::mutex> g(g_traceMu);
    from = traces.size();
  }
  BYTE status[16] = {};
  status[6] = 0x08;
  memcpy(f.registeredBuffer, status, 16);
  SetEvent(f.registeredEvent);
  // Once woken, the thread goes for the mutex before it looks at a stop.
  if (!SawTrace(traces, from, "EventStatus Thread..WaitForMultipleObjects..event signalled.\n")) return 103;
  int opens = f.Count("open");
  DWORD start = GetTickCount();
  o->CloseDev(0);
  delete o;
  DWORD took = GetTickCount() - start;
  if (took < 5000) return 104;   // the stop waits its limit
  if (took > 60000) return 105;  // and no more than that
  if (!SawTrace(traces, from, "event thread left running.\n", 0)) return 106;
  if (f.Count("open") != opens) return 107;  // the thread is still in the mutex
  mfd::DestroyTables();
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  if (!SawTrace(traces, from, "------------------ > EventStatus Thread..Shutdown.\n")) return 108;
  // The last handle of the mutex in this root was the left serialiser's.
  bool gone = false;
  for (DWORD t = GetTickCount(); !gone && GetTickCount() - t < 300000; Sleep(10)) {
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\MfdWRP_Mutex");
    gone = h == nullptr;
    if (h) CloseHandle(h);
  }
  if (!gone) return 109;
  if (f.Count("open") != opens + 1 || f.sessions != 0) return 110;  // its own session, opened and closed
  mfd::SetTraceHook(nullptr);
  mfd::SetOrbexCalls(nullptr);
  {
    std::lock_guard<std::mutex> g(g_traceMu);
    g_traces = nullptr;
  }
  g_fake = nullptr;
  return 0;
}

const int kChild = [] {
  if (const char* role = getenv("DEVOBJ_CORE_CHILD")) _exit(ChildMain(role));
  return 0;
}();

// The child runs under this program's own file name: a module's shared
// sections are known by it.
int RunChild(const std::string& role, bool wait = true, PROCESS_INFORMATION* out = nullptr) {
  tltest::LinkRootFile("c/tests/devobj_core_tests", tltest::Program("devobj_core_tests"));
  setenv("DEVOBJ_CORE_CHILD", role.c_str(), 1);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  char line[] = "C:\\tests\\devobj_core_tests";
  BOOL ok = CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  unsetenv("DEVOBJ_CORE_CHILD");
  if (!ok) return -1;
  if (!wait) {
    *out = pi;
    return 0;
  }
  DWORD code = 99;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake;
    mfd::SetOrbexCalls(&kFakeCalls);
    {
      std::lock_guard<std::mutex> g(g_traceMu);
      g_traces = &traces;
    }
    mfd::SetTraceHook(&Capture);
    mfd::g_XpFlag.store(false);
    mfd::g_ScanJobPath.store(true);
    mfd::g_OpenDevice.store(0);
    ASSERT_TRUE(mfd::CreateTables());
  }
  void TearDown() override {
    mfd::DestroyTables();
    mfd::SetTraceHook(nullptr);
    mfd::SetOrbexCalls(nullptr);
    std::lock_guard<std::mutex> g(g_traceMu);
    g_traces = nullptr;
    g_fake = nullptr;
  }
  std::vector<std::string> Traces() {
    std::lock_guard<std::mutex> g(g_traceMu);
    return traces;
  }
  void ClearTraces() {
    std::lock_guard<std::mutex> g(g_traceMu);
    traces.clear();
  }
  int TraceCount(const std::string& t) {
    int n = 0;
    for (auto& x : Traces()) n += x == t;
    return n;
  }
  // A device object joined to the port's store and serialiser.
  std::unique_ptr<mfd::MfdScan> Joined(const char* port = "USB001") {
    auto o = std::make_unique<mfd::MfdScan>();
    EXPECT_EQ(o->ATTRInitialize(port), 0);
    EXPECT_EQ(o->WRPInitialize(port), 0);
    return o;
  }
  // An event-path open.
  std::unique_ptr<mfd::MfdScan> OnEventPath(const char* port = "USB001", const char* model = "NS-RK5") {
    mfd::g_ScanJobPath.store(false);
    auto o = std::make_unique<mfd::MfdScan>();
    WORD type = 0;
    char m[128];
    strcpy(m, model);
    DWORD flag = 0;
    EXPECT_EQ(o->OpenDev(port, &type, m, &flag, DEVFUNC_SCAN), 0);
    return o;
  }

  Fake fake;
  std::vector<std::string> traces;
};

TEST_F(CoreTest, PortsThatDifferOnlyInCaseShareOneEntry) {
  auto a = Joined("\\\\.\\Usbscan0");
  auto b = Joined("\\\\.\\USBSCAN0");
  auto c = Joined("\\\\.\\Usbscan1");
  EXPECT_EQ(a->Attr(), b->Attr());
  EXPECT_EQ(a->Wrp(), b->Wrp());
  EXPECT_NE(a->Attr(), c->Attr());
  EXPECT_EQ(mfd::AttrTable()->Find("\\\\.\\usbscan0")->refs, 2);
  mfd::MfdATTR* shared = a->Attr();
  a->ATTRShutdown();
  a->WRPShutdown();
  EXPECT_EQ(b->Attr(), shared) << "closing one keeps them for the other";
  EXPECT_EQ(mfd::AttrTable()->Find("\\\\.\\Usbscan0")->refs, 1);
  b->ATTRShutdown();
  b->WRPShutdown();
  EXPECT_EQ(mfd::AttrTable()->Find("\\\\.\\Usbscan0"), nullptr);
  EXPECT_EQ(TraceCount("delete MfdAttrTbl\n"), 1);
  // Entries that are not in the table.
  mfd::RegEntry stray = {};
  EXPECT_EQ(mfd::AttrTable()->UnRegister(&stray), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(mfd::AttrTable()->UnRegister(nullptr), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(TraceCount("MfdAttrTbl...UnRegisterTable(MFDERR_INVALID_PARAMETER1).\n"), 1);
  EXPECT_EQ(mfd::AttrTable()->Find(nullptr), nullptr);
  std::string longName(128, 'p');
  int object = 0;
  EXPECT_EQ(mfd::AttrTable()->Register(longName.c_str(), &object), nullptr) << "no 128-byte field overflows";
}

TEST_F(CoreTest, EveryAttributeKeepsItsWidthAndALongerWriteIsBounded) {
  struct Case {
    WORD id;
    WORD width;
  };
  const Case cases[] = {{ZYAID_ONLINE_STATUS, 2},
                        {ZYAID_MODEL_NAME, 128},
                        {ZYAID_PORT_NAME, 128},
                        {ZYAID_DEV_ERR_FLAGS, 4},
                        {ZYAID_SCAN_PAGE_COUNT, 4},
                        {ZYAID_SCANNER_STATE, 4},
                        {ZYAID_SCANNER_STATE_CODE, 4},
                        {ZYAID_1047, 64},
                        {ZYAID_1501, 4},
                        {ZYAID_10009, 4},
                        {ZYAID_10013, 4},
                        {ZYAID_10027, 4},
                        {ZYAID_11152, 4}};
  mfd::MfdATTR store;
  std::vector<BYTE> big(300, 0xAB);
  for (const Case& c : cases) {
    EXPECT_EQ(store.Width(c.id), c.width) << c.id;
    ASSERT_EQ(store.WriteAttribute(c.id, static_cast<WORD>(big.size()), big.data()), 0) << c.id;
    std::vector<BYTE> out(300, 0);
    ASSERT_EQ(store.ReadAttribute(c.id, static_cast<WORD>(out.size()), out.data()), 0) << c.id;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < c.width ? 0xAB : 0) << c.id << " byte " << i;
  }
  // Neighbours of a long write keep their values.
  mfd::MfdATTR fresh;
  WORD online = 0;
  fresh.WriteAttribute(ZYAID_MODEL_NAME, 300, big.data());
  ASSERT_EQ(fresh.ReadAttribute(ZYAID_ONLINE_STATUS, 2, &online), 0);
  EXPECT_EQ(online, 1) << "initially on line (bit 0 clear)";
  DWORD v = 0;
  EXPECT_EQ(fresh.ReadAttribute(ZYAID_FUNCTION_BUSY, 4, &v), MFDERR_OUT_OF_RESOURCES) << "the fax build's only";
  EXPECT_EQ(fresh.WriteAttribute(1234, 4, &v), MFDERR_OUT_OF_RESOURCES);
}

TEST_F(CoreTest, TheDeviceTypeLivesInTheSectionOfItsModel) {
  struct Case {
    const char* model;
    int section;
  };
  const Case cases[] = {{"NS-RK5", 2}, {"ns-rk5", 3}, {"NS-RD5", 3}, {"NS-RK5 ", 3}};
  for (const Case& c : cases) {
    mfd::ScanSection(2).store(0);
    mfd::ScanSection(3).store(0);
    mfd::MfdATTR store;
    char model[128] = {};
    strcpy(model, c.model);
    store.WriteAttribute(ZYAID_MODEL_NAME, 128, model);
    DWORD type = 0x10001C;  // only the low 16 bits are shared
    store.WriteAttribute(ZYAID_DEVICE_TYPE, 4, &type);
    EXPECT_EQ(mfd::ScanSection(c.section).load(), 28u) << c.model;
    EXPECT_EQ(mfd::ScanSection(5 - c.section).load(), 0u) << c.model;
    // Another process's write is what a read finds.
    mfd::ScanSection(c.section).store(29);
    DWORD back = 0;
    store.ReadAttribute(ZYAID_DEVICE_TYPE, 4, &back);
    EXPECT_EQ(back, 29u) << c.model;
  }
}

TEST_F(CoreTest, TheFeederStatusOfEachSystemAndDeviceType) {
  struct Case {
    bool xp;
    DWORD type;
    DWORD write;
    DWORD read;
    const char* why;
  };
  const Case cases[] = {{false, 28, 4, 4, "2000: through the section"},
                        {true, 28, 4, 4, "XP: through the events"},
                        {true, 28, 3, 0, "XP: in use has no event"},
                        {false, 29, 4, 2, "a type-29 device always reads 2"},
                        {true, 29, 6, 2, "a type-29 device always reads 2"}};
  for (const Case& c : cases) {
    mfd::g_XpFlag.store(c.xp);
    mfd::ScanSection(1).store(0);
    mfd::MfdATTR store;
    store.WriteAttribute(ZYAID_DEVICE_TYPE, 4, &c.type);
    store.WriteAttribute(ZYAID_ADF_STATUS, 4, &c.write);
    DWORD got = 99;
    EXPECT_EQ(store.ReadAttribute(ZYAID_ADF_STATUS, 4, &got), 0);
    EXPECT_EQ(got, c.read) << c.why;
    if (!c.xp && c.type == 28) {
      EXPECT_EQ(mfd::ScanSection(1).load(), c.write) << c.why;
    }
  }
  // A second store of the process (another port) sees the events of the first.
  mfd::g_XpFlag.store(true);
  mfd::MfdATTR a, b;
  DWORD t = 28, s = ADF_PAPER_JAM;
  a.WriteAttribute(ZYAID_DEVICE_TYPE, 4, &t);
  b.WriteAttribute(ZYAID_DEVICE_TYPE, 4, &t);
  a.WriteAttribute(ZYAID_ADF_STATUS, 4, &s);
  DWORD got = 0;
  b.ReadAttribute(ZYAID_ADF_STATUS, 4, &got);
  EXPECT_EQ(got, ADF_PAPER_JAM);
}

// A reader never sees the passing 0 while the status moves between values.
TEST_F(CoreTest, ScanThreadsAFeederReaderNeverSeesAPassingZero) {
  mfd::g_XpFlag.store(true);
  mfd::MfdATTR writer, reader;
  DWORD t = 28;
  writer.WriteAttribute(ZYAID_DEVICE_TYPE, 4, &t);
  reader.WriteAttribute(ZYAID_DEVICE_TYPE, 4, &t);
  DWORD s = ADF_NO_DOCUMENT;
  writer.WriteAttribute(ZYAID_ADF_STATUS, 4, &s);
  std::atomic<bool> stop{false};
  std::atomic<int> zeros{0}, reads{0};
  std::thread r([&] {
    while (!stop.load()) {
      DWORD got = 0;
      reader.ReadAttribute(ZYAID_ADF_STATUS, 4, &got);
      if (got == 0) ++zeros;
      ++reads;
    }
  });
  const DWORD cycle[] = {ADF_NO_DOCUMENT, ADF_DOCUMENT_READY, ADF_PAPER_JAM, ADF_DOOR_OPEN, ADF_TOO_LONG};
  for (int i = 0; i < 2000 || reads.load() < 100; ++i) writer.WriteAttribute(ZYAID_ADF_STATUS, 4, &cycle[i % 5]);
  stop.store(true);
  r.join();
  EXPECT_EQ(zeros.load(), 0) << "of " << reads.load() << " reads";
}

TEST_F(CoreTest, ChangeTracesOfTheErrorFlagsAndTheFeeder) {
  auto o = Joined();
  struct Case {
    WORD id;
    DWORD from, to;
    const char* trace;  // nullptr: nothing written, nothing traced
  };
  const Case cases[] = {
      {ZYAID_DEV_ERR_FLAGS, 0, 0x110, "Updating - DevErr Flags: -Scan Paper Jam-Scan Doc. Too Long-.\n"},
      {ZYAID_DEV_ERR_FLAGS, 0x110, 0, "Updating - DevErr Flags: <none>.\n"},
      {ZYAID_DEV_ERR_FLAGS, 0, 0x205, "Updating - DevErr Flags: -Paper Jam-Out of Ink-0x200-.\n"},
      {ZYAID_DEV_ERR_FLAGS, 0x20, 0x20, nullptr},
      {ZYAID_SCAN_PAGE_COUNT, 1, 2, ""},
  };
  for (const Case& c : cases) {
    o->WriteAttribute(c.id, 4, &c.from);
    ClearTraces();
    o->UpdateAttribute(c.id, c.to);
    auto t = Traces();
    if (!c.trace) {
      EXPECT_TRUE(t.empty()) << c.from;
    } else if (*c.trace != 0) {
      ASSERT_EQ(t.size(), 1u) << c.to;
      EXPECT_EQ(t[0], c.trace);
    }
    DWORD v = 0;
    o->ReadAttribute(c.id, 4, &v);
    EXPECT_EQ(v, c.to);
  }
  // The feeder's names; 6 is written as a number.
  mfd::g_XpFlag.store(false);
  DWORD type = 28;
  o->WriteAttribute(ZYAID_DEVICE_TYPE, 4, &type);
  o->UpdateAttribute(ZYAID_ADF_STATUS, ADF_NO_DOCUMENT);
  ClearTraces();
  o->UpdateAttribute(ZYAID_ADF_STATUS, ADF_TOO_LONG);
  EXPECT_EQ(TraceCount("Updating - ADF from ADF_NO_DOCUMENT to ADF 0x6.\n"), 1);
}

TEST_F(CoreTest, ScannerStatusBytesGiveTheFeederState) {
  struct Case {
    BYTE feeder;
    DWORD status, state, code, flags;
  };
  const Case cases[] = {
      {0x00, 2, 0x80000001, 6, 0x000}, {0x01, 1, 0x80000001, 1, 0x000}, {0x02, 4, 0x80000002, 2, 0x010},
      {0x04, 5, 0x80000002, 7, 0x030}, {0x08, 6, 0x80000002, 8, 0x100}, {0x0C, 6, 0x80000002, 8, 0x100},
      {0x0F, 6, 0x80000002, 8, 0x100},
  };
  mfd::g_XpFlag.store(false);
  auto o = Joined();
  DWORD type = 28;
  o->WriteAttribute(ZYAID_DEVICE_TYPE, 4, &type);
  WORD t = 0;
  char model[128] = "NS-RK5";
  DWORD flag = 0;
  ASSERT_EQ(o->Wrp()->WrpOrbexOpen("USB001", &t, model, &flag), 0);
  for (const Case& c : cases) {
    fake.feeder = c.feeder;
    ASSERT_TRUE(o->QueryScannerStatus());
    DWORD status = 0, state = 0, code = 0, flags = 0;
    o->ReadAttribute(ZYAID_ADF_STATUS, 4, &status);
    o->ReadAttribute(ZYAID_SCANNER_STATE, 4, &state);
    o->ReadAttribute(ZYAID_SCANNER_STATE_CODE, 4, &code);
    o->ReadAttribute(ZYAID_DEV_ERR_FLAGS, 4, &flags);
    EXPECT_EQ(status, c.status) << int(c.feeder);
    EXPECT_EQ(state, c.state) << int(c.feeder);
    EXPECT_EQ(code, c.code) << int(c.feeder);
    // The jam flag stays through the door-open status (0x04 after 0x02).
    EXPECT_EQ(flags, c.flags) << int(c.feeder);
  }
  fake.statusResult = ORBERR_NO_DEVICE;
  EXPECT_FALSE(o->QueryScannerStatus());
}

TEST_F(CoreTest, TheSerialiserCountsItsOpensAndRefusesOffLine) {
  auto o = Joined();
  mfd::MfdWRP* w = o->Wrp();
  WORD type = 0;
  char model[128] = "NS-RK5";
  DWORD flag = 0;
  EXPECT_EQ(w->WrpOrbexDetailedScan(0), ORBERR_INVALID_HANDLE) << "no session";
  EXPECT_EQ(w->WrpOrbexClose(), ORBERR_INVALID_HANDLE) << "nothing to close";
  EXPECT_EQ(fake.Count("scan") + fake.Count("close"), 0);
  ASSERT_EQ(w->WrpOrbexOpen("USB001", &type, model, &flag), 0);
  ASSERT_EQ(w->WrpOrbexOpen("USB001", &type, model, &flag), 0);
  EXPECT_EQ(fake.Count("open"), 2) << "every open reaches the command set";
  EXPECT_EQ(fake.Count("close"), 1) << "the second session is closed at once";
  EXPECT_EQ(w->OpenCount(), 2);
  EXPECT_EQ(w->WrpOrbexClose(), 0);
  EXPECT_EQ(fake.Count("close"), 1) << "the held session stays";
  EXPECT_EQ(w->WrpOrbexDetailedScan(0), 0);
  w->SetStatusWord(1);
  EXPECT_EQ(w->WrpOrbexDetailedScan(0), ORBERR_INVALID_HANDLE) << "off line";
  EXPECT_EQ(fake.Count("scan"), 1);
  EXPECT_EQ(w->WrpOrbexSetUserClock("04/11/30 09:05"), 0) << "the clock is not a device command";
  EXPECT_EQ(w->WrpOrbexClose(), 0);
  EXPECT_EQ(fake.Count("close"), 2);
  EXPECT_EQ(w->Session(), nullptr);
  EXPECT_EQ(w->WrpOrbexSetUserClock("04/11/30 09:05"), ORBERR_INVALID_HANDLE);
  // Event registration.
  DWORD f = 0;
  BYTE buf[16];
  EXPECT_EQ(w->WrpOrbexUnregisterEvent("USB001"), ORBERR_INVALID_HANDLE);
  ASSERT_EQ(w->WrpOrbexRegisterEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr), 16, buf, "USB001", "m", &f), 0);
  EXPECT_EQ(w->WrpOrbexUnregisterEvent("USB001"), 0);
  EXPECT_EQ(w->WrpOrbexUnregisterEvent("USB001"), ORBERR_INVALID_HANDLE) << "the second";
}

// A scan-job open whose device is not one of ours fails its final check:
// the session it opened is closed and the port's shared objects are given
// back. (The model is not NS-RK5, whose shared section a later test reads
// untouched; so in the next test.)
TEST_F(CoreTest, AFailedFinalCheckOfTheScanJobOpenClosesWhatItOpened) {
  for (WORD type : {DEVICE_NONE, DEVICE_UNKNOWN}) {
    fake.openType = type;
    mfd::MfdScan o;
    WORD t = 7;
    char model[128] = "QD-CHECK";
    DWORD flag = 9;
    EXPECT_EQ(o.OpenDev("USB001", &t, model, &flag, DEVFUNC_SCAN_JOB), MFDERR_NO_DEVICE) << type;
    EXPECT_EQ(t, type) << "the caller learns what answered";
    EXPECT_EQ(fake.sessions, 0) << type;
    EXPECT_EQ(mfd::WrpTable()->Find("USB001"), nullptr) << type;
    EXPECT_EQ(mfd::AttrTable()->Find("USB001"), nullptr) << type;
  }
}

// Without the machine's command mutex (its name is taken by an object of
// another kind) no serialiser is made: the open fails with 6 before any
// command, and opens once the name is free again.
TEST_F(CoreTest, AnOpenWithoutTheCommandMutexFails) {
  HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, "Global\\MfdWRP_Mutex");
  ASSERT_NE(squatter, nullptr);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the name is held already";
  for (WORD function : {DEVFUNC_SCAN_JOB, DEVFUNC_SCAN}) {
    mfd::g_ScanJobPath.store(function == DEVFUNC_SCAN_JOB);
    mfd::MfdScan o;
    WORD t = 0;
    char model[128] = "QD-CHECK";
    DWORD flag = 0;
    EXPECT_EQ(o.OpenDev("USB001", &t, model, &flag, function), MFDERR_OUT_OF_MEMORY) << function;
    EXPECT_EQ(mfd::WrpTable()->Find("USB001"), nullptr) << function;
    EXPECT_EQ(mfd::AttrTable()->Find("USB001"), nullptr) << function;
  }
  EXPECT_EQ(fake.Count("open"), 0) << "no command ran unserialised";
  CloseHandle(squatter);
  mfd::g_ScanJobPath.store(true);
  mfd::MfdScan o;
  WORD t = 0;
  char model[128] = "QD-CHECK";
  DWORD flag = 0;
  EXPECT_EQ(o.OpenDev("USB001", &t, model, &flag, DEVFUNC_SCAN_JOB), 0);
  EXPECT_EQ(o.CloseDev(3), 0);
}

TEST_F(CoreTest, MemoryPartitionsAndResultCopies) {
  auto o = Joined();
  WORD type = 0;
  char model[128] = "x";
  DWORD flag = 0;
  ASSERT_EQ(o->Wrp()->WrpOrbexOpen("USB001", &type, model, &flag), 0);
  EXPECT_EQ(o->ImageMemoryAlloc(1), 0x40000u);
  EXPECT_EQ(o->ImageMemoryAlloc(1), 0x10000u) << "while one is recorded";
  EXPECT_EQ(o->ImageMemoryAlloc(5), 0u);
  EXPECT_EQ(o->ImageMemoryFree(5), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(o->ImageMemoryFree(1), 0);
  EXPECT_EQ(o->ImageMemoryAlloc(1), 0x40000u);
  const BYTE none[1] = {};
  EXPECT_EQ(o->MemoryInit(none, 0), 0);
  EXPECT_EQ(fake.Count("partition 1 262144"), 2);
  EXPECT_EQ(fake.Count("partition 1 65536"), 1);

  struct Case {
    bool buffer;
    WORD size;
    bool lengthOut;
    WORD result;
  };
  const Case cases[] = {
      {true, 8, true, 0}, {true, 16, true, 0}, {true, 7, true, 17}, {true, 4, false, 17}, {false, 8, true, 5}};
  const BYTE record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case& c : cases) {
    BYTE out[16] = {};
    WORD length = 0;
    EXPECT_EQ(mfd::MfdBase::CopyResult(c.buffer ? out : nullptr, c.size, c.lengthOut ? &length : nullptr, record, 8),
              c.result);
    if (c.lengthOut) {
      EXPECT_EQ(length, 8) << "the length is reported also when the copy fails";
    }
    EXPECT_EQ(out[0], c.result == 0 ? 1 : 0);
  }
}

// ---- The event thread ----
class EventThread : public CoreTest {
 protected:
  // Hands the thread one event as the transport does and waits until it is
  // back at its wait: the traces after the event's hold its wake-up and then
  // a wait. Counting waits alone would mistake a thread just started, whose
  // first wait may come after the event was set, for one that has handled
  // the event.
  void Inject(const BYTE bytes[16], bool wait = true) {
    size_t from = Traces().size();
    memcpy(fake.registeredBuffer, bytes, 16);
    SetEvent(fake.registeredEvent);
    if (wait) {
      EXPECT_TRUE(WaitForTraces(from, {"EventStatus Thread..WaitForMultipleObjects..event signalled.\n",
                                       "EventStatus Thread..WaitForMultipleObjects...\n"}))
          << "the event was not handled";
    }
  }
  // Waits until the traces from index `from` on hold `seq` in this order.
  // The limit is only there to end a test that fails; a loaded machine
  // under a sanitizer stays far within it.
  bool WaitForTraces(size_t from, const std::vector<std::string>& seq, int ms = 60000) {
    for (int i = 0; i < ms / 5; ++i) {
      std::vector<std::string> t = Traces();
      size_t next = 0;
      for (size_t k = from; k < t.size() && next < seq.size(); ++k)
        if (t[k] == seq[next]) ++next;
      if (next == seq.size()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool WaitForTrace(const std::string& t, int count, int ms = 60000) {
    for (int i = 0; i < ms / 5; ++i) {
      if (TraceCount(t) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(EventThread, EachEventByteIsActedOn) {
  struct Case {
    BYTE b5, b6, b7;
    BYTE tail;  // bytes 8 to 15, which ask nothing: cleared with the rest
    int opens, statuses, clocks, records;
    const char* why;
  };
  const Case cases[] = {
      {0x00, 0x00, 0x10, 0x00, 0, 0, 0, 1, "button only: a record and no command"},
      {0x08, 0x00, 0x00, 0x00, 1, 0, 1, 0, "clock"},
      {0x00, 0x08, 0x00, 0x00, 1, 1, 0, 0, "status"},
      {0x08, 0x08, 0x10, 0x00, 1, 1, 1, 1, "all three, one session"},
      {0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, "nothing asked for"},
      {0x00, 0x00, 0x10, 0xA5, 0, 0, 0, 1, "button, with bytes 8 to 15 set"},
      {0x00, 0x00, 0x00, 0xFF, 0, 0, 0, 0, "only bytes 8 to 15 set"},
  };
  auto o = OnEventPath("USB001", "Vorel QD 250");
  ASSERT_NE(fake.registeredEvent, nullptr);
  const std::string record = "ScanEvent MailSlot CreateName=\\\\.\\mailslot\\Scanner\\Vorel\\QD\\250.\n";
  for (const Case& c : cases) {
    int opens = fake.Count("open"), statuses = fake.Count("status"), clocks = fake.Count("clock");
    int records = TraceCount(record);
    BYTE bytes[16] = {};
    bytes[5] = c.b5;
    bytes[6] = c.b6;
    bytes[7] = c.b7;
    memset(bytes + 8, c.tail, 8);
    Inject(bytes);
    EXPECT_EQ(fake.Count("open") - opens, c.opens) << c.why;
    EXPECT_EQ(fake.Count("status") - statuses, c.statuses) << c.why;
    EXPECT_EQ(fake.Count("clock") - clocks, c.clocks) << c.why;
    EXPECT_EQ(TraceCount(record) - records, c.records) << c.why << ": one level of the path per word";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(o->EventBuffer()->Bytes[i], 0) << c.why;
  }
  EXPECT_EQ(o->Wrp()->OpenCount(), 1) << "the event's sessions were closed; the object's own is kept";
  // The clock text is the local time, YY/MM/DD HH:MM.
  std::vector<std::string> clocks;
  {
    std::lock_guard<std::mutex> g(fake.mu);
    clocks = fake.clocks;
  }
  ASSERT_FALSE(clocks.empty());
  SYSTEMTIME st;
  GetLocalTime(&st);
  char want[32];
  snprintf(want, sizeof want, "%02d/%02d/%02d %02d:", st.wYear % 100, st.wMonth, st.wDay, st.wHour);
  EXPECT_EQ(clocks.back().size(), 14u);
  EXPECT_EQ(clocks.back().substr(0, 12), std::string(want)) << clocks.back();
  EXPECT_EQ(o->CloseDev(0), 0);
}

TEST_F(EventThread, AnEventThatArrivesWhileOneIsHandledIsServed) {
  auto o = OnEventPath();
  fake.statusDelayMs = 2000;  // a status query that takes its time
  BYTE status[16] = {};
  status[6] = 0x08;
  int before = fake.statusCalls.load();
  Inject(status, false);
  for (int i = 0; i < 1000 && fake.statusCalls.load() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  BYTE button[16] = {};
  button[7] = 0x10;
  Inject(button, false);
  EXPECT_TRUE(WaitForTrace("ScanEvent MailSlot CreateName=\\\\.\\mailslot\\Scanner\\NS-RK5.\n", 1))
      << "the button that came during the status query";
  fake.statusDelayMs = 0;
  o->CloseDev(0);
}

TEST_F(EventThread, OffLineAtTheStartOrDuringService) {
  fake.offlineAtRegister = true;
  mfd::g_ScanJobPath.store(false);
  {
    auto o = std::make_unique<mfd::MfdScan>();
    WORD type = 0;
    char m[128] = "NS-RK5";
    DWORD flag = 0;
    EXPECT_EQ(o->OpenDev("USB001", &type, m, &flag, DEVFUNC_SCAN), MFDERR_OUT_OF_MEMORY);
    EXPECT_EQ(fake.sessions, 0) << "nothing left open";
    EXPECT_EQ(fake.Count("unregister"), 1);
    EXPECT_EQ(mfd::EventTable()->Entries().size(), 0u);
    EXPECT_EQ(mfd::g_OpenDevice.load(), 0);
  }
  fake.offlineAtRegister = false;
  auto o = OnEventPath();
  EXPECT_TRUE(o->Online());
  BYTE off[16] = {'O', 'F', 'F', 'L', 'I', 'N', 'E'};
  memcpy(fake.registeredBuffer, off, 16);
  SetEvent(fake.registeredEvent);
  for (int i = 0; i < 1000 && o->Event()->Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(o->Event()->Running()) << "the thread does not come back";
  EXPECT_FALSE(o->Online());
  EXPECT_EQ(o->DeviceType(), 0);
  DWORD type = 9;
  o->ReadAttribute(ZYAID_DEVICE_TYPE, 4, &type);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(o->Wrp()->WrpOrbexDetailedScan(0), ORBERR_INVALID_HANDLE) << "device commands refused";
  EXPECT_EQ(TraceCount("ScanEvent MailSlot CreateName=\\\\.\\mailslot\\Scanner\\NS-RK5.\n"), 0)
      << "no off-line record on XP";
  o->CloseDev(0);
}

TEST_F(EventThread, AFirstPassThatDoesNotReportInTimeFailsTheOpenAndIsJoined) {
  // The first pass's status query waits (as for another process's command
  // mutex) longer than the open waits for it.
  fake.statusDelayMs = 8000;
  mfd::g_ScanJobPath.store(false);
  auto o = std::make_unique<mfd::MfdScan>();
  WORD type = 0;
  char m[128] = "NS-RK5";
  DWORD flag = 0;
  DWORD start = GetTickCount();
  EXPECT_EQ(o->OpenDev("USB001", &type, m, &flag, DEVFUNC_SCAN), MFDERR_OUT_OF_MEMORY);
  DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 5000u) << "the open waits its 5000 ms";
  EXPECT_LT(took, 20000u) << "and the stop its 5000 ms at most";
  // Normally joined by the stop; on a machine slow enough to outlast the
  // stop's limit, left to end by itself.
  EXPECT_TRUE(WaitForTrace("------------------ > EventStatus Thread..Shutdown.\n", 1)) << "the thread ends";
  EXPECT_EQ(fake.sessions, 0) << "the thread's session was closed";
  int calls = static_cast<int>(fake.Calls().size());
  Sleep(1000);
  EXPECT_EQ(static_cast<int>(fake.Calls().size()), calls) << "no thread is left";
  EXPECT_EQ(mfd::EventTable()->Entries().size(), 0u);
}

// A close made while the closing thread holds the command mutex that the
// event thread waits for: the close leaves the thread after its limit
// instead of waiting for it for ever. In a child, so that a hang fails.
TEST_F(EventThread, ThreadsAThreadInTheCommandMutexIsLeftAfterItsLimit) {
  PROCESS_INFORMATION pi = {};
  ASSERT_EQ(RunChild("stuck", false, &pi), 0);
  DWORD code = 998;
  if (WaitForSingleObject(pi.hProcess, 600000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 998);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 0u) << "998: the close hung; a signal number: the left thread met freed memory";
}

TEST_F(EventThread, ClosesReleaseWhatTheirPortHolds) {
  // Two objects of one port and one of another port of the same type.
  auto a = OnEventPath("USB001");
  auto b = OnEventPath("USB001");
  auto c = OnEventPath("USB002");
  EXPECT_EQ(fake.Count("register"), 1) << "once per device type";
  EXPECT_EQ(a->Event(), b->Event());
  ASSERT_NE(c->Event(), nullptr);
  EXPECT_NE(c->Event(), a->Event());
  EXPECT_EQ(mfd::g_OpenDevice.load(), 3);
  // The first object closes: its registration and its port's event object go.
  EXPECT_EQ(a->CloseDev(0), 0);
  EXPECT_EQ(fake.Count("unregister"), 1);
  EXPECT_EQ(b->Event(), nullptr) << "the port's event object went with its owner";
  ASSERT_NE(c->Event(), nullptr) << "another port's event object is untouched";
  EXPECT_TRUE(c->Event()->Running());
  EXPECT_EQ(b->CloseDev(0), 0);
  // The object without a registration of its own still releases its event object.
  EXPECT_EQ(c->CloseDev(0), 0);
  EXPECT_EQ(mfd::EventTable()->Entries().size(), 0u);
  EXPECT_EQ(fake.sessions, 0);
  EXPECT_EQ(mfd::g_OpenDevice.load(), 0);
  // A failed registration: the thread waits for its stop event only.
  fake.registerResult = ORBERR_RUVO;
  auto d = OnEventPath("USB003");
  ASSERT_NE(d->Event(), nullptr);
  EXPECT_TRUE(d->Event()->Running());
  EXPECT_EQ(d->DeviceEvent(), nullptr);
  EXPECT_EQ(d->CloseDev(0), 0);
  EXPECT_EQ(mfd::EventTable()->Entries().size(), 0u);
}

TEST_F(EventThread, ShutdownStopsThreadsOfObjectsStillOpen) {
  auto a = OnEventPath("USB001");
  auto b = OnEventPath("USB002");
  mfd::DestroyTables();
  EXPECT_EQ(fake.Count("unregister"), 1);
  int calls = static_cast<int>(fake.Calls().size());
  BYTE button[16] = {};
  button[6] = 0x08;
  memcpy(a->EventBuffer()->Bytes, button, 16);
  SetEvent(a->DeviceEvent());
  Sleep(500);
  EXPECT_EQ(static_cast<int>(fake.Calls().size()), calls) << "no thread serves events after the shutdown";
  EXPECT_EQ(a->Attr(), nullptr);
  EXPECT_EQ(a->CloseDev(0), 0) << "a close after the shutdown touches nothing freed";
  EXPECT_EQ(b->CloseDev(0), 0);
  ASSERT_TRUE(mfd::CreateTables());
}

TEST_F(EventThread, TheEleventhCallbackIsRefused) {
  auto o = OnEventPath();
  auto cb = [](LPVOID, DWORD, DWORD) {};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(o->EventFunc(1, cb, nullptr), 0) << i;
  EXPECT_EQ(o->EventFunc(1, cb, nullptr), MFDERR_OUT_OF_RESOURCES);
  EXPECT_EQ(o->EventFunc(1, nullptr, nullptr), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(o->EventFunc(0, nullptr, nullptr), 0);
  EXPECT_EQ(o->Event()->CallbackCount(), 0);
  EXPECT_EQ(o->EventFunc(1, cb, nullptr), 0);
  o->CloseDev(0);
  // The scan-job path has no event object.
  mfd::g_ScanJobPath.store(true);
  auto j = std::make_unique<mfd::MfdScan>();
  WORD type = 0;
  char m[128] = "NS-RK5";
  DWORD flag = 0;
  ASSERT_EQ(j->OpenDev("USB001", &type, m, &flag, DEVFUNC_SCAN_JOB), 0);
  EXPECT_EQ(j->EventFunc(1, cb, nullptr), MFDERR_FNC_NOT_SUPPORTED);
  j->CloseDev(0);
}

// The record the event thread writes, read from a mailslot the test makes
// under the name an event client forms from the same device name.
TEST_F(EventThread, RecordsReachTheMailslotOfTheModel) {
  struct Case {
    const char* model;
    const char* mailslot;
    const char* version;  // of the root
    bool offline;         // an off-line event in place of the button
    bool record;
    DWORD type;
  };
  const Case cases[] = {
      {"Vorel QD 250", "\\\\.\\mailslot\\Scanner\\Vorel\\QD\\250", "xp", false, true, 3},
      {"NS-RK5", "\\\\.\\mailslot\\scanner\\ns-rk5", "xp", false, true, 3},
      {"NS-RK5", "\\\\.\\mailslot\\Scanner\\NS-RK5", "xp", true, false, 0},
      {"NS-RK5", "\\\\.\\mailslot\\Scanner\\NS-RK5", "me", true, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.version);
    std::string out;
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + c.version, &out), 0) << out;
    // A record is waited for (the limit only ends a failing test); the
    // absence of one is read once the thread has ended after the off-line
    // event.
    HANDLE slot = CreateMailslotA(c.mailslot, 8, c.record ? 300000 : 0, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE) << GetLastError();
    auto o = OnEventPath("USB001", c.model);
    BYTE bytes[16] = {};
    if (c.offline)
      memcpy(bytes, "OFFLINE", 7);
    else
      bytes[7] = 0x10;
    memcpy(fake.registeredBuffer, bytes, 16);
    SetEvent(fake.registeredEvent);
    if (!c.record) {
      for (int i = 0; i < 12000 && o->Event()->Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_FALSE(o->Event()->Running()) << "the off-line event ends the thread";
    }
    MailslotEventData rec = {};
    DWORD got = 0;
    BOOL read = ReadFile(slot, &rec, sizeof rec, &got, nullptr);
    EXPECT_EQ(read != FALSE, c.record);
    if (c.record) {
      EXPECT_EQ(got, 8u);
      EXPECT_EQ(rec.EventType, c.type);
      EXPECT_EQ(rec.Flags, DEVICE_QD250) << "the device type the device had";
    }
    o->CloseDev(0);
    CloseHandle(slot);
  }
  // No event client: the record is lost, with its trace.
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("--version xp", &out), 0) << out;
  auto o = OnEventPath("USB001", "Nobody Listens");
  BYTE button[16] = {};
  button[7] = 0x10;
  Inject(button);
  EXPECT_EQ(TraceCount("ScanEvent MailSlot Create Error=2.\n"), 1);
  o->CloseDev(0);
}

TEST_F(EventThread, TheClockTextFollowsTheRootsCalendar) {
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("--clock \"2004-11-30 09:05:00\"", &out), 0) << out;
  auto o = OnEventPath();
  BYTE clock[16] = {};
  clock[5] = 0x08;
  Inject(clock);
  o->CloseDev(0);
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  std::lock_guard<std::mutex> g(fake.mu);
  ASSERT_EQ(fake.clocks.size(), 1u);
  // The root's clock runs on (at this program's pace, minutes pass in
  // seconds): the minute lies between the set one and the present one.
  ASSERT_EQ(fake.clocks[0].size(), 14u);
  EXPECT_EQ(fake.clocks[0].substr(0, 12), "04/11/30 09:") << fake.clocks[0];
  const int minute = atoi(fake.clocks[0].c_str() + 12);
  EXPECT_GE(minute, 5) << fake.clocks[0];
  EXPECT_LE(minute, now.wHour == 9 ? now.wMinute : 59) << fake.clocks[0];
}

TEST_F(CoreTest, TheCommandMutexOfEachSystem) {
  struct Case {
    const char* version;
    const char* name;
  };
  const Case cases[] = {
      {"me", "MfdWRP_Mutex"}, {"98", "MfdWRP_Mutex"}, {"xp", "Global\\MfdWRP_Mutex"}, {"2000", "Global\\MfdWRP_Mutex"}};
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + c.version, &out), 0) << out;
    HANDLE m = mfd::MfdMutexCreate();
    ASSERT_NE(m, nullptr) << c.version;
    HANDLE same = OpenMutexA(SYNCHRONIZE, FALSE, c.name);
    EXPECT_NE(same, nullptr) << c.version << ": " << c.name;
    if (same) CloseHandle(same);
    CloseHandle(m);
  }
}

// Each side is a process of its own, so that both map the sections of
// this test's root.
TEST_F(CoreTest, SharedValuesWrittenInAnotherProcess) {
  struct Case {
    const char* write;
    const char* read;
    int value;
    const char* why;
  };
  const Case cases[] = {
      // Before anything writes NS-RK5's section: a section this process holds
      // keeps what a child wrote, and another model's writer leaves it alone.
      {"type other 28", "readtype rk5", 0, "NS-RK5's section is untouched by another model"},
      {"type rk5 29", "readtype rk5", 29, ".ZYSCAN2: the device type of NS-RK5"},
      {"type other 28", "readtype other", 28, ".ZYSCAN3: any other model"},
      {"adf 2000 4", "readadf 2000", 4, "2000: the feeder status through .ZYSCAN1"},
      {"adf xp 5", "readadf xp", 5, "XP: through the named events"},
      {"adf xp 6", "readadf xp", 6, "XP: through the named events"},
  };
  // This process holds both sections from here on and clears them, so that
  // the first case starts from an untouched section however the test is run.
  mfd::ScanSection(2).store(0);
  mfd::ScanSection(3).store(0);
  for (const Case& c : cases) {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "Global\\DevobjTestRelease");
    PROCESS_INFORMATION writer = {};
    ASSERT_EQ(RunChild(c.write, false, &writer), 0) << c.why;
    // The writer has written once its store is made; give it the time.
    int got = -1;
    for (int i = 0; i < 50 && got != c.value; ++i) {
      Sleep(100);
      got = RunChild(c.read);
    }
    EXPECT_EQ(got, c.value) << c.why;
    SetEvent(release);
    WaitForSingleObject(writer.hProcess, 60000);
    CloseHandle(writer.hProcess);
    CloseHandle(writer.hThread);
    CloseHandle(release);
  }
}

TEST_F(CoreTest, ScanThreadsAReaderInAnotherProcessNeverSeesAPassingZero) {
  for (const char* system : {"xp", "2000"}) {
    // The writer loops until the reader is done (a slow start of either
    // process must not let the writer end first, which frees the section).
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "Global\\DevobjTestRelease");
    PROCESS_INFORMATION writer = {};
    ASSERT_EQ(RunChild(std::string("loop ") + system + " 600000", false, &writer), 0);
    // Reading starts once the writer has stored a status.
    int got = 0;
    for (int i = 0; i < 100 && got == 0; ++i) {
      Sleep(100);
      got = RunChild(std::string("readadf ") + system);
    }
    EXPECT_NE(got, 0) << system << ": the writer is running";
    EXPECT_EQ(RunChild(std::string("count0 ") + system + " 3000"), 0) << system;
    SetEvent(release);
    WaitForSingleObject(writer.hProcess, 60000);
    CloseHandle(writer.hProcess);
    CloseHandle(writer.hThread);
    CloseHandle(release);
  }
}

TEST(ProcessNames, TheProgramPartOfTheCommandLineNamesTheProcess) {
  struct Case {
    const char* commandLine;
    const char* name;
    bool service;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\system32\\svchost.exe -k imgsvc", "WIA", true},
      {"\"C:\\WINDOWS\\system32\\svchost.exe\" -k imgsvc", "WIA", true},
      {"C:\\WINDOWS\\SYSTEM\\STIMON.EXE", "STI", true},
      {"C:\\WINDOWS\\system32\\stisvc.exe", "STI", true},
      {"ZEZEzo.exe", "ZEZEzo", false},
      {"C:\\WINDOWS\\Explorer.EXE", "Explorer", false},
      {"C:\\Program Files\\scan\\scanme.exe /x", "Scanner", false},
      {"prog.exe svchost", "Scanner", false},
      {"\"C:\\svchost dir\\prog.exe\" stisvc", "Scanner", false},
      {"C:\\svchost\\prog.exe", "Scanner", false},
      {"", "Scanner", false},
  };
  for (const Case& c : cases) {
    mfd::ProcessKind k = mfd::ClassifyCommandLine(c.commandLine);
    EXPECT_STREQ(k.name, c.name) << c.commandLine;
    EXPECT_EQ(k.service, c.service) << c.commandLine;
  }
  EXPECT_STREQ(mfd::ClassifyCommandLine(nullptr).name, "Scanner");
}

}  // namespace
