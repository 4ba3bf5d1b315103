// Random document geometry, flags and print modes, band fields and band
// bytes of depths 8 and 24, rotation and direction, and region lists through
// DmpFunction, with the output module in pass-through mode. Every band buffer
// is exactly as large as its bitmap, so a read or write outside the band,
// the stage buffers or the lines is caught.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rasterpost.h"
#include "windows.h"

namespace {

// The entry points are looked up once in LLVMFuzzerInitialize and reused by every input, so the
// modules stay loaded between inputs.
HMODULE g_database, g_dump;
DmpStartDocFn g_start;
DmpStartPageFn g_page;
DmpFunctionFn g_band;
DmpEndPageFn g_endPage;
DmpEndDocFn g_endDoc;
// Shared by all inputs: the initializer sets four entries once, and each input overwrites 5, 6 and
// 8. The vector is never resized, so the pointer handed out in info stays valid.
std::vector<uint32_t> g_settings(128, 0);
const char16_t kComponent[] = u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\rasterpost.dll";

BOOL WINAPI Count(void*, const BYTE*, uint32_t n, uint32_t* written) {
  *written = n;
  return TRUE;
}

// The regions the input scripts for every line.
struct RegionScript {
  // Chosen separately from the length of the list, so a list can be longer than the room its
  // reader reserved.
  uint32_t capacity = 0;
  bool fail = false;
  std::vector<ObjectRegion> regions;
};
RegionScript g_regions;

uint32_t WINAPI Regions(void*, int32_t, uint32_t) { return g_regions.capacity; }
BOOL WINAPI RegionList(void*, uint32_t, ObjectRegion* buffer, uint32_t capacity, uint32_t* count) {
  // This error differs from the one for a short buffer, so a caller that retries on the latter can
  // be told apart from one that gives up.
  if (g_regions.fail) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  *count = static_cast<uint32_t>(g_regions.regions.size());
  if (*count > capacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(g_regions.regions.begin(), g_regions.regions.end(), buffer);
  return TRUE;
}

struct Reader {
  const uint8_t* p;
  size_t n;
  // Reads big-endian and supplies zero bytes once the input runs out: with only 12 34 left, the
  // result is 0x12340000. No caller has to check the length first.
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | (n ? (--n, *p++) : 0);
    return v;
  }
  // Consumes four input bytes and keeps the first two.
  uint16_t U16() { return static_cast<uint16_t>(U32() >> 16); }
};

// Rows are padded to four bytes: 5 pixels take 16 bytes at 24 bits and 8 at 8 bits, while 33
// pixels at 1 bit take 8.
int64_t RowBytes(int64_t w, int bits) {
  if (bits == 24) return (w * 3 + 3) / 4 * 4;
  if (bits == 8) return (w + 3) / 4 * 4;
  return ((w + 7) / 8 + 3) / 4 * 4;
}

// Medium, quality and object kind of the model data's print modes.
const uint32_t kModes[][3] = {{1, 1, 1}, {1, 3, 1},   {1, 3, 2},   {1, 3, 3},
                              {1, 4, 2}, {263, 3, 1}, {263, 3, 2}, {263, 5, 2}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* root = getenv("TESSALINE_ROOT");
  char exe[4096];
  // readlink does not terminate the string, so one byte is held back for the zero written below.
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
  for (auto [i, v] : {std::pair<int, uint32_t>{4, 1}, {18, 1}, {96, 21000}, {97, 29700}}) g_settings[i] = v;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  DumpDocInfo info{};
  info.version = kDumpDocVersion;
  // Bit 0 is the orientation, bit 1 the direction, bits 2-3 the depth, 4-5 the input format, 6 the
  // colour flag, 8-15 the print mode and 16-17 the object mode.
  const uint32_t shape = r.U32();
  static const uint16_t kDepths[4] = {8, 24, (1 << 8) | 24, (24 << 8) | 8};
  static const uint16_t kFormats[4] = {6, 4, 1, 5};
  info.depth = kDepths[(shape >> 2) & 3];
  info.inputFormat = kFormats[(shape >> 4) & 3];
  info.orientation = shape & 1;
  info.direction = (shape >> 1) & 1;
  info.colour = (shape >> 6) & 1;
  const uint32_t* mode = kModes[((shape >> 8) & 0xFF) % (sizeof kModes / sizeof kModes[0])];
  g_settings[5] = mode[0];
  g_settings[8] = mode[1];
  g_settings[6] = mode[2];
  info.objectMode = static_cast<uint16_t>((shape >> 16) & 3);
  // The subtraction makes zero and slightly negative sizes and offsets reachable; the width, for
  // example, runs from -2 to 697.
  info.pageWidth = static_cast<int32_t>(r.U16() % 700) - 2;
  info.pageHeight = static_cast<int32_t>(r.U16() % 400) - 2;
  info.topOffset = static_cast<int32_t>(r.U16() % 40) - 2;
  info.leftOffset = static_cast<int32_t>(r.U16() % 80) - 2;
  info.database = g_database;
  info.settingsCount = static_cast<uint32_t>(g_settings.size());
  info.settings = g_settings.data();
  info.kind1SubSetting = info.kind2SubSetting = static_cast<uint16_t>(mode[1]);
  info.componentPath = reinterpret_cast<const WCHAR*>(kComponent);
  info.printerName = reinterpret_cast<const WCHAR*>(u"Vorel QD210 Printer");
  info.writeProc = Count;
  info.printer = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(-2));
  info.userData = &info;
  info.regionCountProc = Regions;
  info.regionListProc = RegionList;
  const uint32_t regionWord = r.U32();
  // Starting from an empty script keeps the regions of one input out of the next, so a failing
  // input can be replayed alone.
  g_regions = RegionScript{};
  g_regions.capacity = regionWord & 0x1FF;
  g_regions.fail = (regionWord >> 9) & 1;
  // Up to 15 regions, with both ends drawn independently from -50 to 749, so they may be reversed,
  // overlapping, out of order or off the line.
  for (uint32_t i = 0; i < ((regionWord >> 10) & 15); ++i) {
    ObjectRegion e;
    e.first = static_cast<int32_t>(r.U32() % 800) - 50;
    e.last = static_cast<int32_t>(r.U32() % 800) - 50;
    g_regions.regions.push_back(e);
  }
  DumpContext* c = g_start(&info);
  if (!c) return 0;
  g_page(c, r.U16());
  // At most three bands, and none once the input is used up.
  for (int bands = 0; bands < 3 && r.n; ++bands) {
    DumpBand b{};
    b.xOrigin = static_cast<int32_t>(r.U32() % 800) - 50;
    b.yOrigin = static_cast<int32_t>(r.U32() % 800) - 50;
    const uint32_t f = r.U32();
    b.bitmapWidth = static_cast<int32_t>(r.U32() % 800);
    b.bitmapHeight = static_cast<int32_t>(r.U32() % 40);
    // The band may be as wide as its bitmap but not wider, hence the modulus of one more. An empty
    // bitmap consumes no input here.
    b.width = b.bitmapWidth ? static_cast<int32_t>(r.U32() % (b.bitmapWidth + 1)) : 0;
    b.height = b.bitmapHeight ? static_cast<int32_t>(r.U32() % (b.bitmapHeight + 1)) : 0;
    b.blank = (f & 7) == 0;
    static const uint16_t kBits[4] = {8, 24, 24, 1};
    b.bitsPerPixel = kBits[(f >> 3) & 3];
    const int64_t bytes = RowBytes(b.bitmapWidth, b.bitsPerPixel) * b.bitmapHeight;
    // At least one byte, so that an empty bitmap still gets a non-null buffer.
    std::vector<uint8_t> bits(static_cast<size_t>(std::max<int64_t>(bytes, 1)), 0xFF);
    // Runs of ink on white, so that marks, extents and regions vary.
    for (size_t i = 0; i < bits.size() && r.n;) {
      // One word describes a run: the low six bits give its length less one, bit 6 selects ink and
      // bits 8-15 hold the ink value. 0x1243 writes four bytes of 0x12.
      const uint32_t w = r.U32();
      const size_t run = 1 + (w & 0x3F);
      for (size_t k = 0; k < run && i < bits.size(); ++k, ++i)
        bits[i] = (w >> 6) & 1 ? static_cast<uint8_t>(w >> 8) : 0xFF;
    }
    // A null buffer is passed only with a band marked blank. The result is ignored, so later bands
    // and the two end calls also run after a failure.
    g_band((f & 64) && b.blank ? nullptr : bits.data(), c, &b);
  }
  g_endPage(c);
  g_endDoc(c);
  return 0;
}
