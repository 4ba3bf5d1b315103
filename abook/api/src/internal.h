// What the client library's files share: the handle, the binding of the
// store, the resource texts and the help of the dialogs.
#pragma once

#include <string>
#include <vector>

#include "abookapi.h"
#include "win/mapi.h"
#include "windows.h"

namespace abookapi {

// An open address book. Valid only while it is in the set of live handles.
struct UabHandle {
  IAddrBook* book = nullptr;
  IUabSession* session = nullptr;
  HRESULT lastResult = 0;
};

// The store library and the six functions the library calls by name.
struct StoreBinding {
  HMODULE library = nullptr;
  LPUABADMINPROFILES adminProfiles = nullptr;
  LPUABOPEN open = nullptr;
  LPALLOCATEBUFFER allocateBuffer = nullptr;
  LPALLOCATEMORE allocateMore = nullptr;
  LPFREEBUFFER freeBuffer = nullptr;
  LPUABFREEPROWS freeProws = nullptr;
  LONG useCount = 0;
  HRESULT moduleLastResult = 0;
};
StoreBinding& Store();

bool BindStore();
// Releases the binding when no handle is allocated.
void ReleaseStoreIfUnused();

// The handle when it is live, else null.
UabHandle* LiveHandle(void* handle);
UabHandle* AllocateHandle();
void FreeHandle(UabHandle* handle);

// The caller's handle, or a temporary one opened on the default profile.
class HandleUse {
 public:
  explicit HandleUse(void* handle, HWND parent);
  ~HandleUse();
  HandleUse(const HandleUse&) = delete;
  HandleUse& operator=(const HandleUse&) = delete;
  UabHandle* get() const { return handle_; }

 private:
  UabHandle* handle_ = nullptr;
  bool temporary_ = false;
};

// The module whose resources the library loads (set at its start).
void SetInstance(HINSTANCE instance);
HINSTANCE Instance();
std::string LoadText(UINT id);
const std::string& LineSeparator();

// ---- help and messages ----
std::string GetFaxHelpFilePath();
struct HelpPair {
  DWORD control;
  DWORD context;
};
// The pairs of a dialog, ending with {0, 0}.
const DWORD* HelpTable(UINT dialog);
void ShowHelp(HELPINFO* info, UINT dialog);
void ShowContextHelp(HWND window, UINT dialog);
void ShowEditorError(UINT id, HWND parent);
BOOL AskEditorQuestion(UINT id, HWND parent);
void CenterWindowOnDesktop(HWND window);
// A message of string `text` with caption string `caption`.
int ShowText(HWND parent, UINT text, UINT caption, UINT style);

// ---- the setup of the Windows Address Book (dialog 129) ----
// The dialog modally over parent: IDOK with *path the chosen or created file
// (empty when making it failed), IDCANCEL, or -1.
INT_PTR RunWabSetup(HWND parent, std::string* path);
// Makes <AppData>\<string 88>\<user><string 91> through WABOpen; the path or
// empty on failure.
std::string CreateProductWabFile();
// A REG_SZ value read within 260 bytes and terminated; empty when missing
// (a null name reads the default value).
std::string ReadValue(HKEY root, const char* key, const char* name, bool* tooLong = nullptr);

// ---- text fields ----
// Zero-fills the field and copies at most size - 1 bytes of text, never
// ending after a lone lead byte of a double-byte character.
void WriteField(char* field, size_t size, const char* text);
void WriteField(char* field, size_t size, const std::string& text);
// The text of a field read within its size.
std::string ReadField(const char* field, size_t size);

}  // namespace abookapi

// The exports, by ordinal and name.
UABHANDLE WINAPI OpenAddressBook(HWND parent, LPCSTR profile, DWORD flags);
BOOL WINAPI CloseAddressBook(UABHANDLE handle);
BOOL WINAPI DisplayAddressBook(UABHANDLE handle, HWND parent);
BOOL WINAPI DisplayRecipSelect(UABHANDLE handle, HWND parent, DWORD* count, void** slots);
BOOL WINAPI DisplayAdminProfiles(HWND parent, LPCSTR profile);
HRESULT WINAPI CreateContact(UABHANDLE handle, HWND parent, UabRecipient* recipient, DWORD flags);
HRESULT WINAPI GetLastUABError(UABHANDLE handle);
BOOL WINAPI CreateProfile(LPCSTR profile, DWORD count, UabServiceDesc* services);
BOOL WINAPI CreateSDInstance(UABHANDLE handle);
void WINAPI DestroySDInstance();
BOOL WINAPI GetABContainerList(UabContainerItem** items, DWORD* count);
BOOL WINAPI GetABRecipList(DWORD container, UabRecipItem** items, DWORD* count);
