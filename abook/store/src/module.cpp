// The store library's entry point and exports: process attach takes the COM
// task allocator that every block comes from, and the library refuses to
// load without it.
#include "admin.h"
#include "memory.h"
#include "session.h"
#include "win/exports.h"
#include "win/mapi.h"

namespace {

BOOL WINAPI StoreEntry(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return uab::MemAttach() ? TRUE : FALSE;
  if (reason == DLL_PROCESS_DETACH) uab::MemDetach();
  return TRUE;
}

}  // namespace

TL_DLL_ENTRY(StoreEntry);

extern "C" {

DLLEXPORT SCODE STDAPICALLTYPE UABAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer) {
  return uab::AllocateBuffer(cbSize, lppBuffer);
}

DLLEXPORT SCODE STDAPICALLTYPE UABAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer) {
  return uab::AllocateMore(cbSize, lpObject, lppBuffer);
}

DLLEXPORT HRESULT STDAPICALLTYPE UABFreeBuffer(LPVOID lpBuffer) { return uab::FreeBuffer(lpBuffer); }

DLLEXPORT HRESULT STDAPICALLTYPE UABFreeProws(LPSRowSet lpRows) { return uab::FreeProws(lpRows); }

DLLEXPORT HRESULT STDAPICALLTYPE UABFreePadrlist(LPADRLIST lpAdrList) { return uab::FreePadrlist(lpAdrList); }

DLLEXPORT HRESULT STDAPICALLTYPE UABOpen(ULONG_PTR ulUIParam, LPSTR lpszProfileName, ULONG ulFlags, ULONG ulReserved1,
                                         ULONG ulReserved2, ULONG ulReserved3, LPADRBOOK* lppAdrBook,
                                         LPUABSESSION* lppSession) {
  return uab::OpenSession(ulUIParam, lpszProfileName, ulFlags, ulReserved1, ulReserved2, ulReserved3, lppAdrBook,
                          lppSession);
}

DLLEXPORT HRESULT STDAPICALLTYPE UABAdminProfiles(ULONG ulFlags, LPPROFADMIN* lppProfAdmin) {
  if (IsBadWritePtr(lppProfAdmin, sizeof *lppProfAdmin)) return E_INVALIDARG;
  *lppProfAdmin = nullptr;
  if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  uab::UabProfileAdmin* admin = uab::UabProfileAdmin::Create(0);
  if (!admin) return E_OUTOFMEMORY;
  *lppProfAdmin = admin;
  return S_OK;
}

// The profile's address-book list dialog, which the profile editor fills;
// tests put in their own.
DLLEXPORT void STDAPICALLTYPE TlUabSetServicesDialog(uab::UabServicesDialog dialog) { uab::SetServicesDialog(dialog); }

// Test switch: the Nth block or node the store allocates from now fails.
DLLEXPORT void STDAPICALLTYPE TlUabFailAllocationAt(LONG n) { uab::FailAllocationAt(n); }

// The store library's count of its live blocks, for tests of other libraries.
DLLEXPORT LONG STDAPICALLTYPE TlUabBlocksOutstanding(void) { return uab::LiveBlocks(); }
}
