// A device-object library for fuzzing the job records: every open succeeds,
// pages fail to start, and each parameter value is checked against the field
// it comes from, so that a text read past its field ends the process.
#include <cstdlib>
#include <cstring>

#include "mfd.h"
#include "windows.h"

namespace {
int g_object;  // what every handle points at

// The size of the field a text parameter comes from; 0 for a number.
size_t TextField(WORD id) {
  switch (id) {
    case ZYARMID_FAX_PHONE_NO:
      return 121;
    case ZYARMID_FAX_CONN_ID:
      return 49;
    case ZYARMID_FAX_SUB_ADDRESS:
    case ZYARMID_FAX_PASSWORD:
      return 21;
    default:
      return 0;
  }
}
}  // namespace

TL_EXPORT WORD WINAPI MfdInitialize(void) { return 0; }
TL_EXPORT WORD WINAPI MfdShutdown(void) { return 0; }
TL_EXPORT WORD WINAPI MfdOpenDev(LPCSTR portName, WORD, MfdHandle* handle, WORD* deviceType, LPSTR, DWORD* flag) {
  if (!portName || !handle) abort();
  *handle = reinterpret_cast<MfdHandle>(&g_object);
  if (deviceType) *deviceType = DEVICE_QD250;
  if (flag) *flag = 0;
  return 0;
}
TL_EXPORT WORD WINAPI MfdCloseDev(MfdHandle, WORD) { return 0; }
TL_EXPORT WORD WINAPI MfdQueryStatus(MfdHandle, WORD, LPVOID buffer, WORD size, WORD* length) {
  if (buffer && size) memset(buffer, 0, size);
  if (length) *length = size;
  return 0;
}
TL_EXPORT WORD WINAPI MfdSetParam(MfdHandle h, WORD id, LPVOID value, DWORD) {
  if (h != reinterpret_cast<MfdHandle>(&g_object) || !value) abort();
  if (size_t field = TextField(id)) {
    if (strnlen(static_cast<const char*>(value), field) >= field) abort();  // no terminator inside the field
  } else {
    volatile DWORD v;
    memcpy(const_cast<DWORD*>(&v), value, sizeof v);
  }
  return 0;
}
TL_EXPORT WORD WINAPI MfdGetParam(MfdHandle, WORD, DWORD* value1, DWORD* value2) {
  if (value1) *value1 = 0;
  if (value2) *value2 = 0;
  return 0;
}
TL_EXPORT WORD WINAPI MfdStartPage(MfdHandle) { return MFDERR_INVALID_PARAMETER; }
TL_EXPORT WORD WINAPI MfdEndPage(MfdHandle) { return 0; }
TL_EXPORT WORD WINAPI MfdTransferData(MfdHandle, LPVOID) { return MFDERR_INVALID_PARAMETER; }
TL_EXPORT WORD WINAPI MfdAbortJob(MfdHandle) { return 0; }
