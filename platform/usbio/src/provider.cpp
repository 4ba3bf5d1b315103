// The layer's USB class driver: device paths and aliases of the devices that
// the root publishes open a link to the device that serves them. Reads,
// writes and control requests travel as frames and stay pending until the
// device answers, the caller cancels them or the device goes away. Nothing
// here waits on the device without a limit: a device that does not take the
// link in time fails the open (ERROR_SEM_TIMEOUT), and a frame the device
// does not take off the link in time fails its request and ends the link.
//
// The transport opens a device path for every request, so an open must be
// cheap: a link whose handle closed with nothing pending goes back to a pool
// of the process, and the next open of the same path takes it (no connect,
// no greeting, no new thread on either side). A pooled link unused for
// kPoolIdleMs is closed; a link the device ended is never handed out, and an
// open still finds the path among the published records first, so a device
// that went away still fails to open.
#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/clock.h"
#include "internal/devices.h"
#include "usbio/published.h"
#include "usbio/wire.h"
#include "win/errors.h"

namespace usbio {
namespace {

// How long (scaled) the device may take to answer the link's first frame,
// and to take a frame off a full link: the write time-out of a transport
// request.
constexpr DWORD kLinkTimeoutMs = 3000;
// How long (scaled ms) a cancel waits for the device to answer the requests
// it drops; a device that has stalled delays the caller no longer.
constexpr DWORD kCancelWaitMs = 1000;
// How long (real time) a pooled link waits for its next open.
constexpr int kPoolIdleMs = 250;
// How long (real time) a request's caller waits on the link itself for the
// answer before the link's reader takes the request over: a device answers
// a command in microseconds.
constexpr uint64_t kAnswerHereNs = 2000000;
// The still-image class's wait for a device event.
constexpr DWORD kIoctlWaitOnDeviceEvent = 0x80002008;
// How long (real time) a handle's close waits for the link's reader thread
// to give up its turn after the last answer: it does so at once.
constexpr int kReaderHandOffMs = 100;
// The largest answer buffer a link keeps between answers: the command set's
// largest replies (a 64 KiB data block, a list of 416-byte records) fit.
constexpr size_t kKeptPayload = 512 * 1024;
// The smallest read whose answer is received straight into its buffer.
constexpr DWORD kInPlaceBytes = 4096;

// Limits the socket's blocking sends (SO_SNDTIMEO) or receives (SO_RCVTIMEO)
// to `ns` real nanoseconds; 0 lifts the limit.
bool LimitSocket(int fd, int option, uint64_t ns) {
  timeval tv = {};
  if (ns) {
    tv.tv_sec = static_cast<time_t>(ns / 1000000000u);
    tv.tv_usec = static_cast<suseconds_t>((ns % 1000000000u) / 1000u);
    if (!tv.tv_sec && !tv.tv_usec) tv.tv_usec = 1;
  }
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// One link to a device interface: its socket, read by one thread at a time.
// A request's caller first waits for the answer on the socket itself (for
// at most kAnswerHereNs), so a request the device answers at once costs no
// switch to another thread: the caller's frame wakes the device, and the
// caller, watching the socket for kWatchNs before it sleeps, takes an
// answer that comes within the watch without a wake-up (devsim watches for
// the read after a write the same way). A request still pending after that, or
// one made while another thread reads, is left to the link's reader
// thread, which reads only while requests are pending; it ends the link
// when the device does.
class Link {
 public:
  explicit Link(int fd) : fd_(fd) {
    reader_ = std::thread([this] { ReadLoop(); });
  }

  ~Link() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    shutdown(fd_, SHUT_RDWR);
    reader_.join();
    close(fd_);
    FailAll(ERROR_OPERATION_ABORTED);
  }

  void Read(const tl::IoRequestPtr& req) { Submit(req, Frame::Read, req->OutSize(), 0, true); }
  void Write(const tl::IoRequestPtr& req) { Submit(req, Frame::Write, 0, 0, true); }
  void Ioctl(const tl::IoRequestPtr& req) {
    // A wait for a device event is answered when the event comes, not at
    // once: it goes to the reader straight away.
    Submit(req, Frame::Ioctl, req->Code(), req->OutSize(), req->Code() != kIoctlWaitOnDeviceEvent);
  }

  // True when nothing is pending, nothing was given up on, and the device
  // has not ended the link (as far as the link has seen). A request given
  // up on may still be held by the device; its link is not handed to
  // another open.
  // A reader thread that has just handed the last answer on gives up its
  // turn at once: the handle's close waits (within a limit) for that rather
  // than ending a link that is about to be quiet, which would cost the next
  // open a new link.
  bool Quiet() {
    std::unique_lock<std::mutex> g(mu_);
    if (gone_ || cancelled_ || !pending_.empty()) return false;
    if (reading_)
      readDone_.wait_for(g, std::chrono::milliseconds(kReaderHandOffMs),
                         [this] { return !reading_ || gone_ || cancelled_ || !pending_.empty(); });
    return !gone_ && !cancelled_ && pending_.empty() && !reading_;
  }

  // Quiet, and the device has not ended the link since: nobody reads an
  // idle link, so its end is looked for here.
  bool Idle() {
    std::lock_guard<std::mutex> g(mu_);
    if (gone_ || cancelled_ || !pending_.empty() || reading_) return false;
    char c;
    ssize_t r = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) gone_ = true;
    return !gone_;
  }

  // Asks the device to drop every pending request and waits (within a
  // limit) until it has answered each one, so that a request given up on
  // has left the device before the caller goes on: bytes of a cancelled
  // write can then never be taken as part of the caller's next exchange,
  // on this link or another.
  void Cancel() {
    std::map<uint32_t, tl::IoRequestPtr> dropped;
    {
      std::unique_lock<std::mutex> g(mu_);
      std::vector<uint32_t> ids;
      for (auto& [id, req] : pending_) {
        ids.push_back(id);
        FrameHeader h{static_cast<uint32_t>(Frame::Cancel), NextId(), 0, id, 0, 0};
        if (!gone_ && !SendFrame(fd_, h, nullptr)) {
          gone_ = true;  // a frame cut short leaves the link unreadable
          shutdown(fd_, SHUT_RDWR);
        }
      }
      if (!ids.empty()) cancelled_ = true;
      wake_.notify_all();  // the answers are read by whoever reads
      auto answered = [&] {
        if (gone_) return true;
        for (uint32_t id : ids)
          if (pending_.count(id)) return false;
        return true;
      };
      const uint64_t deadline = tl::RealDeadlineNs(kCancelWaitMs);
      answered_.wait_for(g, std::chrono::nanoseconds(tl::RealRemainingNs(deadline)), answered);
      for (uint32_t id : ids) {
        auto it = pending_.find(id);
        if (it == pending_.end()) continue;
        dropped.insert(*it);
        pending_.erase(it);
      }
    }
    for (auto& [id, req] : dropped) req->Complete(ERROR_OPERATION_ABORTED, nullptr, 0);
  }

 private:
  uint32_t NextId() {
    if (++nextId_ == 0) nextId_ = 1;
    return nextId_;
  }

  void Submit(const tl::IoRequestPtr& req, Frame type, uint32_t arg, uint32_t arg2, bool waitHere) {
    // The caller's bytes are sent before Submit returns (In() is there only until then).
    const std::span<const BYTE> in = req->In();
    bool sent = false, readHere = false;
    DWORD err = ERROR_DEVICE_NOT_CONNECTED;
    uint32_t id = 0;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!gone_) {
        id = NextId();
        pending_[id] = req;
        FrameHeader h{static_cast<uint32_t>(type), id, 0, arg, arg2, static_cast<uint32_t>(in.size())};
        errno = 0;
        sent = SendFrame(fd_, h, in.data());
        if (!sent) {
          pending_.erase(id);
          // A frame cut short leaves the link unreadable: it ends here.
          if (errno == EAGAIN || errno == EWOULDBLOCK) err = ERROR_SEM_TIMEOUT;
          gone_ = true;
          shutdown(fd_, SHUT_RDWR);
        } else if (!reading_ && waitHere) {
          reading_ = readHere = true;
        }
      }
    }
    if (!sent) return (void)req->Complete(err, nullptr, 0);
    if (readHere) return ReadHere(req, type == Frame::Read ? id : 0);
    // Otherwise the thread that reads now hands the request on when it
    // stops (both look at the turn under the lock); an idle reader is woken.
    wake_.notify_all();
  }

  // Hands one answer to its request (mu_ held); false for one nobody waits
  // for (cancelled meanwhile).
  bool Deliver(const FrameHeader& h, const uint8_t* payload) {
    if (h.type != static_cast<uint32_t>(Frame::Done)) return false;
    auto it = pending_.find(h.id);
    if (it == pending_.end()) return false;
    const tl::IoRequestPtr& req = it->second;
    DWORD bytes = h.arg;
    const bool write = req->Kind() == tl::IoRequest::Op::Write;
    if (!write && bytes > h.length) bytes = h.length;
    // Completed before the entry goes, so that a cancel waiting for the
    // answer returns only once the request has its result.
    req->Complete(h.status, write ? nullptr : payload, bytes);
    pending_.erase(it);
    return true;
  }

  // Hands on the frame at the front of the input, if one is whole: 1 when
  // one was handed on (or dropped, as nobody waits for it), 0 when more
  // bytes are needed, -1 for a bad frame.
  int DeliverNext() {
    FrameHeader h;
    const uint8_t* payload = nullptr;
    int f = in_.Next(&h, &payload);
    if (f <= 0) return f;
    bool delivered;
    {
      std::lock_guard<std::mutex> g(mu_);
      delivered = Deliver(h, payload);
    }
    in_.Drop();
    if (delivered) answered_.notify_all();
    in_.Trim(kKeptPayload);  // an unusually large answer is not kept
    return 1;
  }

  // Receives the next bytes with the read's own buffer as the room for its
  // answer's payload (its answer comes next, as a rule): 1 when the request
  // was answered so, 0 when the bytes went to the input as usual (another
  // frame first), 2 when nothing was received as the request is no longer
  // pending, -1 when the link ended or the receive found nothing (errno
  // EAGAIN).
  int ReceiveInPlace(const tl::IoRequestPtr& req, uint32_t id, uint64_t* frameDeadline) {
    FrameHeader h{};
    ssize_t r = 0;
    int err = 0;
    bool mine = false, whole = false;
    const bool leased = req->WithOut([&](BYTE* out, DWORD size) {
      size_t placed = 0;
      r = in_.FillAround(fd_, MSG_DONTWAIT, out, size, &placed);
      err = errno;
      if (r <= 0 || !in_.Header(&h)) return;
      mine = h.type == static_cast<uint32_t>(Frame::Done) && h.id == id && h.length && h.length <= size;
      if (!mine) return in_.TakeBack(out, placed);
      // The rest of the payload, each receive waiting at most the socket's
      // receive time-out, all of it within the link's.
      while (placed < h.length) {
        ssize_t more = recv(fd_, out + placed, h.length - placed, MSG_WAITALL);
        if (more > 0) {
          placed += static_cast<size_t>(more);
          continue;
        }
        if (more < 0 && errno == EINTR) continue;
        if (more < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (!*frameDeadline) *frameDeadline = tl::RealDeadlineNs(kLinkTimeoutMs);
          if (tl::RealRemainingNs(*frameDeadline)) continue;
        }
        return;  // the link ends: a frame cut short leaves it unreadable
      }
      in_.KeepPlaced(out, placed, h.length);
      whole = true;
    });
    if (!leased) return 2;
    if (r < 0 && err == EINTR) return 0;
    if (r <= 0 || (mine && !whole)) {
      errno = r < 0 && (err == EAGAIN || err == EWOULDBLOCK) ? err : ECONNRESET;
      return -1;
    }
    if (!mine) return 0;
    bool delivered = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = pending_.find(h.id);
      if (it != pending_.end()) {
        // Completed before the entry goes, as Deliver does.
        it->second->CompleteInPlace(h.status, std::min(h.arg, h.length));
        pending_.erase(it);
        delivered = true;
      }
    }
    if (delivered) answered_.notify_all();
    in_.Trim(kKeptPayload);
    return 1;
  }

  // One receive that does not wait, with a read's own buffer as the room for
  // an answer of some size (not received into the input and copied from
  // there): 1 when bytes came (or the answer was delivered), 0 when none
  // were there, -1 when the link ended.
  int TryReceive(const tl::IoRequestPtr& req, uint32_t readId, uint64_t* frameDeadline) {
    if (readId && req->OutSize() >= kInPlaceBytes) {
      const int d = ReceiveInPlace(req, readId, frameDeadline);
      if (d == 1) *frameDeadline = 0;
      if (d >= 0 && d != 2) return 1;
      if (d < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
      // No longer pending: the bytes are the input's, handed on as any.
    }
    const ssize_t r = in_.Fill(fd_, MSG_DONTWAIT);
    if (r > 0) return 1;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
  }

  // The caller's own short wait for its answer (it holds the reading turn).
  // Each wait for a frame to begin lasts at most kAnswerHereNs, and waits
  // for the socket to have bytes rather than in a receive, which the
  // device's taking of the request would wake for nothing; the rest of a
  // frame begun (each receive bounded by the socket's receive time-out,
  // kAnswerHereNs) must come within the link's time-out, so a device that
  // stops in the middle of a frame holds the caller no longer.
  void ReadHere(const tl::IoRequestPtr& req, uint32_t readId) {
    bool ended = false;
    uint64_t frameDeadline = 0;
    while (!req->Completed()) {
      int f = DeliverNext();
      if (f < 0) {
        ended = true;
        break;
      }
      if (f > 0) {
        frameDeadline = 0;
        continue;
      }
      ssize_t r;
      if (in_.Partial()) {
        // The rest of the frame, each receive waiting at most the socket's
        // receive time-out, all of it within the link's.
        if (!frameDeadline) frameDeadline = tl::RealDeadlineNs(kLinkTimeoutMs);
        r = in_.Fill(fd_, in_.Missing() ? MSG_WAITALL : 0);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (tl::RealRemainingNs(frameDeadline)) continue;
          ended = true;
          break;
        }
      } else {
        // Nothing held: the caller watches for the answer before it sleeps,
        // a device answers in microseconds once awake. Each look of the
        // watch is a receive that does not wait, so an answer there costs
        // no poll before it; the rest of the wait is a poll.
        int got = WatchBy(kWatchNs, [&] { return TryReceive(req, readId, &frameDeadline); });
        if (got == 0) {
          const int w = AwaitInput(fd_, kAnswerHereNs - kWatchNs);
          // Not answered at once: the request is the reader's.
          if (w == 0) break;
          if (w < 0) {
            ended = true;
            break;
          }
          got = TryReceive(req, readId, &frameDeadline);
        }
        if (got < 0) {
          ended = true;
          break;
        }
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ended = true;
        break;
      }
    }
    bool more;
    {
      std::lock_guard<std::mutex> g(mu_);
      reading_ = false;
      if (ended) {
        gone_ = true;
        shutdown(fd_, SHUT_RDWR);
      }
      more = !pending_.empty();
    }
    readDone_.notify_all();
    if (ended) {
      answered_.notify_all();
      FailAll(ERROR_DEVICE_NOT_CONNECTED);
    }
    // Whatever is still pending is the reader's; with nothing pending it
    // sleeps on (no wake-up).
    if (more || ended) wake_.notify_all();
  }

  // One frame for the reader thread, waiting without a limit (it reads only
  // while requests are pending, which their callers give up on as they
  // decide): false when the link ended or the frame is bad.
  bool ReaderFrame() {
    for (;;) {
      int f = DeliverNext();
      if (f != 0) return f > 0;
      ssize_t r = in_.Fill(fd_, MSG_DONTWAIT);
      if (r > 0) continue;
      if (r == 0) return false;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (AwaitInput(fd_, 0) < 0) return false;
    }
  }

  void ReadLoop() {
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
      wake_.wait(g, [this] { return stop_ || gone_ || (!reading_ && !pending_.empty()); });
      if (stop_ || gone_) break;
      reading_ = true;
      g.unlock();
      const bool ok = ReaderFrame();
      g.lock();
      reading_ = false;
      readDone_.notify_all();
      if (!ok) break;
    }
    gone_ = true;
    g.unlock();
    answered_.notify_all();
    readDone_.notify_all();
    FailAll(ERROR_DEVICE_NOT_CONNECTED);
  }

  void FailAll(DWORD status) {
    std::map<uint32_t, tl::IoRequestPtr> dropped;
    {
      std::lock_guard<std::mutex> g(mu_);
      dropped.swap(pending_);
    }
    for (auto& [id, req] : dropped) req->Complete(status, nullptr, 0);
  }

  int fd_;
  std::mutex mu_;
  std::map<uint32_t, tl::IoRequestPtr> pending_;
  std::condition_variable answered_;  // an answer arrived or the link ended
  std::condition_variable wake_;      // the reader has requests to read for
  std::condition_variable readDone_;  // the reader gave up its turn
  uint32_t nextId_ = 0;
  bool gone_ = false;
  bool cancelled_ = false;
  bool stop_ = false;
  // One thread reads the socket at a time (a caller or the reader); the
  // input is the reading thread's, kept for the link's life so that an
  // answer costs no allocation.
  bool reading_ = false;
  FrameInput in_;
  std::thread reader_;
};

// Idle links by device socket and path. One thread closes those that wait
// too long; it is started with the first pooled link.
class LinkPool {
 public:
  static LinkPool& Get() {
    static LinkPool* p = new LinkPool;  // lives as long as the process
    return *p;
  }

  std::unique_ptr<Link> Take(const std::string& key) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = idle_.find(key);
    while (it != idle_.end() && !it->second.empty()) {
      std::unique_ptr<Link> link = std::move(it->second.back().link);
      it->second.pop_back();
      if (link->Idle()) return link;
      dying_.push_back(std::move(link));
      changed_.notify_all();
    }
    return nullptr;
  }

  void Put(const std::string& key, std::unique_ptr<Link> link) {
    std::lock_guard<std::mutex> g(mu_);
    if (!reaper_) {
      reaper_ = true;
      std::thread([this] { Reap(); }).detach();
    }
    // The reaper is not woken while it waits for a due time: a link just put
    // back is not due yet, and a wake-up on every close would cost each
    // request a switch to it. A reaper that found nothing to wait for is.
    idle_[key].push_back({std::move(link), std::chrono::steady_clock::now()});
    if (reaperEmpty_) {
      reaperEmpty_ = false;
      changed_.notify_all();
    }
  }

 private:
  struct Entry {
    std::unique_ptr<Link> link;
    std::chrono::steady_clock::time_point since;
  };

  // Sleeps until the oldest idle link has waited half as long again as
  // kPoolIdleMs (or a taken link is to be closed), and without a limit while
  // the pool holds none: a process whose links are in use or gone costs no
  // wake-up every tick. Each wake closes the links idle kPoolIdleMs or more,
  // so a link is closed after kPoolIdleMs to 1.5 times that unused, as with
  // a tick of half kPoolIdleMs; a link its user takes back within that
  // time is not opened anew.
  void Reap() {
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
      bool any = false;
      auto due = std::chrono::steady_clock::time_point::max();
      for (auto& [key, list] : idle_)
        for (Entry& e : list) {
          any = true;
          due = std::min(due, e.since + std::chrono::milliseconds(kPoolIdleMs + kPoolIdleMs / 2));
        }
      if (dying_.empty()) {
        if (any) {
          changed_.wait_until(g, due);
        } else {
          reaperEmpty_ = true;
          changed_.wait(g, [this] { return !reaperEmpty_ || !dying_.empty(); });
          reaperEmpty_ = false;
        }
      }
      auto now = std::chrono::steady_clock::now();
      for (auto& [key, list] : idle_)
        for (auto it = list.begin(); it != list.end();) {
          if (now - it->since >= std::chrono::milliseconds(kPoolIdleMs) || !it->link->Idle()) {
            dying_.push_back(std::move(it->link));
            it = list.erase(it);
          } else {
            ++it;
          }
        }
      // Closing a link joins its reader: done outside the lock.
      std::vector<std::unique_ptr<Link>> closing;
      closing.swap(dying_);
      g.unlock();
      closing.clear();
      g.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Entry>> idle_;
  std::vector<std::unique_ptr<Link>> dying_;
  bool reaper_ = false;
  bool reaperEmpty_ = false;  // the reaper waits for a link to be put back
};

// An open device path: a link of its own until the handle closes.
class UsbDeviceFile : public tl::DeviceFile {
 public:
  UsbDeviceFile(std::unique_ptr<Link> link, std::string key) : link_(std::move(link)), key_(std::move(key)) {}

  ~UsbDeviceFile() override {
    // The pool looks for the link's end when it hands the link out.
    if (link_->Quiet()) LinkPool::Get().Put(key_, std::move(link_));
  }

  void Read(const tl::IoRequestPtr& req) override { link_->Read(req); }
  void Write(const tl::IoRequestPtr& req) override { link_->Write(req); }
  void Ioctl(const tl::IoRequestPtr& req) override { link_->Ioctl(req); }
  void Cancel() override { link_->Cancel(); }

 private:
  std::unique_ptr<Link> link_;
  std::string key_;
};

class UsbProvider : public tl::DeviceProvider {
 public:
  tl::DeviceFilePtr Open(const std::string& name, DWORD, DWORD, DWORD, DWORD* err) override {
    std::string socket, path, key;
    if (name.size() > 1024) return nullptr;
    // A pooled link the device has not ended shows that the device's
    // process still serves it: the open then looks at no process table.
    std::unique_ptr<Link> pooled;
    auto served = [&](const std::string& s, const std::string& p) {
      key = s + "|" + p;
      pooled = LinkPool::Get().Take(key);
      return pooled != nullptr;
    };
    if (!FindPublishedLink(name, &socket, &path, served)) return nullptr;
    if (pooled) return std::make_shared<UsbDeviceFile>(std::move(pooled), key);
    key = socket + "|" + path;
    const uint64_t deadline = tl::RealDeadlineNs(kLinkTimeoutMs);
    bool timedOut = false;
    int fd = ConnectWithin(socket, tl::RealRemainingNs(deadline), &timedOut);
    if (fd < 0) {
      if (timedOut) *err = ERROR_SEM_TIMEOUT;
      return nullptr;  // else the device has just gone: not found
    }
    // Name the interface and wait, at most until the deadline, for the
    // device to take it.
    FrameHeader h{static_cast<uint32_t>(Frame::Hello), 1, 0, 0, 0, static_cast<uint32_t>(name.size())};
    std::vector<uint8_t> payload;
    uint64_t left = tl::RealRemainingNs(deadline);
    errno = 0;
    bool ok = left && LimitSocket(fd, SO_SNDTIMEO, left) && LimitSocket(fd, SO_RCVTIMEO, left) &&
              SendFrame(fd, h, name.data()) && RecvFrame(fd, &h, &payload);
    if (!ok) {
      if (!left || errno == EAGAIN || errno == EWOULDBLOCK) *err = ERROR_SEM_TIMEOUT;
      close(fd);
      return nullptr;
    }
    if (h.type != static_cast<uint32_t>(Frame::Done) || h.status != 0) {
      close(fd);
      return nullptr;
    }
    // A receive that waits waits for a caller's quick answer (the reader
    // thread waits for the socket first); a frame the device leaves on a
    // full link still fails in time.
    if (!LimitSocket(fd, SO_RCVTIMEO, kAnswerHereNs) ||
        !LimitSocket(fd, SO_SNDTIMEO, tl::RealRemainingNs(tl::RealDeadlineNs(kLinkTimeoutMs)))) {
      close(fd);
      return nullptr;
    }
    return std::make_shared<UsbDeviceFile>(std::make_unique<Link>(fd), key);
  }
};

const int g_registration = tl::RegisterDeviceProvider(std::make_shared<UsbProvider>());

}  // namespace

// Referenced by users of the library so that the linker keeps it, and the
// provider with it.
int ProviderRegistration() { return g_registration; }

}  // namespace usbio
