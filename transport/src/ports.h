// Port objects of the transport: the base with its eight operations, the
// direct USB port, the scanner build's USB event object and the port reached
// through a port monitor.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "logic.h"
#include "windows.h"
#include "winspool.h"
#include "zytrans.h"

#define ZTRACE(...) ZySrvcDebugTrace(0x01, 1, __VA_ARGS__)
#define ZETRACE(...) ZySrvcDebugTrace(0x80, 1, __VA_ARGS__)

namespace zt {

// A function found by GetProcAddress, as the type it is called by.
template <class F>
F ProcAs(FARPROC p) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

// Operating-system tests, computed on each call.
bool OsIsWindows98();       // platform 9x
bool OsIsWindowsNT();       // platform NT
bool OsIsWindows2kXP();     // NT 5.x
bool OsIsWindows98Me();     // 9x 4.10 or 4.90
bool OsIsWindows98First();  // 98 without " A " service pack

// The path of devlist50.ini in the system folder; empty when that is unknown.
std::string DevListPath();
// An INI reader over devlist50.ini.
IniReader DevListReader();

class ZyTransPortBase {
 public:
  ZyTransPortBase();
  virtual ~ZyTransPortBase();
  ZyTransPortBase(const ZyTransPortBase&) = delete;
  ZyTransPortBase& operator=(const ZyTransPortBase&) = delete;

  virtual WORD OpenPort(LPCSTR portName, DWORD reserved, WORD* deviceType, LPSTR modelName, DWORD* flag) {
    return ZYTRANS_ERR_NOT_SUPPORTED;
  }
  virtual WORD ClosePort() { return ZYTRANS_ERR_NOT_SUPPORTED; }
  virtual WORD GetDeviceId(BYTE* buffer, DWORD length, DWORD* count) { return ZYTRANS_ERR_NOT_SUPPORTED; }
  virtual WORD DeviceReset() { return ZYTRANS_ERR_NOT_SUPPORTED; }
  virtual WORD ServiceRequest(WORD service, WORD entryType, WORD flags, LPVOID data, DWORD length, DWORD reserved) {
    return ZYTRANS_ERR_NOT_SUPPORTED;
  }
  virtual WORD PRBRequest(PRB* prb, DWORD reserved) { return ZYTRANS_ERR_NOT_SUPPORTED; }
  virtual WORD RegisterEvent(HANDLE clientEvent, WORD bufferSize, LPVOID buffer, DWORD reserved) {
    return ZYTRANS_ERR_NOT_SUPPORTED;
  }
  virtual WORD UnregisterEvent() { return ZYTRANS_ERR_NOT_SUPPORTED; }
  // Stops whatever runs on the port's behalf (event threads) before it is
  // destroyed at shutdown.
  virtual void StopEvents() {}

  WORD GetSupportedDeviceTypeOf(const char* name) const { return GetSupportedDeviceType(list_, name); }
  WORD MatchDeviceIdOf(const BYTE* id, size_t bytes, WORD* deviceType, char* modelOut, size_t modelOutSize) const;
  WORD CheckDeviceId(WORD* deviceType, char* modelName, size_t modelNameSize);
  static WORD MapLastError();
  static PRB* AllocPRB(DWORD entries);
  static void FreePRB(PRB* prb);
  void BuildPRB(PRB* prb, WORD service, WORD entryType, WORD flags, LPVOID data, DWORD length) const;
  // The request entry points of a transfer port: one-entry requests are
  // built into a PRB of their own; both run the port's transfer and mark a
  // good request done.
  WORD TransferService(WORD service, WORD entryType, WORD flags, LPVOID data, DWORD length);
  WORD TransferPRB(PRB* prb);
  virtual WORD HandleTransferRequest(PRB* prb) { return ZYTRANS_ERR_NOT_SUPPORTED; }

  HANDLE fileHandle_ = INVALID_HANDLE_VALUE;
  char modelName_[64] = {};
  char devicePath_[256] = {};
  WORD deviceType_ = 0;
  OVERLAPPED write_ = {};
  OVERLAPPED read_ = {};
  SupportedList list_;
};

// The event machinery of one registration: a thread that keeps a wait on
// the device's event request and fills the client's buffer.
//
// The device's wait request reads each event into a record of the thread's
// own; the thread then hands the whole record over. A client buffer whose
// bytes are all zero is free: a client that takes each record by clearing
// it (the device objects do) is handed the next one only once it has
// cleared the last, however long that takes, so no record is torn or
// overwritten while it is read; meanwhile no new wait is made and the device
// keeps its events. A client that has woken for its record (its event is no
// longer set) but does not clear it gets the next record in place of the
// old one 1000 ms later.
class UsbEventMachinery {
 public:
  ~UsbEventMachinery() { Unregister(); }
  bool Registered() const { return clientEvent_ != nullptr; }
  WORD Register(const char* devicePath, HANDLE clientEvent, WORD bufferSize, LPVOID buffer);
  WORD Unregister();

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  void EventProc();
  void PostOffline();
  bool ClientBufferFree() const;
  bool HandOver(const BYTE* record, DWORD length, bool offline);

  std::string devicePath_;
  HANDLE thread_ = nullptr;
  HANDLE ended_ = nullptr;
  HANDLE started_ = nullptr;
  HANDLE shutdown_ = nullptr;
  HANDLE clientEvent_ = nullptr;
  OVERLAPPED wait_ = {};
  std::atomic<DWORD> shutdownFlag_{0};
  BYTE* clientBuffer_ = nullptr;
  WORD bufferSize_ = 0;
  std::atomic<bool> offlinePosted_{false};
  // The record the device's wait request fills; only the event thread and
  // the request read or write it.
  std::vector<BYTE> record_;
  // Event thread only: a record was handed over, and the client was seen
  // to clear one.
  bool handedOver_ = false;
  bool clientClears_ = false;
};

class ZyTransUsbPort : public ZyTransPortBase {
 public:
  explicit ZyTransUsbPort(bool faxBuild) : fax_(faxBuild) {}
  ~ZyTransUsbPort() override;
  WORD OpenPort(LPCSTR portName, DWORD reserved, WORD* deviceType, LPSTR modelName, DWORD* flag) override;
  WORD ClosePort() override;
  WORD GetDeviceId(BYTE* buffer, DWORD length, DWORD* count) override;
  WORD DeviceReset() override;
  WORD ServiceRequest(WORD service, WORD entryType, WORD flags, LPVOID data, DWORD length, DWORD reserved) override;
  WORD PRBRequest(PRB* prb, DWORD reserved) override;
  WORD RegisterEvent(HANDLE clientEvent, WORD bufferSize, LPVOID buffer, DWORD reserved) override;
  WORD UnregisterEvent() override;
  void StopEvents() override { events_.Unregister(); }

  WORD HandleTransferRequest(PRB* prb) override;
  // Fax build: finds the fax function's device path into devicePath_.
  bool FindFaxDevicePathSetupApi();
  bool FindFaxDevicePathRegistry();
  bool MatchFaxInstanceId(const char* instanceId) const;

 private:
  // One control request on the device path, waited for at most waitMs.
  WORD Control(DWORD code, void* in, DWORD inLength, void* out, DWORD outLength, DWORD* got, DWORD waitMs);
  // Sends `count` gathered bytes in pieces; returns the result code and the
  // bytes the device took.
  WORD SendGathered(const BYTE* data, DWORD count, DWORD* sent);
  bool BindSetupApi();
  void UnbindSetupApi();

  bool fax_;
  UsbEventMachinery events_;
  HMODULE setupApi_ = nullptr;
  FARPROC fn_[6] = {};
};

// Scanner build: one event registration on a USB device.
class ZyTransUsbEvent : public ZyTransPortBase {
 public:
  WORD Register(HANDLE clientEvent, WORD bufferSize, LPVOID buffer, LPCSTR portName, LPCSTR modelName);
  WORD UnregisterEvent() override { return events_.Unregister(); }
  void StopEvents() override { events_.Unregister(); }

 private:
  UsbEventMachinery events_;
};

// A port monitor library loaded into the process and initialised.
class MonitorLibrary {
 public:
  explicit MonitorLibrary(const std::string& library);
  ~MonitorLibrary();
  bool Ready() const { return module_ != nullptr; }
  bool Open(const char* portName, HANDLE* port);
  BOOL StartDoc(HANDLE port);
  BOOL EndDoc(HANDLE port);
  BOOL Close(HANDLE port);
  BOOL GetData(HANDLE port, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* count);
  BOOL SetTimeOuts(HANDLE port, COMMTIMEOUTS* t);

 private:
  HMODULE module_ = nullptr;
  bool win9x_ = false;
  PFN_InitializePrintMonitor2 init2_ = nullptr;
  PFN_InitializeMonitorEx initEx_ = nullptr;
  PFN_ShutdownPortMonitor shutdown_ = nullptr;
  MONITOREX monitorEx_ = {};
  LPMONITOR2 monitor2_ = nullptr;
  HANDLE monitorHandle_ = nullptr;
  MONITORINIT init_ = {};
};

class ZyTransLmxport : public ZyTransPortBase {
 public:
  explicit ZyTransLmxport(const std::string& library) : monitor_(library) {}
  // The file handle holds the monitor's port, which is not ours to close.
  ~ZyTransLmxport() override { fileHandle_ = INVALID_HANDLE_VALUE; }
  WORD OpenPort(LPCSTR portName, DWORD reserved, WORD* deviceType, LPSTR modelName, DWORD* flag) override;
  WORD ClosePort() override;
  WORD GetDeviceId(BYTE* buffer, DWORD length, DWORD* count) override;
  WORD DeviceReset() override;
  WORD ServiceRequest(WORD service, WORD entryType, WORD flags, LPVOID data, DWORD length, DWORD reserved) override;
  WORD PRBRequest(PRB* prb, DWORD reserved) override;
  WORD HandleTransferRequest(PRB* prb) override;

 private:
  MonitorLibrary monitor_;
  bool open_ = false;
};

// Scanner build: one event registration through a port monitor.
class ZyTransMonitorEvent : public ZyTransPortBase {
 public:
  explicit ZyTransMonitorEvent(const std::string& library) : monitor_(library) {}
  ~ZyTransMonitorEvent() override { UnregisterEvent(); }
  WORD Register(HANDLE clientEvent, WORD bufferSize, LPVOID buffer, LPCSTR portName);
  WORD UnregisterEvent() override;
  void StopEvents() override { UnregisterEvent(); }

 private:
  MonitorLibrary monitor_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

// Spooler lookups.
bool GetMonitorFromProt(const char* portName, std::string* library);
bool GetScanPort(const char* modelName, std::string* portName, std::string* library);

// Attached devices (ZyEnum and the searches under it).
struct ZyEnumDevice {
  WORD interfaceType = 0;
  char portKind[32] = {};
  char modelName[64] = {};
  char deviceId[130] = {};
  WORD deviceType = 0;
};
constexpr DWORD ZYENUM_LPT = 0x10000, ZYENUM_USB_VENDOR = 0x20000;
WORD ZyEnum(ZyEnumDevice* records, DWORD* count, DWORD flags);

}  // namespace zt
