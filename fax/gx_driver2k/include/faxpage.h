// The records that pass from the fax printer's graphics driver to its
// spooler-side library and on to the dispatcher: the page header that goes
// with the first page of a document, the dispatcher's job record, and the
// nine calls the driver makes into the spooler-side library.
#pragma once

#include <cstddef>

#include "windows.h"

// The header written once per document before its first page's rows.
#pragma pack(push, 1)
typedef struct _uk_data {
  DWORD dwWidth;              // surface width in pixels
  DWORD dwHeight;             // surface height in pixels
  WORD wNumBytesPerScanline;  // bytes of one sent row
  WORD wXResolution;          // dots per inch
  WORD wYResolution;
  BYTE bPortrait;  // 1 portrait, 0 landscape (rows arrive turned)
  BYTE bReserved;
  DWORD iBitmapFormat;    // 1: one bit per pixel
  CHAR szDocName[260];    // ANSI, zero-terminated
  DWORD dwSurfaceWidth;   // as dwWidth
  DWORD dwSurfaceHeight;  // as dwHeight
  DWORD dwImageWidth;     // pixels of one sent row (the fax line)
  DWORD dmPelsHeight;     // paper length in pixels
} uk_data;
#pragma pack(pop)
static_assert(sizeof(uk_data) == 296);
static_assert(offsetof(uk_data, dwHeight) == 4 && offsetof(uk_data, wNumBytesPerScanline) == 8);
static_assert(offsetof(uk_data, wXResolution) == 10 && offsetof(uk_data, wYResolution) == 12);
static_assert(offsetof(uk_data, bPortrait) == 14 && offsetof(uk_data, bReserved) == 15);
static_assert(offsetof(uk_data, iBitmapFormat) == 16 && offsetof(uk_data, szDocName) == 20);
static_assert(offsetof(uk_data, dwSurfaceWidth) == 280 && offsetof(uk_data, dwSurfaceHeight) == 284);
static_assert(offsetof(uk_data, dwImageWidth) == 288 && offsetof(uk_data, dmPelsHeight) == 292);

// The record the dispatcher reads from the handle it inherits.
#pragma pack(push, 1)
typedef struct _FaxDispatchJob {
  CHAR szDocument[260];  // path of the image job file
  CHAR szName[65];
  CHAR szOrigin[65];
  CHAR szThirdText[66];
  DWORD dwColor;
  DWORD dwStoreObject;
  CHAR szDevice[12];
  DWORD dwResolution;
  DWORD dwReserved;
  DWORD dwPageHeight;
} FaxDispatchJob;
#pragma pack(pop)
static_assert(sizeof(FaxDispatchJob) == 488);
static_assert(offsetof(FaxDispatchJob, szName) == 260 && offsetof(FaxDispatchJob, szOrigin) == 325);
static_assert(offsetof(FaxDispatchJob, szThirdText) == 390 && offsetof(FaxDispatchJob, dwColor) == 456);
static_assert(offsetof(FaxDispatchJob, dwStoreObject) == 460 && offsetof(FaxDispatchJob, szDevice) == 464);
static_assert(offsetof(FaxDispatchJob, dwResolution) == 476 && offsetof(FaxDispatchJob, dwReserved) == 480);
static_assert(offsetof(FaxDispatchJob, dwPageHeight) == 484);

// The spooler-side library, linked by name.
extern "C" {
VOID WINAPI SetSplDiretPrintFlag(DWORD dwFlag);
VOID WINAPI SetSplDriverName(LPCSTR pszDriverName);
VOID WINAPI SetSplDocName(LPCSTR pszDocName);
HANDLE WINAPI DrvSplStartDoc(HANDLE hPrinter, DWORD dwJobId);
BOOL WINAPI DrvSplWritePrinter(HANDLE hSpool, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL WINAPI DrvSplStartPage(HANDLE hSpool);
BOOL WINAPI DrvSplEndPage(HANDLE hSpool);
BOOL WINAPI DrvSplClose(HANDLE hSpool);
BOOL WINAPI DrvSplEndDoc(HANDLE hSpool);
}
