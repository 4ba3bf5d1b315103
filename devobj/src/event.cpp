// The event object of a port and its thread. The transport writes the
// device's event bytes into the owner's 16-byte buffer and sets the owner's
// automatic device event; the thread waits for it (or for its stop event),
// takes the bytes out at once and clears the buffer, so an event that arrives
// while the last one is being handled, the transport's "OFFLINE" included,
// is found on the next pass. It then sets the clock, queries the scanner's
// state or writes a scan-button record to the event mailslot, as the bytes
// ask.
//
// The cleared buffer is what tells the transport that the record was taken:
// it writes the next one only into a buffer whose bytes are all zero. So the
// buffer is read only after the device event, and only the bytes that were
// not zero are cleared, after the whole record has been copied.
#include <atomic>
#include <cstring>
#include <mutex>

#include "mfd_internal.h"
#include "zysrvc.h"

namespace mfd {

namespace {
constexpr DWORD kStartWaitMs = 5000;
constexpr DWORD kStopWaitMs = 5000;
bool IsOffline(const EventData& d) { return memcmp(d.Bytes, "OFFLINE", 7) == 0; }

EventData TakeEventData(EventData* d) {
  EventData copy;
  for (size_t i = 0; i < sizeof copy.Bytes; ++i)
    copy.Bytes[i] = std::atomic_ref<BYTE>(d->Bytes[i]).load(std::memory_order_acquire);
  for (size_t i = 0; i < sizeof copy.Bytes; ++i)
    if (copy.Bytes[i]) std::atomic_ref<BYTE>(d->Bytes[i]).store(0, std::memory_order_release);
  return copy;
}

// A handle of the thread's own to the owner's event, so that the owner may
// close its handle once the thread is stopped or left.
HANDLE OwnCopy(HANDLE h) {
  HANDLE copy = nullptr;
  if (!h) return nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}
}  // namespace

HINSTANCE g_module = nullptr;

// A thread left running still runs code of this module.
void PinModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!g_module) return;  // the core linked into a program
    char path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(g_module, path, sizeof path);
    if (n == 0 || n >= sizeof path || !LoadLibraryA(path))
      Trace("device object module not pinned(%d).\n", static_cast<int>(GetLastError()));
  });
}

MfdEVENT::~MfdEVENT() {
  StopEvent();
  if (ended_) CloseHandle(ended_);
  if (started_) CloseHandle(started_);
  if (deviceEvent_) CloseHandle(deviceEvent_);
  if (stopEvent_) CloseHandle(stopEvent_);
  if (serialiser_) serialiser_->Release();
}

WORD MfdEVENT::OpenEvent(MfdBase* owner, MfdWRP* serialiser, MfdATTR* store, EventData* data, HANDLE deviceEvent,
                         HANDLE stopEvent) {
  owner_ = owner;
  store_ = store;
  data_ = data;
  if (!serialiser) return MFDERR_INVALID_HANDLE;
  serialiser_ = serialiser;
  serialiser_->AddRef();
  deviceEvent_ = OwnCopy(deviceEvent);
  stopEvent_ = OwnCopy(stopEvent);
  ended_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  started_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  shutdown_.store(false);
  running_.store(true);
  Trace("---------- Event Status Thread Create ----------.\n");
  if ((deviceEvent && !deviceEvent_) || (stopEvent && !stopEvent_)) {
    Trace("ThreadCreate failed!.\n");
    return MFDERR_INTERNAL_FAULT;
  }
  refs_.fetch_add(1, std::memory_order_relaxed);  // the thread's
  thread_ = ZySrvcThreadCreate(&MfdEVENT::ThreadProc, this);
  if (!thread_) {
    refs_.fetch_sub(1, std::memory_order_relaxed);
    Trace("ThreadCreate failed!.\n");
    return MFDERR_INTERNAL_FAULT;
  }
  DWORD w = WaitForSingleObject(started_, kStartWaitMs);
  if (w == WAIT_OBJECT_0 && running_.load()) return 0;
  // A thread that did not report in time (its first status query may wait
  // for another process's command mutex) is stopped, or left, before its
  // owner goes on.
  StopEvent();
  return MFDERR_NO_DEVICE;
}

// Waits for the thread within the limit; one that outlasts it is left to
// end by itself, without its owner.
WORD MfdEVENT::StopEvent() {
  shutdown_.store(true);
  if (thread_) {
    if (stopEvent_) SetEvent(stopEvent_);
    Trace("Event..WaitForSingleObject...\n");
    if (WaitForSingleObject(thread_, kStopWaitMs) != WAIT_OBJECT_0) {
      Trace("event thread left running.\n");
      PinModule();
      std::lock_guard<std::mutex> g(ownerLock_);
      detached_ = true;
    }
    Trace("Event..WaitForSingleObject...Break.\n");
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  return 0;
}

WORD MfdEVENT::AddEventCallback(WORD type, MFD_EVENT_CALLBACK function, void* context) {
  if (type != MAILSLOT_EVENT_SCAN_BUTTON) return 0;
  if (callbackCount_ >= kMaxCallbacks) return MFDERR_OUT_OF_RESOURCES;
  callbacks_[callbackCount_++] = {function, context};
  return 0;
}

WORD MfdEVENT::ClearEventCallbacks(WORD type) {
  if (type != MAILSLOT_EVENT_SCAN_BUTTON) return 0;
  callbackCount_ = 0;
  memset(callbacks_, 0, sizeof callbacks_);
  return 0;
}

DWORD WINAPI MfdEVENT::ThreadProc(void* self) {
  auto* e = static_cast<MfdEVENT*>(self);
  e->Run();
  e->Release();
  return 0;
}

void MfdEVENT::Run() {
  Trace("EventStatus Thread..START.\n");
  // A record the transport has handed over already (its "OFFLINE" when the
  // device could not be opened) is taken now; one still being written is
  // taken on the first wait.
  EventData first = {};
  if (deviceEvent_ && WaitForSingleObject(deviceEvent_, 0) == WAIT_OBJECT_0)
    WithOwner([&](MfdBase&, MfdATTR*) { first = TakeEventData(data_); });
  if (IsOffline(first)) {
    Trace("EventStatus..OFFLINE..return.\n");
    WithOwner([](MfdBase& owner, MfdATTR*) { owner.SetOffline(nullptr); });
    running_.store(false);
    SetEvent(started_);
    SetEvent(ended_);
    return;
  }
  first.Bytes[6] |= EVENT_BYTE6_STATUS;  // the first pass queries the scanner status
  if (HandleEventData(first) != 0) Trace("EventStatus Thread..Error return.\n");
  running_.store(true);
  SetEvent(started_);
  for (;;) {
    if (ShuttingDown()) {
      Trace("------------------ > EventStatus Thread..Shutdown.\n");
      break;
    }
    if (!deviceEvent_) {
      WaitForSingleObject(stopEvent_, INFINITE);
      break;
    }
    Trace("EventStatus Thread..WaitForMultipleObjects...\n");
    HANDLE waits[2] = {stopEvent_, deviceEvent_};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0) {
      Trace("EventStatus Thread..WaitForMultipleObjects..signalled to stop.\n");
      break;
    }
    if (w != WAIT_OBJECT_0 + 1) break;
    Trace("EventStatus Thread..WaitForMultipleObjects..event signalled.\n");
    EventData bytes = {};
    if (!WithOwner([&](MfdBase&, MfdATTR*) { bytes = TakeEventData(data_); })) break;
    if (IsOffline(bytes)) {
      // The record names the device type the device had, before the off-line
      // transition clears it.
      WithOwner([](MfdBase& owner, MfdATTR*) {
        WORD type = owner.DeviceType();
        owner.SetOffline("OFFLINE");
#if !defined(MFD_FAX_BUILD)
        if (MfdBase::IsWinMe()) owner.PostScanEvent(MAILSLOT_EVENT_OFFLINE, type);
#else
        (void)type;
#endif
      });
      break;
    }
    if (HandleEventData(bytes) != 0) Trace("EventStatus Thread..Error return.\n");
  }
  running_.store(false);
  SetEvent(ended_);
}

#if defined(MFD_FAX_BUILD)

// The fax build's handling of a device event: the send status of the
// device status record, and the device back on line once a job ended.
WORD MfdEVENT::HandleEventData(EventData bytes) {
  const BYTE* b = bytes.Bytes;
  Trace("------------------------------.\n");
  Trace("EventData = %2lx,%2lx,%2lx,%2lx,%2lx,%2lx,%2lx,%2lx \n", (unsigned long)b[0], (unsigned long)b[1],
        (unsigned long)b[2], (unsigned long)b[3], (unsigned long)b[4], (unsigned long)b[5], (unsigned long)b[6],
        (unsigned long)b[7]);
  Trace("------------------------------.\n");
  bool closing = true;
  WithOwner([&](MfdBase& owner, MfdATTR*) { closing = owner.Closing(); });
  if (closing || ShuttingDown()) {
    Trace("EventStatus Thread..Shutdown.\n");
    return 0;
  }
  BYTE record[MFD_DEV_STATUS_SIZE] = {};
  bool read = false;
  if (b[7] & 0x10)
    WithOwner([&](MfdBase&, MfdATTR* store) {
      if (!store) return;
      store->ReadAttribute(ZYAID_RSC_DEV_STATUS_0, sizeof record, record);
      read = true;
    });
  if (read) {
    DWORD busy, status;
    memcpy(&busy, record, 4);
    memcpy(&status, record + 4, 4);
    switch (status) {
      case STATUS_IDLE:
        Trace("Event ZYAID_RSC_DEV_STATUS_0(STATUS_IDLE).\n");
        break;
      case STATUS_STARTING:
        Trace("Event ZYAID_RSC_DEV_STATUS_0(STATUS_STARTING).\n");
        break;
      case STATUS_SUCCESS:
        Trace("Event ZYAID_RSC_DEV_STATUS_0(STATUS_SUCCESS).\n");
        break;
      case STATUS_FAILURE:
        Trace("Event ZYAID_RSC_DEV_STATUS_0(STATUS_FAILURE).\n");
        break;
      case STATUS_TX_WAIT_CONNECT:
        Trace("Event ZYAID_RSC_DEV_STATUS_0(STATUS_TX_WAIT_CONNECT).\n");
        break;
      case STATUS_TX_REDIAL:
        Trace("Event ZYAID_RSC_DEV_STATUS_0(STATUS_TX_REDIAL).\n");
        break;
      default:
        Trace("Event ZYAID_RSC_DEV_STATUS_0(STATUS_UNKNOWN).\n");
        break;
    }
    if (busy == 4 && (status == STATUS_SUCCESS || status == STATUS_FAILURE)) {
      Trace("EventNotify. FaxTxFunc!. but JobStatus is SUCCESS or FAILURE.\n");
      WithOwner([](MfdBase& owner, MfdATTR*) { owner.SetOnline(); });
    }
  }
  return 0;
}

#else

WORD MfdEVENT::HandleEventData(EventData bytes) {
  const BYTE* b = bytes.Bytes;
  bool session = (b[5] & EVENT_BYTE5_CLOCK) || (b[6] & EVENT_BYTE6_STATUS);
  // The thread's command-set calls go through its serialiser outside the
  // owner lock: they may wait for another process's command mutex.
  if (session) {
    DWORD flag = 0;
    WORD type = 0;
    char port[kNameSize] = {}, model[kNameSize] = {};
    if (!WithOwner([&](MfdBase& owner, MfdATTR*) {
          type = owner.DeviceType();
          CopyName(port, owner.PortName());
          CopyName(model, owner.ModelName());
        }))
      return 0;
    WORD r = serialiser_->WrpOrbexOpen(port, &type, model, &flag);
    if (r != 0) {
      Trace("Failed to OrbexOpen!\n");
      return OrbErrToMfdErr(r, "OrbexOpen\n");
    }
    WithOwner([&](MfdBase& owner, MfdATTR*) { owner.SetDeviceTypeFromOpen(type); });
  }
  Trace("------------------------------.\n");
  Trace("EventData = %2lx,%2lx,%2lx,%2lx,%2lx,%2lx,%2lx,%2lx \n", (unsigned long)b[0], (unsigned long)b[1],
        (unsigned long)b[2], (unsigned long)b[3], (unsigned long)b[4], (unsigned long)b[5], (unsigned long)b[6],
        (unsigned long)b[7]);
  Trace("------------------------------.\n");
  auto closeSession = [&] {
    if (session && serialiser_->WrpOrbexClose() != 0) Trace("Failed to OrbexClose!\n");
  };
  auto stopping = [&] {
    if (!ShuttingDown()) return false;
    Trace("EventStatus Thread..Shutdown.\n");
    closeSession();
    return true;
  };
  if (stopping()) return 0;
  if (b[5] & EVENT_BYTE5_CLOCK) MfdBase::SendUserClock(serialiser_);
  if (stopping()) return 0;
  if (b[6] & EVENT_BYTE6_STATUS) {
    BYTE feeder = 0;
    WORD r = serialiser_->WrpOrbexGetScannerStatus(nullptr, &feeder, nullptr, nullptr, nullptr);
    WithOwner([&](MfdBase& owner, MfdATTR*) { owner.TakeScannerStatus(r, feeder); });
  }
  if (stopping()) return 0;
  if (b[7] & EVENT_BYTE7_BUTTON)
    WithOwner([](MfdBase& owner, MfdATTR*) { owner.PostScanEvent(MAILSLOT_EVENT_SCAN_BUTTON, owner.DeviceType()); });
  if (stopping()) return 0;
  closeSession();
  return 0;
}

#endif

}  // namespace mfd
