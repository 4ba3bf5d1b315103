// The engine-bound device object: the engine's named mutex shared by every
// process that drives the same engine, the engine library of the model with
// its 30 functions bound by name, one wrapper per function, and the
// scan-button thread.
//
// The thread polls the engine's push-button state under the engine mutex
// (10 ms at most per turn, so a process that holds the engine only delays
// a turn) and raises the model's button event under the critical section;
// it never holds both. Callers that stop notification may hold the critical
// section while they wait for the thread, so the thread only ever enters it
// while the stop event is not set.
#include <cstring>
#include <initializer_list>

#include "scandevice.h"

namespace {

constexpr HRESULT kLockViolation = HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION);  // 0x80070021
constexpr HRESULT kNotLocked = HRESULT_FROM_WIN32(ERROR_NOT_LOCKED);          // 0x8007009E

enum Fn {
  kFindScannerEx,
  kInitializeDriver,
  kTerminateDriver,
  kInitializeScanner,
  kTestScanner,
  kGetADFMode,
  kGetScannerAbilityEx,
  kGetDataStatus,
  kGetScannerStatus,
  kGetTPUMode,
  kSetTPUMode,
  kResetScannerParameter,
  kSetScanParameter,
  kGetScanParameter,
  kSetAGData,
  kGetAGData,
  kStartScan,
  kReadScan,
  kStopScan,
  kInitialButton,
  kReadPushButton,
  kSetFirstGamma,
  kSetSecondGamma,
  kSetMaskingTable,
  kDoCalibration,
  kGetCalibrationStatus,
  kSelfCheck,
  kGetShadingData,
  kSetShadingData,
  kSetGammaTable,
};

template <class F>
F As(FARPROC p) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

// The access list of the engine mutex: the services and scanning
// applications of every session may wait on it and release it.
class MutexSecurity {
 public:
  MutexSecurity() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    const DWORD access = SYNCHRONIZE | MUTEX_MODIFY_STATE;
    ok_ = AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system_) &&
          AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                   &admins_) &&
          AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &interactive_) &&
          AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, &users_) &&
          InitializeAcl(acl(), sizeof aclBuf_, ACL_REVISION) &&
          AddAccessAllowedAce(acl(), ACL_REVISION, access, system_) &&
          AddAccessAllowedAce(acl(), ACL_REVISION, access, admins_) &&
          AddAccessAllowedAce(acl(), ACL_REVISION, access, interactive_) &&
          AddAccessAllowedAce(acl(), ACL_REVISION, access, users_) &&
          InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&sd_, TRUE, acl(), FALSE);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &sd_;
    attributes_.bInheritHandle = TRUE;
  }
  ~MutexSecurity() {
    for (PSID s : {system_, admins_, interactive_, users_})
      if (s) FreeSid(s);
  }
  MutexSecurity(const MutexSecurity&) = delete;
  MutexSecurity& operator=(const MutexSecurity&) = delete;
  LPSECURITY_ATTRIBUTES Attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  PACL acl() { return reinterpret_cast<PACL>(aclBuf_); }
  PSID system_ = nullptr, admins_ = nullptr, interactive_ = nullptr, users_ = nullptr;
  alignas(8) BYTE aclBuf_[512] = {};
  SECURITY_DESCRIPTOR sd_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  bool ok_ = false;
};

struct CsGuard {
  explicit CsGuard(CRITICAL_SECTION* c) : cs(c) { EnterCriticalSection(cs); }
  ~CsGuard() { LeaveCriticalSection(cs); }
  CRITICAL_SECTION* cs;
};

}  // namespace

const char* const SCANDRV_ENGINE::kFunctionNames[kFunctions] = {"FindScannerEx",
                                                                "InitializeDriver",
                                                                "TerminateDriver",
                                                                "InitializeScanner",
                                                                "TestScanner",
                                                                "GetADFMode",
                                                                "GetScannerAbilityEx",
                                                                "GetDataStatus",
                                                                "GetScannerStatus",
                                                                "GetTPUMode",
                                                                "SetTPUMode",
                                                                "ResetScannerParameter",
                                                                "SetScanParameter",
                                                                "GetScanParameter",
                                                                "SetAGData",
                                                                "GetAGData",
                                                                "StartScan",
                                                                "ReadScan",
                                                                "StopScan",
                                                                "InitialButton",
                                                                "ReadPushButton",
                                                                "SetFirstGamma",
                                                                "SetSecondGamma",
                                                                "SetMaskingTable",
                                                                "DoCalibration",
                                                                "GetCalibrationStatus",
                                                                "SelfCheck",
                                                                "GetShadingData",
                                                                "SetShadingData",
                                                                "SetGammaTable"};

SCANDRV_ENGINE::SCANDRV_ENGINE(IUnknown* outer, const char* mutexName) : SCANDRV_DEVICE(outer) {
  capabilities_ = STI_GENCAP_NOTIFICATIONS;
  mutex_ = OpenMutexA(SYNCHRONIZE, FALSE, mutexName);
  if (!mutex_) {
    MutexSecurity security;
    mutex_ = CreateMutexA(security.Attributes(), FALSE, mutexName);
  }
  // Without a mutex every wait on it counts as taken.
}

SCANDRV_ENGINE::~SCANDRV_ENGINE() {
  // The button thread goes first: it calls the engine and the section.
  StopNotification();
  UnloadEngine();
  if (mutex_) CloseHandle(mutex_);
  mutex_ = nullptr;
}

// ---- the engine mutex ----

bool SCANDRV_ENGINE::TakeMutex(DWORD ms) {
  if (!mutex_) return true;
  return WaitForSingleObject(mutex_, ms) != WAIT_TIMEOUT;
}

void SCANDRV_ENGINE::GiveMutex() {
  if (mutex_) ReleaseMutex(mutex_);
}

STDMETHODIMP SCANDRV_ENGINE::LockDevice() {
  if (shutDown_) return E_FAIL;
  return TakeLock();
}

HRESULT SCANDRV_ENGINE::TakeLock() {
  CsGuard g(&cs_);
  if (lockCount_ > 0 || TakeMutex(2000)) {
    if (lockCount_ == 0 && unlockedEvent_) ResetEvent(unlockedEvent_);
    InterlockedExchange(&locked_, ++lockCount_);
    return S_OK;
  }
  return kLockViolation;
}

STDMETHODIMP SCANDRV_ENGINE::UnLockDevice() {
  CsGuard g(&cs_);
  if (lockCount_ <= 0) {
    lastError_ = ERROR_NOT_LOCKED;
    return kNotLocked;
  }
  InterlockedExchange(&locked_, --lockCount_);
  if (lockCount_ == 0) {
    GiveMutex();
    if (unlockedEvent_) SetEvent(unlockedEvent_);
  }
  return S_OK;
}

STDMETHODIMP SCANDRV_ENGINE::Diagnostic(LPSTI_DIAG diag) {
  if (!diag) return E_INVALIDARG;
  if (shutDown_) return E_FAIL;
  if (!TakeMutex(2000)) return kLockViolation;
  HRESULT hr = SCANDRV_DEVICE::Diagnostic(diag);
  GiveMutex();
  return hr;
}

// ---- status and reset ----

#ifndef SCANDRV_STI
STDMETHODIMP SCANDRV_ENGINE::GetStatus(PSTI_DEVICE_STATUS status) {
  if (!status) return E_INVALIDARG;
  if (status->StatusMask & STI_DEVSTATUS_ONLINE_STATE)
    status->dwOnlineState = STI_ONLINESTATE_OPERATIONAL;
  else
    status->dwEventHandlingState &= ~STI_EVENTHANDLING_PENDING;
  return S_OK;
}
#else
STDMETHODIMP SCANDRV_ENGINE::GetStatus(PSTI_DEVICE_STATUS status) {
  if (!status) return E_INVALIDARG;
  CsGuard g(&cs_);
  if (shutDown_) return E_FAIL;
  if (status->StatusMask & STI_DEVSTATUS_ONLINE_STATE) {
    status->dwOnlineState = STI_ONLINESTATE_OPERATIONAL;
    return S_OK;
  }
  status->dwEventHandlingState &= ~STI_EVENTHANDLING_PENDING;
  if (!(status->StatusMask & STI_DEVSTATUS_EVENTS_STATE)) return E_FAIL;
  PushButtonStatus b = {};
  int result = 0;
  bool ran = CallReadPushButton(&b, &result);
  if (ran && result == 1 && (b.Pending & 0x80)) {
    int i = ButtonIndex(b.Buttons);
    if (i >= 0) pendingEvent_ = buttonEvents_[i];
  }
  if (!IsEqualGUID(pendingEvent_, GUID_NULL)) status->dwEventHandlingState |= STI_EVENTHANDLING_PENDING;
  return ran ? S_OK : E_FAIL;
}
#endif

STDMETHODIMP SCANDRV_ENGINE::DeviceReset() {
  bool ok = false;
  {
    // The engine is not thread-safe: its calls go under the section.
    CsGuard g(&cs_);
    if (shutDown_) return E_FAIL;
    int result = 0;
    bool ran = CallStopScan(&result);
    bool early = ran && result == 1;
    if (early) early = CallInitializeDriver(&result) && result == 1;
    if (early) early = CallInitializeScanner(&result) && result == 1;
    if (early) {
      ButtonInfo info = {};
      ScanParameter p = {};
      ok = CallInitialButton(&info, &result) && result == 1 && CallResetScannerParameter(&p, &result) && result == 1;
    } else {
      BYTE status = 0;
      ok = CallGetScannerStatus(&status, &result) && result == 1 &&
#ifndef SCANDRV_STI
           (status == 0xB0 || status == 0xB2 || status == 0xB3);
#else
           (status == 0xB2 || status == 0xB3);
#endif
    }
  }
  Sleep(500);
  return ok ? S_OK : E_FAIL;
}

// ---- the engine library ----

void SCANDRV_ENGINE::ForgetEngine() {
  // Every slot goes with the library, so that nothing calls into freed code.
  engine_ = nullptr;
  for (FARPROC& s : slots_) s = nullptr;
}

bool SCANDRV_ENGINE::LoadEngine() {
  if (engine_) {
    if (slots_[kTerminateDriver]) As<PFN_EngineVoid>(slots_[kTerminateDriver])();
    FreeLibrary(engine_);
    ForgetEngine();
  }
  char path[MAX_PATH + 16] = {};
  UINT n = GetSystemDirectoryA(path, sizeof path);
  size_t name = strnlen(engineLibrary_, sizeof engineLibrary_);
  // A path that does not fit is refused rather than cut.
  if (n == 0 || n >= sizeof path || name == 0 || name >= sizeof engineLibrary_ || n + name >= sizeof path) return false;
  memcpy(path + n, engineLibrary_, name + 1);
  engine_ = LoadLibraryA(path);
  if (!engine_) return false;
  for (int i = 0; i < kFunctions; ++i) slots_[i] = GetProcAddress(engine_, kFunctionNames[i]);
  return true;
}

int SCANDRV_ENGINE::UnloadEngine() {
  if (!engine_) return 0;
#ifndef SCANDRV_STI
  const int attempts = 2;
#else
  const int attempts = 12;
#endif
  bool locked = false;
  for (int i = 0; i < attempts && !locked; ++i) {
    locked = SUCCEEDED(TakeLock());
#ifdef SCANDRV_STI
    if (!locked) Sleep(3000);
#endif
  }
  // The session ends whether or not the lock was had: the library goes.
  if (slots_[kTerminateDriver]) As<PFN_EngineVoid>(slots_[kTerminateDriver])();
  if (locked) UnLockDevice();
  FreeLibrary(engine_);
  ForgetEngine();
  return 1;
}

// ---- notification and the button thread ----

bool SCANDRV_ENGINE::EnterUnlessStopped(bool whileUnlocked, bool* locked) {
  if (locked) *locked = false;
  while (!TryEnterCriticalSection(&cs_)) {
    // An acquisition holds the section across each engine read: a caller
    // that must not run under the lock stops trying, rather than try every
    // millisecond for as long as the page lasts.
    if (whileUnlocked && unlockedEvent_ && InterlockedCompareExchange(&locked_, 0, 0) > 0) {
      if (locked) *locked = true;
      return false;
    }
    if (WaitForSingleObject(stopEvent_, 1) != WAIT_TIMEOUT) return false;
  }
  if (WaitForSingleObject(stopEvent_, 0) != WAIT_TIMEOUT) {
    LeaveCriticalSection(&cs_);
    return false;
  }
  return true;
}

int SCANDRV_ENGINE::StartNotification(HANDLE event) {
  if (!stopEvent_) {
    stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent_) return 0;
  }
  {
    // Made under the section, so that its state follows the lock count.
    CsGuard g(&cs_);
    if (!unlockedEvent_) unlockedEvent_ = CreateEventA(nullptr, TRUE, lockCount_ == 0, nullptr);
  }
  notifyEvent_ = event;
  if (!buttonThread_) {
    DWORD id = 0;
    buttonThread_ = CreateThread(nullptr, 0, ButtonThread, this, 0, &id);
    if (!buttonThread_) return 0;
  }
  return 1;
}

int SCANDRV_ENGINE::StopNotification() {
  if (!buttonThread_) return 1;
  SetEvent(stopEvent_);
  // The thread ends within one turn once the stop event is set; it must be
  // gone before the event closes and before the engine unloads.
  WaitForSingleObject(buttonThread_, INFINITE);
  CloseHandle(buttonThread_);
  buttonThread_ = nullptr;
  ResetEvent(stopEvent_);
  CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
  {
    CsGuard g(&cs_);
    if (unlockedEvent_) CloseHandle(unlockedEvent_);
    unlockedEvent_ = nullptr;
  }
  notifyEvent_ = nullptr;
#ifndef SCANDRV_STI
  UnloadEngine();
#endif
  return 1;
}

DWORD WINAPI SCANDRV_ENGINE::ButtonThread(LPVOID self) { return static_cast<SCANDRV_ENGINE*>(self)->ButtonLoop(); }

bool SCANDRV_ENGINE::RaiseButton(BYTE buttons) {
  int i = ButtonIndex(buttons);
  if (i < 0) return false;
  if (!EnterUnlessStopped()) return false;
  pendingEvent_ = buttonEvents_[i];
  if (notifyEvent_) SetEvent(notifyEvent_);
  LeaveCriticalSection(&cs_);
  return true;
}

DWORD SCANDRV_ENGINE::ButtonLoop() {
#ifndef SCANDRV_STI
  const DWORD turn = 100, exitCode = 136;
  // Bounds each wait for the end of this object's lock; the turn follows.
  const DWORD lockedWait = 5000;
  // Start-up, under the section like every other engine caller, and never
  // while this object's device lock is held: InitializeScanner opens the
  // scan client again, which ends a running scan job, so a start-up that
  // came late (a loaded machine) would cut an acquisition's page short. The
  // count is read under the section, which a lock must take first. While
  // the lock is seen held the section is not tried at all: an acquisition
  // holds it across each engine read, so the tries would poll the stop event
  // every millisecond for as long as the page lasts.
  for (;;) {
    if (unlockedEvent_ && InterlockedCompareExchange(&locked_, 0, 0) > 0) {
      HANDLE both[2] = {stopEvent_, unlockedEvent_};
      if (WaitForMultipleObjects(2, both, FALSE, lockedWait) == WAIT_OBJECT_0) return exitCode;
      continue;
    }
    bool locked = false;
    if (!EnterUnlessStopped(true, &locked)) {
      if (locked) continue;  // the lock was taken meanwhile: wait for its end above
      return exitCode;
    }
    if (lockCount_ == 0) break;
    LeaveCriticalSection(&cs_);
    if (!unlockedEvent_) {
      if (WaitForSingleObject(stopEvent_, turn) != WAIT_TIMEOUT) return exitCode;
      continue;
    }
    HANDLE both[2] = {stopEvent_, unlockedEvent_};
    if (WaitForMultipleObjects(2, both, FALSE, lockedWait) == WAIT_OBJECT_0) return exitCode;
  }
  int result = 0;
  bool ok = CallInitializeDriver(&result) && result == 1 && CallInitializeScanner(&result) && result == 1;
  if (ok) {
    ButtonInfo info = {};
    CallInitialButton(&info, &result);
  } else {
    BYTE status = 0;
    if (CallGetScannerStatus(&status, &result) && result == 1) {
      pendingStatus_ = status;
      pendingStatusHeld_ = true;
    }
  }
  LeaveCriticalSection(&cs_);
#else
  const DWORD turn = 500, exitCode = 0;
  // Bounds each wait for the end of this object's lock; the turn follows.
  const DWORD lockedWait = 5000;
#endif
  while (WaitForSingleObject(stopEvent_, turn) == WAIT_TIMEOUT) {
    // While this object's own device lock holds the mutex, no turn can take
    // it: the thread sleeps until the lock ends (or the stop event) rather
    // than waking every turn of an acquisition for nothing.
    if (mutex_ && unlockedEvent_ && InterlockedCompareExchange(&locked_, 0, 0) > 0) {
      HANDLE both[2] = {stopEvent_, unlockedEvent_};
      if (WaitForMultipleObjects(2, both, FALSE, lockedWait) == WAIT_OBJECT_0) break;
      continue;
    }
    // Another holder skips the turn. While this object's own device lock holds
    // the mutex (an acquisition), the poll only tries it: a 10 ms wait would
    // be woken by every release of the other locks the acquisition takes.
    if (!TakeMutex(InterlockedCompareExchange(&locked_, 0, 0) > 0 ? 0 : 10)) continue;
    PushButtonStatus b = {};
    int result = 0;
    bool ran = CallReadPushButton(&b, &result);
    GiveMutex();
    if (ran && result == 1 && (b.Pending & 0x80)) RaiseButton(b.Buttons);
  }
  return exitCode;
}

#ifndef SCANDRV_STI
// The item property table belongs to the WIA half.
int SCANDRV_ENGINE::InstallItemProperties() { return 0; }
#endif

// ---- the 30 wrappers ----

int SCANDRV_ENGINE::CallFindScannerEx(const char* port, int* result) {
  *result = 0;
  if (!LoadEngine()) return 0;
  if (slots_[kFindScannerEx]) *result = As<PFN_FindScannerEx>(slots_[kFindScannerEx])(port);
  return 1;
}

#define SCANDRV_WRAP(name, fnType, decl, args)  \
  int SCANDRV_ENGINE::Call##name decl {         \
    *result = 0;                                \
    if (!slots_[k##name]) return 0;             \
    *result = As<fnType>(slots_[k##name]) args; \
    return 1;                                   \
  }
SCANDRV_WRAP(InitializeDriver, PFN_EngineVoid, (int* result), ())
SCANDRV_WRAP(TerminateDriver, PFN_EngineVoid, (int* result), ())
SCANDRV_WRAP(InitializeScanner, PFN_EngineVoid, (int* result), ())
SCANDRV_WRAP(TestScanner, PFN_TestScanner, (const BYTE* f, int* result), (f[0], f[1], f[2], f[3]))
SCANDRV_WRAP(GetADFMode, PFN_GetADFMode, (void* p, int* result), (static_cast<ADFMode*>(p)))
SCANDRV_WRAP(GetScannerAbilityEx, PFN_GetScannerAbilityEx, (void* p, int* result), (static_cast<ScannerAbilityEx*>(p)))
SCANDRV_WRAP(GetDataStatus, PFN_GetDataStatus, (void* p, int* result), (static_cast<DataStatus*>(p)))
SCANDRV_WRAP(GetScannerStatus, PFN_GetByte, (void* p, int* result), (static_cast<BYTE*>(p)))
SCANDRV_WRAP(GetTPUMode, PFN_GetByte, (void* p, int* result), (static_cast<BYTE*>(p)))
SCANDRV_WRAP(SetTPUMode, PFN_SetTPUMode, (BYTE mode, int* result), (mode))
SCANDRV_WRAP(ResetScannerParameter, PFN_ScanParameter, (void* p, int* result), (static_cast<ScanParameter*>(p)))
SCANDRV_WRAP(SetScanParameter, PFN_ScanParameter, (void* p, int* result), (static_cast<ScanParameter*>(p)))
SCANDRV_WRAP(GetScanParameter, PFN_ScanParameter, (void* p, int* result), (static_cast<ScanParameter*>(p)))
SCANDRV_WRAP(SetAGData, PFN_Pointer, (void* p, int* result), (p))
SCANDRV_WRAP(GetAGData, PFN_Pointer, (void* p, int* result), (p))
SCANDRV_WRAP(StartScan, PFN_EngineVoid, (int* result), ())
SCANDRV_WRAP(ReadScan, PFN_ReadScan, (const ReadScanRecord* r, int* result), (r->Status, r->Buffer, r->Length))
SCANDRV_WRAP(StopScan, PFN_EngineVoid, (int* result), ())
SCANDRV_WRAP(InitialButton, PFN_InitialButton, (void* p, int* result), (static_cast<ButtonInfo*>(p)))
SCANDRV_WRAP(ReadPushButton, PFN_ReadPushButton, (void* p, int* result), (static_cast<PushButtonStatus*>(p)))
SCANDRV_WRAP(SetFirstGamma, PFN_SetFirstGamma, (const GammaRecord* r, int* result),
             (const_cast<WORD*>(r->Table), *r->Channel, r->Bytes))
SCANDRV_WRAP(SetSecondGamma, PFN_SetGammaTable, (const GammaRecord* r, int* result), (r->Table, *r->Channel, r->Bytes))
SCANDRV_WRAP(SetMaskingTable, PFN_Pointer, (void* p, int* result), (p))
SCANDRV_WRAP(DoCalibration, PFN_DoCalibration, (const CalibrationRecord* r, int* result),
             (r->First, r->Second, r->Value))
SCANDRV_WRAP(GetCalibrationStatus, PFN_GetByte, (void* p, int* result), (static_cast<BYTE*>(p)))
SCANDRV_WRAP(SelfCheck, PFN_EngineVoid, (int* result), ())
SCANDRV_WRAP(GetShadingData, PFN_ShadingData, (const ShadingRecord* r, int* result),
             (r->Data, *r->First, *r->Second, r->Third, r->Fourth, *r->Fifth))
SCANDRV_WRAP(SetShadingData, PFN_ShadingData, (const ShadingRecord* r, int* result),
             (r->Data, *r->First, *r->Second, r->Third, r->Fourth, *r->Fifth))
SCANDRV_WRAP(SetGammaTable, PFN_SetGammaTable, (const GammaRecord* r, int* result), (r->Table, *r->Channel, r->Bytes))
#undef SCANDRV_WRAP
