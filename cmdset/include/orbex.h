// The Orbex command set of the device stack (faxcmd and scancmd), for the
// device objects and other callers: result codes, opcodes and LUN bytes, the
// response-word tests, the request blocks of the Ruvo layer, transfer
// elements, the fax build's session record, and the function types of both
// builds for callers that bind the exports by name. The result-code helpers
// at the end (OrbErrTrace, OrbErrToMfdErr, MfdErrName) live in the command
// core library, which the device objects link.
#pragma once

#include <cstddef>

#include "mfderr.h"  // MFDERR, the device objects' results that ORBERR maps to
#include "win/types.h"
#include "zytrans.h"

// ---- ORBERR: results of every command-set call (0 = success) ----
enum : WORD {
  ORBERR_OK = 0,
  ORBERR_NO_DEVICE = 1,
  ORBERR_INVALID_HANDLE = 2,
  ORBERR_INVALID_PARAMETER = 3,
  ORBERR_OUT_OF_MEMORY = 4,
  ORBERR_INTERNAL_FAULT = 5,
  ORBERR_NOT_IMPLEMENTED = 6,
  ORBERR_ORBEX = 7,
  ORBERR_RUVO = 8,
  ORBERR_CHECKSUM = 9,
  ORBERR_UNDERRUN = 10,
  ORBERR_OVERRUN = 11,
  ORBERR_SCANNER_DOOR_OPEN = 22,
  ORBERR_SCANNER_NOT_READY = 23,
  ORBERR_PRINTER_WARMING_UP = 24,
  ORBERR_NO_CARTRIDGE = 25,
  ORBERR_PRINTER_ERROR = 26,
  ORBERR_CANT_DELETE_FILE = 27,
  ORBERR_NO_DOCUMENT_IN_ADF = 28,
  ORBERR_PAPER_JAM = 29,
  ORBERR_ADF_ERROR = 30,
  ORBERR_NO_PAPER = 31,
  ORBERR_NO_INK = 32,
  ORBERR_WRONG_PAPER_SIZE = 33,
  ORBERR_OUTPUT_TRAY_FULL = 34,
  ORBERR_MEDIUM_ERROR = 35,
  ORBERR_HARDWARE_ERROR = 36,
  ORBERR_SOFTWARE_ERROR = 37,
  ORBERR_FILE_NOT_ACCESSIBLE = 38,
  ORBERR_STOP_KEY_PRESSED = 39,
  ORBERR_FILE_NOT_FOUND = 40,
  ORBERR_PAGE_FILE_NOT_FOUND = 41,
  ORBERR_DATA_NOT_FOUND = 42,
  ORBERR_UNKNOWN = 43,
  ORBERR_UNKNOWN_ID = 44,
  ORBERR_FILE_OUT_OF_RANGE = 45,
  ORBERR_FORCED_INTERRUPTION = 46,
  ORBERR_DEVICE_BUSY = 47,
  ORBERR_ADF_PAPER_JAM = 48,
  ORBERR_LINE_RELEASED = 49,
  ORBERR_LINE_IN_USE = 50,
};

// ---- LUN bytes: the unit a command addresses (LUN number = byte >> 5) ----
enum : BYTE {
  ORBEX_LUN_DEVICE = 0x00,
  ORBEX_LUN_SCANNER = 0x20,
  ORBEX_LUN_PRINTER = 0x40,
  ORBEX_LUN_FILE = 0x60,
  ORBEX_LUN_SYSTEM = 0x80,
  ORBEX_LUN_FAX = 0xA0,
};
constexpr int OrbexLunNumber(BYTE lunByte) { return (lunByte >> 5) & 7; }

// ---- Opcodes ----
enum : BYTE {
  OCMD_UPLOAD_PAGE = 0xC2,
  OCMD_DESIGNATE_PAGE_ATTR = 0xC3,
  OCMD_SPECIFY_UPLOAD_ATTR = 0xC4,
  OCMD_TRANSFER_IMAGE_DATA = 0xC5,
  OCMD_SEND_FROM_HOST = 0xC7,
  OCMD_POLL = 0xCA,
  OCMD_DESIGNATE_DIAL = 0xCB,
  OCMD_HANGUP = 0xCC,
  OCMD_PRINT_FROM_HOST = 0xCD,
  OCMD_SET_MEMORY_PARTITION = 0xCF,
  OCMD_REQUEST_IMAGE_DATA = 0xD4,
  OCMD_GET_ACTIVITY_ID = 0xD6,
  OCMD_GET_RECEIVE_INFO = 0xD7,
  OCMD_GET_PRINT_INFO = 0xD9,
  OCMD_DETAILED_SCAN = 0xDB,
  OCMD_SET_SCANNER_UNIT = 0xDD,
  OCMD_SET_SCANNING_WINDOW = 0xDE,
  OCMD_DELETE_FILE = 0xE0,
  OCMD_DELETE_PAGE = 0xE1,
  OCMD_DESIGNATE_DOC_TYPE = 0xE2,
  OCMD_CHANGE_RECEIVE_MODE = 0xE3,
  OCMD_WRITE_DATA = 0xE4,
  OCMD_READ_DATA = 0xE5,
  OCMD_TRANSFER_SYSTEM_DATA = 0xE6,
  OCMD_REQUEST_SYSTEM_DATA = 0xE7,
  OCMD_SET_USER_CLOCK = 0xEB,
  OCMD_SWITCH_CMD_SET = 0xEE,
  OCMD_STOP = 0xEF,
  OCMD_GET_FILE_ID = 0xF0,
  OCMD_GET_FILE_INFO = 0xF1,
  OCMD_GET_PAGE_INFO = 0xF2,
  OCMD_GET_SCANNER_STATUS = 0xF3,
  OCMD_GET_SEND_INFO = 0xF4,
  OCMD_GET_POLL_INFO = 0xF5,
  OCMD_GET_PRINTER_STATUS = 0xF6,
  OCMD_GET_COMMAND_REQUEST = 0xF7,
  OCMD_GET_ACTIVITY_ID_LIST = 0xF8,
  OCMD_GET_ACTIVITY_INFO = 0xF9,
  OCMD_QUEUE = 0xFC,
  OCMD_INQUIRE_MEMORY_CONDITION = 0xFD,
  OCMD_GET_FAX_INFO = 0xFE,
  OCMD_GET_ERROR_INFO = 0xFF,
};

// Subcodes of OCMD_QUEUE (block byte 6).
enum : BYTE {
  ORBEX_QUEUE_OPEN = 1,
  ORBEX_QUEUE_CLOSE = 2,
  ORBEX_QUEUE_DELETE = 3,
  ORBEX_QUEUE_GET = 4,
  ORBEX_QUEUE_SET = 5,
  ORBEX_QUEUE_START = 6,
  ORBEX_QUEUE_END = 7,
};

constexpr DWORD ORBEX_CDB_SIZE = 10;
constexpr DWORD ORBEX_SENSE_SIZE = 16;
constexpr DWORD ORBEX_WINDOW_BUFFER_SIZE = 56;  // block, 46-byte window list
constexpr DWORD ORBEX_ACTIVITY_RECORD_SIZE = 416;
constexpr DWORD ORBEX_DIAL_RECORD_SIZE = 226;  // form 1 of the send and poll commands

// ---- Response word (the two bytes before any reply, low byte first) ----
enum : WORD {
  ORBEX_RESP_GOOD = 0x0606,
  ORBEX_RESP_BUSY = 0x1414,
  ORBEX_RESP_NG = 0x1515,
  ORBEX_RESP_ATTENTION = 0x8080,
};
constexpr bool OrbexRespGood(WORD w) { return (w & 0x7F7F) == ORBEX_RESP_GOOD; }
constexpr bool OrbexRespBusy(WORD w) { return (w & 0x7F7F) == ORBEX_RESP_BUSY; }
constexpr bool OrbexRespNg(WORD w) { return (w & 0x7F7F) == ORBEX_RESP_NG; }
constexpr bool OrbexRespAttention(WORD w) { return (w & ORBEX_RESP_ATTENTION) != 0; }

// ---- Transfer lists ----
// One element of a transfer list; the request layer sets Transferred.
typedef struct _OrbexTransferElement {
  BYTE* Pointer;
  DWORD Length;
  DWORD Transferred;
} OrbexTransferElement;
static_assert(offsetof(OrbexTransferElement, Length) == sizeof(void*));
static_assert(offsetof(OrbexTransferElement, Transferred) == sizeof(void*) + 4);

// ---- Request blocks of the Ruvo layer ----
enum : BYTE {
  RUVO_CMD_RESET_DEVICE = 2,
  RUVO_CMD_EXECUTE = 3,
  RUVO_CMD_ABORT = 4,
  RUVO_CMD_QUERY_PHYSICAL = 5,
  RUVO_CMD_SET_PHYSICAL = 6,
  RUVO_CMD_TERMINATE_DEVICE = 7,
};

// Execute flags.
enum : WORD {
  RUVO_EXEC_READ = 0x01,
  RUVO_EXEC_WRITE = 0x02,
  RUVO_EXEC_CMD_LIST = 0x08,
  RUVO_EXEC_DATA_LIST = 0x10,
};

// Completion states.
enum : BYTE {
  RUVO_PENDING = 0,
  RUVO_COMPLETED_OK = 1,
  RUVO_COMPLETED_ERROR = 2,
};

// Statuses (RUVO_ERR).
enum : BYTE {
  RUVO_ERR_OK = 0,
  RUVO_ERR_UNIT = 1,
  RUVO_ERR_TRANSPORT = 5,
  RUVO_ERR_OVERFLOW = 6,
  RUVO_ERR_UNKNOWN_PROPERTY = 10,
  RUVO_ERR_VALUE_TOO_LONG = 11,
  RUVO_ERR_SET_PHYSICAL = 12,
  RUVO_ERR_OPEN = 13,
  RUVO_ERR_NO_ARB = 14,
  RUVO_ERR_NO_DATA = 16,
  RUVO_ERR_UNKNOWN_COMMAND = 18,
  RUVO_ERR_ABORTED = 19,
  RUVO_ERR_NO_MEMORY = 22,
  RUVO_ERR_TOO_MANY_ENTRIES = 24,
  RUVO_ERR_READ_TIMEOUT = 25,
  RUVO_ERR_WRITE_TIMEOUT = 26,
};

struct _ARB;
typedef void(WINAPI* RUVO_CALLBACK)(struct _ARB* arb);

// The 32-byte header every form begins with. The callback is a native
// pointer; the reserved bytes after it fill the header to 32.
typedef struct _ARB {
  DWORD Link;  // reserved, 0
  DWORD Reserved1;
  BYTE Command;
  BYTE Completion;
  BYTE Status;
  BYTE Unit;
  WORD Flags;
  WORD Size;
  RUVO_CALLBACK Callback;
  BYTE Reserved2[16 - sizeof(void*)];
} ARB, *PARB;
static_assert(sizeof(ARB) == 32);
static_assert(offsetof(ARB, Command) == 8 && offsetof(ARB, Completion) == 9 && offsetof(ARB, Status) == 10);
static_assert(offsetof(ARB, Unit) == 11 && offsetof(ARB, Flags) == 12 && offsetof(ARB, Size) == 14);
static_assert(offsetof(ARB, Callback) == 16);

typedef struct _ARB_EXECUTE {
  ARB Header;
  void* Command;        // a command buffer, or OrbexTransferElement[] with RUVO_EXEC_CMD_LIST
  DWORD CommandLength;  // bytes, or elements
  DWORD Written;
  WORD Response;
  void* Data;        // a buffer, or OrbexTransferElement[] with RUVO_EXEC_DATA_LIST
  DWORD DataLength;  // bytes, or elements
  DWORD Read;        // bytes copied, or elements filled
} ARB_EXECUTE;
static_assert(offsetof(ARB_EXECUTE, Command) == 32);

typedef struct _ARB_ABORT {
  ARB Header;
  ARB* Target;
} ARB_ABORT;

enum : DWORD {
  RUVO_PROPERTY_NAME_SIZE = 32,
  RUVO_PROPERTY_VALUE_SIZE = 128,
};
typedef struct _ARB_PHYSICAL {
  ARB Header;
  CHAR Name[RUVO_PROPERTY_NAME_SIZE];
  CHAR Value[RUVO_PROPERTY_VALUE_SIZE];
} ARB_PHYSICAL;
static_assert(sizeof(ARB_PHYSICAL) == 192 && offsetof(ARB_PHYSICAL, Name) == 32 && offsetof(ARB_PHYSICAL, Value) == 64);

// ---- Sessions ----
typedef void* ORBEX_HANDLE;

// The fax build's handle. (The scanner build's handle is the port handle.)
typedef struct _OrbexSession {
  ZYTRANS_HANDLE Port;
  WORD Unit;
  WORD LastResponse;
  BYTE SenseKey[8];
  BYTE Asc[8];
  BYTE Ascq[8];
} OrbexSession;
static_assert(offsetof(OrbexSession, Unit) == sizeof(void*));
static_assert(offsetof(OrbexSession, LastResponse) == sizeof(void*) + 2);
static_assert(offsetof(OrbexSession, SenseKey) == sizeof(void*) + 4);
static_assert(offsetof(OrbexSession, Asc) == sizeof(void*) + 12);
static_assert(offsetof(OrbexSession, Ascq) == sizeof(void*) + 20);

// Record of OrbexInterfaceInfo.
typedef struct _OrbexInterface {
  DWORD BusType;  // 1 "IEEE 1284", 2 "USB"
  DWORD PortNumber;
  DWORD HardwareCapability;
  DWORD EffectiveCapability;
} OrbexInterface;
static_assert(sizeof(OrbexInterface) == 16);

// ---- Function types of the exports (both builds unless named) ----
typedef WORD(WINAPI* PFN_OrbexInitialize)(void);
typedef WORD(WINAPI* PFN_OrbexShutdown)(void);
typedef WORD(WINAPI* PFN_OrbexOpen)(LPCSTR portName, WORD* deviceType, LPSTR modelName, ORBEX_HANDLE* handle,
                                    DWORD* flag);
typedef WORD(WINAPI* PFN_OrbexClose)(ORBEX_HANDLE handle);
// Fax build.
typedef WORD(WINAPI* PFN_OrbexFaxRegisterEvent)(ORBEX_HANDLE session, HANDLE clientEvent, WORD bufferSize,
                                                LPVOID buffer, DWORD* flag);
typedef WORD(WINAPI* PFN_OrbexFaxUnregisterEvent)(ORBEX_HANDLE session);
// Scanner build.
typedef WORD(WINAPI* PFN_OrbexScanRegisterEvent)(ZYTRANS_EVENT_HANDLE* event, HANDLE clientEvent, WORD bufferSize,
                                                 LPVOID buffer, LPCSTR portName, LPCSTR modelName, DWORD* flag);
typedef WORD(WINAPI* PFN_OrbexScanUnregisterEvent)(ZYTRANS_EVENT_HANDLE event, LPCSTR portName);
typedef WORD(WINAPI* PFN_OrbexResetDevice)(ORBEX_HANDLE handle);
typedef WORD(WINAPI* PFN_OrbexGetLastResponse)(ORBEX_HANDLE handle);
typedef WORD(WINAPI* PFN_OrbexGetLastError)(ORBEX_HANDLE handle, BYTE lunByte, BYTE* key, BYTE* asc, BYTE* ascq);
typedef WORD(WINAPI* PFN_OrbexInterfaceInfo)(ORBEX_HANDLE handle, OrbexInterface* info);
typedef WORD(WINAPI* PFN_RuvoInitializeARB)(ARB* arb, WORD size, BYTE command, BYTE unit);
typedef WORD(WINAPI* PFN_RuvoTerminateDevice)(ZYTRANS_HANDLE port, BYTE unit);

typedef WORD(WINAPI* PFN_OrbexChangeReceiveMode)(ORBEX_HANDLE h, BYTE mode);
typedef WORD(WINAPI* PFN_OrbexDeleteFile)(ORBEX_HANDLE h, WORD file);
typedef WORD(WINAPI* PFN_OrbexDeletePage)(ORBEX_HANDLE h, WORD file, WORD page);
typedef WORD(WINAPI* PFN_OrbexDesignateDocType)(ORBEX_HANDLE h, WORD type, BYTE colour, BYTE value);
typedef WORD(WINAPI* PFN_OrbexDesignatePageAttr)(ORBEX_HANDLE h, BYTE lun, WORD format, WORD hres, WORD vres, WORD d,
                                                 WORD height, WORD page);
typedef WORD(WINAPI* PFN_OrbexDetailedScan)(ORBEX_HANDLE h, BYTE mode);
typedef WORD(WINAPI* PFN_OrbexGetActivityId)(ORBEX_HANDLE h, WORD* id);
typedef WORD(WINAPI* PFN_OrbexGetActivityIdList)(ORBEX_HANDLE h, WORD* ids, WORD count, WORD* got, BYTE* status);
typedef WORD(WINAPI* PFN_OrbexGetActivityInfo)(ORBEX_HANDLE h, WORD activity, BYTE* records, WORD count, WORD* got,
                                               BYTE* status);
typedef WORD(WINAPI* PFN_OrbexGetErrorInfo)(ORBEX_HANDLE h, BYTE lun, BYTE* key, BYTE* asc, BYTE* ascq);
typedef WORD(WINAPI* PFN_OrbexGetFaxInfo)(ORBEX_HANDLE h, BYTE* country);   // fax build
typedef WORD(WINAPI* PFN_OrbexGetFaxInfoEx)(ORBEX_HANDLE h, BYTE* buffer);  // 76 bytes
typedef WORD(WINAPI* PFN_OrbexGetFileId)(ORBEX_HANDLE h, BYTE a, BYTE b, WORD* ids, WORD count, WORD* got,
                                         BYTE* status);
typedef WORD(WINAPI* PFN_OrbexGetFileInfo)(ORBEX_HANDLE h, WORD file, BYTE* a, WORD* b, BYTE* c, WORD* d, WORD* e,
                                           WORD* f, BYTE* g);
typedef WORD(WINAPI* PFN_OrbexGetPageInfo)(ORBEX_HANDLE h, WORD file, WORD page, WORD* a, WORD* b, WORD* c, WORD* d,
                                           WORD* e, DWORD* f);
typedef WORD(WINAPI* PFN_OrbexGetPollInfo)(ORBEX_HANDLE h, WORD id, WORD* a, BYTE* b, WORD* c, BYTE* d);
typedef WORD(WINAPI* PFN_OrbexGetPrinterStatus)(ORBEX_HANDLE h, BYTE* a, BYTE* b, WORD* values, WORD count, BYTE* c,
                                                BYTE* d, BYTE* e, BYTE* f, BYTE* g);
typedef WORD(WINAPI* PFN_OrbexGetPrintInfo)(ORBEX_HANDLE h, WORD* a, BYTE* b, BYTE* c, BYTE* d, WORD* e, WORD* f);
typedef WORD(WINAPI* PFN_OrbexGetReceiveInfo)(ORBEX_HANDLE h, WORD* a, BYTE* b, WORD* c, BYTE* d, WORD* e);
typedef WORD(WINAPI* PFN_OrbexGetScannerStatus)(ORBEX_HANDLE h, BYTE* state, BYTE* feeder, WORD* pages, BYTE* unit,
                                                WORD* sheets);
typedef WORD(WINAPI* PFN_OrbexGetSendInfo)(ORBEX_HANDLE h, WORD activity, WORD* state, WORD* value);
typedef WORD(WINAPI* PFN_OrbexGetCommandRequest)(ORBEX_HANDLE h, DWORD* pair);  // two values
typedef WORD(WINAPI* PFN_OrbexInquireMemoryCondition)(ORBEX_HANDLE h, BYTE lun, BYTE partition, DWORD* total,
                                                      DWORD* free, BYTE* c, WORD d, BYTE e);
typedef WORD(WINAPI* PFN_OrbexPoll)(ORBEX_HANDLE h, WORD form, const BYTE* record, BYTE a, DWORD b, BYTE c);
typedef WORD(WINAPI* PFN_OrbexPrintFromHost)(ORBEX_HANDLE h, BYTE a, WORD b, BYTE c, BYTE d);
typedef WORD(WINAPI* PFN_OrbexQueueOp)(ORBEX_HANDLE h, BYTE queue);  // Open, Close, Delete, Start, End
typedef WORD(WINAPI* PFN_OrbexQueueGet)(ORBEX_HANDLE h, BYTE queue, BYTE* buffer, WORD size, WORD* length, WORD* value,
                                        BYTE* status, BYTE* attention);
typedef WORD(WINAPI* PFN_OrbexQueueSet)(ORBEX_HANDLE h, BYTE queue, const BYTE* data, WORD length);
typedef WORD(WINAPI* PFN_OrbexRequestImageData)(ORBEX_HANDLE h, BYTE lun, BYTE* buffer, WORD size, BYTE* status,
                                                WORD* length, WORD block);
typedef WORD(WINAPI* PFN_OrbexSendFromHost)(ORBEX_HANDLE h, WORD form, const BYTE* record, WORD a, BYTE b, BYTE c);
typedef WORD(WINAPI* PFN_OrbexSetMemoryPartition)(ORBEX_HANDLE h, BYTE partition, DWORD size);
typedef WORD(WINAPI* PFN_OrbexSetScannerUnit)(ORBEX_HANDLE h, BYTE a, BYTE b, BYTE c, WORD d);
typedef WORD(WINAPI* PFN_OrbexSetScanningWindow)(ORBEX_HANDLE h, BYTE* buffer);  // 56 bytes
typedef WORD(WINAPI* PFN_OrbexSpecifyUploadAttr)(ORBEX_HANDLE h, BYTE lun, WORD a, WORD b, WORD c, WORD d, WORD unused,
                                                 WORD page);
typedef WORD(WINAPI* PFN_OrbexStop)(ORBEX_HANDLE h, BYTE lun, BYTE a, WORD activity);
typedef WORD(WINAPI* PFN_OrbexSwitchCmdSet)(ORBEX_HANDLE h, WORD set);
typedef WORD(WINAPI* PFN_OrbexTransferImageData)(ORBEX_HANDLE h, BYTE lun, BYTE flags, const BYTE* data, WORD length,
                                                 WORD block);
typedef WORD(WINAPI* PFN_OrbexTransferSystemData)(ORBEX_HANDLE h, const BYTE* data, WORD length, BYTE flag);
typedef WORD(WINAPI* PFN_OrbexRequestSystemData)(ORBEX_HANDLE h, BYTE* buffer, WORD size, WORD* length, BYTE* status);
typedef WORD(WINAPI* PFN_OrbexUploadPage)(ORBEX_HANDLE h, BYTE lun, WORD a, WORD b, BYTE c, DWORD d, BYTE e, BYTE f);
typedef WORD(WINAPI* PFN_OrbexWriteData)(ORBEX_HANDLE h, WORD value);
typedef WORD(WINAPI* PFN_OrbexReadData)(ORBEX_HANDLE h, LPCSTR text, WORD length);
typedef WORD(WINAPI* PFN_OrbexDesignateDial)(ORBEX_HANDLE h, const BYTE* record);  // 131 bytes
typedef WORD(WINAPI* PFN_OrbexHangup)(ORBEX_HANDLE h);
typedef WORD(WINAPI* PFN_OrbexSetUserClock)(ORBEX_HANDLE h, LPCSTR clock);  // scanner build; 14 characters

// ---- Result codes for the device objects (command core library) ----
// Traces the text of a nonzero ORBERR code (device-object category 0x04).
void OrbErrTrace(WORD code);
// The MFDERR code of an ORBERR code; traces the failure with the command's
// name when the code is not 0 and a name is given.
WORD OrbErrToMfdErr(WORD code, LPCSTR commandName);
// Writes the name of an MFDERR code, or "MFDERR <n>", into the buffer.
enum : DWORD { MFDERR_NAME_SIZE = 40 };
void MfdErrName(WORD code, LPSTR buffer, DWORD size);
