// The port reached through a port monitor library loaded into the process.
#include <cstring>
#include <string>
#include <vector>

#include "ports.h"
#include "zysrvc.h"

namespace zt {

namespace {

// A monitor library is named by the spooler; only a bare module name is
// accepted, so that it is loaded from the system folder and nowhere else.
bool SafeLibraryName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name)
    if (c == '\\' || c == '/' || c == ':') return false;
  return name.find("..") == std::string::npos;
}

// The count of -1 makes MultiByteToWideChar convert the terminator too, so USB001 gives n = 7 and
// the string keeps n - 1 = 6 characters. Text of more than 255 characters does not fit the 256
// units allowed, the call returns 0 and the answer is false.
bool ToWide(const char* text, std::u16string* out) {
  WCHAR buf[257];
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, buf, 256);
  if (n <= 0) return false;
  out->assign(buf, static_cast<size_t>(n - 1));
  return true;
}

}  // namespace

// module_ is the one sign of success: a failed step leaves it null, or frees the library and
// clears it, so Ready() answers false and Open refuses. The platform test picks one of two
// function tables, monitorEx_ on 9x or monitor2_ elsewhere, and win9x_ tells the other methods
// which one to call.
MonitorLibrary::MonitorLibrary(const std::string& library) {
  ZTRACE("ZyTransLmxport::ZyTransLmxport..ENTER.\n");
  if (!SafeLibraryName(library)) {
    ZTRACE("ZyTransLmxport..LoadLibrary(ERROR).\n");
    return;
  }
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  std::string path = (n && n < sizeof dir) ? std::string(dir) + "\\" + library : library;
  module_ = LoadLibraryA(path.c_str());
  if (!module_) {
    ZTRACE("ZyTransLmxport..LoadLibrary(ERROR).\n");
    return;
  }
  win9x_ = OsIsWindows98();
  if (win9x_) {
    ZTRACE("ZyTransLmxport..IsWindows98(TRUE).\n");
    initEx_ = ProcAs<PFN_InitializeMonitorEx>(GetProcAddress(module_, "InitializeMonitorEx"));
    shutdown_ = ProcAs<PFN_ShutdownPortMonitor>(GetProcAddress(module_, "ShutdownPortMonitor"));
    if (!shutdown_) ZTRACE("ZyTransLmxport..GetProcAddress(ShutdownPortMonitor)Unknown.\n");
    char root[1] = {0};
    monitorEx_.dwMonitorSize = sizeof(MONITOR);
    if (!initEx_ || !initEx_(root, &monitorEx_)) {
      FreeLibrary(module_);
      module_ = nullptr;
    }
  } else {
    ZTRACE("ZyTransLmxport..IsWindows98(FALSE).\n");
    init2_ = ProcAs<PFN_InitializePrintMonitor2>(GetProcAddress(module_, "InitializePrintMonitor2"));
    if (!init2_) {
      ZTRACE("ZyTransLmxport..GetProcAddress(ERROR).\n");
      FreeLibrary(module_);
      module_ = nullptr;
    } else {
      // ShutdownPortMonitor is optional: without it the library stays loaded and the destructor
      // goes straight to FreeLibrary.
      shutdown_ = ProcAs<PFN_ShutdownPortMonitor>(GetProcAddress(module_, "ShutdownPortMonitor"));
      if (!shutdown_) ZTRACE("ZyTransLmxport..GetProcAddress(ShutdownPortMonitor)Unknown.\n");
      init_.cbSize = sizeof init_;
      init_.bLocal = TRUE;
      monitor2_ = init2_(&init_, &monitorHandle_);
      if (!monitor2_) {
        ZTRACE("ZyTransLmxport..lpfnInitializePrintMonitor2(ERROR).\n");
        FreeLibrary(module_);
        module_ = nullptr;
      }
    }
  }
  ZTRACE("ZyTransLmxport::ZyTransLmxport..SUCCESS.\n");
}

MonitorLibrary::~MonitorLibrary() {
  ZTRACE("ZyTransLmxport::~ZyTransLmxport..ENTER.\n");
  if (module_) {
    // The shutdown call comes first because its code lives in the library that FreeLibrary may
    // unmap.
    if (shutdown_) shutdown_(monitorHandle_);
    FreeLibrary(module_);
  }
  ZTRACE("ZyTransLmxport::~ZyTransLmxport..SUCCESS.\n");
}

bool MonitorLibrary::Open(const char* portName, HANDLE* port) {
  *port = INVALID_HANDLE_VALUE;
  if (!module_) return false;
  BOOL ok;
  if (win9x_) {
    if (!monitorEx_.Monitor.pfnOpenPort) return false;
    // The open function takes a writable string, so the caller's const text is copied first.
    std::string name = portName;
    ok = monitorEx_.Monitor.pfnOpenPort(name.data(), port);
  } else {
    std::u16string wide;
    if (!ToWide(portName, &wide)) {
      ZTRACE("MultiByteToWideChar() ERROR. return\n");
      return false;
    }
    if (!monitor2_->pfnOpenPort) return false;
    ok = monitor2_->pfnOpenPort(monitorHandle_, wide.data(), port);
  }
  // A handle of -1 (or none) means no port, whatever the answer.
  if (!ok || *port == INVALID_HANDLE_VALUE || *port == nullptr) {
    *port = INVALID_HANDLE_VALUE;
    return false;
  }
  return true;
}

BOOL MonitorLibrary::StartDoc(HANDLE port) {
  DWORD doc[5] = {};
  if (win9x_)
    return monitorEx_.Monitor.pfnStartDocPort
               ? monitorEx_.Monitor.pfnStartDocPort(port, nullptr, 0, 2, reinterpret_cast<LPBYTE>(doc))
               : FALSE;
  return monitor2_->pfnStartDocPort ? monitor2_->pfnStartDocPort(port, nullptr, 0, 2, reinterpret_cast<LPBYTE>(doc))
                                    : FALSE;
}

// An entry missing from the monitor's table counts as FALSE, just like a refused call; the other
// wrappers here answer alike.
BOOL MonitorLibrary::EndDoc(HANDLE port) {
  if (win9x_) return monitorEx_.Monitor.pfnEndDocPort ? monitorEx_.Monitor.pfnEndDocPort(port) : FALSE;
  return monitor2_->pfnEndDocPort ? monitor2_->pfnEndDocPort(port) : FALSE;
}

BOOL MonitorLibrary::Close(HANDLE port) {
  if (!module_) return FALSE;
  if (win9x_) return monitorEx_.Monitor.pfnClosePort ? monitorEx_.Monitor.pfnClosePort(port) : FALSE;
  return monitor2_->pfnClosePort ? monitor2_->pfnClosePort(port) : FALSE;
}

// Device ID reads, resets, transfers and event registration all pass through this one call, told
// apart by code. It can send and receive at once: in goes down, out comes back and count gets the
// size of the reply.
BOOL MonitorLibrary::GetData(HANDLE port, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                             DWORD* count) {
  if (!module_) return FALSE;
  if (win9x_)
    return monitorEx_.Monitor.pfnGetPrinterDataFromPort
               ? monitorEx_.Monitor.pfnGetPrinterDataFromPort(port, code, nullptr, static_cast<LPSTR>(in), inSize,
                                                              static_cast<LPSTR>(out), outSize, count)
               : FALSE;
  return monitor2_->pfnGetPrinterDataFromPort
             ? monitor2_->pfnGetPrinterDataFromPort(port, code, nullptr, static_cast<LPWSTR>(in), inSize,
                                                    static_cast<LPWSTR>(out), outSize, count)
             : FALSE;
}

BOOL MonitorLibrary::SetTimeOuts(HANDLE port, COMMTIMEOUTS* t) {
  if (win9x_) return monitorEx_.Monitor.pfnSetPortTimeOuts ? monitorEx_.Monitor.pfnSetPortTimeOuts(port, t, 0) : FALSE;
  return monitor2_->pfnSetPortTimeOuts ? monitor2_->pfnSetPortTimeOuts(port, t, 0) : FALSE;
}

// ---- ZyTransLmxport ----

WORD ZyTransLmxport::OpenPort(LPCSTR portName, DWORD reserved, WORD* deviceType, LPSTR modelName, DWORD* flag) {
  // The steps run in a fixed order: open, start a document, set the timeouts, identify the device.
  // A failure after the open closes the port again, so the caller is not left with a half-open
  // one.
  ZTRACE("OpenPort()..ENTRY\n");
  if (!portName || !monitor_.Ready() || strlen(portName) >= sizeof devicePath_) {
    ZTRACE("psPortName..NULL! ERROR\n");
    return ZYTRANS_ERR_INVALID_PARAMETER;
  }
  CopyText(devicePath_, sizeof devicePath_, portName);
  ZTRACE("ZyTransLmxport::OpenPort(ModelName=%s).\n", modelName ? modelName : "");
  // Must be stored before CheckDeviceId, which compares the device's own answer with modelName_.
  // The true argument turns NS-RD5 into QD210 here.
  CopyText(modelName_, sizeof modelName_, MapModelName(modelName ? modelName : "", true));
  ZTRACE("OpenPort()..ENTRY\n");
  HANDLE port;
  if (!monitor_.Open(portName, &port)) {
    ZTRACE("pfnOpenPort() ERROR. return\n");
    return ZYTRANS_ERR_UNKNOWN_PORT;
  }
  fileHandle_ = port;
  if (!monitor_.StartDoc(port)) {
    monitor_.Close(port);
    fileHandle_ = INVALID_HANDLE_VALUE;
    ZTRACE("pfnStartDocPort() ERROR. return\n");
    return ZYTRANS_ERR_UNKNOWN_PORT;
  }
  // In milliseconds: at most 1000 between two received bytes, and 3000 for a whole read or write
  // whatever its length, since both multipliers are 0.
  COMMTIMEOUTS t = {1000, 0, 3000, 0, 3000};
  if (!monitor_.SetTimeOuts(port, &t)) {
    monitor_.Close(port);
    fileHandle_ = INVALID_HANDLE_VALUE;
    return ZYTRANS_ERR_UNKNOWN_PORT;
  }
  // Set before the identity check, because ClosePort turns away a port not marked open, and the
  // failure path below needs it to end the document and close.
  open_ = true;
  ZTRACE("OpenPort..END\n");
  WORD type = 0;
  if (CheckDeviceId(&type, nullptr, 0) != 0) {
    ZTRACE("GetDeviceId..FAILED\n");
    ClosePort();
    return ZYTRANS_ERR_UNKNOWN_PORT;
  }
  if (deviceType) *deviceType = type;
  return 0;
}

// Undoes OpenPort in reverse. A failure of either step is only traced, so the cleanup goes on and
// the answer is still 0. A second call finds open_ false and returns an error without touching the
// monitor.
WORD ZyTransLmxport::ClosePort() {
  ZTRACE("ClosePort()..ENTRY\n");
  if (!open_ || fileHandle_ == INVALID_HANDLE_VALUE) {
    ZTRACE("ClosePort..NULL pHandle Error\n");
    return ZYTRANS_ERR_UNKNOWN_PORT;
  }
  if (!monitor_.EndDoc(fileHandle_)) {
    ZTRACE("pfnEndDocPort()..ERROR.return.\n");
    MapLastError();
  }
  if (!monitor_.Close(fileHandle_)) {
    ZTRACE("pfnClosePort()..ERROR.return.\n");
    MapLastError();
  }
  // The monitor's port is not a handle of this process: forget it.
  fileHandle_ = INVALID_HANDLE_VALUE;
  open_ = false;
  ZTRACE("ClosePort()..EXIT.\n");
  return 0;
}

WORD ZyTransLmxport::GetDeviceId(BYTE* buffer, DWORD length, DWORD* count) {
  ZTRACE(">>> GETPRINTERDATAPORT CALL >>>\n");
  DWORD got = 0;
  BOOL ok = monitor_.GetData(fileHandle_, MONCTL_DEVICE_ID, nullptr, 0, buffer, length, &got);
  ZTRACE("<<<<<<<<<< RETURN <<<<<<<<<<\n");
  if (!ok) {
    MapLastError();
    return ZYTRANS_ERR_DEVICE_ID;
  }
  if (got > length) got = length;  // never more than the caller's buffer
  if (count) *count = got;
  ZTRACE("DEVICE-ID=%s\n", DeviceIdText(buffer, got).c_str());
  return 0;
}

// Only success or failure counts: the input is a zeroed block and the reply in out is dropped.
WORD ZyTransLmxport::DeviceReset() {
  ZTRACE(">>> GETPRINTERDATAPORT CALL >>>\n");
  BYTE in[256] = {}, out[256] = {};
  DWORD got = 0;
  BOOL ok = monitor_.GetData(fileHandle_, MONCTL_RESET, in, sizeof in, out, sizeof out, &got);
  ZTRACE("<<<<<<<<<< RETURN <<<<<<<<<<\n");
  return ok ? 0 : ZYTRANS_ERR_BAD_COMMAND;
}

WORD ZyTransLmxport::ServiceRequest(WORD service, WORD entryType, WORD flags, LPVOID data, DWORD length,
                                    DWORD reserved) {
  if (service != PRB_SVC_TRANSFER) {
    ZTRACE("Not Support Service=%d\n", service);
    return ZYTRANS_ERR_SERVICE_NOT_SUPPORTED;
  }
  return TransferService(service, entryType, flags, data, length);
}

// The caller's PRB is worked on in place and stays the caller's, so each entry's Transferred can
// be read after the return.
WORD ZyTransLmxport::PRBRequest(PRB* prb, DWORD reserved) { return TransferPRB(prb); }

// Joins writes into one block and sends it together with the next read. Writes of 10 and 20 bytes
// followed by a read of 64 make one GetData call with 30 bytes out and room for 64 back. A bad
// entry does not stop the loop; result keeps the latest error, and a later good entry does not
// clear it.
WORD ZyTransLmxport::HandleTransferRequest(PRB* prb) {
  ZTRACE("HandleTransferRequest >> Start >>\n");
  // Summed in 64 bits, so that two lengths of 0x80000000 cannot wrap to 0 and give a short buffer.
  unsigned long long need = 0;
  for (DWORD i = 0; i < prb->EntryCount; ++i) {
    PRB_ENTRY* e = PrbEntry(prb, i);
    if (e->Type == PRBT_CMD_WRITE) need += e->Length;
    if (e->Type == PRBT_CMD_READ_DEVICE_ID) need += 256;
  }
  BYTE* gather = nullptr;
  // More than 64 MB is refused before allocating, which also keeps the cast to DWORD exact. When
  // need is 0 nothing is allocated and gather stays null.
  if (need > (64ull << 20) || (need && !(gather = static_cast<BYTE*>(ZySrvcMemAlloc(0, static_cast<DWORD>(need))))))
    return ZYTRANS_ERR_COULD_NOT_MALLOC;
  DWORD gathered = 0;
  WORD result = 0;
  for (DWORD i = 0; i < prb->EntryCount; ++i) {
    prb->CurrentEntry = static_cast<WORD>(i);
    PRB_ENTRY* e = PrbEntry(prb, i);
    if (e->Type == PRBT_CMD_WRITE) {
      if (e->Length && !e->Data) {
        result = ZYTRANS_ERR_BAD_COMMAND;
        continue;
      }
      if (e->Length) memcpy(gather + gathered, e->Data, e->Length);
      gathered += e->Length;
      e->Transferred = e->Length;
    } else if (e->Type == PRBT_CMD_READ) {
      ZTRACE(">>>>>> GETPRINTERDATAFROMPORT CALL >>>>>> WriteByte=%d\n", static_cast<int>(gathered));
      DWORD got = 0;
      BOOL ok = (e->Length == 0 || e->Data) &&
                monitor_.GetData(fileHandle_, MONCTL_TRANSFER, e->Data, e->Length, gather, gathered, &got);
      ZTRACE("<<<<<<<<<< RETURN <<<<<<<<<< result=%d, GetLastError=%d, ReadedLength=%d\n", ok,
             static_cast<int>(GetLastError()), static_cast<int>(got));
      // The block is spent whether or not the call worked, so the next write starts at the front
      // of gather again.
      gathered = 0;
      if (!ok) {
        ZTRACE("Failed pfnGetPrinterDataFromPort with err: 0x%X\n", static_cast<unsigned>(GetLastError()));
        e->Transferred = 0;
        result = ZYTRANS_ERR_BAD_COMMAND;
      } else {
        // The monitor's count never exceeds the entry's room.
        e->Transferred = got < e->Length ? got : e->Length;
      }
    } else {
      ZTRACE("PRBT_CMD_NOT_SPECIFIED\n");
      result = ZYTRANS_ERR_PRBT_CMD_NOT_SPECIFIED;
    }
  }
  // Write entries after the last read are sent too: a transfer with no read
  // buffer only writes.
  if (gathered) {
    DWORD got = 0;
    if (!monitor_.GetData(fileHandle_, MONCTL_TRANSFER, nullptr, 0, gather, gathered, &got)) {
      ZTRACE("Failed pfnGetPrinterDataFromPort with err: 0x%X\n", static_cast<unsigned>(GetLastError()));
      // Walks back from the last entry and stops at the first that is not a write. For write,
      // read, write, write, entries 3 and 2 lose their count and entry 0 keeps its own. Testing i
      // before the decrement ends the walk at entry 0 without using a wrapped index.
      for (DWORD i = prb->EntryCount; i-- > 0 && PrbEntry(prb, i)->Type == PRBT_CMD_WRITE;)
        PrbEntry(prb, i)->Transferred = 0;
      result = ZYTRANS_ERR_BAD_COMMAND;
    }
  }
  if (gather) ZySrvcMemFree(gather);
  ZTRACE("HandleTransferRequest << ENd <<\n");
  return result;
}

// ---- ZyTransMonitorEvent ----

WORD ZyTransMonitorEvent::Register(HANDLE clientEvent, WORD bufferSize, LPVOID buffer, LPCSTR portName) {
  // Uses a port of its own, with no document started, just to carry the registration; port_ keeps
  // it open until UnregisterEvent.
  ZTRACE("RegisterEvent...ENTER\n");
  if (!portName || strlen(portName) >= sizeof devicePath_) return ZYTRANS_ERR_INVALID_PARAMETER;
  CopyText(devicePath_, sizeof devicePath_, portName);
  HANDLE port;
  if (!monitor_.Open(portName, &port)) {
    ZTRACE("pfnOpenPort() ERROR. return\n");
    return ZYTRANS_ERR_UNKNOWN_PORT;
  }
  MONCTL_EVENT_REGISTRATION reg = {static_cast<DWORD>(reinterpret_cast<uintptr_t>(clientEvent)), bufferSize, buffer};
  DWORD got = 0;
  if (!monitor_.GetData(port, MONCTL_REGISTER_EVENT, &reg, sizeof reg, nullptr, 0, &got)) {
    // The port opened for the registration is not left open.
    monitor_.Close(port);
    return ZYTRANS_ERR_UNKNOWN_PORT;
  }
  port_ = port;
  return 0;
}

// May be called repeatedly: StopEvents and the destructor both come here, and the guard makes a
// later call return 0 at once. The unregister request needs the port still open, so it precedes
// Close; its result is not looked at and the port is closed either way.
WORD ZyTransMonitorEvent::UnregisterEvent() {
  if (port_ == INVALID_HANDLE_VALUE) return 0;
  ZTRACE("UnregisterEvent...ENTER\n");
  DWORD got = 0;
  monitor_.GetData(port_, MONCTL_UNREGISTER_EVENT, nullptr, 0, nullptr, 0, &got);
  if (!monitor_.Close(port_)) ZTRACE("pfnClosePort()..ERROR.return.\n");
  port_ = INVALID_HANDLE_VALUE;
  return 0;
}

}  // namespace zt
