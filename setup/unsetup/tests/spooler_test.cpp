// The spooler removals over the layer's spooler: queues by driver, drivers
// with their language monitor, shared print components, port monitors and
// the 98/Me port keys.
#include <string>
#include <vector>

#include "spool_fixture.h"
#include "unsetup.h"

namespace {

using spooltest::AddPortKey;
using spooltest::SetTextA;

// Two models' drivers can name this one monitor, so its removal depends on which drivers are still
// installed.
const char kSharedLm[] = "Vorel ZY Language Monitor QD250QD210";

// The helpers set up and read back state through the spooler's own ANSI calls, so a test checks
// what the spooler holds after a removal and not only what the removal returned.
class SpoolerRemoval : public spooltest::Store {
 protected:
  // Gives the result of the add, for the caller to assert. A null `monitor` makes a driver without
  // a language monitor; tests that pass a name register it with Monitor() first.
  BOOL Driver(const std::string& name, const char* monitor = nullptr, DWORD version = 3,
              const char* env = "Windows NT x86") {
    // The three files must exist before the add, which copies them from the C:\stage paths given
    // below.
    tltest::WriteRootFile("c/stage/drv.dll", "driver");
    tltest::WriteRootFile("c/stage/ui.dll", "ui");
    tltest::WriteRootFile("c/stage/data.gpd", "data");
    DRIVER_INFO_3A d{};
    d.cVersion = version;
    d.pName = const_cast<char*>(name.c_str());
    d.pEnvironment = const_cast<char*>(env);
    d.pDriverPath = const_cast<char*>("C:\\stage\\drv.dll");
    d.pDataFile = const_cast<char*>("C:\\stage\\data.gpd");
    d.pConfigFile = const_cast<char*>("C:\\stage\\ui.dll");
    d.pMonitorName = const_cast<char*>(monitor);
    return AddPrinterDriverExA(nullptr, 3, reinterpret_cast<BYTE*>(&d), APD_COPY_NEW_FILES);
  }
  // A failed ASSERT leaves only this helper, not the calling test, which then runs on without the
  // monitor.
  void Monitor(const char* name) {
    MONITOR_INFO_2A mi{const_cast<char*>(name), nullptr, const_cast<char*>("tlmon.dll")};
    ASSERT_TRUE(AddMonitorA(nullptr, 2, reinterpret_cast<BYTE*>(&mi))) << GetLastError();
  }
  // The handle is already closed when it is returned: compare it with null, but never pass it to a
  // spooler call.
  HANDLE Queue(const std::string& name, const std::string& driver, const char* proc = "winprint", DWORD attributes = 0,
               const char* share = nullptr) {
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<char*>(name.c_str());
    p.pPortName = const_cast<char*>("TEST1:");
    p.pDriverName = const_cast<char*>(driver.c_str());
    p.pPrintProcessor = const_cast<char*>(proc);
    p.pShareName = const_cast<char*>(share);
    p.Attributes = attributes;
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p));
    EXPECT_NE(h, nullptr) << name << " " << GetLastError();
    if (h) ClosePrinter(h);
    return h;
  }
  // Any failure to open counts as absence, whatever the error.
  static bool QueueExists(const char* name) {
    HANDLE h = nullptr;
    if (!OpenPrinterA(const_cast<char*>(name), &h, nullptr)) return false;
    ClosePrinter(h);
    return true;
  }
  // Gives each driver as name/version, such as "Vorel QD250 Printer/3", so that one name installed
  // in two versions shows as two entries.
  static std::vector<std::string> Drivers() {
    DWORD need = 0, n = 0;
    // The first call has no room and is expected to fail; it only sets `need` for the second.
    EnumPrinterDriversA(nullptr, nullptr, 3, nullptr, 0, &need, &n);
    // The extra byte keeps the buffer from being empty when nothing is installed and `need` is 0.
    std::vector<BYTE> buf(need + 1);
    std::vector<std::string> out;
    if (!EnumPrinterDriversA(nullptr, nullptr, 3, buf.data(), need, &need, &n)) return out;
    auto* d = reinterpret_cast<DRIVER_INFO_3A*>(buf.data());
    // pName points into `buf`, so the text is copied before the buffer goes.
    for (DWORD i = 0; i < n; ++i) out.push_back(std::string(d[i].pName) + "/" + std::to_string(d[i].cVersion));
    return out;
  }
  // Names are compared without regard to case, and a failed enumeration reads as absence.
  static bool MonitorExists(const char* name) {
    DWORD need = 0, n = 0;
    EnumMonitorsA(nullptr, 1, nullptr, 0, &need, &n);
    std::vector<BYTE> buf(need + 1);
    if (!EnumMonitorsA(nullptr, 1, buf.data(), need, &need, &n)) return false;
    auto* m = reinterpret_cast<MONITOR_INFO_1A*>(buf.data());
    for (DWORD i = 0; i < n; ++i)
      if (lstrcmpiA(m[i].pName, name) == 0) return true;
    return false;
  }
};

TEST_F(SpoolerRemoval, TheDriversQueuesGoAnotherDriversStays) {
  ASSERT_TRUE(Driver("Vorel QD250 Printer"));
  Queue("QD250 A", "Vorel QD250 Printer");
  Queue("QD250 B", "vorel qd250 printer");
  Queue("Office", "Test Driver");
  // The 1 means done and is no count: two queues go here.
  EXPECT_EQ(DeletePrintersOfDriver("Vorel QD250 Printer"), 1);
  EXPECT_FALSE(QueueExists("QD250 A"));
  EXPECT_FALSE(QueueExists("QD250 B"));
  EXPECT_TRUE(QueueExists("Office"));
  EXPECT_EQ(DeletePrintersOfDriver("Vorel QD250 Printer"), 1);  // none left: still done
}

TEST_F(SpoolerRemoval, ASharedLanguageMonitorGoesWithTheLastDriverThatNamesIt) {
  Monitor(kSharedLm);
  ASSERT_TRUE(Driver("Vorel QD250 Printer", kSharedLm));
  ASSERT_TRUE(Driver("Vorel QD210 Printer", kSharedLm));
  // The first driver goes, but the QD210's still names the monitor, so the call succeeds and
  // leaves it.
  EXPECT_EQ(DeletePrinterDriverAndMonitor("Vorel QD250 Printer"), 1);
  EXPECT_TRUE(MonitorExists(kSharedLm));
  // The list holds key=name entries parted by semicolons. This test adds no such print processor,
  // so only the LM entry has something to act on.
  DeletePrintComponents((std::string("PP=Vorel QD250 Print Processor;LM=") + kSharedLm).c_str());
  EXPECT_TRUE(MonitorExists(kSharedLm));  // model A's driver still names it
  EXPECT_EQ(DeletePrinterDriverAndMonitor("Vorel QD210 Printer"), 1);
  EXPECT_FALSE(MonitorExists(kSharedLm));
}

TEST_F(SpoolerRemoval, AMonitorStaysWhenItsDriverCannotBeDeleted) {
  Monitor(kSharedLm);
  ASSERT_TRUE(Driver("Vorel QD250 Printer", kSharedLm));
  Queue("QD250", "Vorel QD250 Printer");  // the queue holds the driver
  EXPECT_EQ(DeletePrinterDriverAndMonitor("Vorel QD250 Printer"), 0);
  // Read before MonitorExists, whose spooler calls may change the last error.
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_TRUE(MonitorExists(kSharedLm));
}

TEST_F(SpoolerRemoval, OnWindows2000TheVersion3DriverGoesWithoutAVersion2One) {
  Identity("2000", true);
  ASSERT_TRUE(Driver("Vorel QD250 Printer"));
  EXPECT_EQ(DeletePrinterDriverAndMonitor("Vorel QD250 Printer"), 1);
  // rfind from position 0 matches only at the start, so an entry of this driver fails the check
  // whatever version follows the slash.
  for (const std::string& d : Drivers()) EXPECT_NE(d.rfind("Vorel QD250 Printer", 0), 0u) << d;
}

TEST_F(SpoolerRemoval, APrintProcessorAnotherQueueUsesStays) {
  // AddPrintProcessorA takes a bare file name, so the DLL has to be in the print processor folder
  // first.
  tltest::WriteRootFile("c/WINDOWS/system32/spool/prtprocs/w32x86/qdproc.dll", "processor");
  ASSERT_TRUE(AddPrintProcessorA(nullptr, nullptr, const_cast<char*>("qdproc.dll"),
                                 const_cast<char*>("Vorel QD250 Print Processor")));
  Queue("Other", "Test Driver", "Vorel QD250 Print Processor");
  EXPECT_EQ(IsPrintProcessorUsed("VOREL QD250 PRINT PROCESSOR"), 1);  // without regard to case
  // An unknown key and a PP without a value stand beside the real entry; the processor stays
  // because the queue "Other" uses it.
  DeletePrintComponents("PP=Vorel QD250 Print Processor;XX=ignored;PP");
  EXPECT_EQ(IsPrintProcessorUsed("Vorel QD250 Print Processor"), 1);
  // Removing the only queue that uses the processor frees it for the deletion below.
  ASSERT_TRUE(DeletePrintersOfDriver("Test Driver"));
  EXPECT_EQ(IsPrintProcessorUsed("Vorel QD250 Print Processor"), 0);
  // The key is accepted in lower case too.
  DeletePrintComponents("pp=Vorel QD250 Print Processor");
  DWORD need = 0, n = 0;
  std::vector<BYTE> buf(4096);
  ASSERT_TRUE(EnumPrintProcessorsA(nullptr, nullptr, 1, buf.data(), DWORD(buf.size()), &need, &n));
  EXPECT_EQ(n, 1u);  // winprint only
}

TEST_F(SpoolerRemoval, AFaxPortMonitorServingAnotherPortStays) {
  AddPortKey("Vorel ZY FAX Port", "ZYFAX1:");
  EXPECT_EQ(IsMonitorUsedByPort("Vorel ZY FAX Port"), 1);
  EXPECT_EQ(IsMonitorUsedByPort("Nobody's Port"), 0);
  // A last error of 0 tells "no port uses it" from a failed query, as both could return 0.
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(IsMonitorUsedByOtherDriver("Nobody's Monitor", nullptr), 0);
}

// The port "USB(<printer>)" of a GBK printer name, deleted through the
// monitor's transceiver with the name converted to UTF-16.
TEST_F(SpoolerRemoval, ADevicePortOfAGbkNameGoesThroughItsMonitor) {
  // Written as bytes, so the name doesn't depend on the source file's encoding: six bytes, two for
  // each of three characters.
  const std::string name = "\xB4\xF2\xD3\xA1\xBB\xFA";  // a printer name in code page 936
  AddPortKey("Vorel ZY FAX Port", "USB(" + name + ")");
  AddPortKey("Vorel ZY FAX Port", "USB(Other)");
  auto ports = [] {
    DWORD need = 0, n = 0;
    EnumPortsA(nullptr, 1, nullptr, 0, &need, &n);
    std::vector<BYTE> buf(need + 1);
    std::vector<std::string> out;
    if (!EnumPortsA(nullptr, 1, buf.data(), need, &need, &n)) return out;
    auto* p = reinterpret_cast<PORT_INFO_1A*>(buf.data());
    for (DWORD i = 0; i < n; ++i) out.push_back(p[i].pName);
    return out;
  };
  auto has = [&](const std::string& port) {
    for (const std::string& p : ports())
      if (p == port) return true;
    return false;
  };
  // Without this check, the port's absence after the deletion would prove nothing.
  ASSERT_TRUE(has("USB(" + name + ")"));
  DeleteDevicePort("Vorel ZY FAX Port", name.c_str());
  EXPECT_FALSE(has("USB(" + name + ")"));
  EXPECT_TRUE(has("USB(Other)"));
  // Cleared so that the 87 (ERROR_INVALID_PARAMETER) below can only come from the call with the
  // empty name.
  SetLastError(0);
  DeleteDevicePort("Vorel ZY FAX Port", "");
  EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(SpoolerRemoval, On98TheLanManSharesOfThePrinterGo) {
  Identity("98", true);
  const std::string lanman = "Software\\Microsoft\\Windows\\CurrentVersion\\Network\\LanMan\\";
  SetTextA(lanman + "QD250", "Path", "Vorel QD250 Printer");
  SetTextA(lanman + "QD250B", "Path", "Vorel QD250 Printer");
  SetTextA(lanman + "OFFICE", "Path", "Office");
  SetTextA(lanman + "LOWER", "Path", "vorel qd250 printer");  // the path is compared exactly
  DeleteLanManSharesOfPrinter("Vorel QD250 Printer");
  HKEY k;
  for (const char* gone : {"QD250", "QD250B"})
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (lanman + gone).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS) << gone;
  for (const char* kept : {"OFFICE", "LOWER"}) {
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (lanman + kept).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS) << kept;
    RegCloseKey(k);
  }
}

TEST_F(SpoolerRemoval, PortKeysOfA98DeviceAreOneKeyNameEach) {
  Identity("98", true);
  const std::string ports = "System\\CurrentControlSet\\Control\\Print\\Ports\\";
  const std::string dev = "ENUM\\LPTENUM\\VorelQD2508KQ2\\";
  SetTextA(ports + "LPT1:", "x", "1");
  SetTextA(ports + "Other", "x", "1");
  SetTextA(dev + "0", "PortName", "LPT1:");
  // The device is given without the leading ENUM\, while its PortName lies in the instance key "0"
  // below it.
  EXPECT_EQ(DeletePortKeysOfDevice("LPTENUM\\VorelQD2508KQ2"), 1);
  HKEY k;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (ports + "LPT1:").c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  // None of these is a single key name: an empty one would mean the Ports key itself, and the
  // others hold a backslash or are "..". Each must be refused with "Other" left in place.
  for (const char* bad : {"", "..\\Other", "a\\b", ".."}) {
    SetTextA(dev + "0", "PortName", bad);
    EXPECT_EQ(DeletePortKeysOfDevice("LPTENUM\\VorelQD2508KQ2"), 0) << bad;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (ports + "Other").c_str(), 0, KEY_READ, &k), ERROR_SUCCESS) << bad;
    RegCloseKey(k);
  }
  EXPECT_EQ(DeletePortKeysOfDevice(""), 0);
  EXPECT_EQ(GetLastError(), 87u);
}

}  // namespace
