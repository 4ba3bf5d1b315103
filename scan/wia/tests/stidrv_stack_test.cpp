// The scanner drivers end to end: the still-image service (in this process,
// and as the stisvc program) reads the installed device records, creates
// the WIA minidriver's object aggregated, and reaches the simulated device
// through the real engine, scan client, device object and transport. A
// colour window scanned through the escapes matches the device's chart, and
// the scan button reaches the service as the model's event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "scandevice.h"
#include "sti/service.h"
#include "tltest.h"
#include "windows.h"

namespace {

// As the engine's stack tests: the stack's waits at half, at the device's
// own pace under a sanitizer.
#if defined(TLTEST_ASAN) || defined(TLTEST_TSAN)
#define STIDRV_STACK_SANITIZED 1
#endif
#if defined(STIDRV_STACK_SANITIZED)
const char kTimeScaleText[] = "1";
#else
const char kTimeScaleText[] = "2";
#endif
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", kTimeScaleText, 0); }();

using Bytes = std::vector<BYTE>;

std::string ReadHostFile(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

// The device's chart for a colour window as the engine hands it back:
// interleaved pixels.
Bytes Expected(devsim::Model model, const ScanParameter& p) {
  devsim::ScanWindow w = devsim::WindowFromPixels(p.XResolution, p.YResolution, p.XOrigin * p.XResolution / 1200,
                                                  p.YOrigin * p.YResolution / 1200, p.PixelsPerLine, p.Lines);
  w.composition = 8;
  w.bitsPerPixel = 24;
  Bytes chart = devsim::RenderScan(model, w, 0);
  Bytes out(chart.size());
  const size_t px = p.PixelsPerLine;
  for (size_t k = 0; k < chart.size(); ++k) {
    size_t line = k / (3 * px), i = (k % (3 * px)) / 3, plane = k % 3;
    out[k] = chart[line * 3 * px + plane * px + i];
  }
  return out;
}

// A device control for a second Initialize of the service's driver.
class PortControl final : public IStiDeviceControl {
 public:
  explicit PortControl(std::u16string port) : port_(std::move(port)) {}
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP Initialize(DWORD, DWORD, LPCWSTR, DWORD) override { return S_OK; }
  STDMETHODIMP RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawDeviceControl(USD_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetLastError(LPDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetMyDevicePortName(LPWSTR buf, DWORD cch) override {
    if (port_.size() + 1 > cch) return E_OUTOFMEMORY;
    memcpy(buf, port_.c_str(), (port_.size() + 1) * sizeof(WCHAR));
    return S_OK;
  }
  STDMETHODIMP GetMyDeviceHandle(LPHANDLE) override { return E_NOTIMPL; }
  STDMETHODIMP GetMyDeviceOpenMode(LPDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP WriteToErrorLog(DWORD, LPCWSTR, DWORD) override { return S_OK; }
  ULONG refs = 1;

 private:
  std::u16string port_;
};

class DriverStack : public ::testing::Test {
 protected:
  void Plug(devsim::Model model, int scanIndex) {
    std::string out;
    ASSERT_EQ(tltest::RunMkroot("", &out), 0) << out;
    devsim::Options o;
    o.model = model;
    o.scanIndex = scanIndex;
    dev = std::make_unique<devsim::Device>(o);
    ASSERT_TRUE(dev->Plug());
    std::string error;
    ASSERT_TRUE(dev->RunScript("scan-speed max", &error)) << error;
  }
  void TearDown() override { dev.reset(); }

  std::unique_ptr<devsim::Device> dev;
};

TEST_F(DriverStack, TheQD250RecordScansAColourWindowThroughTheEscapes) {
  Plug(devsim::Model::QD250, 0);
  std::string journal = tltest::Root() + "/stidrv-stack.log";
  tl::sti::Options o;
  o.journalPath = journal;
  auto service = std::make_unique<tl::sti::Service>(o);
  tl::sti::Device* d = service->Find(0);
  ASSERT_NE(d, nullptr) << ReadHostFile(journal);
  EXPECT_TRUE(IsEqualCLSID(d->Record().clsid, CLSID_ScannerModelB));
  EXPECT_NE(ReadHostFile(journal).find("device 0000: Initialize \\\\.\\Usbscan0 -> 0x00000000"), std::string::npos)
      << ReadHostFile(journal);
  IStiDevice* client = d->NewClient();
  // The button thread's start-up opens the scan client once more (its third
  // command); a scan that began before it would lose its client.
  for (DWORD start = GetTickCount(); dev->Commands().size() < 3 && GetTickCount() - start < 20000;) Sleep(5);
  EXPECT_EQ(dev->Commands().size(), 3u);
  ASSERT_EQ(client->LockDevice(2000), S_OK);

  DWORD actual = 0;
  ScanParameter p = {};
  ASSERT_EQ(client->Escape(kEscapeResetScannerParameter, &p, sizeof p, nullptr, 0, &actual), S_OK);
  EXPECT_EQ(actual, 1u);
  EXPECT_EQ(p.XResolution, 1200);
  p = {};
  p.XResolution = p.YResolution = 100;
  p.XOrigin = 480;
  p.YOrigin = 240;
  p.Width = 4800;
  p.Length = 3600;
  p.Mode = 4;
  ASSERT_EQ(client->Escape(kEscapeSetScanParameter, &p, sizeof p, nullptr, 0, &actual), S_OK);
  ASSERT_EQ(client->Escape(kEscapeGetScanParameter, &p, sizeof p, nullptr, 0, &actual), S_OK);
  DataStatus ds = {};
  ASSERT_EQ(client->Escape(kEscapeGetDataStatus, &ds, sizeof ds, nullptr, 0, &actual), S_OK);
  ASSERT_GT(ds.TotalBytes, 0u);
  ASSERT_EQ(client->Escape(kEscapeStartScan, nullptr, 0, nullptr, 0, &actual), S_OK);
  Bytes page;
  Bytes buffer(ds.BytesPerLine * 16);
  BYTE status = 0;
  while (page.size() < ds.TotalBytes && status == 0) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), ds.TotalBytes - page.size()));
    ReadScanRecord r = {&status, buffer.data(), want};
    ASSERT_EQ(client->Escape(kEscapeReadScan, &r, sizeof r, nullptr, 0, &actual), S_OK);
    page.insert(page.end(), buffer.begin(), buffer.begin() + want);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(client->Escape(kEscapeStopScan, nullptr, 0, nullptr, 0, &actual), S_OK);
  Bytes want = Expected(devsim::Model::QD250, p);
  EXPECT_EQ(page.size(), want.size());
  EXPECT_TRUE(page == want) << "the page is the device's chart";
  EXPECT_EQ(client->UnLockDevice(), S_OK);

  // Stopping notification unloads the engine: escapes fail until the next
  // Initialize.
  IStiUSD* usd = d->Usd();
  ASSERT_EQ(usd->SetNotificationHandle(nullptr), S_OK);
  EXPECT_EQ(usd->Escape(kEscapeStartScan, nullptr, 0, nullptr, 0, &actual), E_FAIL);
  PortControl control(u"\\\\.\\Usbscan0");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, d->Record().keyPath.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(usd->Initialize(&control, STI_VERSION, key), S_OK);
  RegCloseKey(key);
  EXPECT_EQ(usd->Escape(kEscapeStopScan, nullptr, 0, nullptr, 0, &actual), S_OK);
  client->Release();
  service.reset();
}

TEST_F(DriverStack, TheQD210RecordTakesTheModelAClass) {
  Plug(devsim::Model::QD210, 1);
  tl::sti::Options o;
  o.journalPath = tltest::Root() + "/stidrv-stack.log";
  tl::sti::Service service(o);
  ASSERT_EQ(service.Find(0), nullptr) << "no QD250 answers";
  tl::sti::Device* d = service.Find(1);
  ASSERT_NE(d, nullptr) << ReadHostFile(o.journalPath);
  EXPECT_TRUE(IsEqualCLSID(d->Record().clsid, CLSID_ScannerModelA));
  EXPECT_EQ(d->Record().friendlyName, "Vorel QD210");
  DWORD actual = 0;
  ADFMode adf = {};
  IStiDevice* client = d->NewClient();
  EXPECT_EQ(client->Escape(kEscapeGetADFMode, &adf, sizeof adf, nullptr, 0, &actual), S_OK);
  EXPECT_EQ(adf.ScanUnit, 2) << "model A has no feeder";
  client->Release();
}

// stiusd's CreateUSD: the engine name is the port, here a port of the port
// monitor that reaches the simulated device's scanner.
TEST_F(DriverStack, CreateUSDOpensThePortNamedByTheEngine) {
  typedef IStiUSD*(WINAPI * PFN_CreateUSD)(LPCSTR);
  typedef void(WINAPI * PFN_DeleteUSD)(IStiUSD*);
  typedef HRESULT(WINAPI * PFN_DllCanUnloadNow)(void);
  const char padded[] = "NS-RK5          ";
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("", &out), 0) << out;
  HMODULE m = LoadLibraryA("stiusd.DLL");
  ASSERT_NE(m, nullptr);
  auto create = reinterpret_cast<PFN_CreateUSD>(reinterpret_cast<void*>(GetProcAddress(m, "CreateUSD")));
  auto del = reinterpret_cast<PFN_DeleteUSD>(reinterpret_cast<void*>(GetProcAddress(m, "DeleteUSD")));
  auto canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(m, "DllCanUnloadNow")));
  ASSERT_TRUE(create && del && canUnload);
  // No port of that name: the engine cannot open the scanner.
  EXPECT_EQ(create(padded), nullptr);
  EXPECT_EQ(canUnload(), S_OK) << "nothing left behind";

  HKEY port = nullptr;
  std::string path =
      std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Tessaline Port Monitor\\Ports\\") + padded;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &port, nullptr),
            ERROR_SUCCESS);
  const char model[] = "QD250";
  DWORD iface = 1;
  RegSetValueExA(port, "Model", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof model);
  RegSetValueExA(port, "Interface", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&iface), sizeof iface);
  RegCloseKey(port);
  devsim::Options o;
  dev = std::make_unique<devsim::Device>(o);
  ASSERT_TRUE(dev->Plug());
  IStiUSD* usd = create(padded);
  ASSERT_NE(usd, nullptr);
  DWORD actual = 0;
  ScanParameter p = {};
  EXPECT_EQ(usd->Escape(kEscapeResetScannerParameter, &p, sizeof p, nullptr, 0, &actual), S_OK);
  EXPECT_EQ(p.Width, 10200);
  del(usd);
  EXPECT_EQ(canUnload(), S_OK);
  FreeLibrary(m);
}

// The scan button through stisvc, the service's own process: the device
// object there takes the device's events.
TEST_F(DriverStack, TheScanButtonReachesStisvcAsTheModelsEventOnce) {
  Plug(devsim::Model::QD250, 0);
  std::string journal = tltest::Root() + "/stisvc-button.log";
  std::string cmd = tltest::Program("stisvc") + " --journal " + journal + " wait-event=30 wait-event=1 2>&1";
  std::string out;
  int code = -1;
  std::thread run([&] {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  });
  // Pressed once the service's notification runs, the engine's event window
  // is up and the device object waits for the device's events.
  const std::string cls = "\\\\.\\Usbscan0NS-RK5ClassName";
  bool ready = false;
  for (DWORD start = GetTickCount(); !ready && GetTickCount() - start < 60000; Sleep(10))
    ready = ReadHostFile(journal).find("SetNotificationHandle -> 0x00000000") != std::string::npos &&
            FindWindowA(cls.c_str(), nullptr) && dev->GetStats().pendingEventWaits > 0;
  EXPECT_TRUE(ready) << ReadHostFile(journal);
  Sleep(1000);  // the event client's mailslot reader, started after the window
  std::string error;
  EXPECT_TRUE(dev->RunScript("event button", &error)) << error;
  run.join();
  EXPECT_NE(out.find("wait-event=30: {E85D2C47-1A93-4B0E-B5F6-3C9A71D8E240} -> 0x00000000"), std::string::npos) << out;
  EXPECT_NE(out.find("wait-event=1: no event"), std::string::npos) << "one press, one event: " << out;
  EXPECT_EQ(code, 1) << "the second wait finds nothing";
}

}  // namespace
