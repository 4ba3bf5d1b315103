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
#include <string_view>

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

// ---- further helpers of the file layer ----

// The absolute, normalised Windows form of winPath ("C:\a\b", no trailing
// backslash except for a drive root), checked for forbidden characters and
// length. Same errors as MapPath.
bool FullWindowsPath(const char* winPath, std::string* fullPath, DWORD* err);

// Maps an already normalised full Windows path (as FullWindowsPath gives).
bool MapFullPath(const std::string& fullPath, std::string* hostPath, DWORD* err);

// Replaces the process's current directory (a full Windows path).
void SetCurrentDirectoryValue(const std::string& fullPath);

// Position of the last '\' or '/' of code page 936 text, never the trail
// byte of a double-byte character (npos when there is none).
size_t LastSeparator(std::string_view s);
bool EndsWithSeparator(std::string_view s);

// True for "\\.\..." and "\\?\..." names (either slash).
bool IsDevicePath(const char* name);

// Case-insensitive comparison of code page 936 text: ASCII letters fold,
// double-byte characters compare exactly.
bool EqualNoCase(std::string_view a, std::string_view b);
int CompareNoCase(std::string_view a, std::string_view b);

// The Win32 error for a failed host call on hostPath (ENOENT becomes
// ERROR_PATH_NOT_FOUND when the parent folder is missing).
DWORD ErrnoToWin(int err, const std::string& hostPath);

}  // namespace tl
