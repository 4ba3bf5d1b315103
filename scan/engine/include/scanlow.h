// The scanner engine libraries (scanlowa for the QD210, scanlowb for the
// QD250): the records their exports exchange and the function types the
// drivers bind them by.
#pragma once

#include <cstddef>

#include "windows.h"

#define SCAN_EVENT_MESSAGE 1280  // WM_USER + 256: wParam 3 button, 7 release
#define SCAN_EVENT_BUTTON 3
#define SCAN_EVENT_RELEASE 7

#pragma pack(push, 1)
typedef struct _ADFMode {
  BYTE FeederPresent;
  BYTE FeederState;  // 0 to 6 as read, 7 for any larger value
  BYTE DocumentReady;
  BYTE ScanUnit;  // 1 feeder read, 2 flatbed only
} ADFMode;

typedef struct _ButtonInfo {
  DWORD Kind;
  WORD Count;
  WORD Reserved;
} ButtonInfo;

typedef struct _PushButtonStatus {
  BYTE Pending;  // 0x80 with a press pending
  BYTE Buttons;  // bit 0: button 1
} PushButtonStatus;

typedef struct _ScanParameter {
  WORD XResolution;
  WORD YResolution;
  WORD XOrigin;  // 1/1200 inch
  WORD YOrigin;
  WORD Width;
  WORD Length;
  WORD PixelsPerLine;  // derived by SetScanParameter
  WORD Lines;
  BYTE Mode;    // 0, 1 black-and-white, 2 grey, 4, 5 colour
  BYTE Source;  // 1 document feeder
  BYTE BitsPerPixel;
  BYTE Reserved19[9];
  WORD Reserved28;
  BYTE Threshold;
  BYTE Reserved31[5];
} ScanParameter;

typedef struct _ScannerAbilityEx {
  BYTE Bytes[136];
} ScannerAbilityEx;

typedef struct _DataStatus {
  DWORD BytesPerLine;
  DWORD Lines;
  DWORD TotalBytes;
} DataStatus;
#pragma pack(pop)

static_assert(sizeof(ADFMode) == 4 && offsetof(ADFMode, ScanUnit) == 3);
static_assert(sizeof(ButtonInfo) == 8 && offsetof(ButtonInfo, Count) == 4 && offsetof(ButtonInfo, Reserved) == 6);
static_assert(sizeof(PushButtonStatus) == 2);
static_assert(sizeof(ScanParameter) == 36 && offsetof(ScanParameter, PixelsPerLine) == 12 &&
              offsetof(ScanParameter, Lines) == 14 && offsetof(ScanParameter, Mode) == 16 &&
              offsetof(ScanParameter, Source) == 17 && offsetof(ScanParameter, Reserved28) == 28 &&
              offsetof(ScanParameter, Threshold) == 30 && offsetof(ScanParameter, Reserved31) == 31);
static_assert(sizeof(ScannerAbilityEx) == 136);
static_assert(sizeof(DataStatus) == 12 && offsetof(DataStatus, Lines) == 4 && offsetof(DataStatus, TotalBytes) == 8);

typedef int(WINAPI* PFN_FindScannerEx)(LPCSTR port);
typedef int(WINAPI* PFN_EngineVoid)(void);
typedef int(WINAPI* PFN_TestScanner)(BYTE, BYTE, BYTE, BYTE);
typedef int(WINAPI* PFN_GetADFMode)(ADFMode*);
typedef int(WINAPI* PFN_GetScannerAbilityEx)(ScannerAbilityEx*);
typedef int(WINAPI* PFN_GetDataStatus)(DataStatus*);
typedef int(WINAPI* PFN_GetByte)(BYTE*);
typedef int(WINAPI* PFN_SetTPUMode)(BYTE);
typedef int(WINAPI* PFN_ScanParameter)(ScanParameter*);
typedef int(WINAPI* PFN_Pointer)(void*);
typedef int(WINAPI* PFN_ReadScan)(BYTE* status, void* buffer, DWORD length);
typedef int(WINAPI* PFN_InitialButton)(ButtonInfo*);
typedef int(WINAPI* PFN_ReadPushButton)(PushButtonStatus*);
typedef int(WINAPI* PFN_SetGammaTable)(const WORD* table, BYTE channel, DWORD bytes);
typedef int(WINAPI* PFN_SetFirstGamma)(void*, BYTE, DWORD);
typedef int(WINAPI* PFN_DoCalibration)(BYTE, BYTE, WORD);
typedef int(WINAPI* PFN_ShadingData)(void*, BYTE, BYTE, WORD, WORD, BYTE);
