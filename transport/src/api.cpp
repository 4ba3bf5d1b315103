// The exports of the transport and the port table through which one port
// name opened twice shares one port object.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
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

struct PortEntry {
  WORD refCount;
  char portName[ZYTRANS_PORT_NAME_SIZE];
  char modelName[ZYTRANS_MODEL_NAME_SIZE];
  WORD deviceType;
  ZyTransPortBase* port;
  WORD reserved;
};

// The table of the process; the callers serialise, the lock only keeps the
// table sound when they do not.
std::mutex g_mu;
std::vector<PortEntry*>* g_table = nullptr;
std::set<ZyTransPortBase*>* g_events = nullptr;  // scanner build's registrations

bool IsUsbName(const char* name) { return kFax ? IsUsbPortNameFax(name) : IsUsbPortNameScan(name); }

bool EnsureTable() {
  if (!g_table) g_table = new (std::nothrow) std::vector<PortEntry*>();
  if (!g_events) g_events = new (std::nothrow) std::set<ZyTransPortBase*>();
  return g_table && g_events;
}

PortEntry* FindByName(const char* name) {
  if (!g_table) return nullptr;
  for (PortEntry* e : *g_table)
    if (strcmp(e->portName, name) == 0) return e;
  return nullptr;
}

PortEntry* FindByPort(const void* port) {
  if (!g_table || !port) return nullptr;
  for (PortEntry* e : *g_table)
    if (e->port == port) return e;
  return nullptr;
}

void RemoveEntry(PortEntry* e) {
  g_table->erase(std::remove(g_table->begin(), g_table->end(), e), g_table->end());
  ZySrvcMemFree(e);
}

// The port behind a handle that the table holds; null otherwise.
ZyTransPortBase* OpenPortOf(ZYTRANS_HANDLE h) {
  PortEntry* e = FindByPort(h);
  return e ? e->port : nullptr;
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

WORD AddEntry(const char* portName, const char* modelName, WORD deviceType, ZyTransPortBase* port) {
  auto* e = static_cast<PortEntry*>(ZySrvcMemAlloc(0, sizeof(PortEntry)));
  if (!e) return ZYTRANS_ERR_COULD_NOT_MALLOC;
  e->refCount = 1;
  CopyText(e->portName, sizeof e->portName, portName);
  CopyText(e->modelName, sizeof e->modelName, modelName);
  e->deviceType = deviceType;
  e->port = port;
  try {
    g_table->push_back(e);
  } catch (...) {
    ZySrvcMemFree(e);
    return ZYTRANS_ERR_COULD_NOT_MALLOC;
  }
  return 0;
}

WORD Share(PortEntry* e, WORD* deviceType, LPSTR modelName, ZYTRANS_HANDLE* port) {
  if (e->refCount == 0xFFFF) return ZYTRANS_ERR_INVALID_PARAMETER;
  *port = e->port;
  *deviceType = e->deviceType;
  CopyText(modelName, ZYTRANS_MODEL_NAME_SIZE, e->modelName);
  ++e->refCount;
  return 0;
}

WORD OpenNew(ZyTransPortBase* p, const char* portName, const char* model, WORD* deviceType, LPSTR modelName,
             ZYTRANS_HANDLE* port, DWORD* flag) {
  ZTRACE("OpenPort(hp=%x) --> CALL.\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  char modelBuf[ZYTRANS_MODEL_NAME_SIZE];
  CopyText(modelBuf, sizeof modelBuf, model);
  if (p->OpenPort(portName, 0, deviceType, modelBuf, flag) != 0) {
    delete p;
    ZTRACE("ZyTransOpenPort...ZYTRANS_ERR_NOT_OPEN return.\n");
    return ZYTRANS_ERR_NOT_OPEN;
  }
  WORD r = AddEntry(portName, modelBuf, *deviceType, p);
  if (r != 0) {
    p->ClosePort();
    delete p;
    ZTRACE("ZyTransOpenPort...RegisterTable(ERROR:%d) return.\n", r);
    return r;
  }
  ZTRACE("ZyTransOpenPort...Creating PortHandleTable!.(hTp=%x).\n",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(g_table)));
  *flag = 1;
  *port = p;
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
  std::set<ZyTransPortBase*> events;
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (g_table) entries.swap(*g_table);
    if (g_events) events.swap(*g_events);
    delete g_table;
    delete g_events;
    g_table = nullptr;
    g_events = nullptr;
  }
  // Every event thread stops before any port goes away.
  for (PortEntry* e : entries) e->port->StopEvents();
  for (ZyTransPortBase* ev : events) ev->StopEvents();
  for (PortEntry* e : entries) {
    delete e->port;
    ZySrvcMemFree(e);
  }
  for (ZyTransPortBase* ev : events) delete ev;
  return 0;
}

TL_EXPORT WORD WINAPI ZyTransOpenPort(LPCSTR portName, DWORD reserved, WORD* deviceType, LPSTR modelName,
                                      ZYTRANS_HANDLE* port, DWORD* flag) {
  if (!portName || !deviceType || !modelName || !port || !flag) return ZYTRANS_ERR_INVALID_PARAMETER;
  if (!SafeText(portName, ZYTRANS_PORT_NAME_SIZE) || !SafeText(modelName, ZYTRANS_MODEL_NAME_SIZE))
    return ZYTRANS_ERR_INVALID_PARAMETER;
  *flag = 0;
  std::lock_guard<std::mutex> g(g_mu);
  if (!EnsureTable()) return ZYTRANS_ERR_COULD_NOT_MALLOC;
  if (PortEntry* e = FindByName(portName)) return Share(e, deviceType, modelName, port);
  if (IsUsbName(portName)) {
    ZTRACE("IsUSB(TRUE).\n");
    auto* p = new (std::nothrow) ZyTransUsbPort(kFax);
    if (!p) {
      ZTRACE("ZyTransOpenPort...ZYTRANS_ERR_COULD_NOT_MALLOC return.\n");
      return ZYTRANS_ERR_COULD_NOT_MALLOC;
    }
    return OpenNew(p, portName, modelName, deviceType, modelName, port, flag);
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
    if (PortEntry* e = FindByName(found.c_str())) return Share(e, deviceType, modelName, port);
    auto* p = new (std::nothrow) ZyTransLmxport(library);
    if (!p) return ZYTRANS_ERR_COULD_NOT_MALLOC;
    return OpenNew(p, found.c_str(), mapped.c_str(), deviceType, modelName, port, flag);
  }
  if (!GetMonitorFromProt(portName, &library)) {
    ZTRACE(kFax ? "GetMonitorFromProt(FALSE) Invalid PortName(%s).\n" : "Invalid PortName(%s).\n", portName);
    return ZYTRANS_ERR_INVALID_PARAMETER;
  }
  ZTRACE("IsNetPort(TRUE).\n");
  auto* p = new (std::nothrow) ZyTransLmxport(library);
  if (!p) return ZYTRANS_ERR_COULD_NOT_MALLOC;
  return OpenNew(p, portName, modelName, deviceType, modelName, port, flag);
}

TL_EXPORT WORD WINAPI ZyTransClosePort(ZYTRANS_HANDLE port) {
  ZyTransPortBase* dying = nullptr;
  WORD result = 0;
  {
    std::lock_guard<std::mutex> g(g_mu);
    PortEntry* e = FindByPort(port);
    if (!e) return 0;
    if (e->refCount > 1) {
      --e->refCount;
      return 0;
    }
    result = e->port->ClosePort();
    // A port whose monitor has gone from the spooler's list is destroyed all
    // the same: nothing could ever close it later.
    if (!IsUsbName(e->portName)) {
      std::string library;
      if (!GetMonitorFromProt(e->portName, &library)) {
        ZTRACE("ZyTransClosePort...ZYTRANS_ERR_INVALID_PARAMETER return.\n");
        result = ZYTRANS_ERR_INVALID_PARAMETER;
      }
    }
    dying = e->port;
    RemoveEntry(e);
  }
  dying->StopEvents();
  delete dying;
  return result;
}

TL_EXPORT WORD WINAPI ZyTransGetDeviceId(ZYTRANS_HANDLE port, BYTE* buffer, DWORD length, DWORD* count) {
  std::lock_guard<std::mutex> g(g_mu);
  ZyTransPortBase* p = OpenPortOf(port);
  return p ? p->GetDeviceId(buffer, length, count) : WORD{ZYTRANS_ERR_INVALID_PARAMETER};
}

TL_EXPORT WORD WINAPI ZyTransDeviceReset(ZYTRANS_HANDLE port) {
  std::lock_guard<std::mutex> g(g_mu);
  ZyTransPortBase* p = OpenPortOf(port);
  return p ? p->DeviceReset() : WORD{ZYTRANS_ERR_INVALID_PARAMETER};
}

TL_EXPORT WORD WINAPI ZyTransServiceRequest(ZYTRANS_HANDLE port, WORD service, WORD entryType, WORD flags, LPVOID data,
                                            DWORD length, DWORD reserved) {
  std::lock_guard<std::mutex> g(g_mu);
  ZyTransPortBase* p = OpenPortOf(port);
  return p ? p->ServiceRequest(service, entryType, flags, data, length, reserved) : WORD{ZYTRANS_ERR_INVALID_PARAMETER};
}

TL_EXPORT WORD WINAPI ZyTransPRBRequest(ZYTRANS_HANDLE port, PRB* prb, DWORD reserved) {
  std::lock_guard<std::mutex> g(g_mu);
  ZyTransPortBase* p = OpenPortOf(port);
  return p ? p->PRBRequest(prb, reserved) : WORD{ZYTRANS_ERR_INVALID_PARAMETER};
}

#if defined(ZYTRANS_FAX_BUILD)

TL_EXPORT WORD WINAPI ZyTransRegisterEvent(ZYTRANS_HANDLE port, HANDLE clientEvent, WORD bufferSize, LPVOID buffer,
                                           DWORD reserved) {
  std::lock_guard<std::mutex> g(g_mu);
  ZyTransPortBase* p = OpenPortOf(port);
  return p ? p->RegisterEvent(clientEvent, bufferSize, buffer, reserved) : WORD{ZYTRANS_ERR_INVALID_PARAMETER};
}

TL_EXPORT WORD WINAPI ZyTransUnregisterEvent(ZYTRANS_HANDLE port) {
  std::lock_guard<std::mutex> g(g_mu);
  ZyTransPortBase* p = OpenPortOf(port);
  return p ? p->UnregisterEvent() : WORD{ZYTRANS_ERR_INVALID_PARAMETER};
}

#else

TL_EXPORT WORD WINAPI ZyTransRegisterEvent(HANDLE clientEvent, WORD bufferSize, LPVOID buffer,
                                           ZYTRANS_EVENT_HANDLE* event, LPCSTR portName, LPCSTR modelName,
                                           DWORD* flag) {
  if (!event || !flag) return ZYTRANS_ERR_INVALID_PARAMETER;
  *flag = 0;
  if (!portName || !SafeText(portName, 256) || (modelName && !SafeText(modelName, ZYTRANS_MODEL_NAME_SIZE)))
    return ZYTRANS_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(g_mu);
  if (!EnsureTable()) return ZYTRANS_ERR_COULD_NOT_MALLOC;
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
  g_events->insert(obj);
  *flag = 1;
  *event = obj;
  ZTRACE("ZyTransRegisterEvent...END(hp=%x)\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(obj)));
  return 0;
}

TL_EXPORT WORD WINAPI ZyTransUnregisterEvent(ZYTRANS_EVENT_HANDLE event, LPCSTR portName) {
  ZTRACE("ZyTransUnregisterEvent...ENTER(hEp=%x)\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(event)));
  ZyTransPortBase* obj = nullptr;
  {
    std::lock_guard<std::mutex> g(g_mu);
    auto* p = static_cast<ZyTransPortBase*>(event);
    if (!g_events || !g_events->count(p)) return ZYTRANS_ERR_INVALID_PARAMETER;
    if (portName && !ContainsNoCase(portName, "USB") && strcmp(portName, "AUTO") != 0) {
      std::string library;
      if (!GetMonitorFromProt(portName, &library)) return ZYTRANS_ERR_INVALID_PARAMETER;
    }
    g_events->erase(p);
    obj = p;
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
