// The provider's two dialogs: the configuration dialog 101 (the address
// book's name and .wab file) and the new-entry type dialog 102 (contact or
// distribution list), both with context help from the fax help file.
#pragma once

#include "mfc42.h"
#include "win/mapi.h"

namespace abwab {

class WabProvider;

// Strings of the library.
enum : UINT {
  kStrNoFile = 1,
  kStrNoName = 2,
  kStrDefaultExt = 4,
  kStrCannotRegister = 6,
  kStrContact = 7,
  kStrDistList = 8,
  kStrNewContactName = 9,
  kStrBrowseTitle = 50,
  kStrBrowseFilter = 51,
  kStrBrowseExt = 52,
  kStrCaption = 53,
  kStrHelpFile = 54,
};

struct WabConfigContext {
  IMAPIProp* section;
  HINSTANCE instance;
  LPALLOCATEBUFFER alloc;
  LPALLOCATEMORE allocMore;
  LPFREEBUFFER free;
};

struct NewEntryTypeContext {
  WabProvider* provider;
  HINSTANCE instance;
  ULONG templateSize;
  LPENTRYID templateId;  // on the store's side when filled; the caller frees it
};

// Modal runs owned by the UI parameter: IDOK, IDCANCEL, or -1 when the
// dialog could not appear.
INT_PTR RunWabConfigDialog(ULONG_PTR owner, WabConfigContext* context);
INT_PTR RunNewEntryTypeDialog(ULONG_PTR owner, NewEntryTypeContext* context);

// The fax help file: the printer driver folder's "\3\" on NT 5, else the
// system folder.
void GetFaxHelpFilePath(HINSTANCE instance, char* out /* MAX_PATH */);
// The open-file dialog behind Browse; the chosen path, lower-cased, becomes
// the control's text.
void BrowseForWabFile(HWND dialog, int control, UINT firstId, HINSTANCE instance, BOOL mustExist);
// The path test of dialog 101 over a 260-byte buffer (".wab" appended to a
// path without an extension).
BOOL CheckWabPath(char* path, HINSTANCE instance);
int ShowWabMessage(UINT id, HINSTANCE instance, HWND owner, UINT style);

}  // namespace abwab
