// SetupAPI of the layer: the device interface lists of the devices that the
// machine root has attached (the still-image interfaces of the simulated
// device among them).
#pragma once

#include "win/types.h"

// Gives callers the ANSI entry points, structures and codes for walking devices, reading their
// properties and installing drivers. A caller obtains a device information set, enumerates
// elements or interfaces into structures it owns, and hands set and element back to later calls
// until it destroys the set. Driver work uses the same pair: build a driver list, enumerate it,
// adjust the install parameters, then run class-installer functions. Structures with a cbSize
// expect the caller to fill it in first, and static assertions pin several 64-bit layouts.
typedef PVOID HDEVINFO;

// Single bits, joined with |: the interfaces of present devices take DIGCF_PRESENT |
// DIGCF_DEVICEINTERFACE, 0x02 | 0x10 = 0x12.
#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

#define SPINT_ACTIVE 0x00000001u
#define SPINT_DEFAULT 0x00000002u
#define SPINT_REMOVED 0x00000004u

#define ANYSIZE_ARRAY 1

typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

// Header of a variable-length buffer: the path runs on past the one declared character. cbSize is
// the size of this fixed part, 4 + 1 rounded up to 8 for DWORD alignment, and not the size of the
// buffer allocated.
typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;
  CHAR DevicePath[ANYSIZE_ARRAY];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == 4);

extern "C" {
// Failure is INVALID_HANDLE_VALUE, not null, so a null test on the returned set misses it.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// MemberIndex counts up from 0 until the call returns FALSE with ERROR_NO_MORE_ITEMS; another
// error means the walk broke off early.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// Usually called twice: first with no buffer and size 0 to learn RequiredSize, failing with
// ERROR_INSUFFICIENT_BUFFER, then with a buffer that large. A 40-character path takes at least 4 +
// 40 + 1 = 45 bytes.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData);
BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSTR DeviceInstanceId,
                                        DWORD DeviceInstanceIdSize, PDWORD RequiredSize);
}

#define SetupDiGetClassDevs SetupDiGetClassDevsA
#define SetupDiGetDeviceInterfaceDetail SetupDiGetDeviceInterfaceDetailA
#define SetupDiGetDeviceInstanceId SetupDiGetDeviceInstanceIdA
#define SP_DEVICE_INTERFACE_DETAIL_DATA SP_DEVICE_INTERFACE_DETAIL_DATA_A
#define PSP_DEVICE_INTERFACE_DETAIL_DATA PSP_DEVICE_INTERFACE_DETAIL_DATA_A

// The still-image interface class.
inline constexpr GUID GUID_DEVINTERFACE_IMAGE = {
    0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// ---- device information over the device nodes of the root ----

#define ERROR_INVALID_REG_PROPERTY 0xE0000209L
// A hexadecimal literal with L stays positive whether long has 32 or 64 bits, so these codes
// compare equal to a DWORD error value. This one tells the caller that an installer left the work
// to the default action; it is not a failure.
#define ERROR_DI_DO_DEFAULT 0xE000020EL
#define ERROR_DI_POSTPROCESSING_REQUIRED 0xE0000226L
#define ERROR_INVALID_CLASS_INSTALLER 0xE000020DL
#define ERROR_NO_ASSOCIATED_CLASS 0xE0000200L

// Property numbers, not bits: one call reads one property, and they must not be joined with |.
#define SPDRP_DEVICEDESC 0x00000000u
#define SPDRP_HARDWAREID 0x00000001u
#define SPDRP_COMPATIBLEIDS 0x00000002u
#define SPDRP_SERVICE 0x00000004u
#define SPDRP_CLASS 0x00000007u
#define SPDRP_CLASSGUID 0x00000008u
#define SPDRP_DRIVER 0x00000009u
#define SPDRP_CONFIGFLAGS 0x0000000Au
#define SPDRP_MFG 0x0000000Bu

typedef UINT DI_FUNCTION;
// Codes to compare for equality, not flags: 0x22 contains the bits of 0x20 and 0x02, yet names a
// different function. Their numeric order is not the order of an installation, which registers
// co-installers (0x22) before it installs the device (0x02).
#define DIF_SELECTDEVICE 0x00000001u
#define DIF_INSTALLDEVICE 0x00000002u
#define DIF_REMOVE 0x00000005u
#define DIF_INSTALLDEVICEFILES 0x00000015u
#define DIF_SELECTBESTCOMPATDRV 0x00000017u
#define DIF_INSTALLINTERFACES 0x00000020u
#define DIF_REGISTER_COINSTALLERS 0x00000022u

#define DI_REMOVEDEVICE_GLOBAL 0x00000001u
#define DI_REMOVEDEVICE_CONFIGSPECIFIC 0x00000002u

#define DI_NEEDRESTART 0x00000080u
#define DI_NEEDREBOOT 0x00000100u
// Belongs in FlagsEx, whereas the two restart bits above belong in Flags; the fields have separate
// bit spaces.
#define DI_FLAGSEX_ALLOWEXCLUDEDDRVS 0x00000800u

typedef struct _SP_CLASSINSTALL_HEADER {
  DWORD cbSize;
  DI_FUNCTION InstallFunction;
} SP_CLASSINSTALL_HEADER, *PSP_CLASSINSTALL_HEADER;

// The header must stay first, so that a pointer to it is also a pointer to the whole. Its cbSize
// covers the header alone, 8, while the size passed along with the parameters is all 16 bytes.
typedef struct _SP_REMOVEDEVICE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD Scope;
  DWORD HwProfile;
} SP_REMOVEDEVICE_PARAMS, *PSP_REMOVEDEVICE_PARAMS;

typedef PVOID HSPFILEQ;
typedef UINT(CALLBACK* PSP_FILE_CALLBACK_A)(PVOID Context, UINT Notification, UINT_PTR Param1, UINT_PTR Param2);

typedef struct _SP_DEVINSTALL_PARAMS_A {
  DWORD cbSize;
  DWORD Flags;
  DWORD FlagsEx;
  HWND hwndParent;
  PSP_FILE_CALLBACK_A InstallMsgHandler;
  PVOID InstallMsgHandlerContext;
  HSPFILEQ FileQueue;
  ULONG_PTR ClassInstallReserved;
  DWORD Reserved;
  CHAR DriverPath[MAX_PATH];
} SP_DEVINSTALL_PARAMS_A, *PSP_DEVINSTALL_PARAMS_A;

// Shared by both calls of a co-installer for one function. Returning
// ERROR_DI_POSTPROCESSING_REQUIRED asks for a second call, with PostProcessing set, InstallResult
// holding the outcome and PrivateData as the first call left it.
typedef struct _COINSTALLER_CONTEXT_DATA {
  BOOL PostProcessing;
  DWORD InstallResult;
  PVOID PrivateData;
} COINSTALLER_CONTEXT_DATA, *PCOINSTALLER_CONTEXT_DATA;

// A co-installer entry ("file.dll,Entry" of CoInstallers32).
typedef DWORD(CALLBACK* COINSTALLER_ROUTINE)(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                                             PSP_DEVINFO_DATA DeviceInfoData, PCOINSTALLER_CONTEXT_DATA Context);

static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(sizeof(SP_CLASSINSTALL_HEADER) == 8);
static_assert(sizeof(SP_REMOVEDEVICE_PARAMS) == 16 && offsetof(SP_REMOVEDEVICE_PARAMS, Scope) == 8);
// Three DWORDs end at 12 and pad to 16; five 8-byte members reach 56, Reserved ends at 60, and 60
// + 260 = 320 needs no tail padding.
static_assert(sizeof(SP_DEVINSTALL_PARAMS_A) == 320 && offsetof(SP_DEVINSTALL_PARAMS_A, DriverPath) == 60);
static_assert(sizeof(COINSTALLER_CONTEXT_DATA) == 16 && offsetof(COINSTALLER_CONTEXT_DATA, PrivateData) == 8);

extern "C" {
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize);
BOOL WINAPI SetupDiGetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           PSP_DEVINSTALL_PARAMS_A DeviceInstallParams);
// Replaces the element's parameters as a whole, so read them with the Get call, change the fields
// wanted and write them back; a freshly zeroed structure would drop flags already set.
BOOL WINAPI SetupDiSetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           PSP_DEVINSTALL_PARAMS_A DeviceInstallParams);
BOOL WINAPI SetupDiSetClassInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                          PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize);
// Acts on state set earlier: class install parameters such as the removal scope must be in place
// before this call.
BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                                      PSP_DEVINFO_DATA DeviceInfoData);
}

#define SetupDiGetDeviceRegistryProperty SetupDiGetDeviceRegistryPropertyA
#define SetupDiGetDeviceInstallParams SetupDiGetDeviceInstallParamsA
#define SetupDiSetDeviceInstallParams SetupDiSetDeviceInstallParamsA
#define SetupDiSetClassInstallParams SetupDiSetClassInstallParamsA
#define SP_DEVINSTALL_PARAMS SP_DEVINSTALL_PARAMS_A

// ---- driver lists and OEM INF files ----

#define SPDIT_NODRIVER 0x00000000u
#define SPDIT_CLASSDRIVER 0x00000001u
#define SPDIT_COMPATDRIVER 0x00000002u

#define LINE_LEN 256
typedef ULONGLONG DWORDLONG;

typedef struct _SP_DRVINFO_DATA_A {
  DWORD cbSize;
  DWORD DriverType;
  ULONG_PTR Reserved;
  CHAR Description[LINE_LEN];
  CHAR MfgName[LINE_LEN];
  CHAR ProviderName[LINE_LEN];
  FILETIME DriverDate;
  DWORDLONG DriverVersion;
} SP_DRVINFO_DATA_A, *PSP_DRVINFO_DATA_A;

// HardwareID starts a variable-length tail; CompatIDsOffset and CompatIDsLength locate the
// compatible IDs in it, counted in characters from HardwareID.
typedef struct _SP_DRVINFO_DETAIL_DATA_A {
  DWORD cbSize;
  FILETIME InfDate;
  DWORD CompatIDsOffset;
  DWORD CompatIDsLength;
  ULONG_PTR Reserved;
  CHAR SectionName[LINE_LEN];
  CHAR InfFileName[MAX_PATH];
  CHAR DrvDescription[LINE_LEN];
  CHAR HardwareID[ANYSIZE_ARRAY];
} SP_DRVINFO_DETAIL_DATA_A, *PSP_DRVINFO_DETAIL_DATA_A;

static_assert(sizeof(SP_DRVINFO_DATA_A) == 800 && offsetof(SP_DRVINFO_DATA_A, DriverVersion) == 792);
// HardwareID sits at 804 and its one byte pads to 808. A buffer size worked out from sizeof
// instead of the offset therefore counts three bytes of padding.
static_assert(sizeof(SP_DRVINFO_DETAIL_DATA_A) == 808 && offsetof(SP_DRVINFO_DETAIL_DATA_A, HardwareID) == 804);

#define SPOST_NONE 0u
#define SPOST_PATH 1u
#define SPOST_URL 2u

#define SP_COPY_DELETESOURCE 0x0000001u
#define SP_COPY_REPLACEONLY 0x0000002u
#define SP_COPY_NOOVERWRITE 0x0000008u

#define SUOI_FORCEDELETE 0x00000001u

#define ERROR_WRONG_INF_STYLE 0xE0000100L
#define ERROR_INF_IN_USE_BY_DEVICES 0xE000023DL

extern "C" {
BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType);
// Needs a list built beforehand by SetupDiBuildDriverInfoList with the same DriverType;
// enumeration does not build one.
BOOL WINAPI SetupDiEnumDriverInfoA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType,
                                   DWORD MemberIndex, PSP_DRVINFO_DATA_A DriverInfoData);
BOOL WINAPI SetupDiGetDriverInfoDetailA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PSP_DRVINFO_DATA_A DriverInfoData,
                                        PSP_DRVINFO_DETAIL_DATA_A DriverInfoDetailData, DWORD DriverInfoDetailDataSize,
                                        PDWORD RequiredSize);
BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType);
// DestinationInfFileNameComponent receives a pointer into the DestinationInfFileName buffer, so it
// must not be freed and is valid only as long as that buffer.
BOOL WINAPI SetupCopyOEMInfA(PCSTR SourceInfFileName, PCSTR OEMSourceMediaLocation, DWORD OEMSourceMediaType,
                             DWORD CopyStyle, PSTR DestinationInfFileName, DWORD DestinationInfFileNameSize,
                             PDWORD RequiredSize, PSTR* DestinationInfFileNameComponent);
// Takes the bare name of the installed INF, without a path. An INF that devices still use is
// refused with ERROR_INF_IN_USE_BY_DEVICES unless SUOI_FORCEDELETE is given.
BOOL WINAPI SetupUninstallOEMInfA(PCSTR InfFileName, DWORD Flags, PVOID Reserved);
}

// The unsuffixed names map to the ANSI forms whether or not UNICODE is defined, so callers pass
// char strings.
#define SetupDiEnumDriverInfo SetupDiEnumDriverInfoA
#define SetupDiGetDriverInfoDetail SetupDiGetDriverInfoDetailA
#define SetupCopyOEMInf SetupCopyOEMInfA
#define SetupUninstallOEMInf SetupUninstallOEMInfA
#define SP_DRVINFO_DATA SP_DRVINFO_DATA_A
#define SP_DRVINFO_DETAIL_DATA SP_DRVINFO_DETAIL_DATA_A
