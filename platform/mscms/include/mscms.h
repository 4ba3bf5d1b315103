// The Windows colour system as the drivers use it: the colour directory, the
// profiles associated with a device, and the associations themselves.
// Loaded by name as "MSCMS.DLL".
#pragma once

#include <windows.h>

#include <cstddef>

#define ENUM_TYPE_VERSION 0x0300
#define ET_DEVICENAME 0x00000001
#define ET_MEDIATYPE 0x00000002
#define ET_DITHERMODE 0x00000004
#define ET_RESOLUTION 0x00000008
#define ET_CMMTYPE 0x00000010
#define ET_CLASS 0x00000020
#define ET_DATACOLORSPACE 0x00000040
#define ET_CONNECTIONSPACE 0x00000080
#define ET_SIGNATURE 0x00000100
#define ET_PLATFORM 0x00000200
#define ET_PROFILEFLAGS 0x00000400
#define ET_MANUFACTURER 0x00000800
#define ET_MODEL 0x00001000
#define ET_ATTRIBUTES 0x00002000
#define ET_RENDERINGINTENT 0x00004000
#define ET_CREATOR 0x00008000
#define ET_DEVICECLASS 0x00010000

// What EnumColorProfilesA matches. dwSize holds sizeof(ENUMTYPEA) of this
// build (88 bytes in the 32-bit layout, where the name pointer is 4 bytes).
typedef struct tagENUMTYPEA {
  DWORD dwSize;
  DWORD dwVersion;
  DWORD dwFields;
  LPCSTR pDeviceName;
  DWORD dwMediaType;
  DWORD dwDitheringMode;
  DWORD dwResolution[2];
  DWORD dwCMMType;
  DWORD dwClass;
  DWORD dwDataColorSpace;
  DWORD dwConnectionSpace;
  DWORD dwSignature;
  DWORD dwPlatform;
  DWORD dwProfileFlags;
  DWORD dwManufacturer;
  DWORD dwModel;
  DWORD dwAttributes[2];
  DWORD dwRenderingIntent;
  DWORD dwCreator;
  DWORD dwDeviceClass;
} ENUMTYPEA, *PENUMTYPEA;
static_assert(sizeof(ENUMTYPEA) == (sizeof(LPCSTR) == 4 ? 88 : 96));

extern "C" {
// The root's colour directory; *size holds the buffer's size in bytes and
// receives the bytes needed (with the terminator) or written.
BOOL WINAPI GetColorDirectoryA(PCSTR machine, PSTR buffer, PDWORD size);
// The file names (each terminated, the list ended by an empty name) of the
// profiles associated with the device named in the record, of its device
// class; a null buffer or one too short answers FALSE with
// ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL WINAPI EnumColorProfilesA(PCSTR machine, PENUMTYPEA type, PBYTE buffer, PDWORD size, PDWORD count);
// A profile file of the colour directory associated with or taken from a
// device (by its device name or ID text). A new association goes last.
BOOL WINAPI AssociateColorProfileWithDeviceA(PCSTR machine, PCSTR profile, PCSTR device);
BOOL WINAPI DisassociateColorProfileFromDeviceA(PCSTR machine, PCSTR profile, PCSTR device);
}

typedef BOOL(WINAPI* PFN_GetColorDirectoryA)(PCSTR, PSTR, PDWORD);
typedef BOOL(WINAPI* PFN_EnumColorProfilesA)(PCSTR, PENUMTYPEA, PBYTE, PDWORD, PDWORD);
