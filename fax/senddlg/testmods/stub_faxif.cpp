// faxif stubs: every name of the device-interface table; each function
// answers its own number (5000 + its place in the table), so a test sees
// which one a wrapper called. A name is left out by renaming it at compile
// time.
#include "win/exports.h"
#include "windows.h"

#define FXT_STUB(name, n) \
  TL_EXPORT DWORD WINAPI name() { return 5000 + (n); }

FXT_STUB(ZysifInitialize, 0)
FXT_STUB(ZysifShutdown, 1)
FXT_STUB(ZysifOpenDevice, 2)
FXT_STUB(ZysifCloseDevice, 3)
FXT_STUB(ZysifJobStart, 4)
FXT_STUB(ZysifJobEnd, 5)
FXT_STUB(ZysifJobAbort, 6)
FXT_STUB(ZysifJobWrite, 7)
FXT_STUB(ZysifJobRead, 8)
FXT_STUB(ZysifGetJobStatus, 9)
FXT_STUB(ZysifGetDeviceData, 10)
FXT_STUB(ZysifGetFaxLogInfo, 11)
FXT_STUB(ZysifRegisterEventMsg, 12)
FXT_STUB(ZysifUnregisterEvent, 13)
