// The clients of the device interface: the base with its fifteen operations,
// the bound device-object functions and what the builds share.
#pragma once

#include <atomic>
#include <cstring>

#include "mfd.h"
#include "windows.h"
#include "zysif.h"

// Win32 codes the interface answers that the platform layer has no use for.
#ifndef ERROR_PATH_BUSY
#define ERROR_PATH_BUSY 148L
#endif
#ifndef ERROR_INTERNAL_ERROR
#define ERROR_INTERNAL_ERROR 1359L
#endif
#ifndef ERROR_NOT_CONNECTED
#define ERROR_NOT_CONNECTED 2250L
#endif

namespace zysif {

constexpr size_t kNameSize = 128;

// The eleven device-object functions bound by name.
struct BoundFunctions {
  PFN_MfdInitialize Initialize;
  PFN_MfdShutdown Shutdown;
  PFN_MfdOpenDev OpenDev;
  PFN_MfdCloseDev CloseDev;
  PFN_MfdQueryStatus QueryStatus;
  PFN_MfdSetParam SetParam;
  PFN_MfdGetParam GetParam;
  PFN_MfdStartPage StartPage;
  PFN_MfdEndPage EndPage;
  PFN_MfdTransferData TransferData;
  PFN_MfdAbortJob AbortJob;
};
extern BoundFunctions g_mfd;

// Process-wide facts the clients use.
extern std::atomic<bool> g_wiaProcess;  // the process is the WIA service host
extern std::atomic<bool> g_jobIdle;     // no scan job runs in this process
extern std::atomic<WORD> g_scanDeviceType;

DWORD MapError(DWORD mfdErr);
bool TestModeFilePresent();
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Client {
 public:
  Client() = default;
  virtual ~Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  virtual DWORD OpenDevice(LPCSTR, LPCSTR, WORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD CloseDevice(WORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD GetDeviceData(WORD, BYTE, DWORD, LPVOID) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD SetDeviceData(WORD, BYTE, DWORD, LPVOID) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD UpLoadDevice(WORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD DownLoadDevice(WORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD JobStart(LPVOID, LPVOID) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD JobEnd() { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD JobWrite(LPVOID, DWORD, LPDWORD, WORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD JobRead(LPVOID, DWORD, LPDWORD, LPWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD JobReadTo(DWORD, PFN_ZysifJobSink, LPVOID, LPDWORD, LPWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD JobAbort() { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD GetJobStatus(ZYSIF_JOB_STATUS*) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD RegisterEventMsg(HWND, DWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD UnregisterEvent() { return ERROR_CALL_NOT_IMPLEMENTED; }
  virtual DWORD GetFaxLogInfo(DWORD, DWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }

 protected:
  MfdHandle handle_ = nullptr;
  MfdHandle jobHandle_ = nullptr;
  WORD deviceType_ = 0;
  std::atomic<WORD> lastResult_{0};
  char deviceName_[kNameSize] = {};
  char portName_[kNameSize] = {};
  bool testMode_ = false;
};

// The client object of a type this build serves, or nullptr.
Client* CreateClient(WORD clientType);

}  // namespace zysif
