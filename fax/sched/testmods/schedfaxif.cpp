// tlschedfaxif: a faxif for the dispatcher's tests, placed as faxif.dll.
// [Faxif] of C:\sched\faxif.ini: StartResult (what a job start answers, 0),
// JobError (the device error it reports with a failure), Hold (1: a job
// start sets the event "SchedFaxSending" and waits for "SchedFaxGo", at
// most 60 s). Every call appends "<pid> <name>+" at its entry and
// "<pid> <name>-" at its exit to C:\sched\faxif.log, so a test sees whether
// the calls of two processes ever overlapped. Every byte offered is taken
// and the job is complete at the first poll.
#include <cstring>
#include <string>

#include "win/exports.h"
#include "windows.h"
#include "zysif.h"

namespace {

const char kIni[] = "C:\\sched\\faxif.ini";
int g_device;

void Log(const char* what, char edge) {
  std::string line = std::to_string(GetCurrentProcessId()) + " " + what + edge + "\n";
  HANDLE f = CreateFileA("C:\\sched\\faxif.log", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  SetFilePointer(f, 0, nullptr, FILE_END);
  DWORD w = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &w, nullptr);
  CloseHandle(f);
}

struct Call {
  explicit Call(const char* name) : name_(name) { Log(name_, '+'); }
  ~Call() { Log(name_, '-'); }
  const char* name_;
};

UINT Setting(const char* key, UINT fallback) {
  return GetPrivateProfileIntA("Faxif", key, static_cast<INT>(fallback), kIni);
}

}  // namespace

extern "C" {

TL_EXPORT DWORD WINAPI ZysifInitialize() {
  Call c("Initialize");
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifShutdown() {
  Call c("Shutdown");
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifOpenDevice(WORD, LPCSTR, LPCSTR, ZysifHandle* handle) {
  Call c("OpenDevice");
  if (handle) *handle = &g_device;
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifCloseDevice(ZysifHandle) {
  Call c("CloseDevice");
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifJobStart(ZysifHandle, LPVOID, LPVOID reserved) {
  Call c("JobStart");
  if (Setting("Hold", 0)) {
    HANDLE sending = CreateEventA(nullptr, TRUE, FALSE, "SchedFaxSending");
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "SchedFaxGo");
    if (sending) SetEvent(sending);
    if (go) WaitForSingleObject(go, 60000);
    if (go) CloseHandle(go);
    if (sending) CloseHandle(sending);
  }
  DWORD result = Setting("StartResult", 0);
  if (result && reserved) {
    auto* status = static_cast<ZYSIF_JOB_STATUS*>(reserved);
    status->JobStatus = MJOBSTAT_FAILURE;
    status->JobError = static_cast<WORD>(Setting("JobError", 0));
  }
  return result;
}
TL_EXPORT DWORD WINAPI ZysifJobEnd(ZysifHandle) {
  Call c("JobEnd");
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifJobAbort(ZysifHandle) {
  Call c("JobAbort");
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifJobWrite(ZysifHandle, LPVOID, DWORD length, LPDWORD written, WORD) {
  Call c("JobWrite");
  if (written) *written = length;
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifJobRead(ZysifHandle, LPVOID, DWORD, LPDWORD count, LPWORD) {
  if (count) *count = 0;
  return ERROR_NOT_SUPPORTED;
}
TL_EXPORT DWORD WINAPI ZysifGetJobStatus(ZysifHandle, ZYSIF_JOB_STATUS* status) {
  Call c("GetJobStatus");
  if (status) {
    status->JobStatus = MJOBSTAT_COMPLETE;
    status->JobError = 0;
  }
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifGetDeviceData(ZysifHandle, WORD id, BYTE, DWORD size, LPVOID buffer) {
  Call c("GetDeviceData");
  if (id != ZYAID_SEND_INFO || !buffer || size < sizeof(ZYSIF_SEND_INFO)) return ERROR_INVALID_PARAMETER;
  memset(buffer, 0, sizeof(ZYSIF_SEND_INFO));
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifGetFaxLogInfo(ZysifHandle, DWORD, DWORD) { return ERROR_NOT_SUPPORTED; }
TL_EXPORT DWORD WINAPI ZysifRegisterEventMsg(ZysifHandle, HWND, DWORD) { return ERROR_NOT_SUPPORTED; }
TL_EXPORT DWORD WINAPI ZysifUnregisterEvent(ZysifHandle) { return ERROR_NOT_SUPPORTED; }

}  // extern "C"
