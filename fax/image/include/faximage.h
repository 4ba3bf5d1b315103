// faximage: the pages of one fax kept as an image job file (a multi-page TIFF
// of uncompressed 1-bit strips), written page by page and read back page by
// page as T.4-coded data in pieces. Every function that reports an error
// returns a Win32 error code (0 = success).
#pragma once

#include <cstddef>

#include "win/types.h"

// Exported from faximage with C linkage.
#define FAXIMAGE_API TL_EXPORT

typedef HANDLE HIMJOB;

// The largest page the library codes: bits of a line (width times bits per
// pixel), lines, and bytes of the strip. A reader may check a page against
// these before it asks for the page.
#define IMJOB_MAX_LINE_BITS 131072u
#define IMJOB_MAX_LINES 65535u
#define IMJOB_MAX_STRIP_BYTES (256u << 20)

// Filled by ReadIMJobInfo; values of the current page and the page count.
typedef struct _IMJOBINFO {
  DWORD cbSize;     // at least 44
  DWORD dwVersion;  // 0 or 1
  DWORD dwWidth;
  DWORD dwLength;
  DWORD dwSamplesPerPixel;
  DWORD dwPageCount;
  DWORD dwReserved;  // set to 3
  BYTE bReserved;    // set to 0; the bytes after it are left alone
  BYTE abReserved[15];
} IMJOBINFO, *PIMJOBINFO, *LPIMJOBINFO;
static_assert(sizeof(IMJOBINFO) == 44);
static_assert(offsetof(IMJOBINFO, dwWidth) == 8 && offsetof(IMJOBINFO, dwPageCount) == 20);
static_assert(offsetof(IMJOBINFO, dwReserved) == 24 && offsetof(IMJOBINFO, bReserved) == 28);

// Filled by ReadIMPageInfo.
typedef struct _IMPAGEINFO {
  DWORD cbSize;     // at least 20
  DWORD dwVersion;  // 0 or 1
  DWORD dwWidth;
  DWORD dwLength;
  DWORD dwSamplesPerPixel;
} IMPAGEINFO, *PIMPAGEINFO, *LPIMPAGEINFO;
static_assert(sizeof(IMPAGEINFO) == 20);
static_assert(offsetof(IMPAGEINFO, dwWidth) == 8 && offsetof(IMPAGEINFO, dwSamplesPerPixel) == 16);

// How a page's strip is laid out, given to ReadIMPage and WriteIMPage.
typedef struct _IMCODEPARAM {
  DWORD dwFormat;     // not read by the library
  DWORD dwSubFormat;  // not read by the library
  DWORD dwWidth;      // pixels per line
  DWORD dwLines;      // number of lines
  DWORD dwBitsPerPixel;
} IMCODEPARAM, *PIMCODEPARAM, *LPIMCODEPARAM;
static_assert(sizeof(IMCODEPARAM) == 20);
static_assert(offsetof(IMCODEPARAM, dwWidth) == 8 && offsetof(IMCODEPARAM, dwBitsPerPixel) == 16);

extern "C" {
FAXIMAGE_API DWORD CreateIMJob(LPCSTR lpFileName);
FAXIMAGE_API DWORD DeleteIMJob(LPCSTR lpFileName);
FAXIMAGE_API HIMJOB OpenIMJob(LPCSTR lpFileName, LPCSTR lpMode);
FAXIMAGE_API void CloseIMJob(HIMJOB hJob);
FAXIMAGE_API DWORD ReadIMJobInfo(HIMJOB hJob, IMJOBINFO* pInfo);
FAXIMAGE_API DWORD OpenIMPage(HIMJOB hJob, DWORD dwPage);
// Returns 0, or on a writer the error of finishing the page.
FAXIMAGE_API DWORD CloseIMPage(HIMJOB hJob, DWORD dwPage);
FAXIMAGE_API DWORD ReadIMPageInfo(HIMJOB hJob, DWORD dwPage, IMPAGEINFO* pInfo);
FAXIMAGE_API DWORD ReadIMPage(HIMJOB hJob, DWORD dwPage, LPVOID lpBuffer, DWORD cbBuffer, const IMCODEPARAM* pParam,
                              LPDWORD pcbRead);
FAXIMAGE_API DWORD WriteIMPage(HIMJOB hJob, DWORD dwPage, LPCVOID lpData, DWORD cbData, const IMCODEPARAM* pParam);
// Not implemented: each returns ERROR_CALL_NOT_IMPLEMENTED whatever it is given.
FAXIMAGE_API DWORD CombineIMJob(...);
FAXIMAGE_API DWORD FileConvertIMJob(...);
FAXIMAGE_API DWORD WriteIMJobInfo(...);
FAXIMAGE_API DWORD WriteIMPageInfo(...);
}
