// The link between the USB class driver of the layer (usbio, in every process
// that opens a device path) and the simulated device (devsim): a stream
// socket per open device, carrying frames of a fixed header and a payload.
// Both ends run on one machine, so numbers travel in host order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace usbio {

enum class Frame : uint32_t {
  Hello = 1,    // payload: the device name opened; answered by Done
  Write = 2,    // payload: bytes to send
  Read = 3,     // arg: room of the read
  Ioctl = 4,    // arg: control code, arg2: output room, payload: input
  Cancel = 5,   // arg: id of the request to drop
  Done = 6,     // id: request answered, status: Win32 error, arg: bytes, payload: data
  Control = 7,  // arg: ControlCode, payload: its data (remote control of the device)
};

// Remote control requests, answered by Done.
enum class ControlCode : uint32_t {
  InjectEvent = 1,  // payload: 16 event bytes
  Unplug = 2,
};

struct FrameHeader {
  uint32_t type;
  uint32_t id;
  uint32_t status;
  uint32_t arg;
  uint32_t arg2;
  uint32_t length;
};
static_assert(sizeof(FrameHeader) == 24);

// Largest payload a frame may carry; a longer one ends the link.
constexpr uint32_t kMaxPayload = 4u << 20;

// Writes a whole frame; false when the link is gone.
bool SendFrame(int fd, const FrameHeader& h, const void* payload);
// The same with a payload in two pieces: `headLen` bytes at `head`, then the
// rest of h.length at `tail`.
bool SendFrame(int fd, const FrameHeader& h, const void* head, uint32_t headLen, const void* tail);
// Reads a whole frame; false at the end of the link or on a bad frame.
bool RecvFrame(int fd, FrameHeader* h, std::vector<uint8_t>* payload);

// A payload buffer that a reading loop keeps from frame to frame: it grows
// to the largest payload seen and is never cleared, so a frame costs neither
// an allocation nor zeroing of its bytes.
class FrameBuffer {
 public:
  const uint8_t* data() const { return data_.get(); }
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }
  // Holds `n` bytes of unspecified contents; false when memory runs out.
  bool Resize(size_t n);
  // Gives the memory back when it holds more than `keep` bytes.
  void Trim(size_t keep);

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0, capacity_ = 0;
};
bool RecvFrame(int fd, FrameHeader* h, FrameBuffer* payload);

// Bytes a link's reader has received and not yet handed on. A receive takes
// as much as the socket holds, so a frame that arrived whole costs one system
// call however its header and payload were sent, and a frame received
// together with the next leaves that one here for the next read. One thread
// at a time uses it.
class FrameInput {
 public:
  // The frame at the front: 1 with its header and payload (valid until the
  // next Fill or Drop), 0 when more bytes are needed, -1 for a frame longer
  // than any frame may be or one that memory cannot hold.
  int Next(FrameHeader* h, const uint8_t** payload);
  // Removes the frame that Next gave.
  void Drop();
  // Some bytes of a frame are held, not all of it.
  bool Partial() const { return end_ > start_; }
  // Bytes still to come of a frame whose header is held (0 without one).
  size_t Missing() const;
  // One receive into the room after the bytes held: as recv. With
  // MSG_WAITALL it asks for just the rest of a frame begun.
  ssize_t Fill(int fd, int flags);
  // Gives the memory back when nothing is held and it holds more than `keep`.
  void Trim(size_t keep);

  // A receive that may leave a frame's payload in the reader's own buffer:
  // with nothing held, one receive (as Fill) of a frame header into the
  // input, the bytes after it into `room` (at most `size`), any more into the
  // input. *placed tells how many went to room. Until KeepPlaced or TakeBack
  // only the header (when whole) is held; Header gives it.
  ssize_t FillAround(int fd, int flags, uint8_t* room, size_t size, size_t* placed);
  bool Header(FrameHeader* h) const;
  // The frame's payload is the first `used` of the `placed` bytes in room: the
  // header is dropped, and what followed the payload is held.
  void KeepPlaced(const uint8_t* room, size_t placed, size_t used);
  // The `placed` bytes in room are held after the header, as if received there.
  void TakeBack(const uint8_t* room, size_t placed);

 private:
  bool Room(size_t whole);

  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_ = 0, start_ = 0, end_ = 0, frame_ = 0;
  // After FillAround: the room's size and the bytes received beyond it.
  size_t around_ = 0, beyond_ = 0;
};

// Waits at most `ns` real nanoseconds (0: without a limit) until the socket
// has bytes to read or has ended: 1 when it has, 0 when the time ran out, -1
// when the wait failed. A reader that waits here rather than in a blocking
// receive is woken only by what it waits for: a blocking receive on a stream
// socket also wakes each time the peer takes bytes this end sent, for
// nothing.
// With `watchNs`, the thread first watches the socket for that long (within
// `ns`), looking every two microseconds, and sleeps only after: waking a
// sleeping thread costs this machine some 30 us and as much again of the
// waker's and the wakee's time (bench_cmdset's socketpair floor, two wake-ups
// a round trip, takes 60 us), more than a watch for an answer that comes
// within it, as a device's does.
int AwaitInput(int fd, uint64_t ns, uint64_t watchNs = 0);

// One pause of a watch that began its last look at `lookNs` (MonotonicNs):
// the thread yields its processor, then waits until kWatchStepNs after the
// look; false, at once, when `until` has passed. A yield that ran the peer
// for as long as a step leaves nothing to wait for.
bool WatchPause(uint64_t lookNs, uint64_t until);
uint64_t MonotonicNs();

// Watches for at most `ns` by calling look() (1: something came, 0: nothing
// yet, -1: the look failed) every kWatchStepNs: its answer, 0 when the time
// ran out. A look that is a receive costs no poll before it when the bytes
// are there.
template <typename Look>
int WatchBy(uint64_t ns, Look look) {
  const uint64_t until = MonotonicNs() + ns;
  for (;;) {
    const uint64_t at = MonotonicNs();
    if (const int r = look()) return r;
    if (!WatchPause(at, until)) return 0;
  }
}

// How long a side that expects its peer's next frame at once (a request's
// answer, the read that follows a write) watches for it before it sleeps:
// about a sleeping peer's wake-up and a command's work, so that a request
// wakes a sleeping thread once instead of at each of its four frames.
constexpr uint64_t kWatchNs = 50000;

// Socket names are abstract (no file), given as "@name".
int Listen(const std::string& name);   // -1 on failure
int Connect(const std::string& name);  // -1 on failure
// Connect, waiting at most `ns` real nanoseconds while the listener's queue
// is full; -1 on failure, with *timedOut set when the time ran out.
int ConnectWithin(const std::string& name, uint64_t ns, bool* timedOut);

}  // namespace usbio
