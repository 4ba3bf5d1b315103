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

#include "mfd_internal.h"
#include "zysrvc.h"

namespace mfd {

namespace {
constexpr DWORD kStartWaitMs = 5000;
bool IsOffline(const EventData& d) { return memcmp(d.Bytes, "OFFLINE", 7) == 0; }

EventData TakeEventData(EventData* d) {
  EventData copy;
  for (size_t i = 0; i < sizeof copy.Bytes; ++i)
    copy.Bytes[i] = std::atomic_ref<BYTE>(d->Bytes[i]).load(std::memory_order_acquire);
  for (size_t i = 0; i < sizeof copy.Bytes; ++i)
    if (copy.Bytes[i]) std::atomic_ref<BYTE>(d->Bytes[i]).store(0, std::memory_order_release);
  return copy;
}
}  // namespace

MfdEVENT::~MfdEVENT() { StopEvent(); }

WORD MfdEVENT::OpenEvent(MfdBase* owner, MfdWRP* serialiser, MfdATTR* store, EventData* data, HANDLE deviceEvent,
                         HANDLE stopEvent) {
  owner_ = owner;
  serialiser_ = serialiser;
  store_ = store;
  data_ = data;
  deviceEvent_ = deviceEvent;
  stopEvent_ = stopEvent;
  if (!serialiser_) return MFDERR_INVALID_HANDLE;
  ended_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  started_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  shutdown_.store(false);
  running_.store(true);
  Trace("---------- Event Status Thread Create ----------.\n");
  thread_ = ZySrvcThreadCreate(&MfdEVENT::ThreadProc, this);
  if (!thread_) {
    Trace("ThreadCreate failed!.\n");
    return MFDERR_INTERNAL_FAULT;
  }
  DWORD w = WaitForSingleObject(started_, kStartWaitMs);
  if (w == WAIT_OBJECT_0 && running_.load()) return 0;
  // A thread that did not report in time (its first status query may wait
  // for another process's command mutex) is stopped and joined before its
  // object can go.
  StopEvent();
  return MFDERR_NO_DEVICE;
}

WORD MfdEVENT::StopEvent() {
  shutdown_.store(true);
  if (thread_) {
    if (stopEvent_) SetEvent(stopEvent_);
    Trace("Event..WaitForSingleObject...\n");
    WaitForSingleObject(thread_, INFINITE);
    Trace("Event..WaitForSingleObject...Break.\n");
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (ended_) CloseHandle(ended_);
  if (started_) CloseHandle(started_);
  ended_ = started_ = nullptr;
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
  static_cast<MfdEVENT*>(self)->Run();
  return 0;
}

void MfdEVENT::Run() {
  Trace("EventStatus Thread..START.\n");
  // A record the transport has handed over already (its "OFFLINE" when the
  // device could not be opened) is taken now; one still being written is
  // taken on the first wait.
  EventData first = {};
  if (deviceEvent_ && WaitForSingleObject(deviceEvent_, 0) == WAIT_OBJECT_0) first = TakeEventData(data_);
  if (IsOffline(first)) {
    Trace("EventStatus..OFFLINE..return.\n");
    owner_->SetOffline(nullptr);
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
    EventData bytes = TakeEventData(data_);
    if (IsOffline(bytes)) {
      // The record names the device type the device had, before the off-line
      // transition clears it.
      WORD type = owner_->DeviceType();
      owner_->SetOffline("OFFLINE");
#if !defined(MFD_FAX_BUILD)
      if (MfdBase::IsWinMe()) owner_->PostScanEvent(MAILSLOT_EVENT_OFFLINE, type);
#else
      (void)type;
#endif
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
  if (owner_->Closing() || ShuttingDown()) {
    Trace("EventStatus Thread..Shutdown.\n");
    return 0;
  }
  if ((b[7] & 0x10) && store_) {
    BYTE record[MFD_DEV_STATUS_SIZE] = {};
    store_->ReadAttribute(ZYAID_RSC_DEV_STATUS_0, sizeof record, record);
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
      owner_->SetOnline();
    }
  }
  return 0;
}

#else

WORD MfdEVENT::HandleEventData(EventData bytes) {
  const BYTE* b = bytes.Bytes;
  bool session = (b[5] & EVENT_BYTE5_CLOCK) || (b[6] & EVENT_BYTE6_STATUS);
  if (session) {
    DWORD flag = 0;
    WORD type = owner_->DeviceType();
    char model[kNameSize];
    CopyName(model, owner_->ModelName());
    WORD r = serialiser_->WrpOrbexOpen(owner_->PortName(), &type, model, &flag);
    if (r != 0) {
      Trace("Failed to OrbexOpen!\n");
      return OrbErrToMfdErr(r, "OrbexOpen\n");
    }
    owner_->SetDeviceTypeFromOpen(type);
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
  if (b[5] & EVENT_BYTE5_CLOCK) owner_->SetUserClockNow();
  if (stopping()) return 0;
  if (b[6] & EVENT_BYTE6_STATUS) owner_->QueryScannerStatus();
  if (stopping()) return 0;
  if (b[7] & EVENT_BYTE7_BUTTON) owner_->PostScanEvent(MAILSLOT_EVENT_SCAN_BUTTON, owner_->DeviceType());
  if (stopping()) return 0;
  closeSession();
  return 0;
}

#endif

}  // namespace mfd
