// pnpmgr: what Plug and Play does on a machine root, from the command line.
//
//   pnpmgr add MODEL [--serial S] [--lpt]   the nodes a plug of the device
//                                           would make, not present, no drivers
//                                           (--lpt: the printer on LPT1 too,
//                                           LPT1 a port of the Tessaline Port Monitor)
//   pnpmgr install                          installs a driver for every node an
//                                           INF serves, as after a plug
//   pnpmgr list                             each node: hardware IDs, presence,
//                                           class and driver
//
// Every step goes through SetupAPI, so what it leaves is what the setup
// programs read and remove.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "internal/devnodes.h"
#include "internal/paths.h"
#include "setupapi/pnp.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;

int Usage() {
  fprintf(stderr, "usage: pnpmgr add QD250|QD210 [--serial S] [--lpt] | pnpmgr install | pnpmgr list\n");
  return 2;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& t : v) s += (s.empty() ? "" : ", ") + t;
  return s;
}

// The parallel port, LPT1, as a port of the Tessaline Port Monitor that
// reaches the first device on it (a port there already is kept).
bool MakeLptPort(const std::string& model, const std::string& serial) {
  const char key[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Tessaline Port Monitor\\Ports\\LPT1";
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) == ERROR_SUCCESS) {
    RegCloseKey(k);
    return true;
  }
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD zero = 0;
  const std::string description = "Printer Port";
  bool ok = true;
  for (const auto& [name, v] :
       {std::pair{"Description", &description}, std::pair{"Model", &model}, std::pair{"Serial", &serial}})
    ok &= RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v->c_str()),
                         static_cast<DWORD>(v->size() + 1)) == ERROR_SUCCESS;
  ok &=
      RegSetValueExA(k, "Interface", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

int Add(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string model = argv[2], serial;
  bool lpt = false;
  for (int i = 3; i < argc; ++i) {
    if (!strcmp(argv[i], "--serial") && i + 1 < argc)
      serial = argv[++i];
    else if (!strcmp(argv[i], "--lpt"))
      lpt = true;
    else
      return Usage();
  }
  devsim::Model m;
  if (tl::EqualNoCase(model, "QD250"))
    m = devsim::Model::QD250;
  else if (tl::EqualNoCase(model, "QD210"))
    m = devsim::Model::QD210;
  else
    return Usage();
  if (serial.empty()) serial = (m == devsim::Model::QD250 ? "QD250" : "QD210") + std::string("-1");
  devsim::Device dev{devsim::Options{m, serial, 0}};
  usbio::PublishedDevice rec = dev.Record();
  rec.pid = 0;
  if (!tlpnp::RememberDevice(rec) || !tlpnp::MakeNodes(rec)) {
    fprintf(stderr, "pnpmgr: cannot make the nodes of %s %s\n", model.c_str(), serial.c_str());
    return 1;
  }
  if (lpt) {
    const std::string name = m == devsim::Model::QD250 ? "VorelQD2508KQ2" : "VorelQD2107TW4";
    dn::Node n;
    n.id = "LPTENUM\\" + name + "\\5&" + rec.parentInstance.substr(2, 7) + "&0&LPT1";
    n.hardwareIds = {"LPTENUM\\" + name, name};
    n.deviceDesc = "Vorel " + dev.ModelName();
    if (!dn::CreateNode(n) || !MakeLptPort(dev.ModelName(), serial)) {
      fprintf(stderr, "pnpmgr: cannot make the printer node on LPT1\n");
      return 1;
    }
  }
  return 0;
}

int Install() {
  std::vector<std::string> report;
  bool ok = tlpnp::InstallAll(&report);
  for (const std::string& line : report) printf("%s\n", line.c_str());
  return ok ? 0 : 1;
}

int List() {
  const std::set<std::string> present = dn::PresentNodes();
  const std::vector<std::string> all = dn::ListNodes();
  for (const std::string& id : all) {
    bool on = dn::IsPresent(id, present);
    for (std::string n = id; !on && !(n = dn::ParentOf(n, all)).empty();) on = dn::IsPresent(n, present);
    std::string driver = dn::ReadNodeText(id, "Driver");
    printf("%s\n  hardware IDs: %s\n  present: %s\n  class: %s\n  driver: %s\n", id.c_str(),
           Join(dn::ReadNodeList(id, "HardwareID")).c_str(), on ? "yes" : "no", dn::ReadNodeText(id, "Class").c_str(),
           driver.empty() ? "(none)" : driver.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TlActAsSystem();  // a service: changes the machine with the system's rights
  if (argc < 2) return Usage();
  if (!strcmp(argv[1], "add")) return Add(argc, argv);
  if (!strcmp(argv[1], "install") && argc == 2) return Install();
  if (!strcmp(argv[1], "list") && argc == 2) return List();
  return Usage();
}
