// Operations on names: delete, move, copy, folders, attributes, current
// directory, full/short/long names, temp files, drives; lstr* helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "internal/changes.h"
#include "internal/paths.h"
#include "internal/root.h"
#include "src/filelinks.h"
#include "src/fileobj.h"
#include "src/fileshare.h"
#include "win/errors.h"
#include "win/file.h"
#include "win/sysinfo.h"

namespace tl {
void FileTimesOf(const struct stat& st, FILETIME* created, FILETIME* accessed, FILETIME* written);
}

using namespace tl;

namespace {

// Returns false so that a caller sets the error and leaves in one statement; in the BOOL functions
// that false becomes FALSE.
bool Fail(DWORD err) {
  SetLastError(err);
  return false;
}

// Device and inode name the file itself, so the share checks meet the same file whichever path led
// to it.
FileId IdOf(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Copies `s` to a caller's buffer the way the path functions answer: the
// length without terminator when it fits, else the size needed with it.
DWORD Answer(const std::string& s, LPSTR buf, DWORD size) {
  // The size must exceed the length to leave room for the terminator: for "C:\WINDOWS" (10
  // characters) a size of 11 copies and returns 10, while 10 leaves the buffer alone and returns
  // 11.
  if (size > s.size() && buf) {
    memcpy(buf, s.c_str(), s.size() + 1);
    return static_cast<DWORD>(s.size());
  }
  return static_cast<DWORD>(s.size() + 1);
}

// Maps a path that must name something existing; sets the Windows error otherwise.
bool MapExisting(LPCSTR name, std::string* host, struct stat* st) {
  DWORD err;
  if (!MapPath(name, host, &err)) return Fail(err);
  // The first look finds the entry itself, the second follows a link. On success `st` therefore
  // describes the file reached, never a link, and callers that care ask IsHostLink. A link whose
  // target is gone fails here.
  if (lstat(host->c_str(), st) != 0) return Fail(ErrnoToWin(errno, *host));
  if (S_ISLNK(st->st_mode) && stat(host->c_str(), st) != 0) return Fail(ErrnoToWin(errno, *host));
  return true;
}

// True when two host paths name one directory entry (the same folder and
// name, which the mapper spells alike for the same Windows name).
bool SameEntry(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // lstat looks at the links themselves, so two links to one target differ by their own inodes. A
  // missing entry on either side makes the answer false.
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool ReadOnly(const std::string& host) {
  DWORD a = 0;
  // A file whose attributes cannot be read counts as writable here.
  return GetHostAttributes(host, &a) && (a & FILE_ATTRIBUTE_READONLY);
}

bool CopyContents(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(ErrnoToWin(errno, from));
  // O_TRUNC empties an existing target before a byte is read, so callers must rule out beforehand
  // that both paths are one file.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    DWORD e = ErrnoToWin(errno, to);
    close(in);
    return Fail(e);
  }
  // Cleared so that a stale value is not reported for a failed copy; a failure that sets no errno
  // becomes EIO below.
  errno = 0;
  bool ok = CopyFdContents(in, out);
  DWORD e = ok ? 0 : ErrnoToWin(errno ? errno : EIO, to);
  struct stat st;
  // The times are set after the last write, which would otherwise stamp the copy with the present
  // time. Failing to set them does not fail the copy.
  if (ok && fstat(in, &st) == 0) {
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    futimens(out, ts);
  }
  close(in);
  // close may be the first call to report a failed write, so its result counts, but it does not
  // replace an earlier error.
  if (close(out) != 0 && ok) {
    ok = false;
    e = ErrnoToWin(errno, to);
  }
  return ok ? true : Fail(e);
}

std::string WindowsDir() {
  char buf[MAX_PATH];
  // The call returns the length when the path fits and the size needed when it does not, so both 0
  // and a value of at least the buffer's size mean that `buf` holds no usable path.
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return "C:\\WINDOWS";
  return std::string(buf, n);
}

}  // namespace

extern "C" {

BOOL WINAPI DeleteFileA(LPCSTR name) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  ChangeCall change("DeleteFileA", name);
  if (IsDevicePath(name)) return Fail(ERROR_ACCESS_DENIED);
  std::string host;
  struct stat st;
  DWORD err;
  if (!MapPath(name, &host, &err)) return Fail(err);
  if (lstat(host.c_str(), &st) != 0) return Fail(ErrnoToWin(errno, host));
  // Folders are left to RemoveDirectoryA. The check of the holding folder comes before anything is
  // changed, since a link on the way could lead the unlink out of the root.
  if (S_ISDIR(st.st_mode) || !FolderInRoot(host)) return Fail(ERROR_ACCESS_DENIED);
  // A link stands for the file it reaches: that file's read-only mark and
  // opens apply (a link whose target is gone names no file and just goes).
  const bool link = S_ISLNK(st.st_mode);
  // For a link this stat overwrites `st` with the target's data, so the folder test and the
  // identity used below are those of the target.
  if (!link || stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || ReadOnly(host)) return Fail(ERROR_ACCESS_DENIED);
    if (ShareConflicts(IdOf(st), kShareDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
      return Fail(ERROR_SHARING_VIOLATION);
    if (!link) DropHostAttributes(host);  // a link's are its target's: they stay
  }
  // unlink removes the entry and follows no link in the last name, so the target of a link
  // survives.
  if (unlink(host.c_str()) != 0) return Fail(ErrnoToWin(errno, host));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Moves in a fixed order: map both names, check folders and opens, clear the way at the target,
// turn a linked source into a file of its own, and rename last. There is no copy across file
// systems; a rename refused for that reason is returned as an error.
BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  if (!from) return Fail(ERROR_INVALID_PARAMETER);
  ChangeCall change("MoveFileExA", std::string(from) + " -> " + (to ? to : ""));
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
  if (!to) return DeleteFileA(from);  // no target: the platform deletes
  std::string src, dst, full;
  struct stat sst, dstSt;
  DWORD err;
  if (!MapExisting(from, &src, &sst)) return FALSE;
  // The full Windows path is kept beside the host path because the spelling the caller gave is
  // needed again for a change of case.
  if (!FullWindowsPath(to, &full, &err) || !MapFullPath(full, &dst, &err)) return Fail(err);
  if (!FolderInRoot(src) || !FolderInRoot(dst)) return Fail(ERROR_ACCESS_DENIED);
  FileId sid = IdOf(sst);
  // A folder is refused while it is a current directory; a file is refused when its present opens
  // do not allow deletion.
  if (S_ISDIR(sst.st_mode) ? IsSomeCurrentDirectory(sid)
                           : ShareConflicts(sid, kShareDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return Fail(ERROR_SHARING_VIOLATION);
  // Both are noted before any link is broken, as the later steps depend on what the entries were
  // at the start.
  const bool srcLink = IsHostLink(src), dstLink = IsHostLink(dst);
  if (stat(dst.c_str(), &dstSt) == 0) {
    // Two links to one target are two files of the root; a link is the
    // same file as the source only when it is the source.
    bool same = dstLink || srcLink ? SameEntry(src, dst) : dstSt.st_dev == sst.st_dev && dstSt.st_ino == sst.st_ino;
    // Moving "readme.txt" to "README.TXT" maps both names to the existing host entry. Only the
    // last name of `dst` is replaced by the caller's, so the rename below changes the case, and
    // the checks for replacing a file are skipped.
    if (same) {
      // Same file under another spelling: a change of case keeps the name given.
      size_t cut = dst.rfind('/');
      size_t wcut = LastSeparator(full);
      dst = dst.substr(0, cut + 1) + full.substr(wcut + 1);
    } else {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
      // A folder is not replaced even with MOVEFILE_REPLACE_EXISTING, nor is a file marked
      // read-only.
      if (S_ISDIR(dstSt.st_mode) || ReadOnly(dst)) return Fail(ERROR_ACCESS_DENIED);
      if (ShareConflicts(IdOf(dstSt), kShareDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return Fail(ERROR_SHARING_VIOLATION);
      if (!dstLink) DropHostAttributes(dst);  // a link's are its target's: they stay
    }
  } else if (dstLink && unlink(dst.c_str()) != 0 && errno != ENOENT) {  // a link whose target is gone names no file
    return Fail(ErrnoToWin(errno, dst));
  }
  // A file moved by a caller is the root's to change from now on: a linked
  // one becomes a copy of its own first (a link moved elsewhere might also
  // no longer reach its target). Renaming over a link replaces the link.
  if (srcLink && S_ISREG(sst.st_mode) && !BreakHostLink(src, true, &err)) return Fail(err);
  // RENAME_NOREPLACE lets the kernel refuse a target that appeared after the stat above. A file
  // system without that flag answers EINVAL, and a plain rename takes over. A folder moved below
  // itself also gives EINVAL, and the plain rename then fails the same way.
  if (flags & MOVEFILE_REPLACE_EXISTING
          ? rename(src.c_str(), dst.c_str()) != 0
          : renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0 &&
                !(errno == EINVAL && dst != src && rename(src.c_str(), dst.c_str()) == 0))
    return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToWin(errno, dst));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to) {
  // MoveFileExA takes a null target as a request to delete, so it must be stopped here.
  if (!to) return Fail(ERROR_INVALID_PARAMETER);
  return MoveFileExA(from, to, 0);
}

BOOL WINAPI CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  if (!from || !to) return Fail(ERROR_INVALID_PARAMETER);
  ChangeCall change("CopyFileA", std::string(from) + " -> " + to);
  std::string src, dst;
  struct stat sst, dstSt;
  DWORD err;
  if (!MapExisting(from, &src, &sst)) return FALSE;
  if (S_ISDIR(sst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (!MapPath(to, &dst, &err)) return Fail(err);
  // Only the target's folder has to be in the root: the source is just read, and may be reached
  // through a link leading outside.
  if (!FolderInRoot(dst)) return Fail(ERROR_ACCESS_DENIED);
  if (ShareConflicts(IdOf(sst), kShareRead, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return Fail(ERROR_SHARING_VIOLATION);
  const bool dstLink = IsHostLink(dst);
  if (stat(dst.c_str(), &dstSt) == 0) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    // Copying a file onto itself must be refused because opening the target empties it. A target
    // that is a link to the source's file is another entry and passes; it gets a file of its own
    // before the copy.
    bool same =
        dstLink || IsHostLink(src) ? SameEntry(src, dst) : dstSt.st_dev == sst.st_dev && dstSt.st_ino == sst.st_ino;
    if (same) return Fail(ERROR_SHARING_VIOLATION);
    if (S_ISDIR(dstSt.st_mode) || ReadOnly(dst)) return Fail(ERROR_ACCESS_DENIED);
    if (ShareConflicts(IdOf(dstSt), kShareWrite, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
      return Fail(ERROR_SHARING_VIOLATION);
  }
  // Copying onto a link writes a file of the root's own in its place; a
  // link whose target is gone just goes.
  if (dstLink) {
    struct stat target;
    if (stat(dst.c_str(), &target) == 0) {
      // The content is not kept, since the copy overwrites it at once. Without this step the open
      // in CopyContents would follow the link and empty the target.
      if (!BreakHostLink(dst, false, &err)) return Fail(err);
    } else if (unlink(dst.c_str()) != 0 && errno != ENOENT) {
      return Fail(ErrnoToWin(errno, dst));
    }
  }
  if (!CopyContents(src, dst)) return FALSE;
  DWORD attrs = 0;
  GetHostAttributes(src, &attrs);
  // The copy takes the source's attributes plus the archive mark: a read-only source (0x1) gives
  // 0x21. FILE_ATTRIBUTE_NORMAL is only valid alone, so it is removed first.
  SetHostAttributes(dst, (attrs & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_ARCHIVE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  ChangeCall change("CreateDirectoryA", name);
  std::string host;
  DWORD err;
  if (!MapPath(name, &host, &err)) return Fail(err);
  if (!FolderInRoot(host)) return Fail(ERROR_ACCESS_DENIED);
  // Only the last folder is made. FolderInRoot accepts a missing parent by judging its nearest
  // existing one, so mkdir is what notices it, and its ENOENT is reported as a missing path.
  if (mkdir(host.c_str(), 0777) != 0) return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin(errno, host));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR name) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  ChangeCall change("RemoveDirectoryA", name);
  std::string host, full;
  struct stat st;
  DWORD err;
  if (!FullWindowsPath(name, &full, &err) || !MapFullPath(full, &host, &err)) return Fail(err);
  // A full path of three characters is "C:\" or the like.
  if (full.size() <= 3) return Fail(ERROR_ACCESS_DENIED);  // a drive root
  if (lstat(host.c_str(), &st) != 0) return Fail(ErrnoToWin(errno, host));
  if (S_ISLNK(st.st_mode)) {
    // A folder link (a reparse point) goes as a link; its target stays whole.
    struct stat target;
    // A link to a file, or one whose target is gone, is no folder and is refused here.
    if (stat(host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return Fail(ERROR_DIRECTORY);
    if (!FolderInRoot(host)) return Fail(ERROR_ACCESS_DENIED);
    if (unlink(host.c_str()) != 0) return Fail(ErrnoToWin(errno, host));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (ReadOnly(host) || !FolderInRoot(host)) return Fail(ERROR_ACCESS_DENIED);
  if (IsSomeCurrentDirectory(IdOf(st))) return Fail(ERROR_SHARING_VIOLATION);
  // rmdir removes only an empty folder, and POSIX lets a system report a full one with either of
  // these two codes.
  if (rmdir(host.c_str()) != 0)
    return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrnoToWin(errno, host));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string host;
  struct stat st;
  DWORD attrs;
  // MapExisting has already set the last error when it fails. For a link, the attributes asked for
  // are those reached through its path.
  if (!MapExisting(name, &host, &st) || !GetHostAttributes(host, &attrs)) return INVALID_FILE_ATTRIBUTES;
  SetLastError(ERROR_SUCCESS);
  return attrs;
}

BOOL WINAPI SetFileAttributesA(LPCSTR name, DWORD attrs) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  ChangeCall change("SetFileAttributesA", name);
  std::string host;
  struct stat st;
  if (!MapExisting(name, &host, &st)) return FALSE;
  if (!FolderInRoot(host)) return Fail(ERROR_ACCESS_DENIED);
  if (IsHostLink(host)) {
    // The attributes are kept on the file: a linked one becomes the root's own first.
    DWORD err = ERROR_ACCESS_DENIED;
    // A link to a folder cannot be replaced by a copy, so it keeps the preset ERROR_ACCESS_DENIED.
    // After a successful break the same host path names the new file.
    if (!S_ISREG(st.st_mode) || !BreakHostLink(host, true, &err)) return Fail(err);
  }
  // The folder bit is a fact of the entry and cannot be set. FILE_ATTRIBUTE_NORMAL (0x80) alone
  // becomes 0, which clears the settable marks.
  if (!SetHostAttributes(host, attrs & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL)))
    return Fail(ERROR_ACCESS_DENIED);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (!name || !info) return Fail(ERROR_INVALID_PARAMETER);
  if (level != GetFileExInfoStandard) return Fail(ERROR_INVALID_PARAMETER);
  std::string host;
  struct stat st;
  DWORD attrs;
  if (!MapExisting(name, &host, &st) || !GetHostAttributes(host, &attrs)) return FALSE;
  auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  d->dwFileAttributes = attrs;
  FileTimesOf(st, &d->ftCreationTime, &d->ftLastAccessTime, &d->ftLastWriteTime);
  // Folders report size 0 instead of the host's own figure. The size is split into halves: 5 GiB
  // (0x140000000) gives high 1 and low 0x40000000.
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d->nFileSizeLow = static_cast<DWORD>(size);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buf) {
  // A null buffer is accepted with size 0, which is how a caller asks for the size needed.
  if (!buf && size) {
    SetLastError(ERROR_NOACCESS);
    return 0;
  }
  return Answer(CurrentDirectory(), buf, size);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR name) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  std::string full, host;
  DWORD err;
  struct stat st;
  if (!FullWindowsPath(name, &full, &err) || !MapFullPath(full, &host, &err)) return Fail(err);
  // One place is counted on top of the length, so with a MAX_PATH of 260 the longest path accepted
  // has 258 characters.
  if (full.size() + 1 >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE);
  if (stat(host.c_str(), &st) != 0) return Fail(ErrnoToWin(errno, host));
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  // Both records change only after each check has passed, so a failed call leaves the current
  // directory as it was.
  SetCurrentDirectoryValue(full);
  RegisterCurrentDirectory(host);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buf, LPSTR* filePart) {
  // Cleared first, so that it stays null on each failure, on a short buffer and for a path without
  // a file name.
  if (filePart) *filePart = nullptr;
  if (!name || (!buf && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string full;
  DWORD err;
  if (IsDevicePath(name)) {
    full = name;
  } else {
    if (!FullWindowsPath(name, &full, &err)) {
      SetLastError(err);
      return 0;
    }
    size_t n = strlen(name);
    // A trailing separator in the given name is part of the answer: "sub\" in "C:\" gives
    // "C:\sub\".
    if (EndsWithSeparator(std::string_view(name, n)) && !EndsWithSeparator(full)) full += '\\';
  }
  DWORD r = Answer(full, buf, size);
  // The result equals the length only when the path was copied; a short buffer gives one more. In
  // "C:\dir\a.txt" the last separator is at 6, so the file part starts at `buf` + 7.
  if (r == full.size() && filePart && !EndsWithSeparator(full)) *filePart = buf + LastSeparator(full) + 1;
  return r;
}

DWORD WINAPI GetShortPathNameA(LPCSTR longPath, LPSTR buf, DWORD size) {
  if (!longPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string host;
  struct stat st;
  if (!MapExisting(longPath, &host, &st)) return 0;
  // The path must exist but is answered as given, with no short form made. That is why
  // GetLongPathNameA can use this function too.
  return Answer(longPath, buf, size);
}

DWORD WINAPI GetLongPathNameA(LPCSTR shortPath, LPSTR buf, DWORD size) {
  return GetShortPathNameA(shortPath, buf, size);
}

UINT WINAPI GetDriveTypeA(LPCSTR root) {
  // Without a root the drive of the current directory is meant, whose first three characters look
  // like "C:\".
  std::string r = root ? root : CurrentDirectory().substr(0, 3);
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Takes "C:", "C:\" and "C:/", and turns away "C:\dir", "1:" and an empty string.
  if (r.size() < 2 || !isAlpha(r[0]) || r[1] != ':' || (r.size() > 2 && !(r.size() == 3 && IsSep(r[2]))))
    return DRIVE_NO_ROOT_DIR;
  std::string host;
  DWORD err;
  struct stat st;
  // The backslash is put back because "C:" alone means the current directory on that drive, not
  // its root. A drive exists when its root maps to a folder on the host.
  if (!MapPath((r.substr(0, 2) + "\\").c_str(), &host, &err) || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return DRIVE_NO_ROOT_DIR;
  return DRIVE_FIXED;
}

// GetDiskFreeSpaceExA and GetDiskFreeSpaceA: freespace.cpp.

DWORD WINAPI GetTempPathA(DWORD size, LPSTR buf) {
  if (!buf && size) {
    SetLastError(ERROR_NOACCESS);
    return 0;
  }
  std::string temp = WindowsDir() + "\\TEMP\\";
  std::string host;
  DWORD err;
  // The folder is made on demand so that callers can create files in it at once. The path is
  // answered even if that does not succeed.
  if (MapPath(temp.c_str(), &host, &err)) MakeHostDirs(host);
  return Answer(temp, buf, size);
}

UINT WINAPI GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR out) {
  if (!path || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string dir = path;
  if (!EndsWithSeparator(dir)) dir += '\\';
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
  // The 8 stands for four hex digits and ".TMP". Folder and prefix may take 251 characters
  // together, so the name has at most 259 and fits MAX_PATH with its terminator.
  if (dir.size() + pre.size() + 8 >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  auto nameFor = [&](UINT u) {
    char tail[16];
    // The mask keeps the number to four digits, as the length check above assumes: prefix "abc"
    // and 0x1A give "abc001A.TMP".
    snprintf(tail, sizeof tail, "%.4X.TMP", u & 0xFFFFu);
    return dir + pre + tail;
  };
  // With a number from the caller the name is only put together: no file is created, and neither
  // the folder nor the name is looked up.
  if (unique) {
    std::string n = nameFor(unique);
    memcpy(out, n.c_str(), n.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return unique & 0xFFFFu;
  }
  std::string host;
  DWORD err;
  struct stat st;
  if (!MapPath(dir.c_str(), &host, &err) || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // FolderInRoot judges the folder that holds the given path, so a name is added to have `host`
  // itself judged and not its parent.
  if (!FolderInRoot(host + "/x")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  static std::atomic<UINT> counter{0};
  // Process id and counter spread the starting points, so that callers seldom try the same names.
  // Process 100 on its third call gets 791900 + 262 = 792162, masked to 0x1662.
  UINT start = (static_cast<UINT>(getpid()) * 7919u + counter.fetch_add(1) * 131u) & 0xFFFFu;
  for (UINT i = 0; i < 0x10000u; ++i) {
    UINT u = (start + i) & 0xFFFFu;
    // 0 is the function's failure value and cannot be a number in use.
    if (u == 0) continue;
    std::string n = nameFor(u);
    std::string h;
    if (!MapPath(n.c_str(), &h, &err)) break;
    // O_EXCL makes the test and the creation one step: of two callers trying the same name, one
    // gets the file and the other goes on to the next number.
    int fd = open(h.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      SetHostAttributes(h, FILE_ATTRIBUTE_ARCHIVE);
      memcpy(out, n.c_str(), n.size() + 1);
      SetLastError(ERROR_SUCCESS);
      return u;
    }
    // Only a taken name is worth another try; other errors would most likely repeat for the names
    // that follow.
    if (errno != EEXIST) {
      SetLastError(ErrnoToWin(errno, h));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

int WINAPI lstrlenA(LPCSTR s) { return s ? static_cast<int>(strlen(s)) : 0; }

int WINAPI lstrlenW(LPCWSTR s) {
  if (!s) return 0;
  // Counts WCHAR units up to the terminator, so a character stored as a surrogate pair counts as
  // two.
  int n = 0;
  while (s[n]) ++n;
  return n;
}

LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src) {
  // A null argument gives null and leaves the other string untouched. Otherwise the caller's
  // buffer must have room for the whole source and its terminator.
  if (!dst || !src) return nullptr;
  return strcpy(dst, src);
}

LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int max) {
  if (!dst || !src) return nullptr;
  // With no room even for a terminator nothing is written, and `dst` is still returned.
  if (max <= 0) return dst;
  int i = 0;
  // `max` includes the terminator: copying "abcdef" with 4 stores "abc" and the closing zero.
  for (; i < max - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

LPSTR WINAPI lstrcatA(LPSTR dst, LPCSTR src) {
  // `dst` must already hold a terminated string, with room behind it for `src`.
  if (!dst || !src) return nullptr;
  return strcat(dst, src);
}

int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
  // A null string sorts before any other, and two nulls are equal.
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  int r = strcmp(a, b);
  // strcmp promises only the sign of its result, so it is brought to -1, 0 or 1. The order is that
  // of the bytes, with "B" before "a".
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  return CompareNoCase(a, b);
}

}  // extern "C"
