// Windows paths mapped into the machine root.
//   "C:\a\b"     -> <root>/c/a/b   (any drive letter X: -> <root>/x)
//   "\a\b"       -> the current directory's drive
//   "a\b", "..\" -> relative to the process's current directory (a Windows path)
//   "\\.\name" and "\\?\..." device paths are not files: MapPath refuses them
//   with ERROR_INVALID_NAME (the file layer routes them to device providers).
// Components are matched case-insensitively against what exists on disk;
// components that do not exist yet keep the spelling given. "." and ".." are
// resolved lexically and can never climb above the drive folder. '/' counts
// as a separator like '\'.
#pragma once

#include <string>

#include "win/types.h"

namespace tl {

// Maps a Windows path to a host path under the root. On failure returns false
// and sets *err (ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE, ...).
bool MapPath(const char* winPath, std::string* hostPath, DWORD* err);

// The Windows form ("C:\WINDOWS\system32\x.dll") of a host path under the
// root; empty when the host path lies outside the root.
std::string HostToWindowsPath(const std::string& hostPath);

// Finds, case-insensitively, the entry `name` in host folder `dir`; returns
// its exact on-disk name, or empty when there is none.
std::string FindEntryNoCase(const std::string& dir, const std::string& name);

// The process's current directory as a Windows path (default "C:\").
std::string CurrentDirectory();

}  // namespace tl
