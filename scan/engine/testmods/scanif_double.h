// The control face of the scripted scanif used by the engine's tests.
#pragma once

#include "windows.h"
#include "zysif.h"

// The page that JobRead serves after each JobStart.
struct DoubleScript {
  const BYTE* page;  // copied
  DWORD pageSize;
  const DWORD* pieces;  // piece sizes, used in turn (nullptr: as much as asked)
  DWORD pieceCount;
  BOOL emptyBetween;  // an empty read (count 0, state 0) before every piece
  WORD endState;      // state reported once the page is served (3 or 4)
  DWORD failAt;       // offset at which JobRead answers failResult (state 4); ~0u never
  DWORD failResult;
  DWORD overReport;  // added to the count of every piece (bytes that were never written)
};

typedef void(WINAPI* PFN_DoubleReset)(void);
typedef void(WINAPI* PFN_DoubleSetPage)(const DoubleScript* script);
// Result of a function by its name ("ZysifJobStart", ...).
typedef void(WINAPI* PFN_DoubleSetResult)(LPCSTR function, DWORD result);
typedef void(WINAPI* PFN_DoubleSetJobStatus)(WORD status, WORD error);
typedef void(WINAPI* PFN_DoubleSetDeviceData)(WORD id, DWORD result, DWORD value);
// The journal: one line a call ("ZysifJobRead 4096"), all calls so far.
typedef DWORD(WINAPI* PFN_DoubleJournal)(LPSTR buffer, DWORD size);
// The tick count at the last call of a function, taken inside the call (FALSE:
// not called since the reset).
typedef BOOL(WINAPI* PFN_DoubleCallTick)(LPCSTR function, DWORD* tick);
typedef void(WINAPI* PFN_DoubleLastJob)(ZYSIF_SCAN_JOB* job);
typedef HWND(WINAPI* PFN_DoubleEventWindow)(void);
// Calls of JobRead still inside the double (for the release-while-reading case).
typedef LONG(WINAPI* PFN_DoubleReadsInside)(void);
typedef void(WINAPI* PFN_DoubleSetReadDelay)(DWORD ms);

#define DOUBLE_SCAN_HANDLE ((ZysifHandle)0x5C)
#define DOUBLE_EVENT_HANDLE ((ZysifHandle)0xE7)
