// The transport's USB port against the simulated device: both builds loaded
// by name and bound by ordinal, as the command set binds them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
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

// A wait of `limitMs` on the scaled clock ended neither early nor much late
// (a loaded machine may add some tens of real milliseconds).
void ExpectWaited(DWORD waitedMs, DWORD limitMs) {
  EXPECT_GE(waitedMs + 10, limitMs) << "ended before its time-out";
  EXPECT_LE(waitedMs, limitMs + 2000) << "ended long after its time-out";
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

// The ten exports of one build.
struct Transport {
  HMODULE module = nullptr;
  PFN_ZyTransInitialize Initialize;
  PFN_ZyTransShutdown Shutdown;
  PFN_ZyTransOpenPort OpenPort;
  PFN_ZyTransClosePort ClosePort;
  PFN_ZyTransGetDeviceId GetDeviceId;
  PFN_ZyTransDeviceReset DeviceReset;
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
    Bind(&DeviceReset, ZYTRANS_ORD_DeviceReset);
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
  EXPECT_EQ(fax.ClosePort(h1), ZYTRANS_ERR_INVALID_PARAMETER) << "a closed handle is stale";
  EXPECT_EQ(fax.ClosePort(reinterpret_cast<ZYTRANS_HANDLE>(0x1234)), 0) << "one never opened changes nothing";
  EXPECT_EQ(fax.Shutdown(), 0);
}

// A port handle is not given again while the process lives: a stale handle
// answers 6 in every call and never reaches the port that opened after it.
TEST_F(UsbPortTest, StaleHandleNeverReachesALaterPort) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h1 = nullptr, h2 = nullptr;
  Open(fax, "USB001", "QD250", &h1);
  ASSERT_EQ(fax.ClosePort(h1), 0);
  Open(fax, "USB002", "QD250", &h2);
  EXPECT_NE(h2, h1);
  Block b;
  b.Add(PRBT_CMD_WRITE, {1});
  b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
  BYTE id[128];
  DWORD count = 0;
  BYTE data[2] = {};
  struct Case {
    const char* call;
    WORD result;
  } cases[] = {
      {"PRBRequest", fax.PRBRequest(h1, b.prb, 0)},
      {"ServiceRequest", fax.ServiceRequest(h1, PRB_SVC_TRANSFER, PRBT_CMD_READ, 1, data, 2, 0)},
      {"GetDeviceId", fax.GetDeviceId(h1, id, sizeof id, &count)},
      {"RegisterEvent", fax.FaxRegisterEvent(h1, reinterpret_cast<HANDLE>(1), 16, id, 0)},
      {"UnregisterEvent", fax.FaxUnregisterEvent(h1)},
      {"ClosePort", fax.ClosePort(h1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, ZYTRANS_ERR_INVALID_PARAMETER) << c.call;
  EXPECT_TRUE(exchanges.empty());
  // The later port is still open and works.
  EXPECT_EQ(fax.PRBRequest(h2, b.prb, 0), 0);
  EXPECT_EQ(exchanges.size(), 1u);
  // Many opens and closes later, no handle has come back.
  std::set<ZYTRANS_HANDLE> seen = {h1, h2};
  for (int i = 0; i < 50; ++i) {
    ZYTRANS_HANDLE h = nullptr;
    Open(fax, "USB003", "QD250", &h);
    EXPECT_TRUE(seen.insert(h).second) << "handle given twice";
    EXPECT_EQ(fax.ClosePort(h), 0);
  }
  EXPECT_EQ(fax.ClosePort(h2), 0);
  fax.Shutdown();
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

// An answer slower than the caller's own short wait on the link is read by
// the link's reader thread; the link still goes back to the pool when the
// request ends, so the next requests take it and the device sees no new link.
TEST_F(UsbPortTest, SlowAnswersKeepTheirLinkForTheNextRequests) {
  dev.SetHandler([this](const devsim::Exchange& ex) {
    exchanges.push_back(ex);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // real time, past the caller's wait
    return devsim::Reply{{0x00, 0x01, 0x42}};
  });
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  auto request = [&] {
    Block b;
    b.Add(PRBT_CMD_WRITE, {0xD1});
    b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
    return fax.PRBRequest(h, b.prb, 0);
  };
  ASSERT_EQ(request(), 0);
  const int accepted = dev.GetStats().accepted;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(request(), 0);
  EXPECT_EQ(dev.GetStats().accepted, accepted) << "every request took the pooled link";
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

// Which names are USB ports in which build: the fax build looks a
// still-image path up as a spooler port, and the scanner build's "AUTO" is a
// scan port only in capitals.
TEST_F(UsbPortTest, PortNameClassesOfTheBuilds) {
  const std::string mon = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Absent Monitor";
  for (const std::string& key : {mon, mon + "\\Ports\\SCAN_QD250"}) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (key == mon) RegSetValueExA(k, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>("nosuchmon.dll"), 14);
    RegCloseKey(k);
  }
  struct Case {
    const char* library;
    const char* port;
    const char* model;
    WORD result;
    const char* why;
  } cases[] = {
      {"faxtrans.dll", "usb001", "QD250", 0, "begins with USB in any case"},
      {"faxtrans.dll", "\\\\.\\Usbscan0", "QD250", ZYTRANS_ERR_INVALID_PARAMETER,
       "not a USB name: no such spooler port"},
      {"scantrans.dll", "\\\\.\\Usbscan0", "NS-RK5", 0, "holds usb: the still-image path"},
      {"scantrans.dll", "Usbscan0", "NS-RK5", 0, "\\\\.\\ is put before it"},
      {"scantrans.dll", "AUTO", "NS-RK5", ZYTRANS_ERR_NOT_OPEN, "the scan port SCAN_QD250, whose monitor is absent"},
      {"scantrans.dll", "auto", "NS-RK5", ZYTRANS_ERR_INVALID_PARAMETER, "a spooler port named auto: none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.port + ": " + c.why);
    Transport t;
    t.Load(c.library);
    ZYTRANS_HANDLE h = nullptr;
    WORD type = 0;
    DWORD flag = 7;
    char model[128];
    strcpy(model, c.model);
    EXPECT_EQ(t.OpenPort(c.port, 0, &type, model, &h, &flag), c.result);
    EXPECT_EQ(flag, c.result == 0 ? 1u : 0u);
    if (c.result == 0) {
      EXPECT_EQ(t.ClosePort(h), 0);
    }
    t.Shutdown();
  }
}

// The device ID through the USB port: at most the caller's room is written.
TEST_F(UsbPortTest, DeviceIdIntoAShortBuffer) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  std::vector<uint8_t> whole = devsim::DeviceIdAnswer(dev.DeviceIdText(devsim::kFax));
  struct Case {
    DWORD room;
    DWORD count;
  } cases[] = {{0, 0}, {1, 1}, {8, 8}, {128, 128}, {256, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    std::vector<BYTE> buf(c.room + 16, 0xEE);
    DWORD count = 99;
    ASSERT_EQ(fax.GetDeviceId(h, buf.data(), c.room, &count), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.count, whole.begin()));
    EXPECT_TRUE(std::all_of(buf.begin() + c.count, buf.end(), [](BYTE b) { return b == 0xEE; }))
        << "nothing past the room";
  }
  // A device that answers fewer bytes than the room: the bytes it sent.
  struct Short {
    DWORD answered, room, count;
  } shorts[] = {{20, 128, 20}, {20, 256, 20}, {20, 8, 8}, {0, 128, 0}};
  for (const Short& c : shorts) {
    SCOPED_TRACE("answers " + std::to_string(c.answered) + " into " + std::to_string(c.room));
    ASSERT_TRUE(dev.RunScript("short-id " + std::to_string(c.answered)));
    std::vector<BYTE> buf(c.room + 16, 0xEE);
    DWORD count = 99;
    ASSERT_EQ(fax.GetDeviceId(h, buf.data(), c.room, &count), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.count, whole.begin()));
    EXPECT_TRUE(std::all_of(buf.begin() + c.count, buf.end(), [](BYTE b) { return b == 0xEE; }))
        << "nothing past what the device sent";
  }
  dev.ScriptFault({FaultKind::FailDeviceId});
  BYTE id[128];
  DWORD count = 0;
  EXPECT_EQ(fax.GetDeviceId(h, id, sizeof id, &count), ZYTRANS_ERR_UNKNOWN_PORT);
  fax.Shutdown();
}

// A close of a port whose call is still on the port waits for the call, and
// the call's end wakes it: the test point holds the call between its end and
// its caller's leaving until the close has reached its wait, so that the
// close waits first, whatever the machine's timing.
HANDLE g_callEnded = nullptr, g_closeWaiting = nullptr;
std::atomic<bool> g_holdCall{false};
void MeetAtTheClose(int where) {
  if (where == 1 && g_holdCall.exchange(false)) {
    SetEvent(g_callEnded);
    WaitForSingleObject(g_closeWaiting, 60000);
  }
  if (where == 2) SetEvent(g_closeWaiting);
}

TEST_F(UsbPortTest, ACloseThatWaitsForACallIsWokenWhenTheCallEnds) {
  Transport fax;
  fax.Load("faxtrans.dll");
  auto setPoint = reinterpret_cast<void(WINAPI*)(void (*)(int))>(
      reinterpret_cast<void*>(GetProcAddress(fax.module, "ZyTransSetTestPoint")));
  ASSERT_NE(setPoint, nullptr);
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  g_callEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_closeWaiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  setPoint(&MeetAtTheClose);
  g_holdCall = true;
  WORD callResult = 99, closeResult = 99;
  DWORD count = 0;
  BYTE id[128];
  std::thread call([&] { callResult = fax.GetDeviceId(h, id, sizeof id, &count); });
  ASSERT_EQ(WaitForSingleObject(g_callEnded, 60000), WAIT_OBJECT_0);
  // Detached: with the wake lost it would wait for good.
  std::thread([&fax, h, closed, &closeResult] {
    closeResult = fax.ClosePort(h);
    SetEvent(closed);
  }).detach();
  EXPECT_EQ(WaitForSingleObject(g_closeWaiting, 60000), WAIT_OBJECT_0) << "the close never waited";
  call.join();
  const bool woke = WaitForSingleObject(closed, 60000) == WAIT_OBJECT_0;
  setPoint(nullptr);
  EXPECT_TRUE(woke) << "the call's end did not wake the close";
  if (!woke) {
    // An open's end wakes the close's wait too, so that the failed test ends.
    ZYTRANS_HANDLE other;
    Open(fax, "USB001", "QD250", &other);
    ASSERT_EQ(WaitForSingleObject(closed, 60000), WAIT_OBJECT_0);
    fax.ClosePort(other);
  }
  EXPECT_EQ(callResult, 0);
  EXPECT_EQ(count, 128u);
  EXPECT_EQ(closeResult, 0);
  EXPECT_EQ(fax.GetDeviceId(h, id, sizeof id, &count), ZYTRANS_ERR_INVALID_PARAMETER) << "the port is gone";
  CloseHandle(g_callEnded);
  CloseHandle(g_closeWaiting);
  CloseHandle(closed);
  fax.Shutdown();
}

// Failures of the device mid-request: each answers its code with done 0 and
// nothing read, and the same port works again once the device is back.
TEST_F(UsbPortTest, FailedReadsAndUnplugsThenThePortWorksAgain) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  struct Case {
    FaultKind kind;
    bool replug;
    WORD result;
  } cases[] = {
      {FaultKind::FailRead, false, ZYTRANS_ERR_BAD_COMMAND},
      {FaultKind::UnplugOnRead, true, ZYTRANS_ERR_BAD_COMMAND},
      {FaultKind::UnplugOnWrite, true, ZYTRANS_ERR_BAD_COMMAND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    dev.ScriptFault({c.kind});
    Block b;
    b.Add(PRBT_CMD_WRITE, {1, 2});
    PRB_ENTRY* r = b.Add(PRBT_CMD_READ, std::vector<BYTE>(3, 0xEE));
    EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), c.result);
    EXPECT_EQ(b.prb->Done, 0);
    EXPECT_EQ(r->Transferred + 0u, 0u);
    EXPECT_EQ(b.data[1], (std::vector<BYTE>{0xEE, 0xEE, 0xEE}));
    if (c.replug) {
      for (int i = 0; i < 5000 && dev.Plugged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_FALSE(dev.Plugged());
      // Gone: the device path does not open, and done stays 0.
      Block empty;
      EXPECT_EQ(fax.PRBRequest(h, empty.prb, 0), ZYTRANS_ERR_NOT_OPEN);
      EXPECT_EQ(empty.prb->Done, 0);
      ASSERT_TRUE(dev.Plug());
    }
    Block again;
    again.Add(PRBT_CMD_WRITE, {3});
    PRB_ENTRY* r2 = again.Add(PRBT_CMD_READ, std::vector<BYTE>(3, 0));
    EXPECT_EQ(fax.PRBRequest(h, again.prb, 0), 0);
    EXPECT_EQ(again.prb->Done, 1);
    EXPECT_EQ(r2->Transferred + 0u, 3u);
  }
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

TEST_F(UsbPortTest, DeviceResetDropsWhatAShortWriteLeftBehind) {
  for (const char* module : {"faxtrans.dll", "scantrans.dll"}) {
    SCOPED_TRACE(module);
    Transport t;
    t.Load(module);
    ZYTRANS_HANDLE h;
    if (std::string(module) == "faxtrans.dll")
      Open(t, "USB001", "QD250", &h);
    else
      Open(t, "\\\\.\\Usbscan0", "NS-RK5", &h);
    for (bool reset : {false, true}) {
      SCOPED_TRACE(reset ? "with a reset" : "without a reset");
      exchanges.clear();
      // A 24-byte block of which the device takes 12.
      dev.ScriptFault({FaultKind::ShortWrite, 12});
      Block a;
      a.Add(PRBT_CMD_WRITE, std::vector<BYTE>(24, 1));
      a.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
      EXPECT_EQ(t.PRBRequest(h, a.prb, 0), ZYTRANS_ERR_BAD_COMMAND);
      if (reset) {
        EXPECT_EQ(t.DeviceReset(h), 0);
      }
      Block b;
      b.Add(PRBT_CMD_WRITE, std::vector<BYTE>(10, 2));
      b.Add(PRBT_CMD_READ, std::vector<BYTE>(3, 0));
      EXPECT_EQ(t.PRBRequest(h, b.prb, 0), 0);
      ASSERT_EQ(exchanges.size(), 1u);
      std::vector<uint8_t> fresh(10, 2), stale(22, 2);
      std::fill(stale.begin(), stale.begin() + 12, 1);
      // Without the reset the device still holds the partial block, and the
      // next command reaches it behind those bytes.
      EXPECT_EQ(exchanges[0].request, reset ? fresh : stale);
      if (!reset) {
        // Leave the interface clean for the next round.
        EXPECT_EQ(t.DeviceReset(h), 0);
      }
    }
    EXPECT_EQ(t.ClosePort(h), 0);
    t.Shutdown();
  }
  // A device that went away: the reset fails instead of passing as done.
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  dev.Unplug();
  EXPECT_NE(fax.DeviceReset(h), 0);
  fax.ClosePort(h);
  fax.Shutdown();
  ASSERT_TRUE(dev.Plug());
}

TEST_F(UsbPortTest, SilentDeviceTimesOutWithTheCurrentEntry) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  struct Case {
    FaultKind kind;
    int entry;
    DWORD waitMs;  // the wait that ends the request
  } cases[] = {{FaultKind::SilentRead, 2, 2500}, {FaultKind::SilentWrite, 2, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waitMs);
    dev.ScriptFault({c.kind});
    Block b;
    b.Add(PRBT_CMD_WRITE, {1, 2, 3});
    b.Add(PRBT_CMD_WRITE, {4});
    PRB_ENTRY* r = b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
    b.Add(PRBT_CMD_WRITE, {9});
    DWORD start = GetTickCount();
    EXPECT_EQ(fax.PRBRequest(h, b.prb, 0), ZYTRANS_ERR_TIMEOUT);
    ExpectWaited(GetTickCount() - start, c.waitMs);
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

// A stalled device (one that answers nothing, not even a new link) ends
// each call on its port with 21 after the call's own time-out, and holds up
// no other port of the process: a QD210's requests, opens, closes and event
// registrations run while a QD250 request waits.
TEST(UsbPortStallTest, StalledDeviceTimesOutAndDelaysNoOtherPort) {
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
  devsim::Device qd250{devsim::Options{devsim::Model::QD250, "STALL250", 0}};
  devsim::Device qd210{devsim::Options{devsim::Model::QD210, "STALL210", 1}};
  ASSERT_TRUE(qd250.Plug());
  ASSERT_TRUE(qd210.Plug());
  for (devsim::Device* d : {&qd250, &qd210}) d->SetHandler([](const devsim::Exchange&) { return devsim::Reply{{1}}; });
  Transport scan;
  scan.Load("scantrans.dll");
  ZYTRANS_HANDLE h250 = nullptr, h210 = nullptr;
  WORD type = 0;
  DWORD flag = 0;
  char model[128] = "NS-RK5";
  ASSERT_EQ(scan.OpenPort("\\\\.\\Usbscan0", 0, &type, model, &h250, &flag), 0);
  strcpy(model, "NS-RD5");
  ASSERT_EQ(scan.OpenPort("\\\\.\\Usbscan1", 0, &type, model, &h210, &flag), 0);
  auto request = [&scan](ZYTRANS_HANDLE h) {
    Block b;
    b.Add(PRBT_CMD_WRITE, {1});
    b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
    return scan.PRBRequest(h, b.prb, 0);
  };
  struct Call {
    const char* name;
    std::function<WORD()> run;
  };
  // Calls on the stalled QD250's port, each ended by the device's time to
  // take the link (3000 ms).
  const Call stalledCalls[] = {
      {"PRBRequest", [&] { return request(h250); }},
      {"GetDeviceId",
       [&] {
         BYTE id[128];
         DWORD n = 0;
         return scan.GetDeviceId(h250, id, sizeof id, &n);
       }},
  };
  // Calls of the QD210 (and of the table) made while one of those waits.
  const Call otherCalls[] = {
      {"QD210 PRBRequest", [&] { return request(h210); }},
      {"QD210 GetDeviceId",
       [&] {
         BYTE id[128];
         DWORD n = 0;
         return scan.GetDeviceId(h210, id, sizeof id, &n);
       }},
      {"QD210 event registration",
       [&] {
         HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
         BYTE data[16] = {};
         ZYTRANS_EVENT_HANDLE eh = nullptr;
         DWORD f = 0;
         WORD r = scan.ScanRegisterEvent(ev, 16, data, &eh, "\\\\.\\Usbscan1", "NS-RD5", &f);
         if (r == 0) r = scan.ScanUnregisterEvent(eh, "\\\\.\\Usbscan1");
         CloseHandle(ev);
         return r;
       }},
      {"QD210 close and open",
       [&] {
         WORD r = scan.ClosePort(h210);
         char name[128] = "NS-RD5";
         WORD t = 0;
         DWORD f = 0;
         return r ? r : scan.OpenPort("\\\\.\\Usbscan1", 0, &t, name, &h210, &f);
       }},
  };
  qd250.Stall(true);
  for (const Call& stalledCall : stalledCalls) {
    for (const Call& other : otherCalls) {
      SCOPED_TRACE(std::string(stalledCall.name) + " / " + other.name);
      // The other call has the stalled call's 300 ms of real time to end in.
      // On a loaded machine one try can take longer by itself, so up to three
      // are made; a call held up by the stalled port ends after it every time.
      bool ranAlongside = false;
      for (int attempt = 0; attempt < 3 && !ranAlongside; ++attempt) {
        // A call reaches the stalled device over a new link, or over one of
        // the process's pooled links: either shows in the device's stats.
        devsim::Stats seen = qd250.GetStats();
        auto reached = [seen](const devsim::Stats& s) {
          return s.accepted > seen.accepted || s.framesHeld > seen.framesHeld;
        };
        std::atomic<bool> done{false};
        WORD result = 0xFFFF;
        DWORD waited = 0;
        std::thread stalled([&] {
          DWORD start = GetTickCount();
          result = stalledCall.run();
          waited = GetTickCount() - start;
          done = true;
        });
        // A call without a limit is let go late, so that the test fails
        // rather than hangs.
        std::atomic<bool> finished{false};
        std::thread watchdog([&] {
          for (DWORD start = GetTickCount(); !finished && GetTickCount() - start < 8000;) Sleep(10);
          if (!finished) qd250.Stall(false);
        });
        // Once the stalled call has its link queued at the device, the other
        // call must finish while it still waits.
        EXPECT_TRUE(qd250.WaitFor(reached));
        EXPECT_EQ(other.run(), 0);
        ranAlongside = !done;
        stalled.join();
        finished = true;
        watchdog.join();
        qd250.Stall(true);
        EXPECT_EQ(result, ZYTRANS_ERR_TIMEOUT);
        ExpectWaited(waited, 3000);
      }
      EXPECT_TRUE(ranAlongside) << "waited for the stalled QD250";
    }
  }
  // Running again, the device answers the same port.
  qd250.Stall(false);
  EXPECT_EQ(request(h250), 0);
  EXPECT_EQ(scan.ClosePort(h210), 0);
  // A shutdown while a call waits on a stalled device ends that call first,
  // within its time-out, and then every port.
  qd250.Stall(true);
  devsim::Stats seen = qd250.GetStats();
  WORD result = 0xFFFF;
  std::thread stalled([&] { result = request(h250); });
  EXPECT_TRUE(qd250.WaitFor(
      [seen](const devsim::Stats& s) { return s.accepted > seen.accepted || s.framesHeld > seen.framesHeld; }));
  DWORD start = GetTickCount();
  EXPECT_EQ(scan.Shutdown(), 0);
  DWORD took = GetTickCount() - start;
  stalled.join();
  EXPECT_EQ(result, ZYTRANS_ERR_TIMEOUT);
  EXPECT_LE(took, 3000u + 2000u) << "the shutdown waited no longer than the call's time-out";
  EXPECT_EQ(request(h250), ZYTRANS_ERR_INVALID_PARAMETER) << "the port has gone";
  qd250.Stall(false);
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

// A client that takes each record by clearing it, slower than the device
// sends them: every record arrives whole (all its bytes carry its number),
// none is lost or doubled, and the off-line notice still comes at the end.
TEST_F(UsbPortTest, EventsFasterThanTheClientTakesThemComeWholeAndInOrder) {
  struct Case {
    const char* build;
    bool fax;
  };
  for (const Case& c : {Case{"faxtrans.dll", true}, Case{"scantrans.dll", false}}) {
    SCOPED_TRACE(c.build);
    Transport t;
    t.Load(c.build);
    ZYTRANS_HANDLE h;
    Open(t, c.fax ? "USB001" : "\\\\.\\Usbscan0", c.fax ? "QD250" : "NS-RK5", &h);
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    BYTE data[16] = {};
    ZYTRANS_EVENT_HANDLE eh = nullptr;
    DWORD flag = 0;
    if (c.fax)
      ASSERT_EQ(t.FaxRegisterEvent(h, ev, 16, data, 0), 0);
    else
      ASSERT_EQ(t.ScanRegisterEvent(ev, 16, data, &eh, "Usbscan0", "NS-RK5", &flag), 0);
    ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
    const int kRecords = 24;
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
    if (c.fax)
      EXPECT_EQ(t.FaxUnregisterEvent(h), 0);
    else
      EXPECT_EQ(t.ScanUnregisterEvent(eh, "Usbscan0"), 0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(memcmp(data, "OFFLINE\0", 8), 0);
    t.ClosePort(h);
    CloseHandle(ev);
    t.Shutdown();
  }
}

// A client that reads its buffer but never clears it: the next record takes
// the old one's place whole, once the client has had its second to read.
TEST_F(UsbPortTest, AClientThatNeverClearsGetsTheNextRecordAfterItsTimeToRead) {
  Transport fax;
  fax.Load("faxtrans.dll");
  ZYTRANS_HANDLE h;
  Open(fax, "USB001", "QD250", &h);
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  BYTE data[16] = {};
  ASSERT_EQ(fax.FaxRegisterEvent(h, ev, 16, data, 0), 0);
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  dev.InjectScanButton();
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  DWORD first = GetTickCount();
  EXPECT_EQ(data[7], 0x10);
  dev.InjectStatusChange();
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  // Counted from the client's wake-up, a little after the hand-over.
  DWORD waited = GetTickCount() - first;
  EXPECT_GE(waited + 100, 1000u) << "replaced before the client had its time";
  EXPECT_LE(waited, 1000u + 2000u);
  EXPECT_EQ(data[6], 0x08);
  EXPECT_EQ(data[7], 0) << "the record is replaced whole";
  EXPECT_EQ(fax.FaxUnregisterEvent(h), 0);
  EXPECT_EQ(memcmp(data, "OFFLINE\0", 8), 0);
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
  VersionScope version("me");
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
}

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
      {"me", "scantrans.dll", "\\\\.\\Usbscan1", "NS-RD5", 0, 29, devsim::kScanner},  // found through MI_01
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

// devsim as its own process, serving a device under this test's root; the
// process never outlives the test, whatever fails.
struct DevsimProcess {
  pid_t pid = 0;
  usbio::PublishedDevice dev;

  bool Start(const char* serial, const char* scanIndex) {
    std::string program = tltest::Program("devsim");
    std::vector<char*> argv = {program.data(),
                               const_cast<char*>("--model"),
                               const_cast<char*>("QD250"),
                               const_cast<char*>("--serial"),
                               const_cast<char*>(serial),
                               const_cast<char*>("--scan-index"),
                               const_cast<char*>(scanIndex),
                               const_cast<char*>("--exit-with-parent"),
                               nullptr};
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    for (int i = 0; i < 200; ++i) {
      for (const auto& d : usbio::ListPublishedDevices())
        if (d.serial == serial) {
          dev = d;
          return true;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  ~DevsimProcess() {
    if (pid > 0) {
      kill(pid, SIGCONT);
      if (kill(pid, SIGTERM) == 0) waitpid(pid, nullptr, 0);
    }
  }
};

// devsim as its own process: the transport of this process reaches it
// through the root, and events injected from a third link arrive.
TEST(UsbPortProcessTest, DevsimServesAnotherProcess) {
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
  DevsimProcess proc;
  ASSERT_TRUE(proc.Start("XPROC1", "0")) << "devsim did not publish its device";
  const usbio::PublishedDevice& dev = proc.dev;
  pid_t pid = proc.pid;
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
  proc.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fax.FaxUnregisterEvent(h);
  fax.ClosePort(h);
  fax.Shutdown();
  CloseHandle(ev);
}

// devsim stopped (SIGSTOP): every call on its port ends with 21 after its
// time-out, a QD210 served in this process meanwhile is not delayed, and
// once devsim runs again the same port works.
// A stop signal takes effect a little after kill returns: a thread that is
// running then may still answer a frame. True once every thread of the
// process is stopped (real time, at most 5 s).
bool WaitAllThreadsStopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int i = 0; i < 500; ++i) {
    bool all = true, any = false;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream stat(t.path() / "stat");
      std::string line;
      std::getline(stat, line);
      size_t close = line.rfind(')');
      if (close == std::string::npos || close + 2 >= line.size()) continue;
      any = true;
      char state = line[close + 2];
      if (state != 'T' && state != 't') all = false;
    }
    if (any && all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(UsbPortProcessTest, StoppedDevsimTimesOutAndDelaysNoOtherPort) {
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
  DevsimProcess proc;
  ASSERT_TRUE(proc.Start("XPROC2", "3")) << "devsim did not publish its device";
  devsim::Device qd210{devsim::Options{devsim::Model::QD210, "XPROC210", 1}};
  ASSERT_TRUE(qd210.Plug());
  Transport scan;
  scan.Load("scantrans.dll");
  ZYTRANS_HANDLE stopped = nullptr, running = nullptr;
  WORD type = 0;
  DWORD flag = 0;
  char model[128] = "NS-RK5";
  ASSERT_EQ(scan.OpenPort("\\\\.\\Usbscan3", 0, &type, model, &stopped, &flag), 0);
  strcpy(model, "NS-RD5");
  ASSERT_EQ(scan.OpenPort("\\\\.\\Usbscan1", 0, &type, model, &running, &flag), 0);
  auto request = [&scan](ZYTRANS_HANDLE h) {
    Block b;
    b.Add(PRBT_CMD_WRITE, {1});
    b.Add(PRBT_CMD_READ, std::vector<BYTE>(2, 0));
    return scan.PRBRequest(h, b.prb, 0);
  };
  ASSERT_EQ(request(stopped), 0);
  ASSERT_EQ(kill(proc.pid, SIGSTOP), 0);
  ASSERT_TRUE(WaitAllThreadsStopped(proc.pid)) << "devsim did not stop";
  std::atomic<bool> done{false};
  WORD result = 0xFFFF;
  DWORD waited = 0;
  std::thread caller([&] {
    DWORD start = GetTickCount();
    result = request(stopped);
    waited = GetTickCount() - start;
    done = true;
  });
  // A call without a limit is let go late, so that the test fails rather than hangs.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (DWORD start = GetTickCount(); !finished && GetTickCount() - start < 8000;) Sleep(10);
    if (!finished) kill(proc.pid, SIGCONT);
  });
  Sleep(300);  // the stopped call is under way (scaled: 30 ms)
  EXPECT_FALSE(done);
  int answered = 0;
  while (!done && answered < 5)
    if (request(running) == 0) ++answered;
  EXPECT_EQ(answered, 5) << "the QD210 waited for the stopped devsim";
  caller.join();
  finished = true;
  watchdog.join();
  EXPECT_EQ(result, ZYTRANS_ERR_TIMEOUT);
  // Over a new link the call waits in its write (3000 ms); over a pooled link
  // whose write the device took just before it stopped, in its read (2500 ms).
  ExpectWaited(waited, waited + 10 >= 3000 ? 3000 : 2500);
  ASSERT_EQ(kill(proc.pid, SIGCONT), 0);
  EXPECT_EQ(request(stopped), 0) << "running again, devsim answers the same port";
  EXPECT_EQ(scan.ClosePort(stopped), 0);
  EXPECT_EQ(scan.ClosePort(running), 0);
  scan.Shutdown();
}

}  // namespace
