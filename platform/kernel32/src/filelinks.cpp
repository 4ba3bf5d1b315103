#include "src/filelinks.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "internal/paths.h"
#include "internal/root.h"
#include "src/fileshare.h"
#include "win/errors.h"
#include "win/file.h"

namespace tl {
namespace {

// Serialises link breaking across the processes of the root.
class BreakLock {
 public:
  BreakLock() {
    fd_ = open((StateDir() + "/links.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~BreakLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

// True when every name of `rest` ("/a/b/...") is a name of an entry: none
// empty, "." or "..".
bool PlainNames(std::string_view rest) {
  for (size_t at = 0; at < rest.size();) {
    const size_t next = std::min(rest.find('/', at + 1), rest.size());
    const std::string_view name = rest.substr(at + 1, next - at - 1);
    if (name.empty() || name == "." || name == "..") return false;
    at = next;
  }
  return true;
}

// Opens the folder `path` without following any link on the way: 1 when
// it is a folder reached so, 0 when it is not there, -1 otherwise (a
// link on the way, no folder, a kernel without openat2).
int OpenFolderNoLinks(const std::string& path) {
  struct open_how how = {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd >= 0) {
    close(static_cast<int>(fd));
    return 1;
  }
  return errno == ENOENT ? 0 : -1;
}

}  // namespace

bool CopyFdContents(int in, int out) {
  struct stat st;
  // Only a regular file's size says when the copy is whole; anything else,
  // and a file system that cannot copy in the kernel, goes through a buffer.
  bool kernel = fstat(in, &st) == 0 && S_ISREG(st.st_mode);
  while (kernel) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF && errno != EPERM)
      return false;
    kernel = false;  // nothing was copied by the failing call: the buffer goes on from the same offsets
  }
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      if (w == 0) {
        errno = EIO;
        return false;
      }
      off += w;
    }
  }
}

bool IsHostLink(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FolderInRoot(const std::string& hostPath) {
  const std::string& root = RootDir();
  std::string dir = hostPath.substr(0, hostPath.rfind('/'));
  struct stat st;
  // The root is a real path already: a folder below it reached through no
  // link, "." or ".." is the root's. One open that follows no link stands
  // for the looks below at each folder on the way (five to eight for the
  // system's folders, at every change of a file); a folder not there yet
  // is its nearest existing parent. A link on the way takes the looks.
  if (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 && dir[root.size()] == '/' &&
      PlainNames(std::string_view(dir).substr(root.size()))) {
    std::string at = dir;
    for (;;) {
      const int r = OpenFolderNoLinks(at);
      if (r > 0) return true;
      if (r < 0) break;  // a link, no folder, or no such open: the looks below decide
      const size_t cut = at.rfind('/');
      if (cut <= root.size()) break;
      at.resize(cut);
    }
  }
  while (dir.size() > root.size() && lstat(dir.c_str(), &st) != 0) dir.resize(dir.rfind('/'));
  // A look at each folder below the root costs less than realpath's look
  // at each folder from "/".
  if (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 && dir[root.size()] == '/') {
    bool plain = true;
    for (size_t at = root.size(); plain && at < dir.size();) {
      const size_t next = std::min(dir.find('/', at + 1), dir.size());
      const std::string_view name(dir.data() + at + 1, next - at - 1);
      plain = !name.empty() && name != "." && name != ".." && lstat(dir.substr(0, next).c_str(), &st) == 0 &&
              S_ISDIR(st.st_mode);
      at = next;
    }
    if (plain) return true;
  }
  char real[PATH_MAX];
  if (!realpath(dir.c_str(), real)) return false;  // a link whose target is gone leads nowhere of the root
  size_t n = strlen(real);
  return n >= root.size() && memcmp(real, root.data(), root.size()) == 0 &&
         (n == root.size() || real[root.size()] == '/');
}

bool BreakHostLink(const std::string& hostPath, bool keepContent, DWORD* err) {
  BreakLock lock;
  if (!IsHostLink(hostPath)) return true;  // broken meanwhile by another caller
  int in = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = in < 0 ? ErrnoToWin(errno, hostPath) : ERROR_ACCESS_DENIED;
    if (in >= 0) close(in);
    return false;
  }
  DWORD attrs = 0;
  GetHostAttributes(hostPath, &attrs);
  static std::atomic<unsigned> counter{0};
  size_t slash = hostPath.rfind('/');
  std::string tmp = hostPath.substr(0, slash + 1) + ".tl-link-" + std::to_string(getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
  // The target's permissions (a program stays runnable), writable by its owner.
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (st.st_mode & 0777) | 0200);
  if (out < 0) {
    *err = ErrnoToWin(errno, tmp);
    close(in);
    return false;
  }
  bool ok = !keepContent || CopyFdContents(in, out);
  if (ok && keepContent) {
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    futimens(out, ts);
  }
  int copyErr = ok ? 0 : (errno ? errno : EIO);
  close(in);
  if (close(out) != 0 && ok) {
    ok = false;
    copyErr = errno;
  }
  if (ok) SetHostAttributes(tmp, attrs & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL));
  if (ok && rename(tmp.c_str(), hostPath.c_str()) != 0) {
    ok = false;
    copyErr = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    *err = ErrnoToWin(copyErr, hostPath);
    return false;
  }
  return true;
}

}  // namespace tl
