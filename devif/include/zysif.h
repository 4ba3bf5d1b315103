// The device interface seen by its clients (the fax programs and the scanner
// engine libraries): client types, the job records, page states, data ids and
// the function types of both builds (faxif and scanif).
#pragma once

#include <cstddef>

#include "windows.h"

// ---- Client types (first argument of ZysifOpenDevice) ----
#define ZYSIF_CLIENT_SCAN 3
#define ZYSIF_CLIENT_FAXTX 4
#define ZYSIF_CLIENT_FAXRX 5
#define ZYSIF_CLIENT_FAXMNGMT 6
#define ZYSIF_CLIENT_FAXLOG 8
#define ZYSIF_CLIENT_FAXEVENT 9
#define ZYSIF_CLIENT_SCANEVENT 10

// ---- Page states (ZysifJobRead) and page kinds (ZysifJobWrite) ----
#define MJOB_NO_DATA 0
#define MJOB_BUFFER_MADE 1
#define MJOB_SEND_PAGE 2
#define MJOB_END_PAGE 3
#define MJOB_END_DATA 4

// ---- Job status values ----
#define MJOBSTAT_RUNNING 1
#define MJOBSTAT_COMPLETE 2
#define MJOBSTAT_FAILURE 3

// ---- Data kinds of Get/SetDeviceData ----
#define ZYSIF_KIND_INTEGER 3
#define ZYSIF_KIND_TEXT 4
#define ZYSIF_KIND_RECORD 5

// ---- Data ids ----
#define ZYAID_SEND_INFO 1341

typedef void* ZysifHandle;

#pragma pack(push, 1)
typedef struct _ZYSIF_FAXTX_JOB {
  CHAR FAX_PHONE_NO[121];
  CHAR FAX_CONN_ID[49];
  CHAR FAX_SUB_ADDRESS[21];
  CHAR FAX_PASSWORD[21];
  DWORD FAX_COUNTRYCODE;
  DWORD FAX_USE_PREFIX;
  DWORD PAGE_RESOLUTION;
  DWORD PAGE_HIGHT_PIXCEL;
  DWORD DATA_FMT;
  DWORD FIXEDPAGES;
} ZYSIF_FAXTX_JOB;

typedef struct _ZYSIF_SEND_INFO {
  WORD SEND_ACTIVITYID;
  CHAR FAX_START_TIME[11];
  DWORD FAX_USAGE_TIME;
  BYTE FAX_SUCCESS_SEND;
} ZYSIF_SEND_INFO;
#pragma pack(pop)

typedef struct _ZYSIF_JOB_STATUS {
  WORD JobStatus;
  WORD JobError;
} ZYSIF_JOB_STATUS;

typedef struct _ZYSIF_SCAN_JOB {
  DWORD ResolutionH;
  DWORD ResolutionV;
  DWORD PixelWidth;
  DWORD PixelHeight;
  DWORD InitialX;
  DWORD InitialY;
  DWORD DataFormat;  // 1 black and white, 2 grey, 3 colour
  DWORD AutoAdjust;
  DWORD Brightness;
  DWORD Contrast;
  DWORD ScanUnitType;  // 1 flatbed, 2 document feeder
  DWORD Reserved;
} ZYSIF_SCAN_JOB;

static_assert(sizeof(ZYSIF_FAXTX_JOB) == 236);
static_assert(offsetof(ZYSIF_FAXTX_JOB, FAX_CONN_ID) == 121 && offsetof(ZYSIF_FAXTX_JOB, FAX_SUB_ADDRESS) == 170 &&
              offsetof(ZYSIF_FAXTX_JOB, FAX_PASSWORD) == 191 && offsetof(ZYSIF_FAXTX_JOB, FAX_COUNTRYCODE) == 212 &&
              offsetof(ZYSIF_FAXTX_JOB, FAX_USE_PREFIX) == 216 && offsetof(ZYSIF_FAXTX_JOB, PAGE_RESOLUTION) == 220 &&
              offsetof(ZYSIF_FAXTX_JOB, PAGE_HIGHT_PIXCEL) == 224 && offsetof(ZYSIF_FAXTX_JOB, DATA_FMT) == 228 &&
              offsetof(ZYSIF_FAXTX_JOB, FIXEDPAGES) == 232);
static_assert(sizeof(ZYSIF_SEND_INFO) == 18);
static_assert(offsetof(ZYSIF_SEND_INFO, FAX_START_TIME) == 2 && offsetof(ZYSIF_SEND_INFO, FAX_USAGE_TIME) == 13 &&
              offsetof(ZYSIF_SEND_INFO, FAX_SUCCESS_SEND) == 17);
static_assert(sizeof(ZYSIF_JOB_STATUS) == 4 && offsetof(ZYSIF_JOB_STATUS, JobError) == 2);
static_assert(sizeof(ZYSIF_SCAN_JOB) == 48);
static_assert(offsetof(ZYSIF_SCAN_JOB, InitialX) == 16 && offsetof(ZYSIF_SCAN_JOB, DataFormat) == 24 &&
              offsetof(ZYSIF_SCAN_JOB, ScanUnitType) == 40 && offsetof(ZYSIF_SCAN_JOB, Reserved) == 44);

// ---- Function types of both builds ----
typedef DWORD(WINAPI* PFN_ZysifInitialize)(void);
typedef DWORD(WINAPI* PFN_ZysifShutdown)(void);
typedef DWORD(WINAPI* PFN_ZysifOpenDevice)(WORD clientType, LPCSTR deviceName, LPCSTR portName, ZysifHandle* handle);
typedef DWORD(WINAPI* PFN_ZysifCloseDevice)(ZysifHandle handle);
typedef DWORD(WINAPI* PFN_ZysifGetDeviceData)(ZysifHandle handle, WORD id, BYTE kind, DWORD size, LPVOID buffer);
typedef DWORD(WINAPI* PFN_ZysifSetDeviceData)(ZysifHandle handle, WORD id, BYTE kind, DWORD size, LPVOID buffer);
typedef DWORD(WINAPI* PFN_ZysifUpLoadDevice)(ZysifHandle handle, WORD value);
typedef DWORD(WINAPI* PFN_ZysifDownLoadDevice)(ZysifHandle handle, WORD value);
typedef DWORD(WINAPI* PFN_ZysifJobStart)(ZysifHandle handle, LPVOID job, LPVOID reserved);
typedef DWORD(WINAPI* PFN_ZysifJobEnd)(ZysifHandle handle);
typedef DWORD(WINAPI* PFN_ZysifJobWrite)(ZysifHandle handle, LPVOID data, DWORD length, LPDWORD written, WORD kind);
typedef DWORD(WINAPI* PFN_ZysifJobRead)(ZysifHandle handle, LPVOID buffer, DWORD length, LPDWORD count, LPWORD state);
// ZysifJobReadTo: ZysifJobRead that hands the page's bytes to `sink` where
// they lie (at most `length`, valid only during the call) instead of copying
// them into a buffer, so that a reader which converts the bytes anyway makes
// no copy of its own first.
typedef void(WINAPI* PFN_ZysifJobSink)(LPVOID context, const BYTE* data, DWORD n);
typedef DWORD(WINAPI* PFN_ZysifJobReadTo)(ZysifHandle handle, DWORD length, PFN_ZysifJobSink sink, LPVOID context,
                                          LPDWORD count, LPWORD state);
typedef DWORD(WINAPI* PFN_ZysifJobAbort)(ZysifHandle handle);
typedef DWORD(WINAPI* PFN_ZysifGetJobStatus)(ZysifHandle handle, ZYSIF_JOB_STATUS* status);
typedef DWORD(WINAPI* PFN_ZysifRegisterEventMsg)(ZysifHandle handle, HWND window, DWORD message);
typedef DWORD(WINAPI* PFN_ZysifUnregisterEvent)(ZysifHandle handle);
typedef DWORD(WINAPI* PFN_ZysifGetFaxLogInfo)(ZysifHandle handle, DWORD a, DWORD b);
