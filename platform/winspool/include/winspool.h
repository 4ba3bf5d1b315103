// The spooler's interface of the layer (winspool.drv): printers and their
// data, drivers, forms, jobs, ports and monitors, print processors and the
// default printer, and the port-monitor library interface. The store lives
// in the root's registry under
// HKLM\SYSTEM\CurrentControlSet\Control\Print: Printers\<name> (with
// PrinterDriverData), Environments\<environment>\Drivers\Version-<n>\<driver>,
// Environments\<environment>\Print Processors\<name>, Monitors\<monitor>
// (value "Driver", the monitor library, and a subkey "Ports" whose subkeys
// are the monitor's ports) and Forms.
#pragma once

#include "win/registry.h"
#include "win/types.h"

#ifndef TL_COMMTIMEOUTS_DEFINED
#define TL_COMMTIMEOUTS_DEFINED
// The guard lets another header define the same record first. By the platform's serial-port rule,
// a total timeout is multiplier times byte count plus constant, in milliseconds: multiplier 2,
// constant 500 and 100 bytes give 700.
typedef struct _COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;
static_assert(sizeof(COMMTIMEOUTS) == 20);
#endif

// The Level argument of an enumeration names the record type and travels apart from the buffer, so
// a reader must cast to the record of the level it asked for. Nothing in the bytes tells the
// levels apart.
typedef struct _PORT_INFO_1A {
  LPSTR pName;
} PORT_INFO_1A, *PPORT_INFO_1A, *LPPORT_INFO_1A;

typedef struct _PORT_INFO_2A {
  LPSTR pPortName;
  LPSTR pMonitorName;
  LPSTR pDescription;
  // A mask of the PORT_TYPE_ bits below, not one of several kinds: a port that both writes and
  // reads has 0x0003. Test single bits instead of comparing the whole value.
  DWORD fPortType;
  DWORD Reserved;
} PORT_INFO_2A, *PPORT_INFO_2A, *LPPORT_INFO_2A;

typedef struct _MONITOR_INFO_1A {
  LPSTR pName;
} MONITOR_INFO_1A, *PMONITOR_INFO_1A, *LPMONITOR_INFO_1A;

typedef struct _MONITOR_INFO_2A {
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDLLName;
} MONITOR_INFO_2A, *PMONITOR_INFO_2A, *LPMONITOR_INFO_2A;

#define PORT_TYPE_WRITE 0x0001
#define PORT_TYPE_READ 0x0002
#define PORT_TYPE_REDIRECTED 0x0004
#define PORT_TYPE_NET_ATTACHED 0x0008

// The type stays incomplete here, so code that includes this header can pass the pointer on but
// can neither read the members nor take the size.
typedef struct _MONITORREG MONITORREG, *PMONITORREG;

// What the spooler side hands to a PFN_InitializePrintMonitor2 entry. The members cross a binary
// boundary to a separately built library, so their order and widths are fixed.
typedef struct _MONITORINIT {
  DWORD cbSize;
  HANDLE hSpooler;
  HKEY hckRegistryRoot;
  PMONITORREG pMonitorReg;
  BOOL bLocal;
  LPCWSTR pszServerName;
} MONITORINIT, *PMONITORINIT;

// The function table that PFN_InitializePrintMonitor2 returns. A monitor and its caller find each
// function by its offset, so inserting, removing or reordering a member makes one side call the
// wrong function. WINAPI matters as much: on x86 it decides who pops the arguments, and a mismatch
// corrupts the stack.
typedef struct _MONITOR2 {
  DWORD cbSize;
  // Functions that act on the monitor as a whole take the handle that the initializer gave out
  // through phMonitor. Those that act on an open port take the hPort that an open function stored
  // in pHandle. Both are plain HANDLEs, so the compiler does not catch a mix-up.
  BOOL(WINAPI* pfnEnumPorts)
  (HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
  BOOL(WINAPI* pfnOpenPort)(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
  // This form also receives another monitor's handle and table, so a monitor stacked on a port
  // monitor can pass its calls down to it.
  BOOL(WINAPI* pfnOpenPortEx)
  (HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
   struct _MONITOR2* pMonitor2);
  BOOL(WINAPI* pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
  // Success and the byte count are separate answers: pcbWritten can be below cbBuf, and the caller
  // then has to send the rest from that offset.
  BOOL(WINAPI* pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
  BOOL(WINAPI* pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
  BOOL(WINAPI* pfnEndDocPort)(HANDLE hPort);
  BOOL(WINAPI* pfnClosePort)(HANDLE hPort);
  BOOL(WINAPI* pfnAddPort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
  BOOL(WINAPI* pfnAddPortEx)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
  BOOL(WINAPI* pfnConfigurePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL(WINAPI* pfnDeletePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  // ControlID takes the MONCTL_ codes below. The buffers are typed as text but sized in bytes and
  // may carry a binary record, such as MONCTL_EVENT_REGISTRATION, so they must not be measured by
  // searching for a terminator.
  BOOL(WINAPI* pfnGetPrinterDataFromPort)
  (HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer, DWORD cbInBuffer, LPWSTR lpOutBuffer,
   DWORD cbOutBuffer, LPDWORD lpcbReturned);
  BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
  BOOL(WINAPI* pfnXcvOpenPort)(HANDLE hMonitor, LPCWSTR pszObject, DWORD GrantedAccess, PHANDLE phXcv);
  // The result is an error code, unlike the BOOL of most slots: zero is success, and testing it
  // like a BOOL turns the meaning round.
  DWORD(WINAPI* pfnXcvDataPort)
  (HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData, DWORD cbOutputData,
   PDWORD pcbOutputNeeded);
  BOOL(WINAPI* pfnXcvClosePort)(HANDLE hXcv);
  VOID(WINAPI* pfnShutdown)(HANDLE hMonitor);
  DWORD(WINAPI* pfnSendRecvBidiDataFromPort)
  (HANDLE hPort, DWORD dwAccessBit, LPCWSTR pAction, PVOID pReqData, PVOID* ppResData);
} MONITOR2, *LPMONITOR2, *PMONITOR2;

// The Windows 9x function table: thirteen functions with ANSI names.
typedef struct _MONITOR {
  // No monitor handle is passed in this table, so a library cannot tell two instances of itself
  // apart by the arguments. The table is not a prefix of MONITOR2 either: that one starts with
  // cbSize and has pfnAddPortEx after pfnAddPort, which makes pfnConfigurePort the tenth function
  // here and the eleventh there. Casting one table to the other calls wrong functions.
  BOOL(WINAPI* pfnEnumPorts)
  (LPSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
  BOOL(WINAPI* pfnOpenPort)(LPSTR pName, PHANDLE pHandle);
  BOOL(WINAPI* pfnOpenPortEx)(LPSTR pPortName, LPSTR pPrinterName, PHANDLE pHandle, struct _MONITOR* pMonitor);
  BOOL(WINAPI* pfnStartDocPort)(HANDLE hPort, LPSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
  BOOL(WINAPI* pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
  BOOL(WINAPI* pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
  BOOL(WINAPI* pfnEndDocPort)(HANDLE hPort);
  BOOL(WINAPI* pfnClosePort)(HANDLE hPort);
  BOOL(WINAPI* pfnAddPort)(LPSTR pName, HWND hWnd, LPSTR pMonitorName);
  BOOL(WINAPI* pfnConfigurePort)(LPSTR pName, HWND hWnd, LPSTR pPortName);
  BOOL(WINAPI* pfnDeletePort)(LPSTR pName, HWND hWnd, LPSTR pPortName);
  BOOL(WINAPI* pfnGetPrinterDataFromPort)
  (HANDLE hPort, DWORD ControlID, LPSTR pValueName, LPSTR lpInBuffer, DWORD cbInBuffer, LPSTR lpOutBuffer,
   DWORD cbOutBuffer, LPDWORD lpcbReturned);
  BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
} MONITOR, *LPMONITOR;

// MONITOR has no size member of its own, so the size travels in front of it. The caller owns this
// record and passes it to PFN_InitializeMonitorEx, whereas a MONITOR2 comes back as a pointer from
// the library.
typedef struct _MONITOREX {
  DWORD dwMonitorSize;
  MONITOR Monitor;
} MONITOREX, *LPMONITOREX;

// The type to cast the library's looked-up export to before calling it. A null result means
// failure. The returned table's pointers lead into the library, so it must stay loaded as long as
// any of them may be called.
typedef LPMONITOR2(WINAPI* PFN_InitializePrintMonitor2)(PMONITORINIT pMonitorInit, PHANDLE phMonitor);
typedef BOOL(WINAPI* PFN_InitializeMonitorEx)(LPSTR pRegistryRoot, LPMONITOREX pMonitor);
typedef VOID(WINAPI* PFN_ShutdownPortMonitor)(HANDLE hMonitor);

extern "C" {
// Meant for two calls: the first with no buffer fails with ERROR_INSUFFICIENT_BUFFER and stores
// the byte size in pcbNeeded, the second fills a buffer of that size. pcReturned counts records,
// not bytes.
BOOL WINAPI EnumPortsA(LPSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
BOOL WINAPI EnumMonitorsA(LPSTR pName, DWORD Level, LPBYTE pMonitors, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned);
}

// The plain names stand for the ANSI forms whether or not UNICODE is defined, so wide callers must
// write the W suffix where a W form exists. Being macros, they also rename any other identifier
// spelled the same after this header.
#define EnumPorts EnumPortsA
#define EnumMonitors EnumMonitorsA
#define PORT_INFO_2 PORT_INFO_2A
#define MONITOR_INFO_2 MONITOR_INFO_2A

// Control codes of the device's port monitor (GetPrinterDataFromPort).
enum : DWORD {
  // The values are part of the interface with the monitor library and must not be renumbered. The
  // DWORD base type lets them pass as ControlID without a cast.
  MONCTL_RESET = 7,
  MONCTL_DEVICE_ID = 17,
  MONCTL_TRANSFER = 249,
  MONCTL_REGISTER_EVENT = 252,
  MONCTL_UNREGISTER_EVENT = 253,
};

// Input of MONCTL_REGISTER_EVENT: the client's event, the size of its
// buffer and the buffer, which the monitor fills before it sets the event.
typedef struct _MONCTL_EVENT_REGISTRATION {
  DWORD ClientEvent;  // a handle number of the caller's process
  DWORD BufferSize;
  LPVOID Buffer;
} MONCTL_EVENT_REGISTRATION;
// Two 4-byte members precede the pointer, so it starts at 4 + 4 = 8. Widening ClientEvent to a
// HANDLE could move it and break the layout shared with the monitor.
static_assert(offsetof(MONCTL_EVENT_REGISTRATION, Buffer) == 8);

// ---- device modes ----
#ifndef TL_DEVMODE_DEFINED
#define TL_DEVMODE_DEFINED
// Both lengths count characters, terminator included, so a name holds at most 31 characters. The
// array takes 64 bytes in the wide record and 32 in the ANSI one.
#define CCHDEVICENAME 32
#define CCHFORMNAME 32
// A device mode: the printer part of the record, then the display fields,
// which printers leave zero. dmSize counts the public part, dmDriverExtra the
// driver's private bytes that follow it.
typedef struct _devicemodeW {
  WCHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  // The driver's private bytes start at the record's address plus dmSize, not plus sizeof, because
  // a record may declare another public size. The whole takes dmSize + dmDriverExtra bytes: 220
  // and 100 make 320. Check that sum against the buffer before copying or following the record.
  WORD dmSize;
  WORD dmDriverExtra;
  // A mask of the DM_ bits below, telling which members carry a setting. A member whose bit is
  // clear is to be ignored, whatever it holds; orientation and copies together give 0x101.
  DWORD dmFields;
  short dmOrientation;
  short dmPaperSize;
  // Length and width are in tenths of a millimetre, so A4 is 2970 by 2100.
  short dmPaperLength;
  short dmPaperWidth;
  short dmScale;
  short dmCopies;
  short dmDefaultSource;
  // Signed for a reason: negative values name a quality level, while a positive one is a
  // resolution in dots per inch, with dmYResolution then giving the vertical one.
  short dmPrintQuality;
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  WCHAR dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmNup;  // dmDisplayFlags for displays
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
} DEVMODEW, *PDEVMODEW, *LPDEVMODEW;
// Thirteen DWORDs follow offset 168, and 168 + 52 = 220. Programs and drivers built elsewhere
// share these bytes, so a changed size must stop the build.
static_assert(sizeof(DEVMODEW) == 220);
// The name takes 64 bytes and the four WORDs 8, which puts dmFields at 72; its 4 bytes and
// dmOrientation's 2 put dmPaperSize at 78.
static_assert(offsetof(DEVMODEW, dmFields) == 72 && offsetof(DEVMODEW, dmPaperSize) == 78);
static_assert(offsetof(DEVMODEW, dmFormName) == 102 && offsetof(DEVMODEW, dmBitsPerPel) == 168);

// Same members as the wide record, but the two names are bytes, which saves 2 times 32: 220 - 64 =
// 156. Converting between the forms therefore means setting dmSize anew and moving the private
// bytes, not only translating the names.
typedef struct _devicemodeA {
  BYTE dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  short dmOrientation;
  short dmPaperSize;
  short dmPaperLength;
  short dmPaperWidth;
  short dmScale;
  short dmCopies;
  short dmDefaultSource;
  short dmPrintQuality;
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  BYTE dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmNup;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
} DEVMODEA, *PDEVMODEA, *LPDEVMODEA;
static_assert(sizeof(DEVMODEA) == 156);
// 32 bytes of name, 8 of WORDs, 4 of dmFields and thirteen shorts make 32 + 8 + 4 + 26 = 70.
static_assert(offsetof(DEVMODEA, dmFormName) == 70);

#define DM_ORIENTATION 0x00000001L
#define DM_PAPERSIZE 0x00000002L
#define DM_PAPERLENGTH 0x00000004L
#define DM_PAPERWIDTH 0x00000008L
#define DM_SCALE 0x00000010L
#define DM_COPIES 0x00000100L
#define DM_DEFAULTSOURCE 0x00000200L
#define DM_PRINTQUALITY 0x00000400L
#define DM_COLOR 0x00000800L
#define DM_DUPLEX 0x00001000L
#define DM_YRESOLUTION 0x00002000L
#define DM_COLLATE 0x00008000L
#define DM_FORMNAME 0x00010000L
// Despite the prefix this is no dmFields bit; it is the value for dmSpecVersion.
#define DM_SPECVERSION 0x0401
#endif

// ---- printers ----
typedef struct _PRINTER_DEFAULTSA {
  LPSTR pDatatype;
  LPDEVMODEA pDevMode;
  // The rights wanted on the handle, built from the access masks below; they are asked for at
  // opening, not at each later call.
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSA, *PPRINTER_DEFAULTSA, *LPPRINTER_DEFAULTSA;
typedef struct _PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSW, *PPRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

typedef struct _PRINTER_INFO_1A {
  DWORD Flags;
  LPSTR pDescription;
  LPSTR pName;
  LPSTR pComment;
} PRINTER_INFO_1A, *PPRINTER_INFO_1A, *LPPRINTER_INFO_1A;
// Each W record matches its A twin member for member, and only the text behind the pointers
// differs. The texts share the answer's buffer, so a size asked for through one form must not be
// used for the other.
typedef struct _PRINTER_INFO_1W {
  DWORD Flags;
  LPWSTR pDescription;
  LPWSTR pName;
  LPWSTR pComment;
} PRINTER_INFO_1W, *PPRINTER_INFO_1W, *LPPRINTER_INFO_1W;

typedef struct _PRINTER_INFO_2A {
  LPSTR pServerName;
  LPSTR pPrinterName;
  LPSTR pShareName;
  LPSTR pPortName;
  LPSTR pDriverName;
  LPSTR pComment;
  LPSTR pLocation;
  LPDEVMODEA pDevMode;
  LPSTR pSepFile;
  LPSTR pPrintProcessor;
  LPSTR pDatatype;
  LPSTR pParameters;
  PVOID pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  // Minutes after midnight UTC, as is UntilTime: 08:30 is 510.
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2A, *PPRINTER_INFO_2A, *LPPRINTER_INFO_2A;
// The text and device mode pointers lead into the same buffer that the call filled. A copy of this
// record is good only while that buffer lives, and moving the bytes elsewhere leaves the pointers
// aimed at the old place.
typedef struct _PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  LPDEVMODEW pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  PVOID pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;

// The printer name comes first here and the server name second, the reverse of level 2, so a
// positional initializer cannot be carried over between the levels.
typedef struct _PRINTER_INFO_4A {
  LPSTR pPrinterName;
  LPSTR pServerName;
  DWORD Attributes;
} PRINTER_INFO_4A, *PPRINTER_INFO_4A, *LPPRINTER_INFO_4A;
typedef struct _PRINTER_INFO_4W {
  LPWSTR pPrinterName;
  LPWSTR pServerName;
  DWORD Attributes;
} PRINTER_INFO_4W, *PPRINTER_INFO_4W, *LPPRINTER_INFO_4W;

typedef struct _PRINTER_INFO_5A {
  LPSTR pPrinterName;
  LPSTR pPortName;
  DWORD Attributes;
  DWORD DeviceNotSelectedTimeout;
  DWORD TransmissionRetryTimeout;
} PRINTER_INFO_5A, *PPRINTER_INFO_5A, *LPPRINTER_INFO_5A;
typedef struct _PRINTER_INFO_5W {
  LPWSTR pPrinterName;
  LPWSTR pPortName;
  DWORD Attributes;
  DWORD DeviceNotSelectedTimeout;
  DWORD TransmissionRetryTimeout;
} PRINTER_INFO_5W, *PPRINTER_INFO_5W, *LPPRINTER_INFO_5W;

// Stored attributes can hold bits that have no name here, so test with a mask and keep the unknown
// bits when writing a value back.
#define PRINTER_ATTRIBUTE_QUEUED 0x00000001
#define PRINTER_ATTRIBUTE_DIRECT 0x00000002
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004
#define PRINTER_ATTRIBUTE_SHARED 0x00000008
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010
#define PRINTER_ATTRIBUTE_HIDDEN 0x00000020
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040
#define PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS 0x00000100
#define PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST 0x00000200
#define PRINTER_ATTRIBUTE_RAW_ONLY 0x00001000

#define PRINTER_STATUS_PAUSED 0x00000001
#define PRINTER_STATUS_ERROR 0x00000002
#define PRINTER_STATUS_PENDING_DELETION 0x00000004
#define PRINTER_STATUS_PRINTING 0x00000400

#define PRINTER_ENUM_DEFAULT 0x00000001
#define PRINTER_ENUM_LOCAL 0x00000002
#define PRINTER_ENUM_CONNECTIONS 0x00000004
#define PRINTER_ENUM_NAME 0x00000008
#define PRINTER_ENUM_REMOTE 0x00000010
#define PRINTER_ENUM_SHARED 0x00000020
#define PRINTER_ENUM_NETWORK 0x00000040
#define PRINTER_ENUM_ICON8 0x00800000

// These are commands, not bits: combining pause and resume gives 3, which is purge and discards
// the queued jobs.
#define PRINTER_CONTROL_PAUSE 1
#define PRINTER_CONTROL_RESUME 2
#define PRINTER_CONTROL_PURGE 3
#define PRINTER_CONTROL_SET_STATUS 4

#define SERVER_ACCESS_ADMINISTER 0x00000001
#define SERVER_ACCESS_ENUMERATE 0x00000002
#define PRINTER_ACCESS_ADMINISTER 0x00000004
#define PRINTER_ACCESS_USE 0x00000008
#define JOB_ACCESS_ADMINISTER 0x00000010
#define JOB_ACCESS_READ 0x00000020
// Server, printer and job rights use separate bits of one mask. With STANDARD_RIGHTS_REQUIRED at
// 0xF0000, this is 0xF0003 and PRINTER_ALL_ACCESS is 0xF000C.
#define SERVER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE)
#define PRINTER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE)
// The standard read, write and execute rights are all the same bit on the platform, so this mask
// and the next two are equal, 0x20008. A granted mask cannot tell reading from writing.
#define PRINTER_READ (STANDARD_RIGHTS_READ | PRINTER_ACCESS_USE)
#define PRINTER_WRITE (STANDARD_RIGHTS_WRITE | PRINTER_ACCESS_USE)
#define PRINTER_EXECUTE (STANDARD_RIGHTS_EXECUTE | PRINTER_ACCESS_USE)

extern "C" {
// A handle stored through phPrinter belongs to the caller and must go to ClosePrinter. pDefault
// may be null when no data type, device mode or particular access is wanted.
BOOL WINAPI OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault);
BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault);
BOOL WINAPI ClosePrinter(HANDLE hPrinter);
// The result is a handle, null on failure, and it needs ClosePrinter just as an opened one does.
HANDLE WINAPI AddPrinterA(LPSTR pName, DWORD Level, LPBYTE pPrinter);
HANDLE WINAPI AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter);
BOOL WINAPI DeletePrinter(HANDLE hPrinter);

// Printer data: typed values under the printer's PrinterDriverData key. The
// Get call answers ERROR_MORE_DATA with the size needed for a short buffer.
DWORD WINAPI GetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded);
DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded);
// The printer data calls return an error code themselves, where zero is ERROR_SUCCESS, so they
// must not be tested like the BOOL calls around them. cbData counts bytes, for wide text too.
DWORD WINAPI SetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData);
DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData);
DWORD WINAPI DeletePrinterDataA(HANDLE hPrinter, LPSTR pValueName);
DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName);
}

#define OpenPrinter OpenPrinterA
#define AddPrinter AddPrinterA
#define GetPrinterData GetPrinterDataA
#define SetPrinterData SetPrinterDataA
#define DeletePrinterData DeletePrinterDataA
#define PRINTER_DEFAULTS PRINTER_DEFAULTSA
#define PRINTER_INFO_1 PRINTER_INFO_1A
#define PRINTER_INFO_2 PRINTER_INFO_2A
#define PRINTER_INFO_4 PRINTER_INFO_4A
#define PRINTER_INFO_5 PRINTER_INFO_5A
#define DEVMODE DEVMODEA

extern "C" {
// pcchBuffer counts characters with the terminator, so a printer named Fz needs 3. With a null or
// short buffer the call stores that count and fails with ERROR_INSUFFICIENT_BUFFER; a null count
// pointer gives ERROR_INVALID_PARAMETER, and having no default gives ERROR_FILE_NOT_FOUND.
BOOL WINAPI GetDefaultPrinterA(LPSTR pszBuffer, LPDWORD pcchBuffer);
BOOL WINAPI GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer);
// The name must be that of a stored printer, or the call fails with ERROR_INVALID_PRINTER_NAME. An
// empty name picks the first printer, and fails the same way when there is none. What gets written
// is the stored name and port, as in Fz,winspool,FZ: for a printer Fz on port FZ:.
BOOL WINAPI SetDefaultPrinterA(LPCSTR pszPrinter);
BOOL WINAPI SetDefaultPrinterW(LPCWSTR pszPrinter);
}
#define GetDefaultPrinter GetDefaultPrinterA
#define SetDefaultPrinter SetDefaultPrinterA

// ---- printer drivers ----
typedef struct _DRIVER_INFO_1A {
  LPSTR pName;
} DRIVER_INFO_1A, *PDRIVER_INFO_1A, *LPDRIVER_INFO_1A;
typedef struct _DRIVER_INFO_1W {
  LPWSTR pName;
} DRIVER_INFO_1W, *PDRIVER_INFO_1W, *LPDRIVER_INFO_1W;

typedef struct _DRIVER_INFO_2A {
  DWORD cVersion;
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDriverPath;
  LPSTR pDataFile;
  LPSTR pConfigFile;
} DRIVER_INFO_2A, *PDRIVER_INFO_2A, *LPDRIVER_INFO_2A;
typedef struct _DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
} DRIVER_INFO_2W, *PDRIVER_INFO_2W, *LPDRIVER_INFO_2W;

// Levels 2 and 3 share their first six members, but an array of answers is stepped by the size of
// the level asked for, so reading level 3 records as level 2 works for the first one only.
typedef struct _DRIVER_INFO_3A {
  DWORD cVersion;
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDriverPath;
  LPSTR pDataFile;
  LPSTR pConfigFile;
  LPSTR pHelpFile;
  LPSTR pDependentFiles;  // a multi-string
  LPSTR pMonitorName;
  LPSTR pDefaultDataType;
} DRIVER_INFO_3A, *PDRIVER_INFO_3A, *LPDRIVER_INFO_3A;
typedef struct _DRIVER_INFO_3W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  LPWSTR pHelpFile;
  // Strings laid end to end, with an empty one closing the list: a.dll and b.dll take 6 + 6 + 1 =
  // 13 characters, 26 bytes here. Copying it as ordinary text keeps only the first file.
  LPWSTR pDependentFiles;
  LPWSTR pMonitorName;
  LPWSTR pDefaultDataType;
} DRIVER_INFO_3W, *PDRIVER_INFO_3W, *LPDRIVER_INFO_3W;

#define APD_STRICT_UPGRADE 0x00000001
#define APD_STRICT_DOWNGRADE 0x00000002
#define APD_COPY_ALL_FILES 0x00000004
#define APD_COPY_NEW_FILES 0x00000008
#define APD_COPY_FROM_DIRECTORY 0x00000010

// These bits can be combined. dwVersionFlag of the DeletePrinterDriverEx calls counts only when
// DPD_DELETE_SPECIFIC_VERSION is among them.
#define DPD_DELETE_UNUSED_FILES 0x00000001
#define DPD_DELETE_SPECIFIC_VERSION 0x00000002
#define DPD_DELETE_ALL_FILES 0x00000004

extern "C" {
BOOL WINAPI AddPrinterDriverA(LPSTR pName, DWORD Level, LPBYTE pDriverInfo);
BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo);
BOOL WINAPI AddPrinterDriverExA(LPSTR pName, DWORD Level, LPBYTE pDriverInfo, DWORD dwFileCopyFlags);
BOOL WINAPI AddPrinterDriverExW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo, DWORD dwFileCopyFlags);
BOOL WINAPI EnumPrinterDriversA(LPSTR pName, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                                LPDWORD pcbNeeded, LPDWORD pcReturned);
BOOL WINAPI EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                                LPDWORD pcbNeeded, LPDWORD pcReturned);
// There is no count of records, since the handle's printer has one driver to report. Otherwise it
// follows the same two-call pattern as the enumeration.
BOOL WINAPI GetPrinterDriverA(HANDLE hPrinter, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                              LPDWORD pcbNeeded);
BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                              LPDWORD pcbNeeded);
BOOL WINAPI DeletePrinterDriverA(LPSTR pName, LPSTR pEnvironment, LPSTR pDriverName);
BOOL WINAPI DeletePrinterDriverW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName);
BOOL WINAPI DeletePrinterDriverExA(LPSTR pName, LPSTR pEnvironment, LPSTR pDriverName, DWORD dwDeleteFlag,
                                   DWORD dwVersionFlag);
BOOL WINAPI DeletePrinterDriverExW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName, DWORD dwDeleteFlag,
                                   DWORD dwVersionFlag);
// The buffer receives plain text, not a record, despite its byte type. cbBuf and pcbNeeded count
// bytes, so the W form needs two for each character, unlike GetDefaultPrinterW, which counts
// characters.
BOOL WINAPI GetPrinterDriverDirectoryA(LPSTR pName, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory,
                                       DWORD cbBuf, LPDWORD pcbNeeded);
BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory,
                                       DWORD cbBuf, LPDWORD pcbNeeded);
}

#define AddPrinterDriver AddPrinterDriverA
#define AddPrinterDriverEx AddPrinterDriverExA
#define EnumPrinterDrivers EnumPrinterDriversA
#define GetPrinterDriver GetPrinterDriverA
#define DeletePrinterDriver DeletePrinterDriverA
#define DeletePrinterDriverEx DeletePrinterDriverExA
#define GetPrinterDriverDirectory GetPrinterDriverDirectoryA
// The record names must switch to the A forms together with the call names above: an ANSI call
// paired with a wide record would have its texts read at the wrong width.
#define DRIVER_INFO_1 DRIVER_INFO_1A
#define DRIVER_INFO_2 DRIVER_INFO_2A
#define DRIVER_INFO_3 DRIVER_INFO_3A
