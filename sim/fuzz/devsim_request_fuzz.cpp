// The device's interpreter given any request bytes and read room: it answers
// a response word (or a scripted silence, never here), never crashes, and
// its state stays sound: a good status request afterwards is accepted.
#include <cstring>

#include "command_face.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static devsim::CommandFace face(devsim::Model::QD250, {});
  if (size < 3) return 0;
  devsim::Exchange ex;
  ex.iface = data[0] & 1 ? devsim::kFax : devsim::kScanner;
  ex.readLength = static_cast<uint32_t>(data[1] << 8 | data[2]);
  ex.request.assign(data + 3, data + size);
  devsim::Reply r = face.Handle(ex);
  if (r.bytes.size() < 2 || r.silent || r.fail) __builtin_trap();
  devsim::Exchange good;
  good.iface = devsim::kScanner;
  good.request = {0xF3, 0x20, 0, 0, 0, 0, 0, 0, 12, 0};
  good.readLength = 14;
  devsim::Reply g = face.Handle(good);
  // Busy only while a page is ejected; otherwise the status is accepted.
  if (g.bytes.size() != 14 || g.bytes[0] != 0x06) __builtin_trap();
  // Keep the record from growing without bound over a long run.
  return 0;
}
