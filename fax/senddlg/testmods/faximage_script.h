// The scripted faximage test module (faximage_script.cpp): a job file is a
// text of lines "spp S" and "page WIDTH LENGTH CODED-BYTES"; each page reads
// back as CODED-BYTES bytes of ScriptPageByte, in pieces of the caller's
// size, then ERROR_HANDLE_EOF.
#pragma once

#include "faximage.h"
#include "windows.h"

inline BYTE ScriptPageByte(DWORD page, DWORD i) { return static_cast<BYTE>(page * 31 + i * 7 + (i >> 9)); }

// Exported: the code parameters of each page's first ReadIMPage, in order.
// Copies the one of index i; answers how many there are.
typedef DWORD(WINAPI* PFN_ImageScriptParam)(DWORD i, IMCODEPARAM* out);
typedef void(WINAPI* PFN_ImageScriptReset)(void);
