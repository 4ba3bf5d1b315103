// The Windows version tests that the send dialog, the dispatcher and the
// address book programs share (each compiles winver.cpp into its own image).
// Each caches its answer after the first successful query; a failed query
// answers false and is asked again on the next call.
#pragma once

#include "windows.h"

// Windows 2000, XP and Server 2003: the NT platform with major version 5.
BOOL IsWinNT5();
// The NT platform, major version 5 or more and a minor version other than 0
// (XP, Server 2003 and 6.1 on, not 6.0).
BOOL IsWinXPOrNewer();

// The version query the tests use; GetVersionExA by default. Setting one
// (nullptr: the default again) forgets the cached answers.
typedef BOOL (*WinVersionQuery)(OSVERSIONINFOA* info);
void SetWinVersionQuery(WinVersionQuery query);
