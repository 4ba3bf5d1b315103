// The 192-byte print-mode record: the model database delivers it (drv id
// 4126: parts A to D of the matching key row), the dump module completes it,
// and the raster stages and the output module read it. Its bytes are fixed;
// the five handle and pointer slots stay 32 bits wide:
// - 136, 140 and 148 hold the layer's handle numbers, which are small;
// - 152 and 172 hold the 32-bit handle of a moveable global block (read with
//   GlobalLock): at 152 the zero-terminated UTF-16 table folder, at 172 a cell
//   holding the native pointer to the first page command block.
#pragma once

#include <cstddef>
#include <cstdint>

struct PrintModeRecord {
  // Part A (0 to 47).
  uint16_t marker;        // 0: 155
  uint16_t printMode;     // 2: KWDB id - 1000 in the table file
  uint16_t partA4[5];     // 4 to 13: 255, 256, three zeros
  uint16_t layoutKind;    // 14: 256 selects the single-plane layout
  uint16_t objectClass;   // 16: low bits in the plane-table key
  int16_t resolution[4];  // 18 to 25: dots per inch, 300 or 600
  uint16_t formFeedMode;  // 26
  char tableFile[16];     // 28 to 43: table file name, zero-terminated
  uint16_t partA44[2];    // 44 to 47
  // Part B (48 to 87).
  uint16_t colourMatching;  // 48
  uint16_t matchMode;       // 50
  uint16_t sourceGamma;     // 52: tenths
  uint16_t word54;          // 54
  uint16_t contrast[4];     // 56 to 63
  uint16_t brightness;      // 64
  uint16_t word66;          // 66
  uint8_t partB68[20];      // 68 to 87
  // Part C (88 to 123).
  uint16_t word88;       // 88
  uint16_t partC90[2];   // 90 to 93
  uint16_t step;         // 94: low bits in the plane-table key
  uint32_t paperWidth;   // 96: 1/100 mm
  uint32_t paperHeight;  // 100: 1/100 mm
  uint16_t inkSet;       // 104: key A takes 8 bits, key B 5
  uint16_t dotVariant;   // 106: key B
  uint16_t continuous;   // 108: key B
  uint16_t word110;      // 110
  uint8_t partC112[12];  // 112 to 123
  // Part D (124 to 171).
  uint16_t pageWidth;        // 124: pixels
  uint16_t pageHeight;       // 126: lines
  uint16_t word128;          // 128
  uint8_t partD130[6];       // 130 to 135
  uint32_t colourModule;     // 136: handle number
  uint32_t halftoneModule;   // 140: handle number
  uint32_t partD144;         // 144
  uint32_t outputModule;     // 148: handle number
  uint32_t folderBlock;      // 152: moveable block holding the UTF-16 folder
  char slmMid[6];            // 156 to 161
  uint16_t word162;          // 162
  uint8_t partD164[8];       // 164 to 171
  uint32_t commandListCell;  // 172: moveable block holding a native pointer
  uint8_t tail[16];          // 176 to 191
};

static_assert(sizeof(PrintModeRecord) == 192);
static_assert(offsetof(PrintModeRecord, marker) == 0);
static_assert(offsetof(PrintModeRecord, printMode) == 2);
static_assert(offsetof(PrintModeRecord, layoutKind) == 14);
static_assert(offsetof(PrintModeRecord, objectClass) == 16);
static_assert(offsetof(PrintModeRecord, resolution) == 18);
static_assert(offsetof(PrintModeRecord, resolution[1]) == 20);
static_assert(offsetof(PrintModeRecord, resolution[2]) == 22);
static_assert(offsetof(PrintModeRecord, resolution[3]) == 24);
static_assert(offsetof(PrintModeRecord, formFeedMode) == 26);
static_assert(offsetof(PrintModeRecord, tableFile) == 28);
static_assert(offsetof(PrintModeRecord, colourMatching) == 48);
static_assert(offsetof(PrintModeRecord, matchMode) == 50);
static_assert(offsetof(PrintModeRecord, sourceGamma) == 52);
static_assert(offsetof(PrintModeRecord, word54) == 54);
static_assert(offsetof(PrintModeRecord, contrast) == 56);
static_assert(offsetof(PrintModeRecord, contrast[1]) == 58);
static_assert(offsetof(PrintModeRecord, contrast[2]) == 60);
static_assert(offsetof(PrintModeRecord, contrast[3]) == 62);
static_assert(offsetof(PrintModeRecord, brightness) == 64);
static_assert(offsetof(PrintModeRecord, word66) == 66);
static_assert(offsetof(PrintModeRecord, word88) == 88);
static_assert(offsetof(PrintModeRecord, step) == 94);
static_assert(offsetof(PrintModeRecord, paperWidth) == 96);
static_assert(offsetof(PrintModeRecord, paperHeight) == 100);
static_assert(offsetof(PrintModeRecord, inkSet) == 104);
static_assert(offsetof(PrintModeRecord, dotVariant) == 106);
static_assert(offsetof(PrintModeRecord, continuous) == 108);
static_assert(offsetof(PrintModeRecord, word110) == 110);
static_assert(offsetof(PrintModeRecord, pageWidth) == 124);
static_assert(offsetof(PrintModeRecord, pageHeight) == 126);
static_assert(offsetof(PrintModeRecord, word128) == 128);
static_assert(offsetof(PrintModeRecord, colourModule) == 136);
static_assert(offsetof(PrintModeRecord, halftoneModule) == 140);
static_assert(offsetof(PrintModeRecord, outputModule) == 148);
static_assert(offsetof(PrintModeRecord, folderBlock) == 152);
static_assert(offsetof(PrintModeRecord, slmMid) == 156);
static_assert(offsetof(PrintModeRecord, word162) == 162);
static_assert(offsetof(PrintModeRecord, commandListCell) == 172);

// Part boundaries of the record as the key rows assemble it.
constexpr size_t kPrintModePartA = 0, kPrintModePartB = 48, kPrintModePartC = 88, kPrintModePartD = 124;
constexpr size_t kPrintModePartSizes[4] = {48, 40, 36, 48};
