// Arrival and removal of a plugged device under Plug and Play. The bus
// makes the nodes it finds (the composite device, then its interfaces; on
// 98/Me the interfaces only appear once the composite device's driver runs)
// and never installs a driver: that is the installer's work. For the nodes
// that have a driver, arrival sets what the running driver publishes and
// removal takes it back, so that readers that look for a device on line
// (the transport's discovery, the still-image service) see it come and go
// while the nodes stay registered.
#include "setupapi/pnp.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "internal/clock.h"
#include "internal/devnodes.h"
#include "internal/inbox.h"
#include "internal/nodeset.h"
#include "internal/paths.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "windows.h"

namespace tlpnp {

namespace dn = tl::devnodes;

namespace {

const char kUsbDeviceClass[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char kImageClassGuid[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
const char kDeviceClasses[] = "System\\CurrentControlSet\\Control\\DeviceClasses\\";
const char kRevision[] = "&REV_0100";

// USB class, subclass and protocol of the simulated device's interfaces:
// the printer class on MI_00, mass storage on MI_02, the vendor class on the
// scanner and the fax function.
void ClassCodes(int iface, int* cls, int* sub, int* prot) {
  *cls = 0xFF, *sub = 0, *prot = 0;
  if (iface == 0) *cls = 0x07, *sub = 0x01, *prot = 0x02;
  if (iface == 2) *cls = 0x08, *sub = 0x06, *prot = 0x50;
}

std::string Hex2(int v) {
  char b[4];
  snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A name of the record that becomes one key name.
bool SafeName(const std::string& n) { return dn::ValidInstanceId("X\\X\\" + n); }

LONG SetValue(const std::string& key, const char* name, DWORD type, const void* data, size_t size) {
  HKEY k;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
  RegCloseKey(k);
  return rc;
}

bool SetText(const std::string& key, const char* name, const std::string& v) {
  return SetValue(key, name, REG_SZ, v.c_str(), v.size() + 1) == ERROR_SUCCESS;
}

bool SetDword(const std::string& key, const char* name, DWORD v) {
  return SetValue(key, name, REG_DWORD, &v, sizeof v) == ERROR_SUCCESS;
}

// One interface link: the link key's symbolic link and its Linked flag.
bool SetLink(const std::string& linkKey, const std::string& symbolic, bool on) {
  return SetText(linkKey + "\\#", "SymbolicLink", symbolic) && SetDword(linkKey + "\\#\\Control", "Linked", on ? 1 : 0);
}

bool HasDriver(const std::string& id) { return dn::NodeExists(id) && !dn::DriverKeyOf(id).empty(); }

const usbio::PublishedInterface* InterfaceOf(const usbio::PublishedDevice& dev, int number) {
  for (const usbio::PublishedInterface& i : dev.interfaces)
    if (i.number == number) return &i;
  return nullptr;
}

// What the running drivers publish, or (on = false) its removal.
bool SetRunning(const usbio::PublishedDevice& dev, bool on) {
  bool ok = true;
  const bool nine = dn::Is9x();
  for (const BusNode& n : BusNodesOf(dev)) {
    if (!HasDriver(n.id)) continue;
    const usbio::PublishedInterface* i = n.interface < 0 ? nullptr : InterfaceOf(dev, n.interface);
    if (!i) {  // the composite device's own interface
      std::string tail = "USB#" + dev.hardwareKey + "#" + dev.parentInstance + "#" + kUsbDeviceClass;
      if (nine) {
        ok &= dn::WriteNodeText(n.id, "SymbolicName", "\\DosDevices\\" + tail);
        ok &= SetLink(kDeviceClasses + std::string(kUsbDeviceClass) + "\\##.#" + tail, "\\DosDevices\\" + tail, on);
      } else {
        ok &= SetLink(kDeviceClasses + std::string(kUsbDeviceClass) + "\\##?#" + tail, "\\\\?\\" + tail, on);
      }
      continue;
    }
    const std::string driverKey = dn::DriverKeyOf(n.id);
    const std::string file = on ? (i->alias.empty() ? i->devicePath : i->alias) : std::string();
    if (nine) {
      ok &= SetText(driverKey, "CreateFileName", file);
      continue;
    }
    if (i->devicePath.rfind("\\\\?\\", 0) != 0 || !SafeName(i->devicePath.substr(4)) || !SafeName(i->classGuid)) {
      ok = false;
      continue;
    }
    std::string link = kDeviceClasses + i->classGuid + "\\##?#" + i->devicePath.substr(4);
    ok &= SetText(link, "DeviceInstance", i->instanceId);
    ok &= SetLink(link, i->devicePath, on);
    // The still-image class hands its drivers the device to open.
    if (tl::EqualNoCase(dn::ReadNodeText(n.id, "ClassGUID"), kImageClassGuid))
      ok &= SetText(driverKey, "CreateFileName", file);
  }
  return ok;
}

// The root's settings file as last read (its first 64 KB; empty when it
// cannot be read), read again when a writer raised the root's settings
// count or a real millisecond after the last look, as the identity is: a
// device installation asks for settings a few dozen times, and each look
// opened the file and cleared 64 KB for it.
std::string SettingsText() {
  struct Cache {
    std::mutex mu;
    std::string text;
    bool have = false;
    uint64_t count = 0, at = 0;
  };
  static auto* c = new Cache;  // never destroyed: a thread may ask while the process exits
  constexpr uint64_t kTrustNs = 1000000;
  constexpr size_t kMax = 64 * 1024;
  std::lock_guard<std::mutex> g(c->mu);
  uint64_t count = 0;
  const bool counted = tl::SettingsChangeCount(&count);
  const uint64_t now = tl::RealNowNs();
  if (c->have && counted && count == c->count && now - c->at < kTrustNs) return c->text;
  c->text.clear();
  if (std::ifstream f{tl::IdentityFilePath(), std::ios::binary}) {
    char buf[4096];
    while (c->text.size() < kMax && f.read(buf, sizeof buf).gcount() > 0)
      c->text.append(buf, std::min(static_cast<size_t>(f.gcount()), kMax - c->text.size()));
  }
  c->have = counted;
  c->count = count;
  c->at = now;
  return c->text;
}

}  // namespace

std::string RootSetting(const std::string& name, const std::string& fallback) {
  const std::string text = SettingsText();
  if (text.empty()) return fallback;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line.substr(0, line.find('\r')));
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = Trim(line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1));
      continue;
    }
    size_t eq = line.find('=');
    if (eq != std::string::npos && tl::EqualNoCase(section, "System") &&
        tl::EqualNoCase(Trim(line.substr(0, eq)), name))
      return Trim(line.substr(eq + 1));
  }
  return fallback;
}

bool PnpEnabled() { return RootSetting("PnP") == "1"; }

std::vector<BusNode> BusNodesOf(const usbio::PublishedDevice& dev) {
  std::vector<BusNode> out;
  if (!SafeName(dev.hardwareKey) || !SafeName(dev.parentInstance)) return out;
  const std::string hw = "USB\\" + dev.hardwareKey;
  BusNode composite;
  composite.id = hw + "\\" + dev.parentInstance;
  composite.hardwareIds = {hw + kRevision, hw};
  composite.compatibleIds = {"USB\\COMPOSITE"};
  composite.deviceDesc = "USB Composite Device";
  out.push_back(composite);
  const bool nine = dn::Is9x();
  if (nine && !HasDriver(composite.id)) return out;
  for (const usbio::PublishedInterface& i : dev.interfaces) {
    if (i.number < 0 || i.number > 9) continue;
    const std::string mi = "&MI_0" + std::to_string(i.number);
    BusNode n;
    n.interface = i.number;
    if (nine) {
      char num[8];
      snprintf(num, sizeof num, "%04d", i.number);
      n.id = hw + mi + "\\" + dev.parentInstance + "&" + num;
    } else {
      n.id = i.instanceId;
      // The published ID must be the interface's own, under its interface key.
      if (dn::Upper(n.id).rfind(dn::Upper(hw + mi + "\\"), 0) != 0 || !dn::ValidInstanceId(n.id)) continue;
    }
    n.hardwareIds = {hw + kRevision + mi, hw + mi};
    int c, s, p;
    ClassCodes(i.number, &c, &s, &p);
    n.compatibleIds = {"USB\\Class_" + Hex2(c) + "&SubClass_" + Hex2(s) + "&Prot_" + Hex2(p),
                       "USB\\Class_" + Hex2(c) + "&SubClass_" + Hex2(s), "USB\\Class_" + Hex2(c)};
    n.deviceDesc = i.description;
    out.push_back(n);
  }
  return out;
}

namespace {

std::string KnownFolder() { return tl::StateDir() + "/pnp"; }

bool SafeSerial(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

}  // namespace

bool RememberDevice(const usbio::PublishedDevice& dev) {
  if (!SafeSerial(dev.serial)) return false;
  tl::MakeHostDirs(KnownFolder());
  usbio::PublishedDevice kept = dev;
  kept.pid = 0;
  if (kept.socket.empty()) kept.socket = "@none";
  const std::string path = KnownFolder() + "/" + dev.serial + ".rec";
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!(f << usbio::FormatRecord(kept)) || !f.flush()) return false;
  }
  return rename(tmp.c_str(), path.c_str()) == 0;
}

std::vector<usbio::PublishedDevice> KnownDevices() {
  std::vector<usbio::PublishedDevice> out;
  DIR* d = opendir(KnownFolder().c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.substr(n.size() - 4) == ".rec" && names.size() < 256) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::ifstream f(KnownFolder() + "/" + n, std::ios::binary);
    std::string text(64 * 1024, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(f.gcount()));
    usbio::PublishedDevice dev;
    if (usbio::ParseRecord(text, &dev) && n == dev.serial + ".rec") out.push_back(dev);
  }
  return out;
}

bool MakeNodes(const usbio::PublishedDevice& dev) {
  std::vector<BusNode> nodes = BusNodesOf(dev);
  if (nodes.empty()) return false;
  bool ok = true;
  for (const BusNode& n : nodes) {
    dn::Node node;
    node.id = n.id;
    node.hardwareIds = n.hardwareIds;
    node.compatibleIds = n.compatibleIds;
    node.deviceDesc = n.deviceDesc;
    ok &= dn::CreateNode(node);
  }
  // The instances of the interfaces begin with the composite device's
  // prefix, which ties them to it (for removal and presence).
  if (nodes.size() > 1) {
    std::string inst = nodes[1].id.substr(nodes[1].id.rfind('\\') + 1);
    std::string prefix = inst.substr(0, inst.rfind('&'));
    if (dn::ReadNodeText(nodes[0].id, "ParentIdPrefix").empty() && !prefix.empty())
      ok &= dn::WriteNodeText(nodes[0].id, "ParentIdPrefix", prefix);
  }
  // An interface whose published ID was refused has no node: say so.
  if (nodes.size() > 1 || !dn::Is9x()) ok &= nodes.size() == 1 + dev.interfaces.size();
  for (size_t i = 1; i < nodes.size(); ++i) ok &= tl::inbox::RunDrivers(dev, nodes[i].id, nodes[i].interface);
  return ok;
}

bool DeviceArrived(const usbio::PublishedDevice& dev) {
  if (BusNodesOf(dev).empty()) return false;
  bool ok = RememberDevice(dev);
  ok &= MakeNodes(dev);
  return SetRunning(dev, true) && ok;
}

bool InstallAll(std::vector<std::string>* report) {
  bool ok = true;
  std::set<std::string> tried;
  for (int pass = 0; pass < 8; ++pass) {
    for (const usbio::PublishedDevice& dev : KnownDevices()) MakeNodes(dev);
    bool progress = false;
    for (const std::string& id : dn::ListNodes()) {
      if (!dn::ReadNodeText(id, "Driver").empty() || tried.count(dn::Upper(id))) continue;
      tried.insert(dn::Upper(id));
      if (tl::nodeset::CompatibleDrivers(id).empty()) continue;
      std::string why;
      bool done = InstallDriver(id, &why);
      if (report) report->push_back((done ? "installed " : "not installed ") + id + (done ? "" : ": " + why));
      ok &= done;
      progress |= done;
    }
    if (!progress) break;
  }
  // The installed drivers' interfaces are registered whether or not their
  // device is plugged: linked while it is, as after an unplug while not.
  std::set<std::string> plugged;
  for (const usbio::PublishedDevice& dev : usbio::ListPublishedDevices()) {
    SetRunning(dev, true);
    plugged.insert(dev.serial);
  }
  for (const usbio::PublishedDevice& dev : KnownDevices())
    if (!plugged.count(dev.serial)) SetRunning(dev, false);
  return ok;
}

bool DeviceLeft(const usbio::PublishedDevice& dev) {
  if (BusNodesOf(dev).empty()) return false;
  return SetRunning(dev, false);
}

}  // namespace tlpnp
