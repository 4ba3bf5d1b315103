// Symbolic links in the root. A machine root may hold links to files outside
// it (mkroot links the build's modules into the system folder). Such a link
// stands for a file of the root whose bytes are, until changed, those of the
// link's target: reads go through it (the loader loads modules that way),
// and anything that would change it first puts a file of the root's own in
// its place, so that nothing outside the root ever changes. A link to a
// folder outside the root may be read through, but every change through it
// is refused with ERROR_ACCESS_DENIED (see FolderInRoot).
#pragma once

#include <string>

#include "win/types.h"

namespace tl {

// True when the host path itself (not a parent folder) is a symbolic link.
bool IsHostLink(const std::string& hostPath);

// True when the folder that holds hostPath is, with every link on the way
// followed, a folder of the root, so that a change of hostPath's entry lands
// in the root. A folder not there yet counts as its nearest existing parent.
bool FolderInRoot(const std::string& hostPath);

// Replaces the link at hostPath by a regular file of its own: a copy of the
// target's bytes, times and Windows attributes (keepContent), or an empty
// file. The copy is made beside the link and renamed over it, under a lock
// of the root, so every opener sees the link or the whole copy, and two
// breakers make one copy. True when hostPath is no link (any more); false
// with *err set when the target is no regular file or cannot be copied.
bool BreakHostLink(const std::string& hostPath, bool keepContent, DWORD* err);

// Copies the rest of `in` (from its offset) to `out`: within the kernel
// where the file system can (copy_file_range), which skips the two passes
// through the caller's memory (a tenth of copying the medium's driver
// folder), else through a buffer. False with errno set when a read or
// write fails.
bool CopyFdContents(int in, int out);

}  // namespace tl
