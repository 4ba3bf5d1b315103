// An address book API whose answers a test scripts (abook_script.h): the
// records the recipient selection fills, cancel and failure, and the records
// CreateContact received.
#include "abook_script.h"

#include <cstring>

#include "win/exports.h"

namespace {
AbookScript* g_script = nullptr;
const HANDLE kBook = reinterpret_cast<HANDLE>(0xB00C);
}  // namespace

// Only the pointer is kept, so the script has to outlive every call made while it is installed.
TL_EXPORT void WINAPI AbookScriptInstall(AbookScript* script) { g_script = script; }

TL_EXPORT HANDLE WINAPI OpenAddressBook(HWND, LPCSTR, DWORD) {
  if (!g_script || g_script->openFails) return nullptr;
  ++g_script->opens;
  return kBook;
}

TL_EXPORT BOOL WINAPI CloseAddressBook(HANDLE book) {
  if (g_script && book == kBook) ++g_script->closes;
  return TRUE;
}

TL_EXPORT BOOL WINAPI DisplayRecipSelect(HANDLE book, HWND, DWORD* count, void** slots) {
  if (!g_script || book != kBook || !count || !slots) return FALSE;
  ++g_script->selections;
  // On entry slot 0 holds a number, the capacity, cast to a pointer; the record buffers start at
  // slot 1.
  DWORD capacity = static_cast<DWORD>(reinterpret_cast<uintptr_t>(slots[0]));
  g_script->capacity = capacity;
  if (g_script->cancel) return g_script->selectResult;
  // Clears the slots the caller's count names, within the capacity, so those that get no record
  // read back as empty texts.
  for (DWORD i = 0; i < *count && i < capacity; ++i) memset(slots[i + 1], 0, sizeof(UabRecipient));
  DWORD n = 0;
  for (const UabRecipient& r : g_script->records) {
    if (n >= capacity) break;
    // The increment comes first to skip slot 0: with capacity 2 and three records, slots 1 and 2
    // are filled and n ends at 2.
    memcpy(slots[++n], &r, sizeof r);
  }
  *count = g_script->reportCount ? g_script->reportCount : n;
  return g_script->selectResult;
}

TL_EXPORT HRESULT WINAPI GetLastUABError(HANDLE) { return static_cast<HRESULT>(0x80004005); }

TL_EXPORT HRESULT WINAPI CreateContact(HANDLE book, HWND, UabRecipient* record, DWORD flags) {
  if (!g_script || book != kBook || !record) return static_cast<HRESULT>(0x80004005);
  // The record is copied, and its flags go to the same index of contactFlags.
  g_script->contacts.push_back(*record);
  g_script->contactFlags.push_back(flags);
  return 0;
}
