// SetupAPI over the device nodes: sets of all classes, of one class and of
// present nodes; properties in two calls, whatever the stored values hold;
// removal through the class installer; co-installers around it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "internal/devnodes.h"
#include "internal/root.h"
#include "setupapi.h"
#include "tltest.h"
#include "usbio/published.h"
#include "win/errors.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;
using devsim::Device;
using devsim::Model;

// The same GUID in two forms: text for the registry values the fixture writes, binary for the
// calls and the comparison of ClassGuid. They have to be changed together.
const char kImageGuid[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
const GUID kImage = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// Has to follow each root reset and precede the first plug or node, because where the nodes are
// kept depends on the version.
void UseRoot(const std::string& version) {
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=" + version + "\nPnP=1\n");
}

// Stores exactly the bytes given under any type, with no terminator added and no check that the
// two fit. The property test depends on this to plant malformed values. The key is created when
// absent.
void SetValue(const std::string& key, const char* name, DWORD type, const std::string& bytes) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  RegCloseKey(k);
}

void SetText(const std::string& key, const char* name, const std::string& v) {
  // The extra character is the terminator that c_str() supplies, so "Image" is stored as six
  // bytes.
  SetValue(key, name, REG_SZ, std::string(v.c_str(), v.size() + 1));
}

bool KeyExists(const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// The set's elements by instance ID.
std::vector<std::string> Ids(HDEVINFO set) {
  std::vector<std::string> out;
  // SetupAPI checks cbSize to tell the structure's version, so it is filled in before the first
  // call.
  SP_DEVINFO_DATA info{sizeof info};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    char id[256];
    EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr));
    out.push_back(id);
  }
  // Shows that the loop stopped at the end of the set and not on some other error. It has to
  // follow the loop directly, before another call can change the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  return out;
}

// Looks for an instance ID without regard to case and leaves info on the matching element, ready
// for the calls that follow. It sets cbSize itself, so callers may pass an uninitialised
// structure. After a false result, info does not describe the node asked for.
bool Find(HDEVINFO set, const std::string& id, SP_DEVINFO_DATA* info) {
  info->cbSize = sizeof *info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, info); ++i) {
    char got[256];
    if (SetupDiGetDeviceInstanceIdA(set, info, got, sizeof got, nullptr) && tl::devnodes::Upper(got) == dn::Upper(id))
      return true;
  }
  return false;
}

// Looks the device up by its printer interface's path. A failed lookup is recorded as a test
// failure, and the caller then gets an empty record.
usbio::PublishedDevice RecordOf(const Device& d) {
  usbio::PublishedDevice r;
  EXPECT_TRUE(usbio::FindPublishedInterface(d.DevicePath(devsim::kPrinter), &r, nullptr));
  return r;
}

// A plugged QD250 whose scanner has its driver, as an installer leaves it.
class DevInfoTest : public ::testing::Test {
 protected:
  // Plugs the device to create its nodes, writes by hand the class and driver values an
  // installation would leave on the scanner, then plugs it again.
  void SetUp() override {
    UseRoot("xp");
    ASSERT_TRUE(dev.Plug());
    rec = RecordOf(dev);
    // The composite device's ID is its hardware ID followed by the instance the record keeps for
    // the parent.
    top = "USB\\VID_3E71&PID_5A10\\" + rec.parentInstance;
    scanner = rec.interfaces[1].instanceId;
    SetText(dn::NodeKey(scanner), "ClassGUID", kImageGuid);
    SetText(dn::NodeKey(scanner), "Class", "Image");
    // The Driver value is the class GUID and a number below it; driverKey is the full path of that
    // same key, so both must name the same "\0000".
    SetText(dn::NodeKey(scanner), "Driver", std::string(kImageGuid) + "\\0000");
    driverKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + std::string(kImageGuid) + "\\0000";
    SetText(driverKey, "DriverDesc", "Vorel QD250 Scanner");
    // At the first plug the scanner had no class or driver yet. The second one brings it up with
    // both in place, which the removal test needs for its interface link.
    dev.Unplug();
    ASSERT_TRUE(dev.Plug());  // the running driver's links
  }

  Device dev{devsim::Options{Model::QD250, "SN-DI", 0}};
  usbio::PublishedDevice rec;
  // Here top is the composite device's instance ID and scanner that of its second interface, while
  // driverKey is a registry path below HKEY_LOCAL_MACHINE.
  std::string top, scanner, driverKey;
};

// Follows one device through plug and unplug: its nodes stay known after the unplug, and only the
// sets limited to present nodes become empty.
TEST_F(DevInfoTest, SetsOfAllClassesOfOneClassAndOfPresentNodes) {
  HDEVINFO all = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  ASSERT_NE(all, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Ids(all).size(), 5u);
  SP_DEVINFO_DATA info{sizeof info};
  ASSERT_TRUE(Find(all, scanner, &info));
  EXPECT_EQ(memcmp(&info.ClassGuid, &kImage, sizeof kImage), 0);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(all));

  // Without DIGCF_ALLCLASSES the GUID selects by class, and the scanner is the only node the
  // fixture gave this one.
  HDEVINFO image = SetupDiGetClassDevsA(&kImage, nullptr, nullptr, 0);
  EXPECT_EQ(Ids(image), std::vector<std::string>{scanner});
  SetupDiDestroyDeviceInfoList(image);
  HDEVINFO present = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  EXPECT_EQ(Ids(present).size(), 5u);
  SetupDiDestroyDeviceInfoList(present);

  dev.Unplug();
  present = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  EXPECT_TRUE(Ids(present).empty());
  SetupDiDestroyDeviceInfoList(present);
  // The second argument limits the set to one enumerator. It is given in lower case on purpose,
  // although the IDs begin with "USB".
  all = SetupDiGetClassDevsA(nullptr, "usb", nullptr, DIGCF_ALLCLASSES);
  EXPECT_EQ(Ids(all).size(), 5u);
  SetupDiDestroyDeviceInfoList(all);
  // The interface lists stand as they were.
  HDEVINFO ifaces = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA d{sizeof d};
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(ifaces, nullptr, &GUID_DEVINTERFACE_IMAGE, 0, &d));
  SetupDiDestroyDeviceInfoList(ifaces);
}

// One stored value and the answer expected for it. The stored bytes go into the registry as they
// are; the expected bytes include the terminators, so their count is also the size the call must
// report.
struct PropertyCase {
  const char* why;
  const char* version;
  const char* name;
  DWORD storedType;
  std::string stored;
  DWORD property;
  DWORD error;  // 0: read
  DWORD type;
  std::string expected;
};

TEST(DevInfoPropertyTest, PropertiesComeInTwoCallsBoundedAndTerminated) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside the literals. As an example, the 98 text "A,BC" with its
  // terminator is five bytes and comes back as a six-byte list: A, NUL, B, C, NUL, NUL. A list
  // stored with no bytes at all still yields two NULs.
  const PropertyCase cases[] = {
      {"a list", "xp", "HardwareID", REG_MULTI_SZ, "A\0BC\0\0"s, SPDRP_HARDWAREID, 0, REG_MULTI_SZ, "A\0BC\0\0"s},
      {"98 comma text", "98", "HardwareID", REG_SZ, "A,BC\0"s, SPDRP_HARDWAREID, 0, REG_MULTI_SZ, "A\0BC\0\0"s},
      {"98 compatible IDs", "me", "CompatibleIDs", REG_SZ, "USB\\COMPOSITE\0"s, SPDRP_COMPATIBLEIDS, 0, REG_MULTI_SZ,
       "USB\\COMPOSITE\0\0"s},
      {"list without terminator", "xp", "HardwareID", REG_MULTI_SZ, "A\0BC"s, SPDRP_HARDWAREID, 0, REG_MULTI_SZ,
       "A\0BC\0\0"s},
      {"list stored as a number", "xp", "HardwareID", REG_DWORD, "AAA\0"s, SPDRP_HARDWAREID, 0, REG_MULTI_SZ,
       "AAA\0\0"s},
      {"list of 0 bytes", "xp", "HardwareID", REG_MULTI_SZ, ""s, SPDRP_HARDWAREID, 0, REG_MULTI_SZ, "\0\0"s},
      {"text without terminator", "xp", "DeviceDesc", REG_SZ, "Vorel"s, SPDRP_DEVICEDESC, 0, REG_SZ, "Vorel\0"s},
      {"98 class", "98", "Class", REG_SZ, "Image\0"s, SPDRP_CLASS, 0, REG_SZ, "Image\0"s},
      {"absent property", "xp", "DeviceDesc", REG_SZ, "x\0"s, SPDRP_MFG, ERROR_INVALID_DATA, 0, ""},
      {"unknown property", "xp", "DeviceDesc", REG_SZ, "x\0"s, 0x99, static_cast<DWORD>(ERROR_INVALID_REG_PROPERTY), 0,
       ""},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.why);
    tl::ResetRootForTesting();
    UseRoot(c.version);
    // EnumKey is asked after UseRoot, as the version decides the path. Writing the value also
    // creates the node, the only one in the fresh root, so index 0 below is certain to be it.
    const std::string key = dn::EnumKey() + "\\USB\\TEST\\1";
    SetValue(key, c.name, c.storedType, c.stored);
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA info{sizeof info};
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
    DWORD type = 0, need = 0;
    // Without a buffer the call fails either way; the last error tells a readable property, whose
    // size is now in need, from one that is absent or unknown.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &info, c.property, &type, nullptr, 0, &need));
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      ASSERT_EQ(need, c.expected.size());
      // Eight bytes more than needed, filled with a marker, so that a write beyond the reported
      // size shows up.
      std::vector<BYTE> buf(need + 8, 0xCC);
      // One byte too few must be refused as a whole: the first byte keeps its marker, so not even
      // a part was copied.
      EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &info, c.property, &type, buf.data(), need - 1, nullptr));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      EXPECT_EQ(buf[0], 0xCC);
      ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &info, c.property, &type, buf.data(), need, &need));
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + need), c.expected);
      EXPECT_EQ(buf[need], 0xCC);  // nothing written past the size
    }
    SetupDiDestroyDeviceInfoList(set);
  }
}

// Runs a removal the way an uninstaller does: the parameters are attached to the element first,
// then the class installer is called with the code their header names. A refusal of the parameters
// is reported here; the outcome of the removal is left to the caller.
bool Remove(HDEVINFO set, SP_DEVINFO_DATA* info) {
  SP_REMOVEDEVICE_PARAMS p{{sizeof(SP_CLASSINSTALL_HEADER), DIF_REMOVE}, DI_REMOVEDEVICE_GLOBAL, 0};
  EXPECT_TRUE(SetupDiSetClassInstallParamsA(set, info, &p.ClassInstallHeader, sizeof p));
  return SetupDiCallClassInstaller(DIF_REMOVE, set, info);
}

TEST_F(DevInfoTest, RemovingALeafTakesItsDriverKeyAndLinks) {
  // The link's key name is the device path with its leading "\\?\" written as "##?#"; substr(4)
  // drops those four characters.
  const std::string link = "System\\CurrentControlSet\\Control\\DeviceClasses\\" + rec.interfaces[1].classGuid +
                           "\\##?#" + rec.interfaces[1].devicePath.substr(4);
  // Without this check, the link's absence after the removal would prove nothing.
  ASSERT_TRUE(KeyExists(link));
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA info;
  ASSERT_TRUE(Find(set, scanner, &info));
  ASSERT_TRUE(Remove(set, &info));
  EXPECT_FALSE(dn::NodeExists(scanner));
  EXPECT_FALSE(KeyExists(driverKey));
  EXPECT_FALSE(KeyExists(link));
  EXPECT_FALSE(KeyExists(dn::EnumKey() + "\\USB\\VID_3E71&PID_5A10&MI_01"));  // its last instance went
  // Removing one interface must leave the composite device and the sibling interfaces alone.
  EXPECT_TRUE(dn::NodeExists(top));
  EXPECT_TRUE(dn::NodeExists(rec.interfaces[0].instanceId));
  // The element stays, its install parameters readable; the node is gone.
  SP_DEVINSTALL_PARAMS_A params{sizeof params};
  EXPECT_TRUE(SetupDiGetDeviceInstallParamsA(set, &info, &params));
  EXPECT_EQ(params.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT), 0u);
  DWORD need = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, nullptr, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
  // A second removal through the same element fails with the same error as a property read,
  // because the node behind it no longer exists.
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, set, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(DevInfoTest, RemovingTheCompositeDeviceTakesItsChildren) {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA info, child;
  // The child's element is fetched while its node still exists, so that the test can use it after
  // the parent's removal has taken the node away.
  ASSERT_TRUE(Find(set, scanner, &child));
  ASSERT_TRUE(Find(set, top, &info));
  ASSERT_TRUE(Remove(set, &info));
  EXPECT_TRUE(dn::ListNodes().empty());
  // The driver key belonged to the scanner, not to the node being removed, so this shows that
  // children are cleaned up as thoroughly as the node itself.
  EXPECT_FALSE(KeyExists(driverKey));
  DWORD need = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &child, SPDRP_DEVICEDESC, nullptr, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(DevInfoTest, InstallParametersAndClassParametersAreChecked) {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA info;
  ASSERT_TRUE(Find(set, scanner, &info));
  SP_DEVINSTALL_PARAMS_A params{sizeof params};
  ASSERT_TRUE(SetupDiGetDeviceInstallParamsA(set, &info, &params));
  params.FlagsEx |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
  ASSERT_TRUE(SetupDiSetDeviceInstallParamsA(set, &info, &params));
  SP_DEVINSTALL_PARAMS_A back{sizeof back};
  ASSERT_TRUE(SetupDiGetDeviceInstallParamsA(set, &info, &back));
  EXPECT_EQ(back.FlagsEx, static_cast<DWORD>(DI_FLAGSEX_ALLOWEXCLUDEDDRVS));
  // A structure size the call does not know must be refused, even though the element is valid and
  // the same call succeeded just before.
  back.cbSize = 796;
  EXPECT_FALSE(SetupDiGetDeviceInstallParamsA(set, &info, &back));
  SP_REMOVEDEVICE_PARAMS p{{sizeof(SP_CLASSINSTALL_HEADER), DIF_REMOVE}, DI_REMOVEDEVICE_GLOBAL, 0};
  // Twelve bytes cover the header and Scope but not HwProfile, so the parameters are incomplete.
  EXPECT_FALSE(SetupDiSetClassInstallParamsA(set, &info, &p.ClassInstallHeader, 12));
  // The header's cbSize counts the header alone; 16 is the size of the whole structure and must be
  // refused.
  p.ClassInstallHeader.cbSize = 16;
  EXPECT_FALSE(SetupDiSetClassInstallParamsA(set, &info, &p.ClassInstallHeader, sizeof p));
  p.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  // An unknown scope is accepted when the parameters are set and only refused when the removal
  // runs, which must then leave the node in place.
  p.Scope = 7;
  ASSERT_TRUE(SetupDiSetClassInstallParamsA(set, &info, &p.ClassInstallHeader, sizeof p));
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, set, &info));
  EXPECT_TRUE(dn::NodeExists(scanner));
  SP_DEVINFO_DATA bad = info;
  // Reserved is what ties the structure to its element in the set, so a value that matches none is
  // an invalid parameter and not a missing node.
  bad.Reserved = 99;
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, set, &bad));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetupDiDestroyDeviceInfoList(set);
}

// The scanner's class and driver key name the recording co-installer.
class CoInstallerTest : public DevInfoTest {
 protected:
  void SetUp() override {
    // The base goes first, because driverKey is filled in there and used below.
    DevInfoTest::SetUp();
    module = LoadLibraryA("tlmod_coinst.dll");  // held, so that its log lives on
    ASSERT_NE(module, nullptr);
    script = reinterpret_cast<void (*)(int, DWORD, DWORD)>(GetProcAddress(module, "CoinstScript"));
    takeLog = reinterpret_cast<const char* (*)()>(GetProcAddress(module, "CoinstTakeLog"));
    ASSERT_TRUE(script && takeLog);
    takeLog();
    // The lengths are given because the strings contain NULs: "tlmod_coinst.dll,ClassEntry" has 27
    // characters and two terminators make 29; the device entry's name is one longer. This value
    // sits on the class key itself, the next on the driver's own key.
    SetValue("SYSTEM\\CurrentControlSet\\Control\\Class\\" + std::string(kImageGuid), "CoInstallers32", REG_MULTI_SZ,
             std::string("tlmod_coinst.dll,ClassEntry\0\0", 29));
    SetValue(driverKey, "CoInstallers32", REG_MULTI_SZ, std::string("tlmod_coinst.dll,DeviceEntry\0\0", 30));
  }
  void TearDown() override {
    // The scripted answers are variables of the module and would outlast the test if something
    // else kept it loaded. Both pointers are null when SetUp stopped early.
    if (script) script(0, 0, 0), script(1, 0, 0);
    if (module) FreeLibrary(module);
  }

  HMODULE module = nullptr;
  // Takes the entry, 0 for class and 1 for device, then its answers before and after the class
  // installer.
  void (*script)(int, DWORD, DWORD) = nullptr;
  const char* (*takeLog)() = nullptr;
};

// An entry is called again afterwards only if it asked for post-processing. In the third case both
// ask: the device entry answers with an error, the class entry sees it as E000020D and answers 0,
// so the whole call succeeds. In the fourth the device entry fails with 5, and only the class
// entry, which had asked, is called again.
TEST_F(CoInstallerTest, CallsAroundTheClassInstallerAndTheirResults) {
  const DWORD post = ERROR_DI_POSTPROCESSING_REQUIRED;
  const DWORD bad = ERROR_INVALID_CLASS_INSTALLER;
  struct {
    const char* why;
    DWORD classPre, classPost, devicePre, devicePost;
    DWORD result;  // 0: success
    const char* log;
  } cases[] = {
      {"no post-processing", 0, 0, 0, 0, 0, "class pre 32 0\ndevice pre 32 0\n"},
      {"the device's post-processing answer is the result", 0, 0, post, bad, bad,
       "class pre 32 0\ndevice pre 32 0\ndevice post 32 0\n"},
      {"post-processing in reverse order, the last answer wins", post, 0, post, bad, 0,
       "class pre 32 0\ndevice pre 32 0\ndevice post 32 0\nclass post 32 E000020D\n"},
      {"a failed pre-processing stops, earlier ones see its error", post, 5, 5, 0, 5,
       "class pre 32 0\ndevice pre 32 0\nclass post 32 5\n"},
  };
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA info;
  ASSERT_TRUE(Find(set, scanner, &info));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Both entries are scripted anew in each round, and takeLog at its end empties the log for the
    // next.
    script(0, c.classPre, c.classPost);
    script(1, c.devicePre, c.devicePost);
    BOOL ok = SetupDiCallClassInstaller(DIF_INSTALLINTERFACES, set, &info);
    EXPECT_EQ(ok, c.result == 0);
    if (c.result) {
      EXPECT_EQ(GetLastError(), c.result);
    }
    EXPECT_EQ(std::string(takeLog()), c.log);
  }
  // A removal: the co-installers of the node it had, post-processing after it.
  script(0, 0, 0);
  script(1, post, 0);
  EXPECT_TRUE(Remove(set, &info));
  // The log prints the codes in decimal: 5 is DIF_REMOVE, as 32 above is DIF_INSTALLINTERFACES.
  EXPECT_EQ(std::string(takeLog()), "class pre 5 0\ndevice pre 5 0\ndevice post 5 0\n");
  EXPECT_FALSE(dn::NodeExists(scanner));
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace
