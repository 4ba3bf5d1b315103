// The printer and still-image class installers on a plug: the driver with
// its files and language monitor, the further monitors, the print processor,
// the queue named as the driver on the node's port ("(Copy 2)" for a second
// device), the vendor setup entry called with the queue's name after the
// co-installers' DIF codes; the still-image record on XP and on 98; a
// missing driver file leaves no driver, queue or copied file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "internal/devnodes.h"
#include "internal/root.h"
#include "setupapi.h"
#include "setupapi/pnp.h"
#include "tltest.h"
#include "windows.h"
#include "winspool.h"

namespace {

namespace dn = tl::devnodes;

// The still-image class GUID as registry text. It names the XP class key that the image test
// reads, so it has to agree with the ClassGuid line in ScannerInf.
const char kImage[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// Writes the settings a root needs before a plug, then the inbox INFs. The tests call
// tlpnp::InstallAll themselves after plugging, so the installation happens at a known point. The
// return type is void because the ASSERT macros require it.
void LayRoot(const char* version) {
  tltest::WriteRootFile(".tessaline/system.ini",
                        std::string("[System]\nVersion=") + version + "\nPnP=1\nPnpAutoInstall=0\n");
  // The INFs are read in binary mode, so their bytes reach the root unchanged.
  for (const char* name : {"usb.inf", "usbprint.inf", "usbstor.inf", "disk.inf"}) {
    std::ifstream f(std::string(TL_INBOX_DIR) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    // A file that could not be opened leaves the stream empty, so this one check covers both a
    // missing and an empty INF.
    ASSERT_FALSE(ss.str().empty()) << name;
    tltest::WriteRootFile(std::string("c/WINDOWS/inf/") + name, ss.str());
  }
}

// The printer INF of the product, cut down to one model.
std::string PrinterInf(const std::string& extraFile = "") {
  // The hardware ID in [Models] has to match the USBPRINT node that the plug brings up, or no
  // driver is selected. extraFile lands at the end of [Drv.Files], directly before the next
  // section header, so it must be whole lines ending in CR LF. The failure test uses it to ask for
  // a file that Prepare does not put on the medium.
  return "; InfID: {B8E21F94-5C3A-4D07-A96E-21F7C4D8B903}\r\n"
         "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n"
         "ClassGuid={4D36E979-E325-11CE-BFC1-08002BE10318}\r\nProvider=%Mfg%\r\nDriverVer=06/01/2005,5.0.0.1\r\n"
         "[SourceDisksNames]\r\n1=\"Vorel disk\",,,\r\n"
         "[DestinationDirs]\r\nDefaultDestDir=66000\r\nMon.Files=66002\r\nProc.Files=66001\r\n"
         "[Manufacturer]\r\n%Mfg%=Models\r\n[Models]\r\n\"Vorel QD250 Printer\"=QD250,USBPRINT\\VorelQD2508KQ2,"
         "VorelQD2508KQ2\r\n"
         "[QD250]\r\nCopyFiles=Drv.Files,Mon.Files,Proc.Files\r\nDriverFile=tlrender.dll\r\nDataFile=qvc_15ya.tbl\r\n"
         "ConfigFile=tlrender.dll\r\nDependentFiles=Dep.Files\r\n"
         "LanguageMonitor=\"Vorel ZY Language Monitor QD250QD210,zylm5.dll\"\r\n"
         "TessalineMonitors=QD250.Monitors\r\n"
         "PrintProcessor=\"Vorel QD250 Print Processor,zypp250.dll\"\r\n"
         "VendorSetup=tlmod_coinst.dll,VendorEntry\r\n"
         "[QD250.CoInstallers]\r\nAddReg=Co.Reg\r\n"
         "[Co.Reg]\r\nHKR,,CoInstallers32,0x00010000,\"tlmod_coinst.dll,DeviceEntry\"\r\n"
         "[QD250.Monitors]\r\n\"Vorel ZY Language Monitor QD250\",zylm250.dll\r\n"
         "[Drv.Files]\r\ntlrender.dll\r\nqvc_15ya.tbl\r\nrasterpost.dll\r\n" +
         extraFile +
         "[Dep.Files]\r\nrasterpost.dll\r\nqvc_15ya.tbl\r\n"
         "[Mon.Files]\r\nzylm5.dll\r\nzylm250.dll\r\n[Proc.Files]\r\nzypp250.dll\r\n"
         "[Strings]\r\nMfg=\"Vorel\"\r\n";
}

std::string ReadText(const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  // The zeroed buffer is offered one byte short of its size, so text stored without a terminator
  // still ends inside it.
  char buf[512] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return "<none>";
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(buf));
  // Binary data carries no terminator, so its length has to come from the size the query returned.
  if (type == REG_BINARY) return std::string(buf, size);
  return buf;
}

struct Queue {
  std::string name, driver, port, processor;
};

// Lists the local queues in the order the spooler gives them; the tests index the result, so the
// second device's queue is expected at position 1.
std::vector<Queue> Queues() {
  DWORD need = 0, count = 0;
  // This call is meant to fail: it only reports the bytes needed, which the second call then gets
  // as its buffer size.
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count);
  // The extra byte keeps the vector non-empty when nothing is needed, as with no queues at all.
  std::vector<BYTE> buf(need + 1);
  std::vector<Queue> out;
  if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), need, &need, &count)) return out;
  // The strings of each PRINTER_INFO_2A are reached through pointers into the same buffer, so they
  // are copied into the result before the buffer goes out of scope.
  auto* p = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
  for (DWORD i = 0; i < count; ++i)
    out.push_back({p[i].pPrinterName, p[i].pDriverName, p[i].pPortName, p[i].pPrintProcessor});
  return out;
}

// Uses the same size-then-fill calls as Queues, at level 1, where a monitor is described by its
// name alone.
std::vector<std::string> Monitors() {
  DWORD need = 0, count = 0;
  EnumMonitorsA(nullptr, 1, nullptr, 0, &need, &count);
  std::vector<BYTE> buf(need + 1);
  std::vector<std::string> out;
  if (!EnumMonitorsA(nullptr, 1, buf.data(), need, &need, &count)) return out;
  auto* m = reinterpret_cast<MONITOR_INFO_1A*>(buf.data());
  for (DWORD i = 0; i < count; ++i) out.push_back(m[i].pName);
  return out;
}

// Compares whole names, because one language monitor's name here is the beginning of the other's
// and a prefix search would confuse them.
bool Has(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

// Holds the recording co-installer loaded for the length of a test. Its log is a variable inside
// the module, so this handle keeps the lines alive after the installer has released its own.
class PrinterClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryA("tlmod_coinst.dll");
    ASSERT_NE(module, nullptr);
    takeLog = reinterpret_cast<const char* (*)()>(GetProcAddress(module, "CoinstTakeLog"));
    ASSERT_NE(takeLog, nullptr);
    Prepare();
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT ended SetUp early, so the handle may still be null.
    if (module) FreeLibrary(module);
  }

  // A fresh XP root with the medium's files.
  void Prepare() {
    LayRoot("xp");
    // Taking the log empties it, so lines from an earlier round of the failure test cannot appear
    // in the next one.
    takeLog();
    // Loadable monitors: the spooler loads a monitor's module when it is added.
    // (Copies, never links: a test writes over one.)
    const std::string medium = tltest::Root() + "/c/Medium/Win2KXP/";
    // copy_file does not create folders, so the medium's folder has to exist first.
    std::filesystem::create_directories(medium);
    // Both language monitors are copies of the same built module under different names; the print
    // processor is a copy of another.
    for (const auto& [file, module] : {std::pair{"zylm5.dll", "tlmon.so"}, std::pair{"zylm250.dll", "tlmon.so"},
                                       std::pair{"zypp250.dll", "winprint.so"}})
      std::filesystem::copy_file(tltest::BinDir() + "/" + module, medium + file,
                                 std::filesystem::copy_options::overwrite_existing);
    // Each of these files holds its own name as text, which lets a test recognise the installed
    // copy by its content.
    for (const char* f : {"tlrender.dll", "qvc_15ya.tbl", "rasterpost.dll"})
      tltest::WriteRootFile(std::string("c/Medium/Win2KXP/") + f, std::string("file ") + f);
  }

  // Puts the INF on the medium and registers it with the medium's folder as the source path. The
  // copy deletes its source, so the INF is written anew on each call.
  void Register(const std::string& inf) {
    tltest::WriteRootFile("c/Medium/Win2KXP/zy50prn.inf", inf);
    ASSERT_TRUE(SetupCopyOEMInfA("C:\\Medium\\Win2KXP\\zy50prn.inf", "C:\\Medium\\Win2KXP", SPOST_PATH,
                                 SP_COPY_DELETESOURCE, nullptr, 0, nullptr, nullptr))
        << GetLastError();
  }

  HMODULE module = nullptr;
  // Returns the lines recorded since the last call and empties the log. The text lies in a static
  // string of the module that the next call overwrites, so callers copy it at once.
  const char* (*takeLog)() = nullptr;
};

TEST_F(PrinterClassTest, APlugAddsDriverMonitorsProcessorAndQueueThenCallsVendorSetup) {
  Register(PrinterInf());
  devsim::Device a{devsim::Options{devsim::Model::QD250, "SN-PA", 0}};
  ASSERT_TRUE(a.Plug());
  std::vector<std::string> report;
  tlpnp::InstallAll(&report);
  // The leading line break lets the search below match "installed" only at the start of a report
  // line.
  std::string all = "\n";
  for (const std::string& r : report) all += r + "\n";
  std::string p = a.Record().parentInstance;
  // The printer node's instance reuses the middle of its parent's. For a parent such as
  // "6&1A2B&0&3", the last "&" is at 8, so substr(2, 6) gives "1A2B&0" and the child becomes
  // "8&1A2B&0&0&USB001".
  const std::string usbprint = "USBPRINT\\VorelQD2508KQ2\\8&" + p.substr(2, p.rfind('&') - 2) + "&0&USB001";
  ASSERT_NE(all.find("\ninstalled " + usbprint), std::string::npos) << all;

  std::vector<Queue> q = Queues();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].name, "Vorel QD250 Printer");
  EXPECT_EQ(q[0].driver, "Vorel QD250 Printer");
  EXPECT_EQ(q[0].port, "USB001");
  EXPECT_EQ(q[0].processor, "Vorel QD250 Print Processor");
  std::vector<std::string> m = Monitors();
  EXPECT_TRUE(Has(m, "Vorel ZY Language Monitor QD250QD210"));
  EXPECT_TRUE(Has(m, "Vorel ZY Language Monitor QD250"));

  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<char*>("Vorel QD250 Printer"), &h, nullptr));
  DWORD need = 0;
  GetPrinterDriverA(h, nullptr, 3, nullptr, 0, &need);
  std::vector<BYTE> buf(need + 1);
  ASSERT_TRUE(GetPrinterDriverA(h, nullptr, 3, buf.data(), need, &need));
  ClosePrinter(h);
  auto* d = reinterpret_cast<DRIVER_INFO_3A*>(buf.data());
  EXPECT_EQ(d->cVersion, 3u);
  EXPECT_STREQ(d->pMonitorName, "Vorel ZY Language Monitor QD250QD210");
  EXPECT_NE(std::string(d->pDriverPath).find("\\spool\\drivers\\w32x86\\3\\tlrender.dll"), std::string::npos)
      << d->pDriverPath;
  std::vector<std::string> deps;
  // The dependent files are strings laid end to end and closed by an empty one; each step skips a
  // name and its terminator. The loop also copes with a null list.
  for (const char* f = d->pDependentFiles; f && *f; f += strlen(f) + 1) deps.push_back(f);
  // The order follows [Dep.Files], so rasterpost.dll comes first.
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_NE(deps[0].find("\\3\\rasterpost.dll"), std::string::npos) << deps[0];
  EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/system32/spool/drivers/w32x86/3/rasterpost.dll"), "file rasterpost.dll");
  // Only the version folder keeps the driver's files.
  EXPECT_FALSE(std::filesystem::exists(tltest::Root() + "/c/WINDOWS/system32/spool/drivers/w32x86/tlrender.dll"));

  // The co-installer around each code, then the vendor setup with the
  // queue's name, once the queue exists.
  EXPECT_EQ(std::string(takeLog()), "device pre 21 0\ndevice pre 32 0\ndevice pre 2 0\nvendor Vorel QD250 Printer\n");

  // The first device is still plugged, so the second gets a port of its own, and the queue name
  // already taken receives the suffix.
  devsim::Device b{devsim::Options{devsim::Model::QD250, "SN-PB", 1}};
  ASSERT_TRUE(b.Plug());
  tlpnp::InstallAll(nullptr);
  q = Queues();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].name, "Vorel QD250 Printer (Copy 2)");
  EXPECT_EQ(q[1].port, "USB002");
  EXPECT_NE(std::string(takeLog()).find("vendor Vorel QD250 Printer (Copy 2)\n"), std::string::npos);
}

// The two cases fail at different stages: one while the driver's files are gathered, the other
// after the copying, when there is more to take back.
TEST_F(PrinterClassTest, AFailedInstallationLeavesNoDriverQueueOrCopy) {
  struct {
    const char* why;
    std::string inf;
    bool textMonitor;
  } cases[] = {
      {"a driver file missing from the medium", PrinterInf("prnmodelb.dll\r\n"), false},
      {"a language monitor that does not load, once the files are copied", PrinterInf(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case starts from an empty root; otherwise files or queues from the previous one could
    // hide or fake a result.
    tl::ResetRootForTesting();
    Prepare();
    // Has to come after Prepare, which would put the loadable module back in place.
    if (c.textMonitor) tltest::WriteRootFile("c/Medium/Win2KXP/zylm5.dll", "not a module");
    Register(c.inf);
    devsim::Device a{devsim::Options{devsim::Model::QD250, "SN-PM", 0}};
    ASSERT_TRUE(a.Plug());
    tlpnp::InstallAll(nullptr);
    EXPECT_TRUE(Queues().empty());
    for (const std::string& id : dn::ListNodes()) {
      // The USBPRINT node itself may remain after the failure; what must be absent is a driver
      // assigned to it.
      if (id.rfind("USBPRINT\\", 0) == 0) {
        EXPECT_EQ(dn::ReadNodeText(id, "Driver"), "") << id;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(tltest::Root() + "/c/WINDOWS/system32/spool/drivers/w32x86/tlrender.dll"));
    // In the second case [Mon.Files] had already been copied when the monitor failed to load, so
    // this checks that the copy was taken back.
    EXPECT_FALSE(std::filesystem::exists(tltest::Root() + "/c/WINDOWS/system32/zylm5.dll"));
    EXPECT_FALSE(Has(Monitors(), "Vorel ZY Language Monitor QD250"));
    // Only the vendor setup entry writes "vendor" lines, so finding none shows it was not called
    // for a queue that does not exist.
    EXPECT_EQ(std::string(takeLog()).find("vendor"), std::string::npos);
    a.Unplug();
  }
}

// Fills the DeviceData key from two sides: DeviceKey by AddReg as sixteen raw bytes, and Model by
// the section that DeviceData= names.
std::string ScannerInf(const char* cls) {
  return std::string("[Version]\r\nSignature=\"$CHICAGO$\"\r\nClass=") + cls +
         "\r\nClassGuid={6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\r\nProvider=Vorel\r\nDriverVer=06/01/2005,5.0.0.1\r\n"
         "[Manufacturer]\r\nVorel=Models\r\n[Models]\r\n\"Vorel QD250 Scanner\"=Scan,USB\\VID_3E71&PID_5A10&MI_01\r\n"
         "[Scan]\r\nAddReg=Scan.Reg\r\nDeviceData=Scan.Data\r\n"
         "[Scan.Reg]\r\nHKR,,USDClass,,\"{4D7A1E36-B2C8-45F9-A613-7E0B9C5D2F84}\"\r\n"
         "HKR,DeviceData,DeviceKey,1,4E,53,2D,52,4B,35,20,20,20,20,20,20,20,20,20,20\r\n"
         "[Scan.Data]\r\nModel=\"QD250\"\r\n";
}

// XP files the class under its GUID in Control\Class, 98 under its name in Services\Class; the
// values expected beneath are the same.
TEST(ImageClassTest, TheStillImageRecordOnXpAnd98) {
  struct {
    const char* version;
    std::string classKey;
  } cases[] = {
      {"xp", std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kImage + "\\0000"},
      {"98", "System\\CurrentControlSet\\Services\\Class\\Image\\0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    tl::ResetRootForTesting();
    LayRoot(c.version);
    tltest::WriteRootFile("c/WINDOWS/inf/zy50scn.inf", ScannerInf("Image"));
    devsim::Device a{devsim::Options{devsim::Model::QD250, "SN-IM", 0}};
    ASSERT_TRUE(a.Plug());
    tlpnp::InstallAll(nullptr);
    EXPECT_EQ(ReadText(c.classKey, "FriendlyName"), "Vorel QD250 Scanner");
    EXPECT_EQ(ReadText(c.classKey, "USDClass"), "{4D7A1E36-B2C8-45F9-A613-7E0B9C5D2F84}");
    EXPECT_EQ(ReadText(c.classKey, "CreateFileName"), a.ScannerAlias());
    EXPECT_EQ(ReadText(c.classKey + "\\DeviceData", "Model"), "QD250");
    EXPECT_EQ(ReadText(c.classKey + "\\DeviceData", "DeviceKey"), "NS-RK5          ");
    a.Unplug();
    EXPECT_EQ(ReadText(c.classKey, "CreateFileName"), "");
  }
}

}  // namespace
