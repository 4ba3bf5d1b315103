// CreateFile, reads and writes (plain and overlapped), file pointer, size and
// times, for host files and provider devices.
#include "win/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "internal/changes.h"
#include "internal/paths.h"
#include "src/filelinks.h"
#include "src/fileobj.h"
#include "src/kernel_link.h"
#include "src/pipe.h"
#include "win/errors.h"

namespace tl {

FileObject::~FileObject() {
  ShareClose(shareToken);
  if (deleteOnClose && !host.empty()) {
    struct stat st;
    // The path is deleted only while it still names the file that was opened. If that file was
    // renamed and another took its name, the device and inode numbers differ and the new file
    // stays.
    if (stat(host.c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino) {
      DropHostAttributes(host);
      unlink(host.c_str());
    }
  }
  if (fd >= 0) close(fd);
}

// "fd access share flags path": the child keeps the descriptor under the same number.
std::string FileObject::InheritBlob() const {
  // An empty blob means that there is nothing to pass on, which is the answer for directories.
  if (fd < 0 || isDir) return {};
  int fl = fcntl(fd, F_GETFD);
  if (fl >= 0) fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC);  // only inheritable handles are asked
  char head[96];
  snprintf(head, sizeof head, "%d %" PRIx32 " %" PRIx32 " %" PRIx32 " ", fd, access, share, flags);
  return head + host;
}

// Anyone still waiting on a request is released with ERROR_OPERATION_ABORTED when the last
// reference to the device goes.
DeviceObject::~DeviceObject() { AbortPending(); }

void DeviceObject::AbortPending() {
  std::vector<IoRequestPtr> list;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The list is taken in one step and completed outside the lock, so signalling waiters does not
    // hold up Track or FindPending. Requests that already finished ignore the extra Complete.
    list.swap(pending_);
  }
  for (auto& r : list) r->Complete(ERROR_OPERATION_ABORTED, nullptr, 0);
}

void DeviceObject::Track(const IoRequestPtr& r) {
  std::lock_guard<std::mutex> g(mu_);
  // Finished requests are swept out here, when the next one starts, not when they complete. The
  // list may therefore hold finished requests for a while.
  std::erase_if(pending_, [](const IoRequestPtr& p) { return p->Completed(); });
  pending_.push_back(r);
}

// Returns a shared reference, so the caller can wait on the request after the lock is gone and
// even after Track has dropped it.
IoRequestPtr DeviceObject::FindPending(const void* overlapped) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& p : pending_)
    if (p->Matches(overlapped)) return p;
  return nullptr;
}

namespace {

FileId IdOf(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

KObjectPtr InheritFile(const std::string& blob) {
  int fd;
  unsigned access, share, flags;
  int used = 0;
  // %n stores where the path begins and does not count among the four conversions. The path is the
  // rest of the blob, so it may contain spaces.
  if (sscanf(blob.c_str(), "%d %x %x %x %n", &fd, &access, &share, &flags, &used) != 4 || used <= 0) return nullptr;
  struct stat st;
  // The number comes from text and may be closed or in use for something else in this process, so
  // it must name an open regular file.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  int fl = fcntl(fd, F_GETFD);
  // Close-on-exec was cleared to get the descriptor into this process; setting it again keeps it
  // from leaking into further children.
  if (fl >= 0) fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
  auto f = std::make_shared<FileObject>();
  f->fd = fd;
  f->host = blob.substr(used);
  f->access = access;
  f->rights = AccessRights(access);
  f->share = share;
  f->flags = flags & ~FILE_FLAG_DELETE_ON_CLOSE;  // the parent's handle deletes it
  f->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
  f->id = IdOf(st);
  DWORD err;
  f->shareToken = ShareOpen(f->id, f->rights, share, true, &err);
  return f;
}

// The initialiser runs when the module is loaded and registers the factory as a side effect; the
// constant itself is not needed.
[[maybe_unused]] const bool kRegistered = [] {
  RegisterInheritFactory(ObjKind::File, InheritFile);
  return true;
}();

bool Fail(DWORD err) {
  SetLastError(err);
  return false;
}

HANDLE FailHandle(DWORD err) {
  SetLastError(err);
  return INVALID_HANDLE_VALUE;
}

HANDLE OpenDeviceHandle(LPCSTR name, DWORD access, DWORD share, DWORD flags, bool inherit) {
  DWORD err = ERROR_FILE_NOT_FOUND;
  DeviceFilePtr dev = OpenDevice(name, access, share, flags, &err);
  if (!dev) return FailHandle(err);
  auto obj = std::make_shared<DeviceObject>();
  obj->dev = std::move(dev);
  obj->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
  obj->access = access;
  HANDLE h = AllocHandle(obj, inherit);
  if (!h) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return h;
}

// OffsetHigh 1 and Offset 0x10 give 0x100000010. The cast comes before the shift because a 32-bit
// value cannot be shifted by 32.
ULONGLONG OffsetOf(const OVERLAPPED* ov) { return (static_cast<ULONGLONG>(ov->OffsetHigh) << 32) | ov->Offset; }

// The order matters: the count first, then Internal with release, the event last. A thread woken
// by the event or polling Internal then finds a complete result.
void Finish(OVERLAPPED* ov, DWORD status, DWORD bytes) {
  ov->InternalHigh = bytes;
  __atomic_store_n(&ov->Internal, ErrorToInternal(status), __ATOMIC_RELEASE);
  SignalEvent(ov->hEvent);
}

// Runs one request on a device and answers as ReadFile/WriteFile/DeviceIoControl do.
BOOL DeviceCall(DeviceObject& d, IoRequest::Op op, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                LPDWORD done, OVERLAPPED* ov) {
  // Shared ownership lets the provider finish the request after this call has returned
  // ERROR_IO_PENDING.
  auto req = std::make_shared<IoRequest>(op, code, in, inSize, outSize, ov ? OffsetOf(ov) : 0);
  // Both are needed to return early. An overlapped handle without an OVERLAPPED waits here, as
  // does a synchronous handle with one, though its OVERLAPPED is still filled in.
  bool async = d.overlapped && ov;
  // Binding and marking the OVERLAPPED as pending must come before the provider sees the request.
  // It may complete at once, and a later STATUS_PENDING would overwrite its result.
  req->Bind(out, ov, ov ? ov->hEvent : nullptr);
  if (ov) {
    ov->InternalHigh = 0;
    __atomic_store_n(&ov->Internal, static_cast<ULONG_PTR>(STATUS_PENDING), __ATOMIC_RELEASE);
    ClearEvent(ov->hEvent);
  }
  // Tracked before the provider runs, so that CancelIo on another thread can find a request whose
  // provider call is still busy.
  d.Track(req);
  try {
    switch (op) {
      case IoRequest::Op::Read:
        d.dev->Read(req);
        break;
      case IoRequest::Op::Write:
        d.dev->Write(req);
        break;
      case IoRequest::Op::Ioctl:
        d.dev->Ioctl(req);
        break;
    }
  } catch (...) {
    // If the provider completed the request before it threw, this call does nothing and the first
    // result stands.
    req->Complete(ERROR_GEN_FAILURE, nullptr, 0);
  }
  // The provider has taken what it needs of the caller's input.
  req->EndInput();
  DWORD status, bytes;
  if (async) {
    // A provider that finished during its call gives a direct answer, even on an overlapped
    // handle; ERROR_IO_PENDING is returned just for requests still running.
    if (!req->Result(&status, &bytes)) {
      if (done) *done = 0;
      return Fail(ERROR_IO_PENDING);
    }
  } else {
    req->Wait(&status, &bytes);
  }
  if (done) *done = bytes;
  if (status != ERROR_SUCCESS) return Fail(status);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Reads or writes all of n bytes unless the host stops short (end of file).
ssize_t FullIo(bool write, int fd, void* buf, size_t n, off_t off, bool positioned) {
  size_t total = 0;
  while (total < n) {
    char* p = static_cast<char*>(buf) + total;
    ssize_t r;
    // Positioned transfers leave the file pointer alone; the others start at it and move it.
    if (positioned)
      r = write ? pwrite(fd, p, n - total, off + static_cast<off_t>(total)) : pread(fd, p, n - total, off + total);
    else
      r = write ? ::write(fd, p, n - total) : ::read(fd, p, n - total);
    if (r < 0) {
      if (errno == EINTR) continue;
      // A failure after some bytes have moved is reported as a short transfer: if 4096 of 10000
      // bytes were written before the error, the result is 4096. Only a failure with nothing moved
      // gives -1.
      return total ? static_cast<ssize_t>(total) : -1;
    }
    if (r == 0) break;
    total += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(total);
}

BOOL FileIo(FileObject& f, bool write, void* buf, DWORD n, LPDWORD done, OVERLAPPED* ov) {
  if (done) *done = 0;
  if (f.isDir) return Fail(ERROR_ACCESS_DENIED);
  // The rights recorded at open decide, not the descriptor, which is opened O_RDWR even for a
  // handle that asked for writing alone.
  if (!(f.rights & (write ? kShareWrite : kShareRead))) return Fail(ERROR_ACCESS_DENIED);
  if (f.overlapped && !ov) return Fail(ERROR_INVALID_PARAMETER);
  // The transfer below is finished before this function returns, overlapped or not. Marking it
  // pending keeps other threads from taking the result of an earlier use of the same OVERLAPPED
  // for this one.
  if (ov) {
    ov->InternalHigh = 0;
    __atomic_store_n(&ov->Internal, static_cast<ULONG_PTR>(STATUS_PENDING), __ATOMIC_RELEASE);
    ClearEvent(ov->hEvent);
  }
  ssize_t r;
  {
    // Keeps the seek and the transfer together, so two threads sharing a handle cannot move the
    // pointer between each other's steps.
    std::lock_guard<std::mutex> g(f.mu);
    if (ov) {
      ULONGLONG off = OffsetOf(ov);
      if (write && off == 0xFFFFFFFFFFFFFFFFull) {  // write at end of file
        struct stat st;
        off = fstat(f.fd, &st) == 0 ? static_cast<ULONGLONG>(st.st_size) : 0;
      }
      // off_t is signed, so a larger offset would turn negative. The OVERLAPPED is finished too,
      // or it would stay pending for good.
      if (off > static_cast<ULONGLONG>(INT64_MAX)) {
        Finish(ov, ERROR_INVALID_PARAMETER, 0);
        return Fail(ERROR_INVALID_PARAMETER);
      }
      if (f.overlapped) {
        r = FullIo(write, f.fd, buf, n, static_cast<off_t>(off), true);
      } else {  // a synchronous handle moves its pointer past the transfer
        r = lseek(f.fd, static_cast<off_t>(off), SEEK_SET) < 0 ? -1 : FullIo(write, f.fd, buf, n, 0, false);
      }
    } else {
      r = FullIo(write, f.fd, buf, n, 0, false);
    }
  }
  DWORD status = ERROR_SUCCESS;
  if (r < 0) status = ErrnoToWin(errno, f.host);
  DWORD bytes = r < 0 ? 0 : static_cast<DWORD>(r);
  // At the end of the file an overlapped read fails with ERROR_HANDLE_EOF, while a synchronous one
  // succeeds with 0 bytes. Asking for 0 bytes is not taken as reaching the end.
  if (!write && ov && f.overlapped && n > 0 && bytes == 0 && status == ERROR_SUCCESS) status = ERROR_HANDLE_EOF;
  if (ov) Finish(ov, status, bytes);
  if (done) *done = bytes;
  if (status != ERROR_SUCCESS) return Fail(status);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

std::shared_ptr<FileObject> LookupFile(HANDLE h) { return LookupAs<FileObject>(h, ObjKind::File); }

// Times before 1970 come out right as well, because the unsigned sum wraps: tv_sec = -1 gives
// 11644473599 seconds.
void ToFileTime(const struct timespec& ts, FILETIME* ft) {
  // 100 ns ticks since 1601-01-01
  uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + ts.tv_nsec / 100;
  ft->dwLowDateTime = static_cast<DWORD>(t);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

// On false, *ts is left untouched. SetFileTime relies on this to keep the UTIME_OMIT it stored
// beforehand.
bool FromFileTime(const FILETIME* ft, struct timespec* ts) {
  if (!ft) return false;
  uint64_t t = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  if (t == 0 || t == 0xFFFFFFFFFFFFFFFFull) return false;  // "leave unchanged"
  int64_t unix100 = static_cast<int64_t>(t - 116444736000000000ull);
  ts->tv_sec = unix100 / 10000000;
  ts->tv_nsec = (unix100 % 10000000) * 100;
  // Division rounds towards zero, so a time before 1970 can leave negative nanoseconds. One tick
  // before 1970 gives 0 s and -100 ns, which becomes -1 s and 999999900 ns.
  if (ts->tv_nsec < 0) {
    ts->tv_nsec += 1000000000;
    ts->tv_sec -= 1;
  }
  return true;
}

}  // namespace

// struct stat has no creation time here, so the earlier of the modification and change times is
// given, compared by whole seconds; in the same second the change time is used. Null outputs are
// skipped.
void FileTimesOf(const struct stat& st, FILETIME* created, FILETIME* accessed, FILETIME* written) {
  if (created) ToFileTime(st.st_mtim.tv_sec < st.st_ctim.tv_sec ? st.st_mtim : st.st_ctim, created);
  if (accessed) ToFileTime(st.st_atim, accessed);
  if (written) ToFileTime(st.st_mtim, written);
}

}  // namespace tl

using namespace tl;

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                          DWORD flagsAttrs, HANDLE) {
  if (!name) return FailHandle(ERROR_INVALID_PARAMETER);
  // The five dispositions are consecutive, from CREATE_NEW (1) to TRUNCATE_EXISTING (5), so a
  // range check covers them.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return FailHandle(ERROR_INVALID_PARAMETER);
  bool inherit = sa && sa->bInheritHandle;
  // Device names leave before any path mapping, and the disposition plays no part for them.
  if (IsDevicePath(name)) return OpenDeviceHandle(name, access, share, flagsAttrs, inherit);
  // Opening for writing or creating is a change of the root; opening to read is not.
  std::optional<ChangeCall> change;
  if ((access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) || disposition != OPEN_EXISTING)
    change.emplace("CreateFileA", name);
  std::string host;
  DWORD err;
  if (!MapPath(name, &host, &err)) return FailHandle(err);
  bool deleteOnClose = (flagsAttrs & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  // Delete-on-close counts as asking for delete access, so it takes part in the share check and is
  // refused for a read-only file.
  uint32_t rights = AccessRights(access) | (deleteOnClose ? kShareDelete : 0);
  if (disposition == TRUNCATE_EXISTING && !(rights & kShareWrite)) return FailHandle(ERROR_INVALID_PARAMETER);

  bool existed = false;
  int fd = -1;
  bool isDir = false;
  int mode = (rights & kShareWrite) ? O_RDWR : O_RDONLY;
  // A handle that can change the file's bytes, size or times: through a link
  // it would change the link's target, so the link is broken first.
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  const bool changes = (rights & kShareWrite) || (access & FILE_WRITE_ATTRIBUTES) || truncates;
  // Through a link to a folder outside the root, reads only.
  if ((changes || deleteOnClose) && !FolderInRoot(host)) return FailHandle(ERROR_ACCESS_DENIED);
  // The file can appear or vanish between stat and open, and breaking a link needs a second look,
  // so each such case goes round again. After eight tries without a descriptor the call gives up
  // with ERROR_ACCESS_DENIED.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    struct stat st;
    if (stat(host.c_str(), &st) == 0) {
      existed = true;
      if (disposition == CREATE_NEW) return FailHandle(ERROR_FILE_EXISTS);
      if (S_ISDIR(st.st_mode)) {
        // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS, without write access, and with a
        // disposition that takes what exists.
        if (!(flagsAttrs & FILE_FLAG_BACKUP_SEMANTICS) || (rights & kShareWrite) ||
            (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) || (changes && IsHostLink(host)))
          return FailHandle(ERROR_ACCESS_DENIED);
        isDir = true;
        fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      } else {
        // Starts at 0, so a file whose attributes cannot be read counts as having none.
        DWORD attrs = 0;
        GetHostAttributes(host, &attrs);
        if ((attrs & FILE_ATTRIBUTE_READONLY) &&
            ((rights & (kShareWrite | kShareDelete)) || disposition == CREATE_ALWAYS))
          return FailHandle(ERROR_ACCESS_DENIED);
        if (changes && IsHostLink(host)) {
          // Opens of the linked file count against this one, as they would
          // against the file the link stands for.
          if (ShareConflicts(IdOf(st), rights, share)) return FailHandle(ERROR_SHARING_VIOLATION);
          if (!BreakHostLink(host, !truncates, &err)) return FailHandle(err);
          continue;  // open the root's own file
        }
        fd = open(host.c_str(), mode | O_CLOEXEC);
      }
      if (fd < 0 && errno == ENOENT) continue;  // vanished meanwhile
      if (fd < 0) return FailHandle(ErrnoToWin(errno, host));
    } else {
      // errno is still the one from the failed stat, so no call may be put between the two.
      if (errno != ENOENT) return FailHandle(ErrnoToWin(errno, host));
      if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return FailHandle(ErrnoToWin(ENOENT, host));
      if (!FolderInRoot(host)) return FailHandle(ERROR_ACCESS_DENIED);
      // A link whose target is gone names no file: a new one takes its place
      // (creating through it would create the target, outside the root).
      if (IsHostLink(host) && unlink(host.c_str()) != 0 && errno != ENOENT) return FailHandle(ErrnoToWin(errno, host));
      existed = false;
      // O_EXCL makes sure that this call created the file. The clean-up after a sharing violation
      // depends on it, since it deletes the file when existed is false.
      fd = open(host.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // raced with another creator
      if (fd < 0) return FailHandle(ErrnoToWin(errno, host));
    }
  }
  if (fd < 0) return FailHandle(ERROR_ACCESS_DENIED);

  auto f = std::make_shared<FileObject>();
  f->fd = fd;  // owned from here: closed by the destructor on every path
  f->host = host;
  f->access = access;
  f->rights = rights;
  f->share = share;
  f->flags = flagsAttrs;
  f->overlapped = (flagsAttrs & FILE_FLAG_OVERLAPPED) != 0;
  f->isDir = isDir;
  struct stat st;
  if (fstat(fd, &st) != 0) return FailHandle(ErrnoToWin(errno, host));
  f->id = IdOf(st);
  // The share check comes before the truncation below, so an open that is refused leaves the
  // contents of an existing file as they were. This is also why O_TRUNC is not used when opening.
  f->shareToken = ShareOpen(f->id, rights, share, false, &err);
  if (!f->shareToken) {
    // A file created just now must not outlast the refused open. An existing file stays.
    if (!existed) {
      f->host.clear();
      unlink(host.c_str());
    }
    return FailHandle(err);
  }
  if (!isDir && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && existed && ftruncate(fd, 0) != 0)
    return FailHandle(ErrnoToWin(errno, host));
  // CREATE_ALWAYS replaces the attributes of an existing file too, while OPEN_ALWAYS sets them
  // just on a new one. The archive bit is always added.
  if (!existed || disposition == CREATE_ALWAYS) {
    DWORD attrs =
        (flagsAttrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                       FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)) |
        FILE_ATTRIBUTE_ARCHIVE;
    SetHostAttributes(host, attrs);
  }
  // Set this late so that the failure returns above destroy the object without deleting the file.
  f->deleteOnClose = deleteOnClose;
  HANDLE h = AllocHandle(f, inherit);
  if (!h) return INVALID_HANDLE_VALUE;
  // ERROR_ALREADY_EXISTS goes with a valid handle here: it tells the caller that the file was
  // there before, not that the call failed.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return h;
}

BOOL WINAPI ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD done, LPOVERLAPPED ov) {
  if (done) *done = 0;
  // This reference keeps the object alive through the transfer, even if another thread closes the
  // handle meanwhile.
  KObjectPtr o = LookupHandle(h);
  if (!o) return FALSE;
  if (!buf && n) return Fail(ERROR_NOACCESS);
  if (o->Kind() == ObjKind::File) return FileIo(static_cast<FileObject&>(*o), false, buf, n, done, ov);
  if (o->Kind() == ObjKind::Device)
    return DeviceCall(static_cast<DeviceObject&>(*o), IoRequest::Op::Read, 0, nullptr, 0, buf, n, done, ov);
  if (o->Kind() == ObjKind::Pipe) return PipeRead(*o, buf, n, done);
  return Fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD done, LPOVERLAPPED ov) {
  if (done) *done = 0;
  KObjectPtr o = LookupHandle(h);
  if (!o) return FALSE;
  if (!buf && n) return Fail(ERROR_NOACCESS);
  if (o->Kind() == ObjKind::File) {
    // Needs a name: an unnamed temporary would be destroyed before FileIo runs instead of lasting
    // until the write is done.
    ChangeCall change("WriteFile", HostToWindowsPath(static_cast<FileObject&>(*o).host));
    return FileIo(static_cast<FileObject&>(*o), true, const_cast<void*>(buf), n, done, ov);
  }
  if (o->Kind() == ObjKind::Device)
    return DeviceCall(static_cast<DeviceObject&>(*o), IoRequest::Op::Write, 0, buf, n, nullptr, 0, done, ov);
  if (o->Kind() == ObjKind::Pipe) return PipeWrite(*o, buf, n, done);
  return Fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD done,
                            LPOVERLAPPED ov) {
  if (done) *done = 0;
  KObjectPtr o = LookupHandle(h);
  if (!o) return FALSE;
  if ((!in && inSize) || (!out && outSize)) return Fail(ERROR_NOACCESS);
  if (o->Kind() == ObjKind::Device)
    return DeviceCall(static_cast<DeviceObject&>(*o), IoRequest::Op::Ioctl, code, in, inSize, out, outSize, done, ov);
  if (o->Kind() == ObjKind::File) return Fail(ERROR_INVALID_FUNCTION);
  return Fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD done, BOOL wait) {
  KObjectPtr o = LookupHandle(h);
  if (!o) return FALSE;
  if (o->Kind() != ObjKind::File && o->Kind() != ObjKind::Device) return Fail(ERROR_INVALID_HANDLE);
  if (!ov) return Fail(ERROR_INVALID_PARAMETER);
  if (__atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE) == static_cast<ULONG_PTR>(STATUS_PENDING)) {
    if (!wait) {
      if (done) *done = 0;
      return Fail(ERROR_IO_INCOMPLETE);
    }
    IoRequestPtr req;
    // A request that completes just now may not be found any more. The event and the loop below
    // then cover the wait.
    if (o->Kind() == ObjKind::Device) req = static_cast<DeviceObject&>(*o).FindPending(ov);
    if (req) {
      DWORD s, b;
      // The two values are dropped; the result is read from the OVERLAPPED below, as for a request
      // that had already finished.
      req->Wait(&s, &b);
    } else if (ov->hEvent && WaitForSingleObject) {
      WaitForSingleObject(ov->hEvent, INFINITE);
    }
    // Completion writes Internal before it signals; wait out any remaining gap.
    while (__atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE) == static_cast<ULONG_PTR>(STATUS_PENDING))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Internal has been seen to leave STATUS_PENDING by an acquire load, so the count stored before
  // it is final. It is handed out even when the request failed.
  DWORD bytes = static_cast<DWORD>(ov->InternalHigh);
  if (done) *done = bytes;
  DWORD err = InternalToError(__atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE));
  if (err != ERROR_SUCCESS) return Fail(err);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI CancelIo(HANDLE h) {
  KObjectPtr o = LookupHandle(h);
  if (!o) return FALSE;
  if (o->Kind() == ObjKind::Device) {
    auto& d = static_cast<DeviceObject&>(*o);
    // The provider gets the first chance to stop its work. Whatever it leaves unfinished is then
    // aborted, also when Cancel throws. This covers the pending requests of the device object,
    // whichever thread started them.
    try {
      d.dev->Cancel();
    } catch (...) {
    }
    d.AbortPending();
    return TRUE;
  }
  if (o->Kind() == ObjKind::File) return TRUE;  // file I/O never stays pending
  return Fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI SetFilePointerEx(HANDLE h, LARGE_INTEGER dist, PLARGE_INTEGER newPos, DWORD method) {
  auto f = LookupFile(h);
  if (!f) return FALSE;
  if (method > FILE_END) return Fail(ERROR_INVALID_PARAMETER);
  if (f->isDir) return Fail(ERROR_INVALID_FUNCTION);
  std::lock_guard<std::mutex> g(f->mu);
  off_t base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(f->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = fstat(f->fd, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) return Fail(ErrnoToWin(errno, f->host));
  LONGLONG target;
  // With base 10 and a distance of -11 the target is -1: the call fails and the pointer stays at
  // 10. A sum too large for 64 bits gets the same error. A target past the end is allowed and does
  // not change the file size.
  if (__builtin_add_overflow(static_cast<LONGLONG>(base), dist.QuadPart, &target) || target < 0)
    return Fail(ERROR_NEGATIVE_SEEK);
  if (lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) return Fail(ErrnoToWin(errno, f->host));
  if (newPos) newPos->QuadPart = target;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE h, LONG lo, PLONG hi, DWORD method) {
  LARGE_INTEGER d, out;
  // Without hi, lo is a signed distance, so -1 means one byte back. With hi, lo is the unsigned
  // low half: *hi = 0 and lo = -1 mean 4294967295 bytes forward.
  d.QuadPart =
      hi ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*hi)) << 32) | static_cast<DWORD>(lo))
         : static_cast<LONGLONG>(lo);
  if (!hi) {  // the result must fit 32 bits: check before moving
    auto f = LookupFile(h);
    if (!f) return INVALID_SET_FILE_POINTER;
    off_t base = 0;
    if (method == FILE_CURRENT) base = lseek(f->fd, 0, SEEK_CUR);
    struct stat st;
    if (method == FILE_END && fstat(f->fd, &st) == 0) base = st.st_size;
    // From 0xFFFFFFF0 a move by 0x20 would end at 0x100000010, which the caller could not be told
    // without hi, so it is refused and the pointer stays. A bad method passes through to
    // SetFilePointerEx, which rejects it.
    if (method <= FILE_END && base + d.QuadPart > 0xFFFFFFFFll) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
  }
  if (!SetFilePointerEx(h, d, &out, method)) return INVALID_SET_FILE_POINTER;
  if (hi) *hi = out.u.HighPart;
  // A low half of 0xFFFFFFFF looks like INVALID_SET_FILE_POINTER. The last error tells them apart,
  // as SetFilePointerEx has set it to ERROR_SUCCESS.
  return out.u.LowPart;
}

BOOL WINAPI GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
  auto f = LookupFile(h);
  if (!f) return FALSE;
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (fstat(f->fd, &st) != 0) return Fail(ErrnoToWin(errno, f->host));
  size->QuadPart = f->isDir ? 0 : st.st_size;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE h, LPDWORD hi) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(h, &s)) return INVALID_FILE_SIZE;
  if (hi) *hi = static_cast<DWORD>(s.u.HighPart);
  // A size whose low half is 0xFFFFFFFF equals INVALID_FILE_SIZE; the caller has to look at the
  // last error, which is ERROR_SUCCESS in that case.
  return s.u.LowPart;
}

BOOL WINAPI SetEndOfFile(HANDLE h) {
  auto f = LookupFile(h);
  if (!f) return FALSE;
  if (!(f->rights & kShareWrite)) return Fail(ERROR_ACCESS_DENIED);
  // Holds the pointer still between reading it and cutting the file there. If the pointer is past
  // the end, ftruncate extends the file with zero bytes instead.
  std::lock_guard<std::mutex> g(f->mu);
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd, pos) != 0) return Fail(ErrnoToWin(errno, f->host));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE h) {
  KObjectPtr o = LookupHandle(h);
  if (!o) return FALSE;
  // Device writes are not buffered here, so there is nothing to flush.
  if (o->Kind() == ObjKind::Device) return TRUE;
  if (o->Kind() != ObjKind::File) return Fail(ERROR_INVALID_HANDLE);
  auto& f = static_cast<FileObject&>(*o);
  if (!(f.rights & kShareWrite)) return Fail(ERROR_ACCESS_DENIED);
  if (fdatasync(f.fd) != 0) return Fail(ErrnoToWin(errno, f.host));
  return TRUE;
}

DWORD WINAPI GetFileType(HANDLE h) {
  KObjectPtr o = LookupHandle(h);
  if (!o) return FILE_TYPE_UNKNOWN;
  SetLastError(ERROR_SUCCESS);
  if (o->Kind() == ObjKind::File) return FILE_TYPE_DISK;
  if (o->Kind() == ObjKind::Device) return FILE_TYPE_CHAR;
  if (o->Kind() == ObjKind::Pipe) return FILE_TYPE_PIPE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FILE_TYPE_UNKNOWN;
}

BOOL WINAPI GetFileTime(HANDLE h, LPFILETIME created, LPFILETIME accessed, LPFILETIME written) {
  auto f = LookupFile(h);
  if (!f) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return Fail(ErrnoToWin(errno, f->host));
  FileTimesOf(st, created, accessed, written);
  return TRUE;
}

BOOL WINAPI SetFileTime(HANDLE h, const FILETIME*, const FILETIME* accessed, const FILETIME* written) {
  auto f = LookupFile(h);
  if (!f) return FALSE;
  // Either write access or FILE_WRITE_ATTRIBUTES alone is enough to change the times.
  if (!(f->rights & kShareWrite) && !(f->access & FILE_WRITE_ATTRIBUTES)) return Fail(ERROR_ACCESS_DENIED);
  struct timespec ts[2];
  // UTIME_OMIT makes futimens leave a time as it is and ignore its tv_sec. It stays in place when
  // the matching argument is null, zero or all ones. The creation time argument is not used.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  FromFileTime(accessed, &ts[0]);
  FromFileTime(written, &ts[1]);
  if (futimens(f->fd, ts) != 0) return Fail(ErrnoToWin(errno, f->host));
  return TRUE;
}

}  // extern "C"
