/*
 * Carries requests to a USB device through its device path and hands the device's own event
 * records to a client. OpenPort comes first: it checks the model and fills devicePath_, which the
 * later calls open anew. A transfer gathers write entries into blocks, sends each block in pieces
 * and reads the answers; control requests use a short-lived handle of their own. Events run on a
 * separate thread that reads into a private record and copies it to the client's buffer under a
 * small protocol of zeroed bytes and a client event. A wait that runs out cancels and drains its
 * request before the buffers are let go.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "ports.h"
#include "setupapi.h"
#include "zysrvc.h"

namespace zt {

namespace {

constexpr DWORD kIoctlReadRegisters = 0x8000200C;
constexpr DWORD kIoctlWaitOnDeviceEvent = 0x80002008;
// The hand-over of event records to the client's buffer (UsbEventMachinery).
constexpr DWORD kHandOverPollMs = 5;
// Used for two limits: the time a client that does not clear its buffer gets to read a record
// after waking, and the time the off-line notice is still tried once the registration is ending.
constexpr DWORD kReplaceMs = 1000;
constexpr DWORD kIoctlSoftReset = 0x80002F00;  // the interface drops the bytes it gathered
// SendGathered splits a block at this size: 150000 bytes go out as 65536, 65536 and 18928.
constexpr DWORD kPieceSize = 65536;
constexpr DWORD kWriteWaitMs = 3000;
constexpr DWORD kReadWaitMs = 2500;
constexpr DWORD kDeviceIdWaitMs = 3000;
constexpr DWORD kResetWaitMs = 3000;
// The lengths are summed in 64 bits and compared with this bound before the sum is cast to DWORD,
// so many large entries cannot wrap round to a small allocation.
constexpr unsigned long long kMaxGather = 64ull << 20;

#pragma pack(push, 1)
// Input of the register-read request that reads the device ID.
struct DeviceIdRequest {
  DWORD Offset;
  DWORD Length;
  BYTE* Data;
  DWORD Index;
};
#pragma pack(pop)
// The driver reads this layout as raw bytes. With packing 1 the pointer follows the two DWORDs
// directly, whatever the pointer size.
static_assert(offsetof(DeviceIdRequest, Data) == 8);

// The overlapped flag has to match the use: requests that pass an OVERLAPPED and wait with a limit
// need it, while OpenPort's trial open does not.
HANDLE OpenDevicePath(const char* path, bool overlapped) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

// A device path that the device did not take in time: the class driver
// answers a time-out, which the request answers as its own (21).
bool OpenTimedOut() { return GetLastError() == ERROR_SEM_TIMEOUT; }

// Ends an overlapped request that did not finish in time: cancel it and
// wait for the cancellation, so that nothing writes the caller's buffer later.
void CancelAndDrain(HANDLE h, OVERLAPPED* ov) {
  // CancelIo reaches only requests issued by the calling thread, so this must run on the thread
  // that started the request.
  CancelIo(h);
  DWORD n = 0;
  // TRUE blocks until the request has really ended, cancelled or completed. Returning earlier
  // would leave the driver holding an OVERLAPPED and a buffer that may live on the caller's stack.
  GetOverlappedResult(h, ov, &n, TRUE);
}

// Sets the transferred fields of the gathered write entries to the bytes
// the device actually took, in entry order.
void RecordSent(PRB* prb, const std::vector<DWORD>& writes, DWORD sent) {
  // The total is dealt out from the front: entries of 10 and 20 bytes with 15 sent get 10 and 5,
  // and with 0 sent both get 0.
  for (DWORD i : writes) {
    PRB_ENTRY* e = PrbEntry(prb, i);
    DWORD n = e->Length < sent ? e->Length : sent;
    e->Transferred = n;
    sent -= n;
  }
}

// Text of a registry value, at most 255 characters; false when it is not
// text, is longer, or cannot be read. Never reads past what the value holds.
bool ReadRegText(HKEY key, const char* name, std::string* out) {
  BYTE buf[256];
  DWORD type = 0, size = sizeof buf;
  if (RegQueryValueExA(key, name, nullptr, &type, buf, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > sizeof buf) return false;
  // Registry text may be stored without a terminating zero, so the scan is bounded by the size
  // that was returned and the length is taken from the scan.
  size_t n = 0;
  while (n < size && buf[n]) ++n;
  if (n == sizeof buf) return false;  // no terminator within 256 bytes: too long
  out->assign(reinterpret_cast<char*>(buf), n);
  return true;
}

}  // namespace

// ---- ZyTransUsbPort ----

ZyTransUsbPort::~ZyTransUsbPort() {
  // Unregister waits for the event thread, which works on the members of events_; it must have
  // ended before they are destroyed.
  events_.Unregister();
  UnbindSetupApi();
}

// Succeeds when the mapped model name is among the enumerated devices and the device path can be
// opened once. The handle is not kept; what remains for later calls is modelName_, deviceType_ and
// devicePath_.
WORD ZyTransUsbPort::OpenPort(LPCSTR portName, DWORD reserved, WORD* deviceType, LPSTR modelName, DWORD* flag) {
  if (!portName || !modelName) return ZYTRANS_ERR_INVALID_PARAMETER;
  ZyEnumDevice records[10];
  // Goes in as the capacity of records and afterwards bounds the search through them.
  DWORD count = 10;
  if (ZyEnum(records, &count, ZYENUM_USB_VENDOR | 2) != 0) {
    ZTRACE("ZyEnum..ERROR.\n");
    return ZYTRANS_ERR_NOT_OPEN;
  }
  std::string mapped = MapModelName(modelName, !fax_);
  bool found = false;
  for (DWORD i = 0; i < count && !found; ++i) found = EqualsNoCase(records[i].modelName, mapped);
  if (!found || mapped.size() >= sizeof modelName_) {
    ZTRACE("ZyEnum..ZYTRANS_ERR_NOT_OPEN.\n");
    return ZYTRANS_ERR_NOT_OPEN;
  }
  CopyText(modelName_, sizeof modelName_, mapped);
  deviceType_ = GetSupportedDeviceTypeOf(modelName_);
  if (deviceType) *deviceType = deviceType_;
  // The searches below report through this field and their return values are not looked at: a path
  // that is still empty afterwards becomes ZYTRANS_ERR_NOT_OPEN.
  devicePath_[0] = 0;
  if (!fax_) {
    std::string path = strstr(portName, "\\\\.\\") ? std::string(portName) : "\\\\.\\" + std::string(portName);
    if (path.size() >= sizeof devicePath_) return ZYTRANS_ERR_NOT_OPEN;
    CopyText(devicePath_, sizeof devicePath_, path);
  } else if (OsIsWindowsNT()) {
    if (!BindSetupApi()) return ZYTRANS_ERR_NOT_OPEN;
    FindFaxDevicePathSetupApi();
  } else {
    FindFaxDevicePathRegistry();
  }
  HANDLE h = devicePath_[0] ? OpenDevicePath(devicePath_, false) : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) {
    ZTRACE("-----------------> OpenPort : CreateFile Error (INVALID_HANDLE_VALUE).\n");
    return ZYTRANS_ERR_NOT_OPEN;
  }
  CloseHandle(h);
  ZTRACE("OpenPort..END\n");
  return 0;
}

// No device handle stays open between calls, so only the setup library is released. An event
// registration lives on until UnregisterEvent or the destructor.
WORD ZyTransUsbPort::ClosePort() {
  ZTRACE("ClosePort..\n");
  UnbindSetupApi();
  return 0;
}

// Reads into a local 128-byte answer and copies the smallest of the caller's length, 128 and the
// bytes received: a length of 200 with 90 bytes received copies 90. A null buffer is accepted with
// length 0 and gives a count of 0.
WORD ZyTransUsbPort::GetDeviceId(BYTE* buffer, DWORD length, DWORD* count) {
  ZTRACE(">>> GetDeviceId CALL >>>\n");
  if (!buffer && length) return ZYTRANS_ERR_INVALID_PARAMETER;
  BYTE answer[128] = {};
  // The address of answer is part of the request as well as being the output buffer. Control
  // returns only when the request has ended, so the local array outlives its use.
  DeviceIdRequest req = {0, sizeof answer, answer, 0};
  DWORD got = 0;
  // The request waits for the device at most as long as a write piece does.
  if (WORD rc = Control(kIoctlReadRegisters, &req, sizeof req, answer, sizeof answer, &got, kDeviceIdWaitMs)) {
    ZTRACE("DeviceIoControl CALL GetDeviceId() Error return.\n");
    return rc;
  }
  ZTRACE("DeviceId=%s.\n", DeviceIdText(answer, got).c_str());
  DWORD n = length < sizeof answer ? length : sizeof answer;
  if (n > got) n = got;
  if (n) memcpy(buffer, answer, n);
  if (count) *count = n;
  return 0;
}

// One control request on a handle of its own, waited for at most waitMs:
// 0, ZYTRANS_ERR_NOT_OPEN or ZYTRANS_ERR_TIMEOUT when the path does not open,
// ZYTRANS_ERR_TIMEOUT when the device does not answer in time (the request
// is cancelled, so nothing writes the output later), ZYTRANS_ERR_UNKNOWN_PORT
// when the device refuses it.
WORD ZyTransUsbPort::Control(DWORD code, void* in, DWORD inLength, void* out, DWORD outLength, DWORD* got,
                             DWORD waitMs) {
  HANDLE h = OpenDevicePath(devicePath_, true);
  // OpenTimedOut reads the thread's last error, so no other system call may come between the
  // failed open and this test.
  if (h == INVALID_HANDLE_VALUE) return OpenTimedOut() ? ZYTRANS_ERR_TIMEOUT : ZYTRANS_ERR_NOT_OPEN;
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Without an event no request is issued: ok stays false and the call ends as
  // ZYTRANS_ERR_UNKNOWN_PORT.
  BOOL ok = ov.hEvent && DeviceIoControl(h, code, in, inLength, out, outLength, got, &ov);
  if (!ok && ov.hEvent && GetLastError() == ERROR_IO_PENDING) {
    // A failed wait is treated like one that ran out, because in both cases the request may still
    // be running and has to be cancelled before the buffers are released.
    if (WaitForSingleObject(ov.hEvent, waitMs) != WAIT_OBJECT_0) {
      CancelAndDrain(h, &ov);
      CloseHandle(ov.hEvent);
      CloseHandle(h);
      return ZYTRANS_ERR_TIMEOUT;
    }
    ok = GetOverlappedResult(h, &ov, got, FALSE);
  }
  if (ov.hEvent) CloseHandle(ov.hEvent);
  CloseHandle(h);
  return ok ? 0 : ZYTRANS_ERR_UNKNOWN_PORT;
}

// The interface's soft reset: it drops what it gathered of a block that a
// short or failed write left behind, so the next command starts clean.
WORD ZyTransUsbPort::DeviceReset() {
  ZTRACE("DeviceReset >> Call >>\n");
  DWORD got = 0;
  WORD rc = Control(kIoctlSoftReset, nullptr, 0, nullptr, 0, &got, kResetWaitMs);
  if (rc) ZTRACE("DeviceIoControl CALL DeviceReset() Error return.\n");
  return rc;
}

WORD ZyTransUsbPort::ServiceRequest(WORD service, WORD entryType, WORD flags, LPVOID data, DWORD length,
                                    DWORD reserved) {
  if (service != PRB_SVC_TRANSFER && service != PRB_SVC_TRANSFER_C118) {
    ZTRACE("Not Support Service=%d\n", service);
    return ZYTRANS_ERR_SERVICE_NOT_SUPPORTED;
  }
  return TransferService(service, entryType, flags, data, length);
}

WORD ZyTransUsbPort::PRBRequest(PRB* prb, DWORD reserved) { return TransferPRB(prb); }

// Sends one piece at a time and waits for it before the next. On every exit *sent holds the bytes
// confirmed so far, which RecordSent spreads over the entries: a time-out in the second piece of
// 150000 bytes gives 65536. A count of 0 writes nothing, flushes and succeeds.
WORD ZyTransUsbPort::SendGathered(const BYTE* data, DWORD count, DWORD* sent) {
  DWORD total = 0;
  for (DWORD off = 0; off < count;) {
    DWORD piece = count - off < kPieceSize ? count - off : kPieceSize;
    ZTRACE(">>>>>> WRITEPORT CALL >>>>>>\n");
    if (count > kPieceSize) ZTRACE("Count=%d\n", piece);
    // write_ and its event serve each piece in turn, so the state of the previous piece is cleared
    // before the structure is handed over again.
    ResetEvent(write_.hEvent);
    write_.Internal = write_.InternalHigh = 0;
    write_.Offset = write_.OffsetHigh = 0;
    DWORD n = 0;
    BOOL ok = WriteFile(fileHandle_, data + off, piece, &n, &write_);
    DWORD err = ok ? 0 : GetLastError();
    ZTRACE("<<<<<<<<<< RETURN <<<<<<<<<<\n");
    ZTRACE("WriteFile bStatus = %d, LastError = %d\n", ok, static_cast<int>(err));
    // A write that completed at once and one that is pending both go on to the wait below;
    // GetOverlappedResult then gives the byte count for either.
    if (!ok && err != ERROR_IO_PENDING) {
      FlushFileBuffers(fileHandle_);
      *sent = total;
      // A device that does not take the bytes off the link in time.
      return err == ERROR_SEM_TIMEOUT ? ZYTRANS_ERR_TIMEOUT : ZYTRANS_ERR_BAD_COMMAND;
    }
    DWORD w = WaitForSingleObject(write_.hEvent, kWriteWaitMs);
    if (w == WAIT_TIMEOUT) {
      CancelAndDrain(fileHandle_, &write_);
      *sent = total;
      return ZYTRANS_ERR_TIMEOUT;
    }
    if (w != WAIT_OBJECT_0) {
      ZTRACE("Failed WaitForSingleObject with err: 0x%X\n", static_cast<unsigned>(GetLastError()));
      CancelAndDrain(fileHandle_, &write_);
      *sent = total;
      return ZYTRANS_ERR_BAD_COMMAND;
    }
    if (!GetOverlappedResult(fileHandle_, &write_, &n, FALSE)) {
      ZTRACE("GetOverlappedResult FAILED %d\n", static_cast<int>(GetLastError()));
      *sent = total;
      return ZYTRANS_ERR_BAD_COMMAND;
    }
    total += n;
    // A short piece ends the block as an error and the rest is not sent again, but the bytes that
    // were taken are already in the total.
    if (n < piece) {
      ZTRACE("Didn't finish writing the previous buffer. Err=%d\n", static_cast<int>(GetLastError()));
      *sent = total;
      return ZYTRANS_ERR_BAD_COMMAND;
    }
    ZTRACE("successfully written everything.\n");
    off += piece;
  }
  FlushFileBuffers(fileHandle_);
  *sent = total;
  return 0;
}

// Runs the entries in order: writes are only gathered, and a read first sends everything gathered
// before it. Writes of 10 and 20 bytes followed by a read become one block of 30 and then the
// read. After an ordinary error the remaining entries are still tried and the first code is
// returned; a time-out ends the request and replaces any earlier code.
WORD ZyTransUsbPort::HandleTransferRequest(PRB* prb) {
  ZTRACE("HandleTransferRequest >> Start >>\n");
  // One handle serves the whole request. SendGathered uses it through fileHandle_, so two
  // transfers must not run on the same object at once.
  fileHandle_ = OpenDevicePath(devicePath_, true);
  if (fileHandle_ == INVALID_HANDLE_VALUE) {
    if (!OpenTimedOut()) return ZYTRANS_ERR_NOT_OPEN;
    ZTRACE("-----------------> HandleTransferRequest : CreateFile TIMEOUT.\n");
    return ZYTRANS_ERR_TIMEOUT;
  }
  WORD result = 0;
  unsigned long long need = 0;
  // This pass sizes the buffer that the second pass fills without further checks, so the types and
  // lengths of the entries must not change in between.
  for (DWORD i = 0; i < prb->EntryCount; ++i) {
    PRB_ENTRY* e = PrbEntry(prb, i);
    if (e->Type == PRBT_CMD_WRITE) need += e->Length;
    if (e->Type == PRBT_CMD_READ_DEVICE_ID) need += 256;
  }
  BYTE* gather = nullptr;
  // With nothing to write, gather stays null; SendGathered is then called with a count of 0 and
  // does not touch it.
  if (need > kMaxGather || (need && !(gather = static_cast<BYTE*>(ZySrvcMemAlloc(0, static_cast<DWORD>(need)))))) {
    CloseHandle(fileHandle_);
    fileHandle_ = INVALID_HANDLE_VALUE;
    return ZYTRANS_ERR_COULD_NOT_MALLOC;
  }
  DWORD gathered = 0;
  std::vector<DWORD> writes;  // entries whose bytes are gathered and not yet sent
  auto fail = [&result](WORD code) {
    if (result == 0) result = code;  // the first error of a request stands
  };
  bool timedOut = false;
  for (DWORD i = 0; i < prb->EntryCount && !timedOut; ++i) {
    prb->CurrentEntry = static_cast<WORD>(i);
    PRB_ENTRY* e = PrbEntry(prb, i);
    if (e->Type == PRBT_CMD_WRITE) {
      // An entry with a length but no data is left out of the block. The other entries still go
      // out and the request answers ZYTRANS_ERR_BAD_COMMAND.
      if (e->Length && !e->Data) {
        fail(ZYTRANS_ERR_BAD_COMMAND);
        continue;
      }
      if (e->Length) memcpy(gather + gathered, e->Data, e->Length);
      gathered += e->Length;
      // Provisional: the bytes are only gathered here, and RecordSent lowers the figure if the
      // block is not sent in full.
      e->Transferred = e->Length;
      writes.push_back(i);
    } else if (e->Type == PRBT_CMD_READ) {
      DWORD sent = 0;
      // The device needs its command before it can answer, so the gathered block goes out ahead of
      // the read.
      WORD w = SendGathered(gather, gathered, &sent);
      if (sent < gathered || w) RecordSent(prb, writes, sent);
      gathered = 0;
      writes.clear();
      if (w == ZYTRANS_ERR_TIMEOUT) {
        // Assigned directly instead of through fail, so that the time-out overrides an error
        // recorded earlier.
        result = w;
        timedOut = true;
        break;
      }
      if (w) {
        fail(w);
        continue;  // the read of a failed write is skipped
      }
      if (e->Length && !e->Data) {
        fail(ZYTRANS_ERR_BAD_COMMAND);
        continue;
      }
      ZTRACE(">>>>>> READPORT CALL >>>>>>\n");
      ResetEvent(read_.hEvent);
      read_.Internal = read_.InternalHigh = 0;
      read_.Offset = read_.OffsetHigh = 0;
      DWORD n = 0;
      BOOL ok = ReadFile(fileHandle_, e->Data, e->Length, &n, &read_);
      DWORD err = ok ? 0 : GetLastError();
      ZTRACE("<<<<<<<<<< RETURN <<<<<<<<<<\n");
      ZTRACE("LengthTransferred=%d\n", static_cast<int>(n));
      ZTRACE("ReadFile bStatus = %d, LastError = %d\n", ok, static_cast<int>(err));
      if (!ok && err != ERROR_IO_PENDING) {
        FlushFileBuffers(fileHandle_);
        fail(ZYTRANS_ERR_BAD_COMMAND);
        continue;
      }
      DWORD wr = WaitForSingleObject(read_.hEvent, kReadWaitMs);
      if (wr == WAIT_TIMEOUT) {
        // e->Data belongs to the caller, who may release it once this method returns, so the read
        // must have ended before the loop is left.
        CancelAndDrain(fileHandle_, &read_);
        e->Transferred = 0;
        result = ZYTRANS_ERR_TIMEOUT;
        timedOut = true;
        break;
      }
      if (wr != WAIT_OBJECT_0) {
        ZTRACE("Failed WaitForSingleObject with err: 0x%X\n", static_cast<unsigned>(GetLastError()));
        CancelAndDrain(fileHandle_, &read_);
        e->Transferred = 0;
        fail(ZYTRANS_ERR_BAD_COMMAND);
      } else if (!GetOverlappedResult(fileHandle_, &read_, &n, FALSE)) {
        e->Transferred = 0;
        fail(ZYTRANS_ERR_BAD_COMMAND);
      } else {
        e->Transferred = n;
      }
      FlushFileBuffers(fileHandle_);
    } else {
      ZTRACE("PRBT_CMD_NOT_SPECIFIED\n");
      fail(ZYTRANS_ERR_BAD_COMMAND);
    }
  }
  // Write entries gathered after the last read are sent too.
  if (!timedOut && gathered) {
    DWORD sent = 0;
    WORD w = SendGathered(gather, gathered, &sent);
    if (sent < gathered || w) RecordSent(prb, writes, sent);
    if (w == ZYTRANS_ERR_TIMEOUT)
      result = w;
    else if (w)
      fail(w);
  }
  // Each write has completed or been drained by now, so no request still refers to this memory.
  if (gather) ZySrvcMemFree(gather);
  CloseHandle(fileHandle_);
  fileHandle_ = INVALID_HANDLE_VALUE;
  ZTRACE("HandleTransferRequest << ENd <<\n");
  return result;
}

// Depends on OpenPort having filled devicePath_. A path that does not open is not reported here:
// the thread posts the off-line notice instead.
WORD ZyTransUsbPort::RegisterEvent(HANDLE clientEvent, WORD bufferSize, LPVOID buffer, DWORD reserved) {
  if (!fax_) return ZYTRANS_ERR_NOT_SUPPORTED;
  return events_.Register(devicePath_, clientEvent, bufferSize, buffer);
}

WORD ZyTransUsbPort::UnregisterEvent() {
  if (!fax_) return ZYTRANS_ERR_NOT_SUPPORTED;
  return events_.Unregister();
}

// ---- fax function's device path ----

enum { kDestroyList, kEnumInterfaces, kGetClassDevs, kGetDetail, kGetInstanceId, kCancelIo };

// All or nothing: one missing function undoes the whole binding, so a caller that gets true can
// use each pointer unchecked. A second call returns at once.
bool ZyTransUsbPort::BindSetupApi() {
  if (setupApi_) return true;
  setupApi_ = LoadLibraryA("SetupApi.dll");
  if (!setupApi_) return false;
  // The order must follow the enum above, since the position here is the index into fn_: names[3]
  // is what kGetDetail calls.
  const char* names[] = {"SetupDiDestroyDeviceInfoList", "SetupDiEnumDeviceInterfaces", "SetupDiGetClassDevsA",
                         "SetupDiGetDeviceInterfaceDetailA", "SetupDiGetDeviceInstanceIdA"};
  for (int i = 0; i < 5; ++i) fn_[i] = GetProcAddress(setupApi_, names[i]);
  // GetModuleHandleA takes no reference, so unlike setupApi_ this module is not freed.
  HMODULE k32 = GetModuleHandleA("kernel32.dll");
  fn_[kCancelIo] = k32 ? GetProcAddress(k32, "CancelIo") : nullptr;
  for (FARPROC f : fn_)
    if (!f) {
      UnbindSetupApi();
      return false;
    }
  return true;
}

// May be called with nothing bound. The pointers are cleared together with the library because
// they lead into its code.
void ZyTransUsbPort::UnbindSetupApi() {
  if (setupApi_) FreeLibrary(setupApi_);
  setupApi_ = nullptr;
  for (FARPROC& f : fn_) f = nullptr;
}

// Used by both searches, on an instance ID or on the registry's MatchingDeviceId. The type must
// lie in 22 to 28 before the prefix is compared, and deviceType_ must already have been set by
// OpenPort.
bool ZyTransUsbPort::MatchFaxInstanceId(const char* instanceId) const {
  ZTRACE("DeviceInstance=%s. DeviceType=%d.\n", instanceId, deviceType_);
  if (deviceType_ < 22 || deviceType_ > 28) {
    ZTRACE("ERROR! DeviceType=%d.\n", deviceType_);
    return false;
  }
  if (!MatchFaxInstanceIdPrefix(instanceId, deviceType_)) {
    ZTRACE("ERROR! DeviceInstance=%s.\n", instanceId);
    return false;
  }
  return true;
}

// Needs a successful BindSetupApi. Looks at up to ten present image-class interfaces and takes the
// first whose instance ID matches the device type.
bool ZyTransUsbPort::FindFaxDevicePathSetupApi() {
  auto getClassDevs = ProcAs<decltype(&SetupDiGetClassDevsA)>(fn_[kGetClassDevs]);
  auto enumIfaces = ProcAs<decltype(&SetupDiEnumDeviceInterfaces)>(fn_[kEnumInterfaces]);
  auto getDetail = ProcAs<decltype(&SetupDiGetDeviceInterfaceDetailA)>(fn_[kGetDetail]);
  auto getInstance = ProcAs<decltype(&SetupDiGetDeviceInstanceIdA)>(fn_[kGetInstanceId]);
  auto destroy = ProcAs<decltype(&SetupDiDestroyDeviceInfoList)>(fn_[kDestroyList]);
  if (!getClassDevs) return false;
  ZTRACE("lpfnGetClassDevA\n");
  HDEVINFO set = getClassDevs(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ZTRACE("hardwareDeviceInfo=%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(set)));
  if (set == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  for (DWORD index = 0; index < 10 && !found; ++index) {
    ZTRACE("lpfnEnumDeviceInterfaces\n");
    SP_DEVICE_INTERFACE_DATA iface = {};
    iface.cbSize = sizeof iface;
    // Only the end of the list stops the search; an interface that fails for another reason is
    // passed over.
    if (!enumIfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, index, &iface)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    devicePath_[0] = 0;
    ZTRACE("OpenOneDevice\n");
    DWORD need = 0;
    // The first call has no buffer and is expected to fail; it is made for the size it puts in
    // need.
    getDetail(set, &iface, nullptr, 0, &need, nullptr);
    // A smaller size could not hold the structure whose cbSize is written below, and the upper
    // bound limits what is allocated on the driver's word.
    if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || need > 4096) continue;
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(ZySrvcMemAlloc(0, need));
    auto* info = static_cast<SP_DEVINFO_DATA*>(ZySrvcMemAlloc(0, sizeof(SP_DEVINFO_DATA)));
    if (detail && info) {
      // The interface expects the size of the fixed structure here, not the size of the buffer,
      // which is passed separately as need.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      info->cbSize = sizeof(SP_DEVINFO_DATA);
      if (getDetail(set, &iface, detail, need, nullptr, info)) {
        ZTRACE("Attempting to open....\n");
        char instance[257] = {};
        // A path too long for devicePath_ counts as no match, because a shortened path would name
        // something else.
        if (getInstance(set, info, instance, 256, nullptr) && MatchFaxInstanceId(instance) &&
            strlen(detail->DevicePath) < sizeof devicePath_) {
          CopyText(devicePath_, sizeof devicePath_, detail->DevicePath);
          found = true;
        } else {
          ZTRACE("No Match DevName\n");
        }
      }
    }
    // Either allocation may have failed alone, so each is released on its own test.
    if (detail) ZySrvcMemFree(detail);
    if (info) ZySrvcMemFree(info);
  }
  ZTRACE("lpfnDestroyDeviceInfoList\n");
  destroy(set);
  return found;
}

// Walks at most 128 subkeys and takes the path from the first one whose MatchingDeviceId fits and
// whose CreateFileName is text and not empty.
bool ZyTransUsbPort::FindFaxDevicePathRegistry() {
  const char* base = "System\\CurrentControlSet\\Services\\Class\\TessalineFax";
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, base, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    ZTRACE("RegOpenKey..ERROR.\n");
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < 128 && !found; ++i) {
    char name[256];
    // Running out of subkeys also arrives here, so this is the normal end of a search without a
    // match.
    if (RegEnumKeyA(key, i, name, sizeof name) != ERROR_SUCCESS) {
      ZTRACE("RegEnumKey..ERROR.\n");
      break;
    }
    std::string sub = std::string(base) + "\\" + name;
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
      ZTRACE("RegOpenKey:%s..ERROR.\n", sub.c_str());
      continue;
    }
    std::string match, file;
    if (ReadRegText(k, "MatchingDeviceId", &match) && MatchFaxInstanceId(match.c_str())) {
      if (ReadRegText(k, "CreateFileName", &file) && !file.empty()) {
        CopyText(devicePath_, sizeof devicePath_, file);
        ZTRACE("PortName=%s\n", devicePath_);
        found = true;
      } else {
        ZTRACE("No CreateFileName\n");
      }
    } else {
      ZTRACE("No Match DevName\n");
    }
    RegCloseKey(k);
  }
  RegCloseKey(key);
  return found;
}

// ---- events ----

WORD UsbEventMachinery::Register(const char* devicePath, HANDLE clientEvent, WORD bufferSize, LPVOID buffer) {
  ZTRACE("RegisterEvent...ENTER\n");
  // A set clientEvent_ marks a live registration; there is one at a time, and Unregister has to
  // come before the next.
  if (clientEvent_) return ZYTRANS_ERR_NOT_OPEN;
  if (!clientEvent || !buffer || bufferSize == 0 || !devicePath) return ZYTRANS_ERR_INVALID_PARAMETER;
  devicePath_ = devicePath;
  clientEvent_ = clientEvent;
  clientBuffer_ = static_cast<BYTE*>(buffer);
  bufferSize_ = bufferSize;
  // The driver fills this private record, not the client's buffer, so the client never sees a
  // record half written by a request.
  record_.assign(bufferSize, 0);
  // All state the thread reads is reset before it is created; resetting it afterwards could wipe
  // out what the thread has already noted.
  handedOver_ = false;
  clientClears_ = false;
  shutdownFlag_ = 0;
  offlinePosted_ = false;
  shutdown_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ended_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  started_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = (shutdown_ && ended_ && started_) ? ZySrvcThreadCreate(&UsbEventMachinery::ThreadMain, this) : nullptr;
  if (!thread_) {
    ZTRACE("ThreadCreate failed!.\n");
    // clientEvent_ is already set, so Unregister goes past its early return and closes whichever
    // events were created.
    Unregister();
    return ZYTRANS_ERR_NOT_OPEN;
  }
  // Waits until the thread has opened the device or given up, for at most ten seconds. The outcome
  // does not change the return value; a device that did not open shows as the off-line notice.
  WaitForSingleObject(started_, 10000);
  return 0;
}

WORD UsbEventMachinery::Unregister() {
  // Makes a second call harmless, which the destructor relies on after an explicit
  // UnregisterEvent.
  if (!clientEvent_ && !thread_) return 0;
  ZTRACE("UnregisterEvent...ENTER\n");
  // Set before the event is signalled, because the woken thread tests the flag first. HandOver,
  // which does not wait on shutdown_, notices the flag by polling.
  shutdownFlag_ = 1;
  if (thread_) {
    SetEvent(shutdown_);
    ZTRACE("ZyTrans..WaitForSingleObject...\n");
    // The thread may still write the client's buffer: it must have ended
    // before the buffer and the handles are given back.
    WaitForSingleObject(thread_, INFINITE);
    ZTRACE("ZyTrans..WaitForSingleObject...Break.\n");
    ZySrvcThreadDestroy(thread_);
    thread_ = nullptr;
  }
  for (HANDLE* h : {&shutdown_, &ended_, &started_}) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
  }
  // Cleared only after the thread has ended, since it uses the event and the buffer until its last
  // notice.
  clientEvent_ = nullptr;
  clientBuffer_ = nullptr;
  bufferSize_ = 0;
  ZTRACE("UnregisterEvent...EXIT\n");
  return 0;
}

DWORD WINAPI UsbEventMachinery::ThreadMain(LPVOID self) {
  static_cast<UsbEventMachinery*>(self)->EventProc();
  return 0;
}

bool UsbEventMachinery::ClientBufferFree() const {
  // The client gives the buffer back by zeroing all of it; one byte left non-zero keeps it taken.
  // The acquire load orders the client's clearing before the bytes stored next.
  for (WORD i = 0; i < bufferSize_; ++i)
    if (std::atomic_ref<BYTE>(clientBuffer_[i]).load(std::memory_order_acquire) != 0) return false;
  return true;
}

// Copies a whole record into the client's buffer once the buffer is free
// (see the class) and sets the client event; answers whether it did. A
// record that comes while the registration ends is dropped; the off-line
// notice then waits at most kReplaceMs more.
bool UsbEventMachinery::HandOver(const BYTE* record, DWORD length, bool offline) {
  if (std::all_of(record, record + length, [](BYTE b) { return b == 0; })) {
    // Nothing to tell, and a record of zeros could not be told from a
    // buffer the client has taken.
    ZTRACE("EventProc..empty event.\n");
    return false;
  }
  bool woken = false, ending = false;
  DWORD wokenAt = 0, endingSince = 0;
  for (;;) {
    if (ClientBufferFree()) {
      // A free buffer proves that the client clears only if a record was put there before. From
      // then on a record is never replaced unread; HandOver waits for the zeros or for the end of
      // the registration.
      if (handedOver_) clientClears_ = true;
      break;
    }
    DWORD now = GetTickCount();
    if (!clientClears_) {
      // Has the client woken for the record it holds? Its event, while
      // still set, is set again at once.
      if (WaitForSingleObject(clientEvent_, 0) == WAIT_OBJECT_0) {
        // The zero-time wait consumes an auto-reset event, so the signal is put back for the
        // client. A signal still standing means it has not woken, and its reading time starts
        // over.
        SetEvent(clientEvent_);
        woken = false;
      } else if (!woken) {
        woken = true;
        wokenAt = now;
      }
      // The unsigned difference stays right when the tick count wraps: now 5 and wokenAt
      // 0xFFFFFFFB give 10 ms.
      if (woken && now - wokenAt >= kReplaceMs) break;  // it had its time to read
    }
    if (shutdownFlag_) {
      // An ordinary record is given up at once, so that Unregister, which waits for this thread
      // without limit, is not held up by a client that has stopped reading.
      if (!offline) return false;
      if (!ending) endingSince = now;
      ending = true;
      if (now - endingSince >= kReplaceMs) {
        ZTRACE("EventProc..event not taken.\n");
        return false;
      }
    }
    Sleep(kHandOverPollMs);
  }
  // The client reads only after the event, and a clearing client has
  // finished with the last record: nothing reads these bytes now.
  for (DWORD i = 0; i < length; ++i)
    std::atomic_ref<BYTE>(clientBuffer_[i]).store(record[i], std::memory_order_relaxed);
  handedOver_ = true;
  ZTRACE("!!!DEVICE->EVENT!!!.\n");
  // Comes last because the event tells the client that the whole record is in place.
  SetEvent(clientEvent_);
  return true;
}

void UsbEventMachinery::PostOffline() {
  // At most one notice per registration. The thread comes here on every way out, so a normal
  // Unregister posts it too.
  if (offlinePosted_.exchange(true)) return;
  if (!clientBuffer_ || !clientEvent_) {
    ZTRACE("!!!No Register DEVICE->EVENT!!!.\n");
    return;
  }
  // The first 8 bytes: "OFFLINE" and a zero.
  BYTE notice[8] = {'O', 'F', 'F', 'L', 'I', 'N', 'E', 0};
  // A buffer under eight bytes gets the notice cut short: a size of 4 receives OFFL.
  HandOver(notice, bufferSize_ < 8 ? bufferSize_ : 8, true);
}

// Opens the device on the first pass and then keeps one wait request going at a time, handing over
// each finished record. Every error leaves the loop, so cancelling, closing and the off-line
// notice are done in one place below.
void UsbEventMachinery::EventProc() {
  ZTRACE("EventProc..ENTRY.\n");
  HANDLE dev = INVALID_HANDLE_VALUE;
  HANDLE waitEvent = nullptr;
  bool pending = false;
  while (!shutdownFlag_) {
    if (dev == INVALID_HANDLE_VALUE) {
      dev = OpenDevicePath(devicePath_.c_str(), true);
      if (dev == INVALID_HANDLE_VALUE) {
        ZTRACE("-----------------> EventProc : CreateFile Error (INVALID_HANDLE_VALUE).\n");
        break;
      }
      waitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      wait_ = {};
      wait_.hEvent = waitEvent;
      // Lets Register return as soon as the device is open, without waiting for a first event.
      SetEvent(started_);
      if (!waitEvent) break;
    } else {
      // Spaces the requests, so a device that answers each one immediately does not keep the
      // thread spinning.
      Sleep(100);
      if (shutdownFlag_) break;
    }
    ZTRACE("EventProc..IOCTL_WAIT_ON_DEVICE_EVENT.\n");
    DWORD got = 0;
    // HandOver passes on the full buffer size, so bytes beyond a short answer must be zero and not
    // left from the previous record.
    std::fill(record_.begin(), record_.end(), BYTE{0});
    BOOL ok = DeviceIoControl(dev, kIoctlWaitOnDeviceEvent, nullptr, 0, record_.data(), bufferSize_, &got, &wait_);
    if (!ok && GetLastError() != ERROR_IO_PENDING) {
      ZTRACE("DeviceIoControl..ERROR.\n");
      break;
    }
    // From here until the event is signalled the driver may write record_ and wait_; the clean-up
    // below uses this flag to decide whether to cancel.
    pending = true;
    ZTRACE("DeviceIoControl..ERROR_IO_PENDING.\n");
    ZTRACE("EventProc..WaitForMultipleObjects.\n");
    HANDLE waits[2] = {shutdown_, waitEvent};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    // Tested before the wait result, so a record that arrives together with the shutdown is not
    // handed over.
    if (shutdownFlag_) {
      ZTRACE("EventProc..SHUTDOWN.\n");
      break;
    }
    if (w == WAIT_OBJECT_0) {
      ZTRACE("WaitForMultipleObjects..WAIT_OBJECT_0.\n");
      break;
    }
    if (w != WAIT_OBJECT_0 + 1) {
      ZTRACE("WaitForMultipleObjects..ERROR Status.\n");
      break;
    }
    ZTRACE("WaitForMultipleObjects..WAIT_OBJECT_0 + 1.\n");
    // The request has ended whether or not its result is good, so there is nothing left to cancel
    // even if the next call fails.
    pending = false;
    if (!GetOverlappedResult(dev, &wait_, &got, FALSE)) {
      ZTRACE("GetOverlappedResult..ERROR=%d\n", static_cast<int>(GetLastError()));
      break;
    }
    if (clientEvent_) {
      HandOver(record_.data(), bufferSize_, false);
    } else {
      ZTRACE("!!!No Register DEVICE->EVENT!!!.\n");
    }
  }
  if (dev != INVALID_HANDLE_VALUE) {
    // Done on this thread, which issued the request, and before the handle and the event it uses
    // are closed.
    if (pending) CancelAndDrain(dev, &wait_);
    CloseHandle(dev);
  }
  if (waitEvent) CloseHandle(waitEvent);
  PostOffline();
  // Needed when the device never opened: without it Register would sit out its full ten seconds.
  SetEvent(started_);
  SetEvent(ended_);
  ZTRACE("EventProc..DOWN.\n");
}

// ---- ZyTransUsbEvent ----

WORD ZyTransUsbEvent::Register(HANDLE clientEvent, WORD bufferSize, LPVOID buffer, LPCSTR portName, LPCSTR modelName) {
  // Does the name and model checks of OpenPort but does not try the path. The event thread opens
  // it, so a path that fails shows as the off-line notice and not as an error code.
  if (!portName || !modelName) return ZYTRANS_ERR_INVALID_PARAMETER;
  std::string path = strstr(portName, "\\\\.\\") ? std::string(portName) : "\\\\.\\" + std::string(portName);
  if (path.size() >= sizeof devicePath_) return ZYTRANS_ERR_INVALID_PARAMETER;
  CopyText(devicePath_, sizeof devicePath_, path);
  ZyEnumDevice records[10];
  DWORD count = 10;
  if (ZyEnum(records, &count, ZYENUM_USB_VENDOR | 2) != 0) {
    ZTRACE("ZyEnum..ERROR.\n");
    return ZYTRANS_ERR_NOT_OPEN;
  }
  std::string mapped = MapModelName(modelName, true);
  bool found = false;
  for (DWORD i = 0; i < count && !found; ++i) found = EqualsNoCase(records[i].modelName, mapped);
  if (!found || mapped.size() >= sizeof modelName_) {
    ZTRACE("ZyEnum..ZYTRANS_ERR_NOT_OPEN.\n");
    return ZYTRANS_ERR_NOT_OPEN;
  }
  CopyText(modelName_, sizeof modelName_, mapped);
  deviceType_ = GetSupportedDeviceTypeOf(modelName_);
  // The machinery works on its own copy of the path, so a running thread is not affected when a
  // further call rewrites devicePath_ and is then refused.
  return events_.Register(devicePath_, clientEvent, bufferSize, buffer);
}

}  // namespace zt
