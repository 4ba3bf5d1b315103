// Counted wide strings (module oleaut32). A BSTR points at its characters; a
// 32-bit byte count lies before them and a terminator after them, so a BSTR
// reads as a wide C string and still carries embedded zeros. The blocks come
// from the task allocator, so they count among its outstanding blocks.
#pragma once

#include "win/com.h"

typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;
typedef unsigned short VARTYPE;

extern "C" {
BSTR WINAPI SysAllocString(const OLECHAR* psz);
// A null source gives room for ui characters (zero-filled) and a terminator.
BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// Replaces *pbstr with a copy of psz (which may lie inside the old string);
// TRUE on success, FALSE (nothing changed) otherwise.
INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
void WINAPI SysFreeString(BSTR bstrString);
UINT WINAPI SysStringLen(BSTR pbstr);
UINT WINAPI SysStringByteLen(BSTR bstr);
}
