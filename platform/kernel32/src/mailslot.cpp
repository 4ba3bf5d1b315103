// Mailslots: one reader, any number of writers, whole messages in order,
// between the processes of one machine root.
//
// A mailslot is a datagram socket in the host's abstract socket namespace,
// named from a hash of the root folder and the folded mailslot name, so that
// two roots never meet and the name disappears with the reader's socket
// (even when its process dies). Binding the name is what makes a mailslot
// exist: a second creator's bind fails. A pump thread of the reader moves
// arriving datagrams into a queue at once, so writers are never held up by
// the host's short datagram backlog, and reads, GetMailslotInfo and close
// work on that queue under one lock. Every datagram starts with a kind byte:
// data, or a writer's question for the maximum message size, which the pump
// answers so that a writer refuses an over-long message before sending it.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/clock.h"
#include "internal/devices.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "src/fileobj.h"
#include "windows.h"

namespace tl {
namespace {

// The largest message a mailslot carries (and the largest maximum it takes).
constexpr DWORD kLargestMessage = 64 * 1024;
// Bytes the reader's queue holds before its pump stops taking datagrams and
// leaves writers to wait (at most kWriteWaitNs) for room.
constexpr size_t kQueueLimit = 4u << 20;
// Real nanoseconds a writer waits for room, and for the answer to its
// question at the open. Both wait on the reader's pump thread, not on a
// time-out the system names, so a fast clock (TESSALINE_TIME_SCALE) does
// not shorten them.
constexpr uint64_t kWriteWaitNs = 5'000'000'000;
constexpr uint64_t kAskWaitNs = 5'000'000'000;

constexpr unsigned char kData = 'D', kAsk = 'Q', kAnswer = 'A';
constexpr char kPrefix[] = "\\\\.\\mailslot\\";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;
constexpr size_t kLongestName = 255;

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithPrefix(const char* name) {
  for (size_t i = 0; i < kPrefixLen; ++i) {
    if (!name[i]) return false;
    char a = name[i] == '/' ? '\\' : name[i];
    if (FoldAscii(a) != kPrefix[i]) return false;
  }
  return true;
}

// The folded form of a mailslot name (the key two spellings share), or
// false with ERROR_INVALID_NAME. Letters are folded as ASCII; the trail byte
// of a double-byte character of code page 936 is left as it is.
bool FoldName(const char* name, std::string* key, DWORD* err) {
  *err = ERROR_INVALID_NAME;
  if (!name || !StartsWithPrefix(name)) return false;
  size_t n = strlen(name);
  if (n > kLongestName || n == kPrefixLen) return false;
  const bool dbcs = CurrentIdentity()->acp == 936;
  std::string out = kPrefix;
  std::string level;
  auto endLevel = [&] { return !level.empty() && level != "." && level != ".."; };
  for (size_t i = kPrefixLen; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (dbcs && IsLead936(c) && i + 1 < n) {
      level += name[i];
      level += name[i + 1];
      out += name[i];
      out += name[++i];
      continue;
    }
    if (c == '\\') {
      if (!endLevel()) return false;
      level.clear();
      out += '\\';
      continue;
    }
    if (c < 0x20 || strchr("<>:\"/|?*", c)) return false;
    level += static_cast<char>(c);
    out += FoldAscii(static_cast<char>(c));
  }
  if (!endLevel()) return false;
  *key = out;
  return true;
}

uint64_t Fnv(const std::string& s, uint64_t h) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The abstract socket address of a mailslot of this root.
socklen_t AddressOf(const std::string& key, sockaddr_un* a) {
  std::string text = RootDir() + '\n' + key;
  char name[80];
  int len = snprintf(name, sizeof name, "tessaline-mailslot-%016llx%016llx",
                     static_cast<unsigned long long>(Fnv(text, 0xcbf29ce484222325ull)),
                     static_cast<unsigned long long>(Fnv(text, 0x84222325cbf29ce4ull)));
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  memcpy(a->sun_path + 1, name, static_cast<size_t>(len));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(len));
}

// Polls one descriptor for `events` until the scaled deadline; true when ready.
bool PollUntil(int fd, short events, uint64_t deadline) {
  for (;;) {
    uint64_t left = RealRemainingNs(deadline);
    int ms = left == UINT64_MAX ? -1 : static_cast<int>(std::min<uint64_t>((left + 999999) / 1000000, 60000));
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, ms);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    if (r == 0 && RealRemainingNs(deadline) == 0) return false;
  }
}

class MailslotReader : public DeviceFile {
 public:
  MailslotReader(DWORD maxMessage, DWORD timeout) : max_(maxMessage), timeout_(timeout) {}
  ~MailslotReader() override { Close(); }

  // Binds the name; ERROR_ALREADY_EXISTS when the root has such a mailslot.
  DWORD Start(const std::string& key) {
    sockaddr_un a;
    socklen_t len = AddressOf(key, &a);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return ERROR_NOT_ENOUGH_MEMORY;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0)
      return errno == EADDRINUSE ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED;
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return ERROR_NOT_ENOUGH_MEMORY;
    try {
      pump_ = std::thread([this] { Pump(); });
    } catch (...) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
  }

  // Ends the mailslot: the name is free again, waiting reads end with an
  // error. Runs once; later calls return at once.
  void Close() {
    std::lock_guard<std::mutex> once(closeMu_);
    {
      std::lock_guard<std::mutex> g(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    if (wake_ >= 0) {
      uint64_t one = 1;
      ssize_t w = write(wake_, &one, sizeof one);
      (void)w;
    }
    if (pump_.joinable()) pump_.join();
    if (fd_ >= 0) close(fd_);
    if (wake_ >= 0) close(wake_);
    fd_ = wake_ = -1;
  }

  void Read(const IoRequestPtr& req) override {
    const DWORD timeout = timeout_.load();
    const uint64_t deadline = RealDeadlineNs(timeout);
    std::vector<BYTE> msg;
    DWORD status = ERROR_SUCCESS;
    {
      std::unique_lock<std::mutex> g(mu_);
      DrainLocked();
      while (!closed_ && queue_.empty()) {
        uint64_t left = RealRemainingNs(deadline);
        if (left == 0) break;
        if (left == UINT64_MAX)
          cv_.wait(g);
        else
          cv_.wait_for(g, std::chrono::nanoseconds(left));
      }
      if (closed_) {
        status = ERROR_OPERATION_ABORTED;
      } else if (queue_.empty()) {
        status = ERROR_SEM_TIMEOUT;
      } else if (queue_.front().size() > req->OutSize()) {
        status = ERROR_INSUFFICIENT_BUFFER;  // the message stays for a larger buffer
      } else {
        msg = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= msg.size();
      }
    }
    if (status == ERROR_SUCCESS) cv_.notify_all();  // room for the pump
    req->Complete(status, msg.data(), static_cast<DWORD>(msg.size()));
  }

  void Write(const IoRequestPtr& req) override { req->Complete(ERROR_ACCESS_DENIED, nullptr, 0); }
  void Ioctl(const IoRequestPtr& req) override { req->Complete(ERROR_INVALID_FUNCTION, nullptr, 0); }

  void Info(DWORD* maxMessage, DWORD* next, DWORD* count, DWORD* timeout) {
    std::lock_guard<std::mutex> g(mu_);
    DrainLocked();
    if (maxMessage) *maxMessage = max_;
    if (next) *next = queue_.empty() ? MAILSLOT_NO_MESSAGE : static_cast<DWORD>(queue_.front().size());
    if (count) *count = static_cast<DWORD>(queue_.size());
    if (timeout) *timeout = timeout_.load();
  }

  void SetTimeout(DWORD timeout) { timeout_.store(timeout); }

 private:
  // Moves every datagram waiting on the socket into the queue (mu_ held), so
  // that what a writer's WriteFile delivered is seen by the next read even
  // before the pump wakes; the pump and the readers take datagrams only
  // under the lock, which keeps them in order. Answers writers' questions.
  void DrainLocked() {
    while (!closed_ && queued_ < kQueueLimit) {
      sockaddr_un from;
      socklen_t fromLen = sizeof from;
      ssize_t n = recvfrom(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                           &fromLen);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) continue;
      if (buf_[0] == kAsk) {
        if (fromLen > offsetof(sockaddr_un, sun_path)) {
          unsigned char answer[5] = {kAnswer, static_cast<unsigned char>(max_), static_cast<unsigned char>(max_ >> 8),
                                     static_cast<unsigned char>(max_ >> 16), static_cast<unsigned char>(max_ >> 24)};
          sendto(fd_, answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
        continue;
      }
      // Data: anything a writer should have refused (too long, cut) is dropped.
      size_t size = static_cast<size_t>(n) - 1;
      if (buf_[0] != kData || static_cast<size_t>(n) > buf_.size() || (max_ && size > max_)) continue;
      queue_.emplace_back(buf_.begin() + 1, buf_.begin() + 1 + static_cast<std::ptrdiff_t>(size));
      queued_ += size;
      cv_.notify_all();
    }
  }

  void Pump() {
    for (;;) {
      {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait(g, [this] { return closed_ || queued_ < kQueueLimit; });
        if (closed_) return;
      }
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents || (p[0].revents & (POLLERR | POLLNVAL))) return;  // closing, or a socket gone bad
      if (!(p[0].revents & POLLIN)) continue;
      std::lock_guard<std::mutex> g(mu_);
      DrainLocked();
    }
  }

  const DWORD max_;
  std::atomic<DWORD> timeout_;
  int fd_ = -1;
  int wake_ = -1;
  std::thread pump_;
  std::mutex closeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<BYTE>> queue_;
  size_t queued_ = 0;
  bool closed_ = false;
  std::vector<BYTE> buf_ = std::vector<BYTE>(kLargestMessage + 1);  // one datagram, under mu_
};

// The reading end's handle object: the mailslot lives while a handle names
// it, so closing the last handle ends a read that another thread is in.
class MailslotObject : public DeviceObject {
 public:
  explicit MailslotObject(std::shared_ptr<MailslotReader> r) : reader(std::move(r)) { dev = reader; }
  void HandleOpened() override { handles_.fetch_add(1); }
  void HandleClosed() override {
    if (handles_.fetch_sub(1) == 1) reader->Close();
  }

  std::shared_ptr<MailslotReader> reader;

 private:
  std::atomic<int> handles_{0};
};

class MailslotWriter : public DeviceFile {
 public:
  explicit MailslotWriter(DWORD access) : access_(access) {}
  ~MailslotWriter() override {
    if (fd_ >= 0) close(fd_);
  }

  // Connects to the reader and asks its maximum; ERROR_FILE_NOT_FOUND when
  // the root has no such mailslot.
  DWORD Connect(const std::string& key) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return ERROR_NOT_ENOUGH_MEMORY;
    sockaddr_un self;
    memset(&self, 0, sizeof self);
    self.sun_family = AF_UNIX;
    // An address of its own (chosen by the host) lets the reader answer.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) != 0) return ERROR_NOT_ENOUGH_MEMORY;
    sockaddr_un a;
    socklen_t len = AddressOf(key, &a);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0) return ERROR_FILE_NOT_FOUND;
    unsigned char ask = kAsk;
    if (send(fd_, &ask, 1, MSG_NOSIGNAL) != 1) return ERROR_FILE_NOT_FOUND;
    uint64_t deadline = RealNowNs() + kAskWaitNs;
    for (;;) {
      if (!PollUntil(fd_, POLLIN, deadline)) return ERROR_SEM_TIMEOUT;
      unsigned char answer[8];
      ssize_t n = recv(fd_, answer, sizeof answer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return ERROR_FILE_NOT_FOUND;
      if (n == 5 && answer[0] == kAnswer) {
        max_ = answer[1] | answer[2] << 8 | answer[3] << 16 | static_cast<DWORD>(answer[4]) << 24;
        return ERROR_SUCCESS;
      }
    }
  }

  void Write(const IoRequestPtr& req) override {
    if (!(access_ & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA))) {
      req->Complete(ERROR_ACCESS_DENIED, nullptr, 0);
      return;
    }
    const std::span<const BYTE> data = req->In();
    DWORD limit = max_ ? max_ : kLargestMessage;
    if (data.size() > limit) {
      req->Complete(ERROR_INVALID_PARAMETER, nullptr, 0);
      return;
    }
    unsigned char kind = kData;
    iovec iov[2] = {{&kind, 1}, {const_cast<BYTE*>(data.data()), data.size()}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = data.empty() ? 1 : 2;
    uint64_t deadline = RealNowNs() + kWriteWaitNs;
    for (;;) {
      ssize_t n = sendmsg(fd_, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        req->Complete(ERROR_SUCCESS, nullptr, static_cast<DWORD>(data.size()));
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (PollUntil(fd_, POLLOUT, deadline)) continue;
        req->Complete(ERROR_SEM_TIMEOUT, nullptr, 0);
        return;
      }
      // The reader is gone (its mailslot was closed): nothing was delivered.
      req->Complete(ERROR_BROKEN_PIPE, nullptr, 0);
      return;
    }
  }

  void Read(const IoRequestPtr& req) override { req->Complete(ERROR_INVALID_FUNCTION, nullptr, 0); }
  void Ioctl(const IoRequestPtr& req) override { req->Complete(ERROR_INVALID_FUNCTION, nullptr, 0); }

 private:
  DWORD access_;
  DWORD max_ = 0;
  int fd_ = -1;
};

class MailslotProvider : public DeviceProvider {
 public:
  DeviceFilePtr Open(const std::string& name, DWORD access, DWORD, DWORD, DWORD* err) override {
    if (!StartsWithPrefix(name.c_str())) return nullptr;
    std::string key;
    if (!FoldName(name.c_str(), &key, err)) return nullptr;
    auto w = std::make_shared<MailslotWriter>(access);
    DWORD e = w->Connect(key);
    if (e != ERROR_SUCCESS) {
      *err = e;
      return nullptr;
    }
    return w;
  }
};

[[maybe_unused]] const int kProvider = RegisterDeviceProvider(std::make_shared<MailslotProvider>());

std::shared_ptr<MailslotReader> ReaderOf(HANDLE h) {
  auto d = LookupAs<DeviceObject>(h, ObjKind::Device);
  if (!d) return nullptr;
  auto r = std::dynamic_pointer_cast<MailslotReader>(d->dev);
  if (!r) SetLastError(ERROR_INVALID_HANDLE);
  return r;
}

}  // namespace
}  // namespace tl

extern "C" {

HANDLE WINAPI CreateMailslotA(LPCSTR lpName, DWORD nMaxMessageSize, DWORD lReadTimeout,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  // The descriptor is accepted; the root's mailslots keep no access list.
  (void)lpSecurityAttributes;
  std::string key;
  DWORD err = ERROR_SUCCESS;
  if (!tl::FoldName(lpName, &key, &err)) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  if (nMaxMessageSize > tl::kLargestMessage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto reader = std::make_shared<tl::MailslotReader>(nMaxMessageSize, lReadTimeout);
  err = reader->Start(key);
  if (err != ERROR_SUCCESS) {
    reader->Close();
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  auto obj = std::make_shared<tl::MailslotObject>(reader);
  HANDLE h = tl::AllocHandle(obj, false);
  if (!h) {
    reader->Close();
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL WINAPI GetMailslotInfo(HANDLE hMailslot, LPDWORD lpMaxMessageSize, LPDWORD lpNextSize, LPDWORD lpMessageCount,
                            LPDWORD lpReadTimeout) {
  auto r = tl::ReaderOf(hMailslot);
  if (!r) return FALSE;
  r->Info(lpMaxMessageSize, lpNextSize, lpMessageCount, lpReadTimeout);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetMailslotInfo(HANDLE hMailslot, DWORD lReadTimeout) {
  auto r = tl::ReaderOf(hMailslot);
  if (!r) return FALSE;
  r->SetTimeout(lReadTimeout);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
