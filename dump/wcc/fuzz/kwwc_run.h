// One input of the colour block fuzzer through the stage: the table file it
// describes (kwwc_input.h) written into the machine root, the open, then a
// line through matching and separation. Shared by the fuzzer and the test
// that every seed opens.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kwwc_input.h"
#include "tblbuild.h"
#include "wcc.h"
#include "windows.h"

namespace kwwcfuzz {

// Runs one input: the file, the open, and on success a line through
// matching and separation. The result is the open's; an input shorter
// than its head is -128.
inline int16_t Run(const uint8_t* data, size_t size) {
  Input in;
  if (!Split(data, size, &in)) return kRasterBadArgument;
  const uint8_t* h = in.head;
  tblbuild::EntryFields e;
  e.inkSet = 1;
  e.objectClass = h[0] & 1;
  e.colour[0] = 1000;
  e.colour[1] = 1000;
  e.colour[2] = 1000;
  e.colour[3] = 1100;
  const int planes = h[1] % 9;
  for (int i = 0; i < planes; ++i) e.planes[i] = {1, 2, 1, 0, 0, 0};
  uint32_t header = h[2] & 1 ? (static_cast<uint32_t>(h[3]) << 16 | 1) : 0;
  tblbuild::TableFile f;
  f.blocks = {{8, 1000, tblbuild::KwdbBlock(header, 0, {e}, header ? 1 : 0)},
              {16, 1000, in.matching},
              {16, 1100, in.separation},
              {16, static_cast<uint32_t>(1600 + h[4] % 3), in.parameters}};
  const char* root = getenv("TESSALINE_ROOT");
  std::string dir = std::string(root ? root : "/tmp") + "/c/tables";
  std::filesystem::create_directories(dir);
  tblbuild::WriteHostFile(dir + "/fuzz.tbl", tblbuild::Write(f));

  PrintModeRecord rec{};
  strcpy(rec.tableFile, "fuzz.tbl");
  rec.inkSet = 1;
  rec.objectClass = e.objectClass;
  rec.colourMatching = h[5] % 3;
  rec.matchMode = h[6] % 4;
  rec.sourceGamma = h[7];
  rec.brightness = static_cast<uint16_t>(static_cast<int8_t>(h[8]));
  for (int k = 0; k < 4; ++k) rec.contrast[k] = static_cast<uint16_t>(static_cast<int8_t>(h[9 + k]));
  rec.word66 = h[13] & 1;
  static const WCHAR kFolder[] = u"C:\\tables";
  HGLOBAL folder = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof kFolder);
  memcpy(GlobalLock(folder), kFolder, sizeof kFolder);
  GlobalUnlock(folder);
  rec.folderBlock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(folder));
  WccContext* ctx = nullptr;
  const int16_t result = WccOpen(&ctx, &rec);
  if (result >= 0 && ctx) {
    std::vector<uint8_t> line(64 * 4);
    size -= kHead;
    data += kHead;
    for (size_t i = 0; i < line.size(); ++i)
      line[i] = static_cast<uint8_t>((size ? data[i % size] : 0) ^ static_cast<uint8_t>(i * 37));
    // Each plane a block of its own, so that a write past one is caught.
    std::vector<std::vector<uint8_t>> out(7, std::vector<uint8_t>(64));
    WccBand band{static_cast<uint32_t>(h[14] % 24), line.data(), {}};
    for (int j = 0; j < 7; ++j) band.planes[j] = out[j].data();
    WccMatchColors(h[15] % 24, line.data(), line.data(), 64, h[14] % 8, h[15] % 8, ctx);
    // Walked backwards: pixel i at the last pixel's address minus i pixels.
    int32_t stride = 0;
    const WccPixelFormatRow& row = WccPixelFormat[band.format];
    if ((h[13] & 2) && row.size <= 4) {
      stride = -static_cast<int32_t>(row.size);
      band.input = line.data() + 63 * row.size;
    }
    WccConvertBand(&band, 64, h[14] % 8, h[15] % 8, stride, ctx);
    WccClose(ctx);
  }
  GlobalFree(folder);
  return result;
}

}  // namespace kwwcfuzz
