// Port monitors in this process and their ports.
#include "port_conn.h"

#include <map>
#include <mutex>

namespace tlspl {

namespace {
// Finds the monitor that owns a port, loads and starts its library, and sends documents to the
// port through it. PortConn::Open goes from MonitorOfPort to LoadMonitor, which keeps started
// monitors in a table guarded by g_mu. StartDoc, Write and EndDoc then carry one document, and the
// destructor closes the port. Calls branch on win9x because the two kinds of monitor differ in
// function table and text type.
std::mutex g_mu;
// Allocated once and not freed, so no destructor takes the monitors down at process exit.
// LoadMonitor holds g_mu whenever it uses the table.
std::map<u16string, std::shared_ptr<LoadedMonitor>>& Loaded() {
  static auto* m = new std::map<u16string, std::shared_ptr<LoadedMonitor>>;
  return *m;
}

// Makes the table key: "Local Port" becomes "LOCAL PORT". Letters outside a to z stay as they are.
u16string Folded(const u16string& s) {
  u16string f = s;
  for (char16_t& c : f)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return f;
}
}  // namespace

// Gives the first monitor with a matching port, or an empty string when there is none.
u16string MonitorOfPort(const u16string& port) {
  Key mons;
  if (mons.Open(HKEY_LOCAL_MACHINE, kMonitorsW) != ERROR_SUCCESS) return {};
  for (const u16string& m : SubkeysW(mons.get())) {
    Key ports;
    if (ports.Open(mons.get(), m + u"\\Ports") != ERROR_SUCCESS) continue;
    for (const u16string& p : SubkeysW(ports.get()))
      if (EqualNoCaseW(p, port)) return m;
  }
  return {};
}

// The lock is held through the monitor's start as well, so two threads can't start the same one
// twice. A failure returns null and stores nothing, so the next call tries again.
std::shared_ptr<LoadedMonitor> LoadMonitor(const u16string& name) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = Loaded().find(Folded(name));
  if (it != Loaded().end()) {
    // A monitor whose key was deleted and made again since it was loaded
    // (DeleteMonitor, AddMonitor), or whose key handle no longer names its
    // key (a test process's root laid out afresh), starts afresh on the key.
    Key now;
    if (it->second->win9x || (now.Open(HKEY_LOCAL_MACHINE, u16string(kMonitorsW) + u"\\" + name) == ERROR_SUCCESS &&
                              TextValue(it->second->key, u"Driver") == TextValue(now.get(), u"Driver") &&
                              !TextValue(now.get(), u"Driver").empty()))
      return it->second;
    // Shutdown comes before the key is closed, since the monitor was given that key when it
    // started.
    if (it->second->m2->pfnShutdown) it->second->m2->pfnShutdown(it->second->handle);
    RegCloseKey(it->second->key);
    it->second->key = nullptr;
    Loaded().erase(it);
  }
  auto m = std::make_shared<LoadedMonitor>();
  m->name = name;
  Key key;
  if (!ValidObjectName(name) || key.Open(HKEY_LOCAL_MACHINE, u16string(kMonitorsW) + u"\\" + name) != ERROR_SUCCESS) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return nullptr;
  }
  u16string dll = TextValue(key.get(), u"Driver");
  if (dll.empty()) {
    SetLastError(ERROR_INVALID_PRINT_MONITOR);
    return nullptr;
  }
  // The library is looked up as every module is: the system folder or the
  // program's own, never a path the value could point elsewhere with.
  m->module = LoadLibraryA(Narrow(dll).c_str());
  if (!m->module) return nullptr;
  m->win9x = RootIs9x();
  if (m->win9x) {
    auto init = reinterpret_cast<PFN_InitializeMonitorEx>(GetProcAddress(m->module, "InitializeMonitorEx"));
    std::string root = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + Narrow(name);
    m->ex.dwMonitorSize = sizeof(MONITOR);
    if (!init || !init(root.data(), &m->ex)) {
      // When the start function exists but fails, the last error is left as it is.
      if (!init) SetLastError(ERROR_INVALID_PRINT_MONITOR);
      FreeLibrary(m->module);
      return nullptr;
    }
  } else {
    auto init = reinterpret_cast<PFN_InitializePrintMonitor2>(GetProcAddress(m->module, "InitializePrintMonitor2"));
    // Opened as a raw handle kept in m->key because it must outlast this function: the monitor
    // receives it, and later calls read Driver through it.
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, (u16string(kMonitorsW) + u"\\" + name).c_str(), 0, KEY_ALL_ACCESS, &m->key);
    MONITORINIT mi{sizeof(MONITORINIT), nullptr, m->key, nullptr, TRUE, nullptr};
    m->m2 = init ? init(&mi, &m->handle) : nullptr;
    if (!m->m2) {
      if (!init) SetLastError(ERROR_INVALID_PRINT_MONITOR);
      if (m->key) RegCloseKey(m->key);
      FreeLibrary(m->module);
      return nullptr;
    }
  }
  Loaded()[Folded(name)] = m;
  return m;
}

std::unique_ptr<PortConn> PortConn::Open(const u16string& port) {
  u16string monitor = MonitorOfPort(port);
  if (monitor.empty()) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return nullptr;
  }
  std::shared_ptr<LoadedMonitor> m = LoadMonitor(monitor);
  if (!m) return nullptr;
  std::unique_ptr<PortConn> c(new PortConn);
  c->mon_ = m;
  BOOL ok;
  if (m->win9x) {
    std::string p = Narrow(port);
    ok = m->ex.Monitor.pfnOpenPort && m->ex.Monitor.pfnOpenPort(p.data(), &c->port_);
  } else {
    u16string p = port;
    ok = m->m2->pfnOpenPort && m->m2->pfnOpenPort(m->handle, p.data(), &c->port_);
  }
  if (!ok) {
    // Makes sure that a failed open doesn't leave the caller with a success code.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_OPEN_FAILED);
    // A null port_ makes the destructor skip closing a port that was not opened.
    c->port_ = nullptr;
    return nullptr;
  }
  return c;
}

// Ends an open document before closing the port, then restores the last error so that the close
// call can't replace it.
PortConn::~PortConn() {
  if (!port_) return;
  if (inDoc_) EndDoc();
  DWORD keep = GetLastError();
  if (mon_->win9x) {
    if (mon_->ex.Monitor.pfnClosePort) mon_->ex.Monitor.pfnClosePort(port_);
  } else if (mon_->m2->pfnClosePort) {
    mon_->m2->pfnClosePort(port_);
  }
  SetLastError(keep);
}

// Starts a document of type RAW with no output file. A monitor lacking the start function counts
// as a failure.
bool PortConn::StartDoc(const u16string& printer, DWORD jobId, const u16string& document) {
  BOOL ok;
  if (mon_->win9x) {
    std::string p = Narrow(printer), d = Narrow(document);
    DOC_INFO_1A di{d.data(), nullptr, const_cast<char*>("RAW")};
    ok = mon_->ex.Monitor.pfnStartDocPort &&
         mon_->ex.Monitor.pfnStartDocPort(port_, p.data(), jobId, 1, reinterpret_cast<BYTE*>(&di));
  } else {
    u16string p = printer, d = document, raw = u"RAW";
    DOC_INFO_1W di{d.data(), nullptr, raw.data()};
    ok =
        mon_->m2->pfnStartDocPort && mon_->m2->pfnStartDocPort(port_, p.data(), jobId, 1, reinterpret_cast<BYTE*>(&di));
  }
  inDoc_ = ok != FALSE;
  return inDoc_;
}

// Repeats until the monitor has taken it all: of 1000 bytes it may take 600, then 400. On failure
// *written still tells how many were taken.
bool PortConn::Write(const BYTE* data, DWORD size, DWORD* written) {
  *written = 0;
  while (*written < size) {
    DWORD n = 0;
    BYTE* at = const_cast<BYTE*>(data) + *written;
    // Cleared first, so that an error code seen after a failure comes from this write and not an
    // older call.
    SetLastError(ERROR_SUCCESS);
    BOOL ok = mon_->win9x ? mon_->ex.Monitor.pfnWritePort(port_, at, size - *written, &n)
                          : mon_->m2->pfnWritePort(port_, at, size - *written, &n);
    if (!ok) {
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    // A count of 0 would keep the loop going without end, and one larger than was offered would
    // move past the end of the data.
    if (n == 0 || n > size - *written) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    *written += n;
  }
  return true;
}

bool PortConn::EndDoc() {
  if (!inDoc_) return true;
  // Cleared before the call, so that the destructor doesn't end the document again even if the
  // monitor reports failure.
  inDoc_ = false;
  BOOL ok = mon_->win9x ? mon_->ex.Monitor.pfnEndDocPort(port_) : mon_->m2->pfnEndDocPort(port_);
  return ok != FALSE;
}

}  // namespace tlspl
