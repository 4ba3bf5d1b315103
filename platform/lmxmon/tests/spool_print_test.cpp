// A direct printer on a tlmon port prints to the simulated device's printer
// interface through the spooler's calls: the device takes every byte, and a
// write the device refuses fails the WritePrinter that met it.
#include "devsim/devsim.h"
#include "spool_fixture.h"

namespace {

// The device-open limit runs at a tenth.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

class TlmonPrinting : public spooltest::Store {
 protected:
  void SetUp() override {
    Store::SetUp();
    spooltest::AddPortKey("Test Port", "QDP:");
    spooltest::SetTextA(std::string(spooltest::kPrintKey) + "\\Monitors\\Test Port\\Ports\\QDP:", "Model", "QD250");
    ASSERT_TRUE(dev.Plug());
  }
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "SPLQD1", 0}};
};

TEST_F(TlmonPrinting, DirectPrinterReachesTheDevicesPrinterInterface) {
  HANDLE h = spooltest::AddPrinterW2(u"QD", u"QDP:", u"Test Driver", u"winprint", PRINTER_ATTRIBUTE_DIRECT);
  ASSERT_NE(h, nullptr) << GetLastError();
  DOC_INFO_1W di{const_cast<LPWSTR>(u"page"), nullptr, nullptr};
  ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&di)), 0u) << GetLastError();
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  DWORD w = 0;
  ASSERT_TRUE(WritePrinter(h, data.data(), DWORD(data.size()), &w)) << GetLastError();
  EXPECT_EQ(w, data.size());
  EXPECT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.printedBytes == 5000; }));
  dev.ScriptFault(devsim::Fault{devsim::FaultKind::FailWrite});
  SetLastError(0);
  EXPECT_FALSE(WritePrinter(h, data.data(), 100, &w)) << "the device refused the write";
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(dev.GetStats().printedBytes, 5000u);
  EndDocPrinter(h);
  ClosePrinter(h);
  (void)kTimeScale;
}

}  // namespace
