// Ports and monitors: the lists read from the monitors' keys
// (Monitors\<monitor> "Driver", and the subkeys of its "Ports" key with an
// optional "Description"), adding and deleting monitors, and the calls that
// go to a monitor's own functions: DeletePort and the transceiver (Xcv)
// handles opened as ",XcvMonitor <monitor>" or ",XcvPort <port>".
#include <algorithm>

#include "hooks.h"
#include "port_conn.h"
#include "printers.h"
#include "spool_paths.h"
#include "store.h"

namespace tlspl {

namespace {

// Answers the calls that list ports and monitors, installs and removes monitors, and passes port
// deletion and Xcv requests on to a loaded monitor. The exported functions bring their text to
// UTF-16 and hand over to one Core function per operation, which makes the checks and picks the
// error codes. Rows for the lists are read from the registry on each call, while DeletePortCore
// and OpenXcvName go through LoadMonitor to reach the monitor's own functions. An Xcv handle
// carries its XcvState from OpenXcvName through XcvDataCore to CloseXcv.
struct PortRow {
  u16string name, monitor, description;
};
struct MonitorRow {
  u16string name, dll;
};

// A missing monitors key gives an empty list, not an error, and a subkey that can't be opened is
// left out.
std::vector<MonitorRow> Monitors() {
  std::vector<MonitorRow> out;
  Key root;
  if (root.Open(HKEY_LOCAL_MACHINE, kMonitorsW) != ERROR_SUCCESS) return out;
  for (const u16string& m : SubkeysW(root.get())) {
    Key k;
    if (k.Open(root.get(), m) != ERROR_SUCCESS) continue;
    out.push_back({m, TextValue(k.get(), u"Driver")});
  }
  return out;
}

// Rows come grouped by monitor. A port name present under two monitors gives two rows here, while
// MonitorOfPort settles on the first.
std::vector<PortRow> Ports() {
  std::vector<PortRow> out;
  for (const MonitorRow& m : Monitors()) {
    Key k;
    // A monitor without a Ports key adds no rows.
    if (k.Open(HKEY_LOCAL_MACHINE, u16string(kMonitorsW) + u"\\" + m.name + u"\\Ports") != ERROR_SUCCESS) continue;
    for (const u16string& p : SubkeysW(k.get())) {
      Key pk;
      u16string desc;
      // The description is optional: when the port's key can't be opened, the port is still
      // listed, with an empty one.
      if (pk.Open(k.get(), p) == ERROR_SUCCESS) desc = TextValue(pk.get(), u"Description");
      out.push_back({p, m.name, desc});
    }
  }
  return out;
}

// Ch picks the text of the answer: char for the A call, char16_t for the W call. The rows are the
// same for both, and Out converts each string as it is packed.
template <class Ch>
BOOL EnumPortsCore(const u16string& server, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed, LPDWORD returned) {
  if (!IsLocalServer(server)) return Fail(ERROR_INVALID_NAME);
  if (level != 1 && level != 2) return Fail(ERROR_INVALID_LEVEL);
  if (!returned) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<PortRow> ports = Ports();
  // The A sizes serve the W call too, because these records hold just pointers and DWORDs, whose
  // size doesn't depend on the character type.
  size_t rec = level == 1 ? sizeof(PORT_INFO_1A) : sizeof(PORT_INFO_2A);
  return Answer(buf, cb, needed, returned, ports.size(), rec, [&](size_t i, LPBYTE at, Packer& p) {
    // The text is put even when there is no record to fill (at is null); just the writes to the
    // record depend on at.
    Ch* name = p.Put(Out<Ch>(ports[i].name));
    if (level == 1) {
      if (at) reinterpret_cast<Ch**>(at)[0] = name;
      return;
    }
    // Mirrors PORT_INFO_2 with Ch pointers so that one body fills both forms. The assertion stops
    // the build if the sizes ever differ.
    struct Two {
      Ch *pPortName, *pMonitorName, *pDescription;
      DWORD fPortType, Reserved;
    };
    static_assert(sizeof(Two) == sizeof(PORT_INFO_2A));
    // The port type isn't read from the registry: each port is reported as readable and writable.
    Two t{name, p.Put(Out<Ch>(ports[i].monitor)), p.Put(Out<Ch>(ports[i].description)),
          PORT_TYPE_WRITE | PORT_TYPE_READ, 0};
    if (at) memcpy(at, &t, sizeof t);
  });
}

template <class Ch>
BOOL EnumMonitorsCore(const u16string& server, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed, LPDWORD returned) {
  if (!IsLocalServer(server)) return Fail(ERROR_INVALID_NAME);
  if (level != 1 && level != 2) return Fail(ERROR_INVALID_LEVEL);
  if (!returned) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<MonitorRow> mons = Monitors();
  size_t rec = level == 1 ? sizeof(MONITOR_INFO_1A) : sizeof(MONITOR_INFO_2A);
  // No environment is kept per monitor, so the root's own is read once and reported for each row.
  u16string env = RootEnvironment();
  return Answer(buf, cb, needed, returned, mons.size(), rec, [&](size_t i, LPBYTE at, Packer& p) {
    Ch* name = p.Put(Out<Ch>(mons[i].name));
    if (level == 1) {
      if (at) reinterpret_cast<Ch**>(at)[0] = name;
      return;
    }
    // Level 2 is three pointers in the order name, environment, library, so the array is copied
    // over the record as it stands.
    Ch* two[3] = {name, p.Put(Out<Ch>(env)), p.Put(Out<Ch>(mons[i].dll))};
    if (at) memcpy(at, two, sizeof two);
  });
}

// Expects fields as name, environment and library, in that order. When hasInfo is false the fields
// are empty and the call ends before they are used.
BOOL AddMonitorCore(const u16string& server, DWORD level, const u16string* fields, bool hasInfo) {
  if (!ServerChangeAllowed()) return FALSE;
  if (level != 2) return Fail(ERROR_INVALID_LEVEL);
  if (!hasInfo) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsLocalServer(server)) return Fail(ERROR_ACCESS_DENIED);
  const u16string &name = fields[0], &envArg = fields[1], &dll = fields[2];
  u16string env;
  // The environment is checked but not stored; the canonical form in env goes unused after this.
  if (!CanonicalEnvironment(envArg, &env)) return Fail(ERROR_INVALID_ENVIRONMENT);
  if (!ValidObjectName(name)) return Fail(ERROR_INVALID_PARAMETER);
  // The library is named by its file name only; the loader finds it.
  if (dll.empty() || dll.size() >= MAX_PATH || dll.find_first_of(u"\\/:") != u16string::npos)
    return Fail(ERROR_INVALID_PARAMETER);
  // Held from the test for an existing key to the last write, so that two adds of one name under
  // this lock can't both find it free.
  StoreLock lock;
  if (!lock.held()) return FALSE;
  Key k;
  if (k.Open(HKEY_LOCAL_MACHINE, u16string(kMonitorsW) + u"\\" + name) == ERROR_SUCCESS)
    return Fail(ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
  // A trial load, made before anything is written: a library that can't be loaded leaves no key
  // behind, and the loader's error stays as the caller's last error. Its entry points aren't
  // looked at until LoadMonitor needs them.
  HMODULE probe = LoadLibraryA(Narrow(dll).c_str());
  if (!probe) return FALSE;
  FreeLibrary(probe);
  LONG rc = k.Create(HKEY_LOCAL_MACHINE, u16string(kMonitorsW) + u"\\" + name);
  if (rc == ERROR_SUCCESS) rc = SetText(k.get(), u"Driver", dll);
  // Takes back a half-made key. If it stayed, the next attempt to add this name would end with
  // ERROR_PRINT_MONITOR_ALREADY_INSTALLED. The handle is closed first because a deleted registry
  // key lingers until its last handle is closed.
  if (rc != ERROR_SUCCESS) {
    k.Close();
    DeleteTree(HKEY_LOCAL_MACHINE, u16string(kMonitorsW) + u"\\" + name);
    return Fail(static_cast<DWORD>(rc));
  }
  return TRUE;
}

// Removes the monitor's key with all below it, but just when it has no ports left. The library
// file isn't touched.
BOOL DeleteMonitorCore(const u16string& server, const u16string& envArg, const u16string& name) {
  if (!ServerChangeAllowed()) return FALSE;
  if (!IsLocalServer(server)) return Fail(ERROR_ACCESS_DENIED);
  u16string env;
  if (!CanonicalEnvironment(envArg, &env)) return Fail(ERROR_INVALID_ENVIRONMENT);
  if (!ValidObjectName(name)) return Fail(ERROR_UNKNOWN_PRINT_MONITOR);
  StoreLock lock;
  if (!lock.held()) return FALSE;
  u16string path = u16string(kMonitorsW) + u"\\" + name;
  Key k;
  if (k.Open(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS) return Fail(ERROR_UNKNOWN_PRINT_MONITOR);
  Key ports;
  // One subkey under Ports is enough to refuse. A missing Ports key counts as no ports.
  if (ports.Open(k.get(), u"Ports") == ERROR_SUCCESS && !SubkeysW(ports.get()).empty())
    return Fail(ERROR_PRINT_MONITOR_IN_USE);
  ports.Close();
  k.Close();
  LONG rc = DeleteTree(HKEY_LOCAL_MACHINE, path);
  return rc == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(rc));
}

// Finds the port's monitor and lets that monitor delete the port; no key is removed here. A
// monitor without a delete function gives ERROR_NOT_SUPPORTED.
BOOL DeletePortCore(const u16string& server, HWND hwnd, const u16string& port) {
  if (!ServerChangeAllowed()) return FALSE;
  if (!IsLocalServer(server)) return Fail(ERROR_ACCESS_DENIED);
  if (!ValidObjectName(port)) return Fail(ERROR_UNKNOWN_PORT);
  u16string monitor = MonitorOfPort(port);
  if (monitor.empty()) return Fail(ERROR_UNKNOWN_PORT);
  // Names are compared without regard to case, so a printer on "lpt1:" keeps "LPT1:" from being
  // deleted.
  for (const PrinterRec& p : ReadPrinters(HKEY_LOCAL_MACHINE))
    if (EqualNoCaseW(p.port, port)) return Fail(ERROR_BUSY);
  std::shared_ptr<LoadedMonitor> m = LoadMonitor(monitor);
  if (!m) return FALSE;
  if (m->win9x) {
    if (!m->ex.Monitor.pfnDeletePort) return Fail(ERROR_NOT_SUPPORTED);
    // A copy in a local string, since the monitor's function takes a pointer to writable text.
    std::string p = Narrow(port);
    return m->ex.Monitor.pfnDeletePort(nullptr, hwnd, p.data());
  }
  if (!m->m2->pfnDeletePort) return Fail(ERROR_NOT_SUPPORTED);
  u16string p = port;
  return m->m2->pfnDeletePort(m->handle, nullptr, hwnd, p.data());
}

// Kept in SpoolHandle::extra. The shared pointer keeps the LoadedMonitor object alive as long as
// the handle, even if LoadMonitor drops it from its table; xcv is the monitor's own handle.
struct XcvState {
  std::shared_ptr<LoadedMonitor> monitor;
  HANDLE xcv = nullptr;
};

}  // namespace

// The return value says whether the name was an Xcv name at all, and *ok whether opening it
// worked. On false, neither *ok nor h has been touched.
bool OpenXcvName(const u16string& name, ACCESS_MASK desired, SpoolHandle& h, BOOL* ok) {
  static const u16string kMon = u",XcvMonitor ", kPort = u",XcvPort ";
  bool isMon = StartsNoCase(name, kMon), isPort = StartsNoCase(name, kPort);
  if (!isMon && !isPort) return false;
  // ",XcvPort LPT1:" gives the object "LPT1:", whose monitor is then looked up; ",XcvMonitor Local
  // Port" gives "Local Port" as both object and monitor.
  u16string object = name.substr(isMon ? kMon.size() : kPort.size());
  u16string monitor = isMon ? object : MonitorOfPort(object);
  if (!ValidObjectName(object) || monitor.empty()) {
    *ok = Fail(isMon ? ERROR_INVALID_PRINTER_NAME : ERROR_UNKNOWN_PORT);
    return true;
  }
  auto st = std::make_shared<XcvState>();
  st->monitor = LoadMonitor(monitor);
  if (!st->monitor) {
    *ok = Fail(ERROR_INVALID_PRINTER_NAME);
    return true;
  }
  // The win9x test has to come first: m2 is filled in just for the other kind of monitor.
  if (st->monitor->win9x || !st->monitor->m2->pfnXcvOpenPort) {
    *ok = Fail(ERROR_NOT_SUPPORTED);
    return true;
  }
  // A request for no particular access becomes SERVER_ACCESS_ENUMERATE. The same value goes to the
  // monitor and into the handle.
  ACCESS_MASK granted = desired ? desired : SERVER_ACCESS_ENUMERATE;
  if (!st->monitor->m2->pfnXcvOpenPort(st->monitor->handle, isMon ? u"" : object.c_str(), granted, &st->xcv)) {
    *ok = FALSE;
    return true;
  }
  // The handle is filled in after the last step that can fail, so a failed open leaves it as it
  // was.
  h.type = isMon ? HandleType::XcvMonitor : HandleType::XcvPort;
  h.name = object;
  h.access = granted;
  h.extra = st;
  *ok = TRUE;
  return true;
}

// Does nothing for other handle types. Once extra is reset, a second call finds no state and
// doesn't close the monitor's handle again.
void CloseXcv(SpoolHandle& h) {
  if (h.type != HandleType::XcvMonitor && h.type != HandleType::XcvPort) return;
  auto st = std::static_pointer_cast<XcvState>(h.extra);
  if (st && st->xcv && st->monitor->m2->pfnXcvClosePort) st->monitor->m2->pfnXcvClosePort(st->xcv);
  h.extra.reset();
}

// TRUE means that the monitor was called, not that it succeeded: its result is in *status. If it
// returns ERROR_INSUFFICIENT_BUFFER, the caller sees TRUE, that code in *status and the monitor's
// size in *needed.
BOOL XcvDataCore(HANDLE h, LPCWSTR data, PBYTE in, DWORD cbIn, PBYTE out, DWORD cbOut, PDWORD needed, PDWORD status) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  if (s->type != HandleType::XcvMonitor && s->type != HandleType::XcvPort) return Fail(ERROR_INVALID_HANDLE);
  // A null buffer is accepted when its size is 0; null with a size of 4 is refused.
  if (!data || !needed || !status || (!in && cbIn) || (!out && cbOut)) return Fail(ERROR_INVALID_PARAMETER);
  auto st = std::static_pointer_cast<XcvState>(s->extra);
  if (!st->monitor->m2->pfnXcvDataPort) return Fail(ERROR_NOT_SUPPORTED);
  *needed = 0;
  *status = st->monitor->m2->pfnXcvDataPort(st->xcv, data, in, cbIn, out, cbOut, needed);
  return TRUE;
}

}  // namespace tlspl

using namespace tlspl;

extern "C" {

TL_EXPORT BOOL WINAPI EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                                 LPDWORD pcReturned) {
  // A nonzero result ends the call with that code before any argument is looked at.
  if (DWORD e = tl::spool::EnumFault("EnumPorts")) return Fail(e);
  return EnumPortsCore<char16_t>(W(pName), Level, pPorts, cbBuf, pcbNeeded, pcReturned);
}

TL_EXPORT BOOL WINAPI EnumPortsA(LPSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                                 LPDWORD pcReturned) {
  if (DWORD e = tl::spool::EnumFault("EnumPorts")) return Fail(e);
  u16string server;
  if (!ArgA(pName, &server)) return FALSE;
  return EnumPortsCore<char>(server, Level, pPorts, cbBuf, pcbNeeded, pcReturned);
}

TL_EXPORT BOOL WINAPI EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitors, DWORD cbBuf, LPDWORD pcbNeeded,
                                    LPDWORD pcReturned) {
  return EnumMonitorsCore<char16_t>(W(pName), Level, pMonitors, cbBuf, pcbNeeded, pcReturned);
}

TL_EXPORT BOOL WINAPI EnumMonitorsA(LPSTR pName, DWORD Level, LPBYTE pMonitors, DWORD cbBuf, LPDWORD pcbNeeded,
                                    LPDWORD pcReturned) {
  u16string server;
  if (!ArgA(pName, &server)) return FALSE;
  return EnumMonitorsCore<char>(server, Level, pMonitors, cbBuf, pcbNeeded, pcReturned);
}

TL_EXPORT BOOL WINAPI AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) {
  tl::ChangeCall change("AddMonitorW", tl::spool::RecordNameW(pMonitors, 0));
  auto* i = reinterpret_cast<MONITOR_INFO_2W*>(pMonitors);
  // With a null record the three strings stay empty and the last argument tells AddMonitorCore so.
  u16string f[3];
  if (i) f[0] = W(i->pName), f[1] = W(i->pEnvironment), f[2] = W(i->pDLLName);
  return AddMonitorCore(W(pName), Level, f, i != nullptr);
}

TL_EXPORT BOOL WINAPI AddMonitorA(LPSTR pName, DWORD Level, LPBYTE pMonitors) {
  tl::ChangeCall change("AddMonitorA", tl::spool::RecordNameA(pMonitors, 0));
  auto* i = reinterpret_cast<MONITOR_INFO_2A*>(pMonitors);
  u16string server, f[3];
  if (!ArgA(pName, &server)) return FALSE;
  // The order of conversion matches the order AddMonitorCore reads: name, environment, library.
  if (i && (!ArgA(i->pName, &f[0]) || !ArgA(i->pEnvironment, &f[1]) || !ArgA(i->pDLLName, &f[2]))) return FALSE;
  return AddMonitorCore(server, Level, f, i != nullptr);
}

TL_EXPORT BOOL WINAPI DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName) {
  tl::ChangeCall change("DeleteMonitorW", tl::spool::TextOf(pMonitorName));
  return DeleteMonitorCore(W(pName), W(pEnvironment), W(pMonitorName));
}

TL_EXPORT BOOL WINAPI DeleteMonitorA(LPSTR pName, LPSTR pEnvironment, LPSTR pMonitorName) {
  tl::ChangeCall change("DeleteMonitorA", tl::spool::TextOf(pMonitorName));
  u16string server, env, name;
  if (!ArgA(pName, &server) || !ArgA(pEnvironment, &env) || !ArgA(pMonitorName, &name)) return FALSE;
  return DeleteMonitorCore(server, env, name);
}

TL_EXPORT BOOL WINAPI DeletePortW(LPWSTR pName, HWND hWnd, LPWSTR pPortName) {
  tl::ChangeCall change("DeletePortW", tl::spool::TextOf(pPortName));
  return DeletePortCore(W(pName), hWnd, W(pPortName));
}

TL_EXPORT BOOL WINAPI DeletePortA(LPSTR pName, HWND hWnd, LPSTR pPortName) {
  tl::ChangeCall change("DeletePortA", tl::spool::TextOf(pPortName));
  u16string server, port;
  if (!ArgA(pName, &server) || !ArgA(pPortName, &port)) return FALSE;
  return DeletePortCore(server, hWnd, port);
}

TL_EXPORT BOOL WINAPI XcvDataW(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
                               DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus) {
  tl::ChangeCall change("XcvDataW", tl::spool::TextOf(pszDataName));
  return XcvDataCore(hXcv, pszDataName, pInputData, cbInputData, pOutputData, cbOutputData, pcbOutputNeeded, pdwStatus);
}

}  // extern "C"
