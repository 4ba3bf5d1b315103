// The scan road end to end: the WIA service (in this process) over the real
// minidrivers, engines, enhancement libraries, scan client, device objects
// and transport against the simulated device. Every bitmap is read back with
// netpbm's bmptopnm: its size is the extent, the chart's orientation mark lies
// top left, its corner mark bottom right and its red patch is red.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "scanlow.h"
#include "tltest.h"
#include "wiaservc/service.h"
#include "windows.h"

namespace {

#if defined(TLTEST_ASAN) || defined(TLTEST_TSAN)
const char kTimeScaleText[] = "1";
#else
const char kTimeScaleText[] = "2";
#endif
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", kTimeScaleText, 0); }();

constexpr HRESULT kPaperEmpty = static_cast<HRESULT>(0x80210003);

// A decoded bitmap: grey or RGB samples, or bits (1 black).
struct Pnm {
  int width = 0, height = 0, channels = 0;  // 0 bits, 1 grey, 3 colour
  std::vector<unsigned char> data;
  // Brightness 0 to 255 at a pixel.
  int Level(int x, int y) const {
    if (channels == 0) {
      size_t row = static_cast<size_t>((width + 7) / 8);
      return (data[y * row + x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
    }
    const unsigned char* p = &data[(static_cast<size_t>(y) * width + x) * channels];
    return channels == 1 ? p[0] : (p[0] + p[1] + p[2]) / 3;
  }
  const unsigned char* Rgb(int x, int y) const { return &data[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool ReadPnm(const std::string& bmp, Pnm* out) {
  std::string cmd = "bmptopnm '" + bmp + "' 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return false;
  char magic[3] = {};
  int maxval = 1;
  bool ok = fscanf(f, "%2s %d %d", magic, &out->width, &out->height) == 3;
  std::string m = magic;
  out->channels = m == "P6" ? 3 : m == "P5" ? 1 : 0;
  if (ok && m != "P4") ok = fscanf(f, "%d", &maxval) == 1;
  if (ok) fgetc(f);
  size_t bytes = out->channels == 0 ? static_cast<size_t>((out->width + 7) / 8) * out->height
                                    : static_cast<size_t>(out->width) * out->height * out->channels;
  out->data.resize(bytes);
  if (ok) ok = fread(out->data.data(), 1, bytes, f) == bytes;
  pclose(f);
  return ok && (m == "P4" || m == "P5" || m == "P6");
}

class ScanRoad : public ::testing::Test {
 protected:
  // `prepare` changes the fresh root before anything runs on it.
  void Start(devsim::Model model, int sheets = 0, const std::function<void()>& prepare = {}) {
    std::string out;
    ASSERT_EQ(tltest::RunMkroot("", &out), 0) << out;
    if (prepare) prepare();
    devsim::Options o;
    o.model = model;
    o.scanIndex = model == devsim::Model::QD210 ? 1 : 0;  // the root's second record
    dev = std::make_unique<devsim::Device>(o);
    ASSERT_TRUE(dev->Plug());
    std::string error;
    ASSERT_TRUE(dev->RunScript("scan-speed max", &error)) << error;
    if (sheets) {
      ASSERT_TRUE(dev->RunScript("feeder-sheets " + std::to_string(sheets), &error)) << error;
    }
    tl::sti::Options so;
    so.journalPath = tltest::Root() + "/wia.log";
    so.journalName = "wia.log";
    service = std::make_unique<tl::wia::WiaService>(so);
    device = service->Find(-1);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->Top(), nullptr);
  }
  void TearDown() override {
    if (service) service->Shutdown();
    service.reset();
    dev.reset();
  }
  HRESULT Set(std::vector<std::pair<PROPID, LONG>> values) { return device->WriteLongs(device->Top(), values); }
  std::string Path(const char* name) { return tltest::Root() + "/" + name + ".bmp"; }
  // The chart at the delivered resolution: where its marks and red patch are.
  void CheckChart(const Pnm& p, int dpi, int pageLength1200) {
    auto at = [dpi](int units) { return units * dpi / 1200; };
    EXPECT_LT(p.Level(at(700), at(1500)), 80) << "orientation mark top left";
    EXPECT_GT(p.Level(at(300), at(300)), 180) << "white above it";
    int cornerY = at(pageLength1200 - 900);
    if (cornerY < p.height && at(9300) < p.width) {
      EXPECT_LT(p.Level(at(9300), cornerY), 80) << "corner mark bottom right";
    }
    if (p.channels == 3) {
      const unsigned char* red = p.Rgb(at(1200 + 5 * 1050 + 450), at(3000 + 450));
      EXPECT_GT(red[0], 150);
      EXPECT_LT(red[1], 90);
      EXPECT_LT(red[2], 90);
    }
  }

  std::unique_ptr<devsim::Device> dev;
  std::unique_ptr<tl::wia::WiaService> service;
  tl::wia::WiaDevice* device = nullptr;
};

TEST_F(ScanRoad, ColourByIntentGoesToAFileAndByCallback) {
  Start(devsim::Model::QD250);
  ASSERT_EQ(Set({{6146, 1}}), S_OK);
  ASSERT_EQ(Set({{6151, 1275}, {6152, 1755}}), S_OK);
  for (LONG medium : {TYMED_FILE, TYMED_CALLBACK}) {
    SCOPED_TRACE(medium);
    ASSERT_EQ(Set({{4108, medium}}), S_OK);
    tl::wia::Acquisition a = device->Acquire(Path("colour"), -1);
    ASSERT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.got, a.expected);
    Pnm p;
    ASSERT_TRUE(ReadPnm(Path("colour"), &p));
    EXPECT_EQ(p.width, 1275);
    EXPECT_EQ(p.height, 1755);
    EXPECT_EQ(p.channels, 3);
    CheckChart(p, 150, 14040);
  }
}

TEST_F(ScanRoad, GreyAndTextAt300) {
  Start(devsim::Model::QD250);
  struct Case {
    LONG intent;
    int channels;
  } const cases[] = {{2, 1}, {4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intent);
    ASSERT_EQ(Set({{6146, c.intent}}), S_OK);
    ASSERT_EQ(Set({{6151, 1200}, {6152, 1000}}), S_OK);
    ASSERT_EQ(Set({{4108, TYMED_FILE}}), S_OK);
    tl::wia::Acquisition a = device->Acquire(Path("grey"), -1);
    ASSERT_EQ(a.hr, S_OK);
    Pnm p;
    ASSERT_TRUE(ReadPnm(Path("grey"), &p));
    EXPECT_EQ(p.width, 1200);
    EXPECT_EQ(p.height, 1000);
    EXPECT_EQ(p.channels, c.channels);
    CheckChart(p, 300, 14040);
  }
}

TEST_F(ScanRoad, Colour200IsScannedAt300AndScaled) {
  Start(devsim::Model::QD250);
  ASSERT_EQ(Set({{6146, 1}}), S_OK);
  ASSERT_EQ(Set({{6147, 200}, {6148, 200}}), S_OK);
  LONG actual = 0;
  ASSERT_EQ(device->ReadLong(device->Top(), 117010, &actual), S_OK);
  EXPECT_EQ(actual, 300);
  ASSERT_EQ(Set({{6151, 1700}, {6152, 1170}}), S_OK);
  ASSERT_EQ(Set({{4108, TYMED_CALLBACK}}), S_OK);
  tl::wia::Acquisition a = device->Acquire(Path("c200"), -1);
  ASSERT_EQ(a.hr, S_OK);
  Pnm p;
  ASSERT_TRUE(ReadPnm(Path("c200"), &p));
  EXPECT_EQ(p.width, 1700);
  EXPECT_EQ(p.height, 1170) << "the bands' output lines add up to the extent";
  CheckChart(p, 200, 14040);
}

TEST_F(ScanRoad, AFeederPageAndThenAnEmptyFeeder) {
  Start(devsim::Model::QD250, 1);
  // The feeder reports its sheet once the device has settled: wait for it.
  bool ready = false;
  for (DWORD t0 = GetTickCount(); !ready && GetTickCount() - t0 < 20000; Sleep(20)) {
    ADFMode adf = {};
    DWORD actual = 0;
    ready = device->Sti()->Usd()->Escape(4102, &adf, sizeof adf, nullptr, 0, &actual) == S_OK && adf.DocumentReady;
  }
  ASSERT_TRUE(ready) << "the feeder never reported its sheet";
  ASSERT_EQ(device->WriteLongs(device->Root(), {{3088, 1}}), S_OK);
  ASSERT_EQ(Set({{6146, 2}}), S_OK);
  ASSERT_EQ(Set({{6147, 100}, {6148, 100}}), S_OK);
  ASSERT_EQ(Set({{6151, 850}, {6152, 1100}, {4108, TYMED_FILE}}), S_OK);
  tl::wia::Acquisition a = device->Acquire(Path("feeder"), -1);
  ASSERT_EQ(a.hr, S_OK);
  Pnm p;
  ASSERT_TRUE(ReadPnm(Path("feeder"), &p));
  EXPECT_EQ(p.width, 850);
  EXPECT_EQ(p.height, 1100);
  CheckChart(p, 100, devsim::kFeederSheetLength);
  a = device->Acquire(Path("empty"), -1);
  EXPECT_EQ(a.hr, kPaperEmpty);
  EXPECT_EQ(a.fileSize, 0) << "no bitmap";
}

TEST_F(ScanRoad, ACancelStopsTheScannerAndTheNextPageScans) {
  Start(devsim::Model::QD250);
  ASSERT_EQ(Set({{6146, 1}}), S_OK);
  ASSERT_EQ(Set({{6151, 1275}, {6152, 1755}, {4108, TYMED_CALLBACK}}), S_OK);
  tl::wia::Acquisition a = device->Acquire(Path("cancel"), 50);
  EXPECT_EQ(a.hr, S_FALSE);
  EXPECT_LT(a.got, a.expected);
  a = device->Acquire(Path("after"), -1);
  EXPECT_EQ(a.hr, S_OK) << "the scanner was stopped";
}

TEST_F(ScanRoad, SuspendAndResumeThenAScan) {
  Start(devsim::Model::QD250);
  ASSERT_EQ(device->NotifyPnp(WIA_EVENT_POWER_SUSPEND), S_OK);
  ASSERT_EQ(device->NotifyPnp(WIA_EVENT_POWER_RESUME), S_OK);
  ASSERT_EQ(Set({{6146, 2}}), S_OK);
  ASSERT_EQ(Set({{6147, 100}, {6148, 100}, {6151, 850}, {6152, 1170}, {4108, TYMED_FILE}}), S_OK);
  tl::wia::Acquisition a = device->Acquire(Path("resumed"), -1);
  ASSERT_EQ(a.hr, S_OK);
  Pnm p;
  ASSERT_TRUE(ReadPnm(Path("resumed"), &p));
  CheckChart(p, 100, 14040);
}

TEST_F(ScanRoad, ModelAScansColourAndGrey) {
  Start(devsim::Model::QD210);
  for (LONG intent : {1, 2}) {
    ASSERT_EQ(Set({{6146, intent}}), S_OK);
    ASSERT_EQ(Set({{6147, 100}, {6148, 100}, {6151, 850}, {6152, 1380}, {4108, TYMED_FILE}}), S_OK);
    tl::wia::Acquisition a = device->Acquire(Path("modela"), -1);
    ASSERT_EQ(a.hr, S_OK);
    Pnm p;
    ASSERT_TRUE(ReadPnm(Path("modela"), &p));
    EXPECT_EQ(p.height, 1380);
    CheckChart(p, 100, 16560);
  }
}

}  // namespace

namespace {

// A callback that unplugs the device when the first image lines arrive.
class Unplugger final : public IWiaMiniDrvCallBack {
 public:
  explicit Unplugger(devsim::Device* d) : dev(d) {}
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP MiniDrvCallback(LONG reason, LONG, LONG, LONG offset, LONG length, PMINIDRV_TRANSFER_CONTEXT t,
                               LONG) override {
    if (reason == IT_MSG_DATA && offset >= t->lHeaderSize && length > 0) {
      received += length;
      if (!unplugged) {
        std::string error;
        unplugged = dev->RunScript("unplug", &error);
      }
    }
    return S_OK;
  }
  devsim::Device* dev;
  bool unplugged = false;
  long long received = 0;
};

TEST_F(ScanRoad, UnpluggingMidPageEndsTheTransferWithOne) {
  Start(devsim::Model::QD250);
  ASSERT_EQ(Set({{6146, 2}}), S_OK);
  ASSERT_EQ(Set({{6151, 2550}, {6152, 3300}, {4108, TYMED_CALLBACK}}), S_OK);
  IWiaMiniDrv* mini = device->MiniDriver();
  BYTE* top = device->Top();
  LONG err = 0;
  ASSERT_EQ(mini->drvLockWiaDevice(top, 0, &err), S_OK);
  MINIDRV_TRANSFER_CONTEXT t;
  memset(&t, 0, sizeof t);
  t.lSize = sizeof t;
  ASSERT_EQ(mini->drvWriteItemProperties(top, 0, &t, &err), S_OK);
  ASSERT_EQ(wiasGetImageInformation(top, WIA_INIT_CONTEXT, &t), S_OK);
  std::vector<BYTE> buffer(65536 * 4);
  t.pBaseBuffer = t.pTransferBuffer = buffer.data();
  t.lBufferSize = static_cast<LONG>(buffer.size());
  t.bClassDrvAllocBuf = TRUE;
  t.bTransferDataCB = TRUE;
  Unplugger cb(dev.get());
  t.pIWiaMiniDrvCallBack = &cb;
  EXPECT_EQ(mini->drvAcquireItemData(top, 0, &t, &err), S_FALSE);
  EXPECT_TRUE(cb.unplugged);
  EXPECT_LT(cb.received, t.lImageSize) << "the page ended early";
  mini->drvUnLockWiaDevice(top, 0, &err);
}

}  // namespace

namespace {

// The placed host, started through the layer under the platform's command
// line, takes a page from each model.
TEST_F(ScanRoad, ThePlacedServiceHostScansEachModel) {
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("--service-hosts --bin '" + tltest::BinDir() + "'", &out), 0) << out;
  struct Case {
    devsim::Model model;
    const char* steps;
    int width, height;
  } const cases[] = {
      {devsim::Model::QD250, "--device 0 intent=text extent=1275,1200 medium=file", 1275, 1200},
      {devsim::Model::QD210, "--device 1 intent=colour extent=1275,1380 medium=callback", 1275, 1380},
  };
  for (const Case& c : cases) {
    devsim::Options o;
    o.model = c.model;
    o.scanIndex = c.model == devsim::Model::QD210 ? 1 : 0;
    dev = std::make_unique<devsim::Device>(o);
    ASSERT_TRUE(dev->Plug());
    std::string error;
    ASSERT_TRUE(dev->RunScript("scan-speed max", &error)) << error;
    std::string bmp = Path(c.model == devsim::Model::QD210 ? "host-qd210" : "host-qd250");
    std::string line = std::string("C:\\WINDOWS\\system32\\svchost.exe -k imgsvc ") + c.steps + " acquire=" + bmp;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << line << " error " << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 300000), WAIT_OBJECT_0) << line;
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u) << line;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Pnm p;
    ASSERT_TRUE(ReadPnm(bmp, &p)) << bmp;
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    CheckChart(p, c.model == devsim::Model::QD210 ? 150 : 300, c.model == devsim::Model::QD210 ? 16560 : 14040);
    dev.reset();
  }
}

}  // namespace

namespace {

// sRGB (8 bits) to CIE L*a*b* (D65).
void Lab(double r, double g, double b, double lab[3]) {
  auto lin = [](double c) {
    c /= 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  double R = lin(r), G = lin(g), B = lin(b);
  double X = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.95047, Y = 0.2126 * R + 0.7152 * G + 0.0722 * B,
         Z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.08883;
  auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  lab[0] = 116 * f(Y) - 16;
  lab[1] = 500 * (f(X) - f(Y));
  lab[2] = 200 * (f(Y) - f(Z));
}

// The chart's patches (the device's own chart colours).
const unsigned char kChart[3][8][3] = {
    {{255, 255, 255}, {192, 192, 192}, {128, 128, 128}, {64, 64, 64}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
    {{0, 255, 255},
     {255, 0, 255},
     {255, 255, 0},
     {255, 128, 0},
     {128, 0, 128},
     {0, 128, 128},
     {128, 128, 0},
     {128, 64, 0}},
    {{224, 172, 138},
     {120, 160, 210},
     {90, 120, 60},
     {240, 150, 170},
     {30, 40, 110},
     {170, 220, 50},
     {120, 20, 40},
     {230, 220, 180}},
};

// The mean of a patch's inner half (red, green, blue; a grey page gives its
// level three times).
void PatchMean(const Pnm& p, int dpi, int r, int c, double mean[3]) {
  int x0 = (1200 + c * 1050 + 225) * dpi / 1200, y0 = (3000 + r * 1050 + 225) * dpi / 1200, n = 450 * dpi / 1200;
  double sum[3] = {};
  for (int y = y0; y < y0 + n; ++y)
    for (int x = x0; x < x0 + n; ++x)
      for (int k = 0; k < 3; ++k) sum[k] += p.channels == 3 ? p.Rgb(x, y)[k] : p.Level(x, y);
  for (int k = 0; k < 3; ++k) mean[k] = sum[k] / (n * n);
}

// The largest colour difference of a patch's inner half from its chart colour.
double WorstPatch(const Pnm& p, int dpi) {
  double worst = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 8; ++c) {
      double mean[3], got[3], want[3];
      PatchMean(p, dpi, r, c, mean);
      Lab(mean[0], mean[1], mean[2], got);
      Lab(kChart[r][c][0], kChart[r][c][1], kChart[r][c][2], want);
      double d = std::sqrt((got[0] - want[0]) * (got[0] - want[0]) + (got[1] - want[1]) * (got[1] - want[1]) +
                           (got[2] - want[2]) * (got[2] - want[2]));
      if (getenv("WIADRV_SHOW_PATCHES")) printf("patch %d,%d: %.2f\n", r, c, d);
      if (d > worst) worst = d;
    }
  return worst;
}

// The largest difference in levels of a sample of the grey patches (white to
// black, the chart's first five) from its chart value.
double WorstGreyPatch(const Pnm& p, int dpi) {
  double worst = 0;
  for (int c = 0; c < 5; ++c) {
    double mean[3];
    PatchMean(p, dpi, 0, c, mean);
    for (double m : mean) worst = std::max(worst, std::fabs(m - kChart[0][c][0]));
  }
  return worst;
}

TEST_F(ScanRoad, MatchedColourAt150LiesCloseToTheChart) {
  Start(devsim::Model::QD250);
  ASSERT_EQ(Set({{6146, 1}}), S_OK);
  ASSERT_EQ(Set({{6151, 1275}, {6152, 900}, {4108, TYMED_FILE}}), S_OK);
  tl::wia::Acquisition a = device->Acquire(Path("match"), -1);
  ASSERT_EQ(a.hr, S_OK);
  Pnm p;
  ASSERT_TRUE(ReadPnm(Path("match"), &p));
  EXPECT_LE(WorstPatch(p, 150), 4.0);
  EXPECT_LE(WorstGreyPatch(p, 150), 3.0);
}

// The chart's sample as the simulated sensor gives it: linear light.
int SensorSample(int chart) {
  double c = chart / 255.0, l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  return static_cast<int>(std::floor(255 * l + 0.5));
}

// A sensor sample through the colour curve the driver loads at brightness and
// contrast 0, as the engine applies it: the levels step with the mid point
// 0x8080 on the channel and on the master, the master gamma, truncated to 16
// bits; a byte v takes the high byte of entry 256 v.
int ColourCurveByte(int sample, float masterGamma) {
  const double N = 65536, g = std::log(32896.0 / 65535.0) / std::log(0.5);
  double v = 256.0 * sample;
  for (int pass = 0; pass < 2; ++pass) v = N * std::pow(std::min(v, N - 1) / N, 1.0 / g);
  if (masterGamma != 1.0f) v = N * std::pow(v / N, 1.0 / masterGamma);
  return static_cast<int>(v) >> 8;
}

// The largest difference of a sample of a patch's inner half from the
// patch's expected colour.
int WorstSample(const Pnm& p, int dpi, int r, int c, const int want[3]) {
  int x0 = (1200 + c * 1050 + 225) * dpi / 1200, y0 = (3000 + r * 1050 + 225) * dpi / 1200, n = 450 * dpi / 1200;
  int worst = 0;
  for (int y = y0; y < y0 + n; ++y)
    for (int x = x0; x < x0 + n; ++x)
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(p.Rgb(x, y)[k] - want[k]));
  return worst;
}

// Without the colour engine (a file in its place that is no module) the
// matcher does not open: the page is delivered unmatched, through the
// gamma 2.2 curve, which still lies close to the chart.
TEST_F(ScanRoad, WithoutTheColourEngineColourAt150IsUnmatchedThroughGamma22) {
  Start(devsim::Model::QD250, 0, [] { tltest::WriteRootFile("c/WINDOWS/system32/HVC32P.DLL", "not a module"); });
  ASSERT_EQ(Set({{6146, 1}}), S_OK);
  ASSERT_EQ(Set({{6151, 1275}, {6152, 900}, {4108, TYMED_CALLBACK}}), S_OK);
  tl::wia::Acquisition a = device->Acquire(Path("unmatched"), -1);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.got, a.expected);
  Pnm p;
  ASSERT_TRUE(ReadPnm(Path("unmatched"), &p));
  ASSERT_EQ(p.channels, 3);
  CheckChart(p, 150, 14040);
  EXPECT_LE(WorstPatch(p, 150), 5.0);
  EXPECT_LE(WorstGreyPatch(p, 150), 3.0);
  // Each sample is the sensor's through the curve, unmatched.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 8; ++c) {
      int want[3];
      for (int k = 0; k < 3; ++k) want[k] = ColourCurveByte(SensorSample(kChart[r][c][k]), 2.2f);
      EXPECT_LE(WorstSample(p, 150, r, c, want), 1) << "patch " << r << "," << c;
    }
}

// Colour at 300 dpi on the flatbed takes the second colour curve (master
// gamma 0.454) and is matched from the scanner profile to the display
// profile: every sample of the patches and of the grey ramp's steps within
// 2 of lcms2's transform, with the same two files, of the sensor's samples
// through that curve.
TEST_F(ScanRoad, MatchedColourAt300FollowsTheSecondCurveAndTheProfiles) {
  Start(devsim::Model::QD250);
  // Held loaded, so that the engine still names the profiles of its last
  // transform once the job has unloaded it.
  HMODULE engine = LoadLibraryA("HVC32P.DLL");
  ASSERT_NE(engine, nullptr);
  auto last = reinterpret_cast<int32_t (*)(char*, char*, uint32_t)>(
      reinterpret_cast<void*>(GetProcAddress(engine, "HVCGetLastXformProfiles")));
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(Set({{6146, 1}}), S_OK);
  ASSERT_EQ(Set({{6147, 300}, {6148, 300}}), S_OK);
  ASSERT_EQ(Set({{6151, 2550}, {6152, 1900}, {4108, TYMED_FILE}}), S_OK);
  tl::wia::Acquisition a = device->Acquire(Path("match300"), -1);
  ASSERT_EQ(a.hr, S_OK);
  char source[MAX_PATH] = {}, destination[MAX_PATH] = {};
  ASSERT_EQ(last(source, destination, MAX_PATH), 0);
  FreeLibrary(engine);
  auto named = [](const std::string& path, const std::string& file) {
    return path.size() >= file.size() && path.compare(path.size() - file.size(), file.size(), file) == 0;
  };
  EXPECT_TRUE(named(source, "\\vorls04b.icm")) << source;
  EXPECT_TRUE(named(destination, "\\hvcz004.icm")) << destination;
  Pnm p;
  ASSERT_TRUE(ReadPnm(Path("match300"), &p));
  ASSERT_EQ(p.channels, 3);
  ASSERT_EQ(p.width, 2550);
  ASSERT_EQ(p.height, 1900);

  std::string dir = tltest::Root() + "/c/WINDOWS/system32/HVC/Profiles/";
  cmsHPROFILE in = cmsOpenProfileFromFile((dir + "vorls04b.icm").c_str(), "r");
  cmsHPROFILE out = cmsOpenProfileFromFile((dir + "hvcz004.icm").c_str(), "r");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  ASSERT_NE(t, nullptr);
  auto expect = [&](const unsigned char chart[3], int want[3]) {
    unsigned char scanned[3], matched[3];
    for (int k = 0; k < 3; ++k)
      scanned[k] = static_cast<unsigned char>(ColourCurveByte(SensorSample(chart[k]), 0.454f));
    cmsDoTransform(t, scanned, matched, 1);
    for (int k = 0; k < 3; ++k) want[k] = matched[k];
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 8; ++c) {
      int want[3];
      expect(kChart[r][c], want);
      EXPECT_LE(WorstSample(p, 300, r, c, want), 2) << "patch " << r << "," << c;
    }
  // The ramp's 32 steps of 300 units from x 300, y 6600 to 7499.
  for (int k = 0; k < 32; ++k) {
    unsigned char v = static_cast<unsigned char>((2 * 255 * k + 31) / 62);
    const unsigned char chart[3] = {v, v, v};
    int want[3];
    expect(chart, want);
    int worst = 0;
    for (int y = 6825 / 4; y < 7275 / 4; ++y)
      for (int x = (300 + 300 * k + 75) / 4; x < (300 + 300 * k + 225) / 4; ++x)
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(p.Rgb(x, y)[ch] - want[ch]));
    EXPECT_LE(worst, 2) << "ramp step " << k;
  }
  cmsDeleteTransform(t);
}

TEST_F(ScanRoad, GreyPatchesOfAGreyPageLieCloseToTheChart) {
  Start(devsim::Model::QD250);
  ASSERT_EQ(Set({{6146, 2}}), S_OK);
  ASSERT_EQ(Set({{6151, 2550}, {6152, 1050}, {4108, TYMED_FILE}}), S_OK);
  tl::wia::Acquisition a = device->Acquire(Path("greypatches"), -1);
  ASSERT_EQ(a.hr, S_OK);
  Pnm p;
  ASSERT_TRUE(ReadPnm(Path("greypatches"), &p));
  ASSERT_EQ(p.channels, 1);
  EXPECT_LE(WorstGreyPatch(p, 300), 3.0);
}

}  // namespace
