// Random document geometry, band fields and band bytes through DmpFunction,
// with the output module handing lines out where they lie (pass-through).
// A band the module refuses is never read; a band it takes is given a
// buffer as large as its bitmap claims.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rasterpost.h"
#include "windows.h"

namespace {

HMODULE g_database, g_dump;
DmpStartDocFn g_start;
DmpStartPageFn g_page;
DmpFunctionFn g_band;
DmpEndPageFn g_endPage;
DmpEndDocFn g_endDoc;
std::vector<uint32_t> g_settings(128, 0);
const char16_t kComponent[] = u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\rasterpost.dll";

BOOL WINAPI Count(void*, const BYTE*, uint32_t n, uint32_t* written) {
  *written = n;
  return TRUE;
}
uint32_t WINAPI Regions(void*, int32_t, uint32_t) { return 0; }
BOOL WINAPI RegionList(void*, uint32_t, ObjectRegion*, uint32_t, uint32_t* count) {
  *count = 0;
  return TRUE;
}

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | (n ? (--n, *p++) : 0);
    return v;
  }
  uint16_t U16() { return static_cast<uint16_t>(U32() >> 16); }
};

int64_t RowBytes(int64_t w, int bits) {
  if (bits == 24) return (w * 3 + 3) / 4 * 4;
  if (bits == 8) return (w + 3) / 4 * 4;
  return ((w + 7) / 8 + 3) / 4 * 4;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* root = getenv("TESSALINE_ROOT");
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (!root || len <= 0) abort();
  exe[len] = 0;
  std::string bin(exe);
  bin = bin.substr(0, bin.rfind('/'));
  std::string cmd = "mkdir -p '" + std::string(root) + "' && '" + bin + "/mkroot' '" + root + "' > /dev/null";
  if (system(cmd.c_str()) != 0) abort();
  std::string ini = std::string(root) + "/c/WINDOWS/system32/spool/drivers/w32x86/3/tlprnout.ini";
  FILE* f = fopen(ini.c_str(), "w");
  if (!f) abort();
  fputs("[Script]\nPassThrough=1\n", f);
  fclose(f);
  // The output modules the dump module loads and frees for each document
  // stay loaded for the whole run: the fuzzer reads their coverage counters
  // after every input, which an unloaded module would no longer have.
  for (const char* name : {"qvmopya.dll", "qvmopyb.dll", "tlprnout.dll"})
    LoadLibraryA((std::string("C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\") + name).c_str());
  g_database = LoadLibraryA("prnmodela.dll");
  g_dump = LoadLibraryA("rasterpost.dll");
  if (!g_database || !g_dump) abort();
  g_start = reinterpret_cast<DmpStartDocFn>(GetProcAddress(g_dump, "DmpStartDoc"));
  g_page = reinterpret_cast<DmpStartPageFn>(GetProcAddress(g_dump, "DmpStartPage"));
  g_band = reinterpret_cast<DmpFunctionFn>(GetProcAddress(g_dump, "DmpFunction"));
  g_endPage = reinterpret_cast<DmpEndPageFn>(GetProcAddress(g_dump, "DmpEndPage"));
  g_endDoc = reinterpret_cast<DmpEndDocFn>(GetProcAddress(g_dump, "DmpEndDoc"));
  for (auto [i, v] : {std::pair<int, uint32_t>{4, 1}, {5, 1}, {6, 3}, {8, 1}, {18, 1}, {96, 21000}, {97, 29700}})
    g_settings[i] = v;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  DumpDocInfo info{};
  info.version = kDumpDocVersion;
  info.depth = 1;
  info.inputFormat = 1;
  const uint32_t shape = r.U32();
  info.orientation = shape & 1;
  info.direction = (shape >> 1) & 1;
  info.pageWidth = static_cast<int32_t>(r.U16() % 3000) - 2;
  info.pageHeight = static_cast<int32_t>(r.U16() % 3000) - 2;
  info.topOffset = static_cast<int32_t>(r.U16() % 200) - 5;
  info.leftOffset = static_cast<int32_t>(r.U16() % 200) - 5;
  info.database = g_database;
  info.settingsCount = static_cast<uint32_t>(g_settings.size());
  info.settings = g_settings.data();
  info.kind1SubSetting = info.kind2SubSetting = 1;
  info.componentPath = reinterpret_cast<const WCHAR*>(kComponent);
  info.printerName = reinterpret_cast<const WCHAR*>(u"Vorel QD210 Printer");
  info.writeProc = Count;
  info.printer = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(-2));
  info.userData = &info;
  info.regionCountProc = Regions;
  info.regionListProc = RegionList;
  DumpContext* c = g_start(&info);
  if (!c) return 0;
  g_page(c, r.U16());
  for (int bands = 0; bands < 4 && r.n; ++bands) {
    DumpBand b{};
    b.xOrigin = static_cast<int32_t>(r.U32() % 4000) - 100;
    b.yOrigin = static_cast<int32_t>(r.U32() % 4000) - 100;
    b.width = static_cast<int32_t>(r.U32());
    b.height = static_cast<int32_t>(r.U32());
    b.bitmapWidth = static_cast<int32_t>(r.U32());
    b.bitmapHeight = static_cast<int32_t>(r.U32());
    const uint32_t f = r.U32();
    b.blank = f & 1;
    static const uint16_t kBits[4] = {1, 1, 8, 3};
    b.bitsPerPixel = kBits[(f >> 1) & 3];
    if (f & 8) {  // keep most bands within reach
      b.bitmapWidth = static_cast<int32_t>(static_cast<uint32_t>(b.bitmapWidth) % 2500);
      b.bitmapHeight = static_cast<int32_t>(static_cast<uint32_t>(b.bitmapHeight) % 300);
      b.width = b.bitmapWidth ? static_cast<int32_t>(static_cast<uint32_t>(b.width) % (b.bitmapWidth + 1)) : 0;
      b.height = b.bitmapHeight ? static_cast<int32_t>(static_cast<uint32_t>(b.height) % (b.bitmapHeight + 1)) : 0;
    }
    const bool fits = b.width >= 0 && b.height >= 0 && b.bitmapWidth >= 0 && b.bitmapHeight >= 0 &&
                      b.width <= b.bitmapWidth && b.height <= b.bitmapHeight && b.bitsPerPixel == 1;
    std::vector<uint8_t> bits(4, 0);
    if (fits) {
      const int64_t bytes = RowBytes(b.bitmapWidth, 1) * b.bitmapHeight;
      if (bytes > (8 << 20)) continue;  // a caller's buffer of this size is not ours to fake
      bits.assign(static_cast<size_t>(bytes) + 4, 0);
      for (size_t i = 0; i < bits.size() && r.n; ++i) bits[i] = static_cast<uint8_t>(r.U32());
    }
    BOOL ok = g_band(f & 16 ? nullptr : bits.data(), c, &b);
    if (!fits && ok) abort();  // a band outside its bitmap, or of a depth without stages, is never taken
  }
  g_endPage(c);
  g_endDoc(c);
  return 0;
}
