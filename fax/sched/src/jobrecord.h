// What the dispatcher makes of its outside input, without a window: the
// handle number of its command line and the job record faxspool wrote,
// turned into the send dialog's parameters. Every text of the record is read
// within its own field, so a writer that left one unterminated never makes
// the dispatcher read into the next field or past the record.
#pragma once

#include <string>

#include "faxpage.h"
#include "tndsend.h"
#include "windows.h"

namespace faxsched {

// The command line after the program's name, as WinMain is given it.
const char* ArgumentsOf(const char* commandLine);

// The handle number read as atol reads it: leading blanks, an optional sign,
// decimal digits (a number past the 32-bit range stops at its limit).
// False for a missing or empty line.
bool ParseHandle(const char* arguments, HANDLE* handle);

// The parameters' texts, owned here; the record's stand-ins for empty
// texts are the caller's (string 501 to 503).
struct JobTexts {
  std::string document, name, origin, thirdText, device;
};

// The texts of the record, each cut at its field: szDocument 260,
// szName and szOrigin 65, szThirdText 66, szDevice at most 8 characters.
JobTexts ReadJobTexts(const FaxDispatchJob& job);

// The send dialog's parameters over `texts` (which must outlive them):
// no document when its path is empty; the numbers copied; no store module.
TndSendParam MakeSendParam(const FaxDispatchJob& job, const JobTexts& texts);

// The object identifier handed to TndSendDoSend: the record's store object
// when it names no document, else 0.
DWORD StoreObjectToSend(const FaxDispatchJob& job);

// The text id of the result box for a transmission's result and device
// error, or 0 for none (cancelled).
UINT ResultTextId(DWORD result, DWORD deviceError);

}  // namespace faxsched
