// The spooler's environments and folders, as Windows paths under the root.
#pragma once

#include <vector>

#include "store.h"

namespace tlspl {

// The stored spelling of an environment name (an empty name is the root's
// own); false for an environment this root does not keep.
bool CanonicalEnvironment(const u16string& env, u16string* out);
// The environments this root keeps drivers for.
std::vector<u16string> KnownEnvironments();
// Driver versions of an environment: 3 and 2 for "Windows NT x86", 0 for
// "Windows 4.0".
std::vector<DWORD> EnvironmentVersions(const u16string& env);

// <system>\spool\drivers\w32x86 or ...\win40; on a 9x root the system folder.
u16string EnvironmentFolder(const u16string& env);
// The environment folder's version subfolder ("\3", "\2", "\0"); on a 9x
// root the system folder.
u16string VersionFolder(const u16string& env, DWORD version);
// <system>\spool\prtprocs\w32x86 (on a 9x root the system folder).
u16string ProcessorFolder(const u16string& env);
// <system>\spool\PRINTERS, where jobs are kept.
u16string JobFolder();
// Creates a folder under the root and its parents.
void MakeFolder(const u16string& winDir);

}  // namespace tlspl
