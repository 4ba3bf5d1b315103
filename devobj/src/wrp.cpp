// The command serialiser of a port: every command-set call of the device
// objects of one process and port goes through one method here, which holds
// the command mutex for that one call. In the scanner build the mutex is
// "Global\MfdWRP_Mutex", one for every scanner port and process of the
// machine, waited for without limit. In the fax build it is
// "Global\MfdFaxWRP_Mutex", one for every fax port and process: the job
// thread of the device interface calls the device object outside the fax
// programs' process mutex, so two fax programs (two dispatchers, a dispatcher
// and a send sheet) would otherwise interleave their commands' bytes on the
// device's one command pipe. A holder keeps it for one command, whose
// transfers have their own limits; the wait for it has a limit too, after
// which the command answers "device busy" unsent.
//
// The serialiser counts its opens: every open still reaches the command set
// (its caller needs the device type and model name), but while a session is
// held the new one is closed at once and the held one kept, and only the
// close that brings the count to 0 closes it. So an event thread's per-event
// open and close never take the session from under a job of the same port.
#include <cstring>
#include <string>

#include "mfd_internal.h"
#include "security.h"
#include "zysrvc.h"

namespace mfd {

namespace {
#if defined(MFD_FAX_BUILD)
constexpr char kMutexName[] = "MfdFaxWRP_Mutex";
// Far beyond one command's own limits (scaled).
constexpr DWORD kMutexWaitMs = 60000;
#else
constexpr char kMutexName[] = "MfdWRP_Mutex";
constexpr DWORD kMutexWaitMs = INFINITE;
#endif
}  // namespace

class MfdWRP::Hold {
 public:
  // An abandoned mutex (its holder ended) counts as taken.
  explicit Hold(HANDLE m) : m_(m), held_(ZySrvcMutexTake(m_, kMutexWaitMs) == 0) {}
  ~Hold() {
    if (held_) ZySrvcMutexRelease(m_);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  bool Held() const { return held_; }

 private:
  HANDLE m_;
  bool held_;
};

HANDLE MfdMutexCreate() {
  OSVERSIONINFOA vi = {};
  vi.dwOSVersionInfoSize = sizeof vi;
  if (!GetVersionExA(&vi)) return nullptr;
  if (vi.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return CreateMutexA(nullptr, FALSE, kMutexName);
  SharedObjectSecurity sec("MfdMutexCreate", MUTEX_ALL_ACCESS, SYNCHRONIZE | MUTEX_MODIFY_STATE);
  HANDLE h = CreateMutexA(sec.Attributes(), FALSE, (std::string("Global\\") + kMutexName).c_str());
  sec.Revert();
  return h;
}

MfdWRP* MfdWRP::Create() {
  HANDLE m = MfdMutexCreate();
  Trace(" -----> GetLastError(MfdMutexCreate) = %d.\n", static_cast<int>(GetLastError()));
  if (!m) return nullptr;
  auto* w = new (std::nothrow) MfdWRP(m);
  if (!w) ZySrvcMutexDestroy(m);
  return w;
}

MfdWRP::~MfdWRP() { CloseMutex(); }

void MfdWRP::CloseMutex() {
  if (mutex_) ZySrvcMutexDestroy(mutex_);
  mutex_ = nullptr;
}

WORD MfdWRP::WrpOrbexOpen(const char* port, WORD* deviceType, char* modelName, DWORD* flag) {
  if (!mutex_) return ORBERR_INVALID_HANDLE;
  Hold h(mutex_);
  if (!h.Held()) return ORBERR_DEVICE_BUSY;
  ORBEX_HANDLE s = nullptr;
  WORD r = Orbex().Open(port, deviceType, modelName, &s, flag);
  if (r != 0) return r;
  if (openCount_.load() > 0 && session_.load())
    Orbex().Close(s);  // the held session serves this opener too
  else
    session_.store(s);
  openCount_.fetch_add(1);
  return 0;
}

WORD MfdWRP::WrpOrbexClose() {
  if (!mutex_) return ORBERR_INVALID_HANDLE;
  Hold h(mutex_);
  if (!h.Held()) return ORBERR_DEVICE_BUSY;
  if (openCount_.load() <= 0 || !session_.load()) return ORBERR_INVALID_HANDLE;
  if (openCount_.fetch_sub(1) > 1) return 0;
  WORD r = Orbex().Close(session_.load());
  session_.store(nullptr);
  return r;
}

// The device commands: refused while the device is off line (without waiting
// for the mutex), and without a session.
#define MFD_DEVICE_COMMAND(call)                          \
  if (Offline() || !mutex_) return ORBERR_INVALID_HANDLE; \
  Hold h(mutex_);                                         \
  if (!h.Held()) return ORBERR_DEVICE_BUSY;               \
  ORBEX_HANDLE s = session_.load();                       \
  if (!s) return ORBERR_INVALID_HANDLE;                   \
  return call

WORD MfdWRP::WrpOrbexSetMemoryPartition(BYTE partition, DWORD size) {
  MFD_DEVICE_COMMAND(Orbex().SetMemoryPartition(s, partition, size));
}

WORD MfdWRP::WrpOrbexGetScannerStatus(BYTE* state, BYTE* feeder, WORD* pages, BYTE* unit, WORD* sheets) {
  MFD_DEVICE_COMMAND(Orbex().GetScannerStatus(s, state, feeder, pages, unit, sheets));
}

WORD MfdWRP::WrpOrbexRequestImageData(BYTE lun, BYTE* buffer, WORD length, BYTE* status, WORD* got, WORD option) {
  MFD_DEVICE_COMMAND(Orbex().RequestImageData(s, lun, buffer, length, status, got, option));
}

WORD MfdWRP::WrpOrbexStop(BYTE lun, BYTE a, WORD b) { MFD_DEVICE_COMMAND(Orbex().Stop(s, lun, a, b)); }

WORD MfdWRP::WrpOrbexDetailedScan(BYTE value) { MFD_DEVICE_COMMAND(Orbex().DetailedScan(s, value)); }

WORD MfdWRP::WrpOrbexSetScannerUnit(BYTE unit, BYTE a, BYTE b, WORD c) {
  MFD_DEVICE_COMMAND(Orbex().SetScannerUnit(s, unit, a, b, c));
}

WORD MfdWRP::WrpOrbexSetScanningWindow(BYTE* window) { MFD_DEVICE_COMMAND(Orbex().SetScanningWindow(s, window)); }

#if defined(MFD_FAX_BUILD)

WORD MfdWRP::WrpOrbexInquireMemoryCondition(BYTE lun, BYTE partition, DWORD* total, DWORD* free, BYTE* c, WORD d,
                                            BYTE e) {
  MFD_DEVICE_COMMAND(Orbex().InquireMemoryCondition(s, lun, partition, total, free, c, d, e));
}

WORD MfdWRP::WrpOrbexGetActivityInfo(WORD activity, BYTE* records, WORD count, WORD* got, BYTE* status) {
  MFD_DEVICE_COMMAND(Orbex().GetActivityInfo(s, activity, records, count, got, status));
}

WORD MfdWRP::WrpOrbexSendFromHost(WORD form, const BYTE* record, WORD a, BYTE b, BYTE c) {
  MFD_DEVICE_COMMAND(Orbex().SendFromHost(s, form, record, a, b, c));
}

WORD MfdWRP::WrpOrbexGetActivityId(WORD* id) { MFD_DEVICE_COMMAND(Orbex().GetActivityId(s, id)); }

WORD MfdWRP::WrpOrbexDesignateDocType(WORD type, BYTE colour, BYTE value) {
  MFD_DEVICE_COMMAND(Orbex().DesignateDocType(s, type, colour, value));
}

WORD MfdWRP::WrpOrbexDesignatePageAttr(BYTE lun, WORD format, WORD hres, WORD vres, WORD d, WORD height, WORD page) {
  MFD_DEVICE_COMMAND(Orbex().DesignatePageAttr(s, lun, format, hres, vres, d, height, page));
}

WORD MfdWRP::WrpOrbexTransferImageData(BYTE lun, BYTE flags, const BYTE* data, WORD length, WORD block) {
  MFD_DEVICE_COMMAND(Orbex().TransferImageData(s, lun, flags, data, length, block));
}

WORD MfdWRP::WrpOrbexGetSendInfo(WORD activity, WORD* state, WORD* value) {
  MFD_DEVICE_COMMAND(Orbex().GetSendInfo(s, activity, state, value));
}

WORD MfdWRP::WrpOrbexGetFaxInfo(BYTE* country) {
  Trace("MfdWRP::WrpOrbexGetFaxInfo(ENTRY)\n");
  MFD_DEVICE_COMMAND(Orbex().GetFaxInfo(s, country));
}

#endif

#undef MFD_DEVICE_COMMAND

#if defined(MFD_FAX_BUILD)

// Registration goes through on an off-line device too (the open registers
// before it sets the device on line); it needs the held session.
WORD MfdWRP::WrpOrbexRegisterEvent(HANDLE deviceEvent, WORD size, void* buffer, DWORD* flag) {
  if (!mutex_) return ORBERR_INVALID_HANDLE;
  Hold h(mutex_);
  if (!h.Held()) return ORBERR_DEVICE_BUSY;
  ORBEX_HANDLE s = session_.load();
  if (!s) return ORBERR_INVALID_HANDLE;
  WORD r = Orbex().RegisterEvent(s, deviceEvent, size, buffer, flag);
  if (r == 0) eventRegistered_.store(true);
  return r;
}

WORD MfdWRP::WrpOrbexUnregisterEvent() {
  if (!mutex_) return ORBERR_INVALID_HANDLE;
  Hold h(mutex_);
  if (!h.Held()) return ORBERR_DEVICE_BUSY;
  ORBEX_HANDLE s = session_.load();
  if (!s || !eventRegistered_.load()) return ORBERR_INVALID_HANDLE;
  eventRegistered_.store(false);
  return Orbex().UnregisterEvent(s);
}

#else

WORD MfdWRP::WrpOrbexRegisterEvent(HANDLE deviceEvent, WORD size, void* buffer, const char* port, const char* model,
                                   DWORD* flag) {
  if (!mutex_) return ORBERR_INVALID_HANDLE;
  Hold h(mutex_);
  if (!h.Held()) return ORBERR_DEVICE_BUSY;
  ZYTRANS_EVENT_HANDLE ev = nullptr;
  WORD r = Orbex().RegisterEvent(&ev, deviceEvent, size, buffer, port, model, flag);
  if (r == 0) eventPoint_.store(ev);
  return r;
}

WORD MfdWRP::WrpOrbexUnregisterEvent(const char* port) {
  if (!mutex_) return ORBERR_INVALID_HANDLE;
  Hold h(mutex_);
  if (!h.Held()) return ORBERR_DEVICE_BUSY;
  ZYTRANS_EVENT_HANDLE ev = eventPoint_.load();
  if (!ev) return ORBERR_INVALID_HANDLE;
  WORD r = Orbex().UnregisterEvent(ev, port);
  eventPoint_.store(nullptr);
  return r;
}

WORD MfdWRP::WrpOrbexSetUserClock(const char* clock) {
  if (!mutex_) return ORBERR_INVALID_HANDLE;
  Hold h(mutex_);
  if (!h.Held()) return ORBERR_DEVICE_BUSY;
  ORBEX_HANDLE s = session_.load();
  if (!s) return ORBERR_INVALID_HANDLE;
  return Orbex().SetUserClock(s, clock);
}

#endif

}  // namespace mfd
