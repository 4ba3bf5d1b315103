// Bytes per second through a 1,024,000-byte ring between a writer thread and
// a reader thread, in pieces of 4 KiB and 64 KiB, against one thread's memcpy
// of the same bytes. As on the fax road, the writer copies each piece from its
// source into an extent, and the reader uses each extent in place (it reads
// every byte, as a device write would) before it commits it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "zysrvc.h"

namespace {

constexpr DWORD kRingSize = 1024000;
constexpr size_t kStream = 64u << 20;  // bytes per iteration

// Reads every byte of an extent.
uint64_t Fold(const BYTE* p, DWORD len) {
  uint64_t acc = 0, w;
  DWORD i = 0;
  for (; i + 8 <= len; i += 8) {
    std::memcpy(&w, p + i, 8);
    acc ^= w;
  }
  for (; i < len; ++i) acc ^= p[i];
  return acc;
}

void BM_Ring(benchmark::State& state) {
  const DWORD piece = static_cast<DWORD>(state.range(0));
  std::vector<BYTE> src(kStream, 0x5A);
  uint64_t sum = 0;
  PZC z = nullptr;
  if (ZySrvcZCCreate(&z, kRingSize, nullptr) != 0) {
    state.SkipWithError("ZySrvcZCCreate failed");
    return;
  }
  for (auto _ : state) {
    ZySrvcZCReset(z);
    std::thread reader([&] {
      for (;;) {
        LPBYTE p;
        DWORD len;
        WORD end = 0;
        if (ZySrvcZCGetExtent(z, &p, &len, piece, INFINITE, &end) != 0) return;
        sum ^= Fold(p, len);
        ZySrvcZCGetCommit(z, len);
        if (end) return;
      }
    });
    size_t sent = 0;
    while (sent < kStream) {
      LPBYTE p;
      DWORD len;
      DWORD want = static_cast<DWORD>(std::min<size_t>(piece, kStream - sent));
      if (ZySrvcZCPutExtent(z, &p, &len, want, INFINITE) != 0) break;
      std::memcpy(p, src.data() + sent, len);
      sent += len;
      ZySrvcZCPutCommit(z, len, sent == kStream);
    }
    reader.join();
    benchmark::DoNotOptimize(sum);
  }
  ZySrvcZCDestroy(z);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStream));
}

void BM_Memcpy(benchmark::State& state) {
  const size_t piece = static_cast<size_t>(state.range(0));
  std::vector<BYTE> src(kStream, 0x5A), dst(kStream);
  for (auto _ : state) {
    for (size_t off = 0; off < kStream; off += piece)
      std::memcpy(dst.data() + off, src.data() + off, std::min(piece, kStream - off));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStream));
}

BENCHMARK(BM_Ring)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!MakeBenchRoot(nullptr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
