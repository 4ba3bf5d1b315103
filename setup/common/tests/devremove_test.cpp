// The device remover over the root's device nodes through the real
// SetupAPI: matches, the find-only option, refused arguments, and which
// OEM INF copies go with the last device that can use them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/devnodes.h"
#include "setupcommon.h"
#include "tltest.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;

// Used in two places that have to agree: in the "InfID:" line of the INF copies, and as the
// identity handed to RemoveDeviceByProperty.
const char kGuid[] = "{5F0C93A8-7B12-4E6D-8C45-D9A2E1C70B37}";
const char kPrinterClass[] = "{4D36E979-E325-11CE-BFC1-08002BE10318}";
const char kHw[] = "USB\\VID_3E71&PID_5A10&MI_00";
// Both nodes are instances of the hardware ID above and differ only in the last part, so one
// search for kHw can find the two of them.
const char kNodeA[] = "USB\\VID_3E71&PID_5A10&MI_00\\7&1234567&0&0000";
const char kNodeB[] = "USB\\VID_3E71&PID_5A10&MI_00\\7&89ABCDE&0&0000";

// Builds a small INF with a single model whose hardware ID is kHw. It can therefore serve a device
// that lists kHw among its hardware or compatible IDs, which the shared-INF test relies on. A null
// infId leaves the "InfID:" line out.
std::string Inf(const char* infId, const char* provider) {
  std::string s = infId ? std::string("; InfID: ") + infId + "\r\n" : std::string();
  return s + "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\nClassGuid=" + kPrinterClass +
         "\r\nProvider=%Mfg%\r\nDriverVer=06/01/2005,5.0.0.2\r\n[Manufacturer]\r\n%Mfg%=Models\r\n[Models]\r\n"
         "\"Vorel QD250\"=Install, " +
         kHw + "\r\n[Install]\r\n[Strings]\r\nMfg=\"" + provider + "\"\r\n";
}

// Gives each test a Windows XP root and a short way to create device nodes. The defaults make a
// printer with hardware ID kHw and no driver.
class DevRemoveTest : public ::testing::Test {
 protected:
  void SetUp() override { SetVersion("xp"); }
  void SetVersion(const char* v) {
    tltest::WriteRootFile(".tessaline/system.ini", std::string("[System]\nVersion=") + v + "\n");
  }
  // The ASSERT ends this helper alone, not the test that called it. An empty class also gets an
  // empty class GUID, and a null compat leaves the compatible IDs unset.
  void Node(const char* id, const char* cls = "Printer", const char* driver = "", const char* hw = kHw,
            const char* compat = nullptr) {
    dn::Node n;
    n.id = id;
    n.hardwareIds = {hw};
    if (compat) n.compatibleIds = {compat};
    n.cls = cls;
    n.classGuid = *cls ? kPrinterClass : "";
    n.driver = driver;
    ASSERT_TRUE(dn::CreateNode(n));
  }
  static bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }
};

// The result codes keep three outcomes apart: 87 (ERROR_INVALID_PARAMETER) for refused arguments,
// 5000 for a match under the find-only option, and 0 when nothing matches. The option and the
// identity are both compared without regard to case.
TEST_F(DevRemoveTest, RefusalsFindOnlyAndNoMatch) {
  Node(kNodeA);
  const struct {
    DWORD property;
    const char* identity;
    const char* option;
    DWORD result;
    const char* why;
  } cases[] = {
      {0, kHw, nullptr, 87, "property 0"},
      {1, nullptr, nullptr, 87, "no identity"},
      {1, "", nullptr, 87, "empty identity"},
      {1, "USB\\VID_3E71&PID_5A10&MI_09", nullptr, 0, "no match"},
      {1, "usb\\vid_3e71&pid_5a10&mi_00", "@findonly", 5000, "lower-case option, identity without case"},
      {1, kHw, "@FINDONLY", 5000, "upper-case option"},
      {1, "USB\\VID_3E71&PID_5A10&MI_09", "@FINDONLY", 0, "find-only without a match"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoveDeviceByProperty(c.property, c.identity, 0, 0, c.option), c.result) << c.why;
  // The find-only rows matched this node twice and must not have removed it.
  EXPECT_TRUE(dn::NodeExists(kNodeA));
  EXPECT_EQ(RemoveDeviceByProperty(1, kHw, 1, 0, "@FINDONLY"), 0u);  // present-only: not plugged
  EXPECT_EQ(IsDeviceRegistered(1, kHw, 0), 1u);
  // A stale error is planted to show that the search clears it. Callers need this: a result of 0
  // with last error 0 means that the device is not there, while 0 with 87 means that the question
  // was refused.
  SetLastError(5);
  EXPECT_EQ(IsDeviceRegistered(1, "USB\\NONE", 0), 0u);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(IsDeviceRegistered(0, kHw, 0), 0u);
  EXPECT_EQ(GetLastError(), 87u);
}

// A device whose property cannot be read is passed over: the search goes
// on, and since the device might have been one to remove, the removal
// reports a failure and the search "nothing found" is no answer.
TEST_F(DevRemoveTest, AnUnreadablePropertySkipsTheDeviceAndCountsAsAFailure) {
  // Starts with the same readable hardware ID as kNodeA; the registry write below then replaces it
  // for this node alone.
  const char unreadable[] = "USB\\VID_3E71&PID_5A10&MI_00\\7&0&0&0000";
  Node(unreadable);
  Node(kNodeA);
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, dn::NodeKey(unreadable).c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  std::string huge(3u << 20, 'A');  // more than any property the search reads
  // Two NULs end a REG_MULTI_SZ properly, so the size is the one thing wrong with the value.
  huge += std::string(2, '\0');
  ASSERT_EQ(
      RegSetValueExA(k, "HardwareID", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(huge.data()), DWORD(huge.size())),
      ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(IsDeviceRegistered(1, kHw, 0), 1u);  // the readable device still matches
  EXPECT_EQ(IsDeviceRegistered(1, "USB\\NONE", 0), 0u);
  // The same 0 as for a device that is not there, but the last error is not 0: the unreadable
  // device might have been a match.
  EXPECT_EQ(GetLastError(), 1002u);
  EXPECT_EQ(RemoveDeviceByProperty(1, kHw, 0, 0, nullptr), 2000u);
  EXPECT_FALSE(dn::NodeExists(kNodeA));  // the search went on past the unreadable device
  EXPECT_TRUE(dn::NodeExists(unreadable));
}

// The printer class's co-installer refuses removals: that device stays and
// the result says so, and the removal goes on with the others.
TEST_F(DevRemoveTest, AFailedRemovalGivesTwoThousandAndTheOthersStillGo) {
  // Loading the DLL here gives the test the same module instance that SetupAPI uses in this
  // process, so what CoinstScript sets is seen during the removal.
  HMODULE coinst = LoadLibraryA("tlmod_coinst.dll");
  ASSERT_NE(coinst, nullptr);
  auto script = reinterpret_cast<void (*)(int, DWORD, DWORD)>(GetProcAddress(coinst, "CoinstScript"));
  ASSERT_NE(script, nullptr);
  HKEY k;
  // The entry goes under the printer class alone, so the removal of a device of another class does
  // not pass through this co-installer.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                            (std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kPrinterClass).c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The length is given because the text would otherwise stop at the first NUL: 27 characters and
  // the two NULs that end the list make 29.
  const std::string entry("tlmod_coinst.dll,ClassEntry\0\0", 29);
  RegSetValueExA(k, "CoInstallers32", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(entry.data()),
                 DWORD(entry.size()));
  RegCloseKey(k);
  script(0, ERROR_ACCESS_DENIED, 0);
  Node(kNodeA);
  // Built by hand because Node gives a named class the printer GUID, and this device has to lie
  // outside the co-installer's class.
  dn::Node image;
  image.id = kNodeB;
  image.hardwareIds = {kHw};
  image.cls = "Image";
  image.classGuid = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
  ASSERT_TRUE(dn::CreateNode(image));
  EXPECT_EQ(RemoveDeviceByProperty(1, kHw, 0, 0, nullptr), 2000u);
  EXPECT_TRUE(dn::NodeExists(kNodeA));
  EXPECT_FALSE(dn::NodeExists(kNodeB));
  // Takes the scripted refusal back before the DLL is released, so that it does not reach later
  // removals.
  script(0, 0, 0);
  FreeLibrary(coinst);
}

TEST_F(DevRemoveTest, EveryMatchingDeviceGoes) {
  Node(kNodeA);
  Node(kNodeB);
  // A third device with product 5A11 instead of 5A10 has to survive.
  Node("USB\\VID_3E71&PID_5A11&MI_00\\7&1&0&0000", "Printer", "", "USB\\VID_3E71&PID_5A11&MI_00");
  EXPECT_EQ(RemoveDeviceByProperty(1, kHw, 0, 0, kGuid), 0u);
  EXPECT_FALSE(dn::NodeExists(kNodeA));
  EXPECT_FALSE(dn::NodeExists(kNodeB));
  EXPECT_TRUE(dn::NodeExists("USB\\VID_3E71&PID_5A11&MI_00\\7&1&0&0000"));
}

// An INF copy may go only when no remaining device can use it. Two devices share oem12.inf, one
// through its hardware ID and one through its compatible ID. Removing the first must leave the
// file, removing the second must take it along with its PNF. The same steps run on XP and on 2000.
TEST_F(DevRemoveTest, ASharedOemInfStaysUntilItsLastDeviceThenIsUninstalled) {
  for (const char* version : {"xp", "2000"}) {
    SetVersion(version);
    Node(kNodeA);
    // The second device is served by the same INF through its compatible ID.
    Node(kNodeB, "Printer", "", "USB\\VID_3E71&PID_5A10&MI_00&B", kHw);
    tltest::WriteRootFile("c/WINDOWS/inf/oem12.inf", Inf(kGuid, "Vorel"));
    tltest::WriteRootFile("c/WINDOWS/inf/oem12.PNF", "pnf");
    tltest::WriteRootFile("c/WINDOWS/inf/oem13.inf", Inf("{11111111-2222-3333-4444-555555555555}", "Other"));
    tltest::WriteRootFile("c/WINDOWS/inf/zyprint.inf", Inf(kGuid, "In box"));
    // Only the first device: the INF is still usable by the second.
    EXPECT_EQ(RemoveDeviceByProperty(1, kHw, 0, 1, kGuid), 0u) << version;
    EXPECT_TRUE(Exists("C:\\WINDOWS\\inf\\oem12.inf")) << version;
    // The second node lists kHw as a compatible ID, and its own hardware ID begins with kHw, yet
    // it stays: the search compares whole hardware IDs.
    EXPECT_TRUE(dn::NodeExists(kNodeB));
    EXPECT_EQ(RemoveDeviceByProperty(1, "USB\\VID_3E71&PID_5A10&MI_00&B", 0, 1, kGuid), 0u) << version;
    EXPECT_FALSE(dn::NodeExists(kNodeB));
    EXPECT_FALSE(Exists("C:\\WINDOWS\\inf\\oem12.inf")) << version;
    EXPECT_FALSE(Exists("C:\\WINDOWS\\inf\\oem12.PNF")) << version;
    EXPECT_TRUE(Exists("C:\\WINDOWS\\inf\\oem13.inf")) << version;    // another vendor's copy
    EXPECT_TRUE(Exists("C:\\WINDOWS\\inf\\zyprint.inf")) << version;  // not a copy
    DeleteFileA("C:\\WINDOWS\\inf\\oem13.inf");
    DeleteFileA("C:\\WINDOWS\\inf\\zyprint.inf");
  }
}

TEST_F(DevRemoveTest, WithoutAnIdentityNoInfIsTouched) {
  Node(kNodeA);
  tltest::WriteRootFile("c/WINDOWS/inf/oem12.inf", Inf(kGuid, "Vorel"));
  // INF removal is asked for with the 1, but the null identity names no copy to look for. The
  // device goes and oem12.inf stays, although no other device made here uses it.
  EXPECT_EQ(RemoveDeviceByProperty(1, kHw, 0, 1, nullptr), 0u);
  EXPECT_FALSE(dn::NodeExists(kNodeA));
  EXPECT_TRUE(Exists("C:\\WINDOWS\\inf\\oem12.inf"));
}

// Four nodes share one hardware ID and differ in class and driver. The one that stays has both a
// real class and a driver; class "Unknown" goes even with a driver value, and so do an empty class
// and a class without a driver.
TEST_F(DevRemoveTest, DriverlessDevicesOnly) {
  const char ports[] = "USB\\VID_3E71&PID_5A10&MI_00\\7&1&0&0001";
  const char unknown[] = "USB\\VID_3E71&PID_5A10&MI_00\\7&1&0&0002";
  const char none[] = "USB\\VID_3E71&PID_5A10&MI_00\\7&1&0&0003";
  const char noDriver[] = "USB\\VID_3E71&PID_5A10&MI_00\\7&1&0&0004";
  Node(ports, "Ports", "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0001");
  Node(unknown, "Unknown", "{4D36E97E-E325-11CE-BFC1-08002BE10318}\\0002");
  Node(none, "");
  Node(noDriver, "Ports");
  EXPECT_EQ(RemoveDriverlessDevices(kHw), 0u);
  EXPECT_TRUE(dn::NodeExists(ports));
  EXPECT_FALSE(dn::NodeExists(unknown));
  EXPECT_FALSE(dn::NodeExists(none));
  EXPECT_FALSE(dn::NodeExists(noDriver));
  // An empty hardware ID is refused with 87 instead of being taken as a match for all devices.
  EXPECT_EQ(RemoveDriverlessDevices(""), 87u);
}

}  // namespace
