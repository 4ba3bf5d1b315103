/*
 * Supplies what the port classes share: Windows version tests, access to the device list, device
 * identification and PRB handling. Each port loads its own list on construction. CheckDeviceId and
 * the transfer functions call virtual methods that a derived port overrides, then interpret the
 * result. modelName_ and devicePath_ link the steps: the derived port fills them on opening, and
 * CheckDeviceId and BuildPRB read them.
 */
#include <cstring>

#include "ports.h"
#include "zysrvc.h"

namespace zt {

namespace {

bool Version(OSVERSIONINFOA* v) {
  memset(v, 0, sizeof *v);
  // GetVersionExA fails unless the structure's size is filled in first.
  v->dwOSVersionInfoSize = sizeof *v;
  return GetVersionExA(v) != FALSE;
}

}  // namespace

bool OsIsWindows98() {
  OSVERSIONINFOA v;
  return Version(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

bool OsIsWindowsNT() {
  OSVERSIONINFOA v;
  return Version(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

bool OsIsWindows2kXP() {
  OSVERSIONINFOA v;
  return Version(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 5;
}

bool OsIsWindows98Me() {
  OSVERSIONINFOA v;
  return Version(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS &&
         (v.dwMinorVersion == 10 || v.dwMinorVersion == 90);
}

bool OsIsWindows98First() {
  OSVERSIONINFOA v;
  return Version(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMinorVersion == 10 &&
         strcmp(v.szCSDVersion, " A ") != 0;
}

std::string DevListPath() {
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) return {};
  return std::string(dir) + "\\devlist50.ini";
}

IniReader DevListReader() {
  std::string path = DevListPath();
  // The path is captured by value because the reader outlives this call.
  return [path](const std::string& section, const std::string& key, const std::string& def, size_t max) {
    if (path.empty()) return def.substr(0, max);
    char buf[512];
    // One more than max leaves room for the terminator: a max of 3 gives size 4 and at most 3
    // characters.
    DWORD size = static_cast<DWORD>(max + 1 < sizeof buf ? max + 1 : sizeof buf);
    DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buf, size, path.c_str());
    return std::string(buf, n < size ? n : 0);
  };
}

ZyTransPortBase::ZyTransPortBase() {
  // Manual-reset and initially unsignalled, as suits overlapped requests.
  write_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  read_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  list_ = LoadSupportedList(DevListReader());
}

ZyTransPortBase::~ZyTransPortBase() {
  if (write_.hEvent) CloseHandle(write_.hEvent);
  if (read_.hEvent) CloseHandle(read_.hEvent);
  // A derived port whose handle is not this process's to close must reset fileHandle_ in its own
  // destructor, which runs before this one.
  if (fileHandle_ != INVALID_HANDLE_VALUE) CloseHandle(fileHandle_);
}

WORD ZyTransPortBase::MatchDeviceIdOf(const BYTE* id, size_t bytes, WORD* deviceType, char* modelOut,
                                      size_t modelOutSize) const {
  return MatchDeviceId(list_, id, bytes, modelName_, deviceType, modelOut, modelOutSize);
}

// Returns 1 when the ID cannot be read, leaving the stored type and model alone. A mismatch clears
// both, so modelName_ must be set again before another check can succeed. A match shortens
// modelName_ to the record's name, such as QD210 Fax to QD210.
WORD ZyTransPortBase::CheckDeviceId(WORD* deviceType, char* modelName, size_t modelNameSize) {
  BYTE id[256] = {};
  DWORD count = 0;
  if (GetDeviceId(id, sizeof id, &count) != 0) {
    ZTRACE("Failed to obtain Device ID!\n");
    return 1;
  }
  // The monitor tells how many bytes it gave; without a count the whole
  // zeroed buffer is the limit.
  size_t valid = (count > 0 && count <= sizeof id) ? count : sizeof id;
  std::string text = DeviceIdText(id, valid);
  ZTRACE("DeviceID = %s.\n", text.c_str());
  WORD type = 0;
  char name[64] = {};
  WORD code = MatchDeviceId(list_, id, valid, modelName_, &type, name, sizeof name);
  if (code == 0) {
    deviceType_ = type;
    CopyText(modelName_, sizeof modelName_, name);
  } else {
    deviceType_ = 0;
    modelName_[0] = 0;
  }
  if (deviceType) *deviceType = deviceType_;
  if (modelName) CopyText(modelName, modelNameSize, modelName_);
  ZTRACE("m_DeviceType = %d.\n", deviceType_);
  return code;
}

WORD ZyTransPortBase::MapLastError() {
  // Read before the traces, since calls made by them could change the thread's last error.
  DWORD err = GetLastError();
  WORD code = MapWin32Error(err);
  ZTRACE("GetLastError=%d\n", static_cast<int>(err));
  ZTRACE("Error=%x\n", code);
  return code;
}

PRB* ZyTransPortBase::AllocPRB(DWORD entries) { return static_cast<PRB*>(ZySrvcMemAlloc(0, PrbBlockSize(entries))); }

void ZyTransPortBase::FreePRB(PRB* prb) {
  if (prb) ZySrvcMemFree(prb);
}

// The PRB lives only for this call, so the caller gets the result code but no transferred count.
WORD ZyTransPortBase::TransferService(WORD service, WORD entryType, WORD flags, LPVOID data, DWORD length) {
  PRB* prb = AllocPRB(1);
  if (!prb) return ZYTRANS_ERR_COULD_NOT_MALLOC;
  BuildPRB(prb, service, entryType, flags, data, length);
  WORD result = HandleTransferRequest(prb);
  if (result == 0) prb->Done = 1;
  FreePRB(prb);
  return result;
}

WORD ZyTransPortBase::TransferPRB(PRB* prb) {
  if (!prb) return ZYTRANS_ERR_INVALID_PARAMETER;
  WORD result = HandleTransferRequest(prb);
  if (result == 0) prb->Done = 1;
  return result;
}

void ZyTransPortBase::BuildPRB(PRB* prb, WORD service, WORD entryType, WORD flags, LPVOID data, DWORD length) const {
  memset(prb, 0, PrbBlockSize(1));
  prb->Service = service;
  prb->Flags = flags;
  // Takes the low four bits of the fourth character, less one: LPT1 gives 0 and LPT2 gives 1. A
  // path shorter than four characters gives 0 - 1, stored as 0xFFFF; the tests before it avoid
  // reading past the terminator.
  prb->PortNumber =
      static_cast<WORD>(((devicePath_[0] && devicePath_[1] && devicePath_[2] ? devicePath_[3] : 0) & 0x0F) - 1);
  // Without data EntryCount stays 0 and the length is ignored. The entry points at the caller's
  // buffer, which must last through the transfer.
  if (data) {
    prb->EntryCount = 1;
    PRB_ENTRY* e = PrbEntry(prb, 0);
    e->Type = entryType;
    e->Data = static_cast<BYTE*>(data);
    e->Length = length;
  }
}

}  // namespace zt
