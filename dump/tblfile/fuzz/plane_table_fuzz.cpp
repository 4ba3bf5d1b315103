// Random KWDB blocks and record fields through the plane-table decoder. An
// input that is a whole table file has each of its KWDB blocks decoded.
#include <cstring>
#include <vector>

#include "planetable.h"
#include "tblbuild.h"

namespace {

void Decode(const uint8_t* block, size_t size, const uint8_t* fields) {
  PrintModeRecord r{};
  r.inkSet = fields[0];
  r.objectClass = fields[1];
  r.layoutKind = static_cast<uint16_t>(fields[2] | fields[3] << 8);
  r.step = fields[4];
  r.dotVariant = fields[5];
  r.continuous = fields[6];
  // A private copy, so that a read past the block is caught.
  std::vector<uint8_t> copy(block, block + size);
  for (int32_t version : {0, 1, 2}) {
    PlaneTable t;
    memset(&t, 0, sizeof t);
    int16_t s = PmtDecodeBlock(copy.data(), copy.size(), PmtKeyOfRecord(version, &r), &t);
    if (s == 0 && t.planeCount > 8) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  tblbuild::TableFile file;
  std::string error;
  if (tblbuild::Read(tblbuild::Bytes(data, data + size), &file, &error)) {
    static const uint8_t kFields[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    for (const tblbuild::Block& b : file.blocks)
      if (b.kind == 8) Decode(b.data.data(), b.data.size(), kFields);
  }
  Decode(data + 8, size - 8, data);
  return 0;
}
