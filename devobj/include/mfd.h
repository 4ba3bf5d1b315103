// The device objects (scandev, the scanner build, and faxdev, the fax build):
// result codes, device functions, parameter and attribute ids, data-format
// bits, the job status record, the device-event buffer, the event mailslot
// record and its names, and the function types of the exports for callers
// that bind them by name.
#pragma once

#include <cstddef>

// MFDERR, the results of every device-object call (0 = success): the command
// set owns them, and they are reached from beside this header, so that every
// caller of the device objects finds them on the path it already has.
#include "../../cmdset/include/mfderr.h"
#include "win/types.h"

// ---- Device functions of MfdOpenDev ----
enum : WORD {
  DEVFUNC_SCAN = 3,        // scanner build: scan client
  DEVFUNC_FAX_SEND = 4,    // fax build: send client
  DEVFUNC_FAX_MANAGE = 6,  // fax build: device management client
  DEVFUNC_SCAN_JOB = 11,   // scanner build: scan job of an acquisition in the WIA service
};

// ---- Device types as the open reports them ----
enum : WORD {
  DEVICE_NONE = 0,
  DEVICE_UNKNOWN = 1,
  DEVICE_QD250 = 28,  // model B
  DEVICE_QD210 = 29,  // model A
};

// ---- Parameter ids (MfdSetParam, MfdGetParam) ----
enum : WORD {
  ZYARMID_DATA_FMT = 20,
  ZYARMID_SCAN_CONTRAST = 303,
  ZYARMID_SCAN_INITIAL_X = 304,
  ZYARMID_SCAN_INITIAL_Y = 305,
  ZYARMID_SCAN_ADF_STATUS = 308,
  ZYARMID_SCAN_UNIT_TYPE = 309,
  ZYARMID_DEVSCAN_PAGE_RESOLUTION_H = 400,
  ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_WIDTH = 402,  // traced as "Width"
  ZYARMID_DEVSCAN_BRIGHTNESS = 404,
  ZYARMID_DEVSCAN_AUTO_ADJUST = 406,
  ZYARMID_DEVSCAN_PAGE_RESOLUTION_V = 407,
  ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_HEIGHT = 408,  // traced as "Height"
  ZYARMID_DEVICE_TYPE = 601,
  // The fax build's.
  ZYARMID_FAX_LAST_PAGE = 40,
  ZYARMID_FAX_RESOLUTION = 100,
  ZYARMID_FAX_RESERVED_101 = 101,
  ZYARMID_FAX_TX_FORMAT = 103,
  ZYARMID_FAX_FORMATS = 104,
  ZYARMID_FAX_PAGE_HEIGHT = 107,
  ZYARMID_FAX_PHONE_NO = 200,  // 120 bytes
  ZYARMID_FAX_CONN_ID = 201,   // 30 bytes
  ZYARMID_FAX_START_TIME = 202,
  ZYARMID_FAX_USAGE_TIME = 203,
  ZYARMID_FAX_SUB_ADDRESS = 205,
  ZYARMID_FAX_RESERVED_207 = 207,
  ZYARMID_FAX_USE_PREFIX = 208,
  ZYARMID_FAX_PASSWORD = 209,
  ZYARMID_FAX_SUCCESS = 210,
  ZYARMID_FAX_COUNTRYCODE = 211,
  ZYARMID_FAX_FIXEDPAGES = 1327,
  ZYARMID_FAX_ACTIVITY_ID = 1810,
  // The management client's settings upload: the device's settings are read
  // into the device object (no value is passed).
  ZYAID_UPLOAD_DEVICESETTING = 1820,
  // Parameter 11046 reads the attribute ZYAID_RSC_COUNTRY_ID.
};

// Fax resolutions (parameter 100) and colour types (chosen by parameter 20).
enum : DWORD { FAX_RES_STANDARD = 0, FAX_RES_FINE = 1 };
enum : DWORD { FAX_COLOR_BW = 1, FAX_COLOR_JPEG_LAB = 16, FAX_DATA_FMT_COLOUR = 4 };
// Send statuses: bytes 4-7 of ZYAID_RSC_DEV_STATUS_0; its bytes 0-3 hold 8
// while the device is busy.
enum : DWORD {
  STATUS_IDLE = 0,
  STATUS_STARTING = 1,
  STATUS_SUCCESS = 3,
  STATUS_FAILURE = 4,
  STATUS_TX_WAIT_CONNECT = 10,
  STATUS_TX_REDIAL = 11,
  DEV_STATUS_BUSY = 8,
};
enum : DWORD { MFD_DEV_STATUS_SIZE = 76 };
// ZYAID_FUNCTION_BUSY: the functions in use.
enum : DWORD { FUNCTION_BUSY_FAX_SEND = 4 };

// Scanner units (parameter 309).
enum : DWORD { SCAN_UNIT_FLATBED = 1, SCAN_UNIT_ADF = 2 };
// Colour types (parameter 20 of the scanner build).
enum : DWORD { SCAN_COLOR_BW = 1, SCAN_COLOR_GREY = 2, SCAN_COLOR_RGB = 3 };

// ---- Attribute ids (ZYAID) of the attribute store ----
enum : WORD {
  ZYAID_FUNCTION_BUSY = 1033,  // fax build's store only
  ZYAID_DEV_ERR_FLAGS = 1036,
  ZYAID_DEVICE_TYPE = 1045,
  ZYAID_1047 = 1047,  // 64 bytes, unused by the scanner build
  ZYAID_FAX_1325 = 1325,
  ZYAID_FAX_1326 = 1326,
  ZYAID_FAX_FIXEDPAGES = 1327,
  ZYAID_FAX_1328 = 1328,
  ZYAID_FAX_1331 = 1331,
  ZYAID_SCAN_PAGE_COUNT = 1409,
  ZYAID_1500 = 1500,
  ZYAID_1501 = 1501,
  ZYAID_ONLINE_STATUS = 1800,
  ZYAID_MODEL_NAME = 1801,
  ZYAID_PORT_NAME = 1802,
  ZYAID_FAX_1811 = 1811,
  ZYAID_SCANNER_STATE = 6501,
  ZYAID_SCANNER_STATE_CODE = 6502,
  ZYAID_ADF_STATUS = 6503,
  ZYAID_10009 = 10009,
  ZYAID_10013 = 10013,
  ZYAID_10027 = 10027,
  ZYAID_RSC_COUNTRY_ID = 11046,
  ZYAID_11152 = 11152,
  ZYAID_RSC_DEV_STATUS_0 = 11153,
  ZYAID_11154 = 11154,
};

// ADF status values (attribute 6503, parameters 308 and 6503).
enum : DWORD {
  ADF_UNINITIALIZED = 0,
  ADF_NO_DOCUMENT = 1,
  ADF_DOCUMENT_READY = 2,
  ADF_IN_USE = 3,
  ADF_PAPER_JAM = 4,
  ADF_DOOR_OPEN = 5,
  ADF_TOO_LONG = 6,
  ADF_GENERAL_ERROR = 7,
};

// Device error flags (attribute 1036).
enum : DWORD {
  DEVERR_PAPER_JAM = 0x01,
  DEVERR_OUT_OF_INK = 0x04,
  DEVERR_CARTRIDGE_MISSING = 0x08,
  DEVERR_SCAN_PAPER_JAM = 0x10,
  DEVERR_ADF_OPEN = 0x20,
  DEVERR_OUT_OF_PAPER = 0x40,
  DEVERR_SCAN_BUTTON = 0x80,
  DEVERR_SCAN_TOO_LONG = 0x100,
};

// ---- Data-format bits (DEV_DFMT) ----
enum : DWORD {
  DEV_DFMT_TIFF = 0x1,
  DEV_DFMT_MH = 0x2,
  DEV_DFMT_MR = 0x4,
  DEV_DFMT_MMR = 0x8,
  DEV_DFMT_VOREL_TYPE_1 = 0x10,
  DEV_DFMT_VOREL_TYPE_2 = 0x20,
  DEV_DFMT_RASTER = 0x40,
  DEV_DFMT_LRI = 0x80,
  DEV_DFMT_ANNOTATION = 0x100,
  DEV_DFMT_IMPORT_TIFF = 0x200,
  DEV_DFMT_GRAYSCALE_RAW = 0x400,
  DEV_DFMT_GRAYSCALE_DPCM = 0x800,
  DEV_DFMT_ALL = 0x1000,
  DEV_DFMT_IMAGE_DC = 0x2000,
  DEV_DFMT_RGB24_RAW = 0x4000,
  DEV_DFMT_JPEG = 0x10000,
  DEV_DFMT_BMP = 0x20000,
  DEV_DFMT_FPX = 0x40000,
  DEV_DFMT_PCX = 0x80000,
  DEV_DFMT_JPEG_LAB = 0x100000,
  DEV_DFMT_JPEG_UNFIXED = 0x200000,
  DEV_DFMT_JPEG_LAB_UNFIXED = 0x400000,
};

// ---- Job status (MfdQueryStatus id 1001) ----
enum : WORD { MFD_STATUS_JOB = 1001 };
enum : WORD { MFD_JOB_PENDING = 1, MFD_JOB_COMPLETE = 2, MFD_JOB_FAILURE = 3 };

typedef struct _MfdJobStatus {
  WORD JobStatus;
  WORD JobError;  // MFDERR
  DWORD Reserved;
} MfdJobStatus;
static_assert(sizeof(MfdJobStatus) == 8 && offsetof(MfdJobStatus, JobError) == 2);

// ---- Device events ----
// The 16 bytes the transport writes for a device event: "OFFLINE" in bytes
// 0-6 when the device went away, else byte 5 bit 0x08 date and time asked
// for, byte 6 bit 0x08 scanner state changed, byte 7 bit 0x10 scan button.
enum : DWORD { MFD_EVENT_DATA_SIZE = 16 };
typedef struct _EventData {
  BYTE Bytes[MFD_EVENT_DATA_SIZE];
} EventData;
static_assert(sizeof(EventData) == 16);
enum : BYTE {
  EVENT_BYTE5_CLOCK = 0x08,
  EVENT_BYTE6_STATUS = 0x08,
  EVENT_BYTE7_BUTTON = 0x10,
};

// One record of an event mailslot.
typedef struct _MailslotEventData {
  DWORD EventType;
  DWORD Flags;  // the writer's device type, 0 when it has none
} MailslotEventData;
static_assert(sizeof(MailslotEventData) == 8 && offsetof(MailslotEventData, Flags) == 4);

enum : DWORD {
  MAILSLOT_EVENT_SCAN_WAKEUP = 0,
  MAILSLOT_EVENT_SCAN_BUTTON = 3,
  MAILSLOT_EVENT_FAX_WAKEUP = 6,
  MAILSLOT_EVENT_OFFLINE = 7,
  MAILSLOT_EVENT_RELEASE = 10,
};

// Mailslot names: the %s is the device name with every blank replaced by a
// backslash.
#define MFD_SCAN_MAILSLOT_FORMAT "\\\\.\\mailslot\\Scanner\\%s"
#define MFD_FAX_MAILSLOT_FORMAT "\\\\.\\mailslot\\FaxEvent\\%s"

// ---- Exports ----
typedef void* MfdHandle;
typedef void(WINAPI* MFD_EVENT_CALLBACK)(LPVOID context, DWORD eventType, DWORD flags);

enum : WORD {
  MFDORD_Initialize = 110,
  MFDORD_Shutdown = 120,
  MFDORD_OpenDev = 130,
  MFDORD_CloseDev = 140,
  MFDORD_QueryDevCap = 150,
  MFDORD_SetDevCap = 160,
  MFDORD_QueryStatus = 170,
  MFDORD_SetParam = 180,
  MFDORD_GetParam = 190,
  MFDORD_StartPage = 200,
  MFDORD_EndPage = 210,
  MFDORD_TransferData = 220,
  MFDORD_AbortJob = 230,
  MFDORD_EventFunc = 240,       // scanner build
  MFDORD_GetCountryCode = 240,  // fax build
};

typedef WORD(WINAPI* PFN_MfdInitialize)(void);
typedef WORD(WINAPI* PFN_MfdShutdown)(void);
typedef WORD(WINAPI* PFN_MfdOpenDev)(LPCSTR portName, WORD devFunction, MfdHandle* handle, WORD* deviceType,
                                     LPSTR modelName, DWORD* flag);
typedef WORD(WINAPI* PFN_MfdCloseDev)(MfdHandle handle, WORD closeArgument);
typedef WORD(WINAPI* PFN_MfdQueryDevCap)(MfdHandle handle, DWORD a, DWORD b, DWORD c, DWORD d);
typedef WORD(WINAPI* PFN_MfdSetDevCap)(MfdHandle handle, DWORD a, DWORD b, DWORD c);
typedef WORD(WINAPI* PFN_MfdQueryStatus)(MfdHandle handle, WORD id, LPVOID buffer, WORD size, WORD* length);
typedef WORD(WINAPI* PFN_MfdSetParam)(MfdHandle handle, WORD id, LPVOID value, DWORD reserved);
typedef WORD(WINAPI* PFN_MfdGetParam)(MfdHandle handle, WORD id, DWORD* value1, DWORD* value2);
typedef WORD(WINAPI* PFN_MfdStartPage)(MfdHandle handle);
typedef WORD(WINAPI* PFN_MfdEndPage)(MfdHandle handle);
typedef WORD(WINAPI* PFN_MfdTransferData)(MfdHandle handle, LPVOID ring);
typedef WORD(WINAPI* PFN_MfdAbortJob)(MfdHandle handle);
typedef WORD(WINAPI* PFN_MfdEventFunc)(MfdHandle handle, WORD function, MFD_EVENT_CALLBACK callback, LPVOID context);
typedef WORD(WINAPI* PFN_MfdGetCountryCode)(MfdHandle handle, DWORD* code);
