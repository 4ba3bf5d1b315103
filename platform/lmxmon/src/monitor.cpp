// tlmon's entry points: InitializePrintMonitor2 (Windows NT: a MONITOR2 table
// and a monitor handle), InitializeMonitorEx (Windows 9x: the MONITOR table)
// and ShutdownPortMonitor. Monitor and port handles are numbers of the
// process's handle table; every call checks the handle it is given.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/handles.h"
#include "tlmon.h"
#include "tlmon_internal.h"
#include "win/exports.h"

namespace tlmon {

namespace {

// What a monitor or port handle names in the handle table.
class Token : public tl::KObject {
 public:
  // A token carries no data. Its address is what counts: StillOurs compares the object found under
  // a number with the one stored beside it, so NewHandle makes a fresh token for each handle.
  Token() : KObject(tl::ObjKind::Other) {}
};

// Held by shared_ptr, so a call that has found the monitor can go on reading `place` after a
// shutdown on another thread has taken it out of the map.
struct Monitor {
  tl::KObjectPtr token;  // what the handle names while it is ours
  MonitorPlace place;
  bool win9x = false;
  // Raised by InitializeMonitorEx and lowered by ShutdownMonitor, both under State::mu. It stays 0
  // for a Windows NT monitor, which ends at its first shutdown.
  int users = 0;  // Windows 9x: initialisations not yet shut down
};

// A call in progress holds its own reference from FindPort. A ClosePort on another thread
// therefore only takes the port out of the table, and `device` goes when the last such call
// returns.
struct Port {
  tl::KObjectPtr token;
  // The number of the owning monitor, which ClosePortsOf compares to find the ports that end with
  // it.
  HANDLE monitor = nullptr;
  std::unique_ptr<DevicePort> device;
};

// A handle still names our object: one closed with CloseHandle, whose number
// went to another object, does not.
template <class T>
bool StillOurs(HANDLE h, const T& obj) {
  // Compares identity, not content. `obj` keeps its token alive, so no other object can have the
  // same address, and a number that was freed or reused gives a different pointer here.
  return tl::LookupHandle(h) == obj->token;
}

template <class T>
void FreeIfOurs(HANDLE h, const T& obj) {
  if (StillOurs(h, obj)) tl::FreeHandle(h);
}

// `mu` guards both maps, `win9x`, the user counts and the map behind Xcvs(). It is not recursive,
// so FindMonitor, FindPort and ClosePortsOf, which lock it themselves, must be called without it.
struct State {
  std::mutex mu;
  std::map<HANDLE, std::shared_ptr<Monitor>> monitors;
  std::map<HANDLE, std::shared_ptr<Port>> ports;
  // Non-null only while the same handle is a key of `monitors`. Both change under one lock, and
  // InitializeMonitorEx relies on that when it indexes the map with this value.
  HANDLE win9x = nullptr;  // the one monitor of the Windows 9x table

  // Every port still open when the module goes away is closed with it.
  ~State() {
    std::map<HANDLE, std::shared_ptr<Port>> left;
    {
      std::lock_guard<std::mutex> g(mu);
      // The ports are moved out so that their devices close after the lock is released: closing
      // one joins its event thread.
      left.swap(ports);
      for (auto& [h, m] : monitors) FreeIfOurs(h, m);
      monitors.clear();
    }
    for (auto& [h, p] : left) FreeIfOurs(h, p);
    left.clear();
  }
};

State& S() {
  static State s;
  return s;
}

BOOL Fail(DWORD err) {
  SetLastError(err);
  return FALSE;
}

// Fills `*token` even when no handle can be allocated; callers test the returned handle for null
// and let the token go with its owner.
HANDLE NewHandle(tl::KObjectPtr* token) {
  *token = std::make_shared<Token>();
  return tl::AllocHandle(*token);
}

// Null for an unknown number and for one that no longer names our object. Unlike FindPort it
// leaves the last error alone, so callers set it themselves.
std::shared_ptr<Monitor> FindMonitor(HANDLE h) {
  std::lock_guard<std::mutex> g(S().mu);
  auto it = S().monitors.find(h);
  return it == S().monitors.end() || !StillOurs(h, it->second) ? nullptr : it->second;
}

std::shared_ptr<Port> FindPort(HANDLE h) {
  std::lock_guard<std::mutex> g(S().mu);
  auto it = S().ports.find(h);
  if (it == S().ports.end() || !StillOurs(h, it->second)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

// Removes the ports of a monitor (all of them for nullptr) and closes them
// outside the lock: a port's close joins its event thread.
void ClosePortsOf(HANDLE monitor) {
  std::vector<std::shared_ptr<Port>> closing;
  {
    std::lock_guard<std::mutex> g(S().mu);
    for (auto it = S().ports.begin(); it != S().ports.end();) {
      if (it->second->monitor == monitor) {
        closing.push_back(it->second);
        // The number is given up under the lock together with the map entry, while `closing` keeps
        // the port itself alive until the lock is gone.
        FreeIfOurs(it->first, it->second);
        it = S().ports.erase(it);
      } else {
        ++it;
      }
    }
  }
  closing.clear();
}

// Does the slow work, resolving the name and opening the device, without the lock, and publishes
// the port last. On an early return the local `port` closes whatever was opened.
BOOL OpenPortOf(HANDLE monitor, const std::string& name, PHANDLE pHandle) {
  std::shared_ptr<Monitor> m = FindMonitor(monitor);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  if (!ValidPortName(name)) return Fail(ERROR_INVALID_NAME);
  std::string path;
  DWORD r = ResolvePort(m->place, name, &path);
  if (r != ERROR_SUCCESS) return Fail(r);
  auto port = std::make_shared<Port>();
  port->monitor = monitor;
  port->device = std::make_unique<DevicePort>(path);
  r = port->device->Open();
  if (r != ERROR_SUCCESS) return Fail(r);
  HANDLE h = NewHandle(&port->token);
  if (!h) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  {
    std::lock_guard<std::mutex> g(S().mu);
    // ShutdownMonitor erases the monitor under this lock before it collects the ports. A port is
    // thus either in the map in time to be collected, or refused here; none outlives its monitor
    // unnoticed.
    if (!S().monitors.count(monitor)) {  // shut down meanwhile
      tl::FreeHandle(h);
      return Fail(ERROR_INVALID_HANDLE);
    }
    S().ports[h] = port;
  }
  *pHandle = h;
  return TRUE;
}

// ---- port functions shared by both tables ----

BOOL WINAPI StartDocPortAny(HANDLE hPort, DWORD Level) {
  // The handle is checked before the level, so a bad handle with a bad level answers
  // ERROR_INVALID_HANDLE. Nothing is recorded: a document's start and end leave the port's state
  // as it was.
  if (!FindPort(hPort)) return FALSE;
  if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
  return TRUE;
}

BOOL WINAPI WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  std::shared_ptr<Port> p = FindPort(hPort);
  if (!p) return FALSE;
  // A null buffer is accepted only with a count of 0; the place for the count is required in
  // either case.
  if (!pcbWritten || (!pBuffer && cbBuf)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD r = p->device->Write(pBuffer, cbBuf, pcbWritten);
  return r == ERROR_SUCCESS ? TRUE : Fail(r);
}

BOOL WINAPI ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
  std::shared_ptr<Port> p = FindPort(hPort);
  if (!p) return FALSE;
  if (!pcbRead || (!pBuffer && cbBuffer)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD r = p->device->Read(pBuffer, cbBuffer, pcbRead);
  return r == ERROR_SUCCESS ? TRUE : Fail(r);
}

BOOL WINAPI EndDocPort(HANDLE hPort) { return FindPort(hPort) ? TRUE : FALSE; }

BOOL WINAPI ClosePort(HANDLE hPort) {
  // Declared outside the locked block so that it is released after the lock. If it is the last
  // reference, the device closes then, and its thread can be joined without holding up other
  // calls.
  std::shared_ptr<Port> p;
  {
    std::lock_guard<std::mutex> g(S().mu);
    auto it = S().ports.find(hPort);
    if (it == S().ports.end() || !StillOurs(hPort, it->second)) return Fail(ERROR_INVALID_HANDLE);
    p = it->second;
    S().ports.erase(it);
    tl::FreeHandle(hPort);
  }
  return TRUE;  // the last reference closes the device links
}

BOOL WINAPI SetPortTimeOuts(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved) {
  std::shared_ptr<Port> p = FindPort(hPort);
  if (!p) return FALSE;
  if (!lpCTO || reserved) return Fail(ERROR_INVALID_PARAMETER);
  p->device->SetTimeouts(*lpCTO);
  return TRUE;
}

// The device's private control codes. No value names are served.
BOOL GetDataAny(HANDLE hPort, DWORD ControlID, const void* pValueName, BYTE* in, DWORD cbIn, BYTE* out, DWORD cbOut,
                LPDWORD pcbReturned) {
  std::shared_ptr<Port> p = FindPort(hPort);
  if (!p) return FALSE;
  // A null buffer must come with size 0, in both directions. The codes below can then take a
  // non-zero size as proof that there is a buffer.
  if (!pcbReturned || pValueName || (!in && cbIn) || (!out && cbOut)) return Fail(ERROR_INVALID_PARAMETER);
  *pcbReturned = 0;
  DWORD r;
  switch (ControlID) {
    case MONCTL_DEVICE_ID:
      r = p->device->DeviceId(out, cbOut, pcbReturned);
      break;
    case MONCTL_RESET:
      // A reset has no data to return, so a caller's output buffer is cleared rather than left
      // with its old bytes; the returned count stays 0.
      if (out) memset(out, 0, cbOut);
      r = p->device->Reset();
      break;
    case MONCTL_TRANSFER:
      // The gathered request comes in the output buffer; the reply goes to
      // the input buffer, the read entry's own. No input buffer: a write only.
      r = p->device->Transfer(out, cbOut, in, cbIn, pcbReturned);
      break;
    case MONCTL_REGISTER_EVENT: {
      if (!in || cbIn != sizeof(MONCTL_EVENT_REGISTRATION)) return Fail(ERROR_INVALID_PARAMETER);
      MONCTL_EVENT_REGISTRATION reg;
      // Copied out because the caller's bytes need not be aligned for the structure.
      memcpy(&reg, in, sizeof reg);
      // The record carries the event handle as an integer, which is widened to pointer size
      // without sign extension.
      HANDLE ev = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(reg.ClientEvent));
      r = p->device->RegisterEvents(ev, reg.BufferSize, reg.Buffer);
      break;
    }
    case MONCTL_UNREGISTER_EVENT:
      r = p->device->UnregisterEvents();
      break;
    default:
      r = ERROR_NOT_SUPPORTED;
      break;
  }
  return r == ERROR_SUCCESS ? TRUE : Fail(r);
}

// ---- Windows NT table ----

BOOL WINAPI OpenPortW(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle) {
  if (!pHandle) return Fail(ERROR_INVALID_PARAMETER);
  *pHandle = nullptr;
  // Checked ahead of the name so that a bad monitor handle is reported even when the name is null
  // as well. OpenPortOf looks the monitor up again, since it may be shut down in between.
  if (!FindMonitor(hMonitor)) return Fail(ERROR_INVALID_HANDLE);
  if (!pName) return Fail(ERROR_INVALID_PARAMETER);
  int len = 0;
  while (len <= 255 && pName[len]) ++len;
  // The count stops at 256, so an unterminated or overlong name is read no further than its 256th
  // unit and is refused here.
  if (len == 0 || len > 255) return Fail(ERROR_INVALID_NAME);
  char name[1024];
  // At most 255 units are converted. Even at four bytes each that is 1020, within the 1023
  // offered. The length is explicit, so no terminator is written and `n` is the exact size of the
  // name.
  int n = WideCharToMultiByte(CP_ACP, 0, pName, len, name, sizeof name - 1, nullptr, nullptr);
  if (n <= 0) return Fail(ERROR_INVALID_NAME);
  return OpenPortOf(hMonitor, std::string(name, static_cast<size_t>(n)), pHandle);
}

BOOL WINAPI StartDocPortW(HANDLE hPort, LPWSTR, DWORD, DWORD Level, LPBYTE) { return StartDocPortAny(hPort, Level); }

BOOL WINAPI GetPrinterDataFromPortW(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                    DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned) {
  return GetDataAny(hPort, ControlID, pValueName, reinterpret_cast<BYTE*>(lpInBuffer), cbInBuffer,
                    reinterpret_cast<BYTE*>(lpOutBuffer), cbOutBuffer, lpcbReturned);
}

void ShutdownMonitor(HANDLE hMonitor);

VOID WINAPI ShutdownW(HANDLE hMonitor) { ShutdownMonitor(hMonitor); }

// ---- ports added and removed through the spooler ----

// A transceiver handle: the monitor's registry place and the access granted.
struct Xcv {
  tl::KObjectPtr token;
  MonitorPlace place;
  ACCESS_MASK access = 0;
};

// Every use needs State::mu. The map is on the heap and is not destroyed with the module's static
// objects.
std::map<HANDLE, std::shared_ptr<Xcv>>& Xcvs() {
  static auto* m = new std::map<HANDLE, std::shared_ptr<Xcv>>;
  return *m;
}

// The key under which the monitor keeps its "Ports": the one the spooler
// gave, the 9x root, or the first monitor key naming this module.
DWORD OpenMonitorKey(const MonitorPlace& place, HKEY* key, bool* own) {
  *own = false;
  if (place.root) {
    *key = place.root;
    return ERROR_SUCCESS;
  }
  std::vector<std::string> keys;
  if (place.keyPath.empty())
    keys = OwnMonitorKeyPaths();
  else
    keys.push_back(place.keyPath);
  // The first key that opens wins. With no path, or none that opens, the result is
  // ERROR_INVALID_HANDLE and `own` stays false. Callers close the key only when `own` is true,
  // because a root from the spooler is borrowed.
  for (const std::string& k : keys)
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, k.c_str(), 0, KEY_ALL_ACCESS, key) == ERROR_SUCCESS) {
      *own = true;
      return ERROR_SUCCESS;
    }
  return ERROR_INVALID_HANDLE;
}

// Adds or removes the subkey Ports\<name>; a Win32 error.
DWORD ChangePort(const MonitorPlace& place, const std::string& name, bool add) {
  // "." and ".." are refused on top of ValidPortName's rules, since the name becomes the last part
  // of a registry path.
  if (!ValidPortName(name) || name == "." || name == "..") return ERROR_INVALID_PARAMETER;
  HKEY mon;
  bool own;
  DWORD r = OpenMonitorKey(place, &mon, &own);
  if (r != ERROR_SUCCESS) return r;
  std::string sub = "Ports\\" + name;
  HKEY k;
  // Creating a key that exists would simply open it and succeed, so existence is tested first to
  // tell ERROR_ALREADY_EXISTS from a new port, and ERROR_UNKNOWN_PORT from a failed delete.
  bool exists = RegOpenKeyExA(mon, sub.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS;
  if (exists) RegCloseKey(k);
  if (add) {
    if (exists) {
      r = ERROR_ALREADY_EXISTS;
    } else if (RegCreateKeyExA(mon, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
               ERROR_SUCCESS) {
      RegCloseKey(k);
    } else {
      r = ERROR_CANTWRITE;
    }
  } else {
    r = !exists ? ERROR_UNKNOWN_PORT : static_cast<DWORD>(RegDeleteKeyA(mon, sub.c_str()));
  }
  if (own) RegCloseKey(mon);
  return r;
}

// A port name given as UTF-16 with its terminator, its size in bytes.
bool PortNameFromWide(const BYTE* in, DWORD cb, std::string* name) {
  // The smallest input is one character and its terminator, 4 bytes; the largest is 255 characters
  // and a terminator, 512 bytes.
  if (!in || cb < 4 || cb % 2 || cb > 512) return false;
  size_t n = cb / 2;
  std::u16string w(n, u'\0');
  memcpy(w.data(), in, cb);
  // The first zero must be the last unit. "LPT" arrives as 8 bytes, so n is 4 and the zero must be
  // found at index 3; a zero earlier would hide text behind it.
  if (w[n - 1] != 0 || w.find(u'\0') != n - 1) return false;
  char buf[1024];
  int len = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(w.data()), static_cast<int>(n - 1), buf,
                                sizeof buf - 1, nullptr, nullptr);
  if (len <= 0) return false;
  name->assign(buf, static_cast<size_t>(len));
  return true;
}

BOOL WINAPI XcvOpenPortW(HANDLE hMonitor, LPCWSTR, DWORD GrantedAccess, PHANDLE phXcv) {
  if (!phXcv) return Fail(ERROR_INVALID_PARAMETER);
  *phXcv = nullptr;
  std::shared_ptr<Monitor> m = FindMonitor(hMonitor);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  auto x = std::make_shared<Xcv>();
  x->place = m->place;
  // The granted access is only stored here; XcvDataPortW tests it when a change is asked for.
  x->access = GrantedAccess;
  HANDLE h = NewHandle(&x->token);
  if (!h) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::lock_guard<std::mutex> g(S().mu);
  Xcvs()[h] = x;
  *phXcv = h;
  return TRUE;
}

DWORD WINAPI XcvDataPortW(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE, DWORD,
                          PDWORD pcbOutputNeeded) {
  std::shared_ptr<Xcv> x;
  {
    std::lock_guard<std::mutex> g(S().mu);
    auto it = Xcvs().find(hXcv);
    if (it == Xcvs().end() || !StillOurs(hXcv, it->second)) return ERROR_INVALID_HANDLE;
    // This reference keeps the place and the access readable after the lock is released, even if
    // the handle is closed meanwhile. The registry work below then runs unlocked.
    x = it->second;
  }
  if (pcbOutputNeeded) *pcbOutputNeeded = 0;
  if (!pszDataName) return ERROR_INVALID_PARAMETER;
  std::u16string cmd;
  // Copying stops at 64 units. A name cut there cannot equal either command, as both are far
  // shorter.
  for (const WCHAR* p = pszDataName; *p && cmd.size() < 64; ++p) cmd.push_back(*p);
  bool add = cmd == u"AddPort", del = cmd == u"DeletePort";
  if (!add && !del) return ERROR_INVALID_PARAMETER;
  // Returned directly, as are the other errors of this function: its result is the error code, and
  // the last error is not set.
  if (!(x->access & SERVER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
  std::string name;
  if (!PortNameFromWide(pInputData, cbInputData, &name)) return ERROR_INVALID_PARAMETER;
  return ChangePort(x->place, name, add);
}

BOOL WINAPI XcvClosePortW(HANDLE hXcv) {
  std::lock_guard<std::mutex> g(S().mu);
  auto it = Xcvs().find(hXcv);
  if (it == Xcvs().end() || !StillOurs(hXcv, it->second)) return Fail(ERROR_INVALID_HANDLE);
  tl::FreeHandle(hXcv);
  Xcvs().erase(it);
  return TRUE;
}

BOOL WINAPI DeletePortW(HANDLE hMonitor, LPWSTR, HWND, LPWSTR pPortName) {
  std::shared_ptr<Monitor> m = FindMonitor(hMonitor);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  if (!pPortName) return Fail(ERROR_INVALID_PARAMETER);
  size_t n = 0;
  while (n <= 255 && pPortName[n]) ++n;
  std::string name;
  // The size includes the terminator. An empty name gives 2 bytes and one of 256 or more units
  // gives 514, so both fail the 4 to 512 range before anything is copied.
  if (!PortNameFromWide(reinterpret_cast<const BYTE*>(pPortName), static_cast<DWORD>((n + 1) * 2), &name))
    return Fail(ERROR_INVALID_PARAMETER);
  DWORD r = ChangePort(m->place, name, false);
  return r == ERROR_SUCCESS ? TRUE : Fail(r);
}

MONITOR2 MakeMonitor2() {
  // Value-initialised, so an entry that is not assigned below stays null.
  MONITOR2 m = {};
  m.cbSize = sizeof(MONITOR2);
  m.pfnOpenPort = OpenPortW;
  m.pfnStartDocPort = StartDocPortW;
  m.pfnWritePort = WritePort;
  m.pfnReadPort = ReadPort;
  m.pfnEndDocPort = EndDocPort;
  m.pfnClosePort = ClosePort;
  m.pfnGetPrinterDataFromPort = GetPrinterDataFromPortW;
  m.pfnSetPortTimeOuts = SetPortTimeOuts;
  m.pfnShutdown = ShutdownW;
  m.pfnXcvOpenPort = XcvOpenPortW;
  m.pfnXcvDataPort = XcvDataPortW;
  m.pfnXcvClosePort = XcvClosePortW;
  m.pfnDeletePort = DeletePortW;
  return m;
}

// One table serves every initialisation; the monitor handle passed to its functions tells them
// apart.
MONITOR2 g_monitor2 = MakeMonitor2();

// ---- Windows 9x table ----

BOOL WINAPI OpenPortA(LPSTR pName, PHANDLE pHandle) {
  if (!pHandle) return Fail(ERROR_INVALID_PARAMETER);
  *pHandle = nullptr;
  HANDLE monitor;
  {
    std::lock_guard<std::mutex> g(S().mu);
    monitor = S().win9x;
  }
  if (!monitor) return Fail(ERROR_INVALID_HANDLE);
  if (!pName) return Fail(ERROR_INVALID_PARAMETER);
  size_t len = strnlen(pName, 256);
  if (len == 0 || len > 255) return Fail(ERROR_INVALID_NAME);
  return OpenPortOf(monitor, std::string(pName, len), pHandle);
}

BOOL WINAPI StartDocPortA(HANDLE hPort, LPSTR, DWORD, DWORD Level, LPBYTE) { return StartDocPortAny(hPort, Level); }

BOOL WINAPI GetPrinterDataFromPortA(HANDLE hPort, DWORD ControlID, LPSTR pValueName, LPSTR lpInBuffer, DWORD cbInBuffer,
                                    LPSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned) {
  return GetDataAny(hPort, ControlID, pValueName, reinterpret_cast<BYTE*>(lpInBuffer), cbInBuffer,
                    reinterpret_cast<BYTE*>(lpOutBuffer), cbOutBuffer, lpcbReturned);
}

BOOL WINAPI DeletePortA(LPSTR pName, HWND hWnd, LPSTR pPortName);

MONITOR MakeMonitor9x() {
  MONITOR m = {};
  m.pfnOpenPort = OpenPortA;
  m.pfnStartDocPort = StartDocPortA;
  m.pfnWritePort = WritePort;
  m.pfnReadPort = ReadPort;
  m.pfnEndDocPort = EndDocPort;
  m.pfnClosePort = ClosePort;
  m.pfnGetPrinterDataFromPort = GetPrinterDataFromPortA;
  m.pfnSetPortTimeOuts = SetPortTimeOuts;
  m.pfnDeletePort = DeletePortA;
  return m;
}

const MONITOR g_monitor9x = MakeMonitor9x();

BOOL WINAPI DeletePortA(LPSTR, HWND, LPSTR pPortName) {
  HANDLE monitor;
  {
    std::lock_guard<std::mutex> g(S().mu);
    monitor = S().win9x;
  }
  // FindMonitor takes the lock itself, so the block above has to end before this call.
  std::shared_ptr<Monitor> m = monitor ? FindMonitor(monitor) : nullptr;
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  if (!pPortName) return Fail(ERROR_INVALID_PARAMETER);
  // A name longer than 255 bytes is passed on as 256, which is still too long for ValidPortName,
  // instead of being cut to a different valid name.
  DWORD r = ChangePort(m->place, std::string(pPortName, strnlen(pPortName, 256)), false);
  return r == ERROR_SUCCESS ? TRUE : Fail(r);
}

// A Windows NT monitor handle ends with its ports; the Windows 9x monitor
// (handle NULL) with the last of its initialisations.
void ShutdownMonitor(HANDLE hMonitor) {
  HANDLE gone = nullptr;
  std::shared_ptr<Monitor> m;
  {
    std::lock_guard<std::mutex> g(S().mu);
    HANDLE h = hMonitor ? hMonitor : S().win9x;
    auto it = h ? S().monitors.find(h) : S().monitors.end();
    if (it == S().monitors.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return;
    }
    // With two users the first shutdown lowers the count to 1 and returns, leaving ports and
    // handle in place; the second reaches 0 and goes on.
    if (it->second->win9x && --it->second->users > 0) return;
    if (it->second->win9x) S().win9x = nullptr;
    m = it->second;
    // Erased before the ports are collected, which is what the check at the end of OpenPortOf
    // depends on.
    S().monitors.erase(it);
    gone = h;
  }
  ClosePortsOf(gone);
  // Freed after the ports are gone. Were the number free earlier, a new monitor could receive it
  // and have its ports taken for the old one's.
  FreeIfOurs(gone, m);
}

}  // namespace

}  // namespace tlmon

using namespace tlmon;

TL_EXPORT LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor) {
  // The record's size on the 32-bit platform is 24; ours holds native pointers.
  if (!pMonitorInit || !phMonitor || pMonitorInit->cbSize < 24) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto m = std::make_shared<Monitor>();
  // A record of at least 24 bytes but shorter than the native one is accepted without reading its
  // root; the ports are then looked up under the keys that name this module.
  if (pMonitorInit->cbSize >= sizeof(MONITORINIT)) m->place.root = pMonitorInit->hckRegistryRoot;
  HANDLE h = NewHandle(&m->token);
  if (!h) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(S().mu);
    S().monitors[h] = m;
  }
  *phMonitor = h;
  return &g_monitor2;
}

TL_EXPORT BOOL WINAPI InitializeMonitorEx(LPSTR pRegistryRoot, LPMONITOREX pMonitor) {
  if (!pMonitor) return Fail(ERROR_INVALID_PARAMETER);
  MonitorPlace place;
  if (pRegistryRoot && *pRegistryRoot) {
    std::string root(pRegistryRoot, strnlen(pRegistryRoot, 1024));
    if (!ValidRegistryRoot(root, &place.keyPath)) return Fail(ERROR_INVALID_PARAMETER);
  }
  {
    std::lock_guard<std::mutex> g(S().mu);
    if (S().win9x) {
      // A further initialisation only adds a user. Its registry root has been validated, but the
      // place set by the first one stays in force.
      ++S().monitors[S().win9x]->users;
    } else {
      auto m = std::make_shared<Monitor>();
      HANDLE h = NewHandle(&m->token);
      if (!h) return Fail(ERROR_NOT_ENOUGH_MEMORY);
      m->place = place;
      m->win9x = true;
      m->users = 1;
      S().monitors[h] = m;
      S().win9x = h;
    }
  }
  pMonitor->dwMonitorSize = sizeof(MONITOR);
  pMonitor->Monitor = g_monitor9x;
  return TRUE;
}

TL_EXPORT VOID WINAPI ShutdownPortMonitor(HANDLE hMonitor) { ShutdownMonitor(hMonitor); }
