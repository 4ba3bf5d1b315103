// Readers of the store take its lock: a printer changed in one step by one
// thread is never seen half changed by another, however the two interleave.
#include <atomic>
#include <chrono>
#include <thread>

#include "spool_fixture.h"

namespace spooltest {
namespace {

using StoreReaders = Store;

TEST_F(StoreReaders, NeverSeeAHalfAppliedChange) {
  HANDLE h = AddPrinterW2(u"Torn");
  ASSERT_NE(h, nullptr);
  ClosePrinter(h);
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  // The writer flips comment and location together between two states.
  std::thread writer([&] {
    HANDLE w;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(const_cast<char16_t*>(u"Torn"), &w, &all)) return;
    DWORD need = 0;
    GetPrinterW(w, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    if (!GetPrinterW(w, 2, buf.data(), need, &need)) return;
    auto* p = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    std::u16string a = u"state A", b = u"state B";
    for (int i = 0; !stop; ++i) {
      p->pComment = p->pLocation = (i % 2 ? a : b).data();
      p->pDevMode = nullptr;
      p->pSecurityDescriptor = nullptr;
      if (SetPrinterW(w, 2, buf.data(), 0)) ++writes;
    }
    ClosePrinter(w);
  });
  HANDLE r;
  ASSERT_TRUE(OpenPrinterW(const_cast<char16_t*>(u"Torn"), &r, nullptr));
  int reads = 0, torn = 0;
  auto end = std::chrono::steady_clock::now() +
             std::chrono::milliseconds(20000);  // a bound for a loaded machine; the loop ends sooner
  std::vector<BYTE> buf(4096);
  while (std::chrono::steady_clock::now() < end && (reads < 200 || writes < 50)) {
    DWORD need = 0;
    if (!GetPrinterW(r, 2, buf.data(), DWORD(buf.size()), &need)) continue;
    auto* p = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    ++reads;
    std::u16string c = p->pComment ? p->pComment : u"", l = p->pLocation ? p->pLocation : u"";
    if (c != l) ++torn;
  }
  stop = true;
  writer.join();
  ClosePrinter(r);
  EXPECT_GT(writes.load(), 10) << "the writer ran";
  EXPECT_GT(reads, 10);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads during " << writes << " writes";
}

}  // namespace
}  // namespace spooltest
