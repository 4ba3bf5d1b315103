// The raster dump module's interface: the document record and band
// descriptor the rendering library fills, the five Dmp* calls, and the
// records it shares with the output module (raster lines, chunk lists, page
// command blocks). Records with pointers keep their field order with native
// pointers and handles; the band descriptor and the region entry are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "printmode.h"
#include "windows.h"

// Caller callbacks; the user data of the document record is their first
// argument.
typedef BOOL(WINAPI* DumpWriteProc)(void* userData, const BYTE* data, uint32_t length, uint32_t* written);
typedef uint32_t(WINAPI* DumpRegionCountProc)(void* userData, int32_t orientation, uint32_t direction);
struct ObjectRegion;
typedef BOOL(WINAPI* DumpRegionListProc)(void* userData, uint32_t lineIndex, ObjectRegion* regions, uint32_t capacity,
                                         uint32_t* count);

constexpr uint16_t kDumpDocVersion = 0x0200;

struct DumpDocInfo {
  uint16_t version;      // 0x0200
  uint16_t depth;        // low byte: bits per pixel; high byte nonzero: first band's depth, may change
  uint16_t inputFormat;  // 6: blue-green-red; 4: 8-bit samples with 0 as white
  uint16_t orientation;  // bit 0: rotated a quarter turn
  uint32_t direction;
  uint32_t colour;
  int32_t pageWidth;   // pixels (the height when rotated)
  int32_t pageHeight;  // lines (the width when rotated)
  uint8_t reserved24[8];
  HMODULE database;  // prnmodela or prnmodelb
  uint32_t settingsCount;
  const uint32_t* settings;
  uint16_t objectMode;
  uint16_t kind1SubSetting;
  uint16_t kind2SubSetting;
  uint16_t reserved62;
  const WCHAR* componentPath;  // a file in the folder of the component files
  const WCHAR* printerName;
  DumpWriteProc writeProc;
  HANDLE printer;
  void* userData;
  DumpRegionCountProc regionCountProc;
  DumpRegionListProc regionListProc;
  int32_t topOffset;
  int32_t leftOffset;
  uint8_t reserved128[8];
};
static_assert(sizeof(DumpDocInfo) == 136);
static_assert(offsetof(DumpDocInfo, depth) == 2 && offsetof(DumpDocInfo, inputFormat) == 4);
static_assert(offsetof(DumpDocInfo, orientation) == 6 && offsetof(DumpDocInfo, direction) == 8);
static_assert(offsetof(DumpDocInfo, colour) == 12 && offsetof(DumpDocInfo, pageWidth) == 16);
static_assert(offsetof(DumpDocInfo, pageHeight) == 20 && offsetof(DumpDocInfo, reserved24) == 24);
static_assert(offsetof(DumpDocInfo, database) == 32 && offsetof(DumpDocInfo, settingsCount) == 40);
static_assert(offsetof(DumpDocInfo, settings) == 48 && offsetof(DumpDocInfo, objectMode) == 56);
static_assert(offsetof(DumpDocInfo, kind1SubSetting) == 58 && offsetof(DumpDocInfo, kind2SubSetting) == 60);
static_assert(offsetof(DumpDocInfo, componentPath) == 64 && offsetof(DumpDocInfo, printerName) == 72);
static_assert(offsetof(DumpDocInfo, writeProc) == 80 && offsetof(DumpDocInfo, printer) == 88);
static_assert(offsetof(DumpDocInfo, userData) == 96 && offsetof(DumpDocInfo, regionCountProc) == 104);
static_assert(offsetof(DumpDocInfo, regionListProc) == 112 && offsetof(DumpDocInfo, topOffset) == 120);
static_assert(offsetof(DumpDocInfo, leftOffset) == 124 && offsetof(DumpDocInfo, reserved128) == 128);

// The band descriptor (fixed layout).
struct DumpBand {
  int32_t xOrigin;  // page column of the first pixel; first output line of a rotated band
  int32_t yOrigin;  // page line of the first row
  int32_t width;
  int32_t height;
  int32_t bitmapWidth;  // pixels per stored row; rows padded to 4 bytes
  int32_t bitmapHeight;
  uint32_t blank;  // nonzero: no marks, the data may be null
  uint16_t bitsPerPixel;
  uint16_t reserved30;
};
static_assert(sizeof(DumpBand) == 32);
static_assert(offsetof(DumpBand, bitmapWidth) == 16 && offsetof(DumpBand, blank) == 24);
static_assert(offsetof(DumpBand, bitsPerPixel) == 28);

struct ObjectRegion {
  int32_t first;
  int32_t last;  // inclusive
};
static_assert(sizeof(ObjectRegion) == 8);

// One line for the output module: a slot per plane (plane 0 to slot 3, 1 to
// 2, 2 to 1, 3 to 0, 4 to 5, 5 to 4, 6 to 6).
struct OutputSlot {
  BYTE* data;
  uint16_t length;  // pixels
  uint16_t leftBlank;
  uint16_t rightBlank;
  uint16_t zero;
};
struct OutputRasterLine {
  int32_t lineNumber;
  OutputSlot slots[7];
};
static_assert(sizeof(OutputSlot) == 16);
static_assert(sizeof(OutputRasterLine) == 120 && offsetof(OutputRasterLine, slots) == 8);
constexpr int kPlaneToSlot[7] = {3, 2, 1, 0, 5, 4, 6};

struct OutputChunk {
  const BYTE* data;
  uint16_t length;
  uint8_t spare[6];
};
struct OutputChunkList {
  int16_t count;
  OutputChunk* entries;
};
static_assert(sizeof(OutputChunk) == 16 && offsetof(OutputChunk, length) == 8);
static_assert(sizeof(OutputChunkList) == 16 && offsetof(OutputChunkList, entries) == 8);

enum : uint16_t { kCommandRaw = 0, kCommandText = 2 };
struct PageCommandBlock {
  uint16_t kind;  // raw bytes, or ANSI text whose length counts its terminating zero
  uint32_t length;
  BYTE* data;
  PageCommandBlock* next;
};
static_assert(sizeof(PageCommandBlock) == 24 && offsetof(PageCommandBlock, length) == 4);
static_assert(offsetof(PageCommandBlock, data) == 8 && offsetof(PageCommandBlock, next) == 16);

// The output module's entry points; the first argument is the address of the
// caller's handle slot. Negative results are failures.
typedef int16_t(WINAPI* OutputOpenFn)(void** slot);
typedef int16_t(WINAPI* OutputInitFn)(void** slot, PrintModeRecord* record);
typedef int16_t(WINAPI* OutputInitTwoFn)(void** slot, PrintModeRecord* record, uint32_t value);
typedef int16_t(WINAPI* OutputInitPartFn)(void** slot, PrintModeRecord* record);
typedef int16_t(WINAPI* OutputProduceFn)(void** slot, OutputRasterLine* line, OutputChunkList** list);
typedef int16_t(WINAPI* OutputCompleteFn)(void** slot, OutputChunkList* list);
typedef int16_t(WINAPI* OutputFlushFn)(void** slot, OutputChunkList** list);
typedef int16_t(WINAPI* OutputFormFeedFn)(void** slot, OutputChunkList** list, uint32_t pageLength);
typedef int16_t(WINAPI* OutputCloseFn)(void** slot);

struct DumpContext;

extern "C" {
DumpContext* WINAPI DmpStartDoc(const DumpDocInfo* info);
BOOL WINAPI DmpStartPage(DumpContext* context, uint32_t page);
BOOL WINAPI DmpFunction(BYTE* bits, DumpContext* context, DumpBand* band);
BOOL WINAPI DmpEndPage(DumpContext* context);
BOOL WINAPI DmpEndDoc(DumpContext* context);
}
typedef DumpContext*(WINAPI* DmpStartDocFn)(const DumpDocInfo* info);
typedef BOOL(WINAPI* DmpStartPageFn)(DumpContext* context, uint32_t page);
typedef BOOL(WINAPI* DmpFunctionFn)(BYTE* bits, DumpContext* context, DumpBand* band);
typedef BOOL(WINAPI* DmpEndPageFn)(DumpContext* context);
typedef BOOL(WINAPI* DmpEndDocFn)(DumpContext* context);
