#include "usbio/wire.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace usbio {

namespace {

bool ReadAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n) {
    ssize_t r = recv(fd, c, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool MakeAddress(const std::string& name, sockaddr_un* addr, socklen_t* len) {
  if (name.size() < 2 || name[0] != '@' || name.size() > sizeof(addr->sun_path) - 1) return false;
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Abstract name: a leading zero byte, then the name without its '@'.
  memcpy(addr->sun_path + 1, name.data() + 1, name.size() - 1);
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return true;
}

}  // namespace

bool SendFrame(int fd, const FrameHeader& h, const void* payload) {
  return SendFrame(fd, h, payload, h.length, nullptr);
}

bool SendFrame(int fd, const FrameHeader& h, const void* head, uint32_t headLen, const void* tail) {
  if (h.length > kMaxPayload || headLen > h.length) return false;
  // Header and payload go out together from where they are, without a copy;
  // frames from several threads never interleave as long as each sender
  // holds the link's lock.
  iovec v[3] = {{const_cast<FrameHeader*>(&h), sizeof h}};
  int count = 1;
  if (headLen) v[count++] = {const_cast<void*>(head), headLen};
  if (h.length > headLen) v[count++] = {const_cast<void*>(tail), h.length - headLen};
  iovec* at = v;
  while (count) {
    msghdr m = {};
    m.msg_iov = at;
    m.msg_iovlen = static_cast<size_t>(count);
    ssize_t w = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    size_t n = static_cast<size_t>(w);
    while (count && n >= at->iov_len) {
      n -= at->iov_len;
      ++at;
      --count;
    }
    if (count) {
      at->iov_base = static_cast<char*>(at->iov_base) + n;
      at->iov_len -= n;
    }
  }
  return true;
}

bool FrameBuffer::Resize(size_t n) {
  if (n > capacity_) {
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[n]);
    if (!bigger) return false;
    data_ = std::move(bigger);
    capacity_ = n;
  }
  size_ = n;
  return true;
}

void FrameBuffer::Trim(size_t keep) {
  if (capacity_ <= keep) return;
  data_.reset();
  size_ = capacity_ = 0;
}

bool RecvFrame(int fd, FrameHeader* h, FrameBuffer* payload) {
  if (!ReadAll(fd, h, sizeof *h)) return false;
  if (h->length > kMaxPayload || !payload->Resize(h->length)) return false;
  return h->length == 0 || ReadAll(fd, payload->data(), h->length);
}

bool RecvFrame(int fd, FrameHeader* h, std::vector<uint8_t>* payload) {
  if (!ReadAll(fd, h, sizeof *h)) return false;
  if (h->length > kMaxPayload) return false;
  payload->resize(h->length);
  return h->length == 0 || ReadAll(fd, payload->data(), h->length);
}

namespace {

// The smallest room a receive is given: the answer of a 48 KiB image block
// and its header fit at once.
constexpr size_t kMinRoom = 64 * 1024;

}  // namespace

int FrameInput::Next(FrameHeader* h, const uint8_t** payload) {
  const size_t held = end_ - start_;
  if (held < sizeof *h) return 0;
  memcpy(h, buf_.get() + start_, sizeof *h);
  if (h->length > kMaxPayload) return -1;
  const size_t whole = sizeof *h + h->length;
  if (held < whole) return Room(whole) ? 0 : -1;
  *payload = buf_.get() + start_ + sizeof *h;
  frame_ = whole;
  return 1;
}

void FrameInput::Drop() {
  start_ += frame_;
  frame_ = 0;
  if (start_ == end_) start_ = end_ = 0;
}

size_t FrameInput::Missing() const {
  const size_t held = end_ - start_;
  if (held < sizeof(FrameHeader)) return 0;
  FrameHeader h;
  memcpy(&h, buf_.get() + start_, sizeof h);
  const size_t whole = sizeof h + h.length;
  return held < whole ? whole - held : 0;
}

ssize_t FrameInput::Fill(int fd, int flags) {
  if (!Room(kMinRoom)) {
    errno = ENOMEM;
    return -1;
  }
  // The rest of a frame begun is taken whole where the flags wait for it;
  // the room after the frame is left for the next receive.
  size_t want = cap_ - end_;
  if (size_t missing = Missing(); missing && (flags & MSG_WAITALL)) want = std::min(want, missing);
  ssize_t r = recv(fd, buf_.get() + end_, want, flags);
  if (r > 0) end_ += static_cast<size_t>(r);
  return r;
}

ssize_t FrameInput::FillAround(int fd, int flags, uint8_t* room, size_t size, size_t* placed) {
  *placed = 0;
  // The input's layout: the header, then the room's size left free (what
  // goes to room is taken back there if it must be), then the rest.
  if (end_ != start_ || !Room(sizeof(FrameHeader) + size + kMinRoom)) {
    errno = ENOMEM;
    return -1;
  }
  constexpr size_t head = sizeof(FrameHeader);
  iovec v[3] = {{buf_.get(), head}, {room, size}, {buf_.get() + head + size, cap_ - head - size}};
  msghdr m = {};
  m.msg_iov = v;
  m.msg_iovlen = 3;
  ssize_t r = recvmsg(fd, &m, flags);
  if (r <= 0) return r;
  const size_t got = static_cast<size_t>(r);
  around_ = size;
  *placed = got > head ? std::min(got - head, size) : 0;
  beyond_ = got > head ? got - head - *placed : 0;
  end_ = std::min(got, head);
  return r;
}

bool FrameInput::Header(FrameHeader* h) const {
  if (end_ - start_ < sizeof *h) return false;
  memcpy(h, buf_.get() + start_, sizeof *h);
  return true;
}

void FrameInput::KeepPlaced(const uint8_t* room, size_t placed, size_t used) {
  // What followed the payload in room goes just before the bytes received
  // beyond it, which are held where they are.
  const size_t after = sizeof(FrameHeader) + around_;
  const size_t spill = placed - used;
  if (spill) memcpy(buf_.get() + after - spill, room + used, spill);
  start_ = after - spill;
  end_ = after + beyond_;
  frame_ = around_ = beyond_ = 0;
  if (start_ == end_) start_ = end_ = 0;
}

void FrameInput::TakeBack(const uint8_t* room, size_t placed) {
  constexpr size_t head = sizeof(FrameHeader);
  if (placed) memcpy(buf_.get() + head, room, placed);
  // Bytes beyond the room came only once it was full.
  end_ = head + placed + (placed == around_ ? beyond_ : 0);
  if (placed < around_ && beyond_) memmove(buf_.get() + head + placed, buf_.get() + head + around_, beyond_);
  around_ = beyond_ = 0;
}

void FrameInput::Trim(size_t keep) {
  if (cap_ <= keep || end_ != start_) return;
  buf_.reset();
  cap_ = start_ = end_ = 0;
}

// Makes room after the bytes held for a frame of `whole` bytes from start_
// and for a receive of at least kMinRoom; moves the bytes held to the front
// when that makes the room.
bool FrameInput::Room(size_t whole) {
  const size_t held = end_ - start_;
  const size_t need = std::max(whole, held + kMinRoom);
  if (cap_ - start_ >= need) return true;
  if (cap_ >= need) {
    memmove(buf_.get(), buf_.get() + start_, held);
  } else {
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[need]);
    if (!bigger) return false;
    if (held) memcpy(bigger.get(), buf_.get() + start_, held);
    buf_ = std::move(bigger);
    cap_ = need;
  }
  start_ = 0;
  end_ = held;
  return true;
}

namespace {

// How often a watched socket is looked at: a look and a yield cost half a
// microsecond, so a watch spends a quarter of its time in system calls and
// sees a frame a microsecond after it came, on average.
constexpr uint64_t kWatchStepNs = 2000;

uint64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

uint64_t MonotonicNs() { return NowNs(); }

bool WatchPause(uint64_t lookNs, uint64_t until) {
  uint64_t now = NowNs();
  if (now >= until) return false;
  sched_yield();
  for (const uint64_t next = std::min(until, lookNs + kWatchStepNs); now < next; now = NowNs()) CpuRelax();
  return true;
}

namespace {

// Looks at the socket every kWatchStepNs until `until`: 1 when it has bytes
// or has ended, 0 when the time ran out, -1 when a look failed. Between
// looks the thread yields its processor, so that a watch never keeps a
// thread that has work (the peer itself, where threads outnumber the free
// processors) waiting for the scheduler's next tick: without the yield,
// bench_devif's page (the scan client, the job's thread and devsim on two
// processors) took four times as long.
int Watch(int fd, uint64_t until) {
  for (;;) {
    const uint64_t at = NowNs();
    pollfd p{fd, POLLIN, 0};
    const timespec now0 = {0, 0};
    const int r = ppoll(&p, 1, &now0, nullptr);
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
    if (!WatchPause(at, until)) return 0;
  }
}

}  // namespace

int AwaitInput(int fd, uint64_t ns, uint64_t watchNs) {
  if (watchNs) {
    // The watch is part of the wait's limit.
    if (ns) watchNs = std::min(watchNs, ns);
    const int w = Watch(fd, NowNs() + watchNs);
    if (w != 0) return w;
    if (ns && ns == watchNs) return 0;
    if (ns) ns -= watchNs;
  }
  timespec start = {};
  if (ns) clock_gettime(CLOCK_MONOTONIC, &start);
  for (uint64_t left = ns;;) {
    timespec limit = {static_cast<time_t>(left / 1000000000u), static_cast<long>(left % 1000000000u)};
    pollfd p{fd, POLLIN, 0};
    int r = ppoll(&p, 1, ns ? &limit : nullptr, nullptr);
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
    if (ns) {
      // A signal does not lengthen the wait.
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      uint64_t spent = static_cast<uint64_t>(now.tv_sec - start.tv_sec) * 1000000000u + now.tv_nsec - start.tv_nsec;
      if (spent >= ns) return 0;
      left = ns - spent;
    }
  }
}

int Listen(const std::string& name) {
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(name, &addr, &len)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int Connect(const std::string& name) {
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(name, &addr, &len)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectWithin(const std::string& name, uint64_t ns, bool* timedOut) {
  *timedOut = false;
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(name, &addr, &len)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // A stream socket of this kind connects at once or, while the listener's
  // queue is full (a device that does not accept), answers EAGAIN.
  for (;;) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      close(fd);
      return -1;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t spent = static_cast<uint64_t>(now.tv_sec - start.tv_sec) * 1000000000u + now.tv_nsec - start.tv_nsec;
    if (spent >= ns) {
      *timedOut = true;
      close(fd);
      return -1;
    }
    timespec nap = {0, 1000000};  // 1 ms
    nanosleep(&nap, nullptr);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace usbio
