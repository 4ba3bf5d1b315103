// An address book API whose answers a test sets (AbookStubSet): whether the
// recipient selection succeeds, what GetLastUABError says, what
// CreateContact answers. Every call is counted (AbookStubCalls).
#include "win/exports.h"
#include "windows.h"

namespace {
BOOL g_select = TRUE;
HRESULT g_lastError = 0;
HRESULT g_contact = 0;
LONG g_calls = 0;
char g_profile[32] = {};
}  // namespace

TL_EXPORT void WINAPI AbookStubSet(BOOL select, HRESULT lastError, HRESULT contact) {
  g_select = select;
  g_lastError = lastError;
  g_contact = contact;
}
TL_EXPORT LONG WINAPI AbookStubCalls() { return g_calls; }
TL_EXPORT const char* WINAPI AbookStubProfile() { return g_profile; }

TL_EXPORT HANDLE WINAPI OpenAddressBook(HWND, LPCSTR profile, DWORD flags) {
  ++g_calls;
  lstrcpynA(g_profile, profile ? profile : "", sizeof g_profile);
  return flags == 0 ? reinterpret_cast<HANDLE>(0xAB) : nullptr;
}
TL_EXPORT BOOL WINAPI CloseAddressBook(HANDLE book) {
  ++g_calls;
  return book == reinterpret_cast<HANDLE>(0xAB);
}
TL_EXPORT BOOL WINAPI DisplayRecipSelect(HANDLE, HWND, DWORD* count, void**) {
  ++g_calls;
  if (g_select && count) *count = 1;
  return g_select;
}
TL_EXPORT HRESULT WINAPI GetLastUABError(HANDLE) {
  ++g_calls;
  return g_lastError;
}
TL_EXPORT HRESULT WINAPI CreateContact(HANDLE, HWND, void*, DWORD) {
  ++g_calls;
  return g_contact;
}
