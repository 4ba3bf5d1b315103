// The exports of the transport and the port table through which one port
// name opened twice shares one port object. The table's lock covers the
// table only: each port's calls run under a lock of their own, so a device
// that does not answer delays no other port, close, open or shutdown of the
// process longer than its own request's time-outs.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ports.h"
#include "win/exports.h"
#include "zysrvc.h"

namespace zt {

namespace {

#if defined(ZYTRANS_FAX_BUILD)
constexpr bool kFax = true;
#else
constexpr bool kFax = false;
#endif

struct PortUse;

struct PortEntry {
  WORD refCount;
  char portName[ZYTRANS_PORT_NAME_SIZE];
  char modelName[ZYTRANS_MODEL_NAME_SIZE];
  WORD deviceType;
  ZyTransPortBase* port;
  WORD reserved;
  ZYTRANS_HANDLE handle;  // what the callers hold for the port
  PortUse* use;
};

// The calls of one port object: they run one at a time under `calls` (the
// port keeps one file handle and one pair of completion records), outside
// the table's lock, so that a device that does not answer holds up its own
// port only, for its request's time-outs, and no other port of the process.
struct PortUse {
  ZyTransPortBase* port = nullptr;
  std::mutex calls;
  int users = 0;        // callers past the table lookup (guarded by g_mu)
  bool closed = false;  // set under `calls` by the last close or shutdown
};

// The lock covers the table, the registrations, the names being opened and
// the users counts; it is never held while a port talks to its device.
std::mutex g_mu;
std::condition_variable g_changed;  // a user left, or an open ended
std::vector<PortEntry*>* g_table = nullptr;
// Scanner build's registrations, by the handle the client holds.
std::map<ZYTRANS_EVENT_HANDLE, ZyTransPortBase*>* g_events = nullptr;
std::set<std::string>* g_opening = nullptr;  // port names whose first open runs

// Port and event handles are numbers of a range of their own, counted up and
// never given while another port or registration holds them, so that a
// handle that has been closed names nothing for the next 2^30 opens of the
// process, rather than whichever port took its place.
constexpr uintptr_t kHandleTag = 0x40000000u, kHandleMask = 0x3FFFFFFFu;
uintptr_t g_lastHandle = 0;
bool g_handlesWrapped = false;

bool HandleInUse(ZYTRANS_HANDLE h) {
  if (g_events && g_events->count(h)) return true;
  if (g_table)
    for (PortEntry* e : *g_table)
      if (e->handle == h) return true;
  return false;
}

ZYTRANS_HANDLE NewHandle() {
  for (;;) {
    g_lastHandle = (g_lastHandle + 1) & kHandleMask;
    if (g_lastHandle == 0) {
      g_handlesWrapped = true;
      continue;
    }
    auto h = reinterpret_cast<ZYTRANS_HANDLE>(kHandleTag | g_lastHandle);
    if (!HandleInUse(h)) return h;
  }
}

// A handle this process gave out once (and that may be closed since).
bool GivenBefore(ZYTRANS_HANDLE h) {
  auto v = reinterpret_cast<uintptr_t>(h);
  uintptr_t n = v & kHandleMask;
  return (v & ~kHandleMask) == kHandleTag && n != 0 && (g_handlesWrapped || n <= g_lastHandle);
}

// A test's probe of how a close and a call in flight meet: called with 1 when
// a call has ended, before its caller leaves the port, and with 2 when a close
// is about to wait for the callers still on the port (g_mu held).
std::atomic<void (*)(int)> g_testPoint{nullptr};

bool IsUsbName(const char* name) { return kFax ? IsUsbPortNameFax(name) : IsUsbPortNameScan(name); }

bool EnsureTable() {
  if (!g_table) g_table = new (std::nothrow) std::vector<PortEntry*>();
  if (!g_events) g_events = new (std::nothrow) std::map<ZYTRANS_EVENT_HANDLE, ZyTransPortBase*>();
  if (!g_opening) g_opening = new (std::nothrow) std::set<std::string>();
  return g_table && g_events && g_opening;
}

PortEntry* FindByName(const char* name) {
  if (!g_table) return nullptr;
  for (PortEntry* e : *g_table)
    if (strcmp(e->portName, name) == 0) return e;
  return nullptr;
}

PortEntry* FindByHandle(const void* handle) {
  if (!g_table || !handle) return nullptr;
  for (PortEntry* e : *g_table)
    if (e->handle == handle) return e;
  return nullptr;
}

void RemoveEntry(PortEntry* e) {
  g_table->erase(std::remove(g_table->begin(), g_table->end(), e), g_table->end());
  ZySrvcMemFree(e);
}

// Runs `call` on the port behind an open handle, alone on that port and
// outside the table's lock; 6 for a handle that names no open port.
template <class Call>
WORD CallPort(ZYTRANS_HANDLE h, Call call) {
  PortUse* use;
  {
    std::lock_guard<std::mutex> g(g_mu);
    PortEntry* e = FindByHandle(h);
    if (!e) return ZYTRANS_ERR_INVALID_PARAMETER;
    use = e->use;
    ++use->users;
  }
  WORD r;
  {
    std::lock_guard<std::mutex> c(use->calls);
    r = use->closed ? WORD{ZYTRANS_ERR_INVALID_PARAMETER} : call(use->port);
  }
  if (auto point = g_testPoint.load(std::memory_order_acquire)) point(1);
  std::lock_guard<std::mutex> g(g_mu);
  if (--use->users == 0) g_changed.notify_all();
  return r;
}

// Ends a port taken out of the table: its call in flight ends first (within
// its time-outs), callers still on their way find it closed, and the object
// goes once the last of them has left.
void RetirePort(PortUse* use, bool closePort, WORD* closeResult) {
  {
    std::lock_guard<std::mutex> c(use->calls);
    if (closePort) *closeResult = use->port->ClosePort();
    use->closed = true;
  }
  {
    std::unique_lock<std::mutex> g(g_mu);
    if (auto point = g_testPoint.load(std::memory_order_acquire); point && use->users) point(2);
    g_changed.wait(g, [use] { return use->users == 0; });
  }
  use->port->StopEvents();
  delete use->port;
  delete use;
}

bool SafeText(const char* s, size_t size) { return s && strnlen(s, size) < size; }

// One list of the spooler at level 2, read in two calls.
template <class Info, class Enum>
std::vector<BYTE> SpoolerList(Enum fn, DWORD* returned, DWORD* needed, DWORD* err) {
  *returned = *needed = 0;
  fn(nullptr, 2, nullptr, 0, needed, returned);
  std::vector<BYTE> buf(*needed ? *needed : 1, 0);
  if (!fn(nullptr, 2, buf.data(), static_cast<DWORD>(buf.size()), needed, returned)) {
    *err = GetLastError();
    return {};
  }
  *err = 0;
  return buf;
}

bool LookupMonitor(const char* portName, bool byModel, std::string* foundPort, std::string* library) {
  DWORD returned, needed, err;
  std::vector<BYTE> ports = SpoolerList<PORT_INFO_2A>(EnumPortsA, &returned, &needed, &err);
  if (err) {
    ZTRACE("ZyTrans...GetMonitorFromProt(). EnumPorts(ERROR:%d).\n", static_cast<int>(err));
    return false;
  }
  ZTRACE("ZyTrans...GetMonitorFromProt(). EnumPorts(cbNeeded=%d.dwReturned=%d).\n", static_cast<int>(needed),
         static_cast<int>(returned));
  auto* info = reinterpret_cast<PORT_INFO_2A*>(ports.data());
  std::string monitor;
  bool found = false;
  for (DWORD i = 0; i < returned && !found; ++i) {
    const char* name = info[i].pPortName ? info[i].pPortName : "";
    const char* mon = info[i].pMonitorName ? info[i].pMonitorName : "";
    ZTRACE("ZyTrans...GetMonitorFromProt(). PORT_INFO_2(pPortName=%s.pMonitorName=%s).\n", name, mon);
    if (byModel ? (*portName && strstr(name, portName) != nullptr) : strcmp(name, portName) == 0) {
      found = true;
      monitor = mon;
      if (foundPort) *foundPort = name;
    }
  }
  if (!found) return false;
  if (OsIsWindows98()) {
    HKEY key;
    std::string path = "System\\CurrentControlSet\\Control\\Print\\Monitors\\" + monitor;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
    if (r != ERROR_SUCCESS) {
      ZTRACE("ZyTrans...GetMonitorFromProt(). RegOpenKey(ERROR=%d).\n", static_cast<int>(r));
      return false;
    }
    BYTE buf[257] = {};
    DWORD type = 0, size = 256;
    r = RegQueryValueExA(key, "Driver", nullptr, &type, buf, &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ || size > 256) return false;
    buf[size] = 0;  // a value without a terminator ends at its size
    *library = reinterpret_cast<char*>(buf);
    ZTRACE("ZyTrans...GetMonitorFromProt(). DLLName=%s.\n", library->c_str());
    return !library->empty();
  }
  std::vector<BYTE> mons = SpoolerList<MONITOR_INFO_2A>(EnumMonitorsA, &returned, &needed, &err);
  if (err) {
    ZTRACE("ZyTrans...GetMonitorFromProt(). EnumMonitors(ERROR:%d).\n", static_cast<int>(err));
    return false;
  }
  ZTRACE("ZyTrans...GetMonitorFromProt(). EnumMonitors(cbNeeded=%d.dwReturned=%d).\n", static_cast<int>(needed),
         static_cast<int>(returned));
  auto* m = reinterpret_cast<MONITOR_INFO_2A*>(mons.data());
  for (DWORD i = 0; i < returned; ++i) {
    const char* name = m[i].pName ? m[i].pName : "";
    const char* dll = m[i].pDLLName ? m[i].pDLLName : "";
    ZTRACE("ZyTrans...GetMonitorFromProt(). MONITOR_INFO_2(pMonitorName=%s.pDLLName=%s).\n", name, dll);
    if (monitor == name) {
      ZTRACE("ZyTrans...GetMonitorFromProt(). MONITOR_INFO_2(pDLLName=%s).\n", dll);
      *library = dll;
      return library->size() <= 255 && !library->empty();
    }
  }
  return false;
}

WORD AddEntry(const char* portName, const char* modelName, WORD deviceType, ZyTransPortBase* port,
              ZYTRANS_HANDLE* handle) {
  auto* e = static_cast<PortEntry*>(ZySrvcMemAlloc(0, sizeof(PortEntry)));
  auto* use = new (std::nothrow) PortUse;
  if (!e || !use) {
    if (e) ZySrvcMemFree(e);
    delete use;
    return ZYTRANS_ERR_COULD_NOT_MALLOC;
  }
  e->refCount = 1;
  CopyText(e->portName, sizeof e->portName, portName);
  CopyText(e->modelName, sizeof e->modelName, modelName);
  e->deviceType = deviceType;
  e->port = port;
  e->handle = NewHandle();
  use->port = port;
  e->use = use;
  try {
    g_table->push_back(e);
  } catch (...) {
    ZySrvcMemFree(e);
    delete use;
    return ZYTRANS_ERR_COULD_NOT_MALLOC;
  }
  *handle = e->handle;
  return 0;
}

WORD Share(PortEntry* e, WORD* deviceType, LPSTR modelName, ZYTRANS_HANDLE* port) {
  if (e->refCount == 0xFFFF) return ZYTRANS_ERR_INVALID_PARAMETER;
  *port = e->handle;
  *deviceType = e->deviceType;
  CopyText(modelName, ZYTRANS_MODEL_NAME_SIZE, e->modelName);
  ++e->refCount;
  return 0;
}

// Claims the first open of a port name, or shares the port when the table
// holds it. While another thread runs the first open of the same name, waits
// for it (only that name waits). Returns true when the caller is to open the
// port; else *result holds the answer. g_mu held through `lock`.
bool ClaimOpen(std::unique_lock<std::mutex>& lock, const char* portName, WORD* deviceType, LPSTR modelName,
               ZYTRANS_HANDLE* port, WORD* result) {
  for (;;) {
    if (!EnsureTable()) {
      *result = ZYTRANS_ERR_COULD_NOT_MALLOC;
      return false;
    }
    if (PortEntry* e = FindByName(portName)) {
      *result = Share(e, deviceType, modelName, port);
      return false;
    }
    if (!g_opening->count(portName)) break;
    g_changed.wait(lock);
  }
  try {
    g_opening->insert(portName);
  } catch (...) {
    *result = ZYTRANS_ERR_COULD_NOT_MALLOC;
    return false;
  }
  return true;
}

// Runs the first open of a port claimed by ClaimOpen, outside the table's
// lock, and enters it in the table.
WORD OpenNew(ZyTransPortBase* p, const char* portName, const char* model, WORD* deviceType, LPSTR modelName,
             ZYTRANS_HANDLE* port, DWORD* flag) {
  WORD r = 0;
  if (!p) {
    ZTRACE("ZyTransOpenPort...ZYTRANS_ERR_COULD_NOT_MALLOC return.\n");
    r = ZYTRANS_ERR_COULD_NOT_MALLOC;
  }
  char modelBuf[ZYTRANS_MODEL_NAME_SIZE];
  CopyText(modelBuf, sizeof modelBuf, model);
  if (p) ZTRACE("OpenPort(hp=%x) --> CALL.\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  if (p && p->OpenPort(portName, 0, deviceType, modelBuf, flag) != 0) {
    ZTRACE("ZyTransOpenPort...ZYTRANS_ERR_NOT_OPEN return.\n");
    r = ZYTRANS_ERR_NOT_OPEN;
  }
  ZYTRANS_HANDLE handle = nullptr;
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_opening->erase(portName);
    g_changed.notify_all();
    if (r == 0 && !EnsureTable()) r = ZYTRANS_ERR_COULD_NOT_MALLOC;
    if (r == 0) {
      r = AddEntry(portName, modelBuf, *deviceType, p, &handle);
      if (r != 0)
        ZTRACE("ZyTransOpenPort...RegisterTable(ERROR:%d) return.\n", r);
      else
        ZTRACE("ZyTransOpenPort...Creating PortHandleTable!.(hTp=%x).\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(g_table)));
    }
  }
  if (r != 0) {
    if (p && r != ZYTRANS_ERR_NOT_OPEN) p->ClosePort();
    delete p;
    return r;
  }
  *flag = 1;
  *port = handle;
  return 0;
}

}  // namespace

bool GetMonitorFromProt(const char* portName, std::string* library) {
  return portName && LookupMonitor(portName, false, nullptr, library);
}

bool GetScanPort(const char* modelName, std::string* portName, std::string* library) {
  return modelName && LookupMonitor(modelName, true, portName, library);
}

}  // namespace zt

using namespace zt;

extern "C" {

TL_EXPORT WORD WINAPI ZyTransInitialize(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return EnsureTable() ? 0 : ZYTRANS_ERR_COULD_NOT_MALLOC;
}

TL_EXPORT WORD WINAPI ZyTransShutdown(void) {
  std::vector<PortEntry*> entries;
  std::map<ZYTRANS_EVENT_HANDLE, ZyTransPortBase*> events;
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (g_table) entries.swap(*g_table);
    if (g_events) events.swap(*g_events);
    delete g_table;
    delete g_events;
    g_table = nullptr;
    g_events = nullptr;
    // Opens still running keep their names and enter their ports in a new table.
    if (g_opening && g_opening->empty()) {
      delete g_opening;
      g_opening = nullptr;
    }
  }
  // Every event thread stops before any port goes away; each port's call in
  // flight ends first.
  for (auto& [h, ev] : events) ev->StopEvents();
  std::vector<PortUse*> uses;
  for (PortEntry* e : entries) {
    uses.push_back(e->use);
    ZySrvcMemFree(e);
  }
  for (PortUse* use : uses) {
    std::lock_guard<std::mutex> c(use->calls);
    use->port->StopEvents();
  }
  WORD unused = 0;
  for (PortUse* use : uses) RetirePort(use, false, &unused);
  for (auto& [h, ev] : events) delete ev;
  return 0;
}

TL_EXPORT WORD WINAPI ZyTransOpenPort(LPCSTR portName, DWORD reserved, WORD* deviceType, LPSTR modelName,
                                      ZYTRANS_HANDLE* port, DWORD* flag) {
  if (!portName || !deviceType || !modelName || !port || !flag) return ZYTRANS_ERR_INVALID_PARAMETER;
  if (!SafeText(portName, ZYTRANS_PORT_NAME_SIZE) || !SafeText(modelName, ZYTRANS_MODEL_NAME_SIZE))
    return ZYTRANS_ERR_INVALID_PARAMETER;
  *flag = 0;
  WORD result = 0;
  if (IsUsbName(portName)) {
    {
      std::unique_lock<std::mutex> lock(g_mu);
      if (!ClaimOpen(lock, portName, deviceType, modelName, port, &result)) return result;
    }
    ZTRACE("IsUSB(TRUE).\n");
    return OpenNew(new (std::nothrow) ZyTransUsbPort(kFax), portName, modelName, deviceType, modelName, port, flag);
  }
  {
    // A port already open is shared before the spooler is asked.
    std::lock_guard<std::mutex> g(g_mu);
    if (!EnsureTable()) return ZYTRANS_ERR_COULD_NOT_MALLOC;
    if (PortEntry* e = FindByName(portName)) return Share(e, deviceType, modelName, port);
  }
  std::string library;
  if (!kFax && strcmp(portName, "AUTO") == 0) {
    ZTRACE("IsScanPort(TRUE).\n");
    std::string mapped = MapModelName(modelName, true), found;
    if (!GetScanPort(mapped.c_str(), &found, &library) || found.size() >= ZYTRANS_PORT_NAME_SIZE) {
      ZTRACE("GetMonitorFromProt(FALSE) Invalid PortName(%s).\n", portName);
      return ZYTRANS_ERR_INVALID_PARAMETER;
    }
    ZTRACE("IsScanPort(PortName=%s).\n", found.c_str());
    {
      std::unique_lock<std::mutex> lock(g_mu);
      if (!ClaimOpen(lock, found.c_str(), deviceType, modelName, port, &result)) return result;
    }
    return OpenNew(new (std::nothrow) ZyTransLmxport(library), found.c_str(), mapped.c_str(), deviceType, modelName,
                   port, flag);
  }
  if (!GetMonitorFromProt(portName, &library)) {
    ZTRACE(kFax ? "GetMonitorFromProt(FALSE) Invalid PortName(%s).\n" : "Invalid PortName(%s).\n", portName);
    return ZYTRANS_ERR_INVALID_PARAMETER;
  }
  ZTRACE("IsNetPort(TRUE).\n");
  {
    std::unique_lock<std::mutex> lock(g_mu);
    if (!ClaimOpen(lock, portName, deviceType, modelName, port, &result)) return result;
  }
  return OpenNew(new (std::nothrow) ZyTransLmxport(library), portName, modelName, deviceType, modelName, port, flag);
}

TL_EXPORT WORD WINAPI ZyTransClosePort(ZYTRANS_HANDLE port) {
  PortUse* use = nullptr;
  std::string name;
  {
    std::lock_guard<std::mutex> g(g_mu);
    PortEntry* e = FindByHandle(port);
    // A handle never given answers 0 and changes nothing; one given and
    // closed since is stale: 6, and no other port is touched.
    if (!e) return GivenBefore(port) ? WORD{ZYTRANS_ERR_INVALID_PARAMETER} : WORD{0};
    if (e->refCount > 1) {
      --e->refCount;
      return 0;
    }
    name = e->portName;
  }
  // The last close of a monitor port whose monitor has gone from the
  // spooler's list answers 6 and leaves the port open with its entry: a
  // close once the spooler lists it again (or the shutdown) ends it.
  if (!IsUsbName(name.c_str())) {
    std::string library;
    if (!GetMonitorFromProt(name.c_str(), &library)) {
      ZTRACE("ZyTransClosePort...ZYTRANS_ERR_INVALID_PARAMETER return.\n");
      return ZYTRANS_ERR_INVALID_PARAMETER;
    }
  }
  {
    std::lock_guard<std::mutex> g(g_mu);
    PortEntry* e = FindByHandle(port);
    if (!e) return GivenBefore(port) ? WORD{ZYTRANS_ERR_INVALID_PARAMETER} : WORD{0};  // closed meanwhile
    if (e->refCount > 1) {                                                             // opened again meanwhile
      --e->refCount;
      return 0;
    }
    use = e->use;
    RemoveEntry(e);
  }
  WORD result = 0;
  RetirePort(use, true, &result);
  return result;
}

// For tests only: sets the probe of g_testPoint (nullptr: none).
TL_EXPORT void WINAPI ZyTransSetTestPoint(void (*point)(int)) { g_testPoint.store(point, std::memory_order_release); }

TL_EXPORT WORD WINAPI ZyTransGetDeviceId(ZYTRANS_HANDLE port, BYTE* buffer, DWORD length, DWORD* count) {
  return CallPort(port, [&](ZyTransPortBase* p) { return p->GetDeviceId(buffer, length, count); });
}

TL_EXPORT WORD WINAPI ZyTransDeviceReset(ZYTRANS_HANDLE port) {
  return CallPort(port, [&](ZyTransPortBase* p) { return p->DeviceReset(); });
}

TL_EXPORT WORD WINAPI ZyTransServiceRequest(ZYTRANS_HANDLE port, WORD service, WORD entryType, WORD flags, LPVOID data,
                                            DWORD length, DWORD reserved) {
  return CallPort(
      port, [&](ZyTransPortBase* p) { return p->ServiceRequest(service, entryType, flags, data, length, reserved); });
}

TL_EXPORT WORD WINAPI ZyTransPRBRequest(ZYTRANS_HANDLE port, PRB* prb, DWORD reserved) {
  return CallPort(port, [&](ZyTransPortBase* p) { return p->PRBRequest(prb, reserved); });
}

#if defined(ZYTRANS_FAX_BUILD)

TL_EXPORT WORD WINAPI ZyTransRegisterEvent(ZYTRANS_HANDLE port, HANDLE clientEvent, WORD bufferSize, LPVOID buffer,
                                           DWORD reserved) {
  return CallPort(port,
                  [&](ZyTransPortBase* p) { return p->RegisterEvent(clientEvent, bufferSize, buffer, reserved); });
}

TL_EXPORT WORD WINAPI ZyTransUnregisterEvent(ZYTRANS_HANDLE port) {
  return CallPort(port, [&](ZyTransPortBase* p) { return p->UnregisterEvent(); });
}

#else

TL_EXPORT WORD WINAPI ZyTransRegisterEvent(HANDLE clientEvent, WORD bufferSize, LPVOID buffer,
                                           ZYTRANS_EVENT_HANDLE* event, LPCSTR portName, LPCSTR modelName,
                                           DWORD* flag) {
  if (!event || !flag) return ZYTRANS_ERR_INVALID_PARAMETER;
  *flag = 0;
  if (!portName || !SafeText(portName, 256) || (modelName && !SafeText(modelName, ZYTRANS_MODEL_NAME_SIZE)))
    return ZYTRANS_ERR_INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (!EnsureTable()) return ZYTRANS_ERR_COULD_NOT_MALLOC;
  }
  // The registration opens its own access to the device: outside the lock.
  ZyTransPortBase* obj = nullptr;
  WORD r;
  if (ContainsNoCase(portName, "USB")) {
    auto* ev = new (std::nothrow) ZyTransUsbEvent();
    if (!ev) return ZYTRANS_ERR_COULD_NOT_MALLOC;
    r = ev->Register(clientEvent, bufferSize, buffer, portName, modelName);
    obj = ev;
  } else {
    std::string library, found = portName;
    bool ok;
    if (strcmp(portName, "AUTO") == 0) {
      ok = GetScanPort(MapModelName(modelName ? modelName : "", true).c_str(), &found, &library);
      if (ok) ZTRACE("IsScanPort(TRUE).\n");
    } else {
      ok = GetMonitorFromProt(portName, &library);
      if (ok) ZTRACE("IsNetPort(TRUE).\n");
    }
    if (!ok) {
      ZTRACE("GetMonitorFromProt(FALSE) Invalid PortName(%s).\n", portName);
      return ZYTRANS_ERR_INVALID_PARAMETER;
    }
    auto* ev = new (std::nothrow) ZyTransMonitorEvent(library);
    if (!ev) return ZYTRANS_ERR_COULD_NOT_MALLOC;
    r = ev->Register(clientEvent, bufferSize, buffer, found.c_str());
    obj = ev;
  }
  if (r != 0) {
    delete obj;
    return ZYTRANS_ERR_NOT_OPEN;
  }
  ZYTRANS_EVENT_HANDLE handle = nullptr;
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (EnsureTable()) {
      handle = NewHandle();
      try {
        (*g_events)[handle] = obj;
      } catch (...) {
        handle = nullptr;
      }
    }
  }
  if (!handle) {
    obj->UnregisterEvent();
    delete obj;
    return ZYTRANS_ERR_COULD_NOT_MALLOC;
  }
  *flag = 1;
  *event = handle;
  ZTRACE("ZyTransRegisterEvent...END(hp=%x)\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  return 0;
}

TL_EXPORT WORD WINAPI ZyTransUnregisterEvent(ZYTRANS_EVENT_HANDLE event, LPCSTR portName) {
  ZTRACE("ZyTransUnregisterEvent...ENTER(hEp=%x)\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(event)));
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_events || !g_events->count(event)) return ZYTRANS_ERR_INVALID_PARAMETER;
  }
  if (portName && !ContainsNoCase(portName, "USB") && strcmp(portName, "AUTO") != 0) {
    std::string library;
    if (!GetMonitorFromProt(portName, &library)) return ZYTRANS_ERR_INVALID_PARAMETER;
  }
  ZyTransPortBase* obj = nullptr;
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_events) return ZYTRANS_ERR_INVALID_PARAMETER;  // shut down meanwhile
    auto it = g_events->find(event);
    if (it == g_events->end()) return ZYTRANS_ERR_INVALID_PARAMETER;  // ended meanwhile
    obj = it->second;
    g_events->erase(it);
  }
  obj->UnregisterEvent();
  delete obj;
  ZTRACE("ZyTransUnregisterEvent...EXIT\n");
  return 0;
}

#endif

TL_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"

TL_ORDINAL_TABLE(TL_ORDINAL(110, ZyTransInitialize), TL_ORDINAL(120, ZyTransShutdown), TL_ORDINAL(130, ZyTransOpenPort),
                 TL_ORDINAL(140, ZyTransClosePort), TL_ORDINAL(150, ZyTransGetDeviceId),
                 TL_ORDINAL(160, ZyTransDeviceReset), TL_ORDINAL(170, ZyTransServiceRequest),
                 TL_ORDINAL(180, ZyTransPRBRequest), TL_ORDINAL(190, ZyTransRegisterEvent),
                 TL_ORDINAL(200, ZyTransUnregisterEvent));
