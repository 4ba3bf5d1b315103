// The fax build's device object: a send client (device function 4) and a
// device management client (6) of the QD250's fax function. It takes the
// job's parameters, dials once with a dial record, sends each page's coded
// data from the page's ring in extents that fit the device's send memory,
// and reports the job's progress and result from the device's activity.
//
// Its own flags ("page started", "activity info cached") are kept apart from
// the base's status word, whose bit 0 the serialiser reads as "off line".
// Every wait on the device has a limit: the send memory that never frees
// ends the page with MFDERR_FAX_MEMORY_FULL.
#include "faxtx.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "country.h"
#include "mfd_internal.h"
#include "zysrvc.h"

namespace mfd {

namespace {

// The only partition ImageMemoryAlloc and ImageMemoryFree accept. Any other number gets 0 bytes
// from the first and MFDERR_INVALID_PARAMETER from the second.
constexpr BYTE kSendPartition = 5;
// 0x20000 is 131072 bytes, room for four extents of kExtentSize.
constexpr DWORD kSendMemory = 0x20000;
// TransferData casts the size of each transfer to a WORD, so this must stay below 0x10000. 0x8000
// is 32768 bytes.
constexpr DWORD kExtentSize = 0x8000;
// Both the length of one sleep and the step added to the waited time: 120 sleeps of 1000 ms reach
// kMemoryWaitLimitMs.
constexpr DWORD kWaitMs = 1000;
// How long the send memory may stay too full for the next extent.
constexpr DWORD kMemoryWaitLimitMs = 120000;
// ReadActivityRecord takes no buffer size, so every buffer given to it must have this many bytes.
constexpr size_t kRecordSize = 416;

// A known type answers a string literal and leaves the buffer alone. An unknown one is written
// into the buffer, which must then live as long as the returned pointer is used.
const char* ColorTypeName(DWORD type, char* buffer, size_t size) {
  switch (type) {
    case 1:
      return "B&W";
    case 2:
      return "Grayscale";
    case 4:
      return "Color";
    case 8:
      return "JPEG/YCbCr";
    case 16:
      return "JPEG/L*a*b";
    case 32:
      return "JPEG/Grayscale";
    default:
      snprintf(buffer, size, "Unknown ColorType(%lu)", static_cast<unsigned long>(type));
      return buffer;
  }
}

// High byte first, as the activity record stores its numbers: the bytes 0x00 0x63 give 99.
WORD Be16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

// A copy for traces: at most min(length, size - 1) characters, zero bytes
// skipped, characters that do not print shown as ".".
const char* Printable(const char* from, size_t length, char* buffer, size_t size) {
  // One place is kept for the terminator. The size must be at least 1, because 0 - 1 would wrap to
  // a huge size_t.
  size_t n = 0, most = length < size - 1 ? length : size - 1;
  for (size_t i = 0; i < most; ++i) {
    unsigned char c = static_cast<unsigned char>(from[i]);
    // A skipped zero takes no place in the output and does not end the copy, so a zero-padded
    // field shows just its text.
    if (c == 0) continue;
    buffer[n++] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  }
  buffer[n] = 0;
  return buffer;
}

// The device's fax result code as an MFDERR code.
WORD MapFaxResult(WORD r) {
  // A result without a case of its own, 0 included, becomes MFDERR_GENERAL_FAX_FAULT.
  switch (r) {
    case 1:
      return MFDERR_PAPER_JAM;
    case 3:
      return MFDERR_PAGE_TOO_LONG;
    case 5:
    case 18:
      return MFDERR_NO_FAX_RESPONSE;
    case 9:
    case 12:
      return MFDERR_NO_PAPER;
    case 11:
    case 21:
      return 47;
    case 22:
      return MFDERR_SPEED_DIAL_FAULT;
    case 37:
    case 52:
      return MFDERR_FAX_MEMORY_FULL;
    case 39:
      return 48;
    case 85:
      return MFDERR_COLORFAX_FAIL_REMOTE;
    // 99 is also the result on which AbortJob leaves out its stop command.
    case 99:
    case 995:
      return MFDERR_FAX_CLEARED;
    default:
      return MFDERR_GENERAL_FAX_FAULT;
  }
}

}  // namespace

// MfdOpenDev asks this before it creates an object, so the methods below only test for
// DEVFUNC_FAX_SEND and treat everything else as the management client.
bool BuildServes(WORD devFunction) { return devFunction == DEVFUNC_FAX_SEND || devFunction == DEVFUNC_FAX_MANAGE; }

// Both functions get the same class; OpenDev is told which of them it serves. A null from the
// nothrow new becomes MFDERR_OUT_OF_MEMORY in MfdOpenDev, which also owns the object and deletes
// it when the open fails.
MfdBase* CreateDeviceObject(WORD) { return new (std::nothrow) MfdFaxTx(); }

// ---- Open and close ----

WORD MfdFaxTx::OpenDev(const char* port, WORD* deviceType, char* modelName, DWORD* flag, WORD devFunction) {
  Trace("************** FaxTxOpen *************\n");
  // Kept before anything is opened, because OpenFaxDevice, CloseDev and CloseFaxDevice all branch
  // on it.
  devFunction_ = devFunction;
  // WRPInitialize is not tried when ATTRInitialize fails, but both shutdowns run in either case,
  // in the reverse order of the initialisation.
  if (ATTRInitialize(port) != 0 || WRPInitialize(port) != 0) {
    WRPShutdown();
    ATTRShutdown();
    return MFDERR_OUT_OF_MEMORY;
  }
  // OpenFaxDevice releases whatever it took before it answers an error, so a failure here needs no
  // further close.
  WORD r = OpenFaxDevice(port, deviceType, modelName, flag);
  if (r != 0) {
    Trace("Tessaline Device Connect failed with EERROR.\n");
    return r;  // the base open's own code: 2, 3, 6, ...
  }
  Trace("- PortName=%s, DeviceType=%d, ModelName=%s.\n", portName_, static_cast<int>(DeviceType()), modelName_);
  BYTE status[MFD_DEV_STATUS_SIZE] = {};
  DWORD busy = 0;
  // Only the first four bytes of the record are the busy word; the next four hold the status that
  // SetFaxTxDeviceStatus writes. A failed read leaves busy at 0.
  if (ReadAttribute(ZYAID_RSC_DEV_STATUS_0, sizeof status, status) == 0) memcpy(&busy, status, 4);
  if (busy == DEV_STATUS_BUSY) {
    // Busy: everything the open made is closed again before the answer.
    CloseFaxDevice(0);
    return MFDERR_BUSY;
  }
  // ImageMemoryAlloc answers a size, not an error code, so 0 is the failure. A management client
  // sends no pages and takes no send memory.
  if (devFunction_ == DEVFUNC_FAX_SEND && ImageMemoryAlloc(kSendPartition) == 0) {
    Trace("ImageMemoryAlloc() failed.\n");
    CloseDev(1);
    return MFDERR_OUT_OF_MEMORY;
  }
  DWORD zero = 0;
  // The fixed page count starts at 0 with each open, until SetParam(ZYARMID_FAX_FIXEDPAGES) writes
  // another value.
  WriteAttribute(ZYAID_FAX_1331, 4, &zero);
  WriteAttribute(ZYAID_FAX_FIXEDPAGES, 4, &zero);
  return 0;
}

WORD MfdFaxTx::CloseDev(WORD flag) {
  if (devFunction_ == DEVFUNC_FAX_SEND) {
    // The memory goes back while the session is still there: the command travels through Wrp(),
    // which CloseFaxDevice shuts down.
    ImageMemoryFree(kSendPartition);
    SetDeviceFlags(FUNCTION_BUSY_FAX_SEND, false);
  }
  WORD r = CloseFaxDevice(flag);
  Trace("************** FaxTxClose **************\n");
  return r;
}

// The fax build's open of the device, after the shared objects are taken.
WORD MfdFaxTx::OpenFaxDevice(const char* port, WORD* deviceType, char* modelName, DWORD* flag) {
  // The names the client gave, the event mailslot's among them, are kept
  // before the command set may rewrite the model name.
  CopyNames(port, modelName);
  Trace("-------------------- OpenDevice Phase --------------------\n");
  deviceTypeIo_ = deviceType ? *deviceType : 0;
  // WrpOrbexOpen gets a copy to write its model name into. The caller receives that name, while
  // modelName_ keeps the client's own and is what goes into ZYAID_MODEL_NAME.
  char reported[kNameSize];
  CopyName(reported, modelName_);
  WORD r = Wrp()->WrpOrbexOpen(portName_, &deviceTypeIo_, reported, flag);
  if (r != 0) {
    Trace("Failed to OrbexOpen!\n");
    SetOffline("OrbexOpen failed.");
    WRPShutdown();
    ATTRShutdown();
    return OrbErrToMfdErr(r, "OrbexOpen\n");
  }
  // From here on the session must be closed exactly once. CloseFaxDevice calls WrpOrbexClose only
  // while this is set, and each path that closes the session clears it.
  sessionHeld_ = true;
  if (deviceType) *deviceType = deviceTypeIo_;
  if (modelName) CopyName(modelName, reported);
  closing_.store(false);
  deviceType_.store(deviceTypeIo_);
  // A copy of the type as it was at the open; PostFaxEvent puts this one into its mailslot record.
  deviceTypeAtOpen_.store(deviceTypeIo_);
  Trace("OrbexOpen( DeviceType=%d ) Success!\n", static_cast<int>(deviceTypeIo_));
  SetStatusBits(0, 1);
  WORD w = status_.load();
  WriteAttribute(ZYAID_ONLINE_STATUS, 2, &w);
  // Two bytes of the DWORD are written. On a little-endian machine these are its low half, which
  // holds the whole WORD value.
  DWORD t = deviceTypeIo_;
  WriteAttribute(ZYAID_DEVICE_TYPE, 2, &t);
  WriteAttribute(ZYAID_MODEL_NAME, kNameSize, modelName_);
  WriteAttribute(ZYAID_PORT_NAME, kNameSize, portName_);

  // The open can succeed and still report no device, or one it does not know. That counts as a
  // failed open, so the session and both shared objects are given up again.
  if (deviceTypeIo_ == DEVICE_NONE || deviceTypeIo_ == DEVICE_UNKNOWN) {
    bool unknown = deviceTypeIo_ == DEVICE_UNKNOWN;
    Wrp()->WrpOrbexClose();
    sessionHeld_ = false;
    SetOffline(unknown ? "DEVICE_UNKNOWN failed." : "DEVICE_NONE failed.");
    WRPShutdown();
    ATTRShutdown();
    return unknown ? MFDERR_UNKNOWN_DEVICE : MFDERR_NO_DEVICE;
  }

  if (devFunction_ == DEVFUNC_FAX_SEND) {
    DWORD zero = 0;
    WriteAttribute(ZYAID_FUNCTION_BUSY, 4, &zero);
    // Both events reset themselves and start unsignalled, so one signal releases one waiter.
    deviceEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    stopEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Trace("-------------------- Register Event Phase --------------------\n");
    DWORD localFlag = 0;
    // The registration is given the address of eventData_, a member of this object, so it must be
    // withdrawn before the object is deleted. registeredHere_ remembers that there is something to
    // withdraw.
    if (deviceEvent_ && Wrp()->WrpOrbexRegisterEvent(deviceEvent_, MFD_EVENT_DATA_SIZE, &eventData_, &localFlag) == 0) {
      Trace(" Register Event ... OK!\n");
      registeredHere_ = true;
    } else {
      Trace(" Register Event ... Failed!\n");
      if (deviceEvent_) CloseHandle(deviceEvent_);
      deviceEvent_ = nullptr;  // the open goes on without events
    }
    Trace("-------------------- Memory Initialize Phase --------------------\n");
    // Sets the partition and sendSize_ to 0, so that the allocation OpenDev makes after this
    // method returns starts from nothing.
    ImageMemoryFree(kSendPartition);
    Trace("-------------------- Event Initialize Phase --------------------\n");
    WORD e = EventInitialize(portName_);
    // Unlike a failed registration, this ends the open. The steps are undone in order: the
    // registration goes before the event handle it uses, and the session before the shared
    // objects.
    if (e != 0) {
      if (registeredHere_) Wrp()->WrpOrbexUnregisterEvent();
      registeredHere_ = false;
      if (deviceEvent_) CloseHandle(deviceEvent_);
      if (stopEvent_) CloseHandle(stopEvent_);
      deviceEvent_ = stopEvent_ = nullptr;
      Wrp()->WrpOrbexClose();
      sessionHeld_ = false;
      SetOffline("EventInitialize failed.");
      WRPShutdown();
      ATTRShutdown();
      return e;
    }
  }
  // Reached only when every step has succeeded. While g_OpenDevice is 1, MfdInitialize does not
  // name the process again.
  SetOnline();
  g_OpenDevice.store(1);
  return 0;
}

// The close of the device. The event thread, the device event and the
// session go in every case; only the mailslot record and the device-open
// mark belong to the last user's close (a nonzero flag).
WORD MfdFaxTx::CloseFaxDevice(WORD flag) {
  Trace("Flag = %d. g_OpenDevice = %d.\n", static_cast<int>(flag), g_OpenDevice.load());
  closing_.store(true);
  if (flag) {
    // A mailslot that cannot be opened or written is only traced, so the close goes on without a
    // listener.
    PostFaxEvent(MAILSLOT_EVENT_RELEASE);
    g_OpenDevice.store(0);
  }
  if (devFunction_ == DEVFUNC_FAX_SEND) {
    // How the event entry is given up depends on whether this object owns it. Either way it
    // happens before the registration is withdrawn and the two event handles are closed below,
    // since a handle must not be closed while a thread may still wait on it.
    if (Event() && Event()->Owner() == this)
      ReleaseEventEntryOfPort();
    else
      EventShutdown();
    if (registeredHere_ && Wrp()) Wrp()->WrpOrbexUnregisterEvent();
    registeredHere_ = false;
    if (deviceEvent_) CloseHandle(deviceEvent_);
    if (stopEvent_) CloseHandle(stopEvent_);
    deviceEvent_ = stopEvent_ = nullptr;
  }
  WORD result = 0;
  if (sessionHeld_ && Wrp()) {
    // An error of the session's close is kept for the answer but does not stop the rest of the
    // cleanup.
    WORD r = Wrp()->WrpOrbexClose();
    sessionHeld_ = false;
    if (r != 0) {
      Trace("Failed to OrbexClose!\n");
      result = OrbErrToMfdErr(r, "OrbexClose\n");
    }
  }
  WRPShutdown();
  ATTRShutdown();
  // Each close takes at least these 200 ms, the one that OpenDev makes for a busy device included.
  Sleep(200);
  return result;
}

// ---- Send memory ----

DWORD MfdFaxTx::ImageMemoryAlloc(BYTE partition) {
  // The answer is the number of bytes taken, so 0 covers a wrong partition, a missing session and
  // a refusal by the device alike.
  if (partition != kSendPartition) return 0;
  WORD r = Wrp() ? Wrp()->WrpOrbexSetMemoryPartition(kSendPartition, kSendMemory) : kNoSession;
  // Set only on success; after a refusal sendSize_ keeps its former value.
  if (r == 0) sendSize_.store(kSendMemory);
  Trace("\tImageMemoryAlloc part %u size %lx : send %lx\n", static_cast<unsigned>(partition),
        static_cast<unsigned long>(r == 0 ? kSendMemory : 0), static_cast<unsigned long>(sendSize_.load()));
  return r == 0 ? kSendMemory : 0;
}

WORD MfdFaxTx::ImageMemoryFree(BYTE partition) {
  if (partition != kSendPartition) return MFDERR_INVALID_PARAMETER;
  // Cleared whatever the device answers. The result below is the command set's own code, not
  // translated to an MFDERR code.
  sendSize_.store(0);
  WORD r = Wrp() ? Wrp()->WrpOrbexSetMemoryPartition(kSendPartition, 0) : kNoSession;
  Trace("\tImageMemoryFree part %u : send %lx\n", static_cast<unsigned>(partition), 0ul);
  return r;
}

WORD MfdFaxTx::GetFreeMemSizeFromDevice(BYTE lun, BYTE partition, DWORD* free) {
  // The inquiry reports the total size too, which is not used here.
  DWORD total = 0;
  WORD r = Wrp() ? Wrp()->WrpOrbexInquireMemoryCondition(lun, partition, &total, free, nullptr, 0, 1) : kNoSession;
  return r ? OrbErrToMfdErr(r, "InquireMemoryCondition()..SizGetFreeMemSizeFromDevice\n") : 0;
}

// ---- Attributes and the event mailslot ----

void MfdFaxTx::SetAttributeIfChanged(WORD id, const void* data, WORD length) {
  BYTE old[256];
  WORD n = length < sizeof old ? length : static_cast<WORD>(sizeof old);
  // An attribute that cannot be read counts as changed and is written.
  if (ReadAttribute(id, n, old) == 0 && memcmp(old, data, n) == 0) return;
  WriteAttribute(id, length, data);
}

void MfdFaxTx::SetFaxTxDeviceStatus(DWORD status) {
  if (status == STATUS_FAILURE) Trace("SetFaxTxDeviceStatus(STATUS_FAILURE).\n");
  // Read, change and write back: only bytes 4 to 7 are replaced, so the busy word in bytes 0 to 3
  // that OpenDev tests is kept. If the read fails, the other bytes are still the zeros set here.
  BYTE record[MFD_DEV_STATUS_SIZE] = {};
  ReadAttribute(ZYAID_RSC_DEV_STATUS_0, sizeof record, record);
  memcpy(record + 4, &status, 4);
  SetAttributeIfChanged(ZYAID_RSC_DEV_STATUS_0, record, sizeof record);
}

void MfdFaxTx::PostFaxEvent(DWORD eventType) {
  char name[MAX_PATH];
  snprintf(name, sizeof name, MFD_FAX_MAILSLOT_FORMAT, mailslotName_);
  Trace("FaxEvent MailSlot CreateName=%s.\n", name);
  // OPEN_EXISTING opens a mailslot that its reader has already created; it does not make one.
  // Without a reader the open fails and the event is dropped with a trace.
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Trace("FaxEvent MailSlot Create Error=%d.\n", static_cast<int>(GetLastError()));
    return;
  }
  MailslotEventData record = {eventType, deviceTypeAtOpen_.load()};
  DWORD written = 0;
  if (!WriteFile(h, &record, sizeof record, &written, nullptr) || written != sizeof record)
    Trace("FaxEvent MailSlot Write Error=%d.\n", static_cast<int>(GetLastError()));
  CloseHandle(h);
}

WORD MfdFaxTx::GetCountryCode(DWORD* code) {
  Trace("MfdBase::GetCountryCode(ENTRY)\n");
  if (!code) return MFDERR_INVALID_PARAMETER;
  *code = 0;
  // A missing session is no error here: the code stays 0 and the call succeeds, as
  // MfdGetCountryCode answers for a null handle. GetParam(ZYAID_RSC_COUNTRY_ID) answers an error
  // in the same case.
  if (!Wrp()) return 0;
  BYTE country = 0;
  WORD r = Wrp()->WrpOrbexGetFaxInfo(&country);
  if (r != 0) return OrbErrToMfdErr(r, "OrbexGetFaxInfo");
  *code = country;
  return 0;
}

// The client's country, which SetParam(ZYARMID_FAX_COUNTRYCODE) stores as an attribute, not the
// code the device reports. StartPage takes its dial rules from it, with 0 when the attribute
// cannot be read.
DWORD MfdFaxTx::Country() {
  DWORD country = 0;
  if (ReadAttribute(ZYAID_RSC_COUNTRY_ID, 4, &country) != 0) country = 0;
  return country;
}

// ---- Parameters ----

WORD MfdFaxTx::SetParam(WORD id, void* value, DWORD argument) {
  // A number comes from the four bytes behind value, or from argument when value is null. The
  // memcpy lets the pointer have any alignment.
  auto number = [&]() -> DWORD {
    if (!value) return argument;
    DWORD v;
    memcpy(&v, value, 4);
    return v;
  };
  switch (id) {
    case ZYARMID_DATA_FMT:
      // Every format other than FAX_DATA_FMT_COLOUR selects black and white.
      colorType_ = number() == FAX_DATA_FMT_COLOUR ? FAX_COLOR_JPEG_LAB : FAX_COLOR_BW;
      return 0;
    case ZYARMID_FAX_LAST_PAGE:
      // One byte is read, so value may point to a single BYTE. Without a pointer only the low byte
      // of argument counts: 0x100 gives 0, not the last page.
      lastPage_ = value ? *static_cast<const BYTE*>(value) : static_cast<BYTE>(argument);
      return 0;
    case ZYARMID_FAX_RESOLUTION:
      // For a black and white page TransferData knows FAX_RES_STANDARD and FAX_RES_FINE; with any
      // other value it sends both resolutions as 0.
      resolution_ = number();
      return 0;
    case ZYARMID_FAX_RESERVED_101:
      reserved101_ = number();
      return 0;
    case ZYARMID_FAX_PAGE_HEIGHT:
      // TransferData hands this to the device as a WORD, so the usable range ends at 65535.
      pageHeight_ = number();
      return 0;
    case ZYARMID_FAX_PHONE_NO:
      // A text parameter needs its text: the value argument is no address.
      if (!value) return MFDERR_INVALID_PARAMETER;
      // Cleared first, so a shorter number leaves no digits of a longer one behind it. Text beyond
      // 120 characters is cut off without an error.
      memset(dialNumber_, 0, sizeof dialNumber_);
      memcpy(dialNumber_, value, strnlen(static_cast<const char*>(value), 120));
      return 0;
    case ZYARMID_FAX_CONN_ID:
      if (!value) return MFDERR_INVALID_PARAMETER;
      memset(connectionId_, 0, sizeof connectionId_);
      // An id that fills the whole field has no terminator, so readers must go by the field's
      // size, as StartPage does with a buffer one byte longer.
      memcpy(connectionId_, value, strnlen(static_cast<const char*>(value), sizeof connectionId_));
      return 0;
    case ZYARMID_FAX_SUB_ADDRESS:
    case ZYARMID_FAX_PASSWORD:
      if (!value) return MFDERR_INVALID_PARAMETER;
      return 0;  // accepted; this object keeps both fields empty
    case ZYARMID_FAX_RESERVED_207:
      return 0;
    case ZYARMID_FAX_USE_PREFIX:
      usePrefix_ = value ? static_cast<WORD>(number()) : static_cast<WORD>(argument);
      return 0;
    case ZYARMID_FAX_COUNTRYCODE: {
      DWORD v = number();
      // The result of the write is the answer, so the client learns when the country its dial
      // rules depend on was not stored.
      return WriteAttribute(ZYAID_RSC_COUNTRY_ID, 4, &v);
    }
    case ZYARMID_FAX_FIXEDPAGES: {
      DWORD v = number();
      WriteAttribute(ZYAID_FAX_FIXEDPAGES, 4, &v);
      return 0;
    }
    default:
      return MFDERR_PARAM_NOT_RECOGNIZED;
  }
}

WORD MfdFaxTx::GetParam(WORD id, DWORD* value, DWORD*) {
  // Handled before the checks below because it needs no value pointer.
  if (id == ZYAID_UPLOAD_DEVICESETTING) return UploadDeviceSettings();
  // The id is checked before the pointer, so an unknown id answers MFDERR_PARAM_NOT_RECOGNIZED
  // even when value is null. The second switch can then rely on a known id and a usable pointer.
  switch (id) {
    case ZYARMID_FAX_TX_FORMAT:
    case ZYARMID_FAX_FORMATS:
    case ZYARMID_FAX_START_TIME:
    case ZYARMID_FAX_USAGE_TIME:
    case ZYARMID_FAX_SUCCESS:
    case ZYARMID_FAX_ACTIVITY_ID:
    case ZYAID_RSC_COUNTRY_ID:
      break;
    default:
      return MFDERR_PARAM_NOT_RECOGNIZED;
  }
  if (!value) return MFDERR_INVALID_PARAMETER;
  switch (id) {
    case ZYARMID_FAX_TX_FORMAT:
      if (colorType_ == FAX_COLOR_BW) {
        *value = DEV_DFMT_VOREL_TYPE_1;
      } else if (colorType_ == FAX_COLOR_JPEG_LAB) {
        *value = DEV_DFMT_JPEG_LAB;
      } else {
        char name[40];
        Trace("CvtColorType2TxFaxFormat (%s) unsupported.\n", ColorTypeName(colorType_, name, sizeof name));
        *value = 0;
      }
      return 0;
    case ZYARMID_FAX_FORMATS:
      *value = DEV_DFMT_JPEG;
      return 0;
    case ZYARMID_FAX_START_TIME:
      // Here value must point to a buffer of sizeof startTime_ bytes, more than the DWORD its type
      // suggests. If the record cannot be read, the field is answered as it stands, still with 0.
      FillCache();
      memcpy(value, startTime_, sizeof startTime_);
      return 0;
    case ZYARMID_FAX_USAGE_TIME:
      if (FillCache()) Trace("switch -> ZYARMID_FAX_USAGE_TIME\n");
      *value = usageTime_;
      return 0;
    case ZYARMID_FAX_SUCCESS:
      // One byte: the last byte of the client's send information.
      FillCache();
      *reinterpret_cast<BYTE*>(value) = success_ ? 1 : 0;
      return 0;
    case ZYARMID_FAX_ACTIVITY_ID:
      *value = activityId_.load();
      return 0;
    default: {  // ZYAID_RSC_COUNTRY_ID
      BYTE country = 0;
      // Unlike the client's country in the attribute, this is asked from the device on each call
      // and translated before it is answered.
      WORD r = Wrp() ? Wrp()->WrpOrbexGetFaxInfo(&country) : kNoSession;
      if (r != 0) return OrbErrToMfdErr(r, "OrbexGetFaxInfo");
      Trace("GetCountryCode Value = %x\n", static_cast<unsigned>(country));
      *value = TranslateCountryCode(country);
      Trace("ZYAID_RSC_COUNTRY_ID = %d\n", static_cast<int>(*value));
      return 0;
    }
  }
}

// The management client's settings upload: the device's fax settings are
// read again (its country code, traced as the parameter 11046 gives it). The
// client's own country, which the dial rules follow, stays as it was set. A
// device that does not answer fails the upload with the mapped error.
WORD MfdFaxTx::UploadDeviceSettings() {
  Trace("MfdFaxTx::GetParam..ZYAID_UPLOAD_DEVICESETTING.\n");
  BYTE country = 0;
  WORD r = Wrp() ? Wrp()->WrpOrbexGetFaxInfo(&country) : kNoSession;
  if (r != 0) return OrbErrToMfdErr(r, "OrbexGetFaxInfo");
  Trace("GetCountryCode Value = %x\n", static_cast<unsigned>(country));
  Trace("ZYAID_RSC_COUNTRY_ID = %d\n", static_cast<int>(TranslateCountryCode(country)));
  return 0;
}

// ---- The activity record ----

bool MfdFaxTx::ReadActivityRecord(BYTE* record) {
  WORD got = 0;
  BYTE status = 0;
  WORD r = Wrp() ? Wrp()->WrpOrbexGetActivityInfo(activityId_.load(), record, 1, &got, &status) : kNoSession;
  // The call asks for one record. A success code that comes with no record is still a failure,
  // because the buffer then holds nothing to read.
  return r == 0 && got >= 1;
}

// True when this call filled the cache.
bool MfdFaxTx::FillCache() {
  // The record is read once per job; StartPage clears the mark after a new dial. Values cached
  // while the job is still running stay until then, so the times are best asked for after its end.
  if (infoCached_.load()) return false;
  BYTE record[kRecordSize];
  if (!ReadActivityRecord(record)) return false;
  infoCached_.store(true);
  // The start time is ten characters at 236 to 245, and the terminator is added here. The usage
  // time is the two bytes before it: 0x00 0x4B at 234 gives 75.
  memcpy(startTime_, record + 236, 10);
  startTime_[10] = 0;
  usageTime_ = Be16(record + 234);
  success_ = record[250] != 0;
  return true;
}

WORD MfdFaxTx::DetailedFaxError() {
  BYTE record[kRecordSize];
  char name[MFDERR_NAME_SIZE];
  // The result code at 251 counts only when byte 250 is nonzero. Without it, or without a record,
  // the answer is the plain MFDERR_DEVICE_ERROR.
  if (!ReadActivityRecord(record) || record[250] == 0) {
    MfdErrName(MFDERR_DEVICE_ERROR, name, sizeof name);
    Trace("----------> DetailedFaxError [default] = %s.\n", name);
    return MFDERR_DEVICE_ERROR;
  }
  // For example, the bytes 0x00 0x25 are result 37, which becomes MFDERR_FAX_MEMORY_FULL.
  WORD r = Be16(record + 251);
  WORD e = MapFaxResult(r);
  MfdErrName(e, name, sizeof name);
  if (r == 0)
    Trace("----------> DetailedFaxError [default] = %s.\n", name);
  else
    Trace("----------> DetailedFaxError [%ld] = %s.\n", static_cast<long>(r), name);
  return e;
}

// ---- Pages ----

WORD MfdFaxTx::StartPage() {
  Trace("++++++++++ FaxSendStartPage ++++++++++.\n");
  if (pageStarted_.load()) return 0;  // the job dials once, for its first page
  SetFaxTxDeviceStatus(STATUS_STARTING);
  SetDeviceFlags(FUNCTION_BUSY_FAX_SEND, true);
  // The dial record's fields lie at fixed places: the number at 3 (128 bytes), the connection id
  // at 131 (30), the sub-address at 184 (20) and the password at 206 (20), which ends exactly at
  // 226. Bytes not written stay zero.
  BYTE record[226] = {};
  const DWORD country = Country();
  // The connection id is checked within its 30 bytes.
  char id[sizeof connectionId_ + 1] = {};
  memcpy(id, connectionId_, sizeof connectionId_);
  // Only an answer of 1 puts the id into the record. Otherwise its field stays zero and the dial
  // goes on without it.
  if (CodePage(id, sizeof connectionId_, sizeof id, country, ReadAnsiCodePage()) == 1)
    memcpy(record + 131, id, sizeof connectionId_);
  char number[sizeof dialNumber_ + 1] = {};
  memcpy(number, dialNumber_, sizeof dialNumber_);
  // Rewrites the number by the rules of the client's country. The result is a separate allocation,
  // which must go back through ZySrvcMemFree once it is copied.
  char* dial = NormalizeDialString("", number, country);
  if (!dial) {
    Trace("  TelNo \"%s\" could not be normalized.\n", number);
    return MFDERR_DEVICE_ERROR;
  }
  // At most 127 of the field's 128 bytes are filled, so the number in the record is always
  // terminated.
  size_t n = strnlen(dial, 127);
  memcpy(record + 3, dial, n);
  ZySrvcMemFree(dial);
  // The traces show the password only as a row of stars of the same length.
  std::string stars(strnlen(password_, sizeof password_ - 1), '*');
  Trace("SubAddress: (%s), Password: (%s)\n", subAddress_, stars.c_str());
  memcpy(record + 184, subAddress_, 20);
  memcpy(record + 206, password_, 20);
  record[0] = 1;
  char shownNumber[130], shownId[32], shownSub[24];
  Trace("  Phone# \"%s\"  Connection Id \"%s\".\n",
        Printable(reinterpret_cast<const char*>(record + 3), 128, shownNumber, sizeof shownNumber),
        Printable(reinterpret_cast<const char*>(record + 131), 30, shownId, sizeof shownId));
  if (subAddress_[0] || password_[0])
    Trace("  T.30 (%s)  SubFrame (%s)  Password (%s)\n", "",
          Printable(subAddress_, sizeof subAddress_, shownSub, sizeof shownSub), stars.c_str());

  // Dial, fetch the activity id, name the document type: each step runs only if the one before it
  // succeeded, and failed holds the name of the last one tried for the error's translation.
  WORD r = Wrp()->WrpOrbexSendFromHost(1, record, 1, 0, 0);
  const char* failed = "OrbexSendFromHost";
  if (r == 0) {
    WORD activity = 0;
    r = Wrp()->WrpOrbexGetActivityId(&activity);
    failed = "OrbexGetActivityId";
    // This id is how QueryStatus, AbortJob and the activity record find the job later.
    if (r == 0) activityId_.store(activity);
  }
  if (r == 0) {
    r = Wrp()->WrpOrbexDesignateDocType(1, colorType_ == FAX_COLOR_JPEG_LAB ? 1 : 0, 0x80);
    failed = "OrbexDesignateDocType";
  }
  if (r != 0) {
    SetFaxTxDeviceStatus(STATUS_FAILURE);
    return OrbErrToMfdErr(r, failed);
  }
  // The cached times belong to the previous activity. pageStarted_ is set last, so after a failed
  // dial the next StartPage dials again.
  infoCached_.store(false);
  pageStarted_.store(true);
  return 0;
}

WORD MfdFaxTx::EndPage() {
  // Nothing is left to send here: TransferData has already passed the page's end to the device
  // with its last data.
  Trace("++++++++++ FaxSendEndPage ++++++++++.\n");
  return 0;
}

// Waits until the send memory has `need` bytes free: 0, 44 when the object
// shuts down, the mapped error of a failed inquiry (status 4 set), or 42
// once the memory stayed full for the whole limit (status 4 set).
WORD MfdFaxTx::WaitForSendMemory(DWORD need, DWORD* waited) {
  for (;;) {
    if (shuttingDown_.load()) return MFDERR_DEVICE_REBOOTED;
    DWORD free = 0;
    WORD r = GetFreeMemSizeFromDevice(0x60, kSendPartition, &free);
    if (r != 0) {
      SetFaxTxDeviceStatus(STATUS_FAILURE);
      return r;
    }
    Trace("GetFreeMemSizeFromDevice() FreeSize=%d.\n", static_cast<int>(free));
    // Tested before the limit, so memory that came free during the last sleep is still used.
    if (free >= need) return 0;
    if (*waited >= kMemoryWaitLimitMs) {
      Trace("  The send memory stayed full: the page is not sent.\n");
      SetFaxTxDeviceStatus(STATUS_FAILURE);
      return MFDERR_FAX_MEMORY_FULL;
    }
    // The count adds up the sleeps asked for, not the time passed, so the inquiries between them
    // come on top of the limit. It belongs to the caller, who may go on counting from it.
    ZySrvcThreadRelinquish(kWaitMs);
    *waited += kWaitMs;
  }
}

WORD MfdFaxTx::TransferData(PZC ring) {
  Trace("++++++++++ FaxSendTransferData Start ++++++++++.\n");
  DWORD waited = 0;
  // Room for a full extent is awaited before the page is announced to the device.
  if (WORD r = WaitForSendMemory(kExtentSize, &waited)) return r;

  WORD hres = 0, vres = 0, format = 0;
  const long width = 2, height = static_cast<long>(pageHeight_);
  // For JPEG LAB the resolution the client set plays no part; it matters only for black and white.
  if (colorType_ == FAX_COLOR_JPEG_LAB) {
    hres = vres = 0x10C8;
    Trace("  Res: 200dpi by 200dpi. %ld wide. %ld long.  ColorType: JPEG LAB.\n", width, height);
  } else if (colorType_ == FAX_COLOR_BW && resolution_ == FAX_RES_STANDARD) {
    hres = 0x2008, vres = 0x4001;
    Trace("  Res: 8_DPMM by 3_LPMM. %ld wide. %ld long.  ColorType: VOREL TYPE1.\n", width, height);
  } else if (colorType_ == FAX_COLOR_BW && resolution_ == FAX_RES_FINE) {
    hres = 0x2008, vres = 0x4002;
    Trace("  Res: 8_DPMM by 7_LPMM. %ld wide. %ld long.  ColorType: VOREL TYPE1.\n", width, height);
  } else {
    Trace("  Res: DEFAULT by DEFAULT. %ld wide. %ld long.  ColorType: DEFAULT.\n", width, height);
  }
  if (colorType_ == FAX_COLOR_BW) {
    format = 0x1000;
  } else if (colorType_ == FAX_COLOR_JPEG_LAB) {
    format = 0x501;
  } else {
    char name[40];
    Trace("CvtColorType2ActFmt (%s) not supported.\n", ColorTypeName(colorType_, name, sizeof name));
  }
  WORD r = Wrp()->WrpOrbexDesignatePageAttr(0xA0, format, hres, vres, 2, static_cast<WORD>(pageHeight_), 0);
  if (r != 0) {
    // The translated code is not used: the answer is taken from the job's activity record by
    // DetailedFaxError.
    OrbErrToMfdErr(r, "OrbexDesignatePageAttr");
    SetFaxTxDeviceStatus(STATUS_FAILURE);
    return DetailedFaxError();
  }

  for (;;) {
    // AbortJob sets this flag, and a transfer running in another thread ends here at its next
    // round.
    if (shuttingDown_.load()) return MFDERR_DEVICE_REBOOTED;
    BYTE* data = nullptr;
    DWORD length = 0;
    WORD end = 0;
    if (ZySrvcZCGetExtent(ring, &data, &length, kExtentSize, 0, &end) != 0) {
      Trace("  ZCGetExtent () failed.\n");
      SetFaxTxDeviceStatus(STATUS_FAILURE);
      return MFDERR_GENERAL_FAX_FAULT;
    }
    const bool pageEnd = (end & 1) != 0;
    if (length == 0) {
      Trace("---------- Tx Fax ExtLength 0 Size. DataFlags=%d ----------\n", static_cast<int>(end));
      if (pageEnd) {
        // The end flag travels with the page's last data: a page that ends
        // without any (or whose end the device could not be told) is no page.
        Trace("  The page ended without data for its end: not sent.\n");
        SetFaxTxDeviceStatus(STATUS_FAILURE);
        return MFDERR_DATA_FAULT;
      }
      // The client has not written any data yet. This wait is not added to waited, as the limit is
      // for the device's memory and not for the client's pace.
      ZySrvcThreadRelinquish(kWaitMs);
      continue;
    }
    // Without the end flag the last two bytes stay in the ring for the next
    // extent, so that the page's end always comes with data of its own.
    DWORD send = length;
    // For example, a full extent of 32768 bytes without the end flag sends 32766 and holds back 2.
    // An extent of just 2 bytes is sent whole.
    if (!pageEnd && length > 2 && (length & 1) == 0) send = length - 2;
    DWORD free = 0;
    if (WORD e = GetFreeMemSizeFromDevice(0x60, kSendPartition, &free)) {
      SetFaxTxDeviceStatus(STATUS_FAILURE);
      return e;
    }
    // Nothing has been committed yet, so the next round asks the ring for the same data again. It
    // may by then be longer or carry the end flag, which is why send is worked out anew each time.
    if (free < send) {
      if (waited >= kMemoryWaitLimitMs) {
        Trace("  The send memory stayed full: the page is not sent.\n");
        SetFaxTxDeviceStatus(STATUS_FAILURE);
        return MFDERR_FAX_MEMORY_FULL;
      }
      ZySrvcThreadRelinquish(kWaitMs);
      waited += kWaitMs;
      continue;
    }
    // The limit applies to each extent, not to the page: a slow device may take longer in all as
    // long as its memory keeps coming free.
    waited = 0;
    Trace(" PARTITION_SEND: FreeSize=%d,NeedSize=%d,DataFlag=%d\n", static_cast<int>(free), static_cast<int>(send),
          static_cast<int>(end));
    BYTE flags = 0;
    if (pageEnd) {
      flags = 8;
      Trace("---------- PageEnd DeByte=%d ----------\n", flags);
      if (lastPage_) {
        // 0x1C is 16 + 8 + 4, so it still contains the page-end bit 8. The client must set
        // ZYARMID_FAX_LAST_PAGE before the last page's final extent gets here.
        flags = 0x1C;
        Trace("---------- DataEnd DeByte=%d ----------\n", flags);
      }
    }
    r = Wrp()->WrpOrbexTransferImageData(0xA0, flags, data, static_cast<WORD>(send), 0);
    if (r != 0) {
      OrbErrToMfdErr(r, "OrbexTransferImageData");
      SetFaxTxDeviceStatus(STATUS_FAILURE);
      return DetailedFaxError();
    }
    // Committed only after the device has taken the data, and by send rather than length, so that
    // the two bytes held back stay in the ring.
    ZySrvcZCGetCommit(ring, send);
    if (pageEnd) {
      Trace("---------- Tx Fax Page Complete ----------\n");
      Trace("++++++++++ FaxSendTransferData End ++++++++++.\n");
      return 0;
    }
  }
}

// ---- Status and abort ----

WORD MfdFaxTx::QueryStatus(WORD id, void* buffer, WORD size, WORD* length) {
  if (id != MFD_STATUS_JOB) {
    Trace("FaxSend: MFDERR_STAT_NOT_RECOGNIZED ERROR.\n");
    return MFDERR_STAT_NOT_RECOGNIZED;
  }
  if (shuttingDown_.load()) {
    Trace("FaxSend: Device shutting down.\n");
    return MFDERR_DEVICE_REBOOTED;
  }
  WORD state = 0, value = 0;
  WORD r = Wrp() ? Wrp()->WrpOrbexGetSendInfo(activityId_.load(), &state, &value) : kNoSession;
  // A failed inquiry is answered as the call's own error. A failed job, in contrast, is reported
  // inside the status structure below.
  if (r != 0) {
    Trace("FaxSend: OrbexGetSendInfo() ERROR.\n");
    return DetailedFaxError();
  }
  MfdJobStatus job = {MFD_JOB_PENDING, 0, value};
  if (state == 2 || state == 4 || state == 8) {
    Trace("FaxSendJobStatus: Still sending. \n");
  } else if (state == 0x100) {
    Trace("FaxSendJobStatus: Job completed successfully. \n");
    job.JobStatus = MFD_JOB_COMPLETE;
    // The device status turns to success only once the last page was announced; between pages it
    // stays as it is.
    if (lastPage_) SetFaxTxDeviceStatus(STATUS_SUCCESS);
  } else if (state == 0x101) {
    Trace("FaxSendJobStatus: Job failed. \n");
    WORD e = DetailedFaxError();
    job.JobStatus = e ? MFD_JOB_FAILURE : MFD_JOB_COMPLETE;
    job.JobError = e;
    SetFaxTxDeviceStatus(STATUS_FAILURE);
  } else {
    Trace("FaxSendJobStatus: Illegal status returned 0x%x. \n", static_cast<unsigned>(state));
    job.JobStatus = MFD_JOB_FAILURE;
    job.JobError = MFDERR_INTERNAL_FAULT;
    SetFaxTxDeviceStatus(STATUS_FAILURE);
  }
  return CopyResult(buffer, size, length, &job, sizeof job);
}

WORD MfdFaxTx::AbortJob() {
  // The exchange lets only one caller stop the job. A later abort, or one before any dial, only
  // marks the failure below.
  if (pageStarted_.exchange(false)) {
    // Set before the device is asked anything, so that a running TransferData stops feeding it.
    // From then on QueryStatus answers MFDERR_DEVICE_REBOOTED.
    shuttingDown_.store(true);
    BYTE record[kRecordSize];
    // Result 99 means that the job is already cleared on the device, so there is nothing left to
    // stop.
    if (ReadActivityRecord(record) && record[250] && Be16(record + 251) == 99) return 0;
    WORD r = Wrp() ? Wrp()->WrpOrbexStop(0xA0, 1, activityId_.load()) : kNoSession;
    if (r != 0) return OrbErrToMfdErr(r, "OrbexStop");
  }
  SetFaxTxDeviceStatus(STATUS_FAILURE);
  Trace(" AbortJob Just returns MFD_OK.\n");
  return 0;
}

}  // namespace mfd
