// The logon user's application data folder of a root and the HKCU
// "Shell Folders" value "AppData" that names it.
#pragma once

#include <string>

#include "internal/sysinfo.h"

namespace mkroot {

// The folder for the root's Windows family and the user: the profile folder
// of NT 4 to 2003, of Vista and 7, or the Windows folder's on 98 and Me.
std::string AppDataFolder(const tl::Identity& id, const std::string& user);
// Makes the folder and writes the value when the root has none, or always
// with `rewrite`. False (with a message) when either cannot be written.
bool WriteAppData(const tl::Identity& id, bool rewrite);

}  // namespace mkroot
