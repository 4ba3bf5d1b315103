// The command interpreter of the simulated device. Every exchange is checked
// as the device checks it (block, unit, lengths, list checksum, field ranges,
// sequence) before the command runs; a refusal keeps its sense for the
// command's unit until the unit's sense is read or its next command comes.
// Time-bound state (scan lines, the page's eject, the fax line) advances on
// the layer's scaled clock whenever a command comes or the device's line
// ticks (Tick), so every answer is exact to the clock whenever it is asked.
// A scan or fax job belongs to the host process that started it; when no
// request of that process has come for the job limit (job-timeout), the
// device ends the job and drops its data, as a device does whose host has
// gone away, so that the next host's job can start.
//
// The fax line: an activity dials for 2 s and is answered 1 s later
// (state 2), negotiates for 2 s (state 4), then sends (state 8), draining
// the send memory at the line rate; a page whose last byte has drained after
// its end flag is taken by the remote, decoded and appended to the
// activity's received file. The remote script decides how far it gets.
#include "command_face.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "fax_t4.h"
#include "fax_tiff.h"
#include "internal/root.h"
#include "win/kernel.h"

namespace devsim {

namespace {

using Bytes = std::vector<uint8_t>;

// The record keeps the first commands of a run; the log keeps every one.
constexpr size_t kMaxRecords = 20000;
// The first room of a received fax page's data.
constexpr size_t kPageRoomStep = size_t{4} << 20;
// The received pages' bytes and rows kept at most (the newest page's always):
// an older page's are let go, and its buffer takes the next page's data, so
// a long run neither grows without bound nor touches fresh memory per page.
constexpr size_t kKeptPageBytes = size_t{8} << 20;
// Buffers of let-go pages kept for the next pages.
constexpr size_t kSparePageBuffers = 2;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(Be16(p)) << 16 | Be16(p + 2); }
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v);
}
uint8_t Sum(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

// How a command travels.
enum class Form { W0, W, R, L, DRead, DWrite, Queue };

struct CommandShape {
  uint8_t op;
  Form form;
  int size;           // list length (W), reply length (R), record size (L)
  uint8_t usedBytes;  // block bytes 2-6 a command may set (bit k: byte 2 + k)
  std::vector<uint8_t> luns;
};

const std::vector<uint8_t> kAllLuns = {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0};
constexpr uint8_t B(int byte) { return static_cast<uint8_t>(1 << (byte - 2)); }

const std::vector<CommandShape>& CommandShapes() {
  static const std::vector<CommandShape> shapes = {
      {0xC2, Form::W, 14, B(2) | B(6), {0x40, 0x60, 0xA0}},
      {0xC3, Form::W, 14, B(2) | B(3) | B(4), {0x40, 0x60, 0xA0}},
      {0xC4, Form::W, 12, B(2) | B(3) | B(4), {0x40, 0x60, 0xA0}},
      {0xC5, Form::DWrite, 0, B(2) | B(3) | B(4) | B(6), {0x40, 0xA0}},
      {0xC7, Form::W, 236, B(2), {0xA0}},
      {0xCA, Form::W, 238, B(2), {0xA0}},
      {0xCB, Form::W, 134, 0, {0xA0}},
      {0xCC, Form::W0, 0, 0, {0xA0}},
      {0xCD, Form::W, 10, B(2), {0x40}},
      {0xCF, Form::W, 10, 0, {0x60}},
      {0xD4, Form::DRead, 0, B(2) | B(3) | B(4), {0x20, 0x60, 0xA0}},
      {0xD6, Form::R, 6, 0, {0xA0}},
      {0xD7, Form::R, 12, 0, {0xA0}},
      {0xD9, Form::R, 6, B(2), {0x40}},
      {0xDB, Form::W0, 0, B(2), {0x20}},
      {0xDD, Form::W, 10, 0, {0x20}},
      {0xDE, Form::W, 46, 0, {0x20}},
      {0xE0, Form::W0, 0, B(3) | B(4), {0x60}},
      {0xE1, Form::W0, 0, B(3) | B(4) | B(5) | B(6), {0x60}},
      {0xE2, Form::W0, 0, B(3) | B(4) | B(5) | B(6), {0xA0}},
      {0xE3, Form::W0, 0, B(3), {0xA0}},
      {0xE4, Form::W, 16, 0, {0x80}},
      {0xE5, Form::W, 112, 0, {0x80}},
      {0xE6, Form::DWrite, 0, B(3) | B(4) | B(6), {0x80}},
      {0xE7, Form::DRead, 0, 0, {0x80}},
      {0xEB, Form::W, 20, 0, {0x80}},
      {0xEE, Form::W, 20, 0, {0x00}},
      {0xEF, Form::W0, 0, B(3) | B(4) | B(5), {0x20, 0x40, 0xA0}},
      {0xF0, Form::L, 4, B(3) | B(4), {0x60}},
      {0xF1, Form::R, 10, B(2) | B(3) | B(4), {0x60}},
      {0xF2, Form::R, 18, B(3) | B(4) | B(5) | B(6), {0x60}},
      {0xF3, Form::R, 12, 0, {0x20}},
      {0xF4, Form::R, 6, B(3) | B(4), {0xA0}},
      {0xF5, Form::R, 10, B(3) | B(4), {0xA0}},
      {0xF6, Form::R, 26, 0, {0x40}},
      {0xF7, Form::R, 10, 0, {0x00}},
      {0xF8, Form::L, 4, 0, {0x80}},
      {0xF9, Form::L, 416, B(3) | B(4), {0x80}},
      {0xFC, Form::Queue, 0, B(3) | B(4) | B(5) | B(6), {0x60}},
      {0xFD, Form::R, 20, B(2) | B(3) | B(4) | B(5), {0x00, 0x20, 0x60, 0xA0}},
      {0xFE, Form::R, 38, 0, {0x00, 0x21}},
      {0xFF, Form::R, 16, 0, kAllLuns},
  };
  return shapes;
}

const CommandShape* FindShape(uint8_t op) {
  for (const CommandShape& s : CommandShapes())
    if (s.op == op) return &s;
  return nullptr;
}

struct Sense {
  uint8_t key = 0, asc = 0, ascq = 0;
  uint32_t info = 0;
};

// A refusal or a fault found while running a command.
struct Refusal {
  Sense sense;
};

// A fault of the device script.
struct ScriptedFault {
  enum Kind {
    Busy,
    Refuse,
    Word,
    Attention,
    Short,
    Long,
    Checksum,
    Silent,
    SilentWrite,
    ShortWrite,
    FailWrite,
    FailRead,
    Unplug
  };
  Kind kind;
  int op = -1;  // -1: any
  int count = 1;
  Sense sense;
  uint8_t w0 = 0, w1 = 0;
  uint32_t bytes = 0;
  bool WritePhase() const { return kind == SilentWrite || kind == ShortWrite || kind == FailWrite || kind == Unplug; }
};

struct FaxPageState {
  FaxPage page;
  bool ended = false;
  uint64_t startOffset = 0;  // cumulative send-memory offset of the page's first byte
  uint64_t endOffset = 0;    // and of its end
};

// The line's times from the dial (ms on the scaled clock).
constexpr uint32_t kDialMs = 2000;       // dialling
constexpr uint32_t kAnswerMs = 3000;     // the remote answers
constexpr uint32_t kSendMs = 5000;       // negotiated: the line sends
constexpr uint32_t kNoAnswerMs = 62000;  // rang 60 s unanswered
constexpr uint16_t kStateFailed = 0x101;

// The remote fax machine, as the device script sets it.
struct Remote {
  enum Kind { Answer, Busy, NoAnswer, NotFax, NoDialTone, LineInUse, LoseLine, Stall, MemoryFull, Clear, RefuseColour };
  Kind kind = Answer;
  int page = 0;  // the page a fault of a page comes in, from 1
};

struct Activity {
  int id = 0;
  Bytes dial, connection;  // 128 and 30 bytes
  uint16_t state = 2;
  uint16_t result = 0;
  bool ended = false;
  bool jobEnded = false;
  std::string start;  // "YYMMDDhhmm"
  uint32_t startTick = 0, endTick = 0;
  int owner = 0;             // host process that dialled
  uint32_t lastRequest = 0;  // when its last request came
  int pagesTaken = 0;
  uint16_t docType = 0;
  uint8_t colour = 0, docValue = 0;
  bool haveDocType = false;
  std::vector<FaxPageState> pages;
  std::shared_ptr<FaxTiffFile> file;  // made at the first page taken
};

}  // namespace

struct CommandFace::State {
  Model model;
  FaceHooks hooks;
  mutable std::mutex mu;

  uint32_t memory;
  std::map<int, uint32_t> partitions;
  Sense sense[8];
  std::string clock;
  std::deque<ScriptedFault> faults;
  std::vector<CommandRecord> records;
  std::vector<EventBytes> events;  // raised while a command ran, sent after it
  std::string logPath;
  std::set<const void*> open;  // links between their write and their read
  int overlaps = 0;
  // A job on which its host has asked nothing for this long is ended (0: never).
  uint32_t jobTimeoutMs = 30000;
  int requestPid = 0;  // host process of the exchange running

  // Scanner.
  int unit = 1;
  bool haveWindow = false;
  ScanWindow window;
  int scanState = 0;  // 0 idle, 1 scanning, 2 ejecting
  int scanOwner = 0;  // host process of the page being scanned, and its last request
  uint32_t scanLastRequest = 0;
  // A detailed scan takes the unit and window that follow it before any image
  // data: a start waits for them (armed), and a start made on the last page's
  // window is taken back (its feeder counters too) when they come.
  bool armed = false, startedByScan = false;
  bool renderedValid = false;
  std::tuple<int, int, int, int, int, int, int, int, bool, int, int, const void*> renderedKey;
  int savedSheet = 0, savedJamIn = 0, savedTooLongIn = 0;
  // The page is drawn as its lines are asked for, so that no command waits
  // for a whole page to be drawn: `page` holds the lines drawn so far of the
  // `pageBytes` of `drawnWindow`. Its lines never move once drawn: an
  // image-data reply sends them from where they are, holding the buffer
  // (a new page that finds it held is drawn into another). `lent` counts
  // the replies that hold it; each lets go with a release that the drawer's
  // look at the count acquires, so their sends are over before it draws.
  struct PageBuffer {
    Bytes bytes;
    std::atomic<int> lent{0};
    bool Held() const { return lent.load(std::memory_order_acquire) != 0; }
  };
  std::shared_ptr<PageBuffer> page = std::make_shared<PageBuffer>();
  // The page data that the reply of the image-data command being run carries
  // after its bytes, and what holds it.
  struct PageStretch {
    std::shared_ptr<const void> keep;
    const uint8_t* data = nullptr;
    size_t n = 0;
  } imageTail;
  size_t pageBytes = 0;
  ScanWindow drawnWindow;
  int drawnSheet = 0;
  std::shared_ptr<const ScanImage> drawnImage;
  size_t windowBytes = 0;  // of the page, the window's lines (a feeder sheet's rest follows them)
  size_t delivered = 0;
  uint32_t scanStart = 0, lastBlock = 0, lastByte = 0;
  bool lastByteSent = false, pageFlagged = false;
  int pagesScanned = 0;
  int feederSheets = 0, sheetNumber = 0;
  bool doorOpen = false, jammed = false, tooLongShown = false;
  int jamIn = 0, jamLines = -1, tooLongIn = 0;
  bool pageJams = false, pageTooLong = false;
  int scanSpeed = 600;  // lines per second, 0: no limit
  uint32_t ejectMs = 500, noDataMs = 0, gapMs = 0;
  bool emptyLast = false;
  // A stopped page is still leaving the scanner until ejectUntil.
  bool ejecting = false;
  uint32_t ejectUntil = 0;

  // Fax.
  int country = 1;
  uint32_t faxSpeed = 14400;  // 0: no limit
  Remote remote;
  bool faxDecode = true;
  bool reportPages = false;
  std::string faxOut;                 // empty: <root>/.devsim/fax
  std::vector<EventBytes> faxEvents;  // for the fax interface, sent after the command
  std::deque<Activity> activities;    // newest last
  int lastActivity = 0, nextActivity = 1;
  uint64_t appended = 0, drained = 0;
  uint32_t drainTick = 0;
  double drainCarry = 0;
  std::map<int, Bytes> queues;
  Bytes systemData;
  std::vector<FaxPage> faxPages;
  size_t keptPageBytes = 0;  // bytes and rows of the pages in faxPages not released
  size_t firstKept = 0;      // faxPages before it are released
  std::vector<Bytes> spareBuffers;
  std::shared_ptr<const ScanImage> image;

  // What the remote does with a page it took (decoding, the received file,
  // the page's line) runs on a thread of its own, so the device answers the
  // host meanwhile however long a page takes. Readers of the pages wait for it.
  struct Keeping {
    size_t index;  // in faxPages
    int activity;
    bool decode, report;
    std::string dir, description;
  };
  std::deque<Keeping> keepQueue;
  bool keepBusy = false, keeperStop = false;
  size_t keepIndex = 0;  // the page the keeper works on while keepBusy
  mutable std::condition_variable keepCv;
  std::thread keeper;

  State(Model m, FaceHooks h) : model(m), hooks(std::move(h)) {
    memory = model == Model::QD250 ? 4u << 20 : 2u << 20;
    time_t t = time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    char buf[32];
    snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d", tmv.tm_year % 100, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
             tmv.tm_min);
    clock = buf;
    drainTick = GetTickCount();
  }

  bool Feeder() const { return unit == 2; }
  bool HasFeeder() const { return model == Model::QD250; }
  int GlassLength() const { return model == Model::QD210 ? 16560 : 14040; }

  uint8_t FeederBits() const {
    if (!HasFeeder()) return 0x01;
    uint8_t b = 0;
    if (feederSheets == 0) b |= 0x01;
    if (jammed) b |= 0x02;
    if (doorOpen) b |= 0x04;
    if (tooLongShown) b |= 0x08;
    return b;
  }

  void StatusEvent() {
    EventBytes e{};
    e[6] = 0x08;
    events.push_back(e);
  }

  // ---- Time ----

  uint32_t Held(int partition) const {
    if (partition == 5) return static_cast<uint32_t>(appended - drained);
    if (partition == 1 && scanState == 1)
      return static_cast<uint32_t>(std::min(Produced(GetTickCount()), pageBytes) - delivered);
    return 0;
  }

  // Page bytes the scanner has made by `now`, bounded by the room of
  // partition 1 (the scanner waits while it is full).
  size_t Produced(uint32_t now) const {
    if (scanState != 1) return pageBytes;
    uint32_t start = scanStart + noDataMs;
    size_t lineBytes = static_cast<size_t>(std::max(1, window.LineBytes()));
    // Nothing comes before the scripted no-data time, at any speed.
    if (static_cast<int32_t>(now - start) < 0) return delivered;
    size_t made = pageBytes;
    if (scanSpeed > 0) {
      uint64_t ms = now - start;
      made = std::min<uint64_t>(pageBytes, ms * scanSpeed / 1000 * lineBytes);
    }
    auto it = partitions.find(1);
    size_t room = it == partitions.end() ? 0 : it->second;
    return std::min(made, delivered + room);
  }

  // Each change of an activity's state is a device event of the fax function.
  void SetState(Activity& a, uint16_t state) {
    if (a.state == state) return;
    a.state = state;
    EventBytes e{};
    e[7] = 0x10;
    faxEvents.push_back(e);
  }

  // The activity ends with a fault of the line: what the send memory holds
  // of it is dropped, the pages not yet taken with it.
  void Fail(Activity& a, uint16_t result, uint32_t at) {
    SetState(a, kStateFailed);
    a.result = result;
    a.ended = true;
    a.endTick = at;
    drained = appended;
    drainCarry = 0;
    for (FaxPageState& p : a.pages) p.page.bytes = {};
  }

  void AdvanceFax(uint32_t now) {
    uint32_t from = drainTick;
    drainTick = now;
    for (Activity& a : activities)
      if (!a.ended) Line(a, from, now);
  }

  void Line(Activity& a, uint32_t from, uint32_t now) {
    uint32_t t = now - a.startTick;
    if (a.state == 2) {
      if (remote.kind == Remote::Busy) {
        if (t >= kDialMs) Fail(a, 11, a.startTick + kDialMs);
        return;
      }
      if (remote.kind == Remote::NoAnswer) {
        if (t >= kNoAnswerMs) Fail(a, 5, a.startTick + kNoAnswerMs);
        return;
      }
      if (t < kAnswerMs) return;
      if (remote.kind == Remote::NotFax) return Fail(a, 18, a.startTick + kAnswerMs);
      SetState(a, 4);
    }
    if (a.state == 4) {
      if (t < kSendMs) return;
      SetState(a, 8);
    }
    // Sending: the line drains from when it began to send.
    uint32_t sendFrom = a.startTick + kSendMs;
    uint32_t begin = static_cast<int32_t>(from - sendFrom) > 0 ? from : sendFrom;
    uint32_t elapsed = static_cast<int32_t>(now - begin) > 0 ? now - begin : 0;
    if (remote.kind != Remote::Stall) {
      uint64_t can = appended - drained;
      if (faxSpeed > 0) {
        drainCarry += static_cast<double>(elapsed) * faxSpeed / 8000.0;
        uint64_t whole = static_cast<uint64_t>(drainCarry);
        drainCarry -= static_cast<double>(whole);
        can = std::min(can, whole);
      }
      drained += can;
      if (appended == drained) drainCarry = 0;
    }
    bool pageFault = remote.kind == Remote::LoseLine || remote.kind == Remote::Clear;
    for (size_t i = 0; i < a.pages.size(); ++i) {
      FaxPageState& p = a.pages[i];
      if (p.page.activity != a.id) continue;  // taken
      if (pageFault && static_cast<int>(i) + 1 == remote.page && drained > p.startOffset)
        return Fail(a, remote.kind == Remote::LoseLine ? 21 : 99, now);
      if (p.ended && p.endOffset <= drained) TakePage(a, p, static_cast<int>(i) + 1);
    }
    bool allTaken = a.pagesTaken == static_cast<int>(a.pages.size());
    if (a.jobEnded && allTaken) {
      SetState(a, 0x100);
      a.result = 0;
      a.ended = true;
      a.endTick = now;
    }
  }

  // The remote takes a page: decoded, appended to the activity's file (a
  // colour page beside it, as it came), and moved to the received pages.
  void TakePage(Activity& a, FaxPageState& p, int number) {
    ++a.pagesTaken;
    FaxPage page = std::move(p.page);
    p.page.bytes = {};
    p.page.activity = -a.id;
    page.activity = a.id;
    page.number = number;
    keptPageBytes += page.bytes.size();
    faxPages.push_back(std::move(page));
    if (faxDecode || reportPages) {
      keepQueue.push_back({faxPages.size() - 1, a.id, faxDecode, reportPages, FaxOutDir(),
                           "fax to " + Text(a.dial) + ", connection id " + Text(a.connection)});
      if (!keeper.joinable()) keeper = std::thread([this] { Keeper(); });
      keepCv.notify_all();
    }
    ReleaseOldPages();
  }

  // Lets go of the oldest pages' bytes and rows while the kept ones exceed
  // kKeptPageBytes (mu held). A page the keeper has still to work on, or
  // works on, is kept until it is done.
  void ReleaseOldPages() {
    while (keptPageBytes > kKeptPageBytes && firstKept + 1 < faxPages.size()) {
      if (!keepQueue.empty() && keepQueue.front().index <= firstKept) return;
      if (keepBusy && keepIndex == firstKept) return;
      FaxPage& old = faxPages[firstKept++];
      keptPageBytes -= std::min(keptPageBytes, old.bytes.size() + old.rows.size());
      old.released = true;
      if (spareBuffers.size() < kSparePageBuffers && old.bytes.capacity() <= 2 * kPageRoomStep) {
        old.bytes.clear();
        spareBuffers.push_back(std::move(old.bytes));
      }
      old.bytes = {};
      old.rows = {};
    }
  }

  // Room for a page's first data: a let-go page's buffer when there is one.
  void FirstRoom(Bytes& bytes) {
    if (!bytes.empty() || bytes.capacity() || spareBuffers.empty()) return;
    bytes.swap(spareBuffers.back());
    spareBuffers.pop_back();
  }

  std::string FaxOutDir() const { return faxOut.empty() ? tl::RootDir() + "/.devsim/fax" : faxOut; }

  // The keeper thread: takes each page in turn, works on a copy without the
  // lock, and puts what it made into the page and its activity.
  void Keeper() {
    std::unique_lock<std::mutex> g(mu);
    for (;;) {
      keepCv.wait(g, [&] { return keeperStop || !keepQueue.empty(); });
      if (keepQueue.empty()) return;  // stopping, with every page kept
      Keeping k = std::move(keepQueue.front());
      keepQueue.pop_front();
      keepBusy = true;
      keepIndex = k.index;
      FaxPage page = faxPages[k.index];
      Activity* a = FindActivity(k.activity);
      std::shared_ptr<FaxTiffFile> file = a ? a->file : nullptr;
      g.unlock();
      if (k.decode) Store(k, page, &file);
      if (k.report) {
        const char* none = k.decode ? "(not kept)" : "(not decoded)";
        printf("devsim: fax %d page %d: %u lines, %zu bytes, %u bad lines -> %s\n", k.activity, page.number, page.lines,
               page.bytes.size(), page.badLines, page.file.empty() ? none : page.file.c_str());
        fflush(stdout);
      }
      g.lock();
      if (Activity* b = FindActivity(k.activity))
        if (!b->file) b->file = file;
      keptPageBytes += page.rows.size();
      faxPages[k.index] = std::move(page);
      keepBusy = false;
      ReleaseOldPages();
      keepCv.notify_all();
    }
  }

  // Waits (a bounded time) until the keeper has kept every page taken.
  void WaitKept(std::unique_lock<std::mutex>& g) const {
    keepCv.wait_for(g, std::chrono::seconds(60), [&] { return keepQueue.empty() && !keepBusy; });
  }

  ~State() {
    {
      std::lock_guard<std::mutex> g(mu);
      keeperStop = true;
    }
    keepCv.notify_all();
    if (keeper.joinable()) keeper.join();
  }

  static void Store(const Keeping& k, FaxPage& page, std::shared_ptr<FaxTiffFile>* file) {
    char name[32];
    std::error_code ec;
    std::filesystem::create_directories(k.dir, ec);
    std::string error;
    if (page.format == 0x501) {
      snprintf(name, sizeof name, "fax-%05d-page%d.raw", k.activity, page.number);
      std::string path = k.dir + "/" + name;
      FILE* f = fopen(path.c_str(), "wb");
      bool ok = f && fwrite(page.bytes.data(), 1, page.bytes.size(), f) == page.bytes.size();
      if (f && fclose(f) != 0) ok = false;
      if (ok)
        page.file = path;
      else
        error = "cannot write " + path;
    } else {
      T4Page d = DecodeT4Page(page.bytes.data(), page.bytes.size());
      page.decoded = true;
      page.lines = d.lines;
      page.badLines = d.badLines;
      page.consecutiveBad = d.consecutiveBad;
      page.rows = std::move(d.rows);
      if (page.lines > 0) {
        if (!*file) {
          snprintf(name, sizeof name, "fax-%05d.tif", k.activity);
          *file = std::make_shared<FaxTiffFile>(k.dir + "/" + name);
        }
        FaxTiffPage t;
        t.rows = page.rows.data();
        t.width = kFaxWidth;
        t.lines = page.lines;
        t.xdpi = page.xres == 0x10C8 ? 200 : 204;
        t.ydpi = page.yres == 0x10C8 ? 200 : page.yres == 0x4002 ? 196 : 98;
        t.pageNumber = static_cast<uint16_t>(page.number - 1);
        t.badLines = page.badLines;
        t.consecutiveBad = page.consecutiveBad;
        t.description = k.description;
        if ((*file)->Append(t, &error)) page.file = (*file)->Path();
      }
    }
    if (!error.empty()) fprintf(stderr, "devsim: %s\n", error.c_str());
  }

  static std::string Text(const Bytes& field) {
    std::string t;
    for (uint8_t c : field) {
      if (!c) break;
      t.push_back(static_cast<char>(c));
    }
    return t;
  }

  Activity* FindActivity(int id) {
    for (Activity& a : activities)
      if (a.id == id) return &a;
    return nullptr;
  }
  Activity* Running() {
    for (Activity& a : activities)
      if (!a.ended) return &a;
    return nullptr;
  }

  // The page being scanned is dropped and leaves the scanner.
  void StopScan(uint32_t now) {
    armed = false;
    if (scanState == 0) return;
    scanState = 0;
    ejecting = true;
    ejectUntil = now + ejectMs;
    if (Feeder() && feederSheets > 0) {
      --feederSheets;
      StatusEvent();
    }
  }

  // Ends the jobs whose host has asked nothing for the job limit, then
  // counts a request of process `pid` (none for a tick of the line) for the
  // jobs of its host.
  void EndAbandonedJobs(bool request, int pid, uint32_t now) {
    // A host in the device's own process (a test's) cannot go away without
    // the device; nor can one the link does not name.
    auto stale = [&](int owner, uint32_t last) {
      return jobTimeoutMs && owner != 0 && owner != getpid() && now - last >= jobTimeoutMs;
    };
    if (scanState != 0 && stale(scanOwner, scanLastRequest)) {
      Report("scan job of process " + std::to_string(scanOwner));
      StopScan(now);
    }
    // A job whose pages have all come runs on without its host.
    if (Activity* a = Running(); a && !a->jobEnded && stale(a->owner, a->lastRequest)) {
      Report("fax job " + std::to_string(a->id) + " of process " + std::to_string(a->owner));
      Fail(*a, 995, now);
    }
    if (request) Asked(pid, now);
  }

  // A request of process `pid` ran at `now`: its jobs wait from then on.
  void Asked(int pid, uint32_t now) {
    if (scanState != 0 && pid == scanOwner) scanLastRequest = now;
    if (Activity* a = Running(); a && pid == a->owner) a->lastRequest = now;
  }

  void Report(const std::string& job) const {
    if (!reportPages) return;
    printf("devsim: %s ended: no request for %u ms\n", job.c_str(), jobTimeoutMs);
    fflush(stdout);
  }

  // ---- Replies ----

  static Bytes Fixed(size_t n, const Bytes& fields = {}) {
    Bytes r(n, 0);
    std::copy_n(fields.begin(), std::min(fields.size(), n ? n - 1 : 0), r.begin());
    if (n) r[n - 1] = static_cast<uint8_t>(-Sum(r.data(), n - 1));
    return r;
  }

  static Bytes ListReply(uint8_t status, const Bytes& records) {
    Bytes r = {status, 0, 0, 0};
    Put16(r.data() + 2, static_cast<uint32_t>(records.size() + 2));
    r.insert(r.end(), records.begin(), records.end());
    r.push_back(0);
    r.push_back(0);
    r.back() = static_cast<uint8_t>(-Sum(r.data(), r.size() - 1));
    return r;
  }

  // ---- Commands ----

  // Runs one checked command; throws Refusal.
  Bytes Run(const Bytes& req, const CommandShape& shape, bool* busy, uint32_t now);
  Bytes Scanner(const Bytes& req, uint8_t op, bool* busy, uint32_t now);
  Bytes Fax(const Bytes& req, uint8_t op, uint32_t now);
  Bytes ImageData(const Bytes& req, uint32_t now);
  void StartScan(uint32_t now);
  void Draw(size_t upTo);
  void TakeBackStart();

  bool RunLine(const std::string& line, std::string* error, std::vector<EventBytes>* now, bool* unplug,
               std::vector<Fault>* usb);
};

namespace {

[[noreturn]] void Refuse(uint8_t key, uint16_t a, uint32_t info = 0) {
  throw Refusal{Sense{key, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), info}};
}

bool ValidClock(const uint8_t* c) {
  auto d = [c](int i) { return c[i] >= '0' && c[i] <= '9'; };
  for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13})
    if (!d(i)) return false;
  if (c[2] != '/' || c[5] != '/' || c[8] != ' ' || c[11] != ':') return false;
  auto n = [c](int i) { return (c[i] - '0') * 10 + (c[i + 1] - '0'); };
  return n(3) >= 1 && n(3) <= 12 && n(6) >= 1 && n(6) <= 31 && n(9) <= 23 && n(12) <= 59;
}

bool ValidResolution(uint16_t v) {
  int dpi = v & 0x0FFF;
  return (v & 0xF000) == 0x1000 && dpi >= 50 && dpi <= 1200;
}

}  // namespace

void CommandFace::State::StartScan(uint32_t now) {
  armed = false;
  savedSheet = sheetNumber;
  savedJamIn = jamIn;
  savedTooLongIn = tooLongIn;
  int sheet = 0;
  pageJams = pageTooLong = false;
  if (Feeder()) {
    sheet = ++sheetNumber;
    if (jamIn > 0 && --jamIn == 0) pageJams = true;
    if (tooLongIn > 0 && --tooLongIn == 0) pageTooLong = true;
  }
  ScanWindow w = window;
  w.feeder = Feeder();
  // A feeder sheet goes through the scanner whole: when it is longer than the
  // window, its lines below the window follow the window's, sampled alike.
  ScanWindow drawn = w;
  if (w.feeder && static_cast<int64_t>(w.top) + w.height < kFeederSheetLength)
    drawn.height = kFeederSheetLength - w.top;
  // A page like the last one (same window, sheet and image) is not drawn again.
  auto key = std::make_tuple(w.xdpi, w.ydpi, w.left, w.top, w.width, w.height, w.composition, w.bitsPerPixel, w.feeder,
                             w.brightness, sheet, image.get());
  if (!renderedValid || key != renderedKey) {
    if (page->Held())
      page = std::make_shared<PageBuffer>();
    else
      page->bytes.clear();
    drawnWindow = drawn;
    drawnSheet = sheet;
    drawnImage = image;
    pageBytes =
        static_cast<size_t>(std::max(0, drawn.LineBytes())) * static_cast<size_t>(std::max(0, ScanLines(model, drawn)));
    renderedKey = key;
    renderedValid = true;
  }
  windowBytes = std::min(pageBytes,
                         static_cast<size_t>(std::max(0, w.LineBytes())) * static_cast<size_t>(std::max(0, w.Lines())));
  delivered = 0;
  scanState = 1;
  scanOwner = requestPid;
  scanLastRequest = now;
  scanStart = lastBlock = now;
  lastByteSent = pageFlagged = false;
}

// A scan that a detailed scan started on the last page's unit and window,
// with no data sent yet, waits again for the unit and window now coming.
void CommandFace::State::TakeBackStart() {
  if (scanState != 1 || !startedByScan || delivered != 0) return;
  sheetNumber = savedSheet;
  jamIn = savedJamIn;
  tooLongIn = savedTooLongIn;
  pageJams = pageTooLong = false;
  scanState = 0;
  startedByScan = false;
  armed = true;
}

// Draws the page's next lines until it holds its first `upTo` bytes.
void CommandFace::State::Draw(size_t upTo) {
  upTo = std::min(upTo, pageBytes);
  Bytes& lines = page->bytes;
  if (lines.size() >= upTo) return;
  const size_t lineBytes = static_cast<size_t>(std::max(1, drawnWindow.LineBytes()));
  const int first = static_cast<int>(lines.size() / lineBytes);
  // At least 64 lines at a time: each call costs the set-up of a line's samples.
  const int count = std::max<int>(64, static_cast<int>((upTo - lines.size() + lineBytes - 1) / lineBytes));
  Bytes more = drawnImage ? RenderScan(model, drawnWindow, *drawnImage, first, count)
                          : RenderScan(model, drawnWindow, drawnSheet, first, count);
  // The page's whole room at once: its lines are not copied again each time
  // the buffer fills, and the lines a reply being sent holds stay where they
  // are (a held buffer too small is left to its holder).
  if (lines.capacity() < pageBytes) {
    if (page->Held()) {
      auto fresh = std::make_shared<PageBuffer>();
      fresh->bytes.reserve(pageBytes);
      fresh->bytes.assign(lines.begin(), lines.end());
      page = std::move(fresh);
    } else {
      lines.reserve(pageBytes);
    }
  }
  page->bytes.insert(page->bytes.end(), more.begin(), more.end());
}

Bytes CommandFace::State::ImageData(const Bytes& req, uint32_t now) {
  uint16_t size = static_cast<uint16_t>(Be16(req.data() + 7) - 4);
  if (armed && haveWindow && scanState == 0) {
    if (Feeder() && doorOpen) Refuse(2, 0x0403);
    if (Feeder() && feederSheets == 0) Refuse(3, 0x3A00);
    StartScan(now);
  }
  if (!haveWindow || scanState == 0) Refuse(5, 0x2C00);
  Bytes r = {0, 0, 0, 0};
  auto finish = [&](uint8_t flag) {
    r[0] = flag;
    return r;
  };
  if (scanState == 2 || lastByteSent) {
    // The page has left the scanner once its eject time has passed.
    uint32_t since = now - lastByte;
    if (emptyLast && !pageFlagged) {
      pageFlagged = true;
      return finish(0x20);
    }
    if (since < ejectMs) return finish(0);
    scanState = 0;
    ++pagesScanned;
    if (Feeder() && feederSheets > 0) {
      --feederSheets;
      StatusEvent();
    }
    return finish(Feeder() && feederSheets > 0 ? 0x08 : 0x10);
  }
  size_t lineBytes = static_cast<size_t>(std::max(1, window.LineBytes()));
  size_t made = Produced(now);
  // A sheet that jams first hands out the lines before the jammed one; the
  // next read finds the jam.
  bool stopped = false;
  if (pageJams) {
    // Unless the script names the line, the sheet jams half way through the window.
    size_t jamAt = (jamLines >= 0 ? static_cast<size_t>(jamLines) : windowBytes / lineBytes / 2) * lineBytes;
    const size_t whole = jamAt >= lineBytes ? jamAt - lineBytes : 0;
    if (made >= jamAt && delivered < whole) {
      made = whole;
      stopped = true;
    } else if (made >= jamAt) {
      jammed = true;
      scanState = 0;
      pageJams = false;
      StatusEvent();
      Refuse(3, 0x3B05);
    }
  }
  if (pageTooLong && made >= pageBytes) {
    tooLongShown = true;
    scanState = 0;
    pageTooLong = false;
    StatusEvent();
    Refuse(3, 0x0000);
  }
  if (gapMs && delivered > 0 && now - lastBlock < gapMs) return finish(0);
  size_t n = std::min<size_t>(size, made > delivered ? made - delivered : 0);
  // While the sheet is being scanned the buffer hands lines out a whole
  // read's worth at a time, as the device sends full transfers until the
  // page's last: a host that asks again at once after a block gets nothing
  // until the scan has filled the next, not the few lines scanned since. A
  // buffer smaller than the read (a window refuses one) hands out what it
  // holds, and a sheet too long for the window its lines as they come (its
  // fault is found once the window's lines are all scanned).
  auto part = partitions.find(1);
  const size_t room = part == partitions.end() ? 0 : part->second;
  if (n < size && made < pageBytes && !stopped && !pageTooLong && room >= size) n = 0;
  Put16(r.data() + 2, static_cast<uint32_t>(n));
  Draw(delivered + n);
  // The data follows the reply's bytes from the page itself (Handle copies it
  // in only where the reply is changed or wanted whole).
  if (n) {
    page->lent.fetch_add(1, std::memory_order_relaxed);
    const uint8_t* at = page->bytes.data() + delivered;
    imageTail.keep = std::shared_ptr<const void>(
        at, [held = page](const void*) { held->lent.fetch_sub(1, std::memory_order_release); });
    imageTail.data = at;
    imageTail.n = n;
  }
  delivered += n;
  if (n) lastBlock = now;
  if (delivered == pageBytes) {
    lastByteSent = true;
    lastByte = now;
    scanState = 2;
    if (!emptyLast) {
      pageFlagged = true;
      r[0] = 0x20;
    }
  }
  return r;
}

Bytes CommandFace::State::Scanner(const Bytes& req, uint8_t op, bool* busy, uint32_t now) {
  const uint8_t* l = req.data() + 10;
  switch (op) {
    case 0xF3: {
      Bytes f(11, 0);
      f[0] = static_cast<uint8_t>(scanState);
      f[1] = FeederBits();
      Put16(f.data() + 2, static_cast<uint32_t>(pagesScanned));
      f[4] = static_cast<uint8_t>(unit);
      Put16(f.data() + 5, static_cast<uint32_t>(HasFeeder() ? feederSheets : 0));
      return Fixed(12, f);
    }
    case 0xDB:
      if (ejecting && static_cast<int32_t>(ejectUntil - now) <= 0) ejecting = false;
      if (scanState == 2 || ejecting) {
        *busy = true;
        return {};
      }
      if (scanState == 1) Refuse(5, 0x2C00);
      // With no window yet, or with the feeder unable to feed, the start
      // waits: the unit and window that follow may change both.
      if (!haveWindow || (Feeder() && (doorOpen || feederSheets == 0))) {
        jammed = tooLongShown = false;
        armed = true;
        return {};
      }
      jammed = tooLongShown = false;
      StartScan(now);
      startedByScan = true;
      return {};
    case 0xDD:
      // A start made on the last page's unit is taken back even when this
      // unit is refused, so that the refusal leaves the scanner idle.
      TakeBackStart();
      if (l[0] != 1 && !(l[0] == 2 && HasFeeder())) Refuse(5, 0x2600);
      if (l[0] == 2 && doorOpen) Refuse(2, 0x0403);
      if (l[0] == 2 && feederSheets == 0) Refuse(3, 0x3A00);
      unit = l[0];
      TakeBackStart();
      return {};
    case 0xDE: {
      // The host gives the window in pixels and lines at its resolutions.
      const int xdpi = Be16(l + 4) & 0x0FFF, ydpi = Be16(l + 6) & 0x0FFF;
      if (!ValidResolution(Be16(l + 4)) || !ValidResolution(Be16(l + 6))) Refuse(5, 0x2600);
      ScanWindow w = WindowFromPixels(xdpi, ydpi, Be32(l + 8), Be32(l + 12), Be32(l + 16), Be32(l + 20));
      w.composition = l[24];
      w.bitsPerPixel = l[25];
      w.brightness = l[30];
      bool depth = ((w.composition == 1 || w.composition == 2) && w.bitsPerPixel == 1) ||
                   (w.composition == 4 && w.bitsPerPixel == 8) || (w.composition == 8 && w.bitsPerPixel == 24);
      int64_t right = static_cast<int64_t>(w.left) + w.width, bottom = static_cast<int64_t>(w.top) + w.height;
      bool inside = Feeder() ? right <= 10200 && bottom <= 47244 : right <= 10200 && bottom <= GlassLength();
      if (!depth || w.width == 0 || w.height == 0 || !inside) Refuse(5, 0x2600);
      if (w.Pixels() == 0 || w.Lines() == 0) Refuse(5, 0x2600);
      auto it = partitions.find(1);
      if (it == partitions.end() || it->second < 64 * 1024) Refuse(11, 0x2100);
      window = w;
      haveWindow = true;
      TakeBackStart();
      if (armed && !(Feeder() && (doorOpen || feederSheets == 0))) {
        StartScan(now);
        startedByScan = true;
      }
      return {};
    }
    case 0xD4:
      return ImageData(req, now);
    case 0xEF:
      StopScan(now);
      return {};
  }
  return {};
}

Bytes CommandFace::State::Fax(const Bytes& req, uint8_t op, uint32_t now) {
  const uint8_t* b = req.data();
  const uint8_t* l = req.data() + 10;
  switch (op) {
    case 0xC7: {
      // Form 1 carries the 226-byte dial record, whose byte 0 names the form;
      // form 0 carries the 225 bytes of the record without that last byte,
      // with the dial string and connection id at the same places.
      if (b[2] > 1 || (b[2] == 1 && l[0] != 1)) Refuse(5, 0x2600);
      const uint8_t* dial = l + 3;
      size_t n = 0;
      while (n < 128 && dial[n]) {
        if (!isdigit(dial[n]) && !strchr("*#+,.pPTMER", dial[n])) Refuse(5, 0x2600);
        ++n;
      }
      if (n == 0 || n == 128) Refuse(5, 0x2600);
      const uint8_t* conn = l + 131;
      size_t m = 0;
      while (m < 30 && conn[m]) {
        if (conn[m] < 0x20 || conn[m] > 0x7E) Refuse(5, 0x2600);
        ++m;
      }
      // The device's own line is taken by another activity, or by the script.
      if (Running() || remote.kind == Remote::LineInUse) Refuse(5, 0x2C80);
      Activity a;
      a.id = nextActivity++;
      if (nextActivity > 0xFFFF) nextActivity = 1;
      a.dial.assign(dial, dial + 128);
      a.connection.assign(conn, conn + 30);
      a.startTick = a.lastRequest = now;
      a.owner = requestPid;
      std::string c = clock;  // "YY/MM/DD HH:MM"
      a.start = c.substr(0, 2) + c.substr(3, 2) + c.substr(6, 2) + c.substr(9, 2) + c.substr(12, 2);
      a.state = 0;
      activities.push_back(a);
      while (activities.size() > 16) activities.pop_front();
      lastActivity = a.id;
      SetState(activities.back(), 2);
      if (remote.kind == Remote::NoDialTone) Fail(activities.back(), 22, now);
      return {};
    }
    case 0xD6: {
      Bytes f(5, 0);
      Put16(f.data(), static_cast<uint32_t>(lastActivity));
      return Fixed(6, f);
    }
    case 0xE2: {
      // The activity just dialled takes its document type even when its line
      // has failed at once (no dial tone): the host learns why from its record.
      Activity* a = Running();
      if (!a && (a = FindActivity(lastActivity)) && a->haveDocType) a = nullptr;
      if (!a) Refuse(5, 0x2C00);
      a->docType = Be16(b + 3);
      a->colour = b[5];
      a->docValue = b[6];
      a->haveDocType = true;
      return {};
    }
    case 0xC3: {
      Activity* a = Running();
      if (!a || a->jobEnded || (!a->pages.empty() && !a->pages.back().ended)) Refuse(5, 0x2C00);
      uint16_t format = Be16(l), h = Be16(l + 2), v = Be16(l + 4);
      bool res = (h == 0x2008 && (v == 0x4001 || v == 0x4002)) || (h == 0x10C8 && v == 0x10C8);
      if ((format != 0x1000 && format != 0x501) || !res) Refuse(5, 0x2600);
      if (format == 0x501 && remote.kind == Remote::RefuseColour) {
        Fail(*a, 85, now);
        Refuse(5, 0x2600);
      }
      FaxPageState p;
      p.startOffset = appended;
      p.page.activity = a->id;
      p.page.format = format;
      p.page.xres = h;
      p.page.yres = v;
      p.page.height = Be16(l + 8);
      a->pages.push_back(p);
      return {};
    }
    case 0xC5: {
      if (b[1] != 0xA0) return {};
      Activity* a = Running();
      if (!a || a->pages.empty() || a->pages.back().ended) Refuse(5, 0x2C00);
      size_t n = req.size() - 10;
      if (n == 0 || (n & 1)) Refuse(5, 0x2600);
      auto it = partitions.find(5);
      uint64_t reserved = it == partitions.end() ? 0 : it->second;
      uint64_t held = appended - drained;
      if (held + n > reserved) Refuse(11, 0x2100);
      if (remote.kind == Remote::MemoryFull && static_cast<int>(a->pages.size()) == remote.page) {
        Fail(*a, 37, now);
        Refuse(11, 0x2100);
      }
      FaxPageState& p = a->pages.back();
      // Room is taken in large steps: untouched room costs no memory, and a
      // long page is not copied again each time its buffer fills.
      Bytes& bytes = p.page.bytes;
      FirstRoom(bytes);
      if (bytes.capacity() - bytes.size() < n)
        bytes.reserve(std::max({bytes.size() + n, 2 * bytes.capacity(), kPageRoomStep}));
      bytes.insert(bytes.end(), req.begin() + 10, req.end());
      appended += n;
      uint8_t flags = b[6];
      if (flags & 0x08) {
        p.ended = true;
        p.endOffset = appended;
      }
      if ((flags & 0x1C) == 0x1C) a->jobEnded = true;
      return {};
    }
    case 0xF4: {
      Activity* a = FindActivity(Be16(b + 3));
      if (!a) Refuse(11, 0x1400);
      Bytes f(5, 0);
      Put16(f.data(), a->state);
      Put16(f.data() + 2, static_cast<uint32_t>(a->pagesTaken));
      return Fixed(6, f);
    }
    case 0xF9: {
      uint16_t alloc = Be16(b + 7);
      Activity* a = FindActivity(Be16(b + 3));
      Bytes recs;
      if (a && alloc >= 6 + 416) {
        Bytes r(416, 0);
        Put16(r.data(), static_cast<uint32_t>(a->id));
        std::copy(a->dial.begin(), a->dial.end(), r.begin() + 3);
        std::copy(a->connection.begin(), a->connection.end(), r.begin() + 131);
        uint32_t usage = ((a->ended ? a->endTick : now) - a->startTick) / 1000;
        Put16(r.data() + 234, std::min<uint32_t>(usage, 0xFFFF));
        memcpy(r.data() + 236, a->start.data(), std::min<size_t>(10, a->start.size()));
        Put32(r.data() + 246, static_cast<uint32_t>(a->pagesTaken));
        r[250] = a->ended ? 1 : 0;
        Put16(r.data() + 251, a->result);
        recs = r;
      }
      return ListReply(0, recs);
    }
    case 0xF8: {
      uint16_t alloc = Be16(b + 7);
      size_t room = alloc >= 6 ? (alloc - 6) / 4 : 0;
      Bytes recs;
      for (auto it = activities.rbegin(); it != activities.rend() && recs.size() / 4 < room; ++it) {
        uint8_t r[4] = {};
        Put16(r, static_cast<uint32_t>(it->id));
        recs.insert(recs.end(), r, r + 4);
      }
      return ListReply(0, recs);
    }
    case 0xEF: {
      int id = Be16(b + 3);
      Activity* a = id ? FindActivity(id) : Running();
      if (!a || a->ended) Refuse(5, 0x2C81);
      // What it held of the send memory is dropped with it.
      Fail(*a, 995, now);
      return {};
    }
    case 0xFE: {
      if (b[1] == 0x21) return Fixed(76);
      Bytes f(37, 0);
      f[7] = static_cast<uint8_t>(country);
      return Fixed(38, f);
    }
  }
  return {};
}

Bytes CommandFace::State::Run(const Bytes& req, const CommandShape& shape, bool* busy, uint32_t now) {
  const uint8_t op = req[0];
  const uint8_t lun = req[1];
  const uint8_t* l = req.data() + 10;
  switch (op) {
    case 0xCF: {
      int part = l[0];
      uint32_t size = Be32(l + 2);
      if (part < 1 || part > 15) Refuse(5, 0x2600);
      if (part == 5 && size == 0 && appended != drained) return {};  // an activity holds data
      uint64_t others = 0;
      for (auto& [k, v] : partitions)
        if (k != part) others += v;
      if (size > memory || others + size > memory) Refuse(11, 0x2100);
      if (size == 0)
        partitions.erase(part);
      else
        partitions[part] = size;
      return {};
    }
    case 0xFD: {
      int part = req[3];
      auto it = partitions.find(part);
      uint32_t size = it == partitions.end() ? 0 : it->second;
      uint32_t held = std::min(size, Held(part));
      Bytes f(19, 0);
      Put32(f.data(), size);
      Put32(f.data() + 4, size - held);
      int pages = 0;
      if (part == 5)
        for (Activity& a : activities)
          for (FaxPageState& p : a.pages) pages += p.page.activity > 0 ? 1 : 0;
      if (part == 1) pages = scanState == 1 ? 1 : 0;
      f[8] = static_cast<uint8_t>(std::min(pages, 255));
      return Fixed(20, f);
    }
    case 0xEB:
      if (!ValidClock(l)) Refuse(5, 0x2600);
      clock.assign(reinterpret_cast<const char*>(l), 14);
      return {};
    case 0xEE:
      if (Be16(l) != 1) Refuse(5, 0x2600);
      return {};
    case 0xF3:
    case 0xDB:
    case 0xDD:
    case 0xDE:
    case 0xD4:
      if (op == 0xD4 && lun != 0x20) return Bytes{0, 0, 0, 0};
      return Scanner(req, op, busy, now);
    case 0xEF:
      if (lun == 0x20) return Scanner(req, op, busy, now);
      if (lun == 0xA0) return Fax(req, op, now);
      return {};
    case 0xC7:
    case 0xD6:
    case 0xE2:
    case 0xC3:
    case 0xC5:
    case 0xF4:
    case 0xF9:
    case 0xF8:
    case 0xFE:
      return Fax(req, op, now);
    case 0xFC: {
      int sub = req[6];
      if (sub < 1 || sub > 7) Refuse(5, 0x2400);
      if (sub == 5) {
        size_t n = std::min<size_t>(Be16(req.data() + 4), req.size() - 10);
        queues[req[3]].assign(req.begin() + 10, req.begin() + 10 + static_cast<long>(n));
      }
      if (sub == 4) {
        const Bytes& q = queues[req[3]];
        size_t room = Be16(req.data() + 7) >= 10 ? Be16(req.data() + 7) - 10u : 0;
        size_t n = std::min(room, q.size());
        Bytes r(10, 0);
        Put16(r.data() + 2, static_cast<uint32_t>(n));
        r[9] = static_cast<uint8_t>(-Sum(r.data(), 9));
        r.insert(r.end(), q.begin(), q.begin() + static_cast<long>(n));
        return r;
      }
      return {};
    }
    case 0xE6: {
      size_t n = std::min<size_t>(Be16(req.data() + 3), req.size() - 10);
      systemData.assign(req.begin() + 10, req.begin() + 10 + static_cast<long>(n));
      return {};
    }
    case 0xE7: {
      size_t room = Be16(req.data() + 7) >= 6 ? Be16(req.data() + 7) - 6u : 0;
      size_t n = std::min(room, systemData.size());
      Bytes r(6, 0);
      Put16(r.data() + 4, static_cast<uint32_t>(n));
      r.insert(r.end(), systemData.begin(), systemData.begin() + static_cast<long>(n));
      return r;
    }
  }
  // Every other command: its reply form with neutral values.
  switch (shape.form) {
    case Form::R:
      return Fixed(Be16(req.data() + 7));
    case Form::L:
      return ListReply(0, {});
    case Form::DRead:
      return Bytes{0, 0, 0, 0};
    default:
      return {};
  }
}

CommandFace::CommandFace(Model model, FaceHooks hooks) : s_(std::make_unique<State>(model, std::move(hooks))) {}
CommandFace::~CommandFace() = default;

Reply CommandFace::Handle(const Exchange& ex, bool inPlace) {
  State& s = *s_;
  Reply out;
  std::vector<EventBytes> events, faxEvents;
  bool unplug = false;
  {
    std::lock_guard<std::mutex> g(s.mu);
    // Print data is never a command.
    if (ex.iface == kPrinter) return out;
    const Bytes& req = ex.request;
    uint32_t now = GetTickCount();
    s.AdvanceFax(now);
    s.requestPid = ex.pid;
    s.EndAbandonedJobs(true, ex.pid, now);
    CommandRecord rec;
    rec.pid = ex.pid;
    rec.iface = ex.iface;
    rec.received.assign(req.begin(), req.begin() + static_cast<long>(std::min(req.size(), kRecordedBytes)));
    rec.length = static_cast<uint32_t>(req.size());
    uint8_t op = req.empty() ? 0 : req[0];
    uint8_t lun = req.size() > 1 ? req[1] : 0;
    rec.opcode = op;
    rec.lun = lun;
    int lunNumber = (lun >> 5) & 7;

    // The first fault of the script that names this opcode, or any.
    ScriptedFault fault{ScriptedFault::Busy};
    bool haveFault = false;
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
      if (it->WritePhase() || (it->op >= 0 && it->op != op) || req.empty()) continue;
      fault = *it;
      haveFault = true;
      if (--it->count <= 0) s.faults.erase(it);
      break;
    }
    uint8_t w0 = 0x06, w1 = 0x06;
    Bytes reply;
    State::PageStretch tail;  // page data the reply carries after `reply`
    s.imageTail = {};
    if (haveFault && fault.kind == ScriptedFault::FailRead) {
      out.fail = true;
    } else if (haveFault && fault.kind == ScriptedFault::Silent) {
      out.silent = true;
    } else if (haveFault && fault.kind == ScriptedFault::Busy) {
      w0 = w1 = 0x14;
    } else if (haveFault && fault.kind == ScriptedFault::Refuse) {
      s.sense[lunNumber] = fault.sense;
      w0 = w1 = 0x15;
    } else {
      try {
        const CommandShape* shape = req.size() >= 10 ? FindShape(op) : nullptr;
        if (req.size() < 10) Refuse(5, 0x2400);
        if (!shape) Refuse(5, 0x2000);
        if (op != 0xFF) s.sense[lunNumber] = Sense{};
        if (req[9] != 0) Refuse(5, 0x2400);
        for (int i = 2; i <= 6; ++i)
          if (req[i] && !(shape->usedBytes & B(i))) Refuse(5, 0x2400);
        if (std::find(shape->luns.begin(), shape->luns.end(), lun) == shape->luns.end()) Refuse(5, 0x2500);
        uint16_t length = Be16(req.data() + 7);
        size_t following = req.size() - 10;
        bool isRead = shape->form == Form::R || shape->form == Form::L || shape->form == Form::DRead ||
                      (shape->form == Form::Queue && req[6] == 4);
        if (isRead) {
          if (following) Refuse(5, 0x1A00);
          int fixed = shape->size;
          if (op == 0xF1 && req[2] == 1) fixed = 16;
          if (op == 0xD9 && req[2] == 1) fixed = 14;
          if (op == 0xFE && lun == 0x21) fixed = 76;
          if (shape->form == Form::R && length != fixed) Refuse(5, 0x2400);
          if (shape->form != Form::R && length < (shape->form == Form::Queue ? 10 : shape->form == Form::L ? 6 : 4))
            Refuse(5, 0x2400);
        } else {
          if (following != length) Refuse(5, 0x1A00);
          if (shape->form == Form::W && length != shape->size) Refuse(5, 0x2400);
          if (shape->form == Form::W0 && length != 0) Refuse(5, 0x2400);
          if ((shape->form == Form::W || op == 0xE6) && length && Sum(req.data() + 10, length) != 0) Refuse(5, 0x2690);
        }
        if (op == 0xFF) {
          Sense& k = s.sense[lunNumber];
          Bytes f(15, 0);
          f[0] = 0xF0;
          f[2] = k.key;
          Put32(f.data() + 3, k.info);
          f[7] = 8;
          f[12] = k.asc;
          f[13] = k.ascq;
          reply = State::Fixed(16, f);
          k = Sense{};
        } else {
          bool busy = false;
          reply = s.Run(req, *shape, &busy, now);
          tail = std::exchange(s.imageTail, {});
          if (busy) {
            w0 = w1 = 0x14;
            reply.clear();
            tail = {};
          }
        }
      } catch (const Refusal& r) {
        s.sense[lunNumber] = r.sense;
        w0 = w1 = 0x15;
        reply.clear();
        tail = {};
        s.imageTail = {};
      }
    }
    // A reply that a fault changes, or that is wanted whole, takes its page
    // data in; room for the two answer bytes too.
    if (tail.n && (haveFault || !inPlace)) {
      reply.reserve(2 + reply.size() + tail.n);
      reply.insert(reply.end(), tail.data, tail.data + tail.n);
      tail = {};
    }
    // The record keeps the reply as it leaves (before it becomes the answer).
    bool recorded = false;
    auto recordReply = [&rec, &recorded, &tail](const Bytes& reply) {
      rec.replyLength = static_cast<uint32_t>(reply.size() + tail.n);
      rec.replied.assign(reply.begin(), reply.begin() + static_cast<long>(std::min(reply.size(), kRecordedReplyBytes)));
      if (tail.n && rec.replied.size() < kRecordedReplyBytes) {
        const size_t more = std::min(tail.n, kRecordedReplyBytes - rec.replied.size());
        rec.replied.insert(rec.replied.end(), tail.data, tail.data + more);
      }
      recorded = true;
    };
    if (!out.fail && !out.silent) {
      if (haveFault && fault.kind == ScriptedFault::Word) {
        w0 = fault.w0;
        w1 = fault.w1;
      }
      if (haveFault && fault.kind == ScriptedFault::Attention) w1 |= 0x80;
      if (haveFault && fault.kind == ScriptedFault::Checksum && !reply.empty()) reply.back() ^= 0xFF;
      recordReply(reply);
      if (reply.capacity() >= reply.size() + 2) {
        // The reply made room for the answer bytes: it becomes the answer
        // without a copy to another buffer.
        reply.insert(reply.begin(), {w0, w1});
        out.bytes.swap(reply);
      } else {
        out.bytes = {w0, w1};
        out.bytes.insert(out.bytes.end(), reply.begin(), reply.end());
      }
      if (haveFault && fault.kind == ScriptedFault::Short)
        out.bytes.resize(out.bytes.size() > fault.bytes ? out.bytes.size() - fault.bytes : 0);
      if (haveFault && fault.kind == ScriptedFault::Long) out.bytes.resize(out.bytes.size() + fault.bytes, 0);
      if (tail.n) {
        out.tail = tail.data;
        out.tailSize = tail.n;
        out.keep = std::move(tail.keep);
        tail = {};
      }
    }
    // A long answer (a page drawn) counts from when it is done.
    s.Asked(ex.pid, GetTickCount());
    rec.response = static_cast<uint16_t>(w0 | w1 << 8);
    if (!recorded) recordReply(reply);
    if (!s.logPath.empty()) {
      if (FILE* f = fopen(s.logPath.c_str(), "a")) {
        fprintf(f, "pid %d iface %d op %02x lun %02x received %zu response %02x%02x reply %u\n", rec.pid, rec.iface,
                rec.opcode, rec.lun, static_cast<size_t>(rec.length), w0, w1, rec.replyLength);
        fclose(f);
      }
    }
    if (s.records.size() < kMaxRecords) s.records.push_back(std::move(rec));
    events.swap(s.events);
    faxEvents.swap(s.faxEvents);
    (void)unplug;
  }
  for (const EventBytes& e : events)
    if (s.hooks.inject) s.hooks.inject(e);
  for (const EventBytes& e : faxEvents)
    if (s.hooks.injectFax) s.hooks.injectFax(e);
  return out;
}

bool CommandFace::Tick() {
  State& s = *s_;
  std::vector<EventBytes> faxEvents;
  bool running;
  {
    std::lock_guard<std::mutex> g(s.mu);
    uint32_t now = GetTickCount();
    s.AdvanceFax(now);
    s.EndAbandonedJobs(false, 0, now);
    faxEvents.swap(s.faxEvents);
    running = s.Running() != nullptr;
  }
  for (const EventBytes& e : faxEvents)
    if (s.hooks.injectFax) s.hooks.injectFax(e);
  return running;
}

std::vector<FaxActivity> CommandFace::FaxActivities() const {
  std::unique_lock<std::mutex> g(s_->mu);
  s_->WaitKept(g);
  std::vector<FaxActivity> out;
  for (const Activity& a : s_->activities) {
    FaxActivity f;
    f.id = a.id;
    f.dial = State::Text(a.dial);
    f.connection = State::Text(a.connection);
    f.docType = a.docType;
    f.colour = a.colour;
    f.docValue = a.docValue;
    f.state = a.state;
    f.result = a.result;
    f.ended = a.ended;
    for (const FaxPage& p : s_->faxPages)
      if (p.activity == a.id) f.pages.push_back(p);
    if (a.file) f.file = a.file->Path();
    out.push_back(std::move(f));
  }
  return out;
}

bool CommandFace::WriteFault(int iface, const uint8_t* data, size_t size, Fault* out) {
  State& s = *s_;
  if (iface == kPrinter || size == 0) return false;
  bool unplug = false;
  bool have = false;
  {
    std::lock_guard<std::mutex> g(s.mu);
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
      if (!it->WritePhase() || (it->op >= 0 && it->op != data[0])) continue;
      if (it->kind == ScriptedFault::Unplug) {
        // The N-th next command of the opcode.
        if (--it->count > 0) break;
        s.faults.erase(it);
        out->kind = FaultKind::UnplugOnWrite;
        have = unplug = true;
        break;
      }
      out->kind = it->kind == ScriptedFault::SilentWrite  ? FaultKind::SilentWrite
                  : it->kind == ScriptedFault::ShortWrite ? FaultKind::ShortWrite
                                                          : FaultKind::FailWrite;
      out->count =
          it->kind == ScriptedFault::ShortWrite ? static_cast<uint32_t>(size > it->bytes ? size - it->bytes : 0) : 0;
      if (--it->count <= 0) s.faults.erase(it);
      have = true;
      break;
    }
  }
  (void)unplug;
  return have;
}

void CommandFace::ExchangeStarted(const void* link) {
  std::lock_guard<std::mutex> g(s_->mu);
  for (const void* other : s_->open)
    if (other != link) {
      ++s_->overlaps;
      break;
    }
  s_->open.insert(link);
}

void CommandFace::ExchangeEnded(const void* link) {
  std::lock_guard<std::mutex> g(s_->mu);
  s_->open.erase(link);
}

int CommandFace::OverlappingExchanges() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->overlaps;
}

std::vector<CommandRecord> CommandFace::Commands() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->records;
}

std::vector<FaxPage> CommandFace::FaxPages() const {
  std::unique_lock<std::mutex> g(s_->mu);
  s_->WaitKept(g);
  return s_->faxPages;
}

void CommandFace::SetScanImage(ScanImage image) {
  std::lock_guard<std::mutex> g(s_->mu);
  s_->image = std::make_shared<const ScanImage>(std::move(image));
  s_->renderedValid = false;
}

void CommandFace::SetLog(const std::string& path) {
  std::lock_guard<std::mutex> g(s_->mu);
  s_->logPath = path;
}

// ---- The device script ----

namespace {

bool ParseNumber(const std::string& t, bool hex, uint64_t max, uint64_t* out) {
  std::string s = t;
  if (hex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
  if (s.empty() || s.size() > 16) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (v > max) return false;
  }
  *out = v;
  return true;
}

}  // namespace

bool CommandFace::State::RunLine(const std::string& line, std::string* error, std::vector<EventBytes>* now,
                                 bool* unplug, std::vector<Fault>* usb) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string w; in >> w;) t.push_back(w);
  if (t.empty() || t[0][0] == '#') return true;
  auto bad = [&](const char* why) {
    if (error) *error = "bad script line \"" + line + "\": " + why;
    return false;
  };
  auto dec = [&](size_t i, uint64_t max, uint64_t* v) { return i < t.size() && ParseNumber(t[i], false, max, v); };
  auto hex = [&](size_t i, uint64_t max, uint64_t* v) { return i < t.size() && ParseNumber(t[i], true, max, v); };
  auto opAt = [&](size_t i, int* op) {
    if (i >= t.size()) return false;
    if (t[i] == "any") {
      *op = -1;
      return true;
    }
    uint64_t v;
    if (!hex(i, 0xFF, &v)) return false;
    *op = static_cast<int>(v);
    return true;
  };
  // An optional count at index i, the last word of the line.
  auto countAt = [&](size_t i, int* n) {
    *n = 1;
    if (i == t.size()) return true;
    uint64_t v;
    if (i + 1 != t.size() || !dec(i, 1000000, &v) || v == 0) return false;
    *n = static_cast<int>(v);
    return true;
  };
  const std::string& w = t[0];
  ScriptedFault f{ScriptedFault::Busy};
  uint64_t v = 0;
  static const std::map<std::string, ScriptedFault::Kind> kSimple = {{"busy", ScriptedFault::Busy},
                                                                     {"attention", ScriptedFault::Attention},
                                                                     {"checksum", ScriptedFault::Checksum},
                                                                     {"silent", ScriptedFault::Silent},
                                                                     {"silentwrite", ScriptedFault::SilentWrite},
                                                                     {"failwrite", ScriptedFault::FailWrite},
                                                                     {"failread", ScriptedFault::FailRead}};
  static const std::map<std::string, ScriptedFault::Kind> kSized = {
      {"short", ScriptedFault::Short}, {"long", ScriptedFault::Long}, {"shortwrite", ScriptedFault::ShortWrite}};
  if (auto it = kSimple.find(w); it != kSimple.end()) {
    f.kind = it->second;
    if (!opAt(1, &f.op) || !countAt(2, &f.count)) return bad("expected OP [N]");
    faults.push_back(f);
    return true;
  }
  if (auto it = kSized.find(w); it != kSized.end()) {
    f.kind = it->second;
    if (!opAt(1, &f.op) || !dec(2, 1u << 24, &v) || !countAt(3, &f.count)) return bad("expected OP BYTES [N]");
    f.bytes = static_cast<uint32_t>(v);
    faults.push_back(f);
    return true;
  }
  if (w == "refuse") {
    f.kind = ScriptedFault::Refuse;
    uint64_t key, asc, ascq;
    if (!opAt(1, &f.op) || !hex(2, 0xFF, &key) || !hex(3, 0xFF, &asc) || !hex(4, 0xFF, &ascq))
      return bad("expected OP KEY ASC ASCQ [INFO] [N]");
    f.sense = Sense{static_cast<uint8_t>(key), static_cast<uint8_t>(asc), static_cast<uint8_t>(ascq), 0};
    if (t.size() > 5) {
      if (!dec(5, 0xFFFFFFFFu, &v)) return bad("bad INFO");
      f.sense.info = static_cast<uint32_t>(v);
    }
    if (!countAt(t.size() > 6 ? 6 : t.size(), &f.count) || t.size() > 7) return bad("bad N");
    faults.push_back(f);
    return true;
  }
  if (w == "word") {
    f.kind = ScriptedFault::Word;
    if (!opAt(1, &f.op) || !hex(2, 0xFFFF, &v) || t[2].size() < 4 || !countAt(3, &f.count))
      return bad("expected OP B0B1 [N]");
    f.w0 = static_cast<uint8_t>(v >> 8);
    f.w1 = static_cast<uint8_t>(v);
    faults.push_back(f);
    return true;
  }
  if (w == "print-fault") {
    // A write fault aimed at the printer interface's write that carries a
    // byte of the job's stream: short, fail, silent or unplug.
    static const std::pair<const char*, FaultKind> kKinds[] = {{"short", FaultKind::ShortWrite},
                                                               {"fail", FaultKind::FailWrite},
                                                               {"silent", FaultKind::SilentWrite},
                                                               {"unplug", FaultKind::UnplugOnWrite}};
    if (t.size() != 3) return bad("expected short|fail|silent|unplug BYTE");
    const FaultKind* kind = nullptr;
    for (const auto& k : kKinds)
      if (t[1] == k.first) kind = &k.second;
    char* end = nullptr;
    errno = 0;
    unsigned long long at = strtoull(t[2].c_str(), &end, 10);
    if (!kind || t[2].empty() || *end || errno || t[2][0] == '-') return bad("expected short|fail|silent|unplug BYTE");
    Fault f{*kind, 0};
    f.printByte = static_cast<int64_t>(std::min<unsigned long long>(at, INT64_MAX));
    usb->push_back(f);
    return true;
  }
  if (w == "fail-id") {
    int n;
    if (!countAt(1, &n)) return bad("expected [N]");
    for (int i = 0; i < n; ++i) usb->push_back(Fault{FaultKind::FailDeviceId, 0});
    return true;
  }
  if (w == "short-id") {
    int n;
    if (!dec(1, 128, &v) || !countAt(2, &n)) return bad("expected BYTES [N]");
    for (int i = 0; i < n; ++i) usb->push_back(Fault{FaultKind::ShortDeviceId, static_cast<uint32_t>(v)});
    return true;
  }
  if (w == "unplug") {
    if (t.size() == 1) {
      *unplug = true;
      return true;
    }
    f.kind = ScriptedFault::Unplug;
    if (!opAt(1, &f.op) || !countAt(2, &f.count)) return bad("expected [OP [N]]");
    faults.push_back(f);
    return true;
  }
  if (w == "event") {
    EventBytes e{};
    if (t.size() >= 2 && (t[1] == "button" || t[1] == "status" || t[1] == "clock")) {
      int n;
      if (!countAt(2, &n) || n > 64) return bad("expected button|status|clock [N]");
      if (t[1] == "button") e[7] = 0x10;
      if (t[1] == "status") e[6] = 0x08;
      if (t[1] == "clock") e[5] = 0x08;
      for (int i = 0; i < n; ++i) now->push_back(e);
      return true;
    }
    std::string h = t.size() == 2 ? t[1] : "";
    if (h.size() > 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) h = h.substr(2);
    if (h.size() != 32) return bad("expected 16 event bytes in hexadecimal");
    for (int i = 0; i < 16; ++i) {
      if (!ParseNumber(h.substr(2 * i, 2), true, 0xFF, &v)) return bad("expected 16 event bytes in hexadecimal");
      e[i] = static_cast<uint8_t>(v);
    }
    now->push_back(e);
    return true;
  }
  if (w == "memory") {
    if (t.size() != 2 || !dec(1, 1u << 30, &v)) return bad("expected BYTES");
    memory = static_cast<uint32_t>(v);
    return true;
  }
  if (w == "feeder-sheets") {
    if (t.size() != 2 || !dec(1, 1000, &v)) return bad("expected N");
    feederSheets = static_cast<int>(v);
    sheetNumber = 0;
    jammed = tooLongShown = false;
    StatusEvent();
    return true;
  }
  if (w == "door") {
    if (t.size() != 2 || (t[1] != "open" && t[1] != "closed")) return bad("expected open|closed");
    doorOpen = t[1] == "open";
    StatusEvent();
    return true;
  }
  if (w == "jam") {
    if (t.size() < 2 || t.size() > 3 || !dec(1, 1000, &v) || v == 0) return bad("expected PAGE [LINES]");
    jamIn = static_cast<int>(v);
    jamLines = -1;
    if (t.size() == 3) {
      if (!dec(2, 1000000, &v)) return bad("bad LINES");
      jamLines = static_cast<int>(v);
    }
    return true;
  }
  if (w == "too-long") {
    if (t.size() != 2 || !dec(1, 1000, &v) || v == 0) return bad("expected PAGE");
    tooLongIn = static_cast<int>(v);
    return true;
  }
  if (w == "scan-speed") {
    if (t.size() == 2 && t[1] == "max") {
      scanSpeed = 0;
      return true;
    }
    if (t.size() != 2 || !dec(1, 1000000, &v) || v == 0) return bad("expected LINES|max");
    scanSpeed = static_cast<int>(v);
    return true;
  }
  if (w == "eject" || w == "no-data" || w == "gap") {
    if (t.size() != 2 || !dec(1, 3600000, &v)) return bad("expected MS");
    (w == "eject" ? ejectMs : w == "no-data" ? noDataMs : gapMs) = static_cast<uint32_t>(v);
    return true;
  }
  if (w == "job-timeout") {
    if (t.size() != 2 || !dec(1, 3600000, &v)) return bad("expected MS");
    jobTimeoutMs = static_cast<uint32_t>(v);
    return true;
  }
  if (w == "empty-last") {
    if (t.size() != 1) return bad("takes nothing");
    emptyLast = true;
    return true;
  }
  if (w == "fax-country") {
    if (t.size() != 2 || !dec(1, 255, &v)) return bad("expected CODE");
    country = static_cast<int>(v);
    return true;
  }
  if (w == "fax-speed") {
    if (t.size() == 2 && t[1] == "max") {
      faxSpeed = 0;
      return true;
    }
    if (t.size() != 2 || !dec(1, 100000000, &v) || v == 0) return bad("expected BITS|max");
    faxSpeed = static_cast<uint32_t>(v);
    return true;
  }
  if (w == "fax-remote") {
    static const std::map<std::string, Remote::Kind> kPlain = {{"answer", Remote::Answer},
                                                               {"busy", Remote::Busy},
                                                               {"no-answer", Remote::NoAnswer},
                                                               {"not-fax", Remote::NotFax},
                                                               {"no-dial-tone", Remote::NoDialTone},
                                                               {"line-in-use", Remote::LineInUse},
                                                               {"stall", Remote::Stall},
                                                               {"refuse-colour", Remote::RefuseColour}};
    static const std::map<std::string, Remote::Kind> kOfPage = {
        {"lose-line", Remote::LoseLine}, {"memory-full", Remote::MemoryFull}, {"clear", Remote::Clear}};
    Remote r;
    if (t.size() == 2 && kPlain.count(t[1])) {
      r.kind = kPlain.at(t[1]);
    } else if (t.size() == 3 && kOfPage.count(t[1]) && dec(2, 65535, &v) && v > 0) {
      r.kind = kOfPage.at(t[1]);
      r.page = static_cast<int>(v);
    } else {
      return bad(
          "expected answer|busy|no-answer|not-fax|no-dial-tone|line-in-use|stall|refuse-colour, "
          "or lose-line|memory-full|clear PAGE");
    }
    // The line runs up to now with the remote it had.
    AdvanceFax(GetTickCount());
    remote = r;
    return true;
  }
  if (w == "fax-decode") {
    if (t.size() != 2 || (t[1] != "on" && t[1] != "off")) return bad("expected on|off");
    faxDecode = t[1] == "on";
    return true;
  }
  if (w == "fax-out") {
    if (t.size() < 2) return bad("expected DIR");
    std::string dir = line.substr(line.find("fax-out") + 7);
    dir.erase(0, dir.find_first_not_of(" \t"));
    dir.erase(dir.find_last_not_of(" \t") + 1);
    faxOut = dir;
    return true;
  }
  if (w == "fax-report") {
    if (t.size() != 2 || (t[1] != "on" && t[1] != "off")) return bad("expected on|off");
    reportPages = t[1] == "on";
    return true;
  }
  return bad("unknown word");
}

bool CommandFace::RunScript(const std::string& text, std::string* error) {
  std::vector<EventBytes> events, faxEvents;
  std::vector<Fault> usb;
  bool unplug = false;
  bool ok = true;
  {
    std::lock_guard<std::mutex> g(s_->mu);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && ok;) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ok = s_->RunLine(line, error, &events, &unplug, &usb);
    }
    events.insert(events.begin(), s_->events.begin(), s_->events.end());
    s_->events.clear();
    faxEvents.swap(s_->faxEvents);
  }
  for (const EventBytes& e : faxEvents)
    if (s_->hooks.injectFax) s_->hooks.injectFax(e);
  for (const Fault& f : usb)
    if (s_->hooks.usbFault) s_->hooks.usbFault(f);
  for (const EventBytes& e : events)
    if (s_->hooks.inject) s_->hooks.inject(e);
  if (unplug && s_->hooks.unplug) s_->hooks.unplug();
  return ok;
}

}  // namespace devsim
