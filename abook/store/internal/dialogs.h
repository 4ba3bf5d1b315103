// The store's dialogs: the address-book list of a profile and the list of
// services that can be registered from it.
#pragma once

#include <string>

#include "win/mapi.h"
#include "windows.h"

namespace uab {

// The chosen service name's buffer of the register dialog.
constexpr size_t kServiceNameBuffer = 65;

// The address-book list of a profile, modal over `owner`: true when it
// ended with OK. One at a time per process; a second one answers false.
bool RunStoreServicesDialog(ULONG_PTR owner, IProfAdmin* profiles, IMsgServiceAdmin* services);

// The register dialog: IDOK with the chosen service name in `name`
// (kServiceNameBuffer bytes; empty without a selection), or IDCANCEL.
INT_PTR RunRegisterDialog(HWND owner, IMsgServiceAdmin* services, char* name);

// The fax help file: string 55 in the printer driver folder followed by
// "\3\" on Windows 2000 and XP, else in the system folder (MAX_PATH bytes).
void GetFaxHelpFilePath(char* out);

// Centres the dialog on the desktop, without repainting.
void CenterWindowOnDesktop(HWND dialog);

// The folder of the store's library, with its trailing separator.
std::string StoreLibraryFolder();

}  // namespace uab
