// The device object's base class: its faces and reference count, the
// still-image methods, the start-up in Initialize and the escapes through
// which still-image clients call the engine. The engine-bound class
// (engine.cpp) supplies the engine; here every wrapper reports that the
// function does not exist.
#include "scandevice.h"

#include <cstring>

namespace {

// Initialize returns this when an engine function could not be called. In the SCANDRV_STI build it
// also stands for an engine that answered with something other than 1.
constexpr HRESULT kEngineMissing = HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED);  // 0x8007045A
#ifndef SCANDRV_STI
// The two values differ in their middle digits: this one is returned from Initialize, while the
// one below goes into lastError_ and is what GetLastError then reports.
constexpr HRESULT kNoProductId = static_cast<HRESULT>(0xC307F206);
constexpr DWORD kNoProductIdError = 0xC300F206;
#endif

// Copies at most `max` characters of a text that need not be terminated.
void CopyBounded(char* to, size_t toSize, const char* from, size_t max) {
  // The bound is tested before from[n] is read, so no byte past `max` is touched, and one byte is
  // kept for the terminator. With toSize 5 and max 8, the text ABCDEFGH gives ABCD. toSize must be
  // at least 1.
  size_t n = 0;
  while (n < max && n + 1 < toSize && from[n]) ++n;
  memcpy(to, from, n);
  to[n] = 0;
}

bool IsZero(const GUID& g) { return IsEqualGUID(g, GUID_NULL); }

// What a record-taking escape needs: its in-data size and which of its
// pointers the engine writes or reads through.
DWORD RecordSize(DWORD code) {
  switch (code) {
    case kEscapeGetADFMode:
      return sizeof(ADFMode);
    case kEscapeGetScannerAbilityEx:
      return sizeof(ScannerAbilityEx);
    case kEscapeGetTPUMode:
    case kEscapeGetScannerStatus:
    case kEscapeGetCalibrationStatus:
      // These three pass a single byte. Escape itself reads the scanner status back through the
      // same pointer.
      return 1;
    case kEscapeResetScannerParameter:
    case kEscapeSetScanParameter:
    case kEscapeGetScanParameter:
      return sizeof(ScanParameter);
    case kEscapeDoCalibration:
      return sizeof(CalibrationRecord);
    case kEscapeReadScan:
      return sizeof(ReadScanRecord);
    case kEscapeGetDataStatus:
      return sizeof(DataStatus);
    case kEscapeGetShadingData:
    case kEscapeSetShadingData:
      return sizeof(ShadingRecord);
    case kEscapeTestScanner:
      return 4;
    case kEscapeSetFirstGamma:
    case kEscapeSetSecondGamma:
    case kEscapeSetGammaTable:
      return sizeof(GammaRecord);
    default:
      // Zero makes RunEscape skip both the null check and the size check. kEscapeSetTPUMode
      // depends on this, since its pointer is really a number and may well be zero.
      return 0;  // no record, or a pointer handed on as it is
  }
}

}  // namespace

// The device constructor and destructor, the class factory and LockServer all change this count.
// DllCanUnloadNow allows unloading only while it is zero, so each increment needs its matching
// decrement.
volatile LONG g_moduleLocks = 0;
HINSTANCE g_moduleInstance = nullptr;

SCANDRV_DEVICE::SCANDRV_DEVICE(IUnknown* outer) {
  // With no outer object the device controls itself through its own inner unknown. The outer
  // pointer is kept without AddRef, as COM aggregation requires: the outer object already holds
  // the inner one, and a reference back would keep both alive for good.
  controlling_ = outer ? outer : Inner();
#ifndef SCANDRV_STI
  sti_ = this;
  acquisitionLock_ = CreateMutexA(nullptr, FALSE, nullptr);
#endif
  InitializeCriticalSection(&cs_);
  // A live object keeps the library loaded.
  InterlockedIncrement(&g_moduleLocks);
}

SCANDRV_DEVICE::~SCANDRV_DEVICE() {
  // Shutdown sets control_ to null after releasing it, so a device that was shut down first does
  // not release the control twice.
  if (control_) control_->Release();
  control_ = nullptr;
  // The engine-bound class has already stopped notification; the base's own
  // stop does nothing more.
  SCANDRV_DEVICE::StopNotification();
#ifndef SCANDRV_STI
  ReleaseWia();
  FreeKept();
  if (acquisitionLock_) CloseHandle(acquisitionLock_);
#endif
  DeleteCriticalSection(&cs_);
  // The count drops only after the rest of the clean-up in this destructor, because at zero the
  // library may be unloaded.
  InterlockedDecrement(&g_moduleLocks);
}

// ---- unknowns ----

HRESULT STDMETHODCALLTYPE SCANDRV_DEVICE::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *ppv = Inner();
  } else if (IsEqualIID(riid, IID_IStiUSD)) {
    *ppv = static_cast<IStiUSD*>(this);
#ifndef SCANDRV_STI
  } else if (IsEqualIID(riid, IID_IWiaMiniDrv)) {
    *ppv = static_cast<IWiaMiniDrv*>(this);
#endif
  } else {
    return E_NOINTERFACE;
  }
  // The reference is taken through the pointer being handed out, not directly on refs_, so it is
  // counted by the same face on which the caller will later call Release.
  static_cast<IUnknown*>(*ppv)->AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE SCANDRV_DEVICE::NonDelegatingAddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

ULONG STDMETHODCALLTYPE SCANDRV_DEVICE::NonDelegatingRelease() {
  // The new count is kept in a local because the object, and refs_ with it, may be gone by the
  // time the value is returned.
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// ---- Initialize ----

void SCANDRV_DEVICE::KeepControl(PSTIDEVICECONTROL control) {
  // A second Initialize gives up the control it held before.
  control->AddRef();
  // The new control was referenced first, so passing the same control again cannot drop its last
  // reference in between.
  if (control_) control_->Release();
  control_ = control;
}

HRESULT SCANDRV_DEVICE::ReadPortName() {
  WCHAR wide[MAX_PATH] = {};
  HRESULT hr = control_->GetMyDevicePortName(wide, MAX_PATH);
  if (FAILED(hr)) return hr;
  wide[MAX_PATH - 1] = 0;
  char ansi[MAX_PATH] = {};
  // The call gets one byte less than the buffer holds, so the last byte stays zero. A name that
  // does not fit makes it return 0, and an empty name converts to a lone terminator; both end as
  // E_INVALIDARG below.
  int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, MAX_PATH - 1, nullptr, nullptr);
  ansi[MAX_PATH - 1] = 0;
  if (n <= 0 || !ansi[0]) return E_INVALIDARG;
  CopyBounded(portName_, sizeof portName_, ansi, MAX_PATH - 1);
  return S_OK;
}

#ifndef SCANDRV_STI

// Reads the port name and the engine name, lets simulation mode replace the port name, then runs
// the engine's start-up calls and keeps the texts it reports. The critical section is held from
// start to end, so escapes and notification calls on other threads wait until it is done.
STDMETHODIMP SCANDRV_DEVICE::Initialize(PSTIDEVICECONTROL control, DWORD, HKEY parameters) {
  if (!control) return E_INVALIDARG;
  EnterCriticalSection(&cs_);
  // The destructor leaves the critical section on each return path, including the early error
  // returns.
  struct Leave {
    CRITICAL_SECTION* cs;
    ~Leave() { LeaveCriticalSection(cs); }
  } leave{&cs_};
  if (shutDown_) return E_FAIL;
  KeepControl(control);
  HRESULT hr = ReadPortName();
  if (FAILED(hr)) return hr;

  // The engine name: 16 bytes. The text form an INF writes carries a 17th
  // byte, its terminator, which is not part of the name.
  HKEY data = nullptr;
  LONG rc = RegOpenKeyExA(parameters, "DeviceData", 0, KEY_READ, &data);
  if (rc == ERROR_SUCCESS) {
    BYTE key[17] = {};
    DWORD type = 0, cb = sizeof key;
    rc = RegQueryValueExA(data, "DeviceKey", nullptr, &type, key, &cb);
    // A 17-byte value is accepted only when its last byte is zero. A value of 16 bytes passes as
    // it is, and one longer than 17 already makes the query fail with ERROR_MORE_DATA, the same
    // code set here.
    if (rc == ERROR_SUCCESS && cb == 17 && key[16] != 0) rc = ERROR_MORE_DATA;
    if (rc == ERROR_SUCCESS) CopyBounded(engineName_, sizeof engineName_, reinterpret_cast<char*>(key), 16);
    RegCloseKey(data);
  }
  if (rc != ERROR_SUCCESS) {
    lastError_ = static_cast<DWORD>(rc);
    // Turns the Win32 code into a failing HRESULT: a missing value, code 2, becomes 0x80070002.
    return static_cast<HRESULT>(static_cast<DWORD>(rc) | 0x80070000u);
  }

  if (RegOpenKeyExA(parameters, "DeviceData", 0, KEY_READ, &data) == ERROR_SUCCESS) {
    DWORD mode = 0, type = 0, cb = sizeof mode;
    // Simulation needs a value of exactly four bytes that equals 1. A missing value, another size
    // or another number means a real device, and none of these is an error.
    bool simulation = RegQueryValueExA(data, "SimulationMode", nullptr, &type, reinterpret_cast<BYTE*>(&mode), &cb) ==
                          ERROR_SUCCESS &&
                      cb == sizeof mode && mode == 1;
    HRESULT simHr = S_OK;
    if (simulation) {
      strcpy(simulation_, "SIM");
      char product[MAX_PATH] = {};
      cb = MAX_PATH - 1;
      if (RegQueryValueExA(data, "ProductId", nullptr, &type, reinterpret_cast<BYTE*>(product), &cb) == ERROR_SUCCESS) {
        // In simulation the product identifier takes the place of the port name read above, so it
        // is what CallFindScannerEx receives. The query has set cb to the number of bytes read,
        // which bounds the copy if the value has no terminator.
        CopyBounded(portName_, sizeof portName_, product, cb);
      } else {
        lastError_ = kNoProductIdError;
        simHr = kNoProductId;
      }
    }
    RegCloseKey(data);
    // The failure is held in simHr until here so that the registry key is closed first.
    if (FAILED(simHr)) return simHr;
  }

  if (FAILED(LockDevice())) return kEngineMissing;
  int result = 0;
  // ran says whether the engine function could be called, result what the engine answered. An
  // answer other than 1 skips the remaining steps but leaves ran true, so Initialize still returns
  // S_OK. If CallFindScannerEx answers 0, for example, nothing further is called and the device
  // still initializes. Only a function that could not be called gives kEngineMissing.
  bool ran = CallFindScannerEx(portName_, &result);
  if (ran && result == 1) ran = CallInitializeDriver(&result);
  if (ran && result == 1) ran = CallInitializeScanner(&result);
  if (ran && result == 1) {
    ButtonInfo info = {};
    ran = CallInitialButton(&info, &result);
  }
  if (ran && result == 1) {
    ScanParameter p = {};
    ran = CallResetScannerParameter(&p, &result);
  }
  if (ran && result == 1) {
    ScannerAbilityEx a = {};
    ran = CallGetScannerAbilityEx(&a, &result);
    if (ran && result == 1) {
      // The texts sit at fixed places in the record: 8 characters at offset 0, 16 at offset 12 and
      // 4 at offset 32. CopyBounded ends each at its field width or at an earlier zero.
      const char* b = reinterpret_cast<const char*>(a.Bytes);
      CopyBounded(vendorText_, sizeof vendorText_, b, 8);
      CopyBounded(engineText_, sizeof engineText_, b + 12, 16);
      CopyBounded(versionText_, sizeof versionText_, b + 32, 4);
    } else {
      // Reached when the ability call itself failed, so texts from an earlier Initialize do not
      // survive. A failure in a step before it leaves them as they were.
      vendorText_[0] = engineText_[0] = versionText_[0] = 0;
    }
  }
  // Unlocking comes before the test of ran, so the failing path gives the device back as well.
  UnLockDevice();
  if (!ran) {
    lastError_ = ERROR_DLL_INIT_FAILED;
    return kEngineMissing;
  }
  lastError_ = 0;
  return S_OK;
}

#else

// This build reads no registry values and is stricter about the engine: an answer other than 1
// makes Initialize fail, apart from the status check further down. The critical section is held
// throughout, the waits for the lock included.
STDMETHODIMP SCANDRV_DEVICE::Initialize(PSTIDEVICECONTROL control, DWORD, HKEY) {
  if (!control) return E_INVALIDARG;
  EnterCriticalSection(&cs_);
  struct Leave {
    CRITICAL_SECTION* cs;
    ~Leave() { LeaveCriticalSection(cs); }
  } leave{&cs_};
  if (shutDown_) return E_FAIL;
  KeepControl(control);
  HRESULT hr = ReadPortName();
  if (FAILED(hr)) return hr;

  // The engine may be busy in another process for a while.
  for (int attempt = 1;; ++attempt) {
    hr = LockDevice();
    if (SUCCEEDED(hr)) break;
    Sleep(3000);
    // The wait comes before this test, so it also follows the last attempt: six failures take
    // about 18 seconds before the lock's own error is returned.
    if (attempt == 6) return hr;
  }
  int result = 0;
  bool ok = CallFindScannerEx(portName_, &result) && result == 1;
  if (ok) {
    ok = CallInitializeDriver(&result) && result == 1 && CallInitializeScanner(&result) && result == 1;
    if (ok) {
      ButtonInfo info = {};
      ScanParameter p = {};
      ok = CallInitialButton(&info, &result) && result == 1 && CallResetScannerParameter(&p, &result) && result == 1;
    } else {
      // When the driver or the scanner did not start, the device is still accepted if its status
      // can be read and is 0xB2 or 0xB3. The button and parameter calls are skipped then. A failed
      // CallFindScannerEx never gets this second chance.
      BYTE status = 0;
      ok = CallGetScannerStatus(&status, &result) && result == 1 && (status == 0xB2 || status == 0xB3);
    }
  }
  UnLockDevice();
  if (!ok) {
    lastError_ = ERROR_DLL_INIT_FAILED;
    return kEngineMissing;
  }
  lastError_ = 0;
  return S_OK;
}

#endif

// ---- the other still-image methods ----

STDMETHODIMP SCANDRV_DEVICE::GetCapabilities(PSTI_USD_CAPS caps) {
  if (!caps) return E_INVALIDARG;
  if (shutDown_) return E_FAIL;
  caps->dwVersion = STI_VERSION;
  caps->dwGenericCaps = capabilities_;
  return S_OK;
}

STDMETHODIMP SCANDRV_DEVICE::GetStatus(PSTI_DEVICE_STATUS status) {
  if (!status) return E_INVALIDARG;
  if (shutDown_) return E_FAIL;
  // Only one state is filled in per call. If the mask has both bits set, the online state wins and
  // the event state is left untouched.
  if (status->StatusMask & STI_DEVSTATUS_ONLINE_STATE) {
    status->dwOnlineState = 0;
    OnlineState(status);
  } else if (status->StatusMask & STI_DEVSTATUS_EVENTS_STATE) {
    EnterCriticalSection(&cs_);
    DWORD state = 0;
    if (notificationsEnabled_) state |= STI_EVENTHANDLING_ENABLED;
    if (polling_) state |= STI_EVENTHANDLING_POLLING;
    // GUID_NULL in pendingEvent_ means that no event is waiting. Asking for the status does not
    // consume the event; GetNotificationData does.
    if (!IsZero(pendingEvent_)) state |= STI_EVENTHANDLING_PENDING;
    status->dwEventHandlingState = state;
    LeaveCriticalSection(&cs_);
  }
  return S_OK;
}

void SCANDRV_DEVICE::OnlineState(PSTI_DEVICE_STATUS status) {
  EnterCriticalSection(&cs_);
  status->dwOnlineState = STI_ONLINESTATE_OPERATIONAL;
  // Reporting the device as operational also forgets the last error, so a GetLastError after this
  // status query returns 0.
  lastError_ = 0;
  LeaveCriticalSection(&cs_);
}

STDMETHODIMP SCANDRV_DEVICE::DeviceReset() { return shutDown_ ? E_FAIL : S_OK; }

STDMETHODIMP SCANDRV_DEVICE::Diagnostic(LPSTI_DIAG diag) {
  if (!diag) return E_INVALIDARG;
  EnterCriticalSection(&cs_);
  HRESULT hr = E_FAIL;
  if (!shutDown_) {
    diag->dwStatusMask = 0;
    diag->sErrorInfo.dwGenericError = 0;
    diag->sErrorInfo.dwVendorError = 0;
    const BYTE four[4] = {4, 0, 0, 0};
    int result = 0;
    // Here a nonzero answer counts as success, unlike in Initialize and Escape, which want exactly
    // 1. On failure the vendor error is whatever lastError_ already held, since the test does not
    // set it.
    if (CallTestScanner(four, &result) && result != 0) {
      hr = S_OK;
    } else {
      diag->sErrorInfo.dwGenericError = ERROR_GEN_FAILURE;  // 31
      diag->sErrorInfo.dwVendorError = lastError_;
    }
  }
  LeaveCriticalSection(&cs_);
  return hr;
}

// Three results come back separately: hr reports only bad arguments, the return value says whether
// the engine function could be called, and word carries the engine's answer. When hr is a failure,
// no engine function has been called.
bool SCANDRV_DEVICE::RunEscape(DWORD code, LPVOID in, DWORD inSize, int* word, HRESULT* hr) {
  *hr = S_OK;
  DWORD need = RecordSize(code);
  // A size of zero counts as not given, and then only the pointer is checked. For
  // kEscapeTestScanner, which needs 4 bytes, sizes 0 and 4 pass and 3 is refused.
  if (need && (!in || (inSize != 0 && inSize < need))) {
    *hr = E_INVALIDARG;
    return false;
  }
  // These records hold pointers of their own, which must not be null. The check above has to come
  // first, because the record is read through `in` here.
  if (code == kEscapeReadScan) {
    auto* r = static_cast<const ReadScanRecord*>(in);
    if (!r->Status || !r->Buffer) *hr = E_INVALIDARG;
  } else if (code == kEscapeSetFirstGamma || code == kEscapeSetSecondGamma || code == kEscapeSetGammaTable) {
    auto* r = static_cast<const GammaRecord*>(in);
    if (!r->Table || !r->Channel) *hr = E_INVALIDARG;
  } else if (code == kEscapeGetShadingData || code == kEscapeSetShadingData) {
    auto* r = static_cast<const ShadingRecord*>(in);
    if (!r->First || !r->Second || !r->Fifth) *hr = E_INVALIDARG;
  }
  if (FAILED(*hr)) return false;

  int ran = 0;
  switch (code) {
    case kEscapeGetADFMode:
      ran = CallGetADFMode(in, word);
      break;
    case kEscapeGetScannerAbilityEx:
      ran = CallGetScannerAbilityEx(in, word);
      break;
    case kEscapeGetTPUMode:
      ran = CallGetTPUMode(in, word);
      break;
    case kEscapeSetTPUMode:
      // The pointer's value is the mode.
      ran = CallSetTPUMode(static_cast<BYTE>(reinterpret_cast<UINT_PTR>(in)), word);
      break;
    case kEscapeResetScannerParameter:
      ran = CallResetScannerParameter(in, word);
      break;
    case kEscapeSetScanParameter:
      ran = CallSetScanParameter(in, word);
      break;
    case kEscapeGetScanParameter:
      ran = CallGetScanParameter(in, word);
      break;
    case kEscapeDoCalibration:
      ran = CallDoCalibration(static_cast<const CalibrationRecord*>(in), word);
      break;
    case kEscapeStartScan:
      ran = CallStartScan(word);
      break;
    case kEscapeReadScan:
      ran = CallReadScan(static_cast<const ReadScanRecord*>(in), word);
      break;
    case kEscapeStopScan:
      ran = CallStopScan(word);
      break;
    case kEscapeGetDataStatus:
      ran = CallGetDataStatus(in, word);
      break;
    case kEscapeGetScannerStatus:
      ran = CallGetScannerStatus(in, word);
      break;
    case kEscapeGetCalibrationStatus:
      ran = CallGetCalibrationStatus(in, word);
      break;
    case kEscapeGetShadingData:
      ran = CallGetShadingData(static_cast<const ShadingRecord*>(in), word);
      break;
    case kEscapeSetShadingData:
      ran = CallSetShadingData(static_cast<const ShadingRecord*>(in), word);
      break;
    case kEscapeSetAGData:
      ran = CallSetAGData(in, word);
      break;
    case kEscapeGetAGData:
      ran = CallGetAGData(in, word);
      break;
    case kEscapeTestScanner:
      ran = CallTestScanner(static_cast<const BYTE*>(in), word);
      break;
    case kEscapeSelfCheck:
      ran = CallSelfCheck(word);
      break;
    case kEscapeSetFirstGamma:
      ran = CallSetFirstGamma(static_cast<const GammaRecord*>(in), word);
      break;
    case kEscapeSetSecondGamma:
      ran = CallSetSecondGamma(static_cast<const GammaRecord*>(in), word);
      break;
    case kEscapeSetMaskingTable:
      ran = CallSetMaskingTable(in, word);
      break;
    case kEscapeSetGammaTable:
      ran = CallSetGammaTable(static_cast<const GammaRecord*>(in), word);
      break;
    default:
      break;
  }
  return ran != 0;
}

// Results that fill a record come back through `in`; the out buffer and its size are ignored.
// `actual` receives the engine's answer, not a byte count.
STDMETHODIMP SCANDRV_DEVICE::Escape(STI_RAW_CONTROL_CODE code, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD actual) {
  EnterCriticalSection(&cs_);
  struct Leave {
    CRITICAL_SECTION* cs;
    ~Leave() { LeaveCriticalSection(cs); }
  } leave{&cs_};
  if (shutDown_) return E_FAIL;
  // Codes outside the range and the two reserved ones succeed without doing anything, and `actual`
  // is not written.
  if (code < kEscapeGetADFMode || code > kEscapeSetGammaTable || code == kEscapeReserved1 || code == kEscapeReserved2)
    return S_OK;
  int word = 0;
  HRESULT hr = S_OK;
  bool ran = RunEscape(code, in, inSize, &word, &hr);
  if (FAILED(hr)) return hr;
  if (actual) *actual = static_cast<DWORD>(word);
#ifndef SCANDRV_STI
  if (code == kEscapeGetScannerStatus && ran && word == 1) {
    BYTE* status = static_cast<BYTE*>(in);
    // A held status replaces the one just read from the engine and is delivered once. It is given
    // out only when the engine's own status call answered 1; otherwise it stays held.
    if (pendingStatusHeld_) {
      *status = pendingStatus_;
      pendingStatus_ = 0;
      pendingStatusHeld_ = false;
    }
    lastError_ = *status;
  }
  // While a status is still held, other escapes report failure and an answer of 0, although their
  // engine call has already run. The client has to collect the status with kEscapeGetScannerStatus
  // before an escape can succeed again.
  if (pendingStatusHeld_) {
    if (actual) *actual = 0;
    return E_FAIL;
  }
#else
  if (code == kEscapeGetScannerStatus && ran && word == 1) lastError_ = *static_cast<BYTE*>(in);
#endif
  return ran && word == 1 ? S_OK : E_FAIL;
}

STDMETHODIMP SCANDRV_DEVICE::GetLastError(LPDWORD lastError) {
  if (!lastError) return E_INVALIDARG;
  if (shutDown_) return E_FAIL;
  EnterCriticalSection(&cs_);
  *lastError = lastError_;
  LeaveCriticalSection(&cs_);
  return S_OK;
}

// The base takes no real lock and only refuses after Shutdown. Initialize calls both as virtual
// methods, so a derived class can put actual locking here.
STDMETHODIMP SCANDRV_DEVICE::LockDevice() { return shutDown_ ? E_FAIL : S_OK; }
STDMETHODIMP SCANDRV_DEVICE::UnLockDevice() { return shutDown_ ? E_FAIL : S_OK; }
STDMETHODIMP SCANDRV_DEVICE::RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) { return E_NOTIMPL; }
STDMETHODIMP SCANDRV_DEVICE::RawWriteData(LPVOID, DWORD, LPOVERLAPPED) { return E_NOTIMPL; }
STDMETHODIMP SCANDRV_DEVICE::RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) { return E_NOTIMPL; }
STDMETHODIMP SCANDRV_DEVICE::RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) { return E_NOTIMPL; }

STDMETHODIMP SCANDRV_DEVICE::SetNotificationHandle(HANDLE event) {
  EnterCriticalSection(&cs_);
  HRESULT hr = E_FAIL;
  if (!shutDown_) {
    // A usable handle starts notification; null or INVALID_HANDLE_VALUE stops it.
    // notificationsEnabled_ changes only when the start or stop answers 1, so after a failure it
    // still shows the earlier state.
    if (event && event != INVALID_HANDLE_VALUE) {
      if (StartNotification(event) == 1) {
        notificationsEnabled_ = TRUE;
        hr = S_OK;
      }
    } else if (StopNotification() == 1) {
      notificationsEnabled_ = FALSE;
      hr = S_OK;
    }
  }
  LeaveCriticalSection(&cs_);
  return hr;
}

STDMETHODIMP SCANDRV_DEVICE::GetNotificationData(LPSTINOTIFY notify) {
  if (!notify) return E_INVALIDARG;
  EnterCriticalSection(&cs_);
  HRESULT hr = TL_STI_NO_EVENT;
  if (shutDown_) {
    hr = E_FAIL;
  } else if (!IsZero(pendingEvent_)) {
    notify->dwSize = sizeof(STINOTIFY);
    notify->guidNotificationCode = pendingEvent_;
    // There is room for one event, and clearing it means each is delivered once. A second call
    // with no new event returns TL_STI_NO_EVENT.
    pendingEvent_ = GUID_NULL;
    hr = S_OK;
  }
  LeaveCriticalSection(&cs_);
  return hr;
}

#ifndef SCANDRV_STI
STDMETHODIMP SCANDRV_DEVICE::GetLastErrorInfo(STI_ERROR_INFO*) { return E_NOTIMPL; }
#else
STDMETHODIMP SCANDRV_DEVICE::GetLastErrorInfo(STI_ERROR_INFO* info) {
  if (!info) return E_INVALIDARG;
  if (shutDown_) return E_FAIL;
  EnterCriticalSection(&cs_);
  // The code is copied under the lock, and the slower text lookup then works on the copy without
  // holding it.
  DWORD code = lastError_;
  LeaveCriticalSection(&cs_);
  info->dwGenericError = code;
  info->dwVendorError = code;
  char text[255] = {};
  // The library's own message table is searched first, then the system's. An unknown code, or a
  // message too long for the buffer, returns 0 and leaves the text empty, while the method still
  // succeeds with the two codes filled in.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           g_moduleInstance, code, 0, text, sizeof text, nullptr);
  if (n == 0) text[0] = 0;
  text[254] = 0;
  int w = text[0] ? MultiByteToWideChar(CP_ACP, 0, text, -1, info->szExtendedErrorText, 255) : 0;
  if (w <= 0) info->szExtendedErrorText[0] = 0;
  info->szExtendedErrorText[254] = 0;
  return S_OK;
}
#endif

// ---- the base's virtual operations ----

#ifndef SCANDRV_STI
int SCANDRV_DEVICE::ProcessBand(BYTE*, DWORD) { return 0; }
int SCANDRV_DEVICE::ScanSetup() { return 0; }
int SCANDRV_DEVICE::Hook22() { return 0; }
int SCANDRV_DEVICE::Hook26() { return 0; }
int SCANDRV_DEVICE::Hook27() { return 0; }
int SCANDRV_DEVICE::Hook28() { return 0; }
int SCANDRV_DEVICE::Hook29() { return 0; }
int SCANDRV_DEVICE::Hook30() { return 0; }
int SCANDRV_DEVICE::ReadPacked(BYTE*, DWORD) { return 0; }
int SCANDRV_DEVICE::DeriveResolutions() { return 0; }

// The IWiaMiniDrv methods are in wiadrv.cpp, wiaprops.cpp and wiaacquire.cpp.
#else
int SCANDRV_DEVICE::Hook20() { return 0; }
#endif

// 1 is the answer SetNotificationHandle takes as success, so the base accepts a handle but keeps
// nothing of it and signals no events.
int SCANDRV_DEVICE::StartNotification(HANDLE) { return 1; }
int SCANDRV_DEVICE::StopNotification() { return 1; }
int SCANDRV_DEVICE::UnloadEngine() { return 0; }

// The lowest set bit among the first four wins: 0x06 gives 1, although bit 2 is set too. Without
// any of those bits, as with 0 or 0x10, the result is -1, which callers must test before using it
// as an index.
int SCANDRV_DEVICE::ButtonIndex(BYTE buttons) {
  for (int i = 0; i < 4; ++i)
    if (buttons & (1 << i)) return i;
  return -1;
}

void SCANDRV_DEVICE::Shutdown() {
  EnterCriticalSection(&cs_);
  bool already = shutDown_;
  // The flag is set before anything is taken down, so methods entered from now on return E_FAIL,
  // and a second Shutdown sees it and leaves without repeating the work.
  shutDown_ = true;
  LeaveCriticalSection(&cs_);
  if (already) return;
  EnterCriticalSection(&cs_);
  // Notification ends while the engine is still loaded, and the control is released last. The
  // critical section is held across all three steps, so a StopNotification that waits for another
  // thread must not wait for one that needs this lock.
  StopNotification();
  notificationsEnabled_ = FALSE;
  UnloadEngine();
  if (control_) control_->Release();
  control_ = nullptr;
  LeaveCriticalSection(&cs_);
}

// Without an engine every function is missing.
#define SCANDRV_NO_ENGINE(decl) \
  int SCANDRV_DEVICE::decl {    \
    *result = 0;                \
    return 0;                   \
  }
// A return of 0 means the function could not be called, and the zeroed result keeps callers from
// reading a stale answer. CallFindScannerEx from here makes Initialize return 0x8007045A, and an
// escape ends in E_FAIL with an answer of 0.
SCANDRV_NO_ENGINE(CallFindScannerEx(const char*, int* result))
SCANDRV_NO_ENGINE(CallInitializeDriver(int* result))
SCANDRV_NO_ENGINE(CallTerminateDriver(int* result))
SCANDRV_NO_ENGINE(CallInitializeScanner(int* result))
SCANDRV_NO_ENGINE(CallTestScanner(const BYTE*, int* result))
SCANDRV_NO_ENGINE(CallGetADFMode(void*, int* result))
SCANDRV_NO_ENGINE(CallGetScannerAbilityEx(void*, int* result))
SCANDRV_NO_ENGINE(CallGetDataStatus(void*, int* result))
SCANDRV_NO_ENGINE(CallGetScannerStatus(void*, int* result))
SCANDRV_NO_ENGINE(CallGetTPUMode(void*, int* result))
SCANDRV_NO_ENGINE(CallSetTPUMode(BYTE, int* result))
SCANDRV_NO_ENGINE(CallResetScannerParameter(void*, int* result))
SCANDRV_NO_ENGINE(CallSetScanParameter(void*, int* result))
SCANDRV_NO_ENGINE(CallGetScanParameter(void*, int* result))
SCANDRV_NO_ENGINE(CallSetAGData(void*, int* result))
SCANDRV_NO_ENGINE(CallGetAGData(void*, int* result))
SCANDRV_NO_ENGINE(CallStartScan(int* result))
SCANDRV_NO_ENGINE(CallReadScan(const ReadScanRecord*, int* result))
SCANDRV_NO_ENGINE(CallStopScan(int* result))
SCANDRV_NO_ENGINE(CallInitialButton(void*, int* result))
SCANDRV_NO_ENGINE(CallReadPushButton(void*, int* result))
SCANDRV_NO_ENGINE(CallSetFirstGamma(const GammaRecord*, int* result))
SCANDRV_NO_ENGINE(CallSetSecondGamma(const GammaRecord*, int* result))
SCANDRV_NO_ENGINE(CallSetMaskingTable(void*, int* result))
SCANDRV_NO_ENGINE(CallDoCalibration(const CalibrationRecord*, int* result))
SCANDRV_NO_ENGINE(CallGetCalibrationStatus(void*, int* result))
SCANDRV_NO_ENGINE(CallSelfCheck(int* result))
SCANDRV_NO_ENGINE(CallGetShadingData(const ShadingRecord*, int* result))
SCANDRV_NO_ENGINE(CallSetShadingData(const ShadingRecord*, int* result))
SCANDRV_NO_ENGINE(CallSetGammaTable(const GammaRecord*, int* result))
#undef SCANDRV_NO_ENGINE
