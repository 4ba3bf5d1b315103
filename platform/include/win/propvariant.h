// Property values of the platform layer (module ole32): the tagged value
// record that property storage hands out, property specifications and the
// functions that copy and free what a value owns. Text and GUIDs that a value
// owns come from the task allocator, BSTRs from the BSTR functions.
#pragma once

#include <cstddef>

#include "win/com.h"
#include "win/oleauto.h"

typedef ULONG PROPID;

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_LPWSTR = 31,
  VT_FILETIME = 64,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
};

typedef SHORT VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// Counted arrays of the VT_VECTOR forms; the elements come from the task
// allocator and belong to the value.
typedef struct tagCAL {
  ULONG cElems;
  LONG* pElems;
} CAL;
typedef struct tagCAUL {
  ULONG cElems;
  ULONG* pElems;
} CAUL;
typedef struct tagCACLSID {
  ULONG cElems;
  CLSID* pElems;
} CACLSID;
typedef struct tagCABSTR {
  ULONG cElems;
  BSTR* pElems;
} CABSTR;
typedef struct tagCALPWSTR {
  ULONG cElems;
  LPWSTR* pElems;
} CALPWSTR;

// The 16-bit type, three reserved words and the value. The value holds a
// pointer or a counted array, so the record is 16 bytes on 32-bit builds and
// 24 here.
typedef struct tagPROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    UCHAR bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LARGE_INTEGER hVal;
    ULONGLONG uhVal;
    FLOAT fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    FILETIME filetime;
    CLSID* puuid;
    BSTR bstrVal;
    LPWSTR pwszVal;
    CAL cal;
    CAUL caul;
    CACLSID cauuid;
    CABSTR cabstr;
    CALPWSTR calpwstr;
  };
} PROPVARIANT, *LPPROPVARIANT;
typedef const PROPVARIANT* REFPROPVARIANT;
static_assert(offsetof(PROPVARIANT, lVal) == 8);
static_assert(sizeof(PROPVARIANT) == 8 + 2 * sizeof(void*));

#define PRSPEC_LPWSTR 0
#define PRSPEC_PROPID 1

typedef struct tagPROPSPEC {
  ULONG ulKind;  // PRSPEC_PROPID or PRSPEC_LPWSTR
  union {
    PROPID propid;
    LPOLESTR lpwstr;
  };
} PROPSPEC;

inline void PropVariantInit(PROPVARIANT* pv) {
  char* p = reinterpret_cast<char*>(pv);
  for (size_t i = 0; i < sizeof(PROPVARIANT); ++i) p[i] = 0;
}

extern "C" {
// Frees what the value owns and leaves it VT_EMPTY; a type this layer does not
// know gives DISP_E_BADVARTYPE and frees nothing.
HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar);
// A deep copy: the copy owns its own text, GUIDs and arrays. The destination
// is overwritten, not cleared; on failure it is left VT_EMPTY.
HRESULT WINAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);
// Clears each of the values; the first failure is answered after all were
// tried.
HRESULT WINAPI FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars);
}
