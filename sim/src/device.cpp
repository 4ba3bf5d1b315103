#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "command_face.h"
#include "devsim/devsim.h"
#include "devsim/print_stream.h"
#include "internal/clock.h"
#include "internal/root.h"
#include "registry_tree.h"
#include "setupapi/pnp.h"
#include "usbio/published.h"
#include "usbio/wire.h"

namespace devsim {

namespace {

using usbio::Frame;
using usbio::FrameHeader;

constexpr uint32_t kErrInvalidFunction = 1, kErrFileNotFound = 2, kErrGenFailure = 31, kErrOperationAborted = 995,
                   kErrDeviceNotConnected = 1167;
constexpr size_t kMaxGathered = 16u << 20;  // a host that never reads cannot exhaust memory
constexpr size_t kMaxQueuedEvents = 64;
// The largest input buffer a link keeps between frames.
constexpr size_t kKeptInput = 1u << 20;
// Remote control: the payload is device-script text.
constexpr auto kControlRunScript = static_cast<usbio::ControlCode>(3);

std::string Hex(uint64_t v, int width) {
  char buf[32];
  snprintf(buf, sizeof buf, "%0*llx", width, static_cast<unsigned long long>(v));
  return buf;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::atomic<int> g_deviceCounter{0};

}  // namespace

std::vector<uint8_t> DeviceIdAnswer(const std::string& text) {
  std::vector<uint8_t> a(128, 0);
  size_t n = std::min(text.size(), a.size() - 2);
  size_t len = n + 2;
  a[0] = static_cast<uint8_t>(len >> 8);
  a[1] = static_cast<uint8_t>(len & 0xFF);
  memcpy(a.data() + 2, text.data(), n);
  return a;
}

struct Device::Impl : std::enable_shared_from_this<Device::Impl> {
  struct Conn {
    int fd = -1;
    int iface = -1;
    int pid = 0;  // the host process at the other end
    std::thread thread;
    std::mutex sendMu;
    // The fields below are guarded by Impl::mu.
    uint32_t pendingWait = 0;  // id of the event request waiting, 0 if none
    uint32_t waitRoom = 0;
    std::deque<EventBytes> queued;  // events that came while no request waited
    std::set<uint32_t> silent;      // requests never to be answered (until cancelled)
    std::set<uint32_t> silentWrites;
    // The print job of a printer interface link: its stream so far.
    std::unique_ptr<PrintStream> job;
    uint64_t jobBytes = 0;
  };
  int printJobNumber = 0;  // guarded by mu

  Options opt;
  std::string modelName, serial, hardwareKey, parentInstance, socketName;
  int scanIndex = 0;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  CommandHandler handler;
  std::shared_ptr<CommandFace> face;  // the command interpreter
  // What each interface has received since its last read. The device keeps
  // it whichever link wrote it: a host that opens the device path for each
  // request (the USB face) and one that keeps a link open (the port
  // monitor) hand the handler the same bytes.
  std::map<int, std::vector<uint8_t>> gathered;
  // Print data is never a command: it is counted and, when asked, kept.
  std::string printCapture;
  std::deque<Fault> faults;
  Stats stats;
  std::list<std::shared_ptr<Conn>> conns;

  std::mutex plugMu;  // one Plug or Unplug at a time
  bool plugged = false;
  bool stalled = false;  // guarded by mu
  int listenFd = -1;
  std::thread acceptThread;
  // The fax line ticks while an activity runs; a dial wakes it. It sleeps
  // on a condition of its own, so that the exchanges, which wake the
  // waiters for the stats on every frame, do not wake it too.
  std::thread lineThread;
  bool lineKick = false;  // guarded by mu
  std::condition_variable lineWake;

  std::vector<int> Interfaces() const {
    if (opt.model == Model::QD250) return {kPrinter, kScanner, kStorage, kFax};
    return {kPrinter, kScanner, kStorage};
  }

  bool HasInterface(int iface) const {
    std::vector<int> all = Interfaces();
    return std::find(all.begin(), all.end(), iface) != all.end();
  }

  // The IEEE 1284 device ID of a function; the storage function has none.
  std::string DeviceId(int iface) const {
    switch (iface) {
      case kPrinter:
        return "MFG:Vorel;CMD:ORBEX;MDL:" + modelName + ";CLS:PRINTER;DES:Vorel " + modelName + ";";
      case kScanner:
        return "MFG:Vorel;CMD:ORBEX;MDL:" + modelName + ";CLS:SCANNER;DES:Vorel " + modelName + " Scanner;";
      case kFax:
        return "MFG:Vorel;CMD:ORBEX;MDL:" + modelName + " FAX;CLS:FAX;DES:Vorel " + modelName + " Fax;";
      default:
        return {};
    }
  }

  std::string InstanceKey(int iface) const { return "7&" + parentInstance.substr(2) + "&000" + std::to_string(iface); }

  std::string InstanceId(int iface) const {
    return "USB\\" + hardwareKey + "&MI_0" + std::to_string(iface) + "\\" + Upper(InstanceKey(iface));
  }

  // Interface classes: the USB printer class, the disk class for storage,
  // still-image for the scanner and the fax function.
  std::string ClassOf(int iface) const {
    if (iface == kPrinter) return "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    if (iface == kStorage) return "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    return usbio::kStillImageClass;
  }

  std::string DevicePath(int iface) const {
    std::string p = Lower(InstanceId(iface));
    for (char& c : p)
      if (c == '\\') c = '#';
    return "\\\\?\\" + p + "#" + ClassOf(iface);
  }

  std::string Alias(int iface) const {
    return iface == kScanner ? "\\\\.\\Usbscan" + std::to_string(scanIndex) : std::string();
  }

  std::string Description(int iface) const {
    const char* what = iface == kScanner   ? "Scanner"
                       : iface == kFax     ? "Fax"
                       : iface == kStorage ? "Storage"
                                           : "Printer";
    return "Vorel " + modelName + " " + what;
  }

  usbio::PublishedDevice Record() const {
    usbio::PublishedDevice d;
    d.serial = serial;
    d.model = modelName;
    d.hardwareKey = hardwareKey;
    d.parentInstance = parentInstance;
    d.deviceId = DeviceId(kPrinter);
    d.socket = socketName;
    d.pid = getpid();
    for (int i : Interfaces())
      d.interfaces.push_back({i, InstanceId(i), DevicePath(i), Alias(i), Description(i), ClassOf(i)});
    return d;
  }

  int IfaceOfName(const std::string& name) const {
    for (int i : Interfaces())
      if (EqualNoCase(name, DevicePath(i)) || (!Alias(i).empty() && EqualNoCase(name, Alias(i)))) return i;
    return -1;
  }

  static void Send(Conn& c, uint32_t id, uint32_t status, uint32_t bytes, const void* data, uint32_t len) {
    FrameHeader h{static_cast<uint32_t>(Frame::Done), id, status, bytes, 0, len};
    std::lock_guard<std::mutex> g(c.sendMu);
    usbio::SendFrame(c.fd, h, data);
  }

  // An answer whose data is `len` bytes at `head` and then the rest at `tail`.
  static void SendSplit(Conn& c, uint32_t id, uint32_t bytes, const void* head, uint32_t len, const void* tail) {
    FrameHeader h{static_cast<uint32_t>(Frame::Done), id, 0, bytes, 0, bytes};
    std::lock_guard<std::mutex> g(c.sendMu);
    usbio::SendFrame(c.fd, h, head, len, tail);
  }

  // Takes the first write fault for a write of `size` bytes (mu held); a
  // fault aimed at a byte of the print stream waits for the write that
  // carries it.
  bool TakeWriteFault(const Conn& c, size_t size, Fault* out) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->kind != FaultKind::SilentWrite && it->kind != FaultKind::ShortWrite && it->kind != FaultKind::FailWrite &&
          it->kind != FaultKind::UnplugOnWrite)
        continue;
      if (it->printByte >= 0) {
        const auto at = static_cast<uint64_t>(it->printByte);
        if (c.iface != kPrinter || at < c.jobBytes || at >= c.jobBytes + size) continue;
      }
      *out = *it;
      if (out->printByte >= 0 && out->kind == FaultKind::ShortWrite)
        out->count = static_cast<uint32_t>(static_cast<uint64_t>(out->printByte) - c.jobBytes);
      faults.erase(it);
      return true;
    }
    return false;
  }

  // The job of a printer link ended: its pages are decoded and stored.
  void EndPrintJob(Conn& c) {
    std::unique_ptr<PrintStream> job;
    int number;
    {
      std::lock_guard<std::mutex> g(mu);
      job.swap(c.job);
      if (!job || !c.jobBytes) return;
      number = ++printJobNumber;
    }
    job->End();
    char name[32];
    snprintf(name, sizeof name, "/job-%04d", number);
    const std::string base = opt.printOut.empty() ? tl::RootDir() + "/.devsim/print" : opt.printOut;
    job->Store(base + "/" + serial + name, nullptr);
    // The job counts as ended once its pages are stored.
    std::lock_guard<std::mutex> g(mu);
    stats.printPagesStored += job->WholePages();
    ++stats.printJobs;
    changed.notify_all();
  }

  // Takes the first scripted fault of one of the kinds, if any (mu held).
  bool TakeFault(std::initializer_list<FaultKind> kinds, Fault* out) {
    for (auto it = faults.begin(); it != faults.end(); ++it)
      if (std::find(kinds.begin(), kinds.end(), it->kind) != kinds.end()) {
        *out = *it;
        faults.erase(it);
        return true;
      }
    return false;
  }

  void UnplugSoon() {
    auto self = shared_from_this();
    std::thread([self] { self->Unplug(); }).detach();
  }

  void Serve(std::shared_ptr<Conn> c) {
    // The link's bytes are received as they come, several frames a receive
    // when they are there, into a buffer kept for the link's life: a frame
    // costs no allocation and no zeroing of its payload's room.
    usbio::FrameInput in;
    // After a write's answer the host's read of the command's answer comes
    // at once, as a rule, and after a read's answer the host's next command
    // (a scan's next block): either is watched for before the link's thread
    // sleeps, so that the host's frame need not wake it.
    uint64_t watch = 0;
    for (;;) {
      FrameHeader h;
      const uint8_t* p = nullptr;
      int got = in.Next(&h, &p);
      if (got < 0) break;
      if (got == 0) {
        // The next frame is waited for on the socket's input alone: a
        // receive that blocked would also wake each time the host takes a
        // piece of the answer just sent. With nothing held the wait comes
        // first: the host's next frame has rarely come yet, and a receive
        // tried first would find nothing, at a system call each time.
        const bool rest = in.Missing() != 0;
        if (!in.Partial() && usbio::AwaitInput(c->fd, 0, watch) < 0) break;
        watch = 0;
        ssize_t r = in.Fill(c->fd, rest ? MSG_WAITALL : MSG_DONTWAIT);
        if (r > 0 || (r < 0 && errno == EINTR)) continue;
        if (!rest && r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && usbio::AwaitInput(c->fd, 0) >= 0) continue;
        break;
      }
      const uint32_t n = h.length;
      {
        // A stalled device holds every frame unanswered, as a stopped
        // process would, until it runs again or is unplugged.
        std::unique_lock<std::mutex> g(mu);
        if (stalled) {
          ++stats.framesHeld;
          changed.notify_all();
        }
        changed.wait(g, [this] { return !stalled || !plugged; });
        if (!plugged) break;
      }
      switch (static_cast<Frame>(h.type)) {
        case Frame::Hello: {
          int iface = IfaceOfName(std::string(p, p + n));
          {
            // Under the lock: an event injected from another thread reads
            // the links' interfaces.
            std::lock_guard<std::mutex> g(mu);
            c->iface = iface;
            if (iface == kPrinter) {
              c->job = std::make_unique<PrintStream>();
              c->jobBytes = 0;
            }
          }
          Send(*c, h.id, iface < 0 ? kErrFileNotFound : 0, 0, nullptr, 0);
          break;
        }
        case Frame::Write:
          OnWrite(*c, h.id, p, n);
          watch = usbio::kWatchNs;
          break;
        case Frame::Read:
          OnRead(*c, h.id, h.arg);
          watch = usbio::kWatchNs;
          break;
        case Frame::Ioctl:
          OnIoctl(*c, h.id, h.arg, h.arg2);
          break;
        case Frame::Cancel: {
          bool answer = false;
          {
            std::lock_guard<std::mutex> g(mu);
            if (c->pendingWait == h.arg) {
              c->pendingWait = 0;
              --stats.pendingEventWaits;
              answer = true;
            }
            answer = c->silent.erase(h.arg) > 0 || answer;
            // The host gave up on a write: the exchange it belonged to is dropped whole.
            if (c->silentWrites.erase(h.arg)) gathered[c->iface].clear();
          }
          if (answer) Send(*c, h.arg, kErrOperationAborted, 0, nullptr, 0);
          changed.notify_all();
          break;
        }
        case Frame::Control:
          OnControl(*c, h.id, h.arg, p, n);
          break;
        default:
          break;
      }
      in.Drop();
      in.Trim(kKeptInput);
    }
    EndPrintJob(*c);
    std::lock_guard<std::mutex> g(mu);
    if (c->pendingWait) --stats.pendingEventWaits;
    c->pendingWait = 0;
    --stats.connections;
    changed.notify_all();
  }

  void OnWrite(Conn& c, uint32_t id, const uint8_t* data, uint32_t size) {
    Fault f;
    bool have;
    // The first write of an exchange: the script's write faults of its opcode.
    std::shared_ptr<CommandFace> cf;
    {
      std::lock_guard<std::mutex> g(mu);
      if (gathered[c.iface].empty() && !handler) cf = face;
    }
    bool scripted = false;
    if (cf) {
      cf->ExchangeStarted(&c);
      scripted = cf->WriteFault(c.iface, data, size, &f);
    }
    {
      std::lock_guard<std::mutex> g(mu);
      if (stats.writeSizes.size() < Stats::kMaxWriteSizes) stats.writeSizes.push_back(static_cast<uint32_t>(size));
      ++stats.writes;
      have = scripted || TakeWriteFault(c, size, &f);
      size_t take = size;
      if (have && f.kind == FaultKind::ShortWrite) take = std::min<size_t>(take, f.count);
      if (c.iface == kPrinter && !(have && (f.kind == FaultKind::FailWrite || f.kind == FaultKind::UnplugOnWrite))) {
        stats.printedBytes += take;
        if (c.job && !(have && f.kind == FaultKind::SilentWrite)) {
          c.job->Feed(data, take);
          c.jobBytes += take;
        }
        if (!printCapture.empty())
          if (FILE* out = fopen(printCapture.c_str(), "ab")) {
            fwrite(data, 1, take, out);
            fclose(out);
          }
        // The command interpreter takes no print data as a request, so none
        // of it waits for a read; a test's own handler still sees it.
        if (!handler) take = 0;
      }
      std::vector<uint8_t>& bytes = gathered[c.iface];
      if (have && (f.kind == FaultKind::FailWrite || f.kind == FaultKind::UnplugOnWrite)) {
        take = 0;
        bytes.clear();  // a refused write drops the exchange it belonged to
      }
      // Print data the device refused or never answered leaves the page it
      // belonged to incomplete.
      if (c.job && have && f.kind != FaultKind::ShortWrite) c.job->Lost("a write the device did not take");
      if (bytes.size() + take <= kMaxGathered) bytes.insert(bytes.end(), data, data + take);
      if (have && f.kind == FaultKind::SilentWrite) {
        c.silent.insert(id);
        c.silentWrites.insert(id);
      }
      changed.notify_all();
      if (have && f.kind == FaultKind::ShortWrite) {
        Send(c, id, 0, static_cast<uint32_t>(take), nullptr, 0);
        return;
      }
    }
    if (!have) return Send(c, id, 0, static_cast<uint32_t>(size), nullptr, 0);
    if (f.kind == FaultKind::FailWrite) return Send(c, id, kErrGenFailure, 0, nullptr, 0);
    if (f.kind == FaultKind::UnplugOnWrite) {
      // The request fails as the device goes: nothing waits on an unplug.
      Send(c, id, kErrDeviceNotConnected, 0, nullptr, 0);
      UnplugSoon();
    }
  }

  void OnRead(Conn& c, uint32_t id, uint32_t room) {
    Exchange ex;
    CommandHandler h;
    Fault f;
    bool have;
    {
      std::lock_guard<std::mutex> g(mu);
      have = TakeFault({FaultKind::SilentRead, FaultKind::FailRead, FaultKind::UnplugOnRead}, &f);
      ex.iface = c.iface;
      ex.pid = c.pid;
      ex.link = reinterpret_cast<uintptr_t>(&c);
      ex.request.swap(gathered[c.iface]);
      ex.readLength = room;
      h = handler;
      if (!h && face) {
        std::shared_ptr<CommandFace> cf = face;
        h = [cf](const Exchange& e) { return cf->Handle(e, true); };
      }
      ++stats.exchanges;
      changed.notify_all();
    }
    if (face) face->ExchangeEnded(&c);
    if (have && f.kind == FaultKind::UnplugOnRead) {
      Send(c, id, kErrDeviceNotConnected, 0, nullptr, 0);
      return UnplugSoon();
    }
    if (have && f.kind == FaultKind::FailRead) return Send(c, id, kErrGenFailure, 0, nullptr, 0);
    Reply r;
    if (h) r = h(ex);
    {
      // The exchange's buffer gathers the interface's next one: a command
      // costs no new buffer for its bytes.
      std::lock_guard<std::mutex> g(mu);
      std::vector<uint8_t>& next = gathered[c.iface];
      if (next.empty() && next.capacity() < ex.request.capacity() && ex.request.capacity() <= kKeptInput) {
        ex.request.clear();
        next.swap(ex.request);
      }
    }
    if (r.fail) return Send(c, id, kErrGenFailure, 0, nullptr, 0);
    if (r.silent || (have && f.kind == FaultKind::SilentRead)) {
      std::lock_guard<std::mutex> g(mu);
      c.silent.insert(id);
      return;
    }
    const std::vector<uint8_t>& bytes = r.prepared ? *r.prepared : r.bytes;
    const size_t tail = r.tail ? r.tailSize : 0;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes.size() + tail, room));
    uint32_t head = static_cast<uint32_t>(std::min<size_t>(bytes.size(), n));
    // A tail goes out from where it is, after the bytes.
    if (n > head) return SendSplit(c, id, n, bytes.data(), head, r.tail);
    Send(c, id, 0, n, bytes.data(), n);
  }

  void OnIoctl(Conn& c, uint32_t id, uint32_t code, uint32_t room) {
    // The storage function is no still-image device: it answers neither.
    if (c.iface == kStorage) return Send(c, id, kErrInvalidFunction, 0, nullptr, 0);
    if (code == kIoctlReadRegisters) {
      Fault f;
      bool have;
      {
        std::lock_guard<std::mutex> g(mu);
        ++stats.deviceIdRequests;
        have = TakeFault({FaultKind::FailDeviceId, FaultKind::ShortDeviceId}, &f);
        changed.notify_all();
      }
      if (have && f.kind == FaultKind::FailDeviceId) return Send(c, id, kErrGenFailure, 0, nullptr, 0);
      std::vector<uint8_t> a = DeviceIdAnswer(DeviceId(c.iface));
      if (have) a.resize(std::min<size_t>(a.size(), f.count));
      uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(a.size()));
      return Send(c, id, 0, n, a.data(), n);
    }
    if (code == kIoctlSoftReset) {
      {
        std::lock_guard<std::mutex> g(mu);
        gathered[c.iface].clear();
        changed.notify_all();
      }
      return Send(c, id, 0, 0, nullptr, 0);
    }
    if (code == kIoctlWaitOnDeviceEvent) {
      std::unique_lock<std::mutex> g(mu);
      if (!c.queued.empty()) {
        EventBytes e = c.queued.front();
        c.queued.pop_front();
        g.unlock();
        uint32_t n = std::min<uint32_t>(room, 16);
        return Send(c, id, 0, n, e.data(), n);
      }
      if (!c.pendingWait) ++stats.pendingEventWaits;
      c.pendingWait = id;
      c.waitRoom = room;
      changed.notify_all();
      return;
    }
    Send(c, id, kErrInvalidFunction, 0, nullptr, 0);
  }

  void OnControl(Conn& c, uint32_t id, uint32_t code, const uint8_t* p, uint32_t size) {
    if (code == static_cast<uint32_t>(usbio::ControlCode::InjectEvent) && size == 16) {
      EventBytes e;
      memcpy(e.data(), p, 16);
      Inject(e);
      return Send(c, id, 0, 0, nullptr, 0);
    }
    if (code == static_cast<uint32_t>(kControlRunScript)) {
      std::shared_ptr<CommandFace> cf;
      {
        std::lock_guard<std::mutex> g(mu);
        cf = face;
      }
      bool ok = cf && cf->RunScript(std::string(p, p + size), nullptr);
      return Send(c, id, ok ? 0 : kErrInvalidFunction, 0, nullptr, 0);
    }
    if (code == static_cast<uint32_t>(usbio::ControlCode::Unplug)) {
      Send(c, id, 0, 0, nullptr, 0);
      return UnplugSoon();
    }
    Send(c, id, kErrInvalidFunction, 0, nullptr, 0);
  }

  // Every link's next event wait gets the event; iface >= 0: only the links
  // of that interface.
  void Inject(const EventBytes& e, int iface = -1) {
    std::vector<std::pair<std::shared_ptr<Conn>, std::pair<uint32_t, uint32_t>>> answer;
    {
      std::lock_guard<std::mutex> g(mu);
      if (iface == kFax) {
        lineKick = true;  // an activity's state changed
        lineWake.notify_all();
      }
      for (auto& c : conns) {
        if (iface >= 0 && c->iface != iface) continue;
        if (c->pendingWait) {
          answer.push_back({c, {c->pendingWait, c->waitRoom}});
          c->pendingWait = 0;
          --stats.pendingEventWaits;
        } else if (c->queued.size() < kMaxQueuedEvents) {
          // Kept for the link's next wait: a link whose first wait is still
          // on its way does not miss the event.
          c->queued.push_back(e);
        }
      }
      changed.notify_all();
    }
    for (auto& [c, w] : answer) {
      uint32_t n = std::min<uint32_t>(w.second, 16);
      Send(*c, w.first, 0, n, e.data(), n);
    }
  }

  // Ticks the fax line every 20 ms of the scaled clock (every millisecond at
  // the most) while an activity runs, so that its state changes raise their
  // events and its pages are taken on time even when the host asks nothing.
  void LineLoop() {
    const auto period =
        std::chrono::microseconds(std::max<int64_t>(1000, static_cast<int64_t>(20000 / tl::TimeScale())));
    std::unique_lock<std::mutex> g(mu);
    while (plugged) {
      lineKick = false;
      g.unlock();
      bool running = face->Tick();
      g.lock();
      if (running)
        lineWake.wait_for(g, period, [&] { return !plugged; });
      else
        lineWake.wait(g, [&] { return !plugged || lineKick; });
    }
  }

  void AcceptLoop(int fd) {
    for (;;) {
      int cfd = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (cfd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      auto c = std::make_shared<Conn>();
      c->fd = cfd;
      struct ucred cred = {};
      socklen_t credLen = sizeof cred;
      if (getsockopt(cfd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0) c->pid = cred.pid;
      std::lock_guard<std::mutex> g(mu);
      if (!plugged) {
        close(cfd);
        continue;
      }
      ++stats.connections;
      ++stats.accepted;
      conns.push_back(c);
      changed.notify_all();
      c->thread = std::thread([this, c] { Serve(c); });
    }
  }

  bool Plug() {
    std::lock_guard<std::mutex> pg(plugMu);
    if (plugged) return true;
    socketName = "@tessaline-usb-" + Hex(std::hash<std::string>()(tl::StateDir()), 16) + "-" + serial;
    listenFd = usbio::Listen(socketName);
    if (listenFd < 0) return false;
    {
      std::lock_guard<std::mutex> g(mu);
      plugged = true;
    }
    acceptThread = std::thread([this, fd = listenFd] { AcceptLoop(fd); });
    lineThread = std::thread([this] { LineLoop(); });
    // The registry trees first: whoever sees the record finds them complete.
    // Under Plug and Play the nodes are Plug and Play's to make.
    if (tlpnp::PnpEnabled()) {
      tlpnp::DeviceArrived(Record());
      // What Windows does once the cable is in, done before the device is ready.
      if (tlpnp::RootSetting("PnpAutoInstall", "1") != "0") {
        tlpnp::InstallAll();
        tlpnp::DeviceArrived(Record());
      }
    } else
      WriteRegistryTree(Record(), true);
    if (!usbio::PublishDevice(Record())) {
      UnplugLocked();
      return false;
    }
    return true;
  }

  void Unplug() {
    std::lock_guard<std::mutex> pg(plugMu);
    UnplugLocked();
  }

  void UnplugLocked() {
    if (!plugged) return;
    usbio::UnpublishDevice(serial);
    if (tlpnp::PnpEnabled())
      tlpnp::DeviceLeft(Record());
    else
      WriteRegistryTree(Record(), false);
    std::list<std::shared_ptr<Conn>> dying;
    {
      std::lock_guard<std::mutex> g(mu);
      plugged = false;
      dying.swap(conns);
      gathered.clear();
      changed.notify_all();  // stalled links end too
      lineWake.notify_all();
    }
    shutdown(listenFd, SHUT_RDWR);
    acceptThread.join();
    lineThread.join();
    close(listenFd);
    listenFd = -1;
    for (auto& c : dying) shutdown(c->fd, SHUT_RDWR);
    for (auto& c : dying) {
      if (c->thread.get_id() == std::this_thread::get_id())
        c->thread.detach();
      else
        c->thread.join();
      close(c->fd);
    }
    std::lock_guard<std::mutex> g(mu);
    changed.notify_all();
  }
};

Device::Device(Options options) : impl_(std::make_shared<Impl>()) {
  Impl& d = *impl_;
  d.opt = options;
  d.modelName = options.model == Model::QD250 ? "QD250" : "QD210";
  d.hardwareKey = options.model == Model::QD250 ? "VID_3E71&PID_5A10" : "VID_3E71&PID_5A11";
  d.scanIndex = options.scanIndex;
  int n = g_deviceCounter++;
  d.serial =
      !options.serial.empty() ? options.serial : d.modelName + "P" + std::to_string(getpid()) + "N" + std::to_string(n);
  d.parentInstance = "6&" + Hex(std::hash<std::string>()(d.serial) & 0xFFFFFFF, 7) + "&0";
  std::weak_ptr<Impl> weak = impl_;
  FaceHooks hooks;
  hooks.inject = [weak](const EventBytes& e) {
    if (auto s = weak.lock()) s->Inject(e);
  };
  hooks.injectFax = [weak](const EventBytes& e) {
    if (auto s = weak.lock()) s->Inject(e, kFax);
  };
  hooks.unplug = [weak] {
    if (auto s = weak.lock()) s->UnplugSoon();
  };
  hooks.usbFault = [weak](Fault f) {
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> g(s->mu);
      s->faults.push_back(f);
    }
  };
  d.face = std::make_shared<CommandFace>(options.model, std::move(hooks));
}

Device::~Device() { impl_->Unplug(); }

bool Device::Plug() { return impl_->Plug(); }
void Device::Unplug() { impl_->Unplug(); }
bool Device::Plugged() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->plugged;
}

void Device::SetHandler(CommandHandler handler) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->handler = std::move(handler);
}

bool Device::RunScript(const std::string& text, std::string* error) { return impl_->face->RunScript(text, error); }
std::vector<CommandRecord> Device::Commands() const { return impl_->face->Commands(); }
std::vector<FaxPage> Device::FaxPages() const { return impl_->face->FaxPages(); }
std::vector<FaxActivity> Device::FaxActivities() const { return impl_->face->FaxActivities(); }
int Device::OverlappingExchanges() const { return impl_->face->OverlappingExchanges(); }
void Device::SetCommandLog(const std::string& path) { impl_->face->SetLog(path); }

void Device::SetPrintCapture(const std::string& path) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->printCapture = path;
}
void Device::SetScanImage(const ScanImage& image) { impl_->face->SetScanImage(image); }

void Device::ScriptFault(Fault fault) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->faults.push_back(fault);
}

void Device::Stall(bool on) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->stalled = on;
  impl_->changed.notify_all();
}

void Device::ClearFaults() {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->faults.clear();
}

void Device::InjectEvent(const EventBytes& bytes) { impl_->Inject(bytes); }

void Device::InjectScanButton() {
  EventBytes e{};
  e[7] = 0x10;
  InjectEvent(e);
}

void Device::InjectStatusChange() {
  EventBytes e{};
  e[6] = 0x08;
  InjectEvent(e);
}

void Device::InjectClockRequest() {
  EventBytes e{};
  e[5] = 0x08;
  InjectEvent(e);
}

Model Device::GetModel() const { return impl_->opt.model; }
const std::string& Device::ModelName() const { return impl_->modelName; }
const std::string& Device::Serial() const { return impl_->serial; }
std::vector<int> Device::Interfaces() const { return impl_->Interfaces(); }
bool Device::HasInterface(int iface) const { return impl_->HasInterface(iface); }
std::string Device::DevicePath(int iface) const { return HasInterface(iface) ? impl_->DevicePath(iface) : ""; }
std::string Device::InstanceId(int iface) const { return HasInterface(iface) ? impl_->InstanceId(iface) : ""; }
std::string Device::ScannerAlias() const { return impl_->Alias(kScanner); }
usbio::PublishedDevice Device::Record() const { return impl_->Record(); }
std::string Device::DeviceIdText(int iface) const { return HasInterface(iface) ? impl_->DeviceId(iface) : ""; }

Stats Device::GetStats() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->stats;
}

bool Device::WaitFor(const std::function<bool(const Stats&)>& pred, int timeoutMs) const {
  std::unique_lock<std::mutex> g(impl_->mu);
  return impl_->changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return pred(impl_->stats); });
}

namespace {

bool Control(const std::string& name, usbio::ControlCode code, const void* data, uint32_t len) {
  usbio::PublishedDevice dev;
  usbio::PublishedInterface iface;
  if (!usbio::FindPublishedInterface(name, &dev, &iface)) return false;
  int fd = usbio::Connect(dev.socket);
  if (fd < 0) return false;
  FrameHeader h{static_cast<uint32_t>(Frame::Hello), 1, 0, 0, 0, static_cast<uint32_t>(name.size())};
  std::vector<uint8_t> p;
  bool ok = usbio::SendFrame(fd, h, name.data()) && usbio::RecvFrame(fd, &h, &p) && h.status == 0;
  if (ok) {
    h = {static_cast<uint32_t>(Frame::Control), 2, 0, static_cast<uint32_t>(code), 0, len};
    ok = usbio::SendFrame(fd, h, data) && usbio::RecvFrame(fd, &h, &p) && h.status == 0;
  }
  close(fd);
  return ok;
}

}  // namespace

bool RemoteInjectEvent(const std::string& deviceName, const EventBytes& bytes) {
  return Control(deviceName, usbio::ControlCode::InjectEvent, bytes.data(), 16);
}

bool RemoteUnplug(const std::string& deviceName) { return Control(deviceName, usbio::ControlCode::Unplug, nullptr, 0); }

bool RemoteScript(const std::string& deviceName, const std::string& text) {
  if (text.size() > usbio::kMaxPayload) return false;
  return Control(deviceName, kControlRunScript, text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace devsim
