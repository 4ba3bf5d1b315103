// The stage set of 8- and 24-bit documents: colour conversion, halftoning
// and smoothing contexts, the band buffers they share, the dot-code tables,
// and the calls the band paths and the page end use.
#pragma once

#include <cstdint>

#include "context.h"
#include "halftone.h"
#include "smooth.h"
#include "wcc.h"

constexpr int kBandPlanes = 8;

struct StageSet {
  // Band buffers: converted 8-bit planes, first and second halftone output.
  uint8_t* converted;
  uint8_t* output1;
  uint8_t* output2;  // the first buffer unless flag 0x1000
  uint8_t* convertedLines[kBandPlanes];
  uint8_t* output1Lines[kBandPlanes];
  uint8_t* output2Lines[kBandPlanes];
  uint32_t bytes1, bytes2, total1, total2;
  int32_t extentEnd[kBandPlanes];
  int32_t extentStart[kBandPlanes];
  uint16_t dotWidth;
  uint32_t dotWord;
  uint8_t* dotTables[kBandPlanes];  // 256 units of dotWidth x 8 bits

  // Layouts: first from halftoning result 1, second from result 2.
  uint16_t bits2, planes2;
  uint16_t allocatedPlanes, allocatedBits1, allocatedBits2;
  bool allocatedSecond;

  WccContext* colour1;
  WccContext* colour2;
  HtContext* ht1;
  HtContext* ht2;
  uint16_t htResult1, htResult2;
  SmContext* smooth;
  int16_t smoothDelay;
  int64_t smoothNextLine;  // page line after the last line smoothing took
  int32_t smoothLength;    // that line's output length
  bool smoothPending;      // lines went in since the last flush
  uint32_t colourInputMode, halftoneInputMode;
};

// First and last plane of the first layout (one plane is plane 3).
inline int FirstPlane(const DumpContext* c) { return c->layoutPlanes == 1 ? 3 : 0; }
inline int LastPlane(const DumpContext* c) { return c->layoutPlanes == 1 ? 3 : c->layoutPlanes - 1; }

// Smoothing slot of a plane.
constexpr int16_t kPlaneToSmoothSlot[7] = {3, 2, 1, 0, 6, 5, 4};

bool AllocateStageBuffers(DumpContext* c);
void ReleaseStageBuffers(DumpContext* c);
// Hands out what smoothing still holds as lines after page line
// smoothNextLine - 3 and re-arms its slots; false when a line fails.
bool FlushSmoothing(DumpContext* c);
