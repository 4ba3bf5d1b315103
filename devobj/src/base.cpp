// The device-object base: what a device object knows of its device, its
// binding to the port's shared store, serialiser and event object, the
// event-path open and close, the scan memory partition, the on-line and
// off-line transitions, the feeder status from the device and the event
// mailslot writer.
//
// On the event path the object keeps its command-set session until its close:
// its own commands (memory partitions, scanner status, a whole scan) need it,
// and the serialiser's count lets the event thread open and close per event
// without closing it. The first object of a port owns the port's event
// object; when the owner (or the object that registered the device event)
// closes, every reference of the port's event entry is released, so no event
// thread outlives its owner; any other object releases only its own.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mfd_internal.h"
#include "zysrvc.h"

namespace mfd {

// The function-local static is built on first use, so an object constructed during static
// initialisation still finds a ready list. The list does not own the objects; each one enters and
// leaves by its own constructor and destructor.
std::vector<MfdBase*>& MfdBase::LiveObjects() {
  static std::vector<MfdBase*> objects;
  return objects;
}

MfdBase::MfdBase() { LiveObjects().push_back(this); }

// Leaving the list keeps ReleaseEventEntryOfPort from reaching a destroyed object. Only the two
// event handles are closed here: CloseDevice and UndoRegistration null what they close, so nothing
// is closed twice. References in the shared tables are not given back here; that takes CloseDevice
// or the shutdown methods.
MfdBase::~MfdBase() {
  auto& v = LiveObjects();
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  if (deviceEvent_) CloseHandle(deviceEvent_);
  if (stopEvent_) CloseHandle(stopEvent_);
}

// ---- The operations the base does not serve ----
WORD MfdBase::OpenDev(const char*, WORD*, char*, DWORD*, WORD) { return MFDERR_FNC_NOT_SUPPORTED; }
WORD MfdBase::CloseDev(WORD) { return MFDERR_FNC_NOT_SUPPORTED; }
WORD MfdBase::QueryDevCap(DWORD, DWORD, DWORD, DWORD) { return MFDERR_FNC_NOT_SUPPORTED; }
WORD MfdBase::SetDevCap(DWORD, DWORD, DWORD) { return MFDERR_FNC_NOT_SUPPORTED; }
WORD MfdBase::SetParam(WORD, void*, DWORD) { return MFDERR_FNC_NOT_SUPPORTED; }
WORD MfdBase::GetParam(WORD, DWORD*, DWORD*) { return MFDERR_FNC_NOT_SUPPORTED; }
WORD MfdBase::StartPage() { return MFDERR_FNC_NOT_SUPPORTED; }
WORD MfdBase::EndPage() { return MFDERR_FNC_NOT_SUPPORTED; }
WORD MfdBase::TransferData(PZC) { return MFDERR_FNC_NOT_SUPPORTED; }
WORD MfdBase::QueryStatus(WORD, void*, WORD, WORD*) { return MFDERR_FNC_NOT_SUPPORTED; }
WORD MfdBase::AbortJob() { return MFDERR_FNC_NOT_SUPPORTED; }
WORD MfdBase::EventFunc(WORD, MFD_EVENT_CALLBACK, void*) { return MFDERR_FNC_NOT_SUPPORTED; }

// The mailslot name is derived from the model name, not the port: "AB 12" becomes "AB\12", which
// adds a level to the mailslot path. The loop runs over the whole buffer, so the terminator is
// copied too.
void MfdBase::CopyNames(const char* port, const char* model) {
  CopyName(portName_, port);
  CopyName(modelName_, model);
  for (size_t i = 0; i < kNameSize; ++i) mailslotName_[i] = modelName_[i] == ' ' ? '\\' : modelName_[i];
}

// Atomic read-modify-write: when another thread changes the word in between, the exchange fails,
// reloads w and the new word is computed again. Clearing is applied after setting, so a bit given
// in both arguments ends up clear.
void MfdBase::SetStatusBits(WORD set, WORD clear) {
  WORD w = status_.load();
  while (!status_.compare_exchange_weak(w, static_cast<WORD>((w | set) & ~clear))) {
  }
}

// ---- Shared objects ----
WORD MfdBase::ATTRInitialize(const char* port) {
  RegTable* t = AttrTable();
  if (!t) return MFDERR_OUT_OF_MEMORY;
  // A port already in the table keeps its one store; registering the same object again only joins
  // this device object to it. Each successful call must be paired with one ATTRShutdown.
  if (RegEntry* e = t->Find(port)) {
    attrEntry_ = t->Register(port, e->object);
  } else {
    auto* a = new (std::nothrow) MfdATTR();
    if (!a) return MFDERR_OUT_OF_MEMORY;
    attrEntry_ = t->Register(port, a);
    // The table takes the new store over only when Register succeeds, so on failure it is still
    // owned here and must be deleted.
    if (!attrEntry_) {
      delete a;
      return MFDERR_OUT_OF_MEMORY;
    }
  }
  if (!attrEntry_) return MFDERR_OUT_OF_MEMORY;
  Trace("ATTR SingleObject Initialized. address=%x.\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(attrEntry_)));
  return 0;
}

// The entry pointer is nulled after the release, so a second call does nothing. Afterwards
// ReadAttribute and WriteAttribute answer MFDERR_OUT_OF_RESOURCES, so anything that must still
// reach the store has to come before this call.
void MfdBase::ATTRShutdown() {
  Trace("ATTR SingleObject Shutdown.\n");
  if (attrEntry_ && AttrTable()) AttrTable()->UnRegister(attrEntry_);
  attrEntry_ = nullptr;
}

WORD MfdBase::WRPInitialize(const char* port) {
  RegTable* t = WrpTable();
  if (!t) return MFDERR_OUT_OF_MEMORY;
  if (RegEntry* e = t->Find(port)) {
    wrpEntry_ = t->Register(port, e->object);
  } else {
    // Without the command mutex there is no serialiser: commands never run
    // unserialised.
    MfdWRP* w = MfdWRP::Create();
    if (!w) return MFDERR_OUT_OF_MEMORY;
    wrpEntry_ = t->Register(port, w);
    if (!wrpEntry_) {
      w->Release();
      return MFDERR_OUT_OF_MEMORY;
    }
  }
  if (!wrpEntry_) return MFDERR_OUT_OF_MEMORY;
  Trace("WRP SingleObject Initialized. address=%x.\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(wrpEntry_)));
  return 0;
}

// This gives up only the object's reference to the serialiser and does not close the command-set
// session. WrpOrbexClose has to come first, because Wrp() is no longer usable afterwards.
void MfdBase::WRPShutdown() {
  Trace("WRP SingleObject Shutdown.\n");
  if (wrpEntry_ && WrpTable()) WrpTable()->UnRegister(wrpEntry_);
  wrpEntry_ = nullptr;
}

// Must run after ATTRInitialize and WRPInitialize, because a new event object is given the
// serialiser and the store. If the port already has an event object, this one only takes a
// reference, and its own event handles and data buffer are not handed over.
WORD MfdBase::EventInitialize(const char* port) {
  RegTable* t = EventTable();
  if (!t) return MFDERR_OUT_OF_MEMORY;
  if (RegEntry* e = t->Find(port)) {
    eventEntry_ = t->Register(port, e->object);
    if (!eventEntry_) return MFDERR_OUT_OF_MEMORY;
    Trace("Event Single Object Initialized. address=%x.\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(eventEntry_)));
    return 0;
  }
  auto* ev = new (std::nothrow) MfdEVENT();
  if (!ev) return MFDERR_OUT_OF_MEMORY;
  Trace("MfdBase::EventInitialize ... OpenEvent() ENTER.\n");
  // The event object receives the address of this object's eventData_ and its two handles. They
  // must therefore stay valid until the event thread has stopped, which is why closing the owner
  // releases the entry for the whole port.
  if (ev->OpenEvent(this, Wrp(), Attr(), &eventData_, deviceEvent_, stopEvent_) != 0) {
    ev->Release();  // its thread was stopped, or left holding it
    eventEntry_ = nullptr;
    Trace("OpenEvent() ERROR return.\n");
    return MFDERR_OUT_OF_MEMORY;
  }
  eventEntry_ = t->Register(port, ev);
  if (!eventEntry_) {
    // The thread is already running when registration fails, so it is stopped before the reference
    // is dropped.
    ev->StopEvent();
    ev->Release();
    Trace("RegisterTable() ERROR return.\n");
    return MFDERR_OUT_OF_MEMORY;
  }
  Trace("Event Single Object Initialized. address=%x.\n",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(eventEntry_)));
  return 0;
}

void MfdBase::EventShutdown() {
  Trace("Event SingleObject Shutdown.\n");
  if (!eventEntry_ || !eventEntry_->object) {
    eventEntry_ = nullptr;
    return;
  }
  // The count is tested before UnRegister, because the entry may be gone afterwards. Only the last
  // holder stops the thread; with three holders the first two calls just drop a reference and the
  // third stops it.
  if (eventEntry_->refs == 1) static_cast<MfdEVENT*>(eventEntry_->object)->StopEvent();
  if (EventTable()) EventTable()->UnRegister(eventEntry_);
  eventEntry_ = nullptr;
}

// Every object that holds this object's event entry releases its reference;
// the last release stops the thread and destroys the event object.
void MfdBase::ReleaseEventEntryOfPort() {
  // The entry is kept in a local because EventShutdown nulls eventEntry_ on each holder, this
  // object included. All holders are collected before the first release, so the comparison never
  // runs against a pointer already cleared.
  RegEntry* entry = eventEntry_;
  if (!entry) return;
  std::vector<MfdBase*> holders;
  for (MfdBase* o : LiveObjects())
    if (o->eventEntry_ == entry) holders.push_back(o);
  for (MfdBase* o : holders) o->EventShutdown();
}

// ---- Event-path open and close ----
WORD MfdBase::OpenDevice(const char* port, WORD* deviceType, char* modelName, DWORD* flag, WORD /*devFunction*/) {
  // The caller's value is only the input for the open, with 0 for a null pointer. The type that
  // the transport finds stays in deviceTypeIo_ and is not written back through the pointer here.
  deviceTypeIo_ = deviceType ? *deviceType : 0;
  deviceType_.store(deviceTypeIo_);
  CopyNames(port, modelName);
  Trace("-------------------- OpenDevice Phase --------------------\n");
  Trace("PortName = %s, ModelName = %s.\n", portName_, modelName_);
  // The model name must be in the store before the device type is written or read: the scanner
  // build's store picks the shared section for the type by the stored model name.
  WriteAttribute(ZYAID_MODEL_NAME, kNameSize, modelName_);

  // The transport gets a copy of the model name, so whatever it does with the buffer, modelName_
  // and the mailslot name derived from it stay as the caller gave them.
  char reported[kNameSize];
  CopyName(reported, modelName_);
  WORD r = Wrp()->WrpOrbexOpen(portName_, &deviceTypeIo_, reported, flag);
  if (r != 0) {
    Trace("Failed to OrbexOpen!\n");
    // SetOffline writes through both the serialiser and the store, so it has to precede their
    // shutdown. A failed open gives back the references taken by WRPInitialize and ATTRInitialize.
    SetOffline("OrbexOpen failed.");
    WRPShutdown();
    ATTRShutdown();
    return OrbErrToMfdErr(r, "OrbexOpen");
  }
  memset(&eventData_, 0, sizeof eventData_);
  closing_.store(false);
  // The type is kept twice on purpose of use: deviceType_ drops to 0 when SetOffline is given a
  // message, while deviceTypeAtOpen_ keeps its value so that the close clears the same type flag
  // that the open set.
  deviceType_.store(deviceTypeIo_);
  deviceTypeAtOpen_.store(deviceTypeIo_);
  Trace("OrbexOpen( DeviceType=%d ) Success!\n", static_cast<int>(deviceTypeIo_));

  // Bit 0 of the status word means off line, so clearing it marks the device on line. The store's
  // slot starts at 1, off line, until this write.
  SetStatusBits(0, 1);
  Wrp()->SetStatusWord(status_.load());
  WORD w = status_.load();
  WriteAttribute(ZYAID_ONLINE_STATUS, 2, &w);
  DWORD t = deviceTypeIo_;
  WriteAttribute(ZYAID_DEVICE_TYPE, 2, &t);
  WriteAttribute(ZYAID_PORT_NAME, kNameSize, portName_);

  // The transport open succeeded here but found no usable device, so its session must be closed
  // before the serialiser is released, unlike in the failure branch above.
  if (deviceTypeIo_ == DEVICE_UNKNOWN || deviceTypeIo_ == DEVICE_NONE) {
    bool unknown = deviceTypeIo_ == DEVICE_UNKNOWN;
    Wrp()->WrpOrbexClose();
    SetOffline(unknown ? "DEVICE_UNKNOWN failed." : "DEVICE_NONE failed.");
    WRPShutdown();
    ATTRShutdown();
    return unknown ? MFDERR_UNKNOWN_DEVICE : MFDERR_NO_DEVICE;
  }

  // Both events are unnamed and auto-reset: one signal releases one wait and is then consumed.
  deviceEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  stopEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Trace("-------------------- Register Event Phase --------------------\n");
#if !defined(MFD_FAX_BUILD)
  // A device type is registered once: an object that finds the flag at 1 skips the registration
  // and leaves registeredHere_ false, so it will not undo another object's registration at its
  // close. A failed registration does not fail the open; it goes on with a null deviceEvent_.
  std::atomic<DWORD>& typeFlag = EventFlag(deviceTypeIo_);
  if (deviceEvent_ && typeFlag.load() == 0) {
    DWORD localFlag = 0;
    if (Wrp()->WrpOrbexRegisterEvent(deviceEvent_, MFD_EVENT_DATA_SIZE, &eventData_, portName_, modelName_,
                                     &localFlag) != 0) {
      CloseHandle(deviceEvent_);
      deviceEvent_ = nullptr;
    } else {
      Trace(" Register Event ... OK!\n");
      typeFlag.store(1);
      registeredHere_ = true;
    }
  }
#endif
  Trace("-------------------- Event Initialize Phase --------------------\n");
  WORD e = EventInitialize(portName_);
  if (e != 0) {
    Trace("EventInitialize ... Failed! \n");
    // The steps are undone in reverse: registration, handles, session, then the shared objects.
    // The registration goes first because it needs the open session's serialiser and refers to the
    // event handle.
    UndoRegistration();
    if (stopEvent_) CloseHandle(stopEvent_);
    stopEvent_ = nullptr;
    Wrp()->WrpOrbexClose();
    SetOffline("EventInitialize failed.");
    WRPShutdown();
    ATTRShutdown();
    return e;
  }
  SetOnline();
  // Counted only after every step has succeeded. CloseDevice decrements without checking, so it
  // must be called once per successful open and not after a failed one.
  int n = g_OpenDevice.fetch_add(1) + 1;
  Trace("-------------------> g_OpenDevice = %d.\n", n);
  return 0;
}

void MfdBase::UndoRegistration() {
#if !defined(MFD_FAX_BUILD)
  // The transport was given deviceEvent_ and eventData_, so it is unregistered before the handle
  // is closed. Clearing the type flag lets a later open register again.
  if (registeredHere_) {
    if (Wrp()) Wrp()->WrpOrbexUnregisterEvent(portName_);
    EventFlag(deviceTypeAtOpen_.load()).store(0);
    registeredHere_ = false;
  }
#endif
  if (deviceEvent_) CloseHandle(deviceEvent_);
  deviceEvent_ = nullptr;
}

// Stops event delivery first, then closes the session, then drops the shared objects. A failure of
// the transport close is only traced; the result is 0 in every case.
WORD MfdBase::CloseDevice(WORD closeArgument) {
  closing_.store(true);
  Trace("MfdBase::CloseDevice ... ENTER.\n");
  Trace("Flag = %d ... g_OpenDevice = %d.\n", static_cast<int>(closeArgument), g_OpenDevice.load());
  // Must be worked out before the steps below, since they clear registeredHere_ and release the
  // event entry from which the owner is read.
  bool wholePort = registeredHere_ || (Event() && Event()->Owner() == this);
#if !defined(MFD_FAX_BUILD)
  if (registeredHere_ && Wrp()) {
    Wrp()->WrpOrbexUnregisterEvent(portName_);
    Trace(deviceTypeAtOpen_.load() == DEVICE_QD250 ? "WrpOrbexUnregisterEvent...QD250 \n"
                                                   : "WrpOrbexUnregisterEvent...QD210 \n");
    EventFlag(deviceTypeAtOpen_.load()).store(0);
    registeredHere_ = false;
  }
#endif
  if (wholePort)
    ReleaseEventEntryOfPort();
  else
    EventShutdown();
  // The handles are closed only after the event entry has been released, because the event thread
  // may have been given these very handles.
  if (deviceEvent_) CloseHandle(deviceEvent_);
  deviceEvent_ = nullptr;
  if (stopEvent_) CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
  if (Wrp() && Wrp()->WrpOrbexClose() != 0) Trace("Failed to OrbexClose!\n");
  WRPShutdown();
  ATTRShutdown();
  g_OpenDevice.fetch_sub(1);
  Sleep(200);
  return 0;
}

// ---- Memory partitions ----
WORD MfdBase::MemoryInit(const BYTE* partitions, int count) {
  Trace("In MemoryInit\n");
  // Sets each listed partition to size 0. The first failure ends the loop, and partitions already
  // handled keep their new size.
  for (int i = 0; i < count; ++i) {
    WORD r = Wrp() ? Wrp()->WrpOrbexSetMemoryPartition(partitions[i], 0) : kNoSession;
    if (r != 0) {
      Trace("OrbexSetMemoryPartition (%d, 0) failed with 0x%lx.\n", static_cast<int>(partitions[i]),
            static_cast<unsigned long>(r));
      return OrbErrToMfdErr(r, "OrbexSetMemoryPartition");
    }
  }
  return 0;
}

// Only partition 1 is served. With no size recorded it asks for 0x40000 bytes (256 KB), otherwise
// for 0x10000 (64 KB). A granted size replaces the recorded one; a refusal returns 0 and leaves
// the record as it was.
DWORD MfdBase::ImageMemoryAlloc(BYTE partition) {
  if (partition != 1) return 0;
  DWORD want = scanPartitionSize_.load() ? 0x10000 : 0x40000;
  WORD r = Wrp() ? Wrp()->WrpOrbexSetMemoryPartition(1, want) : kNoSession;
  DWORD given = r == 0 ? want : 0;
  if (given) scanPartitionSize_.store(given);
  Trace("\tImageMemoryAlloc part %u size %lx : scan %lx\n", 1u, static_cast<unsigned long>(given),
        static_cast<unsigned long>(scanPartitionSize_.load()));
  return given;
}

WORD MfdBase::ImageMemoryFree(BYTE partition) {
  if (partition != 1) return MFDERR_INVALID_PARAMETER;
  // The record is cleared whatever the device answers, so the next ImageMemoryAlloc asks for the
  // full 0x40000 again.
  scanPartitionSize_.store(0);
  WORD r = Wrp() ? Wrp()->WrpOrbexSetMemoryPartition(1, 0) : kNoSession;
  Trace("\tImageMemoryFree part %u : scan %lx\n", 1u, 0ul);
  return r;
}

// ---- On line and off line ----
void MfdBase::SetOnline() {
  // Does not restore the device type: OpenDevice stores it beforehand, and only a SetOffline with
  // a message clears it.
  SetStatusBits(0, 1);
  if (Wrp()) Wrp()->SetStatusWord(status_.load());
  WORD w = status_.load();
  WriteAttribute(ZYAID_ONLINE_STATUS, 2, &w);
  Trace("<<<<<<<<<<< Device online >>>>>>>>>>>.\n");
}

void MfdBase::SetOffline(const char* message) {
  SetStatusBits(1, 0);
  if (Wrp()) Wrp()->SetStatusWord(status_.load());
  WORD w = status_.load();
  WriteAttribute(ZYAID_ONLINE_STATUS, 2, &w);
  Trace("<<<<<<<<<<< Device offline >>>>>>>>>>>.\n");
  // A null message changes only the on-line status, so the type survives and SetOnline is enough
  // to return. A message also clears the type here and in the store, and in the scanner build the
  // store passes that 0 on to the shared section.
  if (message) {
    Trace("%s\n", message);
    deviceType_.store(0);
    DWORD zero = 0;
    WriteAttribute(ZYAID_DEVICE_TYPE, 2, &zero);
  }
}

namespace {
bool Version(OSVERSIONINFOA* vi) {
  memset(vi, 0, sizeof *vi);
  // GetVersionExA fails unless the structure's size has been filled in before the call.
  vi->dwOSVersionInfoSize = sizeof *vi;
  return GetVersionExA(vi) != 0;
}
}  // namespace

// Windows XP is NT version 5.1. Version 5.2, which 64-bit XP and Server 2003 report, gives false.
// The answer is also kept in xpFlag_, and a failed version query counts as not XP.
bool MfdBase::IsWinXP() {
  OSVERSIONINFOA vi;
  bool xp =
      Version(&vi) && vi.dwPlatformId == VER_PLATFORM_WIN32_NT && vi.dwMajorVersion == 5 && vi.dwMinorVersion == 1;
  xpFlag_.store(xp);
  return xp;
}

bool MfdBase::IsWinMe() {
  OSVERSIONINFOA vi;
  // Windows Me reports 4.90. On the non-NT platform the minor number alone tells it from Windows
  // 95 (0) and 98 (10).
  return Version(&vi) && vi.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && vi.dwMinorVersion == 90;
}

// The needed length is reported before any check, so a caller can learn it from a failed call. For
// an 8-byte MfdJobStatus and a size of 4, length becomes 8, the result is MFDERR_STAT_OVERFLOW and
// the buffer stays untouched.
WORD MfdBase::CopyResult(void* buffer, WORD size, WORD* length, const void* source, WORD sourceLength) {
  if (length) *length = sourceLength;
  if (!buffer) return MFDERR_INVALID_PARAMETER;
  if (size < sourceLength) return MFDERR_STAT_OVERFLOW;
  memcpy(buffer, source, sourceLength);
  return 0;
}

// ---- Attributes ----
WORD MfdBase::WriteAttribute(WORD id, WORD length, const void* source) {
  // Without a store, before ATTRInitialize or after ATTRShutdown, the result is the same as for an
  // id the store does not know.
  MfdATTR* a = Attr();
  return a ? a->WriteAttribute(id, length, source) : static_cast<WORD>(MFDERR_OUT_OF_RESOURCES);
}

WORD MfdBase::ReadAttribute(WORD id, WORD length, void* destination) {
  MfdATTR* a = Attr();
  return a ? a->ReadAttribute(id, length, destination) : static_cast<WORD>(MFDERR_OUT_OF_RESOURCES);
}

// Writes and traces only on a change, so repeated status queries do not fill the trace. If the
// read fails the write is still tried. The old value starts at 0 so that a slot narrower than 4
// bytes leaves defined upper bytes for the comparison.
void MfdBase::UpdateAttribute(WORD id, DWORD value) {
  DWORD old = 0;
  bool read = ReadAttribute(id, 4, &old) == 0;
  if (read && old == value) return;
  WriteAttribute(id, 4, &value);
  if (id == ZYAID_ADF_STATUS) {
    // Two buffers are needed because both names are used in one Trace call. AdfStatusName fills a
    // buffer only for values it has no name for, such as 6, which prints as "ADF 0x6"; the longest
    // such text has 14 characters.
    char a[24], b[24];
    Trace("Updating - ADF from %s to %s.\n", read ? AdfStatusName(old, a, sizeof a) : "<uninitialized>",
          AdfStatusName(value, b, sizeof b));
  } else if (id == ZYAID_DEV_ERR_FLAGS) {
    static const struct {
      DWORD bit;
      const char* text;
    } kFlags[] = {{0x01, "-Paper Jam"},          {0x08, "-Cartridge Missing"},  {0x10, "-Scan Paper Jam"},
                  {0x20, "-ADF Open"},           {0x40, "-Out of Paper"},       {0x04, "-Out of Ink"},
                  {0x80, "-Scan Button Pushed"}, {0x100, "-Scan Doc. Too Long"}};
    // With all eight names, the unnamed bits and the ending, the line comes to about 150
    // characters, so n stays inside the buffer and the remaining-size subtractions cannot wrap.
    char line[256];
    size_t n = static_cast<size_t>(snprintf(line, sizeof line, "Updating - DevErr Flags: "));
    if (value == 0) {
      n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "<none>"));
    } else {
      // Bits without a name are gathered in left and printed in hex: 0x210 gives "-Scan Paper
      // Jam-0x200-.".
      DWORD left = value;
      for (const auto& f : kFlags)
        if (value & f.bit) {
          n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "%s", f.text));
          left &= ~f.bit;
        }
      if (left)
        n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "-0x%lx", static_cast<unsigned long>(left)));
      n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "-"));
    }
    snprintf(line + n, sizeof line - n, ".\n");
    Trace("%s", line);
  }
}

// Meant for 4-byte counters. When the value cannot be read, counting starts from 0, so the value
// written is 1.
void MfdBase::CountAttribute(WORD id) {
  DWORD v = 0;
  if (ReadAttribute(id, 4, &v) != 0) v = 0;
  ++v;
  WriteAttribute(id, 4, &v);
}

void MfdBase::SetDeviceFlags(DWORD bits, bool set) {
  DWORD v = 0;
  if (ReadAttribute(ZYAID_FUNCTION_BUSY, 4, &v) != 0) return;  // not kept by the scanner build's store
  v = set ? (v | bits) : (v & ~bits);
  WriteAttribute(ZYAID_FUNCTION_BUSY, 4, &v);
}

// Operation 1 sets the bits and 2 clears them; other values leave the flags alone, which lets
// SetADFState pass the 0 of its table straight through. The other flags are kept because the
// stored value is read first.
void MfdBase::SetDevErrFlags(DWORD bits, int operation) {
  if (bits == 0 || (operation != 1 && operation != 2)) return;
  DWORD v = 0;
  if (ReadAttribute(ZYAID_DEV_ERR_FLAGS, 4, &v) != 0) v = 0;
  UpdateAttribute(ZYAID_DEV_ERR_FLAGS, operation == 1 ? (v | bits) : (v & ~bits));
}

// Only the feeder byte is asked for. A missing serialiser is treated like a failed command, and
// false means that the stored feeder state was not touched.
bool MfdBase::QueryScannerStatus() {
  BYTE feeder = 0;
  WORD r = Wrp() ? Wrp()->WrpOrbexGetScannerStatus(nullptr, &feeder, nullptr, nullptr, nullptr) : kNoSession;
  return TakeScannerStatus(r, feeder);
}

bool MfdBase::TakeScannerStatus(WORD r, BYTE feeder) {
  if (r != 0) {
    OrbErrToMfdErr(r, "OrbexGetScannerStatus");
    return false;
  }
  Trace("ScannerStatus(ADFStatus = %d.)\n", static_cast<int>(feeder));
  // Several bits can be set at once, and the first match wins: too long, door open, jam, no
  // document. A feeder byte of 0x05 therefore gives ADF_DOOR_OPEN, and one with none of the four
  // bits gives ADF_DOCUMENT_READY.
  DWORD status = (feeder & 0x08)   ? ADF_TOO_LONG
                 : (feeder & 0x04) ? ADF_DOOR_OPEN
                 : (feeder & 0x02) ? ADF_PAPER_JAM
                 : (feeder & 0x01) ? ADF_NO_DOCUMENT
                                   : ADF_DOCUMENT_READY;
  SetADFState(status);
  return true;
}

void MfdBase::SetADFState(DWORD status) {
  // 0 leave, 1 set, 2 clear, for the bits 0x10, 0x100 and 0x20.
  struct Row {
    DWORD status;
    const char* trace;
    DWORD state, code;
    int jam, tooLong, open;
  };
  // For status 5 the row stores state 0x80000002 and code 7, leaves the jam bit, clears too-long
  // and sets open: error flags of 0x110 become 0x30.
  static const Row kRows[] = {
      {1, "ScannerStatus ... ADF_NO_DOCUMENT \n", 0x80000001, 1, 2, 2, 2},
      {2, "ScannerStatus ... ADF_DOCUMENT_READY \n", 0x80000001, 6, 2, 2, 2},
      {3, "ScannerStatus ... ADF_IN_USE \n", 2, 6, 2, 2, 2},
      {4, "ScannerStatus ... ADF_PAPER_JAM \n", 0x80000002, 2, 1, 2, 0},
      {5, "ScannerStatus ... ADF_DOOR_OPEN \n", 0x80000002, 7, 0, 2, 1},
      {6, "ScannerStatus ... ADF_TOO_LONG \n", 0x80000002, 8, 2, 1, 2},
      {7, "ScannerStatus ... ADF_GENERAL_ERROR \n", 0x80000002, 3, 0, 2, 0},
  };
  // Used for 0 and for values outside the table. Only the derived state, code and flags come from
  // this row; the status itself is stored as passed.
  static const Row kOther = {0, "ScannerStatus ... ADF_UNINITIALIZED or ??? \n", 0x80000002, 3, 0, 2, 0};
  const Row* row = &kOther;
  for (const Row& r : kRows)
    if (r.status == status) row = &r;
  Trace("%s", row->trace);
  UpdateAttribute(ZYAID_ADF_STATUS, status);
  UpdateAttribute(ZYAID_SCANNER_STATE, row->state);
  UpdateAttribute(ZYAID_SCANNER_STATE_CODE, row->code);
  SetDevErrFlags(DEVERR_SCAN_PAPER_JAM, row->jam);
  SetDevErrFlags(DEVERR_SCAN_TOO_LONG, row->tooLong);
  SetDevErrFlags(DEVERR_ADF_OPEN, row->open);
}

// ---- Event mailslot and clock ----
void MfdBase::PostScanEvent(DWORD eventType, DWORD flags) {
  MailslotEventData record = {eventType, flags};
  char name[MAX_PATH];
  // A model name of "AB 12" gives \\.\mailslot\Scanner\AB\12, so the reader must have created its
  // mailslot with the same blank-to-backslash change.
  snprintf(name, sizeof name, MFD_SCAN_MAILSLOT_FORMAT, mailslotName_);
  Trace("ScanEvent MailSlot CreateName=%s.\n", name);
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The open fails when no reader has created the mailslot. The event is then dropped with a
  // trace, without a retry, and the caller gets no result.
  if (h == INVALID_HANDLE_VALUE) {
    Trace("ScanEvent MailSlot Create Error=%d.\n", static_cast<int>(GetLastError()));
    return;
  }
  DWORD written = 0;
  // One write makes one mailslot message, so the reader receives the 8-byte record whole.
  if (!WriteFile(h, &record, sizeof record, &written, nullptr) || written != sizeof record)
    Trace("ScanEvent MailSlot Write Error=%d.\n", static_cast<int>(GetLastError()));
  CloseHandle(h);
}

WORD MfdBase::SendUserClock(MfdWRP* serialiser) {
  Trace("Setting current date/time...\n");
  SYSTEMTIME st = {};
  GetLocalTime(&st);
  if (st.wYear < 1900 || st.wMonth == 0 || st.wDay == 0) return MFDERR_INVALID_PARAMETER;
  // The text has the form YY/MM/DD HH:MM in local time, 14 characters and the terminator: 7 March
  // 2009, 14:05 becomes "09/03/07 14:05". Seconds are not sent.
  char text[16] = {}, part[8];
  const DWORD fields[5] = {static_cast<DWORD>(st.wYear % 100), st.wMonth, st.wDay, st.wHour, st.wMinute};
  const char seps[5] = {'/', '/', ' ', ':', 0};
  size_t n = 0;
  // Each field is padded to two digits, so the separators always fall in the same places; the 0
  // after the minutes adds none.
  for (int i = 0; i < 5; ++i) {
    ZySrvcInt2StrPad(fields[i] % 100, part, 2);
    text[n++] = part[0];
    text[n++] = part[1];
    if (seps[i]) text[n++] = seps[i];
  }
  text[n] = 0;
  Trace("------------------------------\n");
  Trace(" Set >>> %s ...\n", text);
  Trace("------------------------------\n");
#if defined(MFD_FAX_BUILD)
  (void)serialiser;
  return 0;
#else
  // Only the scanner build sends the text. The fax build returns 0 after formatting and tracing
  // it, even with a null serialiser.
  return serialiser ? serialiser->WrpOrbexSetUserClock(text) : kNoSession;
#endif
}

}  // namespace mfd
