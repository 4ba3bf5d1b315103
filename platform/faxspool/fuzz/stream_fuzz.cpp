// Fuzz target for faxspool's intake: a header and then any sequence of
// writes, page starts and page ends of any sizes, orders and counts, into a
// temp folder of the fuzzer's root. Each write hands over a buffer of
// exactly its size, so a read past it is caught. There is no dispatcher in
// the system folder: a sound document ends with a failed start, a broken
// one before it; either way nothing is left in the temp folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "faxpage.h"
#include "windows.h"

namespace {

int TempFiles() {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  WIN32_FIND_DATAA fd;
  HANDLE f = FindFirstFileA((std::string(dir) + "*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
  } while (FindNextFileA(f, &fd));
  FindClose(f);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kRoot = [] {
    setenv("TESSALINE_TIME_SCALE", "100", 0);
    return 0;
  }();
  (void)kRoot;
  size_t at = 0;
  auto take = [&](size_t n) {
    size_t k = n < size - at ? n : size - at;
    const uint8_t* p = data + at;
    at += k;
    return std::pair<const uint8_t*, size_t>(p, k);
  };
  HANDLE h = DrvSplStartDoc(nullptr, 0);
  if (!h) return 0;
  // The first byte picks a sound header (whose fields the next bytes may
  // still change) or raw bytes as the first write.
  uint8_t mode = size > 0 ? data[at++] : 0;
  if (mode & 1) {
    uk_data hd{};
    hd.dwImageWidth = 8u * (1 + (at < size ? data[at++] % 8 : 0));  // 8 to 64 pixels: small pages
    hd.wNumBytesPerScanline = static_cast<WORD>(hd.dwImageWidth / 8);
    if (mode & 2) {  // any width, any row size
      auto [p, n] = take(4);
      memcpy(&hd.dwImageWidth, p, n);
      auto [q, m] = take(2);
      memcpy(&hd.wNumBytesPerScanline, q, m);
    }
    std::unique_ptr<uint8_t[]> buf(new uint8_t[sizeof hd]);
    memcpy(buf.get(), &hd, sizeof hd);
    DWORD w = 0;
    DrvSplWritePrinter(h, buf.get(), sizeof hd, &w);
  }
  bool broken = false;
  int ops = 0;
  while (at < size && ++ops < 2000) {
    uint8_t op = data[at++];
    if (op < 0x10) {
      if (!DrvSplEndPage(h)) broken = true;
    } else if (op < 0x18) {
      DrvSplStartPage(h);
    } else {
      size_t want = static_cast<size_t>(op & 0x3F) * (op & 0x40 ? 9 : 1);
      auto [p, n] = take(want);
      std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
      memcpy(buf.get(), p, n);
      DWORD w = 0;
      if (!DrvSplWritePrinter(h, n ? buf.get() : nullptr, static_cast<DWORD>(n), &w))
        broken = true;
      else if (w != n)
        abort();
    }
  }
  DrvSplClose(h);
  BOOL ended = DrvSplEndDoc(h);
  if (ended) abort();  // no dispatcher to start
  (void)broken;
  if (TempFiles() != 0) abort();
  return 0;
}
