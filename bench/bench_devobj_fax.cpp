// A fax page through the whole host stack in this process (faxdev, faxcmd,
// faxtrans, the layer's USB device file, devsim's link) with devsim's line
// at full speed, against the physical floor: a socketpair whose other end is
// a thread that reads the bytes of one image data command (10 + 32,768) and
// writes its 2-byte answer. devsim keeps the received bytes undecoded (its
// fax engine's decoding and files are not the host's data path). Every extent of a page costs two commands, the
// send memory inquiry and the image transfer.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "mfd.h"
#include "zysrvc.h"

extern "C" {
WORD WINAPI MfdInitialize(void);
WORD WINAPI MfdShutdown(void);
WORD WINAPI MfdOpenDev(LPCSTR portName, WORD devFunction, MfdHandle* handle, WORD* deviceType, LPSTR modelName,
                       DWORD* flag);
WORD WINAPI MfdCloseDev(MfdHandle handle, WORD closeArgument);
WORD WINAPI MfdSetParam(MfdHandle handle, WORD id, LPVOID value, DWORD reserved);
WORD WINAPI MfdStartPage(MfdHandle handle);
WORD WINAPI MfdEndPage(MfdHandle handle);
WORD WINAPI MfdTransferData(MfdHandle handle, LPVOID ring);
}

namespace {

constexpr DWORD kPage = 1 << 20;

struct Stack {
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "BENCHFAX1", 0}};
  MfdHandle h = nullptr;
  bool ok = false;
  bool dialled = false;  // the job's first page is sent
  Stack() {
    std::string error;
    if (!dev.Plug() || !dev.RunScript("fax-speed max\nfax-decode off", &error) || MfdInitialize() != 0) return;
    WORD type = 0;
    char model[128] = "QD250";
    DWORD flag = 0;
    if (MfdOpenDev("USB001", DEVFUNC_FAX_SEND, &h, &type, model, &flag) != 0) return;
    MfdSetParam(h, ZYARMID_DATA_FMT, nullptr, FAX_COLOR_BW);
    MfdSetParam(h, ZYARMID_FAX_PAGE_HEIGHT, nullptr, 1143);
    MfdSetParam(h, ZYARMID_FAX_PHONE_NO, const_cast<char*>("5551234"), 0);
    ok = true;
  }
};

Stack& TheStack() {
  static Stack s;
  return s;
}

// Pages of one job, each from a full ring: the job dials once, at the first,
// which is sent before the timing starts (the line's dialling and
// negotiation run on the clock of the remote, not of the host's data path).
void BM_MfdFaxPage(benchmark::State& state) {
  Stack& s = TheStack();
  if (!s.ok) return state.SkipWithError("the fax device object did not open");
  std::vector<BYTE> page(kPage);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i * 31 + (i >> 10));
  PZC ring = nullptr;
  if (ZySrvcZCCreate(&ring, kPage + 64, nullptr) != 0) return state.SkipWithError("no ring");
  auto send = [&] {
    ZySrvcZCReset(ring);
    ZySrvcZCPut(ring, page.data(), kPage, 1);
    return MfdStartPage(s.h) == 0 && MfdTransferData(s.h, ring) == 0 && MfdEndPage(s.h) == 0;
  };
  if (!s.dialled) {
    if (!send()) return state.SkipWithError("the first page was not sent");
    s.dialled = true;
  }
  for (auto _ : state) {
    state.PauseTiming();
    ZySrvcZCReset(ring);
    ZySrvcZCPut(ring, page.data(), kPage, 1);
    state.ResumeTiming();
    if (MfdStartPage(s.h) != 0 || MfdTransferData(s.h, ring) != 0 || MfdEndPage(s.h) != 0) {
      state.SkipWithError("the page was not sent");
      break;
    }
  }
  ZySrvcZCDestroy(ring);
  state.SetBytesProcessed(state.iterations() * kPage);
}
// A fixed count: devsim keeps a record of every page it receives.
BENCHMARK(BM_MfdFaxPage)->Iterations(24)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the bytes of one image data command over a socketpair to a thread.
void BM_SocketPairFax(benchmark::State& state) {
  const size_t request = 10 + static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> reply = {0x06, 0x06};
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
  std::thread peer([&] {
    std::vector<uint8_t> in(request);
    for (;;) {
      size_t got = 0;
      while (got < request) {
        ssize_t n = read(sv[1], in.data() + got, request - got);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
      }
      if (write(sv[1], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return;
    }
  });
  std::vector<uint8_t> out(request, 0x5A), in(reply.size());
  for (auto _ : state) {
    size_t sent = 0;
    while (sent < out.size()) {
      ssize_t n = write(sv[0], out.data() + sent, out.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    size_t got = 0;
    while (got < in.size()) {
      ssize_t n = read(sv[0], in.data() + got, in.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  shutdown(sv[0], SHUT_RDWR);
  peer.join();
  close(sv[0]);
  close(sv[1]);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SocketPairFax)->Arg(32768)->UseRealTime();

}  // namespace

// A machine root of its own, with the device list the transport reads.
int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/tl-bench-XXXXXX";
  if (!mkdtemp(root.data())) return 2;
  setenv("TESSALINE_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/c/WINDOWS/system32");
  std::ofstream(root + "/c/WINDOWS/system32/devlist50.ini")
      << "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
         "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
         "[Supported Ports]\r\nPort1=USB\r\n";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (TheStack().h) MfdCloseDev(TheStack().h, 1);
  MfdShutdown();
  TheStack().dev.Unplug();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
