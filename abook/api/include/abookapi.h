// The address book client library's exports and the fixed records they
// exchange. A UabHandle is opaque to callers; the records below keep their
// exact bytes.
#pragma once

#include <cstddef>

#include "uabrecipient.h"
#include "windows.h"

#pragma pack(push, 1)
// One container of GetABContainerList.
typedef struct _UabContainerItem {
  CHAR DisplayName[65];
  DWORD Container;  // the reference GetABRecipList takes
  DWORD Level;      // 1 top level, 2 below
  DWORD Depth;      // 0 top level, one more per level below
} UabContainerItem;

// One sub-container or entry of GetABRecipList.
typedef struct _UabRecipItem {
  DWORD Kind;       // 2 sub-container, 3 distribution list, 4 mail user, 0 none
  DWORD Container;  // the reference passed in
  CHAR DisplayName[65];
  CHAR BusinessFax[121];
  CHAR HomeFax[121];
} UabRecipItem;
#pragma pack(pop)
static_assert(sizeof(UabContainerItem) == 77 && offsetof(UabContainerItem, Container) == 65 &&
              offsetof(UabContainerItem, Level) == 69 && offsetof(UabContainerItem, Depth) == 73);
static_assert(sizeof(UabRecipItem) == 315 && offsetof(UabRecipItem, DisplayName) == 8 &&
              offsetof(UabRecipItem, BusinessFax) == 73 && offsetof(UabRecipItem, HomeFax) == 194);

// One service of CreateProfile. Param, when set, points to a block whose
// pointer-sized value at offset 8 is the UI parameter handed to the service.
typedef struct _UabServiceDesc {
  CHAR ServiceName[32];
  DWORD Flags;  // bit 0: 0x10000, bit 1: 0x20000 in the creation flags
  DWORD Unused;
  void* Param;
} UabServiceDesc;
static_assert(offsetof(UabServiceDesc, Flags) == 32 && offsetof(UabServiceDesc, Param) == 40 &&
              sizeof(UabServiceDesc) == 48);

typedef struct _UabServiceParam {
  DWORD Reserved[2];
  ULONG_PTR UiParam;
} UabServiceParam;
static_assert(offsetof(UabServiceParam, UiParam) == 8);

typedef void* UABHANDLE;

typedef UABHANDLE(WINAPI* PFN_OpenAddressBook)(HWND parent, LPCSTR profile, DWORD flags);
typedef BOOL(WINAPI* PFN_CloseAddressBook)(UABHANDLE book);
typedef BOOL(WINAPI* PFN_DisplayAddressBook)(UABHANDLE book, HWND parent);
typedef BOOL(WINAPI* PFN_DisplayRecipSelect)(UABHANDLE book, HWND parent, DWORD* count, void** slots);
typedef BOOL(WINAPI* PFN_DisplayAdminProfiles)(HWND parent, LPCSTR profile);
typedef HRESULT(WINAPI* PFN_CreateContact)(UABHANDLE book, HWND parent, UabRecipient* recipient, DWORD flags);
typedef HRESULT(WINAPI* PFN_GetLastUABError)(UABHANDLE book);
typedef BOOL(WINAPI* PFN_CreateProfile)(LPCSTR profile, DWORD count, UabServiceDesc* services);
typedef BOOL(WINAPI* PFN_CreateSDInstance)(UABHANDLE book);
typedef void(WINAPI* PFN_DestroySDInstance)();
typedef BOOL(WINAPI* PFN_GetABContainerList)(UabContainerItem** items, DWORD* count);
typedef BOOL(WINAPI* PFN_GetABRecipList)(DWORD container, UabRecipItem** items, DWORD* count);
