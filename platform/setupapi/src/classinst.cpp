// The class installers of the printer and still-image classes: what they
// add to the default installation of a node once its files are copied and
// its registry written (DIF_INSTALLDEVICE), through the spooler's and the
// registry's own calls, so that what they leave is what a removal reads.
//
// Printer: the install section's printer keys, as the platform's printer
// INFs give them:
//   DriverFile, DataFile, ConfigFile, HelpFile   bare file names, copied by
//                                                CopyFiles into DIRID 66000
//   DependentFiles=<section>[,<section>...]      file lists whose names are
//                                                the dependent files; without
//                                                it, every other file copied
//                                                into 66000 is one
//   LanguageMonitor="<name>,<file.dll>"           the driver's monitor (66002)
//   PrintProcessor="<name>,<file.dll>"            the queue's processor (66001)
//   DefaultDataType=<type>
//   VendorSetup="<file.dll>,<entry>"             called once the queue exists
// and a key of the layer's own for monitors beyond the driver's one:
//   TessalineMonitors=<section>[,...]            lines "<name>,<file.dll>"
// The driver is added for the root's environment (version 3 on NT, the
// "Windows 4.0" driver on 98/Me), then the queue named as the driver on the
// node's port ("<name> (Copy 2)", 3, ... when the name is taken), then the
// vendor setup entry is called as the platform calls it: (window, module,
// command line = the new printer's name, show command). A failed step takes
// back the driver it added; monitors and print processors stay, being
// shared.
//
// A function of another class that brings a printer (the fax function's
// fax printer) names its printer keys in a section of the layer's own key
//   TessalinePrinter=<section>
// with DriverName=<driver and queue name>, Port=<port name> and
// PortMonitor="<name>,<file.dll>" beside the printer keys above: the
// monitor is added, then the port through its transceiver with the values
// it finds the device by (Model, Serial, Interface), then driver and queue.
//
// Image: for a still-image driver (one whose INF writes USDClass), the record in the driver key: FriendlyName
// (the node's description when the INF wrote none), the install section's
// DeviceData=<section> values under DeviceData, and CreateFileName of the
// device while it is plugged.
#include "internal/classinst.h"

#include <cstring>
#include <string>
#include <vector>

#include "internal/devnodes.h"
#include "internal/inf.h"
#include "internal/paths.h"
#include "setupapi/pnp.h"
#include "usbio/published.h"
#include "win/errors.h"
#include "windows.h"
#include "winspool.h"

namespace tl::classinst {

namespace dn = tl::devnodes;

namespace {

typedef void(CALLBACK* VendorSetupEntry)(HWND, HINSTANCE, LPSTR, int);

// A bare file or object name: no folder, no drive, no control characters.
bool BareName(const std::string& n) {
  if (n.empty() || n == "." || n == ".." || n.size() >= MAX_PATH) return false;
  for (unsigned char c : n)
    if (c < 0x20 || c == '\\' || c == '/' || c == ':') return false;
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// "<name>,<file>" as one quoted field or as two fields.
bool NameAndFile(const std::vector<std::string>& f, std::string* name, std::string* file) {
  if (f.empty()) return false;
  if (f.size() >= 2) {
    *name = Trim(f[0]);
    *file = Trim(f[1]);
  } else {
    size_t comma = f[0].rfind(',');
    if (comma == std::string::npos) return false;
    *name = Trim(f[0].substr(0, comma));
    *file = Trim(f[0].substr(comma + 1));
  }
  return BareName(*name) && name->size() < 128 && BareName(*file);
}

std::string ReadText(const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  char buf[512] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) ? std::string(buf, strnlen(buf, size))
                                                                          : std::string();
}

bool HasValue(const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  bool has = RegQueryValueExA(k, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(k);
  return has;
}

DWORD SetText(const std::string& key, const char* name, const std::string& v) {
  HKEY k;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  rc = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
  RegCloseKey(k);
  return static_cast<DWORD>(rc);
}

bool PrinterExists(const std::string& name) {
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<char*>(name.c_str()), &h, nullptr)) return false;
  ClosePrinter(h);
  return true;
}

// The port the node's printer is reached on: the one its enumerator gave
// it, LPT1 for the parallel port's printer.
std::string PortOfNode(const std::string& id) {
  std::string port = ReadText(dn::NodeKey(id) + "\\Device Parameters", "PortName");
  if (port.empty()) port = ReadText(dn::NodeKey(id), "PortName");
  if (port.empty() && tl::EqualNoCase(id.substr(0, id.find('\\')), "LPTENUM")) port = "LPT1";
  return BareName(port) ? port : std::string();
}

struct PrinterPlan {
  std::string driverFile, dataFile, configFile, helpFile, dataType;
  std::vector<std::string> dependent;
  std::vector<std::pair<std::string, std::string>> monitors;  // name, file; the driver's first
  std::string languageMonitor, processor, processorFile, vendorFile, vendorEntry;
};

// The file names of the file-list sections a key names.
bool FilesOf(const tl::inf::InfFile& inf, const std::vector<std::string>& sections, std::vector<std::string>* out) {
  for (const std::string& s : sections) {
    if (s.empty()) continue;
    if (s[0] == '@') {
      if (!BareName(s.substr(1))) return false;
      out->push_back(s.substr(1));
      continue;
    }
    const tl::inf::Section* sec = inf.Find(s);
    if (!sec) return false;
    for (const tl::inf::Line& l : sec->lines) {
      std::string f = l.hasKey ? l.key : (l.fields.empty() ? "" : l.fields[0]);
      if (!BareName(f)) return false;
      out->push_back(f);
    }
  }
  return true;
}

bool PlanPrinter(const tl::inf::InfFile& inf, const std::string& section, PrinterPlan* p, std::string* why) {
  auto file = [&](const char* key, std::string* out, bool needed) {
    *out = Trim(inf.Value(section, key));
    if (out->empty()) return !needed || (*why = std::string("no ") + key, false);
    return BareName(*out) || (*why = std::string("a bad ") + key, false);
  };
  if (!file("DriverFile", &p->driverFile, true) || !file("DataFile", &p->dataFile, true) ||
      !file("ConfigFile", &p->configFile, false) || !file("HelpFile", &p->helpFile, false))
    return false;
  if (p->configFile.empty()) p->configFile = p->driverFile;
  p->dataType = Trim(inf.Value(section, "DefaultDataType"));
  std::vector<std::string> deps = inf.Fields(section, "DependentFiles");
  if (!deps.empty() && !FilesOf(inf, deps, &p->dependent)) return (*why = "a bad DependentFiles list", false);
  if (deps.empty()) {  // every other file the install section copies into the driver folder
    std::vector<std::string> copied;
    for (const std::string& list : inf.Fields(section, "CopyFiles")) {
      std::vector<std::string> dir = inf.Fields("DestinationDirs", list);
      if (dir.empty()) dir = inf.Fields("DestinationDirs", "DefaultDestDir");
      if (!dir.empty() && Trim(dir[0]) == "66000" && !FilesOf(inf, {list}, &copied))
        return (*why = "a bad file list " + list, false);
    }
    for (const std::string& f : copied)
      if (!tl::EqualNoCase(f, p->driverFile) && !tl::EqualNoCase(f, p->dataFile) &&
          !tl::EqualNoCase(f, p->configFile) && !tl::EqualNoCase(f, p->helpFile))
        p->dependent.push_back(f);
  }
  std::string name, dll;
  std::vector<std::string> lm = inf.Fields(section, "LanguageMonitor");
  if (!lm.empty()) {
    if (!NameAndFile(lm, &name, &dll)) return (*why = "a bad LanguageMonitor", false);
    p->languageMonitor = name;
    p->monitors.push_back({name, dll});
  }
  for (const std::string& s : inf.Fields(section, "TessalineMonitors")) {
    const tl::inf::Section* sec = s.empty() ? nullptr : inf.Find(s);
    if (!sec) return (*why = "no monitor section " + s, false);
    for (const tl::inf::Line& l : sec->lines) {
      std::vector<std::string> f = l.fields;
      if (l.hasKey) f.insert(f.begin(), l.key);
      if (!NameAndFile(f, &name, &dll)) return (*why = "a bad monitor line in " + s, false);
      p->monitors.push_back({name, dll});
    }
  }
  std::vector<std::string> pp = inf.Fields(section, "PrintProcessor");
  if (!pp.empty() && !NameAndFile(pp, &p->processor, &p->processorFile)) return (*why = "a bad PrintProcessor", false);
  std::vector<std::string> vs = inf.Fields(section, "VendorSetup");
  if (!vs.empty() && !NameAndFile(vs, &p->vendorFile, &p->vendorEntry)) return (*why = "a bad VendorSetup", false);
  return true;
}

// The first free queue name of a driver: its own, then "(Copy 2)", ...
std::string QueueName(const std::string& driver) {
  if (!PrinterExists(driver)) return driver;
  for (int n = 2; n < 1000; ++n) {
    std::string name = driver + " (Copy " + std::to_string(n) + ")";
    if (!PrinterExists(name)) return name;
  }
  return {};
}

void CallVendorSetup(const PrinterPlan& p, const std::string& printer) {
  if (p.vendorFile.empty()) return;
  HMODULE m = LoadLibraryA(p.vendorFile.c_str());
  if (!m) return;
  auto entry = reinterpret_cast<VendorSetupEntry>(GetProcAddress(m, p.vendorEntry.c_str()));
  if (entry) {
    std::vector<char> line(printer.begin(), printer.end());
    line.push_back('\0');
    entry(nullptr, reinterpret_cast<HINSTANCE>(m), line.data(), SW_SHOWNORMAL);
  }
  FreeLibrary(m);
}

// The driver, its monitors and processor, and the queue on the port.
DWORD AddPrinterOf(const PrinterPlan& p, const std::string& driverName, const std::string& port,
                   std::string* printerName) {
  const bool nine = dn::Is9x();
  for (const auto& [name, dll] : p.monitors) {
    MONITOR_INFO_2A m{const_cast<char*>(name.c_str()), nullptr, const_cast<char*>(dll.c_str())};
    if (!AddMonitorA(nullptr, 2, reinterpret_cast<BYTE*>(&m)) &&
        GetLastError() != ERROR_PRINT_MONITOR_ALREADY_INSTALLED)
      return GetLastError();
  }
  if (!p.processor.empty() &&
      !AddPrintProcessorA(nullptr, nullptr, const_cast<char*>(p.processorFile.c_str()),
                          const_cast<char*>(p.processor.c_str())) &&
      GetLastError() != ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED)
    return GetLastError();
  std::string deps;
  for (const std::string& f : p.dependent) deps += f + '\0';
  deps += '\0';
  DRIVER_INFO_3A d{};
  d.cVersion = nine ? 0 : 3;
  d.pName = const_cast<char*>(driverName.c_str());
  d.pDriverPath = const_cast<char*>(p.driverFile.c_str());
  d.pDataFile = const_cast<char*>(p.dataFile.c_str());
  d.pConfigFile = const_cast<char*>(p.configFile.c_str());
  d.pHelpFile = p.helpFile.empty() ? nullptr : const_cast<char*>(p.helpFile.c_str());
  d.pDependentFiles = p.dependent.empty() ? nullptr : deps.data();
  d.pMonitorName = p.languageMonitor.empty() ? nullptr : const_cast<char*>(p.languageMonitor.c_str());
  d.pDefaultDataType = p.dataType.empty() ? nullptr : const_cast<char*>(p.dataType.c_str());
  if (!AddPrinterDriverExA(nullptr, 3, reinterpret_cast<BYTE*>(&d), APD_COPY_NEW_FILES)) return GetLastError();
  // On NT the spooler copied the staged files into the version's folder:
  // the driver folder itself keeps none of them.
  char staged[MAX_PATH] = {};
  DWORD need = 0;
  if (!nine && GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(staged), sizeof staged, &need)) {
    std::vector<std::string> files = p.dependent;
    for (const std::string* f : {&p.driverFile, &p.dataFile, &p.configFile, &p.helpFile})
      if (!f->empty()) files.push_back(*f);
    for (const std::string& f : files) DeleteFileA((std::string(staged) + "\\" + f).c_str());
  }
  const std::string queue = QueueName(driverName);
  if (queue.empty()) return ERROR_PRINTER_ALREADY_EXISTS;
  PRINTER_INFO_2A info{};
  info.pPrinterName = const_cast<char*>(queue.c_str());
  info.pDriverName = const_cast<char*>(driverName.c_str());
  info.pPortName = const_cast<char*>(port.c_str());
  info.pPrintProcessor = const_cast<char*>(p.processor.empty() ? "winprint" : p.processor.c_str());
  info.pDatatype = const_cast<char*>("RAW");
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
  HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  if (!h) {
    DWORD e = GetLastError();
    DeletePrinterDriverA(nullptr, nullptr, const_cast<char*>(driverName.c_str()));
    return e ? e : ERROR_INVALID_PARAMETER;
  }
  ClosePrinter(h);
  *printerName = queue;
  CallVendorSetup(p, queue);
  return NO_ERROR;
}

DWORD InstallPrinter(const Installed& n, std::string* printerName) {
  tl::inf::InfFile inf;
  unsigned long error = 0;
  if (!tl::inf::LoadInf(n.infPath, &inf, &error)) return error ? static_cast<DWORD>(error) : ERROR_FILE_NOT_FOUND;
  PrinterPlan p;
  std::string why;
  if (!PlanPrinter(inf, n.section, &p, &why)) return ERROR_INVALID_PARAMETER;
  const std::string port = PortOfNode(n.id);
  if (port.empty()) return ERROR_UNKNOWN_PORT;
  return AddPrinterOf(p, n.description, port, printerName);
}

// The device and interface a node stands for, among the devices Plug and
// Play has seen.
bool DeviceOfNode(const std::string& id, usbio::PublishedDevice* dev, int* iface) {
  for (const usbio::PublishedDevice& d : tlpnp::KnownDevices())
    for (const tlpnp::BusNode& b : tlpnp::BusNodesOf(d))
      if (b.interface >= 0 && tl::EqualNoCase(b.id, id)) {
        *dev = d;
        *iface = b.interface;
        return true;
      }
  return false;
}

// A port of a port monitor for the node's function: added through the
// monitor's transceiver, with the values the monitor finds the device by.
DWORD AddDevicePort(const std::string& monitor, const std::string& port, const std::string& nodeId) {
  usbio::PublishedDevice dev;
  int iface = 0;
  if (!DeviceOfNode(nodeId, &dev, &iface)) return ERROR_DEVICE_NOT_CONNECTED;
  // 98/Me have no transceiver: a monitor's ports are the subkeys of its
  // Ports key there, which the key below makes.
  if (!dn::Is9x()) {
    std::string xcv = ",XcvMonitor " + monitor;
    HANDLE x = nullptr;
    PRINTER_DEFAULTSA admin{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    if (!OpenPrinterA(xcv.data(), &x, &admin)) return GetLastError();
    std::u16string wide;
    for (unsigned char ch : port) wide += static_cast<char16_t>(ch);
    DWORD need = 0, status = 0;
    BOOL ok = XcvDataW(x, u"AddPort", reinterpret_cast<BYTE*>(wide.data()), DWORD((wide.size() + 1) * 2), nullptr, 0,
                       &need, &status);
    DWORD err = ok ? status : GetLastError();
    ClosePrinter(x);
    if (err != ERROR_SUCCESS && err != ERROR_ALREADY_EXISTS) return err;
  }
  const std::string key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + monitor + "\\Ports\\" + port;
  HKEY k;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  DWORD number = static_cast<DWORD>(iface);
  rc = RegSetValueExA(k, "Model", 0, REG_SZ, reinterpret_cast<const BYTE*>(dev.model.c_str()),
                      static_cast<DWORD>(dev.model.size() + 1));
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExA(k, "Serial", 0, REG_SZ, reinterpret_cast<const BYTE*>(dev.serial.c_str()),
                        static_cast<DWORD>(dev.serial.size() + 1));
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExA(k, "Interface", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(k);
  return static_cast<DWORD>(rc);
}

// The layer's TessalinePrinter key: a printer that a function of another
// class brings (the fax function's fax printer).
DWORD InstallFunctionPrinter(const Installed& n, std::string* printerName) {
  tl::inf::InfFile inf;
  unsigned long error = 0;
  if (!tl::inf::LoadInf(n.infPath, &inf, &error)) return error ? static_cast<DWORD>(error) : ERROR_FILE_NOT_FOUND;
  const std::string section = Trim(inf.Value(n.section, "TessalinePrinter"));
  if (section.empty()) return NO_ERROR;
  if (!inf.Find(section)) return ERROR_INVALID_PARAMETER;
  PrinterPlan p;
  std::string why, monitor, monitorFile;
  if (!PlanPrinter(inf, section, &p, &why)) return ERROR_INVALID_PARAMETER;
  const std::string driver = Trim(inf.Value(section, "DriverName"));
  const std::string port = Trim(inf.Value(section, "Port"));
  std::vector<std::string> pm = inf.Fields(section, "PortMonitor");
  if (!BareName(driver) || !BareName(port) || !NameAndFile(pm, &monitor, &monitorFile)) return ERROR_INVALID_PARAMETER;
  MONITOR_INFO_2A m{const_cast<char*>(monitor.c_str()), nullptr, const_cast<char*>(monitorFile.c_str())};
  if (!AddMonitorA(nullptr, 2, reinterpret_cast<BYTE*>(&m)) && GetLastError() != ERROR_PRINT_MONITOR_ALREADY_INSTALLED)
    return GetLastError();
  DWORD r = AddDevicePort(monitor, port, n.id);
  return r ? r : AddPrinterOf(p, driver, port, printerName);
}

// The device path a plugged device gives the node's interface, or empty.
std::string CreateFileNameOf(const std::string& id) {
  for (const usbio::PublishedDevice& dev : usbio::ListPublishedDevices())
    for (const tlpnp::BusNode& b : tlpnp::BusNodesOf(dev)) {
      if (b.interface < 0 || !tl::EqualNoCase(b.id, id)) continue;
      for (const usbio::PublishedInterface& i : dev.interfaces)
        if (i.number == b.interface) return i.alias.empty() ? i.devicePath : i.alias;
    }
  return {};
}

DWORD InstallImage(const Installed& n) {
  tl::inf::InfFile inf;
  unsigned long error = 0;
  if (!tl::inf::LoadInf(n.infPath, &inf, &error)) return error ? static_cast<DWORD>(error) : ERROR_FILE_NOT_FOUND;
  DWORD rc = NO_ERROR;
  if (!HasValue(n.driverKey, "USDClass")) return NO_ERROR;  // a function of the class without a still-image driver
  if (!HasValue(n.driverKey, "FriendlyName")) rc = SetText(n.driverKey, "FriendlyName", n.description);
  for (const std::string& s : inf.Fields(n.section, "DeviceData")) {
    const tl::inf::Section* sec = s.empty() ? nullptr : inf.Find(s);
    if (!sec) return ERROR_INVALID_PARAMETER;
    for (const tl::inf::Line& l : sec->lines)
      if (rc == NO_ERROR && l.hasKey && BareName(l.key))
        rc = SetText(n.driverKey + "\\DeviceData", l.key.c_str(), l.fields.empty() ? "" : l.fields[0]);
  }
  const std::string file = CreateFileNameOf(n.id);
  if (rc == NO_ERROR && !file.empty()) rc = SetText(n.driverKey, "CreateFileName", file);
  return rc;
}

}  // namespace

DWORD AfterInstall(const Installed& n, std::string* printerName) {
  if (tl::EqualNoCase(n.className, "Printer")) return InstallPrinter(n, printerName);
  if (tl::EqualNoCase(n.className, "Image")) {
    DWORD r = InstallImage(n);
    if (r) return r;
  }
  return InstallFunctionPrinter(n, printerName);
}

}  // namespace tl::classinst
