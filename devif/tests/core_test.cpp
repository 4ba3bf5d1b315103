// The interface's core in both builds: exports, the count of users, the
// open-client list, the devlist50.ini lookups, the error map and the test
// mode, against the simulated device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "devsim/devsim.h"
#include "iface.h"
#include "mfd.h"
#include "tltest.h"
#include "windows.h"
#include "zysif.h"

using namespace devif_test;

namespace {

// The lambda runs during static initialisation, so the variable is set before main starts and
// before a test loads a module. The last argument 0 keeps a value the environment already has.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", kTimeScaleText, 0); }();

// USB001 has no key of its own under PortInfo, so the fax port falls back to the default type
// USBPort, while the scan port gets the same type through UsbScan. Both then find their build's
// library under USBPort.
const char kDevList[] =
    "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
    "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
    "[Supported Ports]\r\nPort1=USB\r\n"
    "[PortInfo]\r\nUsbScan=USBPort\r\n[FaxIFDevFiles]\r\nUSBPort=faxdev.DLL\r\n[ScanIFDevFiles]\r\nUSBPort=scandev."
    "DLL\r\n";

// Shared by the port-type and the library-name lookup: the key to look up, the buffer for the
// answer and its size. FALSE means the lookup refused.
typedef BOOL(WINAPI* PFN_Lookup)(LPCSTR, LPSTR, DWORD);
typedef DWORD(WINAPI* PFN_Map)(DWORD);

// Every test runs once for each build, and zi.fax tells it which one it has. The helpers below
// pick the client type and port to match, so a test body names neither build unless their answers
// differ.
class CoreTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The module is loaded but not initialised, since one test needs it in that state. Each of the
  // others calls Initialize itself.
  void SetUp() override {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
    ASSERT_TRUE(dev.Plug());
    zi.Load(GetParam());
  }
  void TearDown() override {
    // Shutdown answers 0 while a user is left and 5 after that, so the loop drains however many
    // users a test leaves behind, also when a failed ASSERT ends it early. The module must not be
    // unloaded before that.
    while (zi.Shutdown() == 0) {
    }
    zi.Unload();
  }
  WORD OwnType() const { return zi.fax ? ZYSIF_CLIENT_FAXTX : ZYSIF_CLIENT_SCAN; }
  WORD OtherType() const { return zi.fax ? ZYSIF_CLIENT_SCAN : ZYSIF_CLIENT_FAXTX; }
  const char* Port() const { return zi.fax ? "USB001" : kScanPort; }

  devsim::Device dev;
  Iface zi;
};

TEST_P(CoreTest, EveryCallBeforeInitialisationAnswers5) {
  // Not null, yet no client either. Once initialised the interface answers 87 to such a handle, so
  // a 5 here shows that the initialisation check comes before the handle check.
  ZysifHandle h = reinterpret_cast<ZysifHandle>(&zi);
  DWORD n = 0;
  WORD state = 0;
  ZYSIF_JOB_STATUS st = {};
  // A braced list is evaluated from left to right, so the calls run in the order written, and the
  // index in a failure message is the position here: 0 is Shutdown, 15 is GetFaxLogInfo.
  const DWORD results[] = {
      zi.Shutdown(),
      zi.OpenDevice(OwnType(), "NS-RK5", Port(), &h),
      zi.CloseDevice(h),
      zi.GetDeviceData(h, 1, 3, 4, &n),
      zi.SetDeviceData(h, 1, 3, 4, &n),
      zi.UpLoadDevice(h, 0),
      zi.DownLoadDevice(h, 0),
      zi.JobStart(h, &n, &n),
      zi.JobEnd(h),
      zi.JobWrite(h, &n, 4, &n, 2),
      zi.JobRead(h, &n, 4, &n, &state),
      zi.JobAbort(h),
      zi.GetJobStatus(h, &st),
      zi.RegisterEventMsg(h, nullptr, 1280),
      zi.UnregisterEvent(h),
      zi.GetFaxLogInfo(h, 0, 0),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], 5u) << "call " << i;
}

TEST_P(CoreTest, HandlesAreCheckedAgainstTheOpenClients) {
  ASSERT_EQ(zi.Initialize(), 0u);
  // A readable address that was never handed out by an open, so a mere null check would let it
  // through. Only a search of the open clients can turn it down.
  int notAClient = 0;
  DWORD n = 0;
  struct Case {
    ZysifHandle h;
    const char* why;
  };
  const Case cases[] = {{nullptr, "null"}, {&notAClient, "an address that is no client"}};
  for (const Case& c : cases) {
    EXPECT_EQ(zi.CloseDevice(c.h), 87u) << c.why;
    EXPECT_EQ(zi.GetDeviceData(c.h, 1, 3, 4, &n), 87u) << c.why;
    EXPECT_EQ(zi.JobEnd(c.h), 87u) << c.why;
  }
}

TEST_P(CoreTest, OpenRefusesBadArgumentsAndTypesOfTheOtherBuild) {
  ASSERT_EQ(zi.Initialize(), 0u);
  // The two sides of the limit: 127 characters and the terminator fill 128 bytes, and 128
  // characters need one more.
  std::string longName(128, 'N');
  std::string justFits(127, 'N');
  struct Case {
    WORD type;
    const char* device;
    const char* port;
    bool outPointer;
    DWORD result;
    const char* why;
  };
  const Case cases[] = {
      {OwnType(), nullptr, Port(), true, 87, "null device name"},
      {OwnType(), "NS-RK5", nullptr, true, 87, "null port name"},
      {OwnType(), "NS-RK5", Port(), false, 87, "null out pointer"},
      {OtherType(), "NS-RK5", Port(), true, 87, "a type of the other build"},
      {ZYSIF_CLIENT_FAXRX, "NS-RK5", Port(), true, 87, "receive clients are refused"},
      {ZYSIF_CLIENT_FAXLOG, "NS-RK5", Port(), true, 87, "log clients are refused"},
      {0, "NS-RK5", Port(), true, 87, "type 0"},
      {OwnType(), longName.c_str(), Port(), true, 87, "a device name of 128 characters"},
      {OwnType(), "NS-RK5", longName.c_str(), true, 87, "a port name of 128 characters"},
  };
  for (const Case& c : cases) {
    // Starts out as a value that is not null, so that finding null afterwards proves the refused
    // open cleared it.
    ZysifHandle h = reinterpret_cast<ZysifHandle>(1);
    EXPECT_EQ(zi.OpenDevice(c.type, c.device, c.port, c.outPointer ? &h : nullptr), c.result) << c.why;
    // The rows with a null name check the result only; they say nothing about what the open leaves
    // in the handle.
    if (c.outPointer && c.device && c.port) {
      EXPECT_EQ(h, nullptr) << c.why;
    }
  }
  // A name of 127 characters passes the interface; the device decides.
  ZysifHandle h = nullptr;
  // Any result but 87 will do, including success, which is why the handle is closed only if there
  // is one.
  EXPECT_NE(zi.OpenDevice(OwnType(), justFits.c_str(), Port(), &h), 87u);
  if (h) zi.CloseDevice(h);
}

TEST_P(CoreTest, TheDataExportsLieWhereTheirOrdinalsSay) {
  struct Case {
    const char* name;
    WORD fax, scan;
  };
  // The fax build's ordinals are the scan build's plus 110: dseg_bLock is 4 in one and 114 in the
  // other.
  const Case cases[] = {{"dseg_CriticalHandle", 111, 1}, {"dseg_SemHandleCnt", 112, 2},
                        {"dseg_bInitialized", 113, 3},   {"dseg_bLock", 114, 4},
                        {"dseg_bLoggedIn", 115, 5},      {"dseg_bLogin_InProgress", 116, 6},
                        {"dseg_szServerName", 117, 7},   {"dseg_szUserName", 118, 8}};
  for (const Case& c : cases) {
    // The name and the ordinal must lead to the same address, so a program that binds by either
    // one sees the same variable.
    FARPROC byName = GetProcAddress(zi.module, c.name);
    ASSERT_NE(byName, nullptr) << c.name;
    EXPECT_EQ(GetProcAddress(zi.module, MAKEINTRESOURCEA(zi.fax ? c.fax : c.scan)), byName) << c.name;
  }
  auto* server = reinterpret_cast<char*>(GetProcAddress(zi.module, "dseg_szServerName"));
  auto* user = reinterpret_cast<char*>(GetProcAddress(zi.module, "dseg_szUserName"));
  EXPECT_EQ(user - server, 64) << "two fields of 64 characters side by side";
  EXPECT_EQ(server[0], 0);
}

TEST_P(CoreTest, TwoUsersNeedTwoShutdownsAndTheSecondClosesTheClients) {
  ASSERT_EQ(zi.Initialize(), 0u);
  ASSERT_EQ(zi.Initialize(), 0u);
  ZysifHandle a = nullptr, b = nullptr;
  ASSERT_EQ(zi.OpenDevice(OwnType(), "NS-RK5", Port(), &a), 0u);
  ASSERT_EQ(zi.OpenDevice(OwnType(), "NS-RK5", Port(), &b), 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(zi.CloseDevice(a), 0u);
  EXPECT_EQ(zi.CloseDevice(a), 87u) << "closed once";
  EXPECT_EQ(zi.Shutdown(), 0u);
  DWORD n = 0;
  // The count went from two to one, so client b must still be served. Each build is asked for an
  // item its own client can answer.
  EXPECT_EQ(zi.GetDeviceData(b, zi.fax ? 11046 : ZYAID_ADF_STATUS, 3, 4, &n), 0u) << "one user is left";
  EXPECT_EQ(zi.Shutdown(), 0u);
  EXPECT_EQ(zi.Shutdown(), 5u);
  // Without a new user the close would stop at the initialisation check with 5. Initialising again
  // lets it reach the client list, where b is no longer found. TearDown gives this user back.
  ASSERT_EQ(zi.Initialize(), 0u);
  EXPECT_EQ(zi.CloseDevice(b), 87u) << "the last shutdown closed it";
}

TEST_P(CoreTest, OperationsAClientDoesNotServeAnswer120) {
  ASSERT_EQ(zi.Initialize(), 0u);
  ZysifHandle h = nullptr;
  ASSERT_EQ(zi.OpenDevice(OwnType(), "NS-RK5", Port(), &h), 0u);
  DWORD n = 0;
  // The handle is open and valid here, so 120 concerns the operation itself and can be mistaken
  // neither for a bad handle, 87, nor for a missing initialisation, 5.
  EXPECT_EQ(zi.DownLoadDevice(h, 0), 120u);
  EXPECT_EQ(zi.SetDeviceData(h, 1, 3, 4, &n), 120u);
  EXPECT_EQ(zi.GetFaxLogInfo(h, 0, 0), 120u);
  EXPECT_EQ(zi.RegisterEventMsg(h, nullptr, 1280), 120u);
  EXPECT_EQ(zi.UnregisterEvent(h), 120u);
  // The transfer calls differ by direction: the fax client sends and so cannot read, while the
  // scan client reads and can neither write nor upload.
  if (zi.fax) {
    WORD state = 0;
    EXPECT_EQ(zi.JobRead(h, &n, 4, &n, &state), 120u);
  } else {
    EXPECT_EQ(zi.JobWrite(h, &n, 4, &n, 2), 120u);
    EXPECT_EQ(zi.UpLoadDevice(h, 0), 120u);
  }
  EXPECT_EQ(zi.CloseDevice(h), 0u);
}

TEST_P(CoreTest, DevListLookups) {
  auto portType =
      reinterpret_cast<PFN_Lookup>(reinterpret_cast<void*>(GetProcAddress(zi.module, "ZysifTestGetPortType")));
  auto dllName =
      reinterpret_cast<PFN_Lookup>(reinterpret_cast<void*>(GetProcAddress(zi.module, "ZysifTestGetDllName")));
  ASSERT_TRUE(portType && dllName);
  const char* library = zi.fax ? "faxdev.DLL" : "scandev.DLL";
  const char* section = zi.fax ? "FaxIFDevFiles" : "ScanIFDevFiles";
  struct Case {
    std::string ini;
    const char* port;
    const char* type;
    const char* dll;  // nullptr: refused
    const char* why;
  };
  // Each lookup takes two steps. \\.\USBSCAN0 goes by the UsbScan key to ScanKey, and ScanKey in
  // the build's own section gives mine.DLL. LPT1 has no key, so it becomes USBPort, which the
  // section does not list either, and the build's default library results.
  const std::string withOther = std::string("[PortInfo]\r\nUsbScan=ScanKey\r\nUSB001=Printer\r\n[") + section +
                                "]\r\nScanKey=mine.DLL\r\nPrinter=prn.DLL\r\n";
  const Case cases[] = {
      {withOther, "\\\\.\\USBSCAN0", "ScanKey", "mine.DLL", "USBSCAN in upper case"},
      {withOther, "\\\\.\\usbscan3", "ScanKey", "mine.DLL", "usbscan in lower case"},
      {withOther, "ZyUsbScn1", "ScanKey", "mine.DLL", "zyusbscn in mixed case"},
      {withOther, "USB001", "Printer", "prn.DLL", "a port of its own key"},
      {withOther, "LPT1", "USBPort", library, "a port without a key: the default type and library"},
      {"", "USB001", "USBPort", library, "the file missing"},
      {std::string("[PortInfo]\r\nUsbScan=X\r\n[") + section + "]\r\nX=C:\\evil\\x.DLL\r\n", kScanPort, "X", nullptr,
       "a library with a path"},
      {std::string("[PortInfo]\r\nUsbScan=X\r\n[") + section + "]\r\nX=..\r\n", kScanPort, "X", nullptr, "dot dot"},
      {std::string("[PortInfo]\r\nUsbScan=X\r\n[") + section + "]\r\nX=sub/x.DLL\r\n", kScanPort, "X", nullptr,
       "a forward slash"},
      {std::string("[PortInfo]\r\nUsbScan=X\r\n[") + section + "]\r\nX=D:x.DLL\r\n", kScanPort, "X", nullptr,
       "a drive"},
  };
  for (const Case& c : cases) {
    // An empty text stands for a missing file, so the file left by the row before has to be
    // deleted.
    if (c.ini.empty())
      DeleteFileA("C:\\WINDOWS\\system32\\devlist50.ini");
    else
      tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", c.ini);
    char type[64] = {}, dll[64] = {};
    // The port type is found in every row, also in those whose library is refused: the refusal
    // belongs to the second lookup, which judges the library name.
    ASSERT_TRUE(portType(c.port, type, 32)) << c.why;
    EXPECT_STREQ(type, c.type) << c.why;
    EXPECT_EQ(dllName(type, dll, 32) != FALSE, c.dll != nullptr) << c.why;
    if (c.dll) {
      EXPECT_STREQ(dll, c.dll) << c.why;
    }
  }
  // An open through a library with a path is refused without a load.
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", std::string("[PortInfo]\r\nUsbScan=X\r\nUSB001=X\r\n[") +
                                                                section + "]\r\nX=..\\x\\scandev.DLL\r\n");
  // The list just written points both UsbScan and USB001 at X, so the port of either build ends at
  // the refused name.
  ASSERT_EQ(zi.Initialize(), 0u);
  ZysifHandle h = nullptr;
  EXPECT_EQ(zi.OpenDevice(OwnType(), "NS-RK5", Port(), &h), 87u);
  EXPECT_EQ(h, nullptr);
  // A library that lacks the device-object functions: 87, and the next open
  // tries again.
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini",
                        std::string("[PortInfo]\r\nUsbScan=X\r\nUSB001=X\r\n[") + section + "]\r\nX=devsvc.DLL\r\n");
  EXPECT_EQ(zi.OpenDevice(OwnType(), "NS-RK5", Port(), &h), 87u);
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini", kDevList);
  // Initialize is not called again after the list is restored, so neither the earlier list nor the
  // failed library may stick to the interface.
  EXPECT_EQ(zi.OpenDevice(OwnType(), "NS-RK5", Port(), &h), 0u);
  EXPECT_EQ(zi.CloseDevice(h), 0u);
}

// Only the program part of the command line names the process, so an
// argument never makes a user program the WIA service.
TEST_P(CoreTest, TheProgramPartOfTheCommandLineNamesTheProcess) {
  using PFN_Name = BOOL(WINAPI*)(LPCSTR, LPSTR, DWORD);
  auto name = reinterpret_cast<PFN_Name>(reinterpret_cast<void*>(GetProcAddress(zi.module, "ZysifTestProcessName")));
  ASSERT_TRUE(name);
  struct Case {
    const char* line;
    const char* scanName;
    bool wia;
    const char* faxName;
  } const cases[] = {
      {"C:\\WINDOWS\\system32\\svchost.exe -k imgsvc", "WIA", true, "svchost"},
      {"\"C:\\WINDOWS\\system32\\svchost.exe\" -k imgsvc", "WIA", true, "svchost"},
      {"C:\\Program\\scanapp.exe svchost -k imgsvc", "Scanner", false, "scanapp"},
      {"\"C:\\svchost tools\\scanapp.exe\" spoolsv", "Scanner", false, "scanapp"},
      {"C:\\WINDOWS\\system32\\stimon.exe", "STI", false, "stimon"},
      {"C:\\WINDOWS\\Explorer.EXE", "Explorer", false, "Explorer"},
      {"C:\\WINDOWS\\system32\\spoolsv.exe", "Scanner", false, "spoolsv"},
      {"monitr32.exe /s", "Scanner", false, "Monitor"},
      {"C:\\x\\fax.send.exe", "Scanner", false, "fax"},
      {"", "Scanner", false, ""},
  };
  // The rows pin down how the program is cut out: an unquoted path ends at the first blank, a
  // quoted one at its closing quote, and only the last path component counts, so the folder
  // "svchost tools" does not matter. The name ends at its first dot, so the fax build makes "fax"
  // of fax.send.exe.
  for (const Case& c : cases) {
    // The question mark makes the row with the empty command line meaningful, as the call must
    // overwrite it with a name.
    char got[32] = "?";
    BOOL wia = name(c.line, got, sizeof got);
    EXPECT_STREQ(got, zi.fax ? c.faxName : c.scanName) << c.line;
    EXPECT_EQ(wia != FALSE, !zi.fax && c.wia) << c.line;
  }
}

TEST_P(CoreTest, TheErrorMapOverEveryCode) {
  auto map = reinterpret_cast<PFN_Map>(reinterpret_cast<void*>(GetProcAddress(zi.module, "ZysifTestMapError")));
  ASSERT_NE(map, nullptr);
  for (DWORD code = 0; code <= 60; ++code) {
    // Codes without a case of their own, such as 1 or 60, must come out as 1359.
    DWORD want = 1359;
    switch (code) {
      case 0:
        want = 0;
        break;
      case 2:
        want = 2250;
        break;
      case 3:
        want = 1200;
        break;
      case 4:
        want = 6;
        break;
      case 5:
        want = 87;
        break;
      case 6:
      case 7:
        want = 14;
        break;
      case 10:
        want = 995;
        break;
      case 18:
        want = 120;
        break;
      case 20:
        want = 148;
        break;
      default:
        break;
    }
    EXPECT_EQ(map(code), want) << code;
    // Sets bits 16 and 18 on top of the code: 5 becomes 0x50005 and must still map to 87.
    EXPECT_EQ(map(code | 0x50000), want) << code << " with high bits";
  }
}

TEST_P(CoreTest, TestModeWithoutADevice) {
  dev.Unplug();
  ASSERT_EQ(zi.Initialize(), 0u);
  ZysifHandle h = nullptr;
  EXPECT_NE(zi.OpenDevice(OwnType(), "NS-RK5", Port(), &h), 0u) << "no device, no test mode";
  EXPECT_EQ(h, nullptr);
  // The file is empty, so its presence alone switches the mode on. It appears after Initialize,
  // and the very next open must already notice it.
  tltest::WriteRootFile("c/WINDOWS/Orvikdbg.ini", "");
  ASSERT_EQ(zi.OpenDevice(OwnType(), "NS-RK5", Port(), &h), 0u);
  ASSERT_NE(h, nullptr);
  // A recognisable pattern, because in test mode the query reports success without storing
  // anything.
  DWORD value = 0xA5A5A5A5;
  EXPECT_EQ(zi.GetDeviceData(h, ZYAID_ADF_STATUS, 3, 4, &value), 0u);
  EXPECT_EQ(value, 0xA5A5A5A5u) << "untouched";
  ZYSIF_SCAN_JOB job = {};
  DWORD count = 0;
  WORD state = 0;
  ZYSIF_JOB_STATUS st = {};
  // Opening, closing and queries succeed in test mode, but each job call answers 2250, the value
  // the error map gives for device code 2.
  EXPECT_EQ(zi.JobStart(h, &job, &job), 2250u);
  if (zi.fax) {
    EXPECT_EQ(zi.JobWrite(h, &value, 4, &count, 2), 2250u);
  } else {
    EXPECT_EQ(zi.JobRead(h, &value, 4, &count, &state), 2250u);
  }
  EXPECT_EQ(zi.JobAbort(h), 2250u);
  EXPECT_EQ(zi.GetJobStatus(h, &st), 2250u);
  EXPECT_EQ(zi.CloseDevice(h), 0u);
}

// Test names may hold only letters, digits and underscores, so the module name with its dot cannot
// serve. Its first letter picks the suffix instead: scanif.DLL gives Scan, faxif.DLL gives Fax.
INSTANTIATE_TEST_SUITE_P(Builds, CoreTest, ::testing::Values("scanif.DLL", "faxif.DLL"),
                         [](const auto& info) { return std::string(info.param[0] == 's' ? "Scan" : "Fax"); });

}  // namespace
