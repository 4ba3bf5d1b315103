// The simulated QD210 / QD250: plugs into a machine root as a USB composite
// device with its interfaces (printer, scanner, storage and, on the QD250,
// fax), answers the device ID request, keeps
// device-event requests pending until an event happens, and hands every
// request/reply exchange (the bytes an interface received since its last
// read, over whichever links, then one read) to a command handler. It runs inside a test or in the devsim program;
// any process of the root can open its device paths.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "usbio/published.h"

namespace devsim {

enum class Model { QD210, QD250 };

// USB interface numbers (MI_xx) of the device's functions, as the product's
// setup records give them: MI_00 the composite device's printer interface
// (USB printer class), MI_01 the scanner, MI_02 the storage function, MI_03
// the fax function, which only the QD250 has.
enum Interface : int { kPrinter = 0, kScanner = 1, kStorage = 2, kFax = 3 };

// Control codes of the still-image class driver that the device answers.
constexpr uint32_t kIoctlReadRegisters = 0x8000200C;  // device ID
constexpr uint32_t kIoctlWaitOnDeviceEvent = 0x80002008;
// The layer's own request of the device's class driver: the interface drops
// what it has gathered of an unfinished exchange (a soft reset).
constexpr uint32_t kIoctlSoftReset = 0x80002F00;

using EventBytes = std::array<uint8_t, 16>;

// One exchange: what the interface received since its last read, and the room of the read.
struct Exchange {
  int iface = 0;
  int pid = 0;         // the host process of the link
  uintptr_t link = 0;  // the link it came over
  std::vector<uint8_t> request;
  uint32_t readLength = 0;
};

struct Reply {
  std::vector<uint8_t> bytes;  // at most readLength of them are delivered
  bool silent = false;         // never answer the read
  bool fail = false;           // the read fails (ERROR_GEN_FAILURE)
  // A reply prepared once and answered many times: when set, it is sent in
  // place of `bytes`, straight from where it is, with no copy.
  std::shared_ptr<const std::vector<uint8_t>> prepared;
  // Bytes that follow those (at most readLength in all are delivered), sent
  // straight from where they are: `keep` holds the memory they are in.
  std::shared_ptr<const void> keep;
  const uint8_t* tail = nullptr;
  size_t tailSize = 0;
};

using CommandHandler = std::function<Reply(const Exchange&)>;

struct CommandRecord;
struct FaxPage;
struct FaxActivity;
struct ScanImage;

// Scripted faults, each used by the next operation it applies to.
enum class FaultKind {
  SilentWrite,    // a write is never answered; cancelled, its exchange is dropped
  ShortWrite,     // a write takes only `count` bytes
  FailWrite,      // a write fails (ERROR_GEN_FAILURE) and its exchange is dropped
  SilentRead,     // a read is never answered (whatever the handler says)
  FailRead,       // a read fails (ERROR_GEN_FAILURE)
  FailDeviceId,   // the device ID request fails
  ShortDeviceId,  // the device ID answer stops after `count` bytes
  UnplugOnWrite,  // the device goes away when the next write arrives
  UnplugOnRead,   // the device goes away when the next read arrives
};
struct Fault {
  FaultKind kind;
  uint32_t count = 0;
  // A write fault aimed at the printer interface: the write that carries
  // this byte of the job's stream (a short write takes the bytes before it).
  int64_t printByte = -1;
};

struct Options {
  Model model = Model::QD250;
  std::string serial;  // empty: a serial of the model and this process
  int scanIndex = 0;   // n of the scanner's alias "\\.\Usbscan<n>"
  // Where each print job's pages go: <printOut>/<serial>/job-NNNN/; empty:
  // <root>/.devsim/print.
  std::string printOut;
};

// What the device has seen, for tests.
struct Stats {
  // Each write as it arrived, the first kMaxWriteSizes of them; writes
  // counts every one.
  static constexpr size_t kMaxWriteSizes = 4096;
  std::vector<uint32_t> writeSizes;
  uint64_t writes = 0;
  int exchanges = 0;
  int deviceIdRequests = 0;
  int pendingEventWaits = 0;
  int connections = 0;        // links open now
  int accepted = 0;           // links taken since the device was made (never falls)
  int framesHeld = 0;         // frames a stalled device has held unanswered (never falls)
  uint64_t printedBytes = 0;  // bytes the printer interface took (never falls)
  int printJobs = 0;          // print jobs ended and stored (never falls)
  int printPagesStored = 0;   // whole pages stored (never falls)
};

class Device {
 public:
  explicit Device(Options options = {});
  ~Device();  // unplugs
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Publishes the device under the root (TESSALINE_ROOT) and serves it.
  bool Plug();
  // Ends every link (pending requests fail) and withdraws the device.
  void Unplug();
  bool Plugged() const;

  // The command interpreter answers every exchange unless a test installs
  // a handler of its own; SetHandler(nullptr) puts the interpreter back.
  void SetHandler(CommandHandler handler);

  // Runs lines of the device script (state and faults); false, with the
  // reason, at the first line it cannot take (the lines before it stand).
  bool RunScript(const std::string& text, std::string* error = nullptr);
  // Every command the interpreter answered, in order.
  std::vector<CommandRecord> Commands() const;
  // Each fax page as the line took it.
  std::vector<FaxPage> FaxPages() const;
  // The newest fax activities (16 at most), oldest first, with their pages.
  std::vector<FaxActivity> FaxActivities() const;
  // Requests whose first write came while another link's exchange was
  // between its write and its read.
  int OverlappingExchanges() const;
  // One line per command appended to a host file.
  void SetCommandLog(const std::string& path);
  // The bytes written to the printer interface appended to a host file (the
  // device counts them in any case); empty stops the capture.
  void SetPrintCapture(const std::string& path);
  // Scan pages show the image in place of the chart.
  void SetScanImage(const ScanImage& image);
  void ScriptFault(Fault fault);
  void ClearFaults();
  // A stalled device answers nothing, not even a new link's first frame, as
  // a devsim stopped with SIGSTOP: links are still queued, frames wait.
  void Stall(bool on);

  // Completes every pending event request with the bytes (queued for every
  // other open link, for its next wait).
  void InjectEvent(const EventBytes& bytes);
  void InjectScanButton();    // byte 7 bit 0x10
  void InjectStatusChange();  // byte 6 bit 0x08
  void InjectClockRequest();  // byte 5 bit 0x08

  Model GetModel() const;
  const std::string& ModelName() const;  // "QD210" or "QD250"
  const std::string& Serial() const;
  // The interfaces the model has, in number order.
  std::vector<int> Interfaces() const;
  bool HasInterface(int iface) const;
  // Names of an interface; empty for one the model does not have.
  std::string DevicePath(int iface) const;  // "\\?\usb#..."
  std::string InstanceId(int iface) const;  // "USB\VID_...&MI_0n\..."
  std::string ScannerAlias() const;         // "\\.\Usbscan<n>"
  // The IEEE 1284 device ID text an interface answers ("MFG:Vorel;...;MDL:QD250;...");
  // empty for the storage function, which answers none.
  std::string DeviceIdText(int iface = kPrinter) const;
  // The record the device publishes when plugged (its pid that of this process).
  usbio::PublishedDevice Record() const;
  Stats GetStats() const;

  // Waits (real time, at most timeoutMs) until the stats satisfy pred.
  bool WaitFor(const std::function<bool(const Stats&)>& pred, int timeoutMs = 5000) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The 128-byte answer of the device ID request for a text.
std::vector<uint8_t> DeviceIdAnswer(const std::string& text);

// Control of a device served by another process of the root, through any of
// its device names. False when no such device answers.
bool RemoteInjectEvent(const std::string& deviceName, const EventBytes& bytes);
bool RemoteUnplug(const std::string& deviceName);
// Runs device-script lines on that device; false when it did not take them.
bool RemoteScript(const std::string& deviceName, const std::string& text);

}  // namespace devsim
