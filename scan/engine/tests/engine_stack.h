// What the engine's stack tests share: both engine builds loaded by name
// over the real scanif, device objects and transport, against an in-process
// simulated device of the model; the device's chart for a window as the
// engine hands it back; one page scanned the drivers' way.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "scanlow.h"
#include "tltest.h"
#include "windows.h"
#include "zysif.h"

namespace scanlow_stack {

using Bytes = std::vector<BYTE>;

inline const char kPort[] = "\\\\.\\Usbscan0";
inline const char kDevList[] =
    "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
    "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
    "[Supported Ports]\r\nPort1=USB\r\n[PortInfo]\r\nUsbScan=USBPort\r\n[ScanIFDevFiles]\r\nUSBPort=scandev.DLL\r\n";

struct Engine {
  HMODULE module = nullptr;
  PFN_FindScannerEx FindScannerEx;
  PFN_EngineVoid InitializeDriver, TerminateDriver, InitializeScanner, StartScan, StopScan;
  PFN_GetADFMode GetADFMode;
  PFN_GetScannerAbilityEx GetScannerAbilityEx;
  PFN_GetDataStatus GetDataStatus;
  PFN_ScanParameter ResetScannerParameter, SetScanParameter, GetScanParameter;
  PFN_ReadScan ReadScan;
  PFN_InitialButton InitialButton;
  PFN_ReadPushButton ReadPushButton;
  PFN_SetGammaTable SetGammaTable;

  template <class F>
  void Bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(*f, nullptr) << name;
  }
  void Load(const char* name) {
    module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr) << name;
    Bind(&FindScannerEx, "FindScannerEx");
    Bind(&InitializeDriver, "InitializeDriver");
    Bind(&TerminateDriver, "TerminateDriver");
    Bind(&InitializeScanner, "InitializeScanner");
    Bind(&StartScan, "StartScan");
    Bind(&StopScan, "StopScan");
    Bind(&GetADFMode, "GetADFMode");
    Bind(&GetScannerAbilityEx, "GetScannerAbilityEx");
    Bind(&GetDataStatus, "GetDataStatus");
    Bind(&ResetScannerParameter, "ResetScannerParameter");
    Bind(&SetScanParameter, "SetScanParameter");
    Bind(&GetScanParameter, "GetScanParameter");
    Bind(&ReadScan, "ReadScan");
    Bind(&InitialButton, "InitialButton");
    Bind(&ReadPushButton, "ReadPushButton");
    Bind(&SetGammaTable, "SetGammaTable");
  }
};

struct Model {
  devsim::Model model;
  const char* engine;
};

// The device's chart for the window the engine asks for, as the engine hands
// it back: colour interleaved, grey as sent, black-and-white with 1 = white.
inline Bytes Expected(devsim::Model model, const ScanParameter& p, int sheet, bool invertRed = false) {
  devsim::ScanWindow w = devsim::WindowFromPixels(p.XResolution, p.YResolution, p.XOrigin * p.XResolution / 1200,
                                                  p.YOrigin * p.YResolution / 1200, p.PixelsPerLine, p.Lines);
  w.composition = p.Mode <= 1 ? 1 : p.Mode == 2 ? 4 : 8;
  w.bitsPerPixel = p.Mode <= 1 ? 1 : p.Mode == 2 ? 8 : 24;
  w.feeder = p.Source == 1;
  Bytes chart = devsim::RenderScan(model, w, sheet);
  Bytes out(chart.size());
  const size_t px = p.PixelsPerLine;
  for (size_t k = 0; k < chart.size(); ++k) {
    if (w.bitsPerPixel == 24) {
      size_t line = k / (3 * px), i = (k % (3 * px)) / 3, plane = k % 3;
      BYTE v = chart[line * 3 * px + plane * px + i];
      out[k] = plane == 0 && invertRed ? static_cast<BYTE>(255 - v) : v;
    } else {
      out[k] = w.bitsPerPixel == 1 ? static_cast<BYTE>(~chart[k]) : chart[k];
    }
  }
  return out;
}

class EngineStack : public ::testing::TestWithParam<Model> {
 protected:
  void SetUp() override {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
    devsim::Options o;
    o.model = GetParam().model;
    dev = std::make_unique<devsim::Device>(o);
    ASSERT_TRUE(dev->Plug());
    Script("scan-speed max\neject 0");
    e.Load(GetParam().model == devsim::Model::QD250 ? "scanlowb.DLL" : "scanlowa.DLL");
    // The drivers' start-up.
    ASSERT_EQ(e.FindScannerEx(kPort), 1);
    ASSERT_EQ(e.InitializeDriver(), 1);
    ASSERT_EQ(e.InitializeScanner(), 1);
    ScanParameter p;
    e.ResetScannerParameter(&p);
    ScannerAbilityEx a;
    e.GetScannerAbilityEx(&a);
  }
  void TearDown() override {
    if (e.module) {
      EXPECT_EQ(e.TerminateDriver(), 1);
      FreeLibrary(e.module);
    }
    dev.reset();
  }
  void Script(const std::string& s) {
    std::string error;
    ASSERT_TRUE(dev->RunScript(s, &error)) << error;
  }
  // One page: parameters, start, reads of 16 lines until the page is read or
  // a status comes, stop.
  Bytes Scan(ScanParameter* p, BYTE* status) {
    EXPECT_EQ(e.SetScanParameter(p), 1);
    e.GetScanParameter(p);  // with the derived pixels and lines
    DataStatus ds = {};
    e.GetDataStatus(&ds);
    e.StartScan();
    Bytes out;
    *status = 0;
    Bytes buffer(ds.BytesPerLine * 16);
    while (out.size() < ds.TotalBytes && *status == 0) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), ds.TotalBytes - out.size()));
      EXPECT_EQ(e.ReadScan(status, buffer.data(), want), 1);
      out.insert(out.end(), buffer.begin(), buffer.begin() + want);
    }
    e.StopScan();
    return out;
  }
  // A window over the chart's marks, patches and ramp.
  static ScanParameter Window(BYTE mode, BYTE source = 0, WORD dpi = 100) {
    ScanParameter p = {};
    p.XResolution = p.YResolution = dpi;
    p.XOrigin = 480;
    p.YOrigin = 240;
    p.Width = 4800;
    p.Length = 3600;
    p.Mode = mode;
    p.Source = source;
    return p;
  }

  std::unique_ptr<devsim::Device> dev;
  Engine e;
};

inline void PrintTo(const Model& m, std::ostream* os) { *os << (m.model == devsim::Model::QD250 ? "QD250" : "QD210"); }

}  // namespace scanlow_stack
