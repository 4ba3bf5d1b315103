// pnpmgr and the installation a plug runs: nodes of a device that is away,
// drivers installed for them and for the nodes an installed driver brings
// up (98: the interfaces once the composite device is driven), the same
// nodes found when the device is plugged.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "devsim/devsim.h"
#include "internal/devnodes.h"
#include "setupapi.h"
#include "setupapi/pnp.h"
#include "tltest.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;

// A small INF serving one ID, its class and an AddReg of its own.
std::string SmallInf(const std::string& cls, const std::string& guid, const std::string& id) {
  // The section Go has an AddReg and no CopyFiles, so the installation needs no medium; the value
  // Installed goes to the driver key.
  return "[Version]\r\nSignature=\"$CHICAGO$\"\r\nClass=" + cls + "\r\nClassGuid=" + guid +
         "\r\nProvider=Vorel\r\nDriverVer=06/01/"
         "2005,5.0.0.1\r\n[Manufacturer]\r\nVorel=Models\r\n[Models]\r\n\"Vorel " +
         cls + "\"=Go," + id + "\r\n[Go]\r\nAddReg=Go.Reg\r\n[Go.Reg]\r\nHKR,,Installed,,\"" + cls + "\"\r\n";
}

// Runs the tool and returns what it printed, errors included. `code` gets the exit status, or -1
// if the process did not exit by itself; it is left untouched when the tool could not be started,
// so callers preset it.
std::string RunPnpManager(const std::string& args, int* code) {
  std::string out;
  FILE* p = popen((tltest::Program("pnpmgr") + " " + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // Called after the output is read to its end; pclose waits for the process and gives its status.
  int st = pclose(p);
  *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Adds the nodes by command, installs a driver while no device is there, then plugs one. The
// serial number SN-M ties the steps together: the plug must find the added nodes instead of making
// others.
TEST(PnpManagerTest, NodesOfADeviceAwayInstalledThenFoundByItsPlug) {
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=xp\nPnP=1\n");
  int code = -1;
  RunPnpManager("add QD250 --serial SN-M --lpt", &code);
  ASSERT_EQ(code, 0);
  std::string list = RunPnpManager("list", &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(list.find("LPTENUM\\VorelQD2508KQ2\\5&"), std::string::npos) << list;
  EXPECT_NE(list.find("hardware IDs: LPTENUM\\VorelQD2508KQ2, VorelQD2508KQ2"), std::string::npos);
  // The nodes exist, but no device is plugged, so none may be listed as present.
  EXPECT_EQ(list.find("present: yes"), std::string::npos);
  // The composite device, its four interfaces and the printer node on the parallel port that --lpt
  // asks for.
  EXPECT_EQ(dn::ListNodes().size(), 6u);

  // Serves the scanner's ID alone, so the report is searched for that node.
  tltest::WriteRootFile("c/WINDOWS/inf/tlimage.inf",
                        SmallInf("Image", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", "USB\\VID_3E71&PID_5A10&MI_01"));
  std::string report = RunPnpManager("install", &code);
  EXPECT_EQ(code, 0) << report;
  EXPECT_NE(report.find("installed USB\\VID_3E71&PID_5A10&MI_01\\"), std::string::npos) << report;

  devsim::Device dev{devsim::Options{devsim::Model::QD250, "SN-M", 4}};
  ASSERT_TRUE(dev.Plug());
  EXPECT_EQ(dn::ListNodes().size(), 6u);  // the same nodes
  const std::string scanner = dev.InstanceId(devsim::kScanner);
  EXPECT_EQ(dn::ReadNodeText(scanner, "Class"), "Image");
  // Read from the node, so the check does not depend on which index the installation chose.
  std::string driverKey = dn::DriverKeyOf(scanner);
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, driverKey.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  char file[128] = {};
  DWORD size = sizeof file - 1;
  EXPECT_EQ(RegQueryValueExA(k, "CreateFileName", nullptr, nullptr, reinterpret_cast<BYTE*>(file), &size),
            ERROR_SUCCESS);
  RegCloseKey(k);
  // The driver was installed before this device object existed, so the name can come from the plug
  // alone.
  EXPECT_EQ(std::string(file), dev.ScannerAlias());
  list = RunPnpManager("list", &code);
  EXPECT_NE(list.find("present: yes"), std::string::npos);
}

// One plug has to do a chain of steps: install the composite device's driver, bring up the
// interfaces this allows, and install the scanner's driver on one of them.
TEST(PnpManagerTest, On98TheInterfacesComeOnceTheCompositeDeviceIsDriven) {
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=98\nPnP=1\n");
  // Both INFs are in place before the plug, because the installation runs within it.
  tltest::WriteRootFile("c/WINDOWS/inf/other/Vorelzy50cmp.inf",
                        SmallInf("USB", "{36FC9E60-C465-11CF-8056-444553540000}", "USB\\VID_3E71&PID_5A10"));
  tltest::WriteRootFile("c/WINDOWS/inf/other/Vorelzy50scn.inf",
                        SmallInf("Image", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", "USB\\VID_3E71&PID_5A10&MI_01"));
  // A plug installs at once (no PnpAutoInstall=0).
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "SN-98", 2}};
  ASSERT_TRUE(dev.Plug());
  const std::string parent = dev.Record().parentInstance;
  const std::string top = "USB\\VID_3E71&PID_5A10\\" + parent;
  const std::string scanner = "USB\\VID_3E71&PID_5A10&MI_01\\" + parent + "&0001";
  EXPECT_EQ(dn::ReadNodeText(top, "Driver"), "USB\\0000");
  ASSERT_TRUE(dn::NodeExists(scanner));
  EXPECT_EQ(dn::ReadNodeText(scanner, "Driver"), "Image\\0000");
  // The composite device and all four interfaces, whether or not an INF serves them.
  EXPECT_EQ(dn::ListNodes().size(), 5u);
  HKEY k;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Image\\0000", 0, KEY_READ, &k),
      ERROR_SUCCESS);
  char file[128] = {};
  DWORD size = sizeof file - 1;
  EXPECT_EQ(RegQueryValueExA(k, "CreateFileName", nullptr, nullptr, reinterpret_cast<BYTE*>(file), &size),
            ERROR_SUCCESS);
  RegCloseKey(k);
  // The alias of index 2 is there after this single plug, so the links are published for a driver
  // installed during it as well.
  EXPECT_EQ(std::string(file), "\\\\.\\Usbscan2");
  // The printer interface has no INF here: it stays without a driver.
  EXPECT_EQ(dn::ReadNodeText("USB\\VID_3E71&PID_5A10&MI_00\\" + parent + "&0000", "Driver"), "");
}

}  // namespace
