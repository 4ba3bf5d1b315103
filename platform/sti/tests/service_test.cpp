// The still-image service against the test driver and the simulated device.
#include "sti/service.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "devsim/devsim.h"
#include "internal/sysinfo.h"
#include "sti_test_util.h"
#include "win/kernel.h"
#include "win/module.h"

namespace {

using namespace stitest;

// Exercises the service end to end: each test writes device records into the registry, builds a
// Service over them or runs the host program, and checks what was started. Evidence comes from the
// service's own answers, its journal, and the log the test driver writes. The fixture clears the
// records and the driver log before each test and plugs in a simulated device, so exact counts of
// log lines hold. Events arrive on other threads, so those tests wait with a limit. The last test
// judges the host program by its output, exit code and journal.
std::string ReadHostFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class StiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both registry places are cleared, since a record left by an earlier test would be read by
    // the next Service.
    DeleteTree(HKEY_LOCAL_MACHINE, kNtClassKey);
    DeleteTree(HKEY_LOCAL_MACHINE, k9xClassKey);
    RegisterTestUsd();
    unlink((tltest::Root() + "/tlsti_usd.log").c_str());
    // A number per test keeps the journals apart, so a line from another test cannot satisfy a
    // check.
    journal_ = tltest::Root() + "/service-" + std::to_string(++serial_) + ".log";
    unlink(journal_.c_str());
    ASSERT_TRUE(device_.Plug());  // answers as \\.\Usbscan0
  }
  void TearDown() override {
    device_.Unplug();
    // Undone here and not in the test, so it happens even when an ASSERT ends the test early.
    tl::SetIdentityForTesting(nullptr);
  }
  tl::sti::Options Opts() {
    tl::sti::Options o;
    o.journalPath = journal_;
    return o;
  }
  std::string Journal() { return ReadHostFile(journal_); }

  devsim::Device device_;
  std::string journal_;
  static int serial_;
};
int StiServiceTest::serial_ = 0;

// The seven records pass or fail at different stages: reading the record, opening the port,
// creating the class. Only 0000 gets through all of them; 0001 and 0006 have an empty problem text
// because the record itself is sound.
TEST_F(StiServiceTest, InitialisesAnsweringDevicesAndSkipsTheRest) {
  struct Case {
    Record record;
    bool started;
    const char* listed;  // the reason kept for a record that is not used
  } cases[] = {
      {{"0000", "\\\\.\\Usbscan0", kTestUsdClass, {}}, true, ""},
      {{"0001", "\\\\.\\Usbscan7", kTestUsdClass, {}}, false, ""},  // no device there: absent
      {{"0002", nullptr, kTestUsdClass, {}}, false, "no CreateFileName"},
      {{"0003", "\\\\.\\Usbscan0", nullptr, {}}, false, "no USDClass"},
      {{"0004", "\\\\.\\Usbscan0", "7A3D2E10-5B4C-4F6E-8A9B-1C2D3E4F5061", {}}, false, "USDClass does not parse"},
      {{"0005", "C:\\WINDOWS\\win.ini", kTestUsdClass, {}}, false, "CreateFileName is not a device path"},
      {{"0006", "\\\\.\\Usbscan0", "{00000000-0000-0000-0000-0000000000AA}", {}}, false, ""},  // class not registered
  };
  for (const Case& c : cases) AddRecord(kNtClassKey, c.record);
  // A subkey without a record's number for a name; the count of 7 below shows it is passed over.
  HKEY other = CreateKey(HKEY_LOCAL_MACHINE, std::string(kNtClassKey) + "\\Properties");  // not a device
  RegCloseKey(other);

  tl::sti::Service service(Opts());
  ASSERT_EQ(service.Records().size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    const tl::sti::DeviceRecord& r = service.Records()[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.name, cases[i].record.name);
    EXPECT_EQ(r.problem, cases[i].listed);
    // Find looks among started devices, so an unstarted record gives null though it is listed in
    // Records().
    EXPECT_EQ(service.Find(r.index) != nullptr, cases[i].started);
  }
  EXPECT_TRUE(service.Records()[0].answering);
  EXPECT_FALSE(service.Records()[1].answering);
  ASSERT_EQ(service.Devices().size(), 1u);
  tl::sti::Device* d = service.Find(-1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Record().friendlyName, "Test scanner 0000");

  // Created aggregated in the service's object, initialised with the
  // record's port (a buffer too short for it refused), the service's open
  // mode, version 2 and the record's key.
  HMODULE usd = GetModuleHandleA("tlsti_usd.dll");
  ASSERT_NE(usd, nullptr);
  auto lastOuter = reinterpret_cast<TlTestUsdLastOuterFn>(GetProcAddress(usd, "TlTestUsdLastOuter"));
  ASSERT_NE(lastOuter, nullptr);
  EXPECT_EQ(lastOuter(), d->Outer());
  std::string usdLog = UsdJournal();
  // 0x8007000E is E_OUTOFMEMORY: the port is 12 characters and needs 13 with its terminator, while
  // the driver's second try offers 4.
  EXPECT_NE(usdLog.find("Initialize port=\\\\.\\Usbscan0 short=0x8007000E mode=1 version=2 product=P0000 "
                        "aggregated=1 -> 0x00000000"),
            std::string::npos)
      << usdLog;
  EXPECT_EQ(Count(usdLog, "Initialize"), 1);  // record 0006's class never reached a driver
  // The outer object answers the driver's interfaces through the inner unknown.
  IStiUSD* viaOuter = nullptr;
  ASSERT_EQ(d->Outer()->QueryInterface(IID_IStiUSD, reinterpret_cast<void**>(&viaOuter)), S_OK);
  EXPECT_EQ(viaOuter, d->Usd());
  viaOuter->Release();

  std::string log = Journal();
  EXPECT_NE(log.find("device 0001 absent: \\\\.\\Usbscan7 does not open"), std::string::npos) << log;
  EXPECT_NE(log.find("device 0002 skipped: no CreateFileName"), std::string::npos);
  EXPECT_NE(log.find("device 0004 skipped: USDClass does not parse"), std::string::npos);
  EXPECT_NE(log.find("device 0006: create {00000000-0000-0000-0000-0000000000AA} -> 0x80040154"), std::string::npos);
  EXPECT_NE(log.find("device 0000 log type 1 code 0x00000000: test driver initialised"), std::string::npos);
  EXPECT_EQ(log.find("Properties"), std::string::npos);
}

TEST_F(StiServiceTest, RecordsFollowTheRootsVersion) {
  tl::Identity me;
  ASSERT_TRUE(tl::ApplyVersionName("me", &me));
  tl::SetIdentityForTesting(&me);
  AddRecord(kNtClassKey, {"0000", "\\\\.\\Usbscan0", kTestUsdClass, {}});  // the NT place is not read on Me
  // Different names in the two places show which one was read.
  AddRecord(k9xClassKey, {"0003", "\\\\.\\Usbscan0", kTestUsdClass, {}});
  tl::sti::Service service(Opts());
  ASSERT_EQ(service.Records().size(), 1u);
  EXPECT_EQ(service.Records()[0].name, "0003");
  EXPECT_EQ(service.Devices().size(), 1u);
}

TEST_F(StiServiceTest, NotificationGivesEachEventOnce) {
  AddRecord(kNtClassKey, {"0000", "\\\\.\\Usbscan0", kTestUsdClass, {{"Notifications", 1}}});
  tl::sti::Service service(Opts());
  tl::sti::Device* d = service.Find(0);
  ASSERT_NE(d, nullptr);
  // GetModuleHandleA only finds a module that is already loaded; the service keeps this one loaded
  // while its driver lives.
  auto raise = reinterpret_cast<TlTestUsdRaiseFn>(GetProcAddress(GetModuleHandleA("tlsti_usd.dll"), "TlTestUsdRaise"));
  ASSERT_NE(raise, nullptr);
  GUID g;
  raise(nullptr);  // a signal without an event: journalled, nothing handed on
  const std::string ignored = "device 0000: signalled without an event (0x80070103), ignored";
  // The journal line comes from the device's thread, so the test polls: 500 tries with 10 ms
  // between them give it about 5 seconds.
  for (int i = 0; i < 500 && Count(Journal(), ignored) == 0; ++i) usleep(10000);
  EXPECT_FALSE(d->TakeEvent(100, &g));
  raise(&GUID_TlTestUsdEvent);
  ASSERT_TRUE(d->TakeEvent(100000, &g));
  EXPECT_TRUE(IsEqualGUID(g, GUID_TlTestUsdEvent));
  EXPECT_FALSE(d->TakeEvent(100, &g));  // one signal, one event
  std::string log = Journal();
  EXPECT_EQ(Count(log, "event {7A3D2E11-5B4C-4F6E-8A9B-1C2D3E4F5061} device 0000"), 1) << log;
  EXPECT_EQ(Count(log, ignored), 1) << log;
}

TEST_F(StiServiceTest, TheEventHandlerSeesEveryEvent) {
  AddRecord(kNtClassKey, {"0000", "\\\\.\\Usbscan0", kTestUsdClass, {{"Notifications", 1}, {"EventAfterMs", 100}}});
  // Manual-reset, so it stays set however late the test begins to wait.
  HANDLE seen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  GUID got = GUID_NULL;
  tl::sti::Options o = Opts();
  o.onEvent = [&](tl::sti::Device*, const GUID& g) {
    // Written before SetEvent and read after the wait, so the two threads do not touch got
    // together.
    got = g;
    SetEvent(seen);
  };
  tl::sti::Service service(o);
  ASSERT_EQ(WaitForSingleObject(seen, 100000), WAIT_OBJECT_0);  // scaled: a second of real time
  EXPECT_TRUE(IsEqualGUID(got, GUID_TlTestUsdEvent));
  // Joins the event thread before seen is closed; the handler still refers to seen and got until
  // then.
  service.Shutdown();
  CloseHandle(seen);
}

TEST_F(StiServiceTest, ClientsTakeTheLockInTurn) {
  AddRecord(kNtClassKey, {"0000", "\\\\.\\Usbscan0", kTestUsdClass, {}});
  tl::sti::Service service(Opts());
  tl::sti::Device* d = service.Find(0);
  ASSERT_NE(d, nullptr);
  IStiDevice* first = d->NewClient();
  IStiDevice* second = d->NewClient();
  ASSERT_EQ(first->LockDevice(100), S_OK);
  EXPECT_EQ(first->LockDevice(100), S_OK);  // the holder may lock again
  DWORD start = GetTickCount();
  EXPECT_EQ(second->LockDevice(100), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited, 100u);   // not too early
  EXPECT_LT(waited, 3000u);  // not too late
  EXPECT_EQ(second->UnLockDevice(), HRESULT_FROM_WIN32(ERROR_NOT_LOCKED));
  EXPECT_EQ(first->UnLockDevice(), S_OK);
  EXPECT_EQ(second->LockDevice(100), HRESULT_FROM_WIN32(ERROR_TIMEOUT));  // still held once more
  EXPECT_EQ(first->UnLockDevice(), S_OK);
  EXPECT_EQ(second->LockDevice(100), S_OK);
  // A client that goes away holding the device gives it back.
  second->Release();
  // Succeeds only if second's destructor signalled the lock event, as second never unlocked by
  // itself.
  EXPECT_EQ(first->LockDevice(100), S_OK);
  EXPECT_EQ(first->UnLockDevice(), S_OK);
  std::string usdLog = UsdJournal();
  // The three holdings are first's nested pair, second's, and first's last one. The arrow in the
  // text keeps UnLockDevice lines out of this count.
  EXPECT_EQ(Count(usdLog, "LockDevice -> 0x00000000"), 3) << usdLog;  // once per holding, not per nested call
  EXPECT_EQ(Count(usdLog, "UnLockDevice"), 3);
  // The calls the service hands to the driver unchanged.
  STI_DEVICE_STATUS st = {sizeof st, STI_DEVSTATUS_ONLINE_STATE};
  EXPECT_EQ(first->GetStatus(&st), S_OK);
  EXPECT_EQ(st.dwOnlineState, 1u);
  DWORD actual = 0;
  // The driver answers code plus one, so 4123 shows that the code went in and the result came
  // back.
  EXPECT_EQ(first->Escape(4122, nullptr, 0, nullptr, 0, &actual), S_OK);
  EXPECT_EQ(actual, 4123u);
  STI_DEV_CAPS caps = {};
  EXPECT_EQ(first->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(first->RawReadData(nullptr, nullptr, nullptr), E_NOTIMPL);
  first->Release();
}

TEST_F(StiServiceTest, ADriversLockFailureGivesTheServicesLockBack) {
  // 0x80070021 is ERROR_LOCK_VIOLATION (33) as an HRESULT; the service attaches no meaning to the
  // value and passes it on as it is.
  AddRecord(kNtClassKey, {"0000", "\\\\.\\Usbscan0", kTestUsdClass, {{"FailLock", 0x80070021}}});
  tl::sti::Service service(Opts());
  tl::sti::Device* d = service.Find(0);
  ASSERT_NE(d, nullptr);
  IStiDevice* a = d->NewClient();
  IStiDevice* b = d->NewClient();
  EXPECT_EQ(a->LockDevice(100), static_cast<HRESULT>(0x80070021));
  // Had the service kept its lock, b would time out; it reaches the driver instead.
  EXPECT_EQ(b->LockDevice(100), static_cast<HRESULT>(0x80070021));
  // The failed lock cleared the holder, so this client is refused by the service before the driver
  // is called.
  EXPECT_EQ(a->UnLockDevice(), HRESULT_FROM_WIN32(ERROR_NOT_LOCKED));
  a->Release();
  b->Release();
}

TEST_F(StiServiceTest, ShutdownStopsNotificationBeforeTheRelease) {
  AddRecord(kNtClassKey, {"0000", "\\\\.\\Usbscan0", kTestUsdClass, {{"Notifications", 1}}});
  IStiDevice* late = nullptr;
  {
    tl::sti::Service service(Opts());
    ASSERT_NE(service.Find(0), nullptr);
    late = service.Find(0)->NewClient();
    EXPECT_EQ(TlCoLoadedServerCount(), 1u);
  }
  std::string usdLog = UsdJournal();
  size_t stop = usdLog.find("SetNotificationHandle(NULL)");
  size_t gone = usdLog.find("destroy");
  ASSERT_NE(stop, std::string::npos) << usdLog;
  ASSERT_NE(gone, std::string::npos) << usdLog;
  EXPECT_LT(stop, gone);
  // Shutdown can free the module although late is alive, because a client holds the core and not a
  // driver object.
  EXPECT_EQ(TlCoLoadedServerCount(), 0u);  // the unused driver module was freed
  EXPECT_EQ(GetModuleHandleA("tlsti_usd.dll"), nullptr);
  // A client that outlives the service answers without reaching a driver.
  STI_DEVICE_STATUS st = {sizeof st, STI_DEVSTATUS_ONLINE_STATE};
  EXPECT_EQ(late->GetStatus(&st), E_FAIL);
  // E_FAIL and not a timeout: the check for a live driver comes ahead of the wait.
  EXPECT_EQ(late->LockDevice(10), E_FAIL);
  late->Release();
  EXPECT_NE(Journal().find("device 0000: driver released"), std::string::npos);
}

TEST_F(StiServiceTest, AFailingInitializeReleasesTheDriver) {
  AddRecord(kNtClassKey, {"0000", "\\\\.\\Usbscan0", kTestUsdClass, {{"FailInitialize", 0x80004005}}});
  tl::sti::Service service(Opts());
  EXPECT_TRUE(service.Devices().empty());
  // Start releases the driver and the device's destructor runs Release again; a single line shows
  // that the second run finds nothing.
  EXPECT_EQ(Count(UsdJournal(), "destroy"), 1);
  std::string log = Journal();
  EXPECT_NE(log.find("device 0000: Initialize \\\\.\\Usbscan0 -> 0x80004005"), std::string::npos) << log;
  EXPECT_NE(log.find("device 0000 skipped: its driver did not start"), std::string::npos);
}

// ---- the host program ----

struct HostRun {
  int exitCode;
  std::string out;
};

HostRun RunStisvc(const std::string& args) {
  std::string cmd = tltest::Program("stisvc") + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  // -1 stays the answer when popen fails, and is also given when the program did not exit
  // normally, so it matches none of the expected codes.
  HostRun r{-1, {}};
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST_F(StiServiceTest, HostProgramRunsItsSteps) {
  AddRecord(
      kNtClassKey,
      {"0000", "\\\\.\\Usbscan0", kTestUsdClass, {{"Notifications", 1}, {"EventAfterMs", 300}, {"FailEscape", 77}}});
  // A second, unusable record lets --device 1 name a listed record with no device behind it.
  AddRecord(kNtClassKey, {"0001", nullptr, kTestUsdClass, {}});
  // A failing step does not stop the next: escape=77 fails, reset still answers, and the exit code
  // is 1. 0x8007009E is ERROR_NOT_LOCKED (158), the answer to an unlock without a lock before it.
  struct Case {
    std::string args;
    int exitCode;
    std::vector<std::string> lines;
  } cases[] = {
      {"list",
       0,
       {"ready\n", "0000 port=\\\\.\\Usbscan0 class=" + std::string(kTestUsdClass) + " answering\n",
        "0001 port= class=" + std::string(kTestUsdClass) + " skipped: no CreateFileName\n", "list -> 0x00000000\n"}},
      {"status lock=1000 escape=5 unlock wait-event=30",
       0,
       {"status: online=1 events=1 -> 0x00000000\n", "lock=1000: -> 0x00000000\n", "escape=5: actual=6 -> 0x00000000\n",
        "unlock: -> 0x00000000\n", "wait-event=30: {7A3D2E11-5B4C-4F6E-8A9B-1C2D3E4F5061} -> 0x00000000\n"}},
      {"escape=77 reset", 1, {"escape=77: actual=78 -> 0x80004005\n", "reset: -> 0x00000000\n"}},
      {"--device 1 status", 1, {"status: no device -> 0x80004005\n"}},
      {"unlock", 1, {"unlock: -> 0x8007009E\n"}},
      {"frobnicate", 1, {"stisvc: unknown step frobnicate\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string journal = tltest::Root() + "/stisvc-run.log";
    // Every case uses this one path, so the previous run's lines must go first.
    unlink(journal.c_str());
    HostRun r = RunStisvc("--journal " + journal + " " + c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    if (c.args != "frobnicate") {
      std::string log = ReadHostFile(journal);
      EXPECT_NE(log.find("device 0000: Initialize \\\\.\\Usbscan0 -> 0x00000000"), std::string::npos) << log;
      EXPECT_NE(log.find("device 0001 skipped: no CreateFileName"), std::string::npos) << log;
      // Shutdown writes this line as its last act, so it shows that the host took the service down
      // before it exited.
      EXPECT_NE(log.find("service stopped"), std::string::npos) << log;
    }
  }
}

}  // namespace
