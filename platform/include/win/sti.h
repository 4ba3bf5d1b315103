// The still-image interfaces: the driver's face (IStiUSD), the helper the
// service hands to a driver (IStiDeviceControl) and the device as the
// service's clients see it (IStiDevice), with the records they pass. Records
// that hold no pointer keep the platform's layout.
#pragma once

#include <cstddef>

#include "win/com.h"
#include "win/file.h"
#include "win/registry.h"

// The still-image device class, also the folder of the device records on NT.
inline constexpr GUID GUID_DEVCLASS_IMAGE = {
    0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// QueryInterface tells interfaces apart by all sixteen bytes. This id and IID_IStiDevice share
// their third field and their last eight bytes and differ only in the first two fields, so a
// shortened comparison could take one for the other.
inline constexpr IID IID_IStiUSD = {0x0C9BB460, 0x51AC, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};
inline constexpr IID IID_IStiDeviceControl = {
    0x128A9860, 0x52DC, 0x11D0, {0x9E, 0xDF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr IID IID_IStiDevice = {0x6CFA5A80, 0x2DC8, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};

#define STI_VERSION 0x00000002

// Capability bits, to be tested with & rather than ==, since a driver may report both (1 | 2 = 3).
#define STI_GENCAP_NOTIFICATIONS 0x00000001
#define STI_GENCAP_POLLING_NEEDED 0x00000002

// Bits for StatusMask: the caller names the parts of the status it wants, and 1 | 2 = 3 asks for
// the online state and the event state together.
#define STI_DEVSTATUS_ONLINE_STATE 0x00000001
#define STI_DEVSTATUS_EVENTS_STATE 0x00000002

#define STI_ONLINESTATE_OPERATIONAL 0x00000001

// Independent bits of dwEventHandlingState. A polled device with an event waiting can read 1 | 2 |
// 4 = 7, so test each one by itself.
#define STI_EVENTHANDLING_ENABLED 0x00000001
#define STI_EVENTHANDLING_POLLING 0x00000002
#define STI_EVENTHANDLING_PENDING 0x00000004

// Mode bits: BOTH is STATUS | DATA (1 | 2 = 3), so a test for data access by & also accepts BOTH.
#define STI_DEVICE_CREATE_STATUS 0x00000001
#define STI_DEVICE_CREATE_DATA 0x00000002
#define STI_DEVICE_CREATE_BOTH 0x00000003

#define STI_MAX_INTERNAL_NAME_LENGTH 128

// What a driver's GetNotificationData answers when no event is pending.
#define TL_STI_NO_EVENT HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS)

// Both code types are plain DWORDs, so the compiler does not notice when a code meant for Escape
// is passed to RawDeviceControl or the other way round.
typedef DWORD STI_RAW_CONTROL_CODE;
typedef DWORD USD_CONTROL_CODE;

typedef struct _STI_USD_CAPS {
  DWORD dwVersion;
  DWORD dwGenericCaps;
} STI_USD_CAPS, *PSTI_USD_CAPS;
static_assert(sizeof(STI_USD_CAPS) == 8);

typedef struct _STI_DEV_CAPS {
  DWORD dwGeneric;
} STI_DEV_CAPS, *PSTI_DEV_CAPS;
static_assert(sizeof(STI_DEV_CAPS) == 4);

// The record goes both ways: the caller sets dwSize and StatusMask before GetStatus, and the
// driver fills the fields that the mask selects. Six DWORDs give the 24 bytes asserted below.
typedef struct _STI_DEVICE_STATUS {
  DWORD dwSize;
  DWORD StatusMask;
  DWORD dwOnlineState;
  DWORD dwHardwareStatusCode;
  DWORD dwEventHandlingState;
  DWORD dwPollingInterval;
} STI_DEVICE_STATUS, *PSTI_DEVICE_STATUS;
static_assert(sizeof(STI_DEVICE_STATUS) == 24);

// The text starts after three DWORDs, at 12, and takes 255 * 2 = 510 bytes. That ends at 522, and
// the DWORD alignment pads the record to 524, so dwSize must come from sizeof and not from a sum
// of the fields.
typedef struct _STI_ERROR_INFOW {
  DWORD dwSize;
  DWORD dwGenericError;
  DWORD dwVendorError;
  WCHAR szExtendedErrorText[255];
} STI_ERROR_INFOW, *PSTI_ERROR_INFOW;
static_assert(offsetof(STI_ERROR_INFOW, szExtendedErrorText) == 12);
static_assert(sizeof(STI_ERROR_INFOW) == 524);
// The plain name stands for the wide record here, unlike the string functions of this layer, whose
// plain names choose the ANSI form.
typedef STI_ERROR_INFOW STI_ERROR_INFO;

// The error record is embedded whole, with its own dwSize: 4 * 4 = 16 bytes come before it, and 16
// + 524 = 540.
typedef struct _STI_DIAG {
  DWORD dwSize;
  DWORD dwBasicDiagCode;
  DWORD dwVendorDiagCode;
  DWORD dwStatusMask;
  STI_ERROR_INFOW sErrorInfo;
} STI_DIAG, *LPSTI_DIAG;
static_assert(offsetof(STI_DIAG, sErrorInfo) == 16);
static_assert(sizeof(STI_DIAG) == 540);

// A GUID needs only 4-byte alignment, so it follows dwSize without padding: 4 + 16 + 64 = 84.
typedef struct _STINOTIFY {
  DWORD dwSize;  // 84
  GUID guidNotificationCode;
  BYTE abNotificationData[64];
} STINOTIFY, *LPSTINOTIFY;
static_assert(offsetof(STINOTIFY, guidNotificationCode) == 4);
static_assert(sizeof(STINOTIFY) == 84);

// Subscriptions of a client to a device's events are not offered here; the
// record is only named so that IStiDevice keeps its method order.
typedef struct _STISUBSCRIBE STISUBSCRIBE, *LPSTISUBSCRIBE;

// The order of the methods is the order of the slots a separately built driver calls through.
// Inserting, removing or moving one makes such a driver call the wrong method without any compile
// error.
struct IStiDeviceControl : IUnknown {
  STDMETHOD(Initialize)(DWORD dwDeviceType, DWORD dwMode, LPCWSTR pwszPortName, DWORD dwFlags) = 0;
  // The reads take the byte count by pointer, so it can carry the buffer's size in and the bytes
  // read out. The writes take it by value and so have no way to report a short write through it.
  STDMETHOD(RawReadData)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  STDMETHOD(RawWriteData)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  STDMETHOD(RawReadCommand)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  STDMETHOD(RawWriteCommand)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  STDMETHOD(RawDeviceControl)
  (USD_CONTROL_CODE EscapeFunction, LPVOID lpInData, DWORD cbInDataSize, LPVOID pOutData, DWORD dwOutDataSize,
   LPDWORD pdwActualData) = 0;
  STDMETHOD(GetLastError)(LPDWORD lpdwLastError) = 0;
  // The port name as wide text into a buffer of cwDevicePathSize characters.
  STDMETHOD(GetMyDevicePortName)(LPWSTR lpszDevicePath, DWORD cwDevicePathSize) = 0;
  STDMETHOD(GetMyDeviceHandle)(LPHANDLE lph) = 0;
  STDMETHOD(GetMyDeviceOpenMode)(LPDWORD pdwOpenMode) = 0;
  STDMETHOD(WriteToErrorLog)(DWORD dwMessageType, LPCWSTR pszMessage, DWORD dwErrorCode) = 0;

 protected:
  // Protected and not virtual: deleting through the interface does not compile, so holders must
  // use Release, and no destructor slots are added to the method table.
  ~IStiDeviceControl() = default;
};
typedef IStiDeviceControl* PSTIDEVICECONTROL;

// The order of these methods is fixed for the same reason as in IStiDeviceControl. Initialize
// comes first, because it brings the helper through which the driver reaches its port.
struct IStiUSD : IUnknown {
  STDMETHOD(Initialize)(PSTIDEVICECONTROL pHelDcb, DWORD dwStiVersion, HKEY hParametersKey) = 0;
  STDMETHOD(GetCapabilities)(PSTI_USD_CAPS pDevCaps) = 0;
  STDMETHOD(GetStatus)(PSTI_DEVICE_STATUS pDevStatus) = 0;
  STDMETHOD(DeviceReset)() = 0;
  STDMETHOD(Diagnostic)(LPSTI_DIAG pBuffer) = 0;
  STDMETHOD(Escape)
  (STI_RAW_CONTROL_CODE EscapeFunction, LPVOID lpInData, DWORD cbInDataSize, LPVOID pOutData, DWORD dwOutDataSize,
   LPDWORD pdwActualData) = 0;
  STDMETHOD(GetLastError)(LPDWORD pdwLastDeviceError) = 0;
  // Lock and unlock form a pair. The driver's lock takes no time limit, whereas the client's lock
  // in IStiDevice does.
  STDMETHOD(LockDevice)() = 0;
  STDMETHOD(UnLockDevice)() = 0;
  STDMETHOD(RawReadData)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  STDMETHOD(RawWriteData)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  STDMETHOD(RawReadCommand)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  STDMETHOD(RawWriteCommand)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  // Works together with GetNotificationData: the driver signals this event, and the service then
  // fetches what happened. TL_STI_NO_EVENT from the fetch means there is nothing to deliver.
  STDMETHOD(SetNotificationHandle)(HANDLE hEvent) = 0;
  STDMETHOD(GetNotificationData)(LPSTINOTIFY lpNotify) = 0;
  STDMETHOD(GetLastErrorInfo)(STI_ERROR_INFO* pLastErrorInfo) = 0;

 protected:
  ~IStiUSD() = default;
};
typedef IStiUSD* PSTIUSD;

// Much of this repeats the driver's face, but the two tables are not interchangeable: Initialize,
// GetCapabilities and LockDevice take other parameters, and the notification methods differ. A
// pointer to one must not be cast to the other.
struct IStiDevice : IUnknown {
  STDMETHOD(Initialize)(HINSTANCE hinst, LPCWSTR pwszDeviceName, DWORD dwVersion, DWORD dwMode) = 0;
  STDMETHOD(GetCapabilities)(PSTI_DEV_CAPS pDevCaps) = 0;
  STDMETHOD(GetStatus)(PSTI_DEVICE_STATUS pDevStatus) = 0;
  STDMETHOD(DeviceReset)() = 0;
  STDMETHOD(Diagnostic)(LPSTI_DIAG pBuffer) = 0;
  STDMETHOD(Escape)
  (STI_RAW_CONTROL_CODE EscapeFunction, LPVOID lpInData, DWORD cbInDataSize, LPVOID pOutData, DWORD dwOutDataSize,
   LPDWORD pdwActualData) = 0;
  STDMETHOD(GetLastError)(LPDWORD pdwLastDeviceError) = 0;
  // Takes the device for this client, waiting at most dwTimeOut ms.
  STDMETHOD(LockDevice)(DWORD dwTimeOut) = 0;
  STDMETHOD(UnLockDevice)() = 0;
  STDMETHOD(RawReadData)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  STDMETHOD(RawWriteData)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  STDMETHOD(RawReadCommand)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  STDMETHOD(RawWriteCommand)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) = 0;
  // Keeps its place although subscriptions are not offered: without it GetLastNotificationData and
  // the methods after it would move up one slot.
  STDMETHOD(Subscribe)(LPSTISUBSCRIBE lpSubsribe) = 0;
  STDMETHOD(GetLastNotificationData)(LPSTINOTIFY lpNotify) = 0;
  STDMETHOD(UnSubscribe)() = 0;
  STDMETHOD(GetLastErrorInfo)(STI_ERROR_INFO* pLastErrorInfo) = 0;

 protected:
  ~IStiDevice() = default;
};
typedef IStiDevice* PSTIDEVICE;
