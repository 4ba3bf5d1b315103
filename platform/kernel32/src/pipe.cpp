// Anonymous pipes over a connected pair of host stream sockets, one socket
// an end: a write of up to 4096 bytes goes over whole and is read whole by
// one read, a read after every writer has closed its end answers
// ERROR_BROKEN_PIPE, and a write with no reader left answers it too (a
// socket, unlike a host pipe, reports that without a signal). An
// inheritable end reaches a child under the same handle number, its socket
// under the same descriptor.
#include "src/pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "windows.h"

namespace tl {

namespace {

class PipeEnd : public KObject {
 public:
  PipeEnd(int fd, bool reader) : KObject(ObjKind::Pipe), fd_(fd), reader_(reader) {}
  ~PipeEnd() override {
    if (fd_ >= 0) close(fd_);
  }
  std::string InheritBlob() const override {
    int fl = fcntl(fd_, F_GETFD);
    if (fl >= 0) fcntl(fd_, F_SETFD, fl & ~FD_CLOEXEC);  // only inheritable handles are asked
    char b[32];
    snprintf(b, sizeof b, "%d %c", fd_, reader_ ? 'r' : 'w');
    return b;
  }
  int Fd() const { return fd_; }
  bool Reader() const { return reader_; }

 private:
  int fd_;
  bool reader_;
};

DWORD ErrorOf(int e) {
  switch (e) {
    case EPIPE:
    case ECONNRESET:
      return ERROR_BROKEN_PIPE;
    case ENOMEM:
    case ENOBUFS:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

KObjectPtr InheritPipe(const std::string& blob) {
  int fd;
  char side;
  if (sscanf(blob.c_str(), "%d %c", &fd, &side) != 2 || fd < 0 || (side != 'r' && side != 'w')) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
  int fl = fcntl(fd, F_GETFD);
  if (fl >= 0) fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
  return std::make_shared<PipeEnd>(fd, side == 'r');
}

[[maybe_unused]] const bool kRegistered = [] {
  RegisterInheritFactory(ObjKind::Pipe, InheritPipe);
  return true;
}();

}  // namespace

BOOL PipeRead(KObject& o, void* buf, DWORD n, LPDWORD done) {
  auto& end = static_cast<PipeEnd&>(o);
  if (!end.Reader()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  for (;;) {
    ssize_t r = recv(end.Fd(), buf, n, 0);
    if (r > 0 || (r == 0 && n == 0)) {
      if (done) *done = static_cast<DWORD>(r);
      return TRUE;
    }
    if (r == 0) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
    if (errno != EINTR) {
      SetLastError(ErrorOf(errno));
      return FALSE;
    }
  }
}

BOOL PipeWrite(KObject& o, const void* buf, DWORD n, LPDWORD done) {
  auto& end = static_cast<PipeEnd&>(o);
  if (end.Reader()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD sent = 0;
  while (sent < n) {
    ssize_t w = send(end.Fd(), static_cast<const char*>(buf) + sent, n - sent, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (done) *done = sent;
      SetLastError(ErrorOf(errno));
      return FALSE;
    }
    sent += static_cast<DWORD>(w);
  }
  if (done) *done = sent;
  return TRUE;
}

}  // namespace tl

extern "C" BOOL WINAPI CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES sa, DWORD) {
  if (!hReadPipe || !hWritePipe) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    SetLastError(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Each socket carries one direction only.
  shutdown(fds[0], SHUT_WR);
  shutdown(fds[1], SHUT_RD);
  bool inherit = sa && sa->bInheritHandle;
  auto reader = std::make_shared<tl::PipeEnd>(fds[0], true);
  auto writer = std::make_shared<tl::PipeEnd>(fds[1], false);
  HANDLE r = tl::AllocHandle(reader, inherit);
  if (!r) return FALSE;
  HANDLE w = tl::AllocHandle(writer, inherit);
  if (!w) {
    tl::FreeHandle(r);
    return FALSE;
  }
  *hReadPipe = r;
  *hWritePipe = w;
  return TRUE;
}
