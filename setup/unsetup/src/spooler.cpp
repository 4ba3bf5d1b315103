// The spooler's side of a printer or fax function: its queues with their
// shares, its driver in every version the spooler keeps, the language
// monitor and print components it names, its port and port monitor. A
// shared component goes only when nothing else can still use it; a listing
// that fails counts as "still used", so a failure never takes a component
// another product needs.
#include <cstring>
#include <string>
#include <vector>

#include "unsetup.h"
#include "winspool.h"

namespace {

// Removes a product's queues, shares, drivers, monitors, print processors and ports, looking each
// one up in a spooler or registry listing first. The spooler listings share ListInto, which hands
// back one tracked block: an array of fixed records whose string pointers lead into the same
// block, so a name has to be used or copied before TrackedFree. The deleters ask the IsMonitorUsed
// and IsPrintProcessorUsed checks before they drop a shared component. Object names compare
// without case and a null name matches nothing, while a share's path and the lookup of a driver's
// monitor compare exactly.
bool SameNoCase(const char* a, const char* b) { return a && b && lstrcmpiA(a, b) == 0; }

// One key name: not empty, ".", ".." and without "\".
bool SingleKeyName(const char* name) {
  return *name && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '\\');
}

// A spooler listing through the two-call pattern into a tracked block of the
// needed size plus extra; none (with *failed) on failure.
template <typename Enum>
BYTE* ListInto(Enum call, DWORD extra, DWORD* count, bool* failed, const char* allocLabel) {
  DWORD need = 0;
  *count = 0;
  *failed = false;
  // Success without a buffer means an empty list: the result is null but *failed stays false, so
  // callers must test *failed and not the pointer.
  if (call(nullptr, 0, &need, count)) return nullptr;  // nothing listed
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need == 0) {
    *failed = true;
    return nullptr;
  }
  // extra widens both the block and the size given to the second call, which leaves room for a
  // list that grows between the two calls.
  auto* buf = static_cast<BYTE*>(TrackedAlloc(need + extra, "spooler.cpp", __LINE__));
  if (!buf) {
    if (allocLabel) TraceError(allocLabel, ERROR_NOT_ENOUGH_MEMORY);
    *failed = true;
    return nullptr;
  }
  // A list that outgrew even the extra room fails here and is reported as a failure; there is no
  // second try.
  if (!call(buf, need + extra, &need, count)) {
    TrackedFree(buf);
    *count = 0;
    *failed = true;
    return nullptr;
  }
  return buf;
}

// Level 2 must stay in step with the PRINTER_INFO_2A casts of the callers. Only local queues are
// listed, not connections to other machines.
BYTE* ListPrinters(DWORD* count, bool* failed, const char* allocLabel = nullptr, DWORD extra = 0) {
  return ListInto([](BYTE* b, DWORD n, DWORD* need,
                     DWORD* c) { return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, b, n, need, c) != FALSE; },
                  extra, count, failed, allocLabel);
}

// The null environment lists drivers of the running platform only. Level 3 is the one the callers
// cast to, and it carries pMonitorName.
BYTE* ListDrivers(DWORD* count, bool* failed, const char* allocLabel = nullptr) {
  return ListInto([](BYTE* b, DWORD n, DWORD* need,
                     DWORD* c) { return EnumPrinterDriversA(nullptr, nullptr, 3, b, n, need, c) != FALSE; },
                  0, count, failed, allocLabel);
}

// Level 2 is needed because level 1 holds the port name alone, without the monitor that
// IsMonitorUsedByPort compares.
BYTE* ListPorts(DWORD* count, bool* failed) {
  return ListInto(
      [](BYTE* b, DWORD n, DWORD* need, DWORD* c) { return EnumPortsA(nullptr, 2, b, n, need, c) != FALSE; }, 0, count,
      failed, nullptr);
}

}  // namespace

// Gives 1 only when NetShareDel itself reports 0. An empty name, a missing library or a missing
// export all give 0, and callers here ignore the result.
int DeleteNetShare(const char* share) {
  if (!share || !*share) return 0;
  HMODULE svrapi = LoadLibraryA("svrapi.dll");
  if (!svrapi) return 0;
  using NetShareDelFn = unsigned(WINAPI*)(const char*, const char*, unsigned short);
  // Bound at run time, so the program still starts on a system that has no svrapi.dll.
  auto del = reinterpret_cast<NetShareDelFn>(GetProcAddress(svrapi, "NetShareDel"));
  const int result = del && del(nullptr, share, 0) == 0 ? 1 : 0;
  FreeLibrary(svrapi);
  return result;
}

void DeleteLanManSharesOfPrinter(const char* printer) {
  if (!printer || !*printer) return;
  const char kLanMan[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Network\\LanMan";
  HKEY lanman = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLanMan, 0, KEY_READ, &lanman) != ERROR_SUCCESS) return;
  // The shares are listed first: deleting while enumerating would skip one.
  std::vector<std::string> matches;
  for (DWORD i = 0;; ++i) {
    // Room for 14 characters and the terminator.
    char share[15];
    DWORD n = sizeof share;
    const LONG rc = RegEnumKeyExA(lanman, i, share, &n, nullptr, nullptr, nullptr, nullptr);
    // A longer key name is passed over; ending the loop here would hide the shares listed after
    // it.
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    HKEY key = nullptr;
    if (RegOpenKeyExA(lanman, share, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    char path[260] = {};
    // One byte less than the zeroed buffer, so the text ends in a null even if the value was
    // stored without one.
    DWORD size = sizeof path - 1, type = 0;
    if (RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) == ERROR_SUCCESS &&
        strcmp(path, printer) == 0)
      matches.emplace_back(share);
    RegCloseKey(key);
  }
  RegCloseKey(lanman);
  for (const std::string& share : matches) DeleteNetShare(share.c_str());
}

// Deletes each local queue that uses the driver, its share first. The listing block must live
// until the loop ends, because p's names point into it.
int DeletePrintersOfDriver(const char* driver) {
  if (!driver) return 0;
  DWORD count = 0;
  bool failed = false;
  BYTE* buf = ListPrinters(&count, &failed, "Memory Allocation Error.", 84);
  if (failed) {
    if (!buf) TraceError("EnumPrinterError", GetLastError());
    return 0;
  }
  // Only a failed DeletePrinter turns this to 0; a driver without queues gives 1.
  int result = 1;
  const WORD os = GetOsCode();
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buf);
  for (DWORD i = 0; i < count; ++i) {
    const PRINTER_INFO_2A& p = printers[i];
    if (!SameNoCase(p.pDriverName, driver)) continue;
    HANDLE h = nullptr;
    // Deleting needs a handle opened with full access; the default access is only enough to print.
    PRINTER_DEFAULTSA defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterA(p.pPrinterName, &h, &defaults)) {
      const DWORD err = GetLastError();
      if (err != 0 && err != ERROR_INVALID_PRINTER_NAME) TraceError("OpenPrinter", err);
      continue;
    }
    // The share goes while its queue still exists. NT 5 takes the share name from the listing; 98
    // and Me look for it in the registry by the queue's name.
    if (os == kOsNt5) {
      if ((p.Attributes & PRINTER_ATTRIBUTE_SHARED) && p.pShareName && *p.pShareName) DeleteNetShare(p.pShareName);
    } else if (os == kOs98Me) {
      DeleteLanManSharesOfPrinter(p.pPrinterName);
    }
    if (!DeletePrinter(h)) {
      result = 0;
      TraceError("DeletePrinter", GetLastError());
    }
    // The handle has to be closed even after a successful delete, since the spooler drops the
    // queue only when its last handle is gone.
    if (!ClosePrinter(h)) TraceError("DeletePrinter", GetLastError());
  }
  TrackedFree(buf);
  if (!result) TraceError("One or more printer are not deleted.\n", 0);
  ReportLeaks();
  return result;
}

// The excluded driver is one that is going or just went, so its own entry does not count; with
// null, every driver counts. A failed listing answers 1, which keeps the monitor.
int IsMonitorUsedByOtherDriver(const char* monitor, const char* excluded) {
  if (!monitor || !*monitor) return 0;
  DWORD count = 0;
  bool failed = false;
  BYTE* buf = ListDrivers(&count, &failed);
  if (failed) return 1;
  int used = 0;
  const auto* drivers = reinterpret_cast<const DRIVER_INFO_3A*>(buf);
  for (DWORD i = 0; i < count && !used; ++i) {
    if (excluded && SameNoCase(drivers[i].pName, excluded)) continue;
    if (SameNoCase(drivers[i].pMonitorName, monitor)) used = 1;
  }
  TrackedFree(buf);
  return used;
}

// Unlike the other checks, a failed listing answers 0 here with a last error other than 0. A
// caller may take 0 as "unused" only when GetLastError is ERROR_SUCCESS.
int IsMonitorUsedByPort(const char* monitor) {
  SetLastError(ERROR_SUCCESS);
  DWORD count = 0;
  bool failed = false;
  BYTE* buf = ListPorts(&count, &failed);
  if (failed) {
    // An error code is forced when the failure left none, or the caller would read it as "unused".
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  int used = 0;
  const auto* ports = reinterpret_cast<const PORT_INFO_2A*>(buf);
  for (DWORD i = 0; i < count && !used; ++i)
    if (SameNoCase(ports[i].pMonitorName, monitor)) used = 1;
  TrackedFree(buf);
  // The sizing call normally leaves ERROR_INSUFFICIENT_BUFFER behind, which would look like a
  // failure.
  if (!used) SetLastError(ERROR_SUCCESS);
  return used;
}

int IsPrintProcessorUsed(const char* name) {
  DWORD count = 0;
  bool failed = false;
  BYTE* buf = ListPrinters(&count, &failed);
  if (failed) return 1;
  int used = 0;
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buf);
  for (DWORD i = 0; i < count && !used; ++i)
    if (SameNoCase(printers[i].pPrintProcessor, name)) used = 1;
  TrackedFree(buf);
  return used;
}

int DeletePrinterDriverAndMonitor(const char* driver) {
  if (!driver) return 0;
  DWORD count = 0;
  bool failed = false;
  BYTE* buf = ListDrivers(&count, &failed, "Allocation memory.\n");
  if (failed) return 0;
  // Copied before the delete: afterwards the driver is no longer listed and its monitor could not
  // be found.
  std::string monitor;
  const auto* drivers = reinterpret_cast<const DRIVER_INFO_3A*>(buf);
  for (DWORD i = 0; i < count; ++i)
    if (drivers[i].pName && strcmp(drivers[i].pName, driver) == 0 && drivers[i].pMonitorName) {
      monitor = drivers[i].pMonitorName;
      break;
    }
  TrackedFree(buf);
  BOOL result = FALSE;
  DWORD err = ERROR_SUCCESS;
  if (GetOsCode() == kOsNt5) {
    // Looked up at run time, because the spooler library of 98 and Me does not export the Ex
    // function.
    HMODULE spool = LoadLibraryA("winspool.drv");
    auto delEx =
        spool ? reinterpret_cast<decltype(&DeletePrinterDriverExA)>(GetProcAddress(spool, "DeletePrinterDriverExA"))
              : nullptr;
    if (delEx) {
      // Version 2 is the NT 4 kind and often not installed, so its result is ignored; version 3,
      // the kind of 2000 and XP, decides the outcome.
      delEx(nullptr, nullptr, const_cast<char*>(driver), DPD_DELETE_SPECIFIC_VERSION, 2);
      result = delEx(nullptr, nullptr, const_cast<char*>(driver), DPD_DELETE_SPECIFIC_VERSION, 3);
      if (!result) {
        err = GetLastError();
        TraceError("DeletePrinterDriverEx", err);
      }
    } else {
      err = ERROR_PROC_NOT_FOUND;
    }
    if (spool) FreeLibrary(spool);
    // The copy kept for 98 clients is a separate entry. Its failure is traced but does not change
    // the result.
    if (!DeletePrinterDriverA(nullptr, const_cast<char*>("Windows 4.0"), const_cast<char*>(driver)))
      TraceError("DeletePrinterDriver(Point and Print driver)", GetLastError());
  } else {
    result = DeletePrinterDriverA(nullptr, nullptr, const_cast<char*>(driver));
    if (!result) {
      err = GetLastError();
      TraceError("DeletePrinterDriver", err);
    }
  }
  // The language monitor goes only after its driver did, and only when no
  // other driver names it.
  if (result && !monitor.empty() && !IsMonitorUsedByOtherDriver(monitor.c_str(), driver) &&
      !DeleteMonitorA(nullptr, nullptr, const_cast<char*>(monitor.c_str())))
    TraceError("Delete Language Monitor", GetLastError());
  ReportLeaks();
  // The later calls may overwrite the last error, so the one saved from the driver delete is put
  // back at the very end.
  if (!result) SetLastError(err);
  return result ? 1 : 0;
}

// Takes entries such as "PP=name;LM=name": PP is a print processor, LM a language monitor. An
// entry that does not split into exactly two fields, or has another key, is skipped, and a null
// list does nothing.
void DeletePrintComponents(const char* list) {
  std::vector<std::string> entries;
  SplitFields(list ? list : "", ';', &entries);
  for (const std::string& entry : entries) {
    std::vector<std::string> kv;
    SplitFields(entry.c_str(), '=', &kv);
    if (kv.size() != 2) continue;
    char* name = const_cast<char*>(kv[1].c_str());
    if (SameNoCase(kv[0].c_str(), "PP")) {
      if (!IsPrintProcessorUsed(name) && !DeletePrintProcessorA(nullptr, nullptr, name) && GetLastError() != 0)
        TraceError("Delete Print Processor", GetLastError());
    } else if (SameNoCase(kv[0].c_str(), "LM")) {
      // No driver is excluded, so a driver still installed that names this monitor keeps it.
      if (!IsMonitorUsedByOtherDriver(name, nullptr) && !DeleteMonitorA(nullptr, nullptr, name) && GetLastError() != 0)
        TraceError("Delete Language Monitor", GetLastError());
    }
  }
}

// The port name is built from the printer: "QD250" gives "USB(QD250)". No outcome is returned.
void DeleteDevicePort(const char* monitor, const char* printer) {
  if (!printer || !*printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  const std::string port = std::string("USB(") + printer + ")";
  HMODULE spool = LoadLibraryA("winspool.drv");
  auto xcv = spool ? reinterpret_cast<decltype(&XcvDataW)>(GetProcAddress(spool, "XcvDataW")) : nullptr;
  // With XcvData the request goes straight to the port monitor; DeletePortA serves only when the
  // export or the monitor name is missing, not when opening the monitor fails.
  if (xcv && monitor && *monitor) {
    const std::string target = std::string(",XcvMonitor ") + monitor;
    HANDLE h = nullptr;
    PRINTER_DEFAULTSA defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    if (OpenPrinterA(const_cast<char*>(target.c_str()), &h, &defaults)) {
      const int n = MultiByteToWideChar(CP_ACP, 0, port.c_str(), -1, nullptr, 0);
      if (n > 0) {
        std::vector<WCHAR> wide(static_cast<size_t>(n));
        MultiByteToWideChar(CP_ACP, 0, port.c_str(), -1, wide.data(), n);
        // XcvData wants bytes: "USB(QD250)" is 10 characters, 11 units with the terminator, so 22
        // bytes.
        const DWORD units = static_cast<DWORD>(n);  // the converted length with its terminator
        DWORD needed = 0, status = 0;
        xcv(h, u"DeletePort", reinterpret_cast<BYTE*>(wide.data()), 2 * units, nullptr, 0, &needed, &status);
      }
      ClosePrinter(h);
    }
  } else {
    DeletePortA(nullptr, nullptr, const_cast<char*>(port.c_str()));
  }
  if (spool) FreeLibrary(spool);
}

int DeletePortKeysOfDevice(const char* identity) {
  // An empty identity would open the ENUM key itself and walk every enumerator below it.
  if (!identity || !*identity) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HKEY device = nullptr;
  // A device key that cannot be opened counts as nothing to do, hence 1.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string("ENUM\\") + identity).c_str(), 0, KEY_READ, &device) !=
      ERROR_SUCCESS)
    return 1;
  int result = 1;
  std::vector<std::string> ports;
  for (DWORD i = 0;; ++i) {
    char instance[1024];
    DWORD n = sizeof instance;
    if (RegEnumKeyExA(device, i, instance, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY key = nullptr;
    if (RegOpenKeyExA(device, instance, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    char port[256] = {};
    DWORD size = sizeof port - 1, type = 0;
    if (RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) == ERROR_SUCCESS) {
      // One key name only: anything else would reach another key.
      if (!SingleKeyName(port))
        result = 0;
      else
        ports.emplace_back(port);
    }
    RegCloseKey(key);
  }
  RegCloseKey(device);
  // Deleted only after the walk. One failure, such as a key already gone, makes the result 0, but
  // the remaining ports are still tried.
  for (const std::string& port : ports)
    if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Control\\Print\\Ports\\" + port).c_str()) !=
        ERROR_SUCCESS)
      result = 0;
  return result;
}
