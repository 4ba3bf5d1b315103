// What the printer calls share with the job, Xcv and default-printer code.
#pragma once

#include <vector>

#include "store.h"

namespace tlspl {

// Splits "\\machine\rest" into "\\machine" and rest; false for other names.
bool SplitServer(const u16string& name, u16string* server, u16string* rest);
// True for no server or this machine's own name.
bool IsLocalServer(const u16string& server);
// Connects to another machine's HKLM (nullptr for this machine); false with
// the error set (ERROR_BAD_NETPATH for a machine the root does not know).
bool ConnectServer(const u16string& server, HKEY* hklm);

BOOL OpenPrinterCore(const u16string& name, bool nullName, const PRINTER_DEFAULTSW* defaults,
                     const std::vector<BYTE>& devmode, HANDLE* out);

// Opens the job, port and Xcv forms of a name into h. True when the name is
// one of them, with *ok telling whether the open succeeded (error set).
bool OpenSpecialName(const u16string& name, ACCESS_MASK desired, SpoolHandle& h, BOOL* ok);
// Ends what such a handle holds (an unfinished job, an open port).
void CloseSpecialHandle(SpoolHandle& h);

// The default printer entry: "name,winspool,port" in the system profile.
bool SetDefaultPrinterCore(const u16string& name, const u16string& port);
// Tidies what refers to a deleted printer (default entry, jobs).
void PrinterDeleted(const u16string& name);
bool IsDefaultPrinter(const u16string& name);
// Removes the jobs of a deleted printer.
void PrinterJobsDeleted(const u16string& name);

BOOL AddPrinterDriverCore(const u16string& server, DWORD level, const DRIVER_INFO_3W* info, DWORD flags);

}  // namespace tlspl
