// One command round trip through the whole host stack in this process
// (scancmd, scantrans, the layer's USB device file, devsim's link) against
// the physical floor: a socketpair whose other end is a thread that reads the
// same request bytes and writes the same reply bytes. devsim answers from a
// prepared reply (its handler hook), so only the host side is measured.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "orbex.h"

extern "C" {
WORD WINAPI OrbexInitialize(void);
WORD WINAPI OrbexOpen(LPCSTR portName, WORD* deviceType, LPSTR modelName, ORBEX_HANDLE* handle, DWORD* flag);
WORD WINAPI OrbexClose(ORBEX_HANDLE handle);
WORD WINAPI OrbexGetScannerStatus(ORBEX_HANDLE h, BYTE* state, BYTE* feeder, WORD* pages, BYTE* unit, WORD* sheets);
WORD WINAPI OrbexRequestImageData(ORBEX_HANDLE h, BYTE lun, BYTE* buffer, WORD size, BYTE* status, WORD* length,
                                  WORD block);
}

namespace {

// A reply of 14 bytes, zero after the first two.
std::vector<uint8_t> StatusReply() {
  std::vector<uint8_t> r(14, 0);
  r[0] = r[1] = 0x06;
  return r;
}

// The payload size stands in bytes 4 and 5, high byte first: 49152 is 0xC000, so they are 0xC0 and
// 0x00 and the whole reply has 49158 bytes. Two bytes carry at most 65535.
std::vector<uint8_t> ImageReply(size_t n) {
  std::vector<uint8_t> r(2 + 4 + n, 0x5A);
  r[0] = r[1] = 0x06;
  r[2] = 0;
  r[3] = 0;
  r[4] = static_cast<uint8_t>(n >> 8);
  r[5] = static_cast<uint8_t>(n);
  return r;
}

// The simulated device and one open handle, shared by the benchmarks. When a step fails, ok stays
// false and they report an error instead of running.
struct Stack {
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "BENCH1", 0}};
  ORBEX_HANDLE h = nullptr;
  bool ok = false;
  Stack() {
    // Both replies are built once and shared by the handler, which hands out a pointer for each
    // exchange, so building the bytes isn't measured.
    auto status = std::make_shared<const std::vector<uint8_t>>(StatusReply());
    auto image = std::make_shared<const std::vector<uint8_t>>(ImageReply(49152));
    // Set before Plug, so the exchanges of OrbexOpen get prepared replies as well. Anything but an
    // image request, an empty request included, gets the status reply.
    dev.SetHandler([status, image](const devsim::Exchange& ex) {
      devsim::Reply r;
      r.prepared = !ex.request.empty() && ex.request[0] == OCMD_REQUEST_IMAGE_DATA ? image : status;
      return r;
    });
    if (!dev.Plug() || OrbexInitialize() != 0) return;
    WORD type;
    DWORD flag;
    char model[128] = "NS-RK5";
    ok = OrbexOpen("\\\\.\\Usbscan0", &type, model, &h, &flag) == 0;
  }
};

// Made on first use and not as a global, because the transport needs the root and device list that
// main sets up first.
Stack& TheStack() {
  static Stack s;
  return s;
}

void BM_OrbexStatus(benchmark::State& state) {
  Stack& s = TheStack();
  if (!s.ok) return state.SkipWithError("the stack did not open");
  for (auto _ : state) {
    BYTE st;
    // Only the state is wanted; the other outputs are passed as null.
    if (OrbexGetScannerStatus(s.h, &st, nullptr, nullptr, nullptr, nullptr) != 0)
      return state.SkipWithError("status failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrbexStatus)->UseRealTime();

void BM_OrbexImage(benchmark::State& state) {
  Stack& s = TheStack();
  if (!s.ok) return state.SkipWithError("the stack did not open");
  // The size has to fit the WORD parameter, and the prepared image always carries 49152 bytes, so
  // the argument matches that.
  std::vector<BYTE> buf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    BYTE st;
    WORD length = 0;
    if (OrbexRequestImageData(s.h, 0x20, buf.data(), static_cast<WORD>(buf.size()), &st, &length, 0) != 0)
      return state.SkipWithError("image request failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OrbexImage)->Arg(49152)->UseRealTime();

// The floor: the same bytes over a socketpair to a thread.
void SocketPair(benchmark::State& state, size_t request, std::vector<uint8_t> reply) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
  // The thread uses the locals by reference, so it must be joined before this function returns.
  std::thread peer([&] {
    std::vector<uint8_t> in(request);
    for (;;) {
      size_t got = 0;
      // A stream socket may deliver a message in pieces, so both ends loop until they have the
      // full count.
      while (got < request) {
        ssize_t n = read(sv[1], in.data() + got, request - got);
        // End of file after the shutdown below is how the thread leaves its endless loop.
        if (n <= 0) return;
        got += static_cast<size_t>(n);
      }
      size_t sent = 0;
      while (sent < reply.size()) {
        ssize_t n = write(sv[1], reply.data() + sent, reply.size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
  });
  std::vector<uint8_t> out(request, 0xF3), in(reply.size());
  for (auto _ : state) {
    if (write(sv[0], out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
    size_t got = 0;
    while (got < in.size()) {
      ssize_t n = read(sv[0], in.data() + got, in.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  // Shutdown wakes the peer from its blocking read with end of file. The descriptors are closed
  // only after the join, so the thread never reads from a closed one.
  shutdown(sv[0], SHUT_RDWR);
  peer.join();
  close(sv[0]);
  close(sv[1]);
}

void BM_SocketPairStatus(benchmark::State& state) {
  SocketPair(state, 10, StatusReply());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SocketPairStatus)->UseRealTime();

void BM_SocketPairImage(benchmark::State& state) {
  SocketPair(state, 10, ImageReply(static_cast<size_t>(state.range(0))));
  // Only the image's own bytes are counted, as in BM_OrbexImage; the 6 bytes in front of them
  // travel but are left out.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SocketPairImage)->Arg(49152)->UseRealTime();

}  // namespace

// A machine root of its own, with the device list the transport reads.
int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/tl-bench-XXXXXX";
  // Replaces the X's in the string itself, so root holds the real name from here on.
  if (!mkdtemp(root.data())) return 2;
  setenv("TESSALINE_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/c/WINDOWS/system32");
  // The stream is a temporary and closes at the end of this statement, so the list is on disk
  // before a benchmark opens the stack.
  std::ofstream(root + "/c/WINDOWS/system32/devlist50.ini")
      << "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
         "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
         "[Supported Ports]\r\nPort1=USB\r\n";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The handle is closed while the device is still plugged in, and the root goes last.
  if (TheStack().h) OrbexClose(TheStack().h);
  TheStack().dev.Unplug();
  // With an error code a failed removal doesn't throw, so leftovers don't spoil a finished run.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
