// The scripted address book test module (abook_script.cpp) and the test that
// drives it share this record: what the recipient selection gives back, and
// what the module was asked. Without a script every open fails.
#pragma once

#include <vector>

#include "fxbind.h"
#include "windows.h"

struct AbookScript {
  bool openFails = false;
  // The selection: cancel leaves the count and the records alone; else the
  // records are written in order (at most the capacity, each all 509 bytes
  // as given, so a text may be unterminated) and the count is set to
  // `reportCount`, or to the number written when it is 0. The function's
  // answer is `selectResult`.
  bool cancel = false;
  BOOL selectResult = TRUE;
  std::vector<UabRecipient> records;
  DWORD reportCount = 0;

  // What the module saw.
  int opens = 0, closes = 0, selections = 0;
  DWORD capacity = 0;  // slot 0 of the last selection
  std::vector<UabRecipient> contacts;
  std::vector<DWORD> contactFlags;
};

typedef void(WINAPI* PFN_AbookScriptInstall)(AbookScript* script);
