// The transport of the device stack (faxtrans and scantrans): result codes,
// port request blocks, the ordinals of the exports and their signatures.
// Build with ZYTRANS_FAX_BUILD defined for the fax build's event functions;
// the scanner build's are the default.
#pragma once

#include <cstddef>

#include "win/types.h"

// ---- Result codes (ZYTRANS_ERR) ----
enum : WORD {
  ZYTRANS_ERR_SUCCESS = 0,
  ZYTRANS_ERR_NOT_FOUND = 1,
  ZYTRANS_ERR_COULD_NOT_MALLOC = 2,
  ZYTRANS_ERR_UNKNOWN_PORT = 3,
  ZYTRANS_ERR_ALREADY_EXISTS = 4,
  ZYTRANS_ERR_NOT_OPEN = 5,
  ZYTRANS_ERR_INVALID_PARAMETER = 6,
  ZYTRANS_ERR_IO_INCOMPLETE = 7,
  ZYTRANS_ERR_BAD_COMMAND = 8,
  ZYTRANS_ERR_ACCESS_DENIED = 9,
  ZYTRANS_ERR_BAD_USER_BUFFER = 10,
  ZYTRANS_ERR_ABORTED = 11,
  ZYTRANS_ERR_NOT_READY = 12,
  ZYTRANS_ERR_SERVICE_NOT_SUPPORTED = 13,
  ZYTRANS_ERR_TOO_LITTLE_ROOM = 14,
  ZYTRANS_ERR_NOT_SUPPORTED = 15,
  ZYTRANS_ERR_OVERFLOW = 16,
  ZYTRANS_ERR_OTHER = 17,
  ZYTRANS_ERR_PRBT_CMD_NOT_SPECIFIED = 18,
  ZYTRANS_ERR_BAD_FUNCTION = 19,
  ZYTRANS_ERR_TIMEOUT = 21,
  ZYTRANS_ERR_BUSY = 22,
  ZYTRANS_ERR_READ_FAULT = 23,
  ZYTRANS_ERR_CONNECTION_UNAVAILABLE = 24,
  ZYTRANS_ERR_DEVICE_ID = 26,
};

// ---- Port request blocks ----
// Service codes.
enum : WORD {
  PRB_SVC_TRANSFER = 0x8103,
  PRB_SVC_TRANSFER_C118 = 0xC118,
  PRB_SVC_OPEN = 0x8013,
  PRB_SVC_CLOSE = 0x8101,
};

// Entry types.
enum : WORD {
  PRBT_CMD_WRITE = 1,
  PRBT_CMD_READ = 2,
  PRBT_CMD_READ_DEVICE_ID = 3,
};

#pragma pack(push, 1)
// Header of a port request block; the entries follow it.
typedef struct _PRB {
  WORD Service;
  WORD Done;
  WORD Reserved1;
  WORD Flags;
  WORD PortNumber;
  BYTE Reserved2[18];
  WORD EntryCount;
  WORD CurrentEntry;
  BYTE Reserved3[4];
} PRB, *PPRB;

// One entry: a write of the caller's bytes or a read into the caller's buffer.
// The data field holds a native pointer.
typedef struct _PRB_ENTRY {
  WORD Type;
  BYTE Reserved1[8];
  BYTE* Data;
  DWORD Length;
  DWORD Transferred;
  BYTE Reserved2[8];
  DWORD TransTimeout;
  BYTE Reserved3[2];
} PRB_ENTRY, *PPRB_ENTRY;
#pragma pack(pop)

static_assert(sizeof(PRB) == 36);
static_assert(offsetof(PRB, Done) == 2 && offsetof(PRB, Flags) == 6 && offsetof(PRB, PortNumber) == 8);
static_assert(offsetof(PRB, EntryCount) == 28 && offsetof(PRB, CurrentEntry) == 30);
static_assert(offsetof(PRB_ENTRY, Data) == 10);
static_assert(offsetof(PRB_ENTRY, Length) == 10 + sizeof(void*));
static_assert(offsetof(PRB_ENTRY, Transferred) == 14 + sizeof(void*));
static_assert(offsetof(PRB_ENTRY, TransTimeout) == 26 + sizeof(void*));
static_assert(sizeof(PRB_ENTRY) == 32 + sizeof(void*));

// Size of a block of n entries (never less than the header and two entries).
constexpr DWORD PrbBlockSize(DWORD entries) { return sizeof(PRB) + (entries < 2 ? 2 : entries) * sizeof(PRB_ENTRY); }

// Entry i of a block.
inline PRB_ENTRY* PrbEntry(PRB* prb, DWORD i) {
  return reinterpret_cast<PRB_ENTRY*>(reinterpret_cast<BYTE*>(prb) + sizeof(PRB) + i * sizeof(PRB_ENTRY));
}

// ---- Handles ----
// A port handle names a port opened by ZyTransOpenPort; an event handle names
// one registration of the scanner build.
typedef void* ZYTRANS_HANDLE;
typedef void* ZYTRANS_EVENT_HANDLE;

// ---- Ordinals ----
enum : WORD {
  ZYTRANS_ORD_Initialize = 110,
  ZYTRANS_ORD_Shutdown = 120,
  ZYTRANS_ORD_OpenPort = 130,
  ZYTRANS_ORD_ClosePort = 140,
  ZYTRANS_ORD_GetDeviceId = 150,
  ZYTRANS_ORD_DeviceReset = 160,
  ZYTRANS_ORD_ServiceRequest = 170,
  ZYTRANS_ORD_PRBRequest = 180,
  ZYTRANS_ORD_RegisterEvent = 190,
  ZYTRANS_ORD_UnregisterEvent = 200,
};

// Field sizes of the exports' text arguments.
enum : DWORD {
  ZYTRANS_PORT_NAME_SIZE = 128,
  ZYTRANS_MODEL_NAME_SIZE = 128,
};

extern "C" {
WORD WINAPI ZyTransInitialize(void);
WORD WINAPI ZyTransShutdown(void);
WORD WINAPI ZyTransOpenPort(LPCSTR portName, DWORD reserved, WORD* deviceType, LPSTR modelName, ZYTRANS_HANDLE* port,
                            DWORD* flag);
WORD WINAPI ZyTransClosePort(ZYTRANS_HANDLE port);
WORD WINAPI ZyTransGetDeviceId(ZYTRANS_HANDLE port, BYTE* buffer, DWORD length, DWORD* count);
WORD WINAPI ZyTransDeviceReset(ZYTRANS_HANDLE port);
WORD WINAPI ZyTransServiceRequest(ZYTRANS_HANDLE port, WORD service, WORD entryType, WORD flags, LPVOID data,
                                  DWORD length, DWORD reserved);
WORD WINAPI ZyTransPRBRequest(ZYTRANS_HANDLE port, PRB* prb, DWORD reserved);
#if defined(ZYTRANS_FAX_BUILD)
WORD WINAPI ZyTransRegisterEvent(ZYTRANS_HANDLE port, HANDLE clientEvent, WORD bufferSize, LPVOID buffer,
                                 DWORD reserved);
WORD WINAPI ZyTransUnregisterEvent(ZYTRANS_HANDLE port);
#else
WORD WINAPI ZyTransRegisterEvent(HANDLE clientEvent, WORD bufferSize, LPVOID buffer, ZYTRANS_EVENT_HANDLE* event,
                                 LPCSTR portName, LPCSTR modelName, DWORD* flag);
WORD WINAPI ZyTransUnregisterEvent(ZYTRANS_EVENT_HANDLE event, LPCSTR portName);
#endif
}

// Function types for callers that bind the exports by ordinal.
typedef WORD(WINAPI* PFN_ZyTransInitialize)(void);
typedef WORD(WINAPI* PFN_ZyTransShutdown)(void);
typedef WORD(WINAPI* PFN_ZyTransOpenPort)(LPCSTR, DWORD, WORD*, LPSTR, ZYTRANS_HANDLE*, DWORD*);
typedef WORD(WINAPI* PFN_ZyTransClosePort)(ZYTRANS_HANDLE);
typedef WORD(WINAPI* PFN_ZyTransGetDeviceId)(ZYTRANS_HANDLE, BYTE*, DWORD, DWORD*);
typedef WORD(WINAPI* PFN_ZyTransDeviceReset)(ZYTRANS_HANDLE);
typedef WORD(WINAPI* PFN_ZyTransServiceRequest)(ZYTRANS_HANDLE, WORD, WORD, WORD, LPVOID, DWORD, DWORD);
typedef WORD(WINAPI* PFN_ZyTransPRBRequest)(ZYTRANS_HANDLE, PRB*, DWORD);
typedef WORD(WINAPI* PFN_ZyTransFaxRegisterEvent)(ZYTRANS_HANDLE, HANDLE, WORD, LPVOID, DWORD);
typedef WORD(WINAPI* PFN_ZyTransFaxUnregisterEvent)(ZYTRANS_HANDLE);
typedef WORD(WINAPI* PFN_ZyTransScanRegisterEvent)(HANDLE, WORD, LPVOID, ZYTRANS_EVENT_HANDLE*, LPCSTR, LPCSTR, DWORD*);
typedef WORD(WINAPI* PFN_ZyTransScanUnregisterEvent)(ZYTRANS_EVENT_HANDLE, LPCSTR);
