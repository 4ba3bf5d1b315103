// tlmon on its own: loaded by name, initialised as the transport does, its
// ports reaching the simulated device.
#include <chrono>
#include <functional>
#include <vector>

#include "devsim/devsim.h"
#include "internal/sysinfo.h"
#include "mon_fixture.h"

namespace {

using namespace montest;

// The error numbers are repeated here because the tests do not include the monitor's internal
// header.
constexpr DWORD kAlreadyAssigned = 85, kCounterTimeout = 1121;

// The members are initialised in order of declaration, so `module` must stay first: Bind reads it.
// If loading fails, the pointers are null and SetUp's assertions report it.
struct Loaded {
  HMODULE module = LoadLibraryA(TLMON_MODULE_NAME);
  PFN_InitializePrintMonitor2 init2 = Bind<PFN_InitializePrintMonitor2>("InitializePrintMonitor2");
  PFN_InitializeMonitorEx initEx = Bind<PFN_InitializeMonitorEx>("InitializeMonitorEx");
  PFN_ShutdownPortMonitor shutdown = Bind<PFN_ShutdownPortMonitor>("ShutdownPortMonitor");
  ~Loaded() {
    if (module) FreeLibrary(module);
  }
  template <class F>
  F Bind(const char* name) {
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
  }
};

// Each test gets a plugged QD250 and one Windows NT monitor handle. `lib` is declared before
// `dev`, so the module is unloaded after the simulated device is gone.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMonitor();
    ASSERT_TRUE(dev.Plug());
    dev.SetHandler([this](const devsim::Exchange& ex) {
      exchanges.push_back(ex);
      // The device answers with the request reversed, so {1, 2, 3} comes back as {3, 2, 1}. That
      // shows the reply belongs to this request and that its order was kept. `silent` is read at
      // each exchange, so a test can switch it at any time.
      std::vector<uint8_t> reply(ex.request.rbegin(), ex.request.rend());
      return devsim::Reply{reply, silent};
    });
    ASSERT_NE(lib.init2, nullptr);
    ASSERT_NE(lib.initEx, nullptr);
    ASSERT_NE(lib.shutdown, nullptr);
    // No registry root is given, so ports are looked up under the monitor keys that name this
    // module, which RegisterMonitor has set up.
    MONITORINIT init = {sizeof(MONITORINIT), nullptr, nullptr, nullptr, TRUE, nullptr};
    mon = lib.init2(&init, &hMonitor);
    ASSERT_NE(mon, nullptr);
    ASSERT_EQ(mon->cbSize, sizeof(MONITOR2));
  }
  void TearDown() override {
    // A test that shuts the monitor down itself sets `hMonitor` to null to skip this.
    if (hMonitor) lib.shutdown(hMonitor);
  }

  // Opens a port; the error when it fails, 0 when it opens.
  DWORD Open(const std::string& name, HANDLE* port) {
    // A named copy is needed because the table takes a writable string.
    std::u16string w = Wide(name);
    *port = INVALID_HANDLE_VALUE;
    return mon->pfnOpenPort(hMonitor, w.data(), port) ? 0 : GetLastError();
  }

  // The buffers look swapped but follow the monitor's convention: the reply is received in the
  // input buffer and the request is sent from the output buffer.
  BOOL Transfer(HANDLE port, std::vector<BYTE> request, std::vector<BYTE>* reply, DWORD* got) {
    return mon->pfnGetPrinterDataFromPort(port, MONCTL_TRANSFER, nullptr, reinterpret_cast<LPWSTR>(reply->data()),
                                          DWORD(reply->size()), reinterpret_cast<LPWSTR>(request.data()),
                                          DWORD(request.size()), got);
  }

  BOOL Control(HANDLE port, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* got) {
    return mon->pfnGetPrinterDataFromPort(port, code, nullptr, static_cast<LPWSTR>(in), inSize,
                                          static_cast<LPWSTR>(out), outSize, got);
  }

  Loaded lib;
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "MONT1", 0}};
  std::vector<devsim::Exchange> exchanges;
  bool silent = false;
  LPMONITOR2 mon = nullptr;
  HANDLE hMonitor = nullptr;
};

TEST_F(MonitorTest, PortExchangesRequestsAndReadsTheDeviceId) {
  HANDLE port;
  ASSERT_EQ(Open("NET_QD250", &port), 0u);
  EXPECT_NE(port, INVALID_HANDLE_VALUE);
  // The limit is 1048576. A pointer cast to a handle would normally lie far above it.
  EXPECT_LT(reinterpret_cast<uintptr_t>(port), 1u << 20) << "a number of the handle table";
  DWORD doc[5] = {};
  ASSERT_TRUE(mon->pfnStartDocPort(port, nullptr, 0, 2, reinterpret_cast<LPBYTE>(doc)));
  COMMTIMEOUTS t = {1000, 0, 3000, 0, 3000};
  ASSERT_TRUE(mon->pfnSetPortTimeOuts(port, &t, 0));

  // One write-then-read exchange; the count returned is what was read.
  std::vector<BYTE> reply(20, 0);
  // Starts at a value that no answer here produces, so the check below proves that the count was
  // written.
  DWORD got = 99;
  ASSERT_TRUE(Transfer(port, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, &reply, &got));
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(std::vector<BYTE>(reply.begin(), reply.begin() + 10), (std::vector<BYTE>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].iface, devsim::kPrinter);
  // The device is asked for the whole room of 20 bytes although the reply has 10; the count
  // reports what came.
  EXPECT_EQ(exchanges[0].readLength, 20u);
  // A reply longer than the room is cut to it.
  std::vector<BYTE> small(3, 0);
  ASSERT_TRUE(Transfer(port, {1, 2, 3, 4, 5, 6}, &small, &got));
  // The reversed reply is {6, 5, 4, 3, 2, 1}; the first three bytes fill the room and the call
  // still succeeds.
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(small, (std::vector<BYTE>{6, 5, 4}));

  // WritePort gathers, ReadPort ends the exchange.
  BYTE w[3] = {7, 8, 9}, r[8] = {};
  DWORD n = 0;
  // Writing alone does not complete an exchange. The three bytes wait in the device until the
  // read, whose reply starts with the last byte written, 9.
  ASSERT_TRUE(mon->pfnWritePort(port, w, 3, &n));
  EXPECT_EQ(n, 3u);
  ASSERT_TRUE(mon->pfnReadPort(port, r, sizeof r, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(r[0], 9);

  // The device ID: a big-endian length that counts itself, then the text.
  BYTE id[256] = {};
  ASSERT_TRUE(Control(port, MONCTL_DEVICE_ID, nullptr, 0, id, sizeof id, &got));
  std::string text = dev.DeviceIdText();
  ASSERT_EQ(got, text.size() + 2);
  // The text checked below has 58 characters, so the count is 60 and the first two bytes are 0x00
  // and 0x3C.
  EXPECT_EQ((id[0] << 8) | id[1], static_cast<int>(got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id) + 2, got - 2),
            "MFG:Vorel;CMD:ORBEX;MDL:QD250;CLS:PRINTER;DES:Vorel QD250;")
      << "a port reaches the printer interface by default";
  // Too little room: refused with the size needed, nothing written past it.
  BYTE tiny[8];
  memset(tiny, 0xEE, sizeof tiny);
  // Only 4 of the 8 bytes are offered, so tiny[4] is the first byte that must keep its 0xEE. The
  // count still reports the size needed, which lets a caller try again with enough room.
  EXPECT_FALSE(Control(port, MONCTL_DEVICE_ID, nullptr, 0, tiny, 4, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(got, text.size() + 2);
  EXPECT_EQ(tiny[4], 0xEE);

  EXPECT_TRUE(mon->pfnEndDocPort(port));
  EXPECT_TRUE(mon->pfnClosePort(port));
  // The first close removed the handle from the port table, so the second is refused, and so is a
  // transfer.
  EXPECT_FALSE(mon->pfnClosePort(port));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(Transfer(port, {1}, &reply, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// What a port's registry values name, and what each answers.
TEST_F(MonitorTest, PortConfigurations) {
  const std::string ports = kMonitorKey + "\\Ports\\";
  // A port can name a device path directly, as here and in BYALIAS, or a model with an optional
  // interface and serial, as in the entries after them.
  SetText(ports + "BYPATH", TLMON_VALUE_DEVICE, dev.DevicePath(devsim::kFax));
  SetText(ports + "BYALIAS", TLMON_VALUE_DEVICE, dev.ScannerAlias());
  // Written in lower case to show that the model is matched without regard to case.
  SetText(ports + "FAXFN", TLMON_VALUE_MODEL, "qd250");
  SetDword(ports + "FAXFN", TLMON_VALUE_INTERFACE, devsim::kFax);
  SetText(ports + "SCANFN", TLMON_VALUE_MODEL, "QD250");
  SetDword(ports + "SCANFN", TLMON_VALUE_INTERFACE, devsim::kScanner);
  SetText(ports + "STORAGEFN", TLMON_VALUE_MODEL, "QD250");
  SetDword(ports + "STORAGEFN", TLMON_VALUE_INTERFACE, devsim::kStorage);
  SetText(ports + "SERIAL", TLMON_VALUE_MODEL, "QD250");
  SetText(ports + "SERIAL", TLMON_VALUE_SERIAL, "MONT1");
  // A QD210 has no fax function.
  devsim::Device qd210{devsim::Options{devsim::Model::QD210, "MONT2", 1}};
  ASSERT_TRUE(qd210.Plug());
  qd210.SetHandler([this](const devsim::Exchange& ex) {
    // Both devices record into the same list, so the count of one exchange checked below also
    // shows that the other device was not reached.
    exchanges.push_back(ex);
    return devsim::Reply{{1}};
  });
  SetText(ports + "QD210PRINTER", TLMON_VALUE_MODEL, "QD210");
  SetText(ports + "QD210FAX", TLMON_VALUE_MODEL, "QD210");
  SetDword(ports + "QD210FAX", TLMON_VALUE_INTERFACE, devsim::kFax);
  SetText(ports + "NODEVICE", nullptr, "");
  SetText(ports + "FILEPATH", TLMON_VALUE_DEVICE, "C:\\WINDOWS\\win.ini");
  SetText(ports + "ROOTPATH", TLMON_VALUE_DEVICE, "\\\\.\\C:");
  // A number where text is expected must be refused as invalid data, not read as a model name.
  SetDword(ports + "WRONGTYPE", TLMON_VALUE_MODEL, 250);
  SetText(ports + "OTHERSERIAL", TLMON_VALUE_MODEL, "QD250");
  // The configuration is valid but no plugged device has this serial, so the error is that of an
  // absent device, not of bad data.
  SetText(ports + "OTHERSERIAL", TLMON_VALUE_SERIAL, "NOPE");
  SetText(ports + "NOFUNCTION", TLMON_VALUE_MODEL, "QD250");
  SetDword(ports + "NOFUNCTION", TLMON_VALUE_INTERFACE, 7);
  SetText(ports + "OTHERMODEL", TLMON_VALUE_MODEL, "QD250");
  // MONT2 is plugged, but it is a QD210. Model and serial must both fit the same device.
  SetText(ports + "OTHERMODEL", TLMON_VALUE_SERIAL, "MONT2");
  SetText(ports + "LONGVALUE", TLMON_VALUE_DEVICE, "\\\\?\\" + std::string(2000, 'x'));
  // A port of another monitor is not ours.
  SetText(std::string(TLMON_MONITORS_KEY) + "\\Other Monitor", "Driver", "othermon.dll");
  SetText(std::string(TLMON_MONITORS_KEY) + "\\Other Monitor\\Ports\\FOREIGN", TLMON_VALUE_MODEL, "QD250");

  // An `error` of 0 means that the port opens; `iface` is looked at only then, and failing cases
  // carry -1.
  struct Case {
    std::string port;
    DWORD error;
    int iface;  // the function an exchange reaches
  };
  const Case cases[] = {
      {"NET_QD250", 0, devsim::kPrinter},
      {"net_qd250", 0, devsim::kPrinter},
      {"BYPATH", 0, devsim::kFax},
      {"BYALIAS", 0, devsim::kScanner},
      {"FAXFN", 0, devsim::kFax},
      {"SCANFN", 0, devsim::kScanner},
      {"STORAGEFN", 0, devsim::kStorage},
      {"SERIAL", 0, devsim::kPrinter},
      {"QD210PRINTER", 0, devsim::kPrinter},
      {"QD210FAX", ERROR_INVALID_DATA, -1},
      {"NODEVICE", ERROR_INVALID_DATA, -1},
      {"FILEPATH", ERROR_DEVICE_NOT_CONNECTED, -1},
      {"ROOTPATH", ERROR_DEVICE_NOT_CONNECTED, -1},
      {"WRONGTYPE", ERROR_INVALID_DATA, -1},
      {"OTHERSERIAL", ERROR_DEVICE_NOT_CONNECTED, -1},
      {"NOFUNCTION", ERROR_INVALID_DATA, -1},
      {"OTHERMODEL", ERROR_DEVICE_NOT_CONNECTED, -1},  // a QD250 of another serial
      {"LONGVALUE", ERROR_INVALID_DATA, -1},
      {"FOREIGN", ERROR_UNKNOWN_PORT, -1},
      {"NOSUCHPORT", ERROR_UNKNOWN_PORT, -1},
      {"Ports\\NET_QD250", ERROR_INVALID_NAME, -1},
      {"..\\Other Monitor\\Ports\\FOREIGN", ERROR_INVALID_NAME, -1},
      {"NET/QD250", ERROR_INVALID_NAME, -1},
      {"", ERROR_INVALID_NAME, -1},
      {std::string(300, 'P'), ERROR_INVALID_NAME, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port.substr(0, 40));
    // Emptied for each case so that the exchange examined below is the one this port caused.
    exchanges.clear();
    HANDLE port;
    ASSERT_EQ(Open(c.port, &port), c.error);
    if (c.error) {
      // Open presets the handle to INVALID_HANDLE_VALUE, so null here proves that the failed call
      // cleared it.
      EXPECT_EQ(port, nullptr);
      continue;
    }
    std::vector<BYTE> reply(4, 0);
    DWORD got = 0;
    ASSERT_TRUE(Transfer(port, {1, 2}, &reply, &got));
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].iface, c.iface);
    EXPECT_TRUE(mon->pfnClosePort(port));
  }
  // Unplugged, the device is not reached; plugged again, it is.
  dev.Unplug();
  HANDLE port;
  // The port is resolved anew at each open, so the unchanged registry entry fails while the device
  // is away and works once it is back.
  EXPECT_EQ(Open("NET_QD250", &port), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  ASSERT_TRUE(dev.Plug());
  EXPECT_EQ(Open("NET_QD250", &port), 0u);
  mon->pfnClosePort(port);
}

TEST_F(MonitorTest, HandlesAndArgumentsAreChecked) {
  HANDLE port;
  ASSERT_EQ(Open("NET_QD250", &port), 0u);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::u16string name = Wide("NET_QD250");
  HANDLE out;
  // Monitor handles: none, -1, an event, a port.
  for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, event, port}) {
    // The port is a live number of the same handle table, yet it is not in the monitor map, so
    // being valid is not enough.
    EXPECT_FALSE(mon->pfnOpenPort(bad, name.data(), &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_FALSE(mon->pfnOpenPort(hMonitor, nullptr, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(mon->pfnOpenPort(hMonitor, name.data(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Port handles: none, -1, an event, the monitor.
  BYTE buf[8] = {};
  DWORD n;
  COMMTIMEOUTS t = {};
  // Apart from the handle the arguments are acceptable, so each refusal is due to the handle
  // alone.
  for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, event, hMonitor}) {
    EXPECT_FALSE(mon->pfnWritePort(bad, buf, 1, &n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(mon->pfnReadPort(bad, buf, 1, &n));
    EXPECT_FALSE(mon->pfnStartDocPort(bad, nullptr, 0, 2, buf));
    EXPECT_FALSE(mon->pfnEndDocPort(bad));
    EXPECT_FALSE(mon->pfnSetPortTimeOuts(bad, &t, 0));
    EXPECT_FALSE(Control(bad, MONCTL_DEVICE_ID, nullptr, 0, buf, sizeof buf, &n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A refused close must not free the number either: the event is closed at the end of this test
    // and the monitor handle is used again below.
    EXPECT_FALSE(mon->pfnClosePort(bad));
  }
  // Arguments of a good port, each refused with its error.
  char16_t valueName[] = u"Status";
  struct Case {
    const char* what;
    // The lambdas capture by reference, so they use the values that `port`, `buf` and `n` have
    // when the loop runs them.
    std::function<BOOL()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"level 3", [&] { return mon->pfnStartDocPort(port, nullptr, 0, 3, buf); }, ERROR_INVALID_LEVEL},
      {"no time-outs", [&] { return mon->pfnSetPortTimeOuts(port, nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {"reserved set", [&] { return mon->pfnSetPortTimeOuts(port, &t, 1); }, ERROR_INVALID_PARAMETER},
      {"no count written", [&] { return mon->pfnWritePort(port, buf, 1, nullptr); }, ERROR_INVALID_PARAMETER},
      {"no write buffer", [&] { return mon->pfnWritePort(port, nullptr, 4, &n); }, ERROR_INVALID_PARAMETER},
      {"no read buffer", [&] { return mon->pfnReadPort(port, nullptr, 4, &n); }, ERROR_INVALID_PARAMETER},
      {"a value name",
       [&] {
         return mon->pfnGetPrinterDataFromPort(port, MONCTL_DEVICE_ID, valueName, nullptr, 0,
                                               reinterpret_cast<LPWSTR>(buf), sizeof buf, &n);
       },
       ERROR_INVALID_PARAMETER},
      {"no count returned", [&] { return Control(port, MONCTL_DEVICE_ID, nullptr, 0, buf, sizeof buf, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"no output buffer", [&] { return Control(port, MONCTL_DEVICE_ID, nullptr, 0, nullptr, 64, &n); },
       ERROR_INVALID_PARAMETER},
      {"no input buffer", [&] { return Control(port, MONCTL_TRANSFER, nullptr, 8, buf, 1, &n); },
       ERROR_INVALID_PARAMETER},
      {"unknown control code", [&] { return Control(port, 18, nullptr, 0, buf, sizeof buf, &n); }, ERROR_NOT_SUPPORTED},
      {"short registration", [&] { return Control(port, MONCTL_REGISTER_EVENT, buf, 8, nullptr, 0, &n); },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared first, so that an error left by the previous case cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Initialisation records.
  HANDLE h;
  // The size field says 4, below the accepted minimum of 24, so the rest of the record is not
  // considered.
  MONITORINIT tiny = {4, nullptr, nullptr, nullptr, TRUE, nullptr};
  EXPECT_EQ(lib.init2(&tiny, &h), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  MONITORINIT init = {sizeof(MONITORINIT), nullptr, nullptr, nullptr, TRUE, nullptr};
  EXPECT_EQ(lib.init2(nullptr, &h), nullptr);
  EXPECT_EQ(lib.init2(&init, nullptr), nullptr);
  // Refused before a user is counted, so no shutdown has to match this call.
  EXPECT_FALSE(lib.initEx(nullptr, nullptr));
  // The port still works after all of it.
  std::vector<BYTE> reply(2, 0);
  EXPECT_TRUE(Transfer(port, {1, 2}, &reply, &n));
  mon->pfnClosePort(port);
  // A port handle closed as a kernel handle is no port any more, even when
  // its number names a new object.
  HANDLE gone;
  ASSERT_EQ(Open("NET_QD250", &gone), 0u);
  // Closes the number behind the monitor's back: the port stays in the monitor's map, but its
  // token is no longer what the handle table holds.
  EXPECT_TRUE(CloseHandle(gone));
  // This event may be given the number just freed. The checks below hold either way, since the
  // monitor compares the object and not just the number.
  HANDLE reused = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(mon->pfnEndDocPort(gone));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(mon->pfnClosePort(gone));
  // A time-out means that the handle is still open and unsignalled; a closed one would make the
  // wait fail instead.
  EXPECT_EQ(WaitForSingleObject(reused, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the new object is untouched";
  CloseHandle(reused);
  CloseHandle(event);
}

TEST_F(MonitorTest, SilentDeviceTimesOutAndTheNextRequestWorks) {
  HANDLE port;
  ASSERT_EQ(Open("NET_QD250", &port), 0u);
  // 500 ms is the total for a read and, separately, for a write; the multipliers of 0 make it
  // independent of the size.
  COMMTIMEOUTS t = {1000, 0, 500, 0, 500};
  ASSERT_TRUE(mon->pfnSetPortTimeOuts(port, &t, 0));
  std::vector<BYTE> reply(4, 0xAB);
  DWORD got = 9;
  // The device takes the request but does not answer, so it is the read that runs into its
  // time-out.
  silent = true;
  // Both waits end at their time-outs of 500 ms on the scaled clock, not
  // before and not much after.
  DWORD start = GetTickCount();
  EXPECT_FALSE(Transfer(port, {1, 2, 3}, &reply, &got));
  EXPECT_EQ(GetLastError(), kCounterTimeout);
  DWORD waited = GetTickCount() - start;
  // The 10 ms allow for the coarse steps of the tick count. The upper bound of 2500 leaves room
  // for a busy machine while still catching a wait that ignores the time-out.
  EXPECT_GE(waited + 10, 500u);
  EXPECT_LE(waited, 2500u);
  // It was 9 before the call, so the count is reset on failure too.
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(reply[0], 0xAB) << "a cancelled read leaves the buffer alone";
  // A write the device never takes times out as well; the read is not tried.
  silent = false;
  dev.ScriptFault({devsim::FaultKind::SilentWrite});
  size_t before = exchanges.size();
  start = GetTickCount();
  EXPECT_FALSE(Transfer(port, {4, 5}, &reply, &got));
  EXPECT_EQ(GetLastError(), kCounterTimeout);
  waited = GetTickCount() - start;
  EXPECT_GE(waited + 10, 500u);
  EXPECT_LE(waited, 2500u);
  // No new exchange was recorded, so the request never reached the handler.
  EXPECT_EQ(exchanges.size(), before);
  // A failed write answers its error.
  dev.ScriptFault({devsim::FaultKind::FailWrite});
  EXPECT_FALSE(Transfer(port, {4, 5}, &reply, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  // Each failure dropped the link, so nothing of the failed requests is
  // gathered into the next one.
  ASSERT_TRUE(Transfer(port, {6, 7}, &reply, &got));
  EXPECT_EQ(got, 2u);
  // Exactly the two new bytes: had the earlier {4, 5} stayed gathered, they would stand in front.
  EXPECT_EQ(exchanges.back().request, (std::vector<uint8_t>{6, 7}));
  // A failed device ID read answers its error too.
  dev.ScriptFault({devsim::FaultKind::FailDeviceId});
  BYTE id[256];
  EXPECT_FALSE(Control(port, MONCTL_DEVICE_ID, nullptr, 0, id, sizeof id, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  mon->pfnClosePort(port);
}

TEST_F(MonitorTest, ResetDropsWhatTheDeviceGathered) {
  HANDLE port;
  ASSERT_EQ(Open("NET_QD250", &port), 0u);
  BYTE w[4] = {9, 9, 9, 9};
  DWORD n;
  // Written without a read, so the device holds four bytes of an unfinished request.
  ASSERT_TRUE(mon->pfnWritePort(port, w, 4, &n));
  std::vector<BYTE> in(256, 0), out(256, 0x55);
  ASSERT_TRUE(Control(port, MONCTL_RESET, in.data(), 256, out.data(), 256, &n));
  // The buffer was filled with 0x55; the monitor clears it on a reset.
  EXPECT_EQ(out[0], 0);
  std::vector<BYTE> reply(4, 0);
  ASSERT_TRUE(Transfer(port, {1}, &reply, &n));
  // Without the reset the request would have been {9, 9, 9, 9, 1}.
  EXPECT_EQ(exchanges.back().request, (std::vector<uint8_t>{1}));
  mon->pfnClosePort(port);
}

TEST_F(MonitorTest, EventsReachTheClientUntilUnregistered) {
  HANDLE port;
  ASSERT_EQ(Open("NET_QD250", &port), 0u);
  // Auto-reset, so each successful wait consumes one signal and a later wait needs a new event.
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  BYTE data[16] = {};
  // The record holds the handle as a DWORD. The cast loses nothing because handles are small
  // numbers.
  MONCTL_EVENT_REGISTRATION reg = {static_cast<DWORD>(reinterpret_cast<uintptr_t>(ev)), sizeof data, data};
  DWORD n;
  ASSERT_TRUE(Control(port, MONCTL_REGISTER_EVENT, &reg, sizeof reg, nullptr, 0, &n));
  // A port holds one registration at a time; the refused second one leaves the first working, as
  // the events below show.
  EXPECT_FALSE(Control(port, MONCTL_REGISTER_EVENT, &reg, sizeof reg, nullptr, 0, &n));
  EXPECT_EQ(GetLastError(), kAlreadyAssigned);
  // The event thread starts its wait on its own time. Injecting before that wait is pending would
  // make the test depend on timing.
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  dev.InjectScanButton();
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(data[7], 0x10);
  // The wait is renewed after each event.
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  dev.InjectStatusChange();
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(data[6], 0x08);
  ASSERT_TRUE(Control(port, MONCTL_UNREGISTER_EVENT, nullptr, 0, nullptr, 0, &n));
  EXPECT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 0; }));
  // Cleared so that a record written after the unregistration would show up in data[7].
  memset(data, 0, sizeof data);
  dev.InjectScanButton();
  EXPECT_EQ(WaitForSingleObject(ev, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(data[7], 0);

  // Registrations that name no event are refused.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  // Null, an object of another type, one of the monitor's own handles and a number that no object
  // here has.
  for (HANDLE bad : {HANDLE(nullptr), mutex, port, HANDLE(uintptr_t(0xFFF0))}) {
    MONCTL_EVENT_REGISTRATION r = {static_cast<DWORD>(reinterpret_cast<uintptr_t>(bad)), sizeof data, data};
    EXPECT_FALSE(Control(port, MONCTL_REGISTER_EVENT, &r, sizeof r, nullptr, 0, &n));
  }
  // The event is valid here, so the refusal is due to the missing buffer.
  MONCTL_EVENT_REGISTRATION noBuffer = {reg.ClientEvent, sizeof data, nullptr};
  EXPECT_FALSE(Control(port, MONCTL_REGISTER_EVENT, &noBuffer, sizeof noBuffer, nullptr, 0, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Unplugged while registered: OFFLINE, once. The client's handle may be
  // closed meanwhile: the monitor holds its own.
  BYTE small[4] = {};
  MONCTL_EVENT_REGISTRATION r4 = {reg.ClientEvent, sizeof small, small};
  ASSERT_TRUE(Control(port, MONCTL_REGISTER_EVENT, &r4, sizeof r4, nullptr, 0, &n));
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  dev.Unplug();
  ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  // The buffer has 4 bytes, so of the OFFLINE record only "OFFL" fits.
  EXPECT_EQ(memcmp(small, "OFFL", 4), 0) << "cut to the client's buffer";
  // The client is told once that the device is gone, not at each attempt to renew the wait.
  EXPECT_EQ(WaitForSingleObject(ev, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  // Closing the port ends whatever registration it still holds.
  EXPECT_TRUE(mon->pfnClosePort(port));
  CloseHandle(mutex);
  CloseHandle(ev);
}

TEST_F(MonitorTest, ShutdownClosesTheMonitorsPorts) {
  HANDLE port, ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(Open("NET_QD250", &port), 0u);
  BYTE data[16];
  MONCTL_EVENT_REGISTRATION reg = {static_cast<DWORD>(reinterpret_cast<uintptr_t>(ev)), sizeof data, data};
  DWORD n;
  // With a registration active the port has a running event thread and a second link, both of
  // which the shutdown has to end.
  ASSERT_TRUE(Control(port, MONCTL_REGISTER_EVENT, &reg, sizeof reg, nullptr, 0, &n));
  // A second initialisation keeps its own ports.
  MONITORINIT init = {sizeof(MONITORINIT), nullptr, nullptr, nullptr, TRUE, nullptr};
  HANDLE other = nullptr, otherPort;
  ASSERT_NE(lib.init2(&init, &other), nullptr);
  // Each initialisation gets its own handle even though both return the same table, and ports
  // belong to the handle they were opened with.
  ASSERT_NE(other, hMonitor);
  std::u16string name = Wide("NET_QD250");
  ASSERT_TRUE(mon->pfnOpenPort(other, name.data(), &otherPort));
  lib.shutdown(hMonitor);
  // The first port's request link and event link are both gone. The one connection left is that of
  // the port under `other`.
  EXPECT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 0 && s.connections == 1; }));
  EXPECT_FALSE(mon->pfnEndDocPort(port));
  EXPECT_FALSE(mon->pfnOpenPort(hMonitor, name.data(), &port));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Already shut down, so TearDown must not do it again.
  hMonitor = nullptr;
  std::vector<BYTE> reply(2);
  // The surviving port still exchanges data, so only the ports of the given monitor were closed.
  EXPECT_TRUE(Transfer(otherPort, {1, 2}, &reply, &n));
  lib.shutdown(other);
  EXPECT_FALSE(mon->pfnEndDocPort(otherPort));
  CloseHandle(ev);
}

// Windows 9x: one monitor with ANSI names, initialised once per user.
TEST_F(MonitorTest, Windows9xTable) {
  MONITOREX ex = {};
  // An empty root is accepted and means the same as none. The string is only read, so casting away
  // const is harmless.
  ASSERT_TRUE(lib.initEx(const_cast<char*>(""), &ex));
  EXPECT_EQ(ex.dwMonitorSize, sizeof(MONITOR));
  ASSERT_NE(ex.Monitor.pfnOpenPort, nullptr);
  HANDLE port;
  char name[] = "NET_QD250";
  // This table's open takes no monitor handle; it uses the single Windows 9x monitor, which exists
  // beside the fixture's Windows NT one.
  ASSERT_TRUE(ex.Monitor.pfnOpenPort(name, &port));
  DWORD doc[5] = {};
  EXPECT_TRUE(ex.Monitor.pfnStartDocPort(port, nullptr, 0, 2, reinterpret_cast<LPBYTE>(doc)));
  COMMTIMEOUTS t = {1000, 0, 3000, 0, 3000};
  EXPECT_TRUE(ex.Monitor.pfnSetPortTimeOuts(port, &t, 0));
  char request[2] = {3, 4}, reply[4] = {};
  DWORD got = 0;
  ASSERT_TRUE(ex.Monitor.pfnGetPrinterDataFromPort(port, MONCTL_TRANSFER, nullptr, reply, sizeof reply, request,
                                                   sizeof request, &got));
  EXPECT_EQ(got, 2u);
  // The request {3, 4} comes back reversed, so the reply starts with 4.
  EXPECT_EQ(reply[0], 4);
  char none[] = "NOSUCHPORT";
  HANDLE p2;
  EXPECT_FALSE(ex.Monitor.pfnOpenPort(none, &p2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  EXPECT_FALSE(ex.Monitor.pfnOpenPort(nullptr, &p2));

  // Registry roots: the monitor's own key, or refused.
  std::string root = "System\\CurrentControlSet\\Control\\Print\\Monitors\\Tessaline Port Monitor";
  MONITOREX ex2 = {};
  // Brings the user count to 2, which the two shutdowns at the end rely on.
  EXPECT_TRUE(lib.initEx(root.data(), &ex2)) << "a second user of the same monitor";
  // A key outside the monitors' key, a step upwards, a key below a monitor and an empty monitor
  // name.
  for (std::string bad : {std::string("Software\\Tessaline"), std::string(TLMON_MONITORS_KEY) + "\\..",
                          std::string(TLMON_MONITORS_KEY) + "\\A\\Ports", std::string(TLMON_MONITORS_KEY) + "\\"}) {
    MONITOREX ex3 = {};
    // A refused root adds no user; otherwise the second shutdown below would not be the last.
    EXPECT_FALSE(lib.initEx(bad.data(), &ex3)) << bad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The first shutdown leaves the second user's monitor; the last one ends it.
  lib.shutdown(nullptr);
  EXPECT_TRUE(ex.Monitor.pfnEndDocPort(port));
  lib.shutdown(nullptr);
  EXPECT_FALSE(ex.Monitor.pfnEndDocPort(port));
  // No Windows 9x monitor is left to open a port on, so the error concerns the handle and not the
  // name.
  EXPECT_FALSE(ex.Monitor.pfnOpenPort(name, &p2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A monitor given its registry key by the spooler finds its ports there.
TEST_F(MonitorTest, RegistryRootOfTheInitialisation) {
  // This key is outside the usual monitors' key, so a port found there can only come from the root
  // handed over.
  HKEY own = CreateKey("SOFTWARE\\Elsewhere\\Monitor");
  SetText("SOFTWARE\\Elsewhere\\Monitor\\Ports\\PRIVATE", TLMON_VALUE_MODEL, "QD250");
  MONITORINIT init = {sizeof(MONITORINIT), nullptr, own, nullptr, TRUE, nullptr};
  HANDLE h = nullptr, port;
  ASSERT_NE(lib.init2(&init, &h), nullptr);
  std::u16string priv = Wide("PRIVATE"), shared = Wide("NET_QD250");
  EXPECT_TRUE(mon->pfnOpenPort(h, priv.data(), &port));
  mon->pfnClosePort(port);
  // NET_QD250 exists under the usual monitor key, but a given root replaces that search and is not
  // merged with it.
  EXPECT_FALSE(mon->pfnOpenPort(h, shared.data(), &port));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  // The monitor only borrows the key, so it is shut down first and the test closes the key
  // afterwards.
  lib.shutdown(h);
  RegCloseKey(own);
}

}  // namespace
