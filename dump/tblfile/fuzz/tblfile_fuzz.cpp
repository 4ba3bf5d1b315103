// Random file bytes through the table-file layer: find and load random kinds
// and ids and read the information text with a small capacity. Every answer
// is a status, nothing is read past a buffer, no handle stays open.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tblfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* root = getenv("TESSALINE_ROOT");
    std::string dir = std::string(root ? root : "/tmp") + "/c";
    system(("mkdir -p '" + dir + "'").c_str());
    return dir + "/fuzz.tbl";
  }();
  if (size < 2) return 0;
  const uint8_t kinds = data[0], ids = data[1];
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
  }
  TblFileHandle file;
  TblInitHandle(&file, "fuzz.tbl", u"C:\\");
  if (TblOpen(&file, 0) == 0) {
    for (int i = 0; i < 3; ++i) {
      TblBlockRef req;
      static const uint32_t kKinds[4] = {8, 16, 20, 12};
      TblInitRequest(&req, kKinds[(kinds >> (2 * i)) & 3], static_cast<uint16_t>(1000 + ((ids >> (2 * i)) & 3)));
      if (TblLoadBlock(&file, &req) == 0 && req.size) {
        volatile uint8_t last = static_cast<uint8_t*>(req.data)[req.size - 1];
        (void)last;
      }
      TblReleaseBlock(&req);
    }
    TblClose(&file);
  }
  char text[8];
  if (TblReadInfoText("fuzz.tbl", u"C:\\", text, 1 + (kinds & 7)) == 0 && text[kinds & 7] != 0 &&
      strlen(text) > static_cast<size_t>(kinds & 7))
    __builtin_trap();
  return 0;
}
