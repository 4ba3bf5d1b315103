// Device nodes of a simulated device plugged into a Plug and Play root: the
// nodes and IDs the bus makes on each family, presence across unplugging
// and replugging, what a running driver publishes, and roots without Plug
// and Play keeping the simulated device's own trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "internal/devnodes.h"
#include "setupapi/pnp.h"
#include "tltest.h"
#include "usbio/published.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;
using devsim::Device;
using devsim::Model;

// Replaces the whole settings file. Call it before plugging a device or asking for the version, as
// both go by what the file says at that time.
void UseRoot(const std::string& version, bool pnp) {
  tltest::WriteRootFile(".tessaline/system.ini",
                        "[System]\nVersion=" + version + "\nPnP=" + std::string(pnp ? "1" : "0") + "\n");
}

// Returns the bytes up to the first NUL whatever the value's type, so a multi-string would show
// just its first entry. Lists are therefore read with ReadNodeList, and numbers with ReadDword.
std::string ReadText(const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  char buf[512] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::string(buf) : "<none>";
}

// 0xFFFFFFFF stands for a missing key as well as a missing value; the tests compare with 0 and 1,
// so neither can pass for an expected number.
DWORD ReadDword(const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xFFFFFFFF;
  DWORD v = 0xFFFFFFFF, size = sizeof v;
  RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(k);
  return v;
}

// Creates the key if it is missing, which lets a test play the installer on a node. The stored
// size includes the closing NUL.
void SetText(const std::string& key, const char* name, const std::string& v) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
  RegCloseKey(k);
}

// Makes a list comparable as one text, order included: {"a", "b"} gives "a | b", and an empty list
// gives "".
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& t : v) s += (s.empty() ? "" : " | ") + t;
  return s;
}

// The published record of a device, kept from its plugged time.
usbio::PublishedDevice RecordOf(const Device& d) {
  // The printer's path is just the way in: the record found holds every interface of the device.
  // The device must be plugged; otherwise the check fails and the record comes back empty.
  usbio::PublishedDevice r;
  EXPECT_TRUE(usbio::FindPublishedInterface(d.DevicePath(devsim::kPrinter), &r, nullptr));
  return r;
}

// The composite device's node ID, relative to the Enum key: the hardware key followed by the
// parent instance, as in USB\VID_3E71&PID_5A10\6&1234567&0.
std::string Composite(const usbio::PublishedDevice& r, const char* pid) {
  return std::string("USB\\VID_3E71&PID_") + pid + "\\" + r.parentInstance;
}

// `pid` is the product ID as it stands in the node names, and `interfaces` leaves out the
// composite device, so the QD250's 4 means 5 nodes on NT.
struct PlugCase {
  const char* version;
  Model model;
  const char* pid;
  size_t interfaces;
};

class PnpPlugTest : public ::testing::TestWithParam<PlugCase> {};

// Checks the composite node first, then the interface nodes where the family has them, then
// presence. The record is taken while the device is plugged and still names the nodes after
// Unplug.
TEST_P(PnpPlugTest, TheBusMakesTheNodesOfTheTable) {
  const PlugCase& c = GetParam();
  UseRoot(c.version, true);
  // Asked after UseRoot, because the answer follows the version just written.
  const bool nine = dn::Is9x();
  Device dev{devsim::Options{c.model, "SN-A", 0}};
  ASSERT_TRUE(dev.Plug());
  const usbio::PublishedDevice rec = RecordOf(dev);
  const std::string hw = std::string("USB\\VID_3E71&PID_") + c.pid;
  const std::string top = Composite(rec, c.pid);
  ASSERT_TRUE(dn::NodeExists(top));
  // The order matters as much as the content: the ID with the revision comes before the general
  // one.
  EXPECT_EQ(Join(dn::ReadNodeList(top, "HardwareID")), hw + "&REV_0100 | " + hw);
  EXPECT_EQ(Join(dn::ReadNodeList(top, "CompatibleIDs")), "USB\\COMPOSITE");
  EXPECT_EQ(dn::ReadNodeText(top, "Driver"), "");
  // The 98 form keeps its lists as comma texts.
  if (nine) {
    EXPECT_EQ(ReadText("Enum\\" + top, "HardwareID"), hw + "&REV_0100," + hw);
  }

  // Entry 0 is the composite device, so the loop starts at 1 and pairs nodes[n] with
  // rec.interfaces[n - 1]. On 98/Me the list has one entry and the loop does not run.
  std::vector<tlpnp::BusNode> nodes = tlpnp::BusNodesOf(rec);
  // On 98/Me the interfaces come only once the composite device is driven.
  ASSERT_EQ(nodes.size(), nine ? 1u : 1 + c.interfaces);
  for (size_t n = 1; n < nodes.size(); ++n) {
    const tlpnp::BusNode& node = nodes[n];
    std::string mi = "&MI_0" + std::to_string(node.interface);
    EXPECT_EQ(node.id, rec.interfaces[n - 1].instanceId);
    EXPECT_EQ(Join(dn::ReadNodeList(node.id, "HardwareID")), hw + "&REV_0100" + mi + " | " + hw + mi);
    // Indexed by interface number. Each text runs from the full class, subclass and protocol down
    // to the class alone.
    const char* classes[] = {"USB\\Class_07&SubClass_01&Prot_02 | USB\\Class_07&SubClass_01 | USB\\Class_07",
                             "USB\\Class_FF&SubClass_00&Prot_00 | USB\\Class_FF&SubClass_00 | USB\\Class_FF",
                             "USB\\Class_08&SubClass_06&Prot_50 | USB\\Class_08&SubClass_06 | USB\\Class_08",
                             "USB\\Class_FF&SubClass_00&Prot_00 | USB\\Class_FF&SubClass_00 | USB\\Class_FF"};
    EXPECT_EQ(Join(dn::ReadNodeList(node.id, "CompatibleIDs")), classes[node.interface]) << node.id;
    EXPECT_NE(dn::ReadNodeText(node.id, "DeviceDesc").find(c.model == Model::QD250 ? "QD250" : "QD210"),
              std::string::npos);
  }
  EXPECT_TRUE(dn::IsPresent(top, dn::PresentNodes()));
  // No tree of the simulated device's own: its 98 class keys are not written.
  EXPECT_EQ(ReadText("Enum\\" + top, "Class"), nine ? "<none>" : "<no key>");

  dev.Unplug();
  // Unplugging ends the presence and nothing else: the node stays for the next plug.
  ASSERT_TRUE(dn::NodeExists(top));
  EXPECT_FALSE(dn::IsPresent(top, dn::PresentNodes()));
}

// The generator names the cases like xp_5A10, keeping to the letters, digits and underscores that
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Versions, PnpPlugTest,
                         ::testing::Values(PlugCase{"xp", Model::QD250, "5A10", 4},
                                           PlugCase{"2000", Model::QD210, "5A11", 3},
                                           PlugCase{"98", Model::QD250, "5A10", 4},
                                           PlugCase{"me", Model::QD210, "5A11", 3}),
                         [](const auto& info) { return std::string(info.param.version) + "_" + info.param.pid; });

// The serial number decides which nodes a device gets: the same one finds the old nodes, another
// one makes a new set.
TEST(PnpNodesTest, ReplugFindsTheSameNodesAndASecondDeviceGetsItsOwn) {
  UseRoot("xp", true);
  usbio::PublishedDevice first;
  {
    Device dev{devsim::Options{Model::QD250, "SN-1", 0}};
    ASSERT_TRUE(dev.Plug());
    first = RecordOf(dev);
  }
  size_t once = dn::ListNodes().size();
  // The composite device and the four interfaces of a QD250, counted after the first device object
  // is gone.
  EXPECT_EQ(once, 5u);
  Device again{devsim::Options{Model::QD250, "SN-1", 0}};
  ASSERT_TRUE(again.Plug());
  EXPECT_EQ(dn::ListNodes().size(), once);
  EXPECT_EQ(RecordOf(again).parentInstance, first.parentInstance);
  EXPECT_TRUE(dn::IsPresent(Composite(first, "5A10"), dn::PresentNodes()));
  // Differs in serial number and in index, as it is plugged while the other device still is.
  Device second{devsim::Options{Model::QD250, "SN-2", 1}};
  ASSERT_TRUE(second.Plug());
  const usbio::PublishedDevice other = RecordOf(second);
  EXPECT_EQ(dn::ListNodes().size(), 2 * once);
  EXPECT_NE(other.parentInstance, first.parentInstance);
  second.Unplug();
  std::set<std::string> present = dn::PresentNodes();
  EXPECT_FALSE(dn::IsPresent(Composite(other, "5A10"), present));
  // Unplugging the second device must not touch the first, although both have the same hardware
  // IDs.
  EXPECT_TRUE(dn::IsPresent(Composite(first, "5A10"), present));
}

// Goes up in three plugs, since a driver set on a node takes effect at the next one. The first
// makes the composite node, the second, with that node driven, adds the interfaces, and the third,
// with the scanner driven, publishes its links.
TEST(PnpNodesTest, RunningDriversPublishTheirLinksOn98) {
  UseRoot("98", true);
  Device dev{devsim::Options{Model::QD250, "SN-98", 3}};
  ASSERT_TRUE(dev.Plug());
  const usbio::PublishedDevice rec = RecordOf(dev);
  const std::string top = Composite(rec, "5A10");
  // The composite device and the scanner as an installer leaves them.
  SetText("Enum\\" + top, "Driver", "USB\\0000");
  dev.Unplug();
  ASSERT_TRUE(dev.Plug());
  // The record of the first plug still fits, because replugging the same serial number keeps the
  // instance names.
  std::vector<tlpnp::BusNode> nodes = tlpnp::BusNodesOf(rec);
  ASSERT_EQ(nodes.size(), 5u);
  // Entry 0 is the composite device, so interface 1, the scanner, is entry 2.
  const std::string scanner = nodes[2].id;
  // On 98 an interface's instance is the parent's with the interface number in four digits, here
  // &0001.
  EXPECT_EQ(scanner, "USB\\VID_3E71&PID_5A10&MI_01\\" + rec.parentInstance + "&0001");
  ASSERT_TRUE(dn::NodeExists(scanner));
  SetText("Enum\\" + scanner, "Driver", "Image\\0000");
  dev.Unplug();
  ASSERT_TRUE(dev.Plug());
  // The device path with each backslash turned into #. The key name below puts ##.# before it for
  // the 98 prefix \\.\, where XP has ##?# for \\?\.
  const std::string tail = "USB#VID_3E71&PID_5A10#" + rec.parentInstance + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  const std::string link =
      "System\\CurrentControlSet\\Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}\\##.#" + tail;
  EXPECT_EQ(ReadDword(link + "\\#\\Control", "Linked"), 1u);
  EXPECT_EQ(ReadText("Enum\\" + top, "SymbolicName"), "\\DosDevices\\" + tail);
  // The 3 is the index the device was created with.
  EXPECT_EQ(ReadText("System\\CurrentControlSet\\Services\\Class\\Image\\0000", "CreateFileName"), "\\\\.\\Usbscan3");
  // A node without a driver publishes nothing.
  EXPECT_EQ(ReadText("System\\CurrentControlSet\\Services\\Class\\Image\\0001", "CreateFileName"), "<no key>");
  dev.Unplug();
  EXPECT_EQ(ReadDword(link + "\\#\\Control", "Linked"), 0u);
  EXPECT_EQ(ReadText("System\\CurrentControlSet\\Services\\Class\\Image\\0000", "CreateFileName"), "");
}

// One replug is enough here: on NT the interface nodes exist from the first plug, so the scanner
// can be given its driver at once.
TEST(PnpNodesTest, RunningDriversPublishTheirLinksOnXp) {
  UseRoot("xp", true);
  Device dev{devsim::Options{Model::QD250, "SN-XP", 0}};
  ASSERT_TRUE(dev.Plug());
  usbio::PublishedInterface scanner = RecordOf(dev).interfaces[1];
  const std::string guid = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
  // Driver names the driver key below the Class key, so CreateFileName is expected under the same
  // GUID and 0000.
  SetText("SYSTEM\\CurrentControlSet\\Enum\\" + scanner.instanceId, "Driver", guid + "\\0000");
  SetText("SYSTEM\\CurrentControlSet\\Enum\\" + scanner.instanceId, "ClassGUID", guid);
  dev.Unplug();
  ASSERT_TRUE(dev.Plug());
  const std::string link = "System\\CurrentControlSet\\Control\\DeviceClasses\\" + scanner.classGuid + "\\##?#" +
                           scanner.devicePath.substr(4);
  EXPECT_EQ(ReadDword(link + "\\#\\Control", "Linked"), 1u);
  // The values sit on two levels: SymbolicLink in the subkey #, DeviceInstance in the key of the
  // interface itself.
  EXPECT_EQ(ReadText(link + "\\#", "SymbolicLink"), scanner.devicePath);
  EXPECT_EQ(ReadText(link, "DeviceInstance"), scanner.instanceId);
  EXPECT_EQ(ReadText("SYSTEM\\CurrentControlSet\\Control\\Class\\" + guid + "\\0000", "CreateFileName"), scanner.alias);
  dev.Unplug();
  // The link's key outlives the device, and Linked tells whether it is in use.
  EXPECT_EQ(ReadDword(link + "\\#\\Control", "Linked"), 0u);
}

// The settings are kept between looks, and a written settings file is read
// at the next look however soon it comes.
TEST(PnpNodesTest, RootSettingsFollowEachWriteOfTheFile) {
  // The first two files have the same length and follow each other at once, so neither size nor a
  // coarse time stamp would tell them apart. The others show that the section counts, that case
  // and blanks around the name and value do not, and that an empty file gives the default.
  struct Case {
    const char* file;
    const char* pnp;  // RootSetting("PnP", "none")
  } cases[] = {
      {"[System]\nVersion=xp\nPnP=1\n", "1"},
      {"[System]\nVersion=xp\nPnP=0\n", "0"},
      {"[Other]\nPnP=1\n[System]\nVersion=98\n", "none"},
      {"[System]\r\n pnp = 1 \r\n", "1"},
      {"", "none"},
  };
  for (const Case& c : cases) {
    tltest::WriteRootFile(".tessaline/system.ini", c.file);
    EXPECT_EQ(tlpnp::RootSetting("PnP", "none"), c.pnp) << c.file;
    // Asks again without a write in between, so the kept settings must give the same answer as the
    // fresh ones.
    EXPECT_EQ(tlpnp::RootSetting("PnP", "none"), c.pnp) << c.file << " (kept)";
  }
  UseRoot("xp", true);
  EXPECT_TRUE(tlpnp::PnpEnabled());
}

// With PnP=0 the simulated device writes its trees itself, in both the NT and the 98 place,
// whatever the root's version.
TEST(PnpNodesTest, WithoutPnpTheDeviceWritesItsOwnTrees) {
  UseRoot("xp", false);
  Device dev{devsim::Options{Model::QD250, "SN-0", 0}};
  ASSERT_TRUE(dev.Plug());
  const usbio::PublishedDevice rec = RecordOf(dev);
  const std::string top = Composite(rec, "5A10");
  EXPECT_EQ(ReadText("SYSTEM\\CurrentControlSet\\Enum\\" + top, "DeviceDesc"), "USB Composite Device");
  EXPECT_EQ(ReadText("SYSTEM\\CurrentControlSet\\Enum\\" + top, "HardwareID"), "<none>");
  EXPECT_EQ(ReadText("Enum\\USB\\VID_3E71&PID_5A10\\" + rec.parentInstance, "Class"), "USB");
}

// Each case spoils one name of an otherwise good record, and DeviceArrived must refuse it.
TEST(PnpNodesTest, RecordNamesThatWouldLeaveTheirKeyAreRefused) {
  UseRoot("xp", true);
  usbio::PublishedDevice good;
  good.hardwareKey = "VID_3E71&PID_5A10";
  good.parentInstance = "6&1234567&0";
  struct {
    const char* hardwareKey;
    const char* parent;
    const char* iface;
  } cases[] = {
      {"..", "6&1234567&0", nullptr},                                            // a parent key
      {"VID_3E71\\..\\..\\Software", "6&1234567&0", nullptr},                    // separators in one name
      {"VID_3E71&PID_5A10", "C:", nullptr},                                      // a drive
      {"VID_3E71&PID_5A10", "6&1234567&0", "USB\\VID_3E71&PID_5A10&MI_00\\.."},  // an interface's own ID
      {"VID_3E71&PID_5A10", "6&1234567&0", "USB\\OTHER&MI_00\\7&1&0"},           // an ID of another device
  };
  for (const auto& c : cases) {
    usbio::PublishedDevice d = good;
    d.hardwareKey = c.hardwareKey;
    d.parentInstance = c.parent;
    if (c.iface) d.interfaces.push_back({0, c.iface, "\\\\?\\x", "", "Vorel QD250 Printer", "{x}"});
    EXPECT_FALSE(tlpnp::DeviceArrived(d)) << c.hardwareKey << " " << c.parent;
    // Allows the composite node of the good record, which is valid in the cases where just the
    // interface ID is bad, and no other. An empty list passes too.
    for (const std::string& id : dn::ListNodes()) EXPECT_EQ(id, "USB\\VID_3E71&PID_5A10\\6&1234567&0");
  }
  HKEY k;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Software", 0, KEY_READ, &k), ERROR_SUCCESS);
}

}  // namespace
