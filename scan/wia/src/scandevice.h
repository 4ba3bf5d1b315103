// The scanner drivers' device object: one COM object per device, built from
// one source into the WIA minidrivers (wiascana, wiascanb) and, with
// SCANDRV_STI defined, into the still-image driver (stiusd).
//
// The base class answers the still-image service (IStiUSD) and, in the WIA
// build, the WIA service (IWiaMiniDrv); the engine-bound class derives from
// it, loads its model's engine library and binds its 30 functions, and runs
// the scan-button thread. Every process that drives the same engine meets at
// the engine's named mutex; inside one object the critical section orders
// every engine call, because the engine library is not thread-safe. The
// button thread never holds both at once, and it backs off the critical
// section as soon as it is told to stop, so a caller that stops
// notification while holding the section can wait for it to end.
#pragma once

#include <windows.h>

#include <cstddef>

#include "scanlow.h"
#include "win/com.h"
#include "win/sti.h"
#ifndef SCANDRV_STI
#include "win/wia.h"
#endif

#ifndef SCANDRV_STI
struct ToneCurveSet;
#endif

#ifdef SCANDRV_STI
#define SCANDRV_DEVICE StiScannerDevice
#define SCANDRV_ENGINE StiEngineScanner
#else
#define SCANDRV_DEVICE WiaScannerDevice
#define SCANDRV_ENGINE WiaEngineScanner
#endif

// The escape codes through which still-image clients call engine functions.
enum EngineEscapeCode : DWORD {
  kEscapeGetADFMode = 4102,
  kEscapeGetScannerAbilityEx = 4103,
  kEscapeGetTPUMode = 4104,
  kEscapeSetTPUMode = 4105,
  kEscapeResetScannerParameter = 4106,
  kEscapeSetScanParameter = 4107,
  kEscapeGetScanParameter = 4108,
  kEscapeDoCalibration = 4109,
  kEscapeStartScan = 4110,
  kEscapeReadScan = 4111,
  kEscapeStopScan = 4112,
  kEscapeGetDataStatus = 4113,
  kEscapeGetScannerStatus = 4114,
  kEscapeGetCalibrationStatus = 4115,
  kEscapeGetShadingData = 4116,
  kEscapeSetShadingData = 4117,
  kEscapeSetAGData = 4118,
  kEscapeGetAGData = 4119,
  kEscapeTestScanner = 4120,
  kEscapeSelfCheck = 4121,
  kEscapeReserved1 = 4122,
  kEscapeReserved2 = 4123,
  kEscapeSetFirstGamma = 4124,
  kEscapeSetSecondGamma = 4125,
  kEscapeSetMaskingTable = 4126,
  kEscapeSetGammaTable = 4127,
};

// Argument records of the escapes: byte-packed, pointers at native width.
#pragma pack(push, 1)
struct ReadScanRecord {
  BYTE* Status;
  void* Buffer;
  DWORD Length;
};
struct GammaRecord {
  const WORD* Table;
  BYTE* Channel;
  DWORD Bytes;
};
struct CalibrationRecord {
  BYTE First;
  BYTE Second;
  WORD Value;
};
struct ShadingRecord {
  void* Data;
  BYTE* First;
  BYTE* Second;
  WORD Third;
  WORD Fourth;
  BYTE* Fifth;
};
#pragma pack(pop)
static_assert(sizeof(ReadScanRecord) == 2 * sizeof(void*) + 4 && offsetof(ReadScanRecord, Length) == 2 * sizeof(void*));
static_assert(sizeof(GammaRecord) == 2 * sizeof(void*) + 4 && offsetof(GammaRecord, Bytes) == 2 * sizeof(void*));
static_assert(sizeof(CalibrationRecord) == 4 && offsetof(CalibrationRecord, Value) == 2);
static_assert(sizeof(ShadingRecord) == 4 * sizeof(void*) + 4 && offsetof(ShadingRecord, Third) == 3 * sizeof(void*) &&
              offsetof(ShadingRecord, Fifth) == 3 * sizeof(void*) + 4);

// The inner unknown of an aggregatable object: its IUnknown methods reach the
// object's own count and interfaces, never the controlling unknown.
struct INonDelegatingUnknown : IUnknown {
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) final { return NonDelegatingQueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() final { return NonDelegatingAddRef(); }
  STDMETHODIMP_(ULONG) Release() final { return NonDelegatingRelease(); }
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// The IStiUSD face: its IUnknown methods delegate to the controlling unknown.
struct DelegatingStiUsd : IStiUSD {
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) final { return controlling_->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() final { return controlling_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() final { return controlling_->Release(); }

 protected:
  ~DelegatingStiUsd() = default;
  IUnknown* controlling_ = nullptr;
};

#ifndef SCANDRV_STI
// The IWiaMiniDrv face: its IUnknown methods forward to the IStiUSD face.
struct ForwardingWiaMiniDrv : IWiaMiniDrv {
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) final { return sti_->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() final { return sti_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() final { return sti_->Release(); }

 protected:
  ~ForwardingWiaMiniDrv() = default;
  IStiUSD* sti_ = nullptr;
};
#endif

class SCANDRV_DEVICE : public DelegatingStiUsd,
#ifndef SCANDRV_STI
                       public ForwardingWiaMiniDrv,
#endif
                       public INonDelegatingUnknown {
 public:
  explicit SCANDRV_DEVICE(IUnknown* outer);
  SCANDRV_DEVICE(const SCANDRV_DEVICE&) = delete;
  SCANDRV_DEVICE& operator=(const SCANDRV_DEVICE&) = delete;

  IUnknown* Inner() { return static_cast<INonDelegatingUnknown*>(this); }

  // ---- IStiUSD, slots 3 to 18 ----
  STDMETHODIMP Initialize(PSTIDEVICECONTROL control, DWORD version, HKEY parameters) override;
  STDMETHODIMP GetCapabilities(PSTI_USD_CAPS caps) override;
  STDMETHODIMP GetStatus(PSTI_DEVICE_STATUS status) override;
  STDMETHODIMP DeviceReset() override;
  STDMETHODIMP Diagnostic(LPSTI_DIAG diag) override;
  STDMETHODIMP Escape(STI_RAW_CONTROL_CODE code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                      LPDWORD actual) override;
  STDMETHODIMP GetLastError(LPDWORD lastError) override;
  STDMETHODIMP LockDevice() override;
  STDMETHODIMP UnLockDevice() override;
  STDMETHODIMP RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override;
  STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override;
  STDMETHODIMP RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override;
  STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override;
  STDMETHODIMP SetNotificationHandle(HANDLE event) override;
  STDMETHODIMP GetNotificationData(LPSTINOTIFY notify) override;
  STDMETHODIMP GetLastErrorInfo(STI_ERROR_INFO* info) override;

  // ---- slot 19 ----
  virtual ~SCANDRV_DEVICE();

#ifndef SCANDRV_STI
  // ---- slots 20 to 34 ----
  virtual int ProcessBand(BYTE* band, DWORD bytes);     // 20
  virtual int ScanSetup();                              // 21
  virtual int Hook22();                                 // 22
  virtual int StartNotification(HANDLE event);          // 23
  virtual int StopNotification();                       // 24
  virtual void OnlineState(PSTI_DEVICE_STATUS status);  // 25
  virtual int Hook26();
  virtual int Hook27();
  virtual int Hook28();
  virtual int Hook29();
  virtual int Hook30();
  virtual int ReadPacked(BYTE* buffer, DWORD bytes);  // 31
  virtual int InstallItemProperties() = 0;            // 32
  virtual int DeriveResolutions();                    // 33
  virtual int UnloadEngine();                         // 34

  // ---- IWiaMiniDrv: answered once the WIA half is built ----
  STDMETHODIMP drvInitializeWia(BYTE*, LONG, BSTR, BSTR, IUnknown*, IUnknown*, IWiaDrvItem**, IUnknown**,
                                LONG*) override;
  STDMETHODIMP drvAcquireItemData(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG*) override;
  STDMETHODIMP drvInitItemProperties(BYTE*, LONG, LONG*) override;
  STDMETHODIMP drvValidateItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG*) override;
  STDMETHODIMP drvWriteItemProperties(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG*) override;
  STDMETHODIMP drvReadItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG*) override;
  STDMETHODIMP drvLockWiaDevice(BYTE*, LONG, LONG*) override;
  STDMETHODIMP drvUnLockWiaDevice(BYTE*, LONG, LONG*) override;
  STDMETHODIMP drvAnalyzeItem(BYTE*, LONG, LONG*) override;
  STDMETHODIMP drvGetDeviceErrorStr(LONG, LONG, LPOLESTR*, LONG*) override;
  STDMETHODIMP drvDeviceCommand(BYTE*, LONG, const GUID*, IWiaDrvItem**, LONG*) override;
  STDMETHODIMP drvGetCapabilities(BYTE*, LONG, LONG*, WIA_DEV_CAP_DRV**, LONG*) override;
  STDMETHODIMP drvDeleteItem(BYTE*, LONG, LONG*) override;
  STDMETHODIMP drvFreeDrvItemContext(LONG, BYTE*, LONG*) override;
  STDMETHODIMP drvGetWiaFormatInfo(BYTE*, LONG, LONG*, WIA_FORMAT_INFO**, LONG*) override;
  STDMETHODIMP drvNotifyPnpEvent(const GUID*, BSTR, ULONG) override;
  STDMETHODIMP drvUnInitializeWia(BYTE*) override;
#else
  // ---- slots 20 to 24 ----
  virtual int Hook20();                                 // 20
  virtual int StartNotification(HANDLE event);          // 21
  virtual int StopNotification();                       // 22
  virtual void OnlineState(PSTI_DEVICE_STATUS status);  // 23
  virtual int UnloadEngine();                           // 24
#endif

  // The engine function wrappers (slots 35 to 64 of the WIA build, 25 to 54
  // of stiusd's): each answers whether the function exists (1 or 0) and
  // stores its result in *result (0 when it does not exist). The base class
  // has no engine.
  virtual int CallFindScannerEx(const char* port, int* result);
  virtual int CallInitializeDriver(int* result);
  virtual int CallTerminateDriver(int* result);
  virtual int CallInitializeScanner(int* result);
  virtual int CallTestScanner(const BYTE* four, int* result);
  virtual int CallGetADFMode(void* p, int* result);
  virtual int CallGetScannerAbilityEx(void* p, int* result);
  virtual int CallGetDataStatus(void* p, int* result);
  virtual int CallGetScannerStatus(void* p, int* result);
  virtual int CallGetTPUMode(void* p, int* result);
  virtual int CallSetTPUMode(BYTE mode, int* result);
  virtual int CallResetScannerParameter(void* p, int* result);
  virtual int CallSetScanParameter(void* p, int* result);
  virtual int CallGetScanParameter(void* p, int* result);
  virtual int CallSetAGData(void* p, int* result);
  virtual int CallGetAGData(void* p, int* result);
  virtual int CallStartScan(int* result);
  virtual int CallReadScan(const ReadScanRecord* r, int* result);
  virtual int CallStopScan(int* result);
  virtual int CallInitialButton(void* p, int* result);
  virtual int CallReadPushButton(void* p, int* result);
  virtual int CallSetFirstGamma(const GammaRecord* r, int* result);
  virtual int CallSetSecondGamma(const GammaRecord* r, int* result);
  virtual int CallSetMaskingTable(void* p, int* result);
  virtual int CallDoCalibration(const CalibrationRecord* r, int* result);
  virtual int CallGetCalibrationStatus(void* p, int* result);
  virtual int CallSelfCheck(int* result);
  virtual int CallGetShadingData(const ShadingRecord* r, int* result);
  virtual int CallSetShadingData(const ShadingRecord* r, int* result);
  virtual int CallSetGammaTable(const GammaRecord* r, int* result);

  // Model fields, filled by the model factories right after construction.
  GUID buttonEvents_[4] = {};
  char engineLibrary_[MAX_PATH] = {};

  // Whether DeleteUSD has shut the object down (stiusd).
  bool ShutDown() const { return shutDown_; }
  // Stops notification, ends the engine session and releases the device
  // control; later calls answer E_FAIL. The object lives on until its last
  // reference goes.
  void Shutdown();

 protected:
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  // Runs one escape's engine function: whether it ran and returned 1; the
  // function's result in *word. E_INVALIDARG in *hr for a record it refuses.
  bool RunEscape(DWORD code, LPVOID in, DWORD inSize, int* word, HRESULT* hr);
  // The button event of a PushButtonStatus's second byte, or -1.
  static int ButtonIndex(BYTE buttons);
  void KeepControl(PSTIDEVICECONTROL control);
  HRESULT ReadPortName();

  volatile LONG refs_ = 1;
  CRITICAL_SECTION cs_;
  DWORD lastError_ = 0;
  DWORD capabilities_ = 0;
  PSTIDEVICECONTROL control_ = nullptr;
  char portName_[MAX_PATH] = {};
#ifndef SCANDRV_STI
  char engineName_[MAX_PATH] = {};
  char simulation_[MAX_PATH] = {};
  char vendorText_[9] = {};
  char engineText_[17] = {};
  char versionText_[5] = {};
  HANDLE acquisitionLock_ = nullptr;
  // The device status the button thread's start-up kept, handed out by
  // escape 4114; while it is held every other escape fails.
  BYTE pendingStatus_ = 0;
  bool pendingStatusHeld_ = false;

  // ---- the WIA minidriver's state (wiadrv.cpp, wiaprops.cpp) ----
  // Releases the item tree, the STI device and the kept names.
  void ReleaseWia();
  HRESULT BuildTree();
  HRESULT DeleteTree();
  // Installs an item's property table (root or child) and updates the
  // child's size properties.
  HRESULT InstallProperties(BYTE* context, bool root);
  HRESULT UpdateSizeProperties(BYTE* context);
  IStiDevice* stiDevice_ = nullptr;
  BSTR deviceId_ = nullptr;
  BSTR rootFullName_ = nullptr;
  IWiaDrvItem* rootItem_ = nullptr;
  LONG suspended_ = 0;
  BYTE* volatile currentContext_ = nullptr;
  // The last validated "Document Handling Select" of this device: 2 the
  // flatbed, any other the feeder.
  LONG documentHandling_ = 2;
  // The acquisition (wiaacquire.cpp).
  DWORD SetUpScan(const struct ScanItemContext& context, class WiaTransferJob& job);
  bool ReadEngine(BYTE* to, DWORD bytes);
  HRESULT Transfer(PMINIDRV_TRANSFER_CONTEXT transfer, struct ScanItemContext* context, LONG* error);
  bool packing_ = false;  // black-and-white scans read grey lines and pack them
  BYTE packThreshold_ = 128;
  DWORD greyBytesPerLine_ = 0, greyLines_ = 0, packedBytesPerLine_ = 0;
  // What one acquisition leaves to the next, used under the acquisition lock:
  // the tone tables of the last colour and grey set-ups with the values they
  // were computed from (a page's tables take longer to compute than to scan
  // a band), the band buffer, a band's engine lines, the grey lines of 1-bit
  // packing and a reference on the enhancement library, so that each page's
  // load only counts one.
  struct ToneKey {
    bool valid = false;
    int b = 0, c = 0, variant = 0;
    bool matching = false;
    double gamma = 0;
    bool operator==(const ToneKey& o) const {
      return valid && o.valid && b == o.b && c == o.c && variant == o.variant && matching == o.matching &&
             gamma == o.gamma;
    }
  };
  ToneCurveSet* tones_ = nullptr;
  ToneKey colourKey_, greyKey_;
  BYTE* band_ = nullptr;
  size_t bandCapacity_ = 0;
  BYTE* packLine_ = nullptr;
  size_t packLineCapacity_ = 0;
  BYTE* lines_ = nullptr;
  size_t linesCapacity_ = 0;
  HMODULE enhancementHold_ = nullptr;
  // A buffer of at least `size` bytes in *buffer (grown, keeping none of its
  // bytes); null when it cannot be had.
  static BYTE* KeptBuffer(BYTE** buffer, size_t* capacity, size_t size);
  void FreeKept();
#else
  char hostTitle_[256] = {};
  SIZE_T workingSetMin_ = 0, workingSetMax_ = 0;
#endif
  BOOL notificationsEnabled_ = FALSE;
  BOOL polling_ = FALSE;
  GUID pendingEvent_ = {};
  bool shutDown_ = false;
};

// The engine-bound device object that the factories create.
class SCANDRV_ENGINE : public SCANDRV_DEVICE {
 public:
  SCANDRV_ENGINE(IUnknown* outer, const char* mutexName);
  ~SCANDRV_ENGINE() override;

  STDMETHODIMP GetStatus(PSTI_DEVICE_STATUS status) override;
  STDMETHODIMP DeviceReset() override;
  STDMETHODIMP Diagnostic(LPSTI_DIAG diag) override;
  STDMETHODIMP LockDevice() override;
  STDMETHODIMP UnLockDevice() override;

  int StartNotification(HANDLE event) override;
  int StopNotification() override;
  int UnloadEngine() override;
#ifndef SCANDRV_STI
  int InstallItemProperties() override;
#endif

  int CallFindScannerEx(const char* port, int* result) override;
  int CallInitializeDriver(int* result) override;
  int CallTerminateDriver(int* result) override;
  int CallInitializeScanner(int* result) override;
  int CallTestScanner(const BYTE* four, int* result) override;
  int CallGetADFMode(void* p, int* result) override;
  int CallGetScannerAbilityEx(void* p, int* result) override;
  int CallGetDataStatus(void* p, int* result) override;
  int CallGetScannerStatus(void* p, int* result) override;
  int CallGetTPUMode(void* p, int* result) override;
  int CallSetTPUMode(BYTE mode, int* result) override;
  int CallResetScannerParameter(void* p, int* result) override;
  int CallSetScanParameter(void* p, int* result) override;
  int CallGetScanParameter(void* p, int* result) override;
  int CallSetAGData(void* p, int* result) override;
  int CallGetAGData(void* p, int* result) override;
  int CallStartScan(int* result) override;
  int CallReadScan(const ReadScanRecord* r, int* result) override;
  int CallStopScan(int* result) override;
  int CallInitialButton(void* p, int* result) override;
  int CallReadPushButton(void* p, int* result) override;
  int CallSetFirstGamma(const GammaRecord* r, int* result) override;
  int CallSetSecondGamma(const GammaRecord* r, int* result) override;
  int CallSetMaskingTable(void* p, int* result) override;
  int CallDoCalibration(const CalibrationRecord* r, int* result) override;
  int CallGetCalibrationStatus(void* p, int* result) override;
  int CallSelfCheck(int* result) override;
  int CallGetShadingData(const ShadingRecord* r, int* result) override;
  int CallSetShadingData(const ShadingRecord* r, int* result) override;
  int CallSetGammaTable(const GammaRecord* r, int* result) override;

  // The engine's 30 functions in the loader's order.
  static constexpr int kFunctions = 30;
  static const char* const kFunctionNames[kFunctions];

 private:
  static DWORD WINAPI ButtonThread(LPVOID self);
  DWORD ButtonLoop();
  // Enters the critical section unless the stop event is set first; with
  // `whileUnlocked`, also gives up (false, *locked set) once this object's
  // device lock is seen held while the section is busy.
  bool EnterUnlessStopped(bool whileUnlocked = false, bool* locked = nullptr);
  // Waits for the engine mutex; true when taken (or there is none).
  bool TakeMutex(DWORD ms);
  void GiveMutex();
  // LockDevice without the shut-down check, for the object's own unload.
  HRESULT TakeLock();
  bool LoadEngine();
  void ForgetEngine();
  FARPROC Slot(int i) const { return slots_[i]; }
  bool RaiseButton(BYTE buttons);

  HANDLE mutex_ = nullptr;
  LONG lockCount_ = 0;
  LONG locked_ = 0;  // lockCount_ for the button thread, which reads it without the section
  HMODULE engine_ = nullptr;
  FARPROC slots_[kFunctions] = {};
  HANDLE notifyEvent_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  // Set while this object holds no device lock (manual reset): the button
  // thread, whose every turn is skipped while the lock is held, waits on it
  // instead of waking each turn of an acquisition.
  HANDLE unlockedEvent_ = nullptr;
  HANDLE buttonThread_ = nullptr;
#ifndef SCANDRV_STI
  LONG transfer_ = 0;
#endif
};

// One row per engine that the drivers serve.
struct EngineModel {
  const char* engineName;  // 16 characters, blank-padded: the device's DeviceKey
  const CLSID* classId;
  SCANDRV_DEVICE* (*factory)(IUnknown* outer);
  const char* engineLibrary;  // appended to the system folder
  const char* mutexName;
  GUID buttonEvents[4];  // unused ones all zero
};

inline constexpr CLSID CLSID_ScannerModelB = {
    0x4D7A1E36, 0xB2C8, 0x45F9, {0xA6, 0x13, 0x7E, 0x0B, 0x9C, 0x5D, 0x2F, 0x84}};
inline constexpr CLSID CLSID_ScannerModelA = {
    0xC3B95A12, 0x8E4F, 0x4D61, {0x92, 0xA7, 0x5F, 0x18, 0xE0, 0xC3, 0x4B, 0x9D}};
inline constexpr GUID GUID_ScanButtonModelB = {
    0xE85D2C47, 0x1A93, 0x4B0E, {0xB5, 0xF6, 0x3C, 0x9A, 0x71, 0xD8, 0xE2, 0x40}};
inline constexpr GUID GUID_ScanButtonModelA = {
    0x19F4B6D2, 0xC75A, 0x4E38, {0x8D, 0x01, 0xA2, 0xE6, 0xF9, 0x3B, 0x7C, 0x55}};

// The two rows, model B first.
const EngineModel* EngineModels(int* count);

// Module state shared by the device objects and the class factory.
extern volatile LONG g_moduleLocks;
extern HINSTANCE g_moduleInstance;
