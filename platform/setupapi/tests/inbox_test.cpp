// The layer's in-box drivers on a plug: the composite device, the USB
// printing support with its USBPRINT node and port, mass storage with its
// disk node; ports kept per device; presence of what they brought up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "devsim/devsim.h"
#include "internal/devnodes.h"
#include "setupapi.h"
#include "tltest.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;

// Plugs simulated devices into a root that holds the in-box INFs and checks the nodes, services
// and ports that come up. LayInbox must run before the plug, since it sets the Windows version and
// supplies the INFs. Expected instance IDs are built from the device's own record through Hex,
// ports are read back from the registry with ReadText, and PresentCount follows nodes through plug
// and unplug.
const char kPorts[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Tessaline Port Monitor\\Ports\\";

void LayInbox(const char* version) {
  tltest::WriteRootFile(".tessaline/system.ini", std::string("[System]\nVersion=") + version + "\nPnP=1\n");
  for (const char* name : {"usb.inf", "usbprint.inf", "usbstor.inf", "disk.inf"}) {
    std::ifstream f(std::string(TL_INBOX_DIR) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    // A file that cannot be opened reads as empty and is caught here. The assertion leaves only
    // this helper, so the calling test would still go on.
    ASSERT_FALSE(ss.str().empty()) << name;
    tltest::WriteRootFile(std::string("c/WINDOWS/inf/") + name, ss.str());
  }
}

// Missing keys and missing values give different marker texts, so a test can tell them apart. A
// DWORD comes back in decimal.
std::string ReadText(const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  char buf[256] = {};
  // One byte is held back so that the zeroed buffer still ends in a NUL if the stored text has
  // none.
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return "<none>";
  return type == REG_DWORD ? std::to_string(*reinterpret_cast<DWORD*>(buf)) : std::string(buf);
}

// Cuts out the middle part that child node IDs share: "6&1A2B3C4&0" has its last '&' at 9, so 7
// characters from position 2 give "1A2B3C4".
std::string Hex(const devsim::Device& d) {
  std::string p = d.Record().parentInstance;  // "6&HEX&0"
  return p.substr(2, p.rfind('&') - 2);
}

size_t PresentCount() {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  SP_DEVINFO_DATA info{sizeof info};
  // `n` is both the next index and the count, so it holds the total when the enumeration ends.
  size_t n = 0;
  while (SetupDiEnumDeviceInfo(set, static_cast<DWORD>(n), &info)) ++n;
  SetupDiDestroyDeviceInfoList(set);
  return n;
}

TEST(InboxDriversTest, APlugOnXpInstallsThemAndTheyBringUpTheirNodes) {
  LayInbox("xp");
  devsim::Device a{devsim::Options{devsim::Model::QD250, "SN-A", 0}};
  ASSERT_TRUE(a.Plug());
  const std::string top = "USB\\VID_3E71&PID_5A10\\" + a.Record().parentInstance;
  EXPECT_EQ(dn::ReadNodeText(top, "Service"), "usbccgp");
  EXPECT_EQ(dn::ReadNodeText(a.InstanceId(devsim::kPrinter), "Service"), "usbprint");
  const std::string usbprint = "USBPRINT\\VorelQD2508KQ2\\8&" + Hex(a) + "&0&USB001";
  ASSERT_TRUE(dn::NodeExists(usbprint));
  EXPECT_EQ(ReadText(dn::NodeKey(usbprint) + "\\Device Parameters", "PortName"), "USB001");
  EXPECT_EQ(ReadText(std::string(kPorts) + "USB001", "Model"), "QD250");
  EXPECT_EQ(ReadText(std::string(kPorts) + "USB001", "Serial"), "SN-A");
  EXPECT_EQ(ReadText(std::string(kPorts) + "USB001", "Interface"), "0");
  const std::string disk = "USBSTOR\\Disk&Ven_Vorel&Prod_QD250&Rev_1.00\\8&" + Hex(a) + "&2&0";
  ASSERT_TRUE(dn::NodeExists(disk));
  EXPECT_EQ(dn::ReadNodeText(disk, "Class"), "DiskDrive");
  EXPECT_EQ(dn::ReadNodeText(disk, "Service"), "disk");
  // The vendor-class functions wait for the product's INFs.
  EXPECT_EQ(dn::ReadNodeText(a.InstanceId(devsim::kScanner), "Driver"), "");
  EXPECT_EQ(dn::ReadNodeText(a.InstanceId(devsim::kFax), "Driver"), "");
  EXPECT_EQ(PresentCount(), 7u);

  // Plugged while the first device still holds USB001, so it has to get a port of its own.
  devsim::Device b{devsim::Options{devsim::Model::QD250, "SN-B", 1}};
  ASSERT_TRUE(b.Plug());
  EXPECT_EQ(ReadText(std::string(kPorts) + "USB002", "Serial"), "SN-B");
  b.Unplug();
  a.Unplug();
  EXPECT_EQ(PresentCount(), 0u);
  ASSERT_TRUE(a.Plug());  // its own port again
  // Had the replug taken a new port, it would be USB003, as two are already given out; the missing
  // key shows that none was made.
  EXPECT_EQ(ReadText(std::string(kPorts) + "USB003", "Serial"), "<no key>");
  EXPECT_EQ(PresentCount(), 7u);
}

TEST(InboxDriversTest, On98ThePrinterInterfaceNamesItsPort) {
  LayInbox("98");
  devsim::Device a{devsim::Options{devsim::Model::QD210, "SN-98", 0}};
  ASSERT_TRUE(a.Plug());
  const std::string parent = a.Record().parentInstance;
  const std::string printer = "USB\\VID_3E71&PID_5A11&MI_00\\" + parent + "&0000";
  ASSERT_TRUE(dn::NodeExists(printer));
  EXPECT_EQ(dn::ReadNodeText(printer, "Service"), "usbprint");
  // On 98 the port name is read from the interface node itself, while the XP test finds it under
  // the USBPRINT node's Device Parameters.
  EXPECT_EQ(dn::ReadNodeText(printer, "PortName"), "USB001");
  EXPECT_NE(ReadText("System\\CurrentControlSet\\Control\\Print\\Ports\\USB001", "Description"), "<no key>");
  EXPECT_TRUE(dn::NodeExists("USBPRINT\\VorelQD2107TW4\\8&" + Hex(a) + "&0&USB001"));
  // No disk node on 98: the product's storage driver serves the storage function there.
  for (const std::string& id : dn::ListNodes()) EXPECT_EQ(id.rfind("USBSTOR\\", 0), std::string::npos) << id;
}

}  // namespace
