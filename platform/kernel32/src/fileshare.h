// Machine-wide table of open files and current directories, shared by every
// process of the root, and the Windows attributes kept beside each file.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace tl {

struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
};

// Rights that take part in share checks (same bits as FILE_SHARE_*).
constexpr uint32_t kShareRead = 1, kShareWrite = 2, kShareDelete = 4;

// Folds GENERIC_*/FILE_*/DELETE access bits into kShare* rights.
uint32_t AccessRights(DWORD desiredAccess);

// Records an open of `id` by this process after checking it against every
// open of a live process; returns a token (> 0) for ShareClose, or 0 with
// *err set (ERROR_SHARING_VIOLATION, ERROR_TOO_MANY_OPEN_FILES).
// `force` records without checking (handles inherited from a parent).
uint64_t ShareOpen(FileId id, uint32_t rights, DWORD shareMode, bool force, DWORD* err);
void ShareClose(uint64_t token);

// True when an open with these rights and share mode would be refused.
bool ShareConflicts(FileId id, uint32_t rights, DWORD shareMode);

// This process's current directory (host path); replaces the previous one.
void RegisterCurrentDirectory(const std::string& hostPath);
// True when `id` is the current directory of a live process.
bool IsSomeCurrentDirectory(FileId id);

// Windows attributes (FILE_ATTRIBUTE_READONLY, HIDDEN, SYSTEM, ARCHIVE, ...)
// kept by the layer; FILE_ATTRIBUTE_DIRECTORY and NORMAL are derived.
bool GetHostAttributes(const std::string& hostPath, DWORD* attrs);
bool SetHostAttributes(const std::string& hostPath, DWORD attrs);
// Forgets the attributes of a file that is about to vanish.
void DropHostAttributes(const std::string& hostPath);

}  // namespace tl
