// Windows paths as the provider's dialogs handle them, in code page 936: a
// trail byte may be 0x5C ('\') or an upper-case letter, so every scan walks
// whole characters.
#pragma once

#include <string>

#include "windows.h"

namespace abwab {

constexpr size_t kPathBuffer = 260;  // with its terminator
constexpr size_t kPathMax = kPathBuffer - 1;

// A path split as the C library's _splitpath does it: "X:", the folder with
// its last separator, the name, and the extension with its dot.
struct PathParts {
  std::string drive, dir, name, ext;
};
PathParts SplitPath(const char* path);

// Blanks (space and tab) removed at both ends.
std::string TrimBlanks(const std::string& text);
// Single-byte letters lower-cased; a double-byte character stays as it is.
void LowerSingleByte(char* path);
// The open-file dialog's first folder for a path field's text: cut after its
// last colon or backslash, a trailing backslash dropped unless the kept part
// is "\" or "X:\". Empty when the text has neither.
std::string InitialFolder(const std::string& text);
// The path test of the configuration dialog over a 260-byte buffer: a name
// part is needed; without an extension `defaultExt` is appended when the
// result still fits 259 characters. TRUE when the file exists and is
// readable.
BOOL CheckPath(char* path, const char* defaultExt);

}  // namespace abwab
