// The co-installer loaded by name in a host that plays SetupAPI's calls:
// the install functions it lets pass, the post-processing request, the
// default printer set when one local printer of the driver exists (in both
// roles and on each family's way of keeping the default), and its traces,
// read from the debugger output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/devnodes.h"
#include "internal/sysinfo.h"
#include "setupapi.h"
#include "spool_fixture.h"

namespace {

// The debugger output reaches standard error only with TESSALINE_DEBUG set
// before the first trace of the process.
const int kDebugOn = [] { return setenv("TESSALINE_DEBUG", "1", 1); }();

// Serves as the printers' driver name and as the device description, because the co-installer
// looks for printers whose driver name equals the description.
const char kDriver[] = "Test Driver";
// Printer names in the ANSI code page, as the spooler's A calls take them.
const std::string kRenamed = tl::Utf8ToAnsi("办公室打印机", 936);
const std::string kCopy = tl::Utf8ToAnsi("QD250 (副本 2)", 936);

// The instance ID InstallDevice gives its node and then searches for; the part before the last
// backslash equals the node's hardware ID.
const char kNode[] = "USB\\VID_3E71&PID_5A11&MI_00\\7&2C3D4E5&0&0000";

using CoinstallerFn = DWORD(CALLBACK*)(DI_FUNCTION, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA);
using VendorSetupFn = void(CALLBACK*)(HWND, HINSTANCE, char*, int);

// Each test loads the co-installer afresh and calls it through its two exports. A test first picks
// a family with On, which registers the drivers, then adds printers, which need those drivers. It
// then calls InstallDevice or VendorSetup and compares the traces and the default printer.
class Coinst : public spooltest::Store {
 protected:
  void SetUp() override {
    spooltest::Store::SetUp();
    module_ = LoadLibraryA("coinst.dll");
    // A fatal failure here leaves SetUp before GetProcAddress could be asked with a null module.
    ASSERT_NE(module_, nullptr) << GetLastError();
    coinstaller_ = reinterpret_cast<CoinstallerFn>(GetProcAddress(module_, "Entry_Coinstaller"));
    vendor_ = reinterpret_cast<VendorSetupFn>(GetProcAddress(module_, "Entry_VendorSetup"));
    ASSERT_NE(coinstaller_, nullptr);
    ASSERT_NE(vendor_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that failed, when module_ may still be null.
    if (module_) FreeLibrary(module_);
    spooltest::Store::TearDown();
  }

  // A family's driver and the root's version for the case.
  void On(const char* version) {
    Identity(version, true);
    std::string v = version;
    // Both drivers are needed in every family: one for the printers under test, one for the user's
    // earlier default. A failed assertion here ends On only, and the calling test continues.
    for (const char* driver : {kDriver, "Other Driver"}) {
      if (v == "98") {
        ASSERT_TRUE(spooltest::AddDriver(driver, 0, "Windows 4.0"));
      } else if (v == "nt4") {
        ASSERT_TRUE(spooltest::AddDriver(driver, 2));
      } else {
        ASSERT_TRUE(spooltest::AddDriver(driver));
      }
    }
  }
  // The driver must already be registered through On. The port name matters too, since the NT 4
  // case expects it as the last part of the "device" entry.
  void Queue(const char* name, const char* driver = kDriver) {
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<char*>(name);
    p.pPortName = const_cast<char*>("TEST1:");
    p.pDriverName = const_cast<char*>(driver);
    p.pPrintProcessor = const_cast<char*>("winprint");
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p));
    ASSERT_NE(h, nullptr) << name << " " << GetLastError();
    ClosePrinter(h);
  }
  // A printer of another driver, the user's default.
  void OtherDefault() {
    Queue("Alpha", "Other Driver");
    ASSERT_TRUE(SetDefaultPrinterA("Alpha"));
  }
  // An empty string means there is no default or it could not be read, so a comparison with a
  // printer name then fails.
  static std::string Default() {
    char name[300] = {};
    DWORD size = sizeof name;
    return GetDefaultPrinterA(name, &size) ? name : "";
  }

  // The post-processing call of DIF_INSTALLDEVICE for a device node whose
  // description is `description`; *traces gets what it wrote.
  DWORD InstallDevice(const char* description, DWORD installResult, bool post, std::string* traces) {
    tl::devnodes::Node n;
    n.id = kNode;
    n.hardwareIds = {"USB\\VID_3E71&PID_5A11&MI_00"};
    n.deviceDesc = description;
    n.cls = "Printer";
    n.classGuid = "{4D36E979-E325-11CE-BFC1-08002BE10318}";
    EXPECT_TRUE(tl::devnodes::CreateNode(n));
    // With no class given, DIGCF_ALLCLASSES lists the devices of every class, so the new node has
    // to be picked out by its ID.
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA data = {sizeof data};
    bool found = false;
    // found is tested before the next enumeration call, so data still describes the matching
    // device when the loop ends.
    for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &data); ++i) {
      char id[256] = {};
      found = SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof id, nullptr) && lstrcmpiA(id, kNode) == 0;
    }
    EXPECT_TRUE(found);
    COINSTALLER_CONTEXT_DATA context = {};
    context.PostProcessing = post;
    context.InstallResult = installResult;
    // The capture encloses the co-installer call alone, so nothing written while the node was
    // created or searched for mixes with the traces.
    testing::internal::CaptureStderr();
    DWORD r = coinstaller_(DIF_INSTALLDEVICE, set, &data, &context);
    *traces = testing::internal::GetCapturedStderr();
    SetupDiDestroyDeviceInfoList(set);
    return r;
  }
  std::string VendorSetup(const char* commandLine) {
    // The entry point takes a writable char*, so it gets a copy; a null command line is still
    // passed on as null, distinct from an empty one.
    std::string copy = commandLine ? commandLine : "";
    testing::internal::CaptureStderr();
    vendor_(nullptr, nullptr, commandLine ? copy.data() : nullptr, SW_SHOWNORMAL);
    return testing::internal::GetCapturedStderr();
  }

  HMODULE module_ = nullptr;
  CoinstallerFn coinstaller_ = nullptr;
  VendorSetupFn vendor_ = nullptr;
};

TEST_F(Coinst, ExportsByNameAndOrdinal) {
  // MAKEINTRESOURCEA passes a number in place of a name, so the lookup goes by ordinal and must
  // reach the same address as the name.
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(1)), reinterpret_cast<FARPROC>(coinstaller_));
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(2)), reinterpret_cast<FARPROC>(vendor_));
}

TEST_F(Coinst, OtherFunctionsPassAndInstallAsksForPostProcessing) {
  On("xp");
  OtherDefault();
  Queue("QD250");
  for (DI_FUNCTION f : {DIF_SELECTDEVICE, DIF_REMOVE, DIF_INSTALLDEVICEFILES, DIF_REGISTER_COINSTALLERS}) {
    // Post-processing with a failed result would return that result for DIF_INSTALLDEVICE. The
    // other functions must return 0 without looking at the context or the null device arguments.
    COINSTALLER_CONTEXT_DATA context = {};
    context.PostProcessing = TRUE;
    context.InstallResult = 0xE0000219u;
    testing::internal::CaptureStderr();
    EXPECT_EQ(coinstaller_(f, nullptr, nullptr, &context), 0u) << f;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Entry_Coinstaller called\n") << f;
  }
  std::string traces;
  EXPECT_EQ(InstallDevice(kDriver, 0, false, &traces), ERROR_DI_POSTPROCESSING_REQUIRED);
  // The request for post-processing returns before the DIF_INSTALLDEVICE trace, so one line is all
  // there is.
  EXPECT_EQ(traces, "Entry_Coinstaller called\n");
  EXPECT_EQ(Default(), "Alpha") << "nothing done before the class installer ran";
}

TEST_F(Coinst, TheOnlyPrinterOfTheDriverBecomesTheDefaultOnEveryFamily) {
  struct Case {
    const char* version;
    // Only the Windows 2000 path writes a line of its own on success; the 98 and NT 4 paths stay
    // silent, hence the empty strings.
    const char* defaultTrace;  // the family's own way, in the traces
  } cases[] = {{"98", ""}, {"nt4", ""}, {"2000", "Windows 2000 or later.\n"}, {"xp", "Windows 2000 or later.\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Called on the base class, so the module loaded by the fixture's own SetUp stays in use for
    // all four rows.
    spooltest::Store::SetUp();
    On(c.version);
    OtherDefault();
    Queue("QD250");
    std::string traces;
    EXPECT_EQ(InstallDevice(kDriver, 0, true, &traces), 0u);
    // The DIF_INSTALLDEVICE trace has no line end, so the device description follows it directly.
    EXPECT_EQ(traces, std::string("Entry_Coinstaller called\nDIF_INSTALLDEVICETest Driver\n"
                                  "GetFirstPrinter succeeded. pPrinterName = QD250\n") +
                          c.defaultTrace + "SetDefaultPrinter succeeded.\n");
    EXPECT_EQ(Default(), "QD250");
    std::string v = c.version;
    if (v == "nt4") {
      char device[300] = {};
      GetProfileStringA("windows", "device", "", device, sizeof device);
      EXPECT_STREQ(device, "QD250,Test Driver,TEST1:");
    }
    // Here the default is an attribute of the printer itself, so it is read back from the level 2
    // data, asking for the size first.
    if (v == "98") {
      HANDLE h = nullptr;
      ASSERT_TRUE(OpenPrinterA(const_cast<char*>("QD250"), &h, nullptr));
      DWORD need = 0;
      GetPrinterA(h, 2, nullptr, 0, &need);
      std::vector<BYTE> block(need);
      ASSERT_TRUE(GetPrinterA(h, 2, block.data(), need, &need));
      EXPECT_TRUE(reinterpret_cast<PRINTER_INFO_2A*>(block.data())->Attributes & PRINTER_ATTRIBUTE_DEFAULT);
      ClosePrinter(h);
    }
  }
}

TEST_F(Coinst, TwoPrintersOfTheDriverLeaveTheDefaultInEitherRole) {
  On("xp");
  OtherDefault();
  Queue("QD250");
  Queue(kCopy.c_str());
  std::string traces;
  EXPECT_EQ(InstallDevice(kDriver, 0, true, &traces), 0u);
  // The search is for this text alone because GetFirstPrinter still succeeds and traces a name.
  // The count of two then returns before any attempt to set the default.
  EXPECT_EQ(traces.find("SetDefaultPrinter"), std::string::npos) << traces;
  EXPECT_EQ(Default(), "Alpha");
  traces = VendorSetup(kCopy.c_str());
  // Shows that the driver was found, so the unchanged default comes from the count and not from a
  // failed lookup.
  EXPECT_NE(traces.find("DriverName = Test Driver\n"), std::string::npos) << traces;
  EXPECT_EQ(traces.find("SetDefaultPrinter"), std::string::npos) << traces;
  EXPECT_EQ(Default(), "Alpha");
}

TEST_F(Coinst, ARenamedPrinterAloneOfItsDriverBecomesTheDefaultAsDeviceCoinstaller) {
  On("xp");
  OtherDefault();
  // The device role is given no printer name: it finds the queue by its driver and uses whatever
  // name the spooler reports, here double-byte text.
  Queue(kRenamed.c_str());
  std::string traces;
  EXPECT_EQ(InstallDevice(kDriver, 0, true, &traces), 0u);
  EXPECT_EQ(Default(), kRenamed) << traces;
}

TEST_F(Coinst, ARenamedPrinterAloneOfItsDriverBecomesTheDefaultAsVendorSetup) {
  On("xp");
  OtherDefault();
  Queue(kRenamed.c_str());
  std::string traces = VendorSetup(kRenamed.c_str());
  // The whole trace is compared, so the name must pass through the command line, its copy and the
  // spooler calls with its bytes unchanged.
  EXPECT_EQ(traces, "Entry_VendorSetup called.\n  lpszCmdLine = " + kRenamed + "\nPrinterName = " + kRenamed +
                        "\nGetDriverName is called.\npPrinterDriver = Test Driver\nDriverName = Test Driver\n"
                        "Windows 2000 or later.\nSetDefaultPrinter succeeded.\n");
  EXPECT_EQ(Default(), kRenamed);
}

TEST_F(Coinst, VendorSetupWithoutAPrinterChangesNothing) {
  On("xp");
  OtherDefault();
  // QD250 is alone of its driver and would become the default if any of these calls got as far as
  // the count.
  Queue("QD250");
  // Beyond the 511 characters the name field holds, so the entry treats it like a missing name and
  // leaves printerName empty.
  const std::string longName(600, 'Q');
  struct Case {
    const char* commandLine;
    const char* traces;
  } cases[] = {
      {"Missing",
       "Entry_VendorSetup called.\n  lpszCmdLine = Missing\nPrinterName = Missing\n"
       "GetDriverName is called.\nPrinter is not found.\nGetDriverName failed.\n"},
      {nullptr,
       "Entry_VendorSetup called.\n  lpszCmdLine = (null)\nPrinterName = \n"
       "GetDriverName is called.\npPrinterName is NULL.\nGetDriverName failed.\n"},
      {"",
       "Entry_VendorSetup called.\n  lpszCmdLine = \nPrinterName = \n"
       "GetDriverName is called.\npPrinterName is NULL.\nGetDriverName failed.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VendorSetup(c.commandLine), c.traces);
    EXPECT_EQ(Default(), "Alpha");
  }
  // 600 characters: no cut name that could be another printer's; the
  // command line's trace is cut at 255 characters.
  std::string traces = VendorSetup(longName.c_str());
  // The prefix "  lpszCmdLine = " takes 16 of the 255 characters, leaving 239 for the name. The
  // line end is cut off as well, so the next trace continues on the same line.
  EXPECT_EQ(traces, "Entry_VendorSetup called.\n  lpszCmdLine = " + std::string(255 - 16, 'Q') +
                        "PrinterName = \nGetDriverName is called.\npPrinterName is NULL.\nGetDriverName failed.\n");
  EXPECT_EQ(Default(), "Alpha");
}

TEST_F(Coinst, AFailedInstallationStaysFailed) {
  On("xp");
  OtherDefault();
  // Alone of its driver, this printer would become the default after a successful installation;
  // the failed result is returned before any printer is looked up.
  Queue("QD250");
  std::string traces;
  EXPECT_EQ(InstallDevice(kDriver, 0xE0000219u, true, &traces), 0xE0000219u);
  EXPECT_EQ(Default(), "Alpha") << traces;
}

TEST_F(Coinst, AnUnknownDriverFindsNoPrinter) {
  On("xp");
  OtherDefault();
  Queue("QD250");
  std::string traces;
  EXPECT_EQ(InstallDevice("Vorel QD210", 0, true, &traces), 0u);
  // With no printer of that driver the search returns null, so nothing follows the description and
  // the successful result goes back unchanged.
  EXPECT_EQ(traces, "Entry_Coinstaller called\nDIF_INSTALLDEVICEVorel QD210\n");
  EXPECT_EQ(Default(), "Alpha");
}

}  // namespace
