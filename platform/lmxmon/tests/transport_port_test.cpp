// The transport's port-monitor port through tlmon: both builds loaded by
// name and bound by ordinal, on a root whose spooler lists our monitor.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "internal/sysinfo.h"
#include "mon_fixture.h"
#include "tltest.h"
#include "zytrans.h"

namespace {

using namespace montest;

// The monitor's 3000 ms waits run at a tenth: long for a loaded machine,
// short for a test.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

const char kDevList[] =
    "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
    "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
    "[Supported Ports]\r\nPort1=USB\r\n";

struct Transport {
  HMODULE module = nullptr;
  PFN_ZyTransShutdown Shutdown = nullptr;
  PFN_ZyTransOpenPort OpenPort = nullptr;
  PFN_ZyTransClosePort ClosePort = nullptr;
  PFN_ZyTransGetDeviceId GetDeviceId = nullptr;
  PFN_ZyTransDeviceReset DeviceReset = nullptr;
  PFN_ZyTransServiceRequest ServiceRequest = nullptr;
  PFN_ZyTransPRBRequest PRBRequest = nullptr;
  PFN_ZyTransFaxRegisterEvent FaxRegisterEvent = nullptr;
  PFN_ZyTransScanRegisterEvent ScanRegisterEvent = nullptr;
  PFN_ZyTransScanUnregisterEvent ScanUnregisterEvent = nullptr;

  template <class F>
  void Bind(F* f, WORD ordinal) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
    ASSERT_NE(*f, nullptr) << "ordinal " << ordinal;
  }
  void Load(const char* name) {
    module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr) << name << " error " << GetLastError();
    Bind(&Shutdown, ZYTRANS_ORD_Shutdown);
    Bind(&OpenPort, ZYTRANS_ORD_OpenPort);
    Bind(&ClosePort, ZYTRANS_ORD_ClosePort);
    Bind(&GetDeviceId, ZYTRANS_ORD_GetDeviceId);
    Bind(&DeviceReset, ZYTRANS_ORD_DeviceReset);
    Bind(&ServiceRequest, ZYTRANS_ORD_ServiceRequest);
    Bind(&PRBRequest, ZYTRANS_ORD_PRBRequest);
    Bind(&FaxRegisterEvent, ZYTRANS_ORD_RegisterEvent);
    Bind(&ScanRegisterEvent, ZYTRANS_ORD_RegisterEvent);
    Bind(&ScanUnregisterEvent, ZYTRANS_ORD_UnregisterEvent);
  }
  ~Transport() {
    if (module) {
      Shutdown();
      FreeLibrary(module);
    }
  }
};

struct Block {
  std::vector<BYTE> mem = std::vector<BYTE>(PrbBlockSize(6) + 8, 0);
  PRB* prb = reinterpret_cast<PRB*>(mem.data());
  std::vector<std::vector<BYTE>> data;
  Block() {
    prb->Service = PRB_SVC_TRANSFER;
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
};

class MonitorPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
    RegisterMonitor();
    ASSERT_TRUE(dev.Plug());
    dev.SetHandler([this](const devsim::Exchange& ex) {
      exchanges.push_back(ex);
      return devsim::Reply{reply, silent};
    });
  }

  WORD Open(Transport& t, const char* port, const char* model, ZYTRANS_HANDLE* h, WORD* type = nullptr) {
    WORD ty = 0;
    DWORD flag = 7;
    char name[128];
    snprintf(name, sizeof name, "%s", model);
    WORD r = t.OpenPort(port, 0, &ty, name, h, &flag);
    if (type) *type = ty;
    if (r == 0) {
      EXPECT_EQ(flag, 1u);
    }
    return r;
  }

  devsim::Device dev{devsim::Options{devsim::Model::QD250, "MONP1", 0}};
  std::vector<devsim::Exchange> exchanges;
  std::vector<uint8_t> reply = {0x10, 0x20, 0x30, 0x40, 0x50};
  bool silent = false;
};

TEST_F(MonitorPortTest, BothBuildsOpenTheMonitorPortAndExchange) {
  for (const char* lib : {"faxtrans.dll", "scantrans.dll"}) {
    SCOPED_TRACE(lib);
    exchanges.clear();
    Transport t;
    t.Load(lib);
    ZYTRANS_HANDLE h = nullptr;
    WORD type = 0;
    ASSERT_EQ(Open(t, "NET_QD250", "QD250", &h, &type), 0);
    EXPECT_EQ(type, 28);
    // Two writes (4 and 6 bytes) and a read of 20: one exchange of 10 bytes.
    Block b;
    b.Add(PRBT_CMD_WRITE, {1, 2, 3, 4});
    b.Add(PRBT_CMD_WRITE, {5, 6, 7, 8, 9, 10});
    PRB_ENTRY* r = b.Add(PRBT_CMD_READ, std::vector<BYTE>(20, 0));
    ASSERT_EQ(t.PRBRequest(h, b.prb, 0), 0);
    EXPECT_EQ(b.prb->Done, 1);
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].request, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(exchanges[0].readLength, 20u);
    EXPECT_EQ(r->Transferred + 0u, 5u);
    EXPECT_EQ(std::vector<BYTE>(b.data[2].begin(), b.data[2].begin() + 5), reply);
    // The device ID through the monitor.
    BYTE id[256] = {};
    DWORD count = 0;
    ASSERT_EQ(t.GetDeviceId(h, id, sizeof id, &count), 0);
    ASSERT_GT(count, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id) + 2, count - 2), dev.DeviceIdText());
    EXPECT_EQ(t.GetDeviceId(h, id, 8, &count), ZYTRANS_ERR_DEVICE_ID) << "too little room";
    EXPECT_EQ(t.DeviceReset(h), 0);
    // One-entry service requests: 0x8103 only.
    BYTE data[4] = {};
    EXPECT_EQ(t.ServiceRequest(h, PRB_SVC_TRANSFER_C118, PRBT_CMD_READ, 0, data, 4, 0),
              ZYTRANS_ERR_SERVICE_NOT_SUPPORTED);
    EXPECT_EQ(t.ServiceRequest(h, PRB_SVC_TRANSFER, PRBT_CMD_READ, 0, data, 4, 0), 0);
    EXPECT_EQ(data[0], 0x10);
    EXPECT_EQ(t.ClosePort(h), 0);
    EXPECT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.connections == 0; })) << "the port was closed";
  }
}

// Write entries after the last read still reach the device: they lead the
// next exchange.
TEST_F(MonitorPortTest, TrailingWritesAreSent) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  ASSERT_EQ(Open(fax, "NET_QD250", "QD250", &h), 0);
  BYTE cmd[3] = {0xC1, 0xC2, 0xC3};
  ASSERT_EQ(fax.ServiceRequest(h, PRB_SVC_TRANSFER, PRBT_CMD_WRITE, 0, cmd, 3, 0), 0);
  EXPECT_TRUE(exchanges.empty());
  Block b;
  b.Add(PRBT_CMD_WRITE, {0xD1});
  b.Add(PRBT_CMD_READ, std::vector<BYTE>(4, 0));
  ASSERT_EQ(fax.PRBRequest(h, b.prb, 0), 0);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].request, (std::vector<uint8_t>{0xC1, 0xC2, 0xC3, 0xD1}));
}

// The USB face (a device path opened for each request) and the monitor face
// (one link kept open) hand the command handler the same bytes in the same
// order, write-only requests included.
TEST_F(MonitorPortTest, BothFacesHandTheHandlerTheSameBytes) {
  SetText(kMonitorKey + "\\Ports\\NET_FAX", TLMON_VALUE_MODEL, "QD250");
  SetDword(kMonitorKey + "\\Ports\\NET_FAX", TLMON_VALUE_INTERFACE, devsim::kFax);
  std::vector<std::vector<uint8_t>> seen[2];
  for (int face = 0; face < 2; ++face) {
    const char* port = face == 0 ? "USB001" : "NET_FAX";
    SCOPED_TRACE(port);
    exchanges.clear();
    Transport fax;
    fax.Load("faxtrans.dll");
    ZYTRANS_HANDLE h;
    ASSERT_EQ(Open(fax, port, "QD250", &h), 0);
    BYTE cmd[3] = {0xC1, 0xC2, 0xC3};
    ASSERT_EQ(fax.ServiceRequest(h, PRB_SVC_TRANSFER, PRBT_CMD_WRITE, 0, cmd, 3, 0), 0);
    Block a;  // a write, a read, and a trailing write
    a.Add(PRBT_CMD_WRITE, {0xD1});
    a.Add(PRBT_CMD_READ, std::vector<BYTE>(4, 0));
    a.Add(PRBT_CMD_WRITE, {0xE1, 0xE2});
    ASSERT_EQ(fax.PRBRequest(h, a.prb, 0), 0);
    BYTE in[4];
    ASSERT_EQ(fax.ServiceRequest(h, PRB_SVC_TRANSFER, PRBT_CMD_READ, 0, in, 4, 0), 0);
    for (const devsim::Exchange& ex : exchanges) {
      EXPECT_EQ(ex.iface, devsim::kFax);
      seen[face].push_back(ex.request);
    }
    EXPECT_EQ(fax.ClosePort(h), 0);
  }
  EXPECT_EQ(seen[0], (std::vector<std::vector<uint8_t>>{{0xC1, 0xC2, 0xC3, 0xD1}, {0xE1, 0xE2}}));
  EXPECT_EQ(seen[1], seen[0]);
}

TEST_F(MonitorPortTest, SilentDeviceFailsTheTransferInTime) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  ASSERT_EQ(Open(fax, "NET_QD250", "QD250", &h), 0);
  silent = true;
  Block b;
  b.Add(PRBT_CMD_WRITE, {1, 2});
  PRB_ENTRY* r = b.Add(PRBT_CMD_READ, std::vector<BYTE>(8, 0xEE));
  DWORD start = GetTickCount();
  EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), ZYTRANS_ERR_BAD_COMMAND);
  DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited + 10, 3000u) << "the read waits its 3000 ms (scaled clock)";
  EXPECT_LE(waited, 5000u) << "and not much longer";
  EXPECT_EQ(r->Transferred + 0u, 0u);
  EXPECT_EQ(b.data[1][0], 0xEE);
  EXPECT_EQ(b.prb->Done, 0);
  // The device answers again: so does the port.
  silent = false;
  Block c;
  c.Add(PRBT_CMD_WRITE, {3});
  PRB_ENTRY* r2 = c.Add(PRBT_CMD_READ, std::vector<BYTE>(8, 0));
  EXPECT_EQ(fax.PRBRequest(h, c.prb, 0), 0);
  EXPECT_EQ(r2->Transferred + 0u, 5u);
  EXPECT_EQ(exchanges.back().request, (std::vector<uint8_t>{3}));
  // Unplugged: the transfer fails, the close still succeeds.
  dev.Unplug();
  EXPECT_EQ(fax.PRBRequest(h, c.prb, 0), ZYTRANS_ERR_BAD_COMMAND);
  EXPECT_EQ(fax.ClosePort(h), 0);
}

TEST_F(MonitorPortTest, RefusedOpens) {
  const std::string ports = kMonitorKey + "\\Ports\\";
  SetText(ports + "NET_QD210", TLMON_VALUE_MODEL, "QD210");
  SetText(ports + "NET_NOWHERE", TLMON_VALUE_DEVICE, "C:\\WINDOWS\\system32\\devlist50.ini");
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  // No QD210 plugged: the monitor cannot open the port.
  EXPECT_EQ(Open(fax, "NET_QD210", "QD210", &h), ZYTRANS_ERR_NOT_OPEN);
  // A port whose device is a file is never opened.
  EXPECT_EQ(Open(fax, "NET_NOWHERE", "QD250", &h), ZYTRANS_ERR_NOT_OPEN);
  // The device is a QD250, the caller wants a QD210: closed again at open.
  EXPECT_EQ(Open(fax, "NET_QD250", "QD210", &h), ZYTRANS_ERR_NOT_OPEN);
  EXPECT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.connections == 0; }));
  // Not in the spooler's list.
  EXPECT_EQ(Open(fax, "NET_NONE", "QD250", &h), ZYTRANS_ERR_INVALID_PARAMETER);
  // Listed, but the monitor is gone by the last close: 6, and the entry
  // stays with its count and its open port.
  ASSERT_EQ(Open(fax, "NET_QD250", "QD250", &h), 0);
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (ports + "NET_QD250").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(fax.ClosePort(h), ZYTRANS_ERR_INVALID_PARAMETER);
  exchanges.clear();
  Block b;
  b.Add(PRBT_CMD_WRITE, {1});
  b.Add(PRBT_CMD_READ, std::vector<BYTE>(4, 0));
  EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), 0) << "the port is still open";
  EXPECT_EQ(exchanges.size(), 1u);
  RegisterMonitor();
  ZYTRANS_HANDLE again = nullptr;
  WORD type = 0;
  DWORD flag = 7;
  char model[128] = "anything";
  ASSERT_EQ(fax.OpenPort("NET_QD250", 0, &type, model, &again, &flag), 0);
  EXPECT_EQ(again, h) << "the entry is shared";
  EXPECT_EQ(flag, 0u);
  EXPECT_STREQ(model, "QD250");
  EXPECT_EQ(fax.ClosePort(h), 0);
  EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), 0) << "one reference is left";
  // Listed again, the last close ends the port.
  EXPECT_EQ(fax.ClosePort(h), 0);
  EXPECT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.connections == 0; })) << "the port was closed";
  EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), ZYTRANS_ERR_INVALID_PARAMETER);
  EXPECT_EQ(fax.ClosePort(h), ZYTRANS_ERR_INVALID_PARAMETER) << "stale";
}

TEST_F(MonitorPortTest, ScannerBuildFindsTheScanPortAndRegistersForEvents) {
  Transport scan;
  scan.Load("scantrans.dll");
  ZYTRANS_HANDLE h;
  WORD type = 0;
  // "AUTO": the first spooler port whose name holds the mapped model.
  ASSERT_EQ(Open(scan, "AUTO", "NS-RK5", &h, &type), 0);
  EXPECT_EQ(type, 28);
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  BYTE data[16] = {};
  ZYTRANS_EVENT_HANDLE eh = nullptr;
  DWORD flag = 0;
  ASSERT_EQ(scan.ScanRegisterEvent(ev, sizeof data, data, &eh, "NET_QD250", "QD250", &flag), 0);
  EXPECT_EQ(flag, 1u);
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  dev.InjectScanButton();
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(data[7], 0x10);
  EXPECT_EQ(scan.ScanUnregisterEvent(eh, "NET_QD250"), 0);
  EXPECT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 0; }));
  // A port the spooler does not list registers nothing.
  EXPECT_EQ(scan.ScanRegisterEvent(ev, sizeof data, data, &eh, "NET_NONE", "QD250", &flag),
            ZYTRANS_ERR_INVALID_PARAMETER);
  EXPECT_EQ(scan.ClosePort(h), 0);
  CloseHandle(ev);

  // The fax build has no events on a monitor port.
  Transport fax;
  fax.Load("faxtrans.dll");
  ASSERT_EQ(Open(fax, "NET_QD250", "QD250", &h), 0);
  EXPECT_EQ(fax.FaxRegisterEvent(h, ev, 16, data, 0), ZYTRANS_ERR_NOT_SUPPORTED);
}

// A client that takes each event record by clearing it, slower than the
// device sends them: every record arrives whole (all its bytes carry its
// number), none is lost or doubled.
TEST_F(MonitorPortTest, EventsFasterThanTheClientTakesThemComeWholeAndInOrder) {
  Transport scan;
  scan.Load("scantrans.dll");
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  BYTE data[16] = {};
  ZYTRANS_EVENT_HANDLE eh = nullptr;
  DWORD flag = 0;
  ASSERT_EQ(scan.ScanRegisterEvent(ev, sizeof data, data, &eh, "NET_QD250", "QD250", &flag), 0);
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  const int kRecords = 16;
  for (int k = 1; k <= kRecords; ++k) {
    devsim::EventBytes e;
    e.fill(static_cast<uint8_t>(k));
    dev.InjectEvent(e);
  }
  for (int k = 1; k <= kRecords; ++k) {
    ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0) << "record " << k;
    BYTE got[16];
    for (int i = 0; i < 16; ++i) {
      got[i] = std::atomic_ref<BYTE>(data[i]).load(std::memory_order_acquire);
      if (i == 7) std::this_thread::sleep_for(std::chrono::milliseconds(15));  // a slow reader
    }
    for (int i = 0; i < 16; ++i) ASSERT_EQ(got[i], got[0]) << "record " << k << " torn at byte " << i;
    ASSERT_EQ(got[0], k) << "records lost or out of order";
    for (int i = 0; i < 16; ++i)
      if (got[i]) std::atomic_ref<BYTE>(data[i]).store(0, std::memory_order_release);
  }
  EXPECT_EQ(WaitForSingleObject(ev, 50), static_cast<DWORD>(WAIT_TIMEOUT)) << "no record twice";
  EXPECT_EQ(scan.ScanUnregisterEvent(eh, "NET_QD250"), 0);
  CloseHandle(ev);
}

// Windows Me: the monitor's library comes from its registry key, and the
// transport initialises it through InitializeMonitorEx.
TEST_F(MonitorPortTest, WindowsMeUsesTheNinexTable) {
  // The version holds for this test only, whatever it does.
  struct VersionScope {
    VersionScope() {
      tl::Identity me;
      EXPECT_TRUE(tl::ApplyVersionName("me", &me));
      tl::SetIdentityForTesting(&me);
    }
    ~VersionScope() { tl::SetIdentityForTesting(nullptr); }
  } version;
  tltest::WriteRootFile("c/WINDOWS/SYSTEM/devlist50.ini", kDevList);
  {
    Transport fax;
    fax.Load("faxtrans.dll");
    ZYTRANS_HANDLE h;
    WORD type = 0;
    ASSERT_EQ(Open(fax, "NET_QD250", "QD250", &h, &type), 0);
    EXPECT_EQ(type, 28);
    Block b;
    b.Add(PRBT_CMD_WRITE, {7, 7});
    PRB_ENTRY* r = b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
    ASSERT_EQ(fax.PRBRequest(h, b.prb, 0), 0);
    EXPECT_EQ(r->Transferred + 0u, 2u);
    EXPECT_EQ(exchanges.back().request, (std::vector<uint8_t>{7, 7}));
    EXPECT_EQ(fax.ClosePort(h), 0);
  }
}

// A root laid out by mkroot holds the device list and the monitor module in
// its system folder; with the monitor registered, the port opens.
TEST_F(MonitorPortTest, MkrootRootServesTheMonitorPort) {
  std::filesystem::remove(tltest::Root() + "/c/WINDOWS/system32/devlist50.ini");
  std::string cmd = "'" + tltest::Program("mkroot") + "' '" + tltest::Root() + "' >/dev/null 2>&1";
  int st = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  std::string list = tltest::ReadRootFile("c/WINDOWS/system32/devlist50.ini");
  for (const char* line : {"DeviceNum=2", "Device1=QD250", "Device2=QD210", "DeviceType=28", "ModelKey=RK5",
                           "DeviceType=29", "ModelKey=RD5", "[Supported Ports]", "Port1=USB"})
    EXPECT_NE(list.find(line), std::string::npos) << line;
  EXPECT_TRUE(std::filesystem::is_symlink(tltest::Root() + "/c/WINDOWS/system32/tlmon.dll"));
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  WORD type = 0;
  ASSERT_EQ(Open(fax, "NET_QD250", "QD250", &h, &type), 0);
  EXPECT_EQ(type, 28);
  EXPECT_EQ(fax.ClosePort(h), 0);
}

}  // namespace
