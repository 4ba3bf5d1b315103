// The dot smoothing stage of the dump module: each halftoned 2-bit plane
// line goes through a slot that delays it by a few lines, reshapes it by a
// horizontal rule (on odd lines) and a vertical rule (against the lines two
// above and two below) and hands back the line that many lines earlier. The
// lines still held at the end of a page come out through SmFlushLine.
// Results are 16-bit raster status codes.
#pragma once

#include <cstdint>

#include "printmode.h"
#include "tblfile.h"

extern const char kSmVersionTag[];  // "TORVANEL_KWSMOOTH_3,33,01,001"

constexpr int kSmSlots = 7;
constexpr int kSmLineBytes = 6120;  // 24480 pixels
constexpr int kSmWindow = 16;       // the largest delay

// Slot flags.
constexpr uint16_t kSmVertical = 0x0001;
constexpr uint16_t kSmHorizontal = 0x0010;  // on odd lines of the slot
constexpr uint16_t kSmTranslate = 0x0100;   // each incoming byte through the byte table
constexpr uint16_t kSmAllFlags = kSmVertical | kSmHorizontal | kSmTranslate;

// Slot s carries plane kSmSlotPlane[s] of the plane table.
constexpr int kSmSlotPlane[kSmSlots] = {3, 2, 1, 0, 6, 5, 4};

struct SmLine {
  int16_t end;    // one past the last byte that holds data; 0: empty
  int16_t start;  // first byte that holds data
  int16_t bytes;  // byte count of the whole line
  uint8_t data[kSmLineBytes];
};
static_assert(sizeof(SmLine) == 6126);

struct SmRing {
  MemHandle block;  // 2 x delay + 1 line records
  int16_t write;
  int16_t read;
  int16_t stored;
};

struct SmContext {
  MemHandle self;
  SmLine current[kSmSlots];
  int16_t window[kSmSlots][kSmWindow];  // data ends of the last lines in, oldest first
  int16_t windowCount[kSmSlots];
  SmRing ring[kSmSlots];
  SmLine work[3];  // edge maps of the vertical rule: above, middle, below
  uint16_t flags[kSmSlots];
  int16_t delay[kSmSlots];
  int16_t ringExists[kSmSlots];
  int16_t flushed[kSmSlots];
  uint32_t lineCounter[kSmSlots];
  int16_t planeCount;
  int16_t bytesPerLine;
  int16_t mode;  // the plane count while smoothing is on, else 0
};

int16_t SmCreate(SmContext** context);
int16_t SmInit(const PrintModeRecord* printMode, SmContext* context);
int16_t SmSetupSlot(int16_t slot, int16_t delay, uint16_t flags, SmContext* context);
int16_t SmProcessLine(uint8_t* line, int16_t slot, int32_t width, int32_t left, int32_t right, SmContext* context);
int16_t SmFlushLine(uint8_t* line, int16_t slot, int32_t width, SmContext* context);
void SmDestroy(SmContext* context);

// The two rules on one line record, exposed for the tests' references.
void SmHorizontalRule(const SmLine* in, uint8_t* out);
// Writes M transformed against U (above) and D (below) into out (a copy of M
// where the rule does not act). edges are three work records.
void SmVerticalRule(const SmLine* up, const SmLine* middle, const SmLine* down, SmLine* edges, SmLine* out);
