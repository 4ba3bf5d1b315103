// Port monitors loaded in this process, and one open port of one of them:
// what a "<port>, Port" handle, a direct printer's job and the Xcv and
// DeletePort calls drive. A monitor library is loaded once per process by the
// "Driver" value of its key and initialised with InitializePrintMonitor2 (on a
// 9x root InitializeMonitorEx); it stays loaded until the process ends.
#pragma once

#include <memory>

#include "store.h"

namespace tlspl {

struct LoadedMonitor {
  u16string name;
  HMODULE module = nullptr;
  HKEY key = nullptr;  // the monitor's key, given to it as its registry root
  HANDLE handle = nullptr;
  MONITOR2* m2 = nullptr;
  MONITOREX ex{};  // the 9x table
  bool win9x = false;
};

// The monitor that serves a port (by the monitors' Ports subkeys), or empty.
u16string MonitorOfPort(const u16string& port);
// Loads the named monitor in this process; nullptr with the error set.
std::shared_ptr<LoadedMonitor> LoadMonitor(const u16string& name);

class PortConn {
 public:
  // Opens the port through its monitor; nullptr with the error set.
  static std::unique_ptr<PortConn> Open(const u16string& port);
  ~PortConn();
  PortConn(const PortConn&) = delete;
  PortConn& operator=(const PortConn&) = delete;

  bool StartDoc(const u16string& printer, DWORD jobId, const u16string& document);
  // Writes every byte, calling the monitor until it has taken them all; a
  // monitor that takes nothing and reports no error fails with
  // ERROR_WRITE_FAULT rather than spinning.
  bool Write(const BYTE* data, DWORD size, DWORD* written);
  bool EndDoc();

 private:
  PortConn() = default;
  std::shared_ptr<LoadedMonitor> mon_;
  HANDLE port_ = nullptr;
  bool inDoc_ = false;
};

}  // namespace tlspl
