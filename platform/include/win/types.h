// Basic Win32 scalar types, handles and calling-convention macros of the
// platform layer. Widths follow the 32-bit Windows data model (DWORD and LONG
// are 32 bits); pointer-sized types are native.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define APIENTRY
#define CALLBACK
#define STDCALL
#define CDECL
#define PASCAL
#define FAR
#define NEAR
#define CONST const
#define VOID void
#define IN
#define OUT
#define OPTIONAL

// Exported from one of our shared objects with C linkage.
#define TL_EXPORT extern "C" __attribute__((visibility("default")))
// Unlike TL_EXPORT this leaves the linkage alone, so a C++ function exported with it keeps its
// mangled name and is not found by its plain name.
#define DLLEXPORT __attribute__((visibility("default")))

// An int: every nonzero value is true, so test against FALSE or zero. Comparing with TRUE misses
// answers such as 2.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef unsigned short WORD;
typedef unsigned short USHORT;
typedef short SHORT;
// Fixed-width types rather than long, which has 64 bits on common 64-bit Unix systems and would
// break the record sizes asserted in these headers.
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int32_t INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef uint64_t QWORD;
typedef float FLOAT;
typedef char CHAR;
// Two bytes, where wchar_t often has four outside Windows. Wide literals are therefore written
// u"..." and not L"...", and the wcs functions do not fit this type.
typedef char16_t WCHAR;
typedef WCHAR TCHAR16;
typedef CHAR TCHAR;
// One byte, unlike the four-byte BOOL; swapping them changes a record's layout.
typedef BYTE BOOLEAN;

typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;

typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BOOL* LPBOOL;
typedef BOOL* PBOOL;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef WORD* LPWORD;
typedef WORD* PWORD;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* LPLONG;
typedef LONG* PLONG;
typedef ULONG* PULONG;
typedef UINT* PUINT;
typedef INT* LPINT;
typedef CHAR* LPSTR;
typedef CHAR* PSTR;
typedef CHAR* PCHAR;
typedef const CHAR* LPCSTR;
typedef const CHAR* PCSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;
typedef SIZE_T* PSIZE_T;

// The handle types listed here are the same void*, so the compiler accepts an HWND where an HKEY
// is expected.
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
typedef HANDLE HMODULE;
typedef HANDLE HINSTANCE;
typedef HANDLE HKEY;
typedef HKEY* PHKEY;
typedef HANDLE HWND;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HANDLE HRSRC;
// The generic procedure type; callers cast it to the real signature.
typedef void (*FARPROC)();

// Signed on purpose: the top bit marks failure, so a failed HRESULT is negative.
typedef LONG HRESULT;
typedef LONG LSTATUS;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef DWORD LCID;
typedef WORD LANGID;

#define TRUE 1
#define FALSE 0

// Not null: code that opens handles must know which of the two failure values its function uses.
// The cast through LONG_PTR spreads -1 over the full pointer width.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
// Counts the terminator, so 259 characters of path fit.
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

// The low part comes first: MAKEWORD(0x34, 0x12) is 0x1234, and MAKELONG(0x5678, 0x1234) is
// 0x12345678.
#define MAKEWORD(a, b) ((WORD)(((BYTE)((DWORD_PTR)(a)&0xff)) | ((WORD)((BYTE)((DWORD_PTR)(b)&0xff))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)((DWORD_PTR)(a)&0xffff)) | ((DWORD)((WORD)((DWORD_PTR)(b)&0xffff))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l)&0xffff))
// Takes bits 16 to 31 even from a 64-bit value; anything above them is dropped.
#define HIWORD(l) ((WORD)((DWORD_PTR)(l) >> 16))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w)&0xff))
#define HIBYTE(w) ((BYTE)((DWORD_PTR)(w) >> 8))

// A "name" whose value is below 0x10000 is really a number carried in a pointer and must not be
// read as text. MAKEINTRESOURCEA builds such values.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA

// Standard and generic access rights, shared by every kind of object.
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define SYNCHRONIZE 0x00100000u
// DELETE, READ_CONTROL, WRITE_DAC and WRITE_OWNER together (0xF0000). STANDARD_RIGHTS_ALL adds
// SYNCHRONIZE and so reaches 0x1F0000.
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000u
#define SPECIFIC_RIGHTS_ALL 0x0000FFFFu
#define ACCESS_SYSTEM_SECURITY 0x01000000u
#define MAXIMUM_ALLOWED 0x02000000u
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

// Combine as (high << 32) | low, with the high half widened first. The record is aligned to only 4
// bytes, so do not read it through a 64-bit pointer.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
static_assert(sizeof(FILETIME) == 8);

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;
static_assert(sizeof(SYSTEMTIME) == 16);

// The halves overlay the 64-bit value in little-endian order. HighPart is signed and carries the
// sign of QuadPart.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16);

// Holds a pointer, so its size follows the build: set nLength with sizeof and not with a number.
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
