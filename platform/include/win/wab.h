// The Windows Address Book library (module wab32, loaded as "WAB32.DLL"):
// the WAB object with its allocator, WABOpen and WAB's own names. The
// property-object, container, table and address-book interfaces it serves are
// those of win/mapi.h, in their published slot order.
#pragma once

#include "win/com.h"
#include "win/mapi.h"
#include "win/types.h"

// The WAB object: the library's allocator. Only these slots are used by the
// system; the platform's interface goes on after them.
struct IWABObject : IUnknown {
  STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  STDMETHOD(AllocateBuffer)(ULONG cbSize, LPVOID* lppBuffer) = 0;
  STDMETHOD(AllocateMore)(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer) = 0;
  STDMETHOD(FreeBuffer)(LPVOID lpBuffer) = 0;

 protected:
  ~IWABObject() = default;
};
typedef IWABObject* LPWABOBJECT;

// ---- opening ----
#define WAB_ENABLE_PROFILES 0x00400000u
// Contents and hierarchy tables of the 5.0 and later builds: the entries of
// every folder of the file (accepted, the tables are the same here).
#define WAB_PROFILE_CONTENTS 0x00100000u

typedef struct _tagWAB_PARAM {
  ULONG cbSize;
  HWND hwnd;
  LPSTR szFileName;
  ULONG ulFlags;
  GUID guidPSExt;
} WAB_PARAM, *LPWAB_PARAM;

extern "C" {
typedef HRESULT(STDMETHODCALLTYPE* LPWABOPEN)(LPADRBOOK* lppAdrBook, LPWABOBJECT* lppWABObject, LPWAB_PARAM lpWP,
                                              DWORD Reserved2);
HRESULT STDMETHODCALLTYPE WABOpen(LPADRBOOK* lppAdrBook, LPWABOBJECT* lppWABObject, LPWAB_PARAM lpWP, DWORD Reserved2);
// Layer extra for the tests: the WAB blocks allocated and not yet freed.
ULONG STDMETHODCALLTYPE TlWabBlocksOutstanding(void);
}

// The file names of the platform's address book.
#define WAB_DLL_NAME "WAB32.DLL"
#define WAB_DLL_PATH_KEY "Software\\Microsoft\\WAB\\DLLPath"
#define WAB_FILE_NAME_KEY "Software\\Microsoft\\WAB\\WAB4\\Wab File Name"
// The list's folders: WAB's identifiers of the folders that hold an entry.
#define PR_WAB_FOLDER_PARENT PROP_TAG(PT_MV_BINARY, 0x800B)
