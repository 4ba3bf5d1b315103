// The transport's USB port against the simulated device: both builds loaded
// by name and bound by ordinal, as the command set binds them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "internal/sysinfo.h"
#include "tltest.h"
#include "usbio/published.h"
#include "windows.h"
#include "zytrans.h"

namespace {

using devsim::FaultKind;

// The transport's waits (3000 ms after a write piece, 2500 ms after a read)
// run at a tenth: long enough for a loaded machine, short for a test.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

const char kDevList[] =
    "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
    "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
    "[Supported Ports]\r\nPort1=USB\r\n";

// The ten exports of one build.
struct Transport {
  HMODULE module = nullptr;
  PFN_ZyTransInitialize Initialize;
  PFN_ZyTransShutdown Shutdown;
  PFN_ZyTransOpenPort OpenPort;
  PFN_ZyTransClosePort ClosePort;
  PFN_ZyTransGetDeviceId GetDeviceId;
  PFN_ZyTransServiceRequest ServiceRequest;
  PFN_ZyTransPRBRequest PRBRequest;
  PFN_ZyTransFaxRegisterEvent FaxRegisterEvent;
  PFN_ZyTransFaxUnregisterEvent FaxUnregisterEvent;
  PFN_ZyTransScanRegisterEvent ScanRegisterEvent;
  PFN_ZyTransScanUnregisterEvent ScanUnregisterEvent;

  template <class F>
  void Bind(F* f, WORD ordinal) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
    ASSERT_NE(*f, nullptr) << "ordinal " << ordinal;
  }

  void Load(const char* name) {
    module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr) << name << " error " << GetLastError();
    Bind(&Initialize, ZYTRANS_ORD_Initialize);
    Bind(&Shutdown, ZYTRANS_ORD_Shutdown);
    Bind(&OpenPort, ZYTRANS_ORD_OpenPort);
    Bind(&ClosePort, ZYTRANS_ORD_ClosePort);
    Bind(&GetDeviceId, ZYTRANS_ORD_GetDeviceId);
    Bind(&ServiceRequest, ZYTRANS_ORD_ServiceRequest);
    Bind(&PRBRequest, ZYTRANS_ORD_PRBRequest);
    Bind(&FaxRegisterEvent, ZYTRANS_ORD_RegisterEvent);
    Bind(&FaxUnregisterEvent, ZYTRANS_ORD_UnregisterEvent);
    Bind(&ScanRegisterEvent, ZYTRANS_ORD_RegisterEvent);
    Bind(&ScanUnregisterEvent, ZYTRANS_ORD_UnregisterEvent);
  }
};

// A PRB of the command set's form: up to six entries.
struct Block {
  std::vector<BYTE> mem = std::vector<BYTE>(PrbBlockSize(6) + 8, 0);
  PRB* prb = reinterpret_cast<PRB*>(mem.data());
  std::vector<std::vector<BYTE>> data;
  Block() {
    prb->Service = PRB_SVC_TRANSFER;
    prb->Flags = 1;
    data.reserve(6);
  }
  PRB_ENTRY* Add(WORD type, std::vector<BYTE> bytes) {
    data.push_back(std::move(bytes));
    PRB_ENTRY* e = PrbEntry(prb, prb->EntryCount++);
    e->Type = type;
    e->Data = data.back().data();
    e->Length = static_cast<DWORD>(data.back().size());
    return e;
  }
  PRB_ENTRY* Entry(int i) { return PrbEntry(prb, i); }
};

class UsbPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
    ASSERT_TRUE(dev.Plug());
    dev.SetHandler([this](const devsim::Exchange& ex) {
      exchanges.push_back(ex);
      return devsim::Reply{{0x00, 0x01, 0x42}};
    });
  }

  void Open(Transport& t, const char* port, const char* model, ZYTRANS_HANDLE* h, WORD expect = 0) {
    WORD type = 0;
    DWORD flag = 7;
    char name[128];
    strcpy(name, model);
    ASSERT_EQ(t.OpenPort(port, 0, &type, name, h, &flag), expect);
    if (expect == 0) {
      EXPECT_EQ(type, 28);
      EXPECT_EQ(flag, 1u);
    }
  }

  devsim::Device dev{devsim::Options{devsim::Model::QD250, "USBT1", 0}};
  std::vector<devsim::Exchange> exchanges;
};

TEST_F(UsbPortTest, OpeningOnePortNameTwiceSharesOnePort) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ASSERT_EQ(fax.Initialize(), 0);
  ZYTRANS_HANDLE h1 = nullptr, h2 = nullptr;
  Open(fax, "USB001", "QD250", &h1);
  WORD type = 0;
  DWORD flag = 9;
  char model[128] = "anything";
  ASSERT_EQ(fax.OpenPort("USB001", 0, &type, model, &h2, &flag), 0);
  EXPECT_EQ(h2, h1);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(type, 28);
  EXPECT_STREQ(model, "QD250");
  EXPECT_EQ(fax.ClosePort(h1), 0);
  // Still open through its second reference.
  BYTE id[128];
  DWORD count = 0;
  EXPECT_EQ(fax.GetDeviceId(h1, id, sizeof id, &count), 0);
  EXPECT_NE(std::string(reinterpret_cast<char*>(id) + 2, count - 2).find("MDL:QD250 FAX;"), std::string::npos);
  EXPECT_EQ(fax.ClosePort(h2), 0);
  // Gone: handles are checked against the table.
  EXPECT_EQ(fax.GetDeviceId(h1, id, sizeof id, &count), ZYTRANS_ERR_INVALID_PARAMETER);
  EXPECT_EQ(fax.ClosePort(h1), 0);
  EXPECT_EQ(fax.Shutdown(), 0);
}

TEST_F(UsbPortTest, OpenRefusesBadArgumentsAndAbsentModels) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h = nullptr;
  WORD type;
  DWORD flag;
  char model[128] = "QD250";
  EXPECT_EQ(fax.OpenPort("USB001", 0, &type, nullptr, &h, &flag), ZYTRANS_ERR_INVALID_PARAMETER);
  EXPECT_EQ(fax.OpenPort(nullptr, 0, &type, model, &h, &flag), ZYTRANS_ERR_INVALID_PARAMETER);
  std::string longName = "USB" + std::string(200, 'X');
  EXPECT_EQ(fax.OpenPort(longName.c_str(), 0, &type, model, &h, &flag), ZYTRANS_ERR_INVALID_PARAMETER);
  // The fax build does not map NS-RD5, and no QD210 is attached.
  strcpy(model, "NS-RD5");
  EXPECT_EQ(fax.OpenPort("USB001", 0, &type, model, &h, &flag), ZYTRANS_ERR_NOT_OPEN);
  strcpy(model, "QD210");
  EXPECT_EQ(fax.OpenPort("USB001", 0, &type, model, &h, &flag), ZYTRANS_ERR_NOT_OPEN);
  // Requests on a handle never opened.
  Block b;
  EXPECT_EQ(fax.PRBRequest(reinterpret_cast<ZYTRANS_HANDLE>(0x1234), b.prb, 0), ZYTRANS_ERR_INVALID_PARAMETER);
  // The device unplugged: nothing to open.
  dev.Unplug();
  strcpy(model, "QD250");
  EXPECT_EQ(fax.OpenPort("USB001", 0, &type, model, &h, &flag), ZYTRANS_ERR_NOT_OPEN);
  fax.Shutdown();
}

TEST_F(UsbPortTest, RequestGathersWritesSendsThemThenReads) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  Block b;
  PRB_ENTRY* w1 = b.Add(PRBT_CMD_WRITE, std::vector<BYTE>(10, 0xA1));
  PRB_ENTRY* w2 = b.Add(PRBT_CMD_WRITE, std::vector<BYTE>(14, 0xB2));
  PRB_ENTRY* r = b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
  ASSERT_EQ(fax.PRBRequest(h, b.prb, 0), 0);
  EXPECT_EQ(b.prb->Done, 1);
  EXPECT_EQ(w1->Transferred + 0u, 10u);
  EXPECT_EQ(w2->Transferred + 0u, 14u);
  EXPECT_EQ(r->Transferred + 0u, 2u);
  EXPECT_EQ(b.data[2], (std::vector<BYTE>{0x00, 0x01}));
  EXPECT_EQ(dev.GetStats().writeSizes, (std::vector<uint32_t>{24}));
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].iface, devsim::kFax) << "the fax build finds the fax function's path";
  EXPECT_EQ(exchanges[0].request.size(), 24u);
  EXPECT_EQ(exchanges[0].request[10], 0xB2);
  fax.Shutdown();
}

// A request that only writes opens the device path, sends its bytes and
// closes it again; the device keeps them, and they lead the next exchange.
TEST_F(UsbPortTest, WriteOnlyRequestLeadsTheNextExchange) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  BYTE cmd[3] = {0xC1, 0xC2, 0xC3};
  ASSERT_EQ(fax.ServiceRequest(h, PRB_SVC_TRANSFER, PRBT_CMD_WRITE, 1, cmd, 3, 0), 0);
  EXPECT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.connections == 0; })) << "the path was closed";
  EXPECT_TRUE(exchanges.empty());
  Block b;
  b.Add(PRBT_CMD_WRITE, {0xD1});
  b.Add(PRBT_CMD_READ, std::vector<BYTE>(4, 0));
  ASSERT_EQ(fax.PRBRequest(h, b.prb, 0), 0);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].request, (std::vector<uint8_t>{0xC1, 0xC2, 0xC3, 0xD1}));
  fax.Shutdown();
}

TEST_F(UsbPortTest, LargeRequestsGoOutInPiecesOf64KiB) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  Block b;
  b.Add(PRBT_CMD_WRITE, std::vector<BYTE>(100000, 1));
  b.Add(PRBT_CMD_WRITE, std::vector<BYTE>(50000, 2));
  b.Add(PRBT_CMD_READ, std::vector<BYTE>(4, 0));
  ASSERT_EQ(fax.PRBRequest(h, b.prb, 0), 0);
  EXPECT_EQ(dev.GetStats().writeSizes, (std::vector<uint32_t>{65536, 65536, 18928}));
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].request.size(), 150000u);
  fax.Shutdown();
}

TEST_F(UsbPortTest, EdgeRequests) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  {  // No entries: done.
    Block b;
    EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), 0);
    EXPECT_EQ(b.prb->Done, 1);
  }
  {  // A read that completes with 0 bytes.
    dev.SetHandler([](const devsim::Exchange&) { return devsim::Reply{}; });
    Block b;
    b.Add(PRBT_CMD_WRITE, {1, 2});
    PRB_ENTRY* r = b.Add(PRBT_CMD_READ, std::vector<BYTE>(8, 0));
    EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), 0);
    EXPECT_EQ(b.prb->Done, 1);
    EXPECT_EQ(r->Transferred + 0u, 0u);
  }
  {  // An entry of type 3 fails the request; the entries after it still run.
    Block b;
    b.Add(PRBT_CMD_READ_DEVICE_ID, std::vector<BYTE>(256, 0));
    b.Add(PRBT_CMD_WRITE, {7});
    PRB_ENTRY* r = b.Add(PRBT_CMD_READ, std::vector<BYTE>(8, 0));
    r->Transferred = 99;
    EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), ZYTRANS_ERR_BAD_COMMAND);
    EXPECT_EQ(b.prb->Done, 0);
    EXPECT_EQ(r->Transferred + 0u, 0u);
    EXPECT_EQ(b.prb->CurrentEntry, 2);
  }
  {  // Write entries after the last read are sent too.
    uint32_t before = static_cast<uint32_t>(dev.GetStats().writeSizes.size());
    Block b;
    b.Add(PRBT_CMD_WRITE, {1});
    b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
    b.Add(PRBT_CMD_WRITE, {5, 6, 7});
    EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), 0);
    auto sizes = dev.GetStats().writeSizes;
    ASSERT_EQ(sizes.size(), before + 2);
    EXPECT_EQ(sizes.back(), 3u);
  }
  // One-entry service requests: services other than the transfer ones are refused.
  EXPECT_EQ(fax.ServiceRequest(h, PRB_SVC_OPEN, PRBT_CMD_WRITE, 1, nullptr, 0, 0), ZYTRANS_ERR_SERVICE_NOT_SUPPORTED);
  BYTE buf[4] = {};
  EXPECT_EQ(fax.ServiceRequest(h, PRB_SVC_TRANSFER_C118, PRBT_CMD_READ, 1, buf, 4, 0), 0);
  fax.Shutdown();
}

TEST_F(UsbPortTest, FailedAndShortWritesAnswer8AndRecordWhatWasSent) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  struct Case {
    FaultKind kind;
    uint32_t count;
    DWORD sent1, sent2;
  } cases[] = {{FaultKind::ShortWrite, 12, 10, 2}, {FaultKind::ShortWrite, 4, 4, 0}, {FaultKind::FailWrite, 0, 0, 0}};
  for (const Case& c : cases) {
    exchanges.clear();
    dev.ScriptFault({c.kind, c.count});
    Block b;
    PRB_ENTRY* w1 = b.Add(PRBT_CMD_WRITE, std::vector<BYTE>(10, 1));
    PRB_ENTRY* w2 = b.Add(PRBT_CMD_WRITE, std::vector<BYTE>(14, 2));
    PRB_ENTRY* r = b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
    EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), ZYTRANS_ERR_BAD_COMMAND);
    EXPECT_EQ(b.prb->Done, 0);
    EXPECT_EQ(w1->Transferred + 0u, c.sent1);
    EXPECT_EQ(w2->Transferred + 0u, c.sent2);
    EXPECT_EQ(r->Transferred + 0u, 0u);
    EXPECT_TRUE(exchanges.empty()) << "the read of a failed write is skipped";
  }
  // An error stays, whatever a later read does.
  dev.ScriptFault({FaultKind::FailWrite});
  Block b;
  b.Add(PRBT_CMD_WRITE, {1});
  b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
  b.Add(PRBT_CMD_WRITE, {2});
  PRB_ENTRY* r2 = b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
  EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), ZYTRANS_ERR_BAD_COMMAND);
  EXPECT_EQ(r2->Transferred + 0u, 2u);
  fax.Shutdown();
}

TEST_F(UsbPortTest, SilentDeviceTimesOutWithTheCurrentEntry) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  struct Case {
    FaultKind kind;
    int entry;
  } cases[] = {{FaultKind::SilentRead, 2}, {FaultKind::SilentWrite, 2}};
  for (const Case& c : cases) {
    dev.ScriptFault({c.kind});
    Block b;
    b.Add(PRBT_CMD_WRITE, {1, 2, 3});
    b.Add(PRBT_CMD_WRITE, {4});
    PRB_ENTRY* r = b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
    b.Add(PRBT_CMD_WRITE, {9});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), ZYTRANS_ERR_TIMEOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 2000) << "the scaled clock makes the waits short";
    EXPECT_EQ(b.prb->Done, 0);
    EXPECT_EQ(b.prb->CurrentEntry, c.entry);
    EXPECT_EQ(r->Transferred + 0u, 0u);
  }
  // The port still works after a time-out.
  Block b;
  b.Add(PRBT_CMD_WRITE, {1});
  b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
  EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), 0);
  fax.Shutdown();
}

TEST_F(UsbPortTest, FaxEventsReachTheClientAndOfflineComesOnce) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  BYTE data[16] = {};
  ASSERT_EQ(fax.FaxRegisterEvent(h, ev, 16, data, 0), 0);
  EXPECT_EQ(fax.FaxRegisterEvent(h, ev, 16, data, 0), ZYTRANS_ERR_NOT_OPEN) << "one registration per port";
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  dev.InjectScanButton();
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(data[7], 0x10);
  dev.InjectStatusChange();
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(data[6], 0x08);
  EXPECT_EQ(fax.FaxUnregisterEvent(h), 0);
  EXPECT_EQ(memcmp(data, "OFFLINE\0", 8), 0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 50), static_cast<DWORD>(WAIT_TIMEOUT)) << "OFFLINE is posted once";
  fax.ClosePort(h);
  CloseHandle(ev);
  fax.Shutdown();
}

TEST_F(UsbPortTest, UnpluggingEndsTheEventThreadWithOneOffline) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  BYTE data[16] = {};
  ASSERT_EQ(fax.FaxRegisterEvent(h, ev, 16, data, 0), 0);
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  dev.Unplug();
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(memcmp(data, "OFFLINE", 7), 0);
  EXPECT_EQ(fax.FaxUnregisterEvent(h), 0);
  EXPECT_EQ(WaitForSingleObject(ev, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  // A registration while the device is gone ends at once with OFFLINE.
  memset(data, 0, sizeof data);
  ASSERT_EQ(fax.FaxRegisterEvent(h, ev, 16, data, 0), 0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(memcmp(data, "OFFLINE", 7), 0);
  // Shutdown with a registration still there stops its thread first.
  EXPECT_EQ(fax.Shutdown(), 0);
  CloseHandle(ev);
}

TEST_F(UsbPortTest, ScannerBuildOpensTheStillImagePathAndRegistersByName) {
  Transport scan;
  scan.Load("scantrans.dll");
  ZYTRANS_HANDLE h;
  Open(scan, "\\\\.\\Usbscan0", "NS-RK5", &h);
  Block b;
  b.Add(PRBT_CMD_WRITE, {1, 2});
  b.Add(PRBT_CMD_READ, std::vector<BYTE>(3, 0));
  ASSERT_EQ(scan.PRBRequest(h, b.prb, 0), 0);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].iface, devsim::kScanner);
  // The scanner build's port has no event slots; registration goes by name.
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  BYTE data[16] = {};
  ZYTRANS_EVENT_HANDLE eh = nullptr;
  DWORD flag = 0;
  ASSERT_EQ(scan.ScanRegisterEvent(ev, 16, data, &eh, "Usbscan0", "NS-RK5", &flag), 0);
  EXPECT_EQ(flag, 1u);
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  dev.InjectScanButton();
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(data[7], 0x10);
  EXPECT_EQ(scan.ScanUnregisterEvent(reinterpret_cast<ZYTRANS_EVENT_HANDLE>(0x99), "Usbscan0"),
            ZYTRANS_ERR_INVALID_PARAMETER);
  EXPECT_EQ(scan.ScanUnregisterEvent(eh, "Usbscan0"), 0);
  EXPECT_EQ(memcmp(data, "OFFLINE", 7), 0);
  EXPECT_EQ(scan.ScanRegisterEvent(ev, 16, data, &eh, "Usbscan0", "QD210", &flag), ZYTRANS_ERR_NOT_OPEN);
  EXPECT_EQ(flag, 0u);
  scan.ClosePort(h);
  CloseHandle(ev);
  scan.Shutdown();
}

// Ports that are not USB are looked up in the spooler's lists; the monitor
// library must come from the system folder.
TEST(MonitorPortTest, SpoolerPortsAndTheirMonitors) {
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
  auto set = [](const std::string& key, const char* name, const char* value) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (name) RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(strlen(value) + 1));
    RegCloseKey(k);
  };
  const std::string mon = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";
  set(mon + "Absent Monitor", "Driver", "nosuchmon.dll");
  set(mon + "Absent Monitor\\Ports\\NET_QD250", nullptr, nullptr);
  set(mon + "Outside Monitor", "Driver", "..\\..\\evil.dll");
  set(mon + "Outside Monitor\\Ports\\NET_EVIL", nullptr, nullptr);
  for (const char* lib : {"faxtrans.dll", "scantrans.dll"}) {
    Transport t;
    t.Load(lib);
    ZYTRANS_HANDLE h;
    WORD type;
    DWORD flag;
    char model[128] = "QD250";
    // Not in the spooler's list: refused before anything is loaded.
    EXPECT_EQ(t.OpenPort("NET_NONE", 0, &type, model, &h, &flag), ZYTRANS_ERR_INVALID_PARAMETER) << lib;
    // Listed, but its monitor library cannot be loaded (or names a path).
    EXPECT_EQ(t.OpenPort("NET_QD250", 0, &type, model, &h, &flag), ZYTRANS_ERR_NOT_OPEN) << lib;
    EXPECT_EQ(t.OpenPort("NET_EVIL", 0, &type, model, &h, &flag), ZYTRANS_ERR_NOT_OPEN) << lib;
    t.Shutdown();
  }
  // The scanner build finds a scan port by its model ("AUTO").
  set(mon + "Absent Monitor\\Ports\\SCAN_QD210", nullptr, nullptr);
  Transport scan;
  scan.Load("scantrans.dll");
  ZYTRANS_HANDLE h;
  WORD type;
  DWORD flag;
  char model[128] = "NS-RK5";
  EXPECT_EQ(scan.OpenPort("AUTO", 0, &type, model, &h, &flag), ZYTRANS_ERR_NOT_OPEN) << "QD250 finds NET_QD250";
  strcpy(model, "QD999");
  EXPECT_EQ(scan.OpenPort("AUTO", 0, &type, model, &h, &flag), ZYTRANS_ERR_INVALID_PARAMETER);
  scan.Shutdown();
}

// Windows 98/Me: devices come from the registry tree, the fax function's
// path from the fax device class key.
TEST(UsbPort98Test, FaxBuildFindsTheDeviceThroughTheRegistry) {
  tl::Identity me;
  ASSERT_TRUE(tl::ApplyVersionName("me", &me));
  tl::SetIdentityForTesting(&me);
  tltest::WriteRootFile("c/WINDOWS/SYSTEM/devlist50.ini", kDevList);
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "USB98", 0}};
  ASSERT_TRUE(dev.Plug());
  std::vector<int> ifaces;
  dev.SetHandler([&](const devsim::Exchange& ex) {
    ifaces.push_back(ex.iface);
    return devsim::Reply{{1, 2}};
  });
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  WORD type = 0;
  DWORD flag = 0;
  char model[128] = "QD250";
  ASSERT_EQ(fax.OpenPort("USB001", 0, &type, model, &h, &flag), 0);
  EXPECT_EQ(type, 28);
  Block b;
  b.Add(PRBT_CMD_WRITE, {1});
  b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
  ASSERT_EQ(fax.PRBRequest(h, b.prb, 0), 0);
  EXPECT_EQ(ifaces, (std::vector<int>{devsim::kFax}));
  fax.ClosePort(h);
  // Unplugged, its interface link goes off line and the walk skips it.
  dev.Unplug();
  EXPECT_EQ(fax.OpenPort("USB001", 0, &type, model, &h, &flag), ZYTRANS_ERR_NOT_OPEN);
  fax.Shutdown();
  tl::SetIdentityForTesting(nullptr);
}

// The identity of one Windows version for one test, whatever the test does.
struct VersionScope {
  explicit VersionScope(const char* name) {
    tl::Identity id;
    EXPECT_TRUE(tl::ApplyVersionName(name, &id));
    tl::SetIdentityForTesting(&id);
  }
  ~VersionScope() { tl::SetIdentityForTesting(nullptr); }
};

// The QD210 (PID_5A11) has printer, scanner and storage but no fax function:
// the fax build finds none to open, on either system's search, while the
// scanner build reaches its scanner beside a QD250.
TEST(UsbPortModelsTest, Qd210HasNoFaxFunction) {
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
  tltest::WriteRootFile("c/WINDOWS/SYSTEM/devlist50.ini", kDevList);
  devsim::Device qd210{devsim::Options{devsim::Model::QD210, "MODELS210", 1}};
  devsim::Device qd250{devsim::Options{devsim::Model::QD250, "MODELS250", 0}};
  ASSERT_TRUE(qd210.Plug());
  ASSERT_TRUE(qd250.Plug());
  std::vector<std::pair<std::string, int>> seen;  // model, interface
  for (devsim::Device* d : {&qd210, &qd250})
    d->SetHandler([&seen, d](const devsim::Exchange& ex) {
      seen.push_back({d->ModelName(), ex.iface});
      return devsim::Reply{{1, 2}};
    });
  struct Case {
    const char* version;
    const char* library;
    const char* port;
    const char* model;
    WORD result;
    WORD type;
    int iface;  // the interface a request reaches
  } cases[] = {
      {"xp", "faxtrans.dll", "USB001", "QD210", ZYTRANS_ERR_NOT_OPEN, 0, -1},
      {"me", "faxtrans.dll", "USB001", "QD210", ZYTRANS_ERR_NOT_OPEN, 0, -1},
      {"xp", "faxtrans.dll", "USB001", "QD250", 0, 28, devsim::kFax},
      {"me", "faxtrans.dll", "USB001", "QD250", 0, 28, devsim::kFax},
      {"xp", "scantrans.dll", "\\\\.\\Usbscan1", "NS-RD5", 0, 29, devsim::kScanner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.library + " " + c.model);
    VersionScope version(c.version);
    seen.clear();
    Transport t;
    t.Load(c.library);
    ZYTRANS_HANDLE h = nullptr;
    WORD type = 0;
    DWORD flag = 0;
    char model[128];
    strcpy(model, c.model);
    ASSERT_EQ(t.OpenPort(c.port, 0, &type, model, &h, &flag), c.result);
    if (c.result == 0) {
      EXPECT_EQ(type, c.type);
      Block b;
      b.Add(PRBT_CMD_WRITE, {1});
      b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
      EXPECT_EQ(t.PRBRequest(h, b.prb, 0), 0);
      std::string want = c.type == 28 ? "QD250" : "QD210";
      EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{want, c.iface}}));
      EXPECT_EQ(t.ClosePort(h), 0);
    }
    t.Shutdown();
  }
}

// devsim as its own process: the transport of this process reaches it
// through the root, and events injected from a third link arrive.
TEST(UsbPortProcessTest, DevsimServesAnotherProcess) {
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
  std::string program = tltest::Program("devsim");
  std::vector<char*> argv = {program.data(),
                             const_cast<char*>("--model"),
                             const_cast<char*>("QD250"),
                             const_cast<char*>("--serial"),
                             const_cast<char*>("XPROC1"),
                             nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // The child never outlives the test, whatever fails.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, SIGTERM) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  usbio::PublishedDevice dev;
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    for (const auto& d : usbio::ListPublishedDevices())
      if (d.serial == "XPROC1") dev = d, up = true;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(up) << "devsim did not publish its device";
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  WORD type = 0;
  DWORD flag = 0;
  char model[128] = "QD250";
  ASSERT_EQ(fax.OpenPort("USB001", 0, &type, model, &h, &flag), 0);
  Block b;
  b.Add(PRBT_CMD_WRITE, {1, 2, 3});
  PRB_ENTRY* r = b.Add(PRBT_CMD_READ, std::vector<BYTE>(4, 0));
  EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), 0);
  // The command interpreter refuses three bytes that are no command block.
  EXPECT_EQ(r->Transferred + 0u, 2u);
  EXPECT_EQ(b.data.back()[0], 0x15);
  EXPECT_EQ(b.data.back()[1], 0x15);
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  BYTE data[16] = {};
  ASSERT_EQ(fax.FaxRegisterEvent(h, ev, 16, data, 0), 0);
  devsim::EventBytes button{};
  button[7] = 0x10;
  std::string fax3 = dev.interfaces.back().devicePath;
  // The registration returns once the event thread's link is open; its
  // first wait may still be on its way, and the device keeps the event for it.
  ASSERT_TRUE(devsim::RemoteInjectEvent(fax3, button));
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(data[7], 0x10);
  // Unplugged from afar: the program ends and the thread posts OFFLINE.
  ASSERT_TRUE(devsim::RemoteUnplug(fax3));
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(memcmp(data, "OFFLINE", 7), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  reaper.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fax.FaxUnregisterEvent(h);
  fax.ClosePort(h);
  fax.Shutdown();
  CloseHandle(ev);
}

}  // namespace
