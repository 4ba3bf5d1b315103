// A growing memory buffer that libtiff writes a peer's coded pages into,
// through its client procedures (TIFFClientOpen).
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tlbench {

struct MemFile {
  std::vector<uint8_t> data;
  toff_t pos = 0;
};

inline tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (f->pos >= f->data.size()) return 0;
  const tmsize_t k = std::min<tmsize_t>(n, tmsize_t(f->data.size() - f->pos));
  std::memcpy(buf, f->data.data() + f->pos, size_t(k));
  f->pos += toff_t(k);
  return k;
}
inline tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (f->pos + toff_t(n) > f->data.size()) f->data.resize(size_t(f->pos + toff_t(n)));
  std::memcpy(f->data.data() + f->pos, buf, size_t(n));
  f->pos += toff_t(n);
  return n;
}
inline toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->data.size() + off;
  return f->pos;
}
inline int MemClose(thandle_t) { return 0; }
inline toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
inline int MemMap(thandle_t, void**, toff_t*) { return 0; }
inline void MemUnmap(thandle_t, void*, toff_t) {}

// Opens `file` for writing as a TIFF; null when libtiff refuses.
inline TIFF* OpenMemTiff(const char* name, MemFile* file) {
  return TIFFClientOpen(name, "w", file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

}  // namespace tlbench
