// The scanner engine double of the drivers' tests: what a test calls on it,
// bound by name once the module is loaded.
#pragma once

#include "scanlow.h"

typedef void(WINAPI* PFN_DoubleReset)(void);
typedef void(WINAPI* PFN_DoubleSetResult)(LPCSTR name, int result);
// A comma-separated list of engine functions to leave out; "" restores all.
typedef void(WINAPI* PFN_DoubleSetMissing)(LPCSTR names);
// Copies the journal (one line per call); its full length.
typedef DWORD(WINAPI* PFN_DoubleJournal)(LPSTR buffer, DWORD size);
// Queues `count` PushButtonStatus pairs for the next ReadPushButton calls.
typedef void(WINAPI* PFN_DoublePushButtons)(const BYTE* pairs, DWORD count);
typedef void(WINAPI* PFN_DoubleSetScannerStatus)(BYTE status);
typedef LONG(WINAPI* PFN_DoubleButtonReads)(void);
// Copies the last tone table given for channel 1 to 3 (by SetSecondGamma or
// SetGammaTable), at most `entries` entries; its full count of entries.
typedef DWORD(WINAPI* PFN_DoubleGamma)(BYTE channel, WORD* out, DWORD entries);
