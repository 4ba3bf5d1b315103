// The root's fault script, .tessaline/faults.ini: what a test makes the
// layer do wrong on purpose, read again whenever the file changes, so that
// a program under test sees it in its own process (a write that raises the
// root's settings count, as the tests' root writer does, at the next call;
// any other within a real millisecond). Lines "key=value" in
// sections; a key may repeat (each line is one entry); ";" starts a comment
// line. The sections and keys the layer reads:
//
//   [modules]     Absent=<module>              LoadLibrary finds no such module
//                 Hidden=<module>!<export>     GetProcAddress does not find the export
//   [setupapi]    RemoveFails=<instance>,<error>   DIF_REMOVE of the node fails
//                 RemoveRestart=<instance>         its removal asks for a restart (DI_NEEDRESTART)
//                 RemoveReboot=<instance>          ... for a reboot (DI_NEEDREBOOT)
//                 PropertyFails=<instance>,<property>,<error>
//                 DeviceListFails=<error>          SetupDiGetClassDevsA fails
//   [devremove32] Results=<r1>,<r2>,...        the n-th RemoveDeviceByProperty32 call of the
//                                              process answers rn and changes nothing
//   [restart]     Refuse=<error>               ExitWindowsEx fails with the error
//   [spooler]     DeletePrinterFails=<printer>,<error>
//                 DeleteDriverFails=<driver>,<error>   (3001: a process holds its files)
//                 EnumFails=<EnumPrinters|EnumPrinterDrivers|EnumPorts|EnumJobs>,<error>
//
// Names compare without case; "*" names every instance, printer or driver.
// A module without an extension is "<module>.dll". Errors are decimal or
// 0x hexadecimal numbers. The file is outside input: at most 64 KB are
// read, a line that does not parse is ignored, and nothing in it is used
// as a path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace tl::faults {

// Every value of `key` in `section`, in file order.
std::vector<std::string> Values(std::string_view section, std::string_view key);

// A number that changes whenever the script is read anew (a counter of
// scripted calls starts again with a new script).
unsigned long Generation();

// The number a value field holds (decimal or 0x...); false for anything else.
bool ParseNumber(std::string_view text, DWORD* out);

// For entries "<name>,...,<error>": the error of the first entry whose
// first field names `name` (or "*"), with the middle fields in *rest; 0
// when none does.
DWORD ErrorFor(std::string_view section, std::string_view key, std::string_view name,
               std::vector<std::string>* rest = nullptr);

// True when an entry of `key` names `name` (or "*").
bool Names(std::string_view section, std::string_view key, std::string_view name);

// The module name as the script compares it: lower case, ".dll" added
// when it has no extension.
std::string ModuleKey(std::string_view module);

// [modules]: the module file ("faxdev.dll") is absent; its export is hidden.
bool ModuleAbsent(std::string_view moduleFile);
bool ExportHidden(std::string_view moduleFile, const char* name);

}  // namespace tl::faults
