// A device-object library for fuzzing the job records: every open succeeds,
// fax pages are taken whole and scan pages fail to start, and each parameter
// value is checked against the field it comes from, so that a text read past
// its field ends the process. It counts the phone numbers it is given.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "mfd.h"
#include "windows.h"
#include "zysif.h"

namespace {
int g_fax;   // what the fax clients' handles point at
int g_scan;  // and the scan clients'
std::atomic<LONG> g_numbers{0};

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
TL_EXPORT WORD WINAPI MfdOpenDev(LPCSTR portName, WORD function, MfdHandle* handle, WORD* deviceType, LPSTR,
                                 DWORD* flag) {
  if (!portName || !handle) abort();
  *handle = reinterpret_cast<MfdHandle>(function == ZYSIF_CLIENT_FAXTX ? &g_fax : &g_scan);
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
  if ((h != reinterpret_cast<MfdHandle>(&g_fax) && h != reinterpret_cast<MfdHandle>(&g_scan)) || !value) abort();
  if (size_t field = TextField(id)) {
    if (strnlen(static_cast<const char*>(value), field) >= field) abort();  // no terminator inside the field
    if (id == ZYARMID_FAX_PHONE_NO) g_numbers.fetch_add(1);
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
TL_EXPORT WORD WINAPI MfdStartPage(MfdHandle h) {
  return h == reinterpret_cast<MfdHandle>(&g_fax) ? 0 : MFDERR_INVALID_PARAMETER;
}
TL_EXPORT WORD WINAPI MfdEndPage(MfdHandle) { return 0; }
TL_EXPORT WORD WINAPI MfdTransferData(MfdHandle h, LPVOID) {
  return h == reinterpret_cast<MfdHandle>(&g_fax) ? 0 : MFDERR_INVALID_PARAMETER;
}
// How many phone numbers the fax clients have set.
TL_EXPORT LONG WINAPI JobFuzzNumbersSet(void) { return g_numbers.load(); }
TL_EXPORT WORD WINAPI MfdAbortJob(MfdHandle) { return 0; }
