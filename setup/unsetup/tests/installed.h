// The installed state of a model the uninstaller tests remove: the device
// nodes of the model's functions, its printer and fax queues with their
// drivers and port, the scanner's TWAIN folder and the registry keys the
// records name. Written over the spooler fixture's fresh store.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "internal/devnodes.h"
#include "spool_fixture.h"

namespace installed {

namespace dn = tl::devnodes;

struct Model {
  const char* name;       // "QD250"
  const char* printerHw;  // "VorelQD2508KQ2"
  const char* usb;        // "USB\VID_3E71&PID_5A10"
  const char* printer;    // queue and driver name
  const char* fax;        // fax queue and driver name, or none
  const char* engine;     // "NS-RK5"
};

inline const Model kModelB = {"QD250",           "VorelQD2508KQ2", "USB\\VID_3E71&PID_5A10", "Vorel QD250 Printer",
                              "Vorel QD250 FAX", "NS-RK5"};
inline const Model kModelA = {"QD210", "VorelQD2107TW4", "USB\\VID_3E71&PID_5A11", "Vorel QD210 Printer",
                              nullptr, "NS-RD5"};

inline const char kFaxMonitor[] = "Vorel ZY FAX Port";
inline const char kLumatrix[] = "Software\\Vorel\\Tessaline5\\Lumatrix";
inline const char kFaxDevices[] = "Software\\Vorel\\Tessaline5\\Devices";

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

inline bool Node(const std::string& id, const std::string& hw, const char* cls) {
  dn::Node n;
  n.id = id;
  n.hardwareIds = {hw};
  n.cls = cls;
  return dn::CreateNode(n);
}

inline std::string InterfaceNode(const Model& m, int i) {
  return std::string(m.usb) + "&MI_0" + std::to_string(i) + "\\6&2B" + std::to_string(i) + "&0&000" + std::to_string(i);
}
inline std::string CompositeNode(const Model& m) { return std::string(m.usb) + "\\5&1A2B&0&1"; }
inline std::string PrinterNode(const Model& m) { return "USBPRINT\\" + Upper(m.printerHw) + "\\7&3C4D&0&USB001"; }
inline std::string LptNode(const Model& m) { return "LPTENUM\\" + Upper(m.printerHw) + "\\5&5E6F&0&LPT1"; }

inline void Queue(const std::string& name, const std::string& driver, const std::string& port) {
  PRINTER_INFO_2A p{};
  p.pPrinterName = const_cast<char*>(name.c_str());
  p.pPortName = const_cast<char*>(port.c_str());
  p.pDriverName = const_cast<char*>(driver.c_str());
  p.pPrintProcessor = const_cast<char*>("winprint");
  HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p));
  ASSERT_NE(h, nullptr) << name << " " << GetLastError();
  ClosePrinter(h);
}

// The functions are installed as the model has them; `usb` false leaves
// the USB nodes out (a printer on LPT1 only), `lpt` adds the LPT1 node.
inline void Install(const Model& m, bool usb = true, bool lpt = false) {
  const bool nine = dn::Is9x();
  const char* env = nine ? "Windows 4.0" : "Windows NT x86";
  if (usb) {
    ASSERT_TRUE(Node(CompositeNode(m), m.usb, "USB"));
    const char* classes[] = {"USB", "Image", "DiskDrive", "Modem"};
    for (int i = 0; i < (m.fax ? 4 : 3); ++i)
      ASSERT_TRUE(Node(InterfaceNode(m, i), std::string(m.usb) + "&MI_0" + std::to_string(i), classes[i]));
    ASSERT_TRUE(Node(PrinterNode(m), m.printerHw, "Printer"));
  }
  if (lpt) {
    ASSERT_TRUE(Node(LptNode(m), std::string("LPTENUM\\") + m.printerHw, "Printer"));
  }
  tltest::WriteRootFile("c/stage/zyres.dll", "resources");
  ASSERT_TRUE(spooltest::AddDriver(m.printer, nine ? 0 : 3, env, "C:\\stage\\zyres.dll\0")) << GetLastError();
  Queue(m.printer, m.printer, "TEST1:");
  if (m.fax) {
    ASSERT_TRUE(spooltest::AddDriver(m.fax, nine ? 0 : 3, env)) << GetLastError();
    const std::string port = std::string("USB(") + m.fax + ")";
    spooltest::AddPortKey(kFaxMonitor, port);
    Queue(m.fax, m.fax, port);
    spooltest::SetTextA(std::string(kFaxDevices) + "\\B1", "FaxDriver", m.fax);
    spooltest::SetTextA(kFaxDevices, "DefaultFaxDevice", "B1");
  }
  spooltest::SetTextA(std::string(kLumatrix) + "\\7.0\\Devices\\" + m.name, "Engine", m.engine);
  spooltest::SetTextA(std::string(kLumatrix) + "\\STI", m.engine, "1");
  tltest::WriteRootFile(std::string("c/WINDOWS/TWAIN_32/") + m.name + "/ds.dll", "data source");
}

inline bool KeyExists(const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

inline void DeleteKeyTree(const std::string& key) { spooltest::DeleteTreeA(HKEY_LOCAL_MACHINE, key); }

inline bool QueueExists(const char* name) {
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<char*>(name), &h, nullptr)) return false;
  ClosePrinter(h);
  return true;
}

// The root-relative host path of a path of drive C:.
inline std::string HostPath(const std::string& windows) {
  std::string rel = "c/" + windows.substr(3);
  for (char& c : rel)
    if (c == '\\') c = '/';
  return rel;
}

inline void SetVersion(const char* version, bool admin = true) {
  tltest::WriteRootFile(".tessaline/system.ini",
                        std::string("[System]\nVersion=") + version + "\nAdministrator=" + (admin ? "1" : "0") + "\n");
}

}  // namespace installed
