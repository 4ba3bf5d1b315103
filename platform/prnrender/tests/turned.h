// Pages turned as the dump module reads rotated and mirrored documents, so
// that a test can print the turned page unrotated and compare the streams.
#pragma once

#include <cstring>

#include "tlrender.h"

namespace turned {

enum class Turn { kRotateUp, kRotateDown, kMirror };

// The page as the device gets it when read with the turn: the output
// line's pixels are a column read from the bottom up (direction 0) or top
// down (direction 1), or a row read from its end.
inline tlrender::Page Turned(const tlrender::Page& l, Turn t) {
  tlrender::Page p;
  const bool rotated = t != Turn::kMirror;
  p.width = rotated ? l.height : l.width;
  p.height = rotated ? l.width : l.height;
  p.rgb.resize(l.rgb.size());
  for (int32_t r = 0; r < p.height; ++r)
    for (int32_t k = 0; k < p.width; ++k) {
      int32_t x = r, y = k;
      if (t == Turn::kRotateUp) y = l.height - 1 - k;
      if (t == Turn::kMirror) x = l.width - 1 - k, y = r;
      memcpy(&p.rgb[(size_t(r) * p.width + k) * 3], &l.rgb[(size_t(y) * l.width + x) * 3], 3);
    }
  for (const tlrender::Rect& q : l.pictures) {
    if (t == Turn::kRotateUp) p.pictures.push_back({l.height - 1 - q.y1, q.x0, l.height - 1 - q.y0, q.x1});
    if (t == Turn::kRotateDown) p.pictures.push_back({q.y0, q.x0, q.y1, q.x1});
    if (t == Turn::kMirror) p.pictures.push_back({l.width - 1 - q.x1, q.y0, l.width - 1 - q.x0, q.y1});
  }
  return p;
}

}  // namespace turned
