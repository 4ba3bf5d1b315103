// What the files of the device-object core share: the trace, the process-wide
// state, the registration tables, the attribute store, the command
// serialiser, the event object and the device-object base. One source set
// builds both libraries; MFD_FAX_BUILD marks the fax build's differences.
//
// Several threads touch one device object at once (the client's job thread,
// an abort from another thread, the port's event thread), so every word that
// one writes and another reads is atomic; the attribute store copies values
// under its own lock; the serialiser's mutex orders the command-set calls.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <vector>

#include "mfd.h"
#include "orbex.h"
#include "windows.h"
#include "zysrvc.h"

namespace mfd {

// ---- Trace (device-object category 0x04) ----
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Tests see every trace line through a hook.
using TraceHook = void (*)(const char* text);
void SetTraceHook(TraceHook hook);
// The name the process gave itself for the traces.
const char* ProcessTraceName();

constexpr size_t kNameSize = 128;
// The command-set answer for a call without a session (ORBERR 2).
constexpr WORD kNoSession = ORBERR_INVALID_HANDLE;
// Copies at most size - 1 bytes of text and ends the copy with a zero.
void CopyName(char* to, const char* from, size_t size = kNameSize);

// ---- The command-set calls, as a table a test may replace ----
struct OrbexCalls {
  PFN_OrbexOpen Open;
  PFN_OrbexClose Close;
  PFN_OrbexSetMemoryPartition SetMemoryPartition;
  PFN_OrbexGetScannerStatus GetScannerStatus;
  PFN_OrbexRequestImageData RequestImageData;
  PFN_OrbexStop Stop;
  PFN_OrbexDetailedScan DetailedScan;
  PFN_OrbexSetScannerUnit SetScannerUnit;
  PFN_OrbexSetScanningWindow SetScanningWindow;
#if defined(MFD_FAX_BUILD)
  PFN_OrbexFaxRegisterEvent RegisterEvent;
  PFN_OrbexFaxUnregisterEvent UnregisterEvent;
  PFN_OrbexInquireMemoryCondition InquireMemoryCondition;
  PFN_OrbexGetActivityInfo GetActivityInfo;
  PFN_OrbexSendFromHost SendFromHost;
  PFN_OrbexGetActivityId GetActivityId;
  PFN_OrbexDesignateDocType DesignateDocType;
  PFN_OrbexDesignatePageAttr DesignatePageAttr;
  PFN_OrbexTransferImageData TransferImageData;
  PFN_OrbexGetSendInfo GetSendInfo;
  PFN_OrbexGetFaxInfo GetFaxInfo;
#else
  PFN_OrbexScanRegisterEvent RegisterEvent;
  PFN_OrbexScanUnregisterEvent UnregisterEvent;
  PFN_OrbexSetUserClock SetUserClock;
#endif
};
const OrbexCalls& Orbex();
WORD CommandSetInitialize();
WORD CommandSetShutdown();
// Null puts the linked command set back.
void SetOrbexCalls(const OrbexCalls* calls);

// ---- Process-wide state ----
// Device objects opened on the event path and not yet closed.
extern std::atomic<int> g_OpenDevice;
// Set at load; cleared in the service processes and by every scan-job close.
extern std::atomic<bool> g_ScanJobPath;
// Set by every scanner-object open to IsWinXP: where the ADF status lives.
extern std::atomic<bool> g_XpFlag;
// A device event is registered for device type 28 resp. 29 in the process.
std::atomic<DWORD>& EventFlag(WORD deviceType);  // a dummy for other types

// The process's trace name and path, from the program part of a command line.
struct ProcessKind {
  const char* name;  // "ZEZEzo", "zezezo", "Explorer", "STI", "WIA" or "Scanner"
  bool service;      // the still-image or WIA service: the event path
};
ProcessKind ClassifyCommandLine(const char* commandLine);
void NameProcess();

// ---- Registration tables ----
struct RegEntry {
  char port[kNameSize];
  WORD refs;
  void* object;
};

class RegTable {
 public:
  using Destroy = void (*)(void* object);
  RegTable(const char* name, Destroy destroy) : name_(name), destroy_(destroy) {}
  ~RegTable();
  RegEntry* Find(const char* port) const;
  RegEntry* Register(const char* port, void* object);
  WORD UnRegister(RegEntry* entry);
  WORD Clear();
  const std::vector<RegEntry*>& Entries() const { return entries_; }
  const char* Name() const { return name_; }

 private:
  const char* name_;
  Destroy destroy_;
  std::vector<RegEntry*> entries_;
};

RegTable* AttrTable();
RegTable* WrpTable();
RegTable* EventTable();
bool CreateTables();   // false: out of memory
void DestroyTables();  // stops what still runs, then frees the tables

// ---- Shared data sections ----
// The ADF status (.ZYSCAN1) and the device types of "NS-RK5" (.ZYSCAN2) and
// of every other model (.ZYSCAN3), shared by the processes of the root that
// have the library loaded.
std::atomic<DWORD>& ScanSection(int n);

// ---- Attribute store ----
class MfdATTR {
 public:
  MfdATTR();
  ~MfdATTR();
  MfdATTR(const MfdATTR&) = delete;
  MfdATTR& operator=(const MfdATTR&) = delete;

  // At most the attribute's width is copied; 7 for an id the store does not
  // keep, 5 for a null buffer.
  WORD WriteAttribute(WORD id, WORD length, const void* source);
  WORD ReadAttribute(WORD id, WORD length, void* destination);
  // The width of an attribute, 0 for one the store does not keep.
  WORD Width(WORD id) const;

  DWORD GetADFStatus();
  void SetADFStatus(DWORD status);

 private:
  struct Slot {
    WORD id;
    WORD width;
    size_t offset;
  };
  const Slot* Find(WORD id) const;
  DWORD StoredDeviceTypeLocked();

  std::mutex mu_;
  std::vector<Slot> slots_;
  std::vector<BYTE> values_;
  // On Windows XP: too long, no document, document ready, paper jam, door open.
  HANDLE events_[5] = {};
};

HANDLE MfdCreateEvent(const char* name);
const char* AdfStatusName(DWORD status, char* buffer, size_t size);

// ---- Command serialiser ----
// Held by its table entry and by the event thread of its port, which may
// outlive its port's close; the last release destroys it.
class MfdWRP {
 public:
  // Null when the command mutex cannot be made; the caller holds the one
  // reference.
  static MfdWRP* Create();
  MfdWRP(const MfdWRP&) = delete;
  MfdWRP& operator=(const MfdWRP&) = delete;
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  void SetStatusWord(WORD w) { status_.store(w); }
  WORD StatusWord() const { return status_.load(); }
  int OpenCount() const { return openCount_.load(); }
  ORBEX_HANDLE Session() const { return session_.load(); }
  void CloseMutex();

  WORD WrpOrbexOpen(const char* port, WORD* deviceType, char* modelName, DWORD* flag);
  WORD WrpOrbexClose();
  WORD WrpOrbexSetMemoryPartition(BYTE partition, DWORD size);
  WORD WrpOrbexGetScannerStatus(BYTE* state, BYTE* feeder, WORD* pages, BYTE* unit, WORD* sheets);
  WORD WrpOrbexRequestImageData(BYTE lun, BYTE* buffer, WORD length, BYTE* status, WORD* got, WORD option);
  WORD WrpOrbexStop(BYTE lun, BYTE a, WORD b);
  WORD WrpOrbexDetailedScan(BYTE value);
  WORD WrpOrbexSetScannerUnit(BYTE unit, BYTE a, BYTE b, WORD c);
  WORD WrpOrbexSetScanningWindow(BYTE* window);
#if defined(MFD_FAX_BUILD)
  WORD WrpOrbexInquireMemoryCondition(BYTE lun, BYTE partition, DWORD* total, DWORD* free, BYTE* c, WORD d, BYTE e);
  WORD WrpOrbexGetActivityInfo(WORD activity, BYTE* records, WORD count, WORD* got, BYTE* status);
  WORD WrpOrbexSendFromHost(WORD form, const BYTE* record, WORD a, BYTE b, BYTE c);
  WORD WrpOrbexGetActivityId(WORD* id);
  WORD WrpOrbexDesignateDocType(WORD type, BYTE colour, BYTE value);
  WORD WrpOrbexDesignatePageAttr(BYTE lun, WORD format, WORD hres, WORD vres, WORD d, WORD height, WORD page);
  WORD WrpOrbexTransferImageData(BYTE lun, BYTE flags, const BYTE* data, WORD length, WORD block);
  WORD WrpOrbexGetSendInfo(WORD activity, WORD* state, WORD* value);
  WORD WrpOrbexGetFaxInfo(BYTE* country);
  // The device event of the held session; a second unregistration answers 2.
  WORD WrpOrbexRegisterEvent(HANDLE deviceEvent, WORD size, void* buffer, DWORD* flag);
  WORD WrpOrbexUnregisterEvent();
#else
  WORD WrpOrbexRegisterEvent(HANDLE deviceEvent, WORD size, void* buffer, const char* port, const char* model,
                             DWORD* flag);
  WORD WrpOrbexUnregisterEvent(const char* port);
  WORD WrpOrbexSetUserClock(const char* clock);
#endif

 private:
  explicit MfdWRP(HANDLE mutex) : mutex_(mutex) {}
  ~MfdWRP();
  bool Offline() const { return (status_.load() & 1) != 0; }
  class Hold;

  HANDLE mutex_;
  std::atomic<ORBEX_HANDLE> session_{nullptr};
#if defined(MFD_FAX_BUILD)
  std::atomic<bool> eventRegistered_{false};
#else
  std::atomic<ZYTRANS_EVENT_HANDLE> eventPoint_{nullptr};
#endif
  std::atomic<WORD> status_{0xFFFE};
  std::atomic<int> openCount_{0};
  std::atomic<int> refs_{1};
};

HANDLE MfdMutexCreate();

class MfdBase;

// ---- Event object and its thread ----
// Held by its table entry and by its thread. A stop waits for the thread
// within its limit; one that outlasts it (in another process's command
// mutex, say) is left: it keeps the event object and the serialiser, its own
// copies of the owner's events, and the module loaded, and it no longer
// touches the owner, which it reaches only under the owner lock.
class MfdEVENT {
 public:
  enum : int { kMaxCallbacks = 10 };
  MfdEVENT() = default;
  MfdEVENT(const MfdEVENT&) = delete;
  MfdEVENT& operator=(const MfdEVENT&) = delete;
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  WORD OpenEvent(MfdBase* owner, MfdWRP* serialiser, MfdATTR* store, EventData* data, HANDLE deviceEvent,
                 HANDLE stopEvent);
  WORD StopEvent();
  // Acts on one event's bytes (a copy taken from the owner's buffer).
  WORD HandleEventData(EventData bytes);
  WORD AddEventCallback(WORD type, MFD_EVENT_CALLBACK function, void* context);
  WORD ClearEventCallbacks(WORD type);
  int CallbackCount() const { return callbackCount_; }
  MfdBase* Owner() const { return owner_; }
  bool Running() const { return running_.load(); }

 private:
  ~MfdEVENT();
  static DWORD WINAPI ThreadProc(void* self);
  void Run();
  bool ShuttingDown() const { return shutdown_.load(); }
  // Runs f(owner, store) under the owner lock; false once the owner has
  // left the thread behind.
  template <class F>
  bool WithOwner(F f) {
    std::lock_guard<std::mutex> g(ownerLock_);
    if (detached_) return false;
    f(*owner_, store_);
    return true;
  }

  // The device and stop events are the event object's own handles to the
  // owner's events.
  HANDLE deviceEvent_ = nullptr;
  HANDLE thread_ = nullptr;
  HANDLE ended_ = nullptr;
  HANDLE started_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  EventData* data_ = nullptr;
  MfdBase* owner_ = nullptr;
  MfdWRP* serialiser_ = nullptr;  // one reference, from the open
  MfdATTR* store_ = nullptr;      // used under the owner lock only
  struct Callback {
    MFD_EVENT_CALLBACK function;
    void* context;
  } callbacks_[kMaxCallbacks] = {};
  int callbackCount_ = 0;
  std::atomic<bool> running_{true};
  std::atomic<bool> shutdown_{false};
  std::atomic<int> refs_{1};
  std::mutex ownerLock_;
  bool detached_ = false;  // the owner let the thread go at a stop
};

// ---- Device-object base ----
class MfdBase {
 public:
  MfdBase();
  virtual ~MfdBase();
  MfdBase(const MfdBase&) = delete;
  MfdBase& operator=(const MfdBase&) = delete;

  // The twelve operations; the base answers each with 18.
  virtual WORD OpenDev(const char* port, WORD* deviceType, char* modelName, DWORD* flag, WORD devFunction);
  virtual WORD CloseDev(WORD closeArgument);
  virtual WORD QueryDevCap(DWORD a, DWORD b, DWORD c, DWORD d);
  virtual WORD SetDevCap(DWORD a, DWORD b, DWORD c);
  virtual WORD SetParam(WORD id, void* value, DWORD reserved);
  virtual WORD GetParam(WORD id, DWORD* value1, DWORD* value2);
  virtual WORD StartPage();
  virtual WORD EndPage();
  virtual WORD TransferData(PZC ring);
  virtual WORD QueryStatus(WORD id, void* buffer, WORD size, WORD* length);
  virtual WORD AbortJob();
  virtual WORD EventFunc(WORD function, MFD_EVENT_CALLBACK callback, void* context);

  // Event-path open and close.
  WORD OpenDevice(const char* port, WORD* deviceType, char* modelName, DWORD* flag, WORD devFunction);
  WORD CloseDevice(WORD closeArgument);

  WORD ATTRInitialize(const char* port);
  void ATTRShutdown();
  WORD WRPInitialize(const char* port);
  void WRPShutdown();
  WORD EventInitialize(const char* port);
  void EventShutdown();

  WORD MemoryInit(const BYTE* partitions, int count);
  DWORD ImageMemoryAlloc(BYTE partition);
  WORD ImageMemoryFree(BYTE partition);

  void SetOnline();
  void SetOffline(const char* message);
  bool IsWinXP();
  static bool IsWinMe();
  static WORD CopyResult(void* buffer, WORD size, WORD* length, const void* source, WORD sourceLength);

  // Attribute operations (through the port's store; 7 without one).
  WORD WriteAttribute(WORD id, WORD length, const void* source);
  WORD ReadAttribute(WORD id, WORD length, void* destination);
  void UpdateAttribute(WORD id, DWORD value);
  void CountAttribute(WORD id);
  void SetDeviceFlags(DWORD bits, bool set);
  void SetDevErrFlags(DWORD bits, int operation);
  bool QueryScannerStatus();
  // Takes the result of a scanner-status command: the feeder status follows
  // the device; a failed command is traced.
  bool TakeScannerStatus(WORD result, BYTE feeder);
  void SetADFState(DWORD status);

  // Writes {event type, flags} to the scanner event mailslot of the model.
  void PostScanEvent(DWORD eventType, DWORD flags);
  WORD SetUserClockNow() { return SendUserClock(Wrp()); }
  // Sends the current local time through the serialiser.
  static WORD SendUserClock(MfdWRP* serialiser);

  MfdWRP* Wrp() const { return wrpEntry_ ? static_cast<MfdWRP*>(wrpEntry_->object) : nullptr; }
  MfdATTR* Attr() const { return attrEntry_ ? static_cast<MfdATTR*>(attrEntry_->object) : nullptr; }
  MfdEVENT* Event() const { return eventEntry_ ? static_cast<MfdEVENT*>(eventEntry_->object) : nullptr; }
  RegEntry* EventEntry() const { return eventEntry_; }
  void ForgetEventEntry() { eventEntry_ = nullptr; }
  void ForgetEntries() { attrEntry_ = wrpEntry_ = eventEntry_ = nullptr; }
  const char* PortName() const { return portName_; }
  const char* ModelName() const { return modelName_; }
  const char* MailslotModelName() const { return mailslotName_; }
  WORD DeviceType() const { return deviceType_.load(); }
  void SetDeviceTypeFromOpen(WORD t) { deviceType_.store(t); }
  WORD StatusWord() const { return status_.load(); }
  bool Online() const { return (status_.load() & 1) == 0; }
  bool Closing() const { return closing_.load(); }
  EventData* EventBuffer() { return &eventData_; }
  HANDLE DeviceEvent() const { return deviceEvent_; }

  // Every live device object of the process (opens and closes are not made
  // concurrently by the callers).
  static std::vector<MfdBase*>& LiveObjects();

 protected:
  void CopyNames(const char* port, const char* model);
  void SetStatusBits(WORD set, WORD clear);
  void ReleaseEventEntryOfPort();
  void UndoRegistration();

  std::atomic<WORD> deviceType_{0};
  std::atomic<WORD> deviceTypeAtOpen_{0};
  std::atomic<WORD> status_{1};
  std::atomic<bool> closing_{false};
  char portName_[kNameSize] = {};
  char modelName_[kNameSize] = {};
  char mailslotName_[kNameSize] = {};
  RegEntry* attrEntry_ = nullptr;
  RegEntry* wrpEntry_ = nullptr;
  RegEntry* eventEntry_ = nullptr;
  std::atomic<DWORD> scanPartitionSize_{0};
  EventData eventData_ = {};
  HANDLE deviceEvent_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  std::atomic<bool> xpFlag_{false};
  // The device type the open reported, handed to the command set (in/out).
  WORD deviceTypeIo_ = 0;
  // This object registered the device event of its device type.
  bool registeredHere_ = false;
#if defined(MFD_FAX_BUILD)
  // The fax build's fields of the base go here.
#endif
};

// The module's own handle, set when it is loaded (null in a program that
// links the core); PinModule keeps the module loaded for the rest of the
// process.
extern HINSTANCE g_module;
void PinModule();

// Creates the build's device object for a device function; null for one the
// build does not serve.
MfdBase* CreateDeviceObject(WORD devFunction);
bool BuildServes(WORD devFunction);

}  // namespace mfd
