// The halftoning stage of the dump module: a context per print-mode record
// that loads the mode's tone curves and each plane's table, picks a method
// per plane from the method registry and hands each line's planes to it.
// All results are 16-bit raster status codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "printmode.h"
#include "tblfile.h"

constexpr int16_t kHtNeedsWholeLine = -200;
constexpr int16_t kHtNoTable = -412;

constexpr uint32_t kHtSignature = 0x4F50454E;   // 'OPEN'
constexpr uint32_t kHtStatePlane = 0x494E4954;  // 'INIT'
constexpr uint32_t kHtStateWholeLine = 0x12345678;
constexpr int kHtPlanes = 8;

extern const char kHtVersionTag[];  // "TORVANEL_KWHT_5,50,01,005"

// Plane flags word.
constexpr uint32_t kHtFlagSinglePlane = 0x100;  // the u16 at 14 is 256: lines are refused as continuous
constexpr uint32_t kHtFlagNeverReset = 0x200;   // the u16 at 128 is 1
constexpr uint32_t kHtFlagObject = 0x400;       // the u16 at 16 is nonzero

struct HtPlaneRecord {
  uint32_t zero;
  uint32_t bitsPerPixel;
  uint32_t levels;
  uint32_t flags;
  MemHandle table;  // the plane's converted table block
};

// What every method of a context reads: the print mode's parameters and the
// tone-curve set. Whole-line methods fill their plane parameters from it.
struct HtCommonParams {
  uint32_t planeCount;
  int32_t resolution[4];  // the record's i16 at 18, 20, 22 and 24
  uint32_t inputBits;     // 8
  uint32_t maxWidth;
  uint32_t pageLength;   // the u16 at 126
  uint32_t layoutKind;   // the u16 at 14
  uint32_t word128;      // the u16 at 128
  uint32_t objectClass;  // the u16 at 16
  const void* curveSet;  // HTTCS000 block, during initialisation only
};

struct HtPlaneParams {
  uint32_t plane;
  uint32_t planeCount;
  uint32_t method;
  int32_t resolution[4];
  uint32_t bitsPerPixel;
  uint32_t levels;
  uint32_t flags;
  uint32_t maxWidth;
  uint32_t pageLength;
  uint32_t zero;
  const void* curveSet;
  const void* table;  // null when the plane has no table id
  MemHandle* instances;
  uint8_t reserved[40];
};

using HtInitFn = int16_t (*)(const HtPlaneParams* params, MemHandle* instance);
using HtProcessFn = int16_t (*)(const uint8_t* source, uint8_t* destination, int32_t count, int32_t x, int32_t y,
                                int32_t stride, MemHandle* instance);
using HtTermFn = int16_t (*)(MemHandle* instance);
using HtExportFn = int16_t (*)(void* buffer, MemHandle* instance);
using HtInitVectorFn = int16_t (*)(int32_t plane, const HtCommonParams* common, const HtPlaneRecord* records,
                                   MemHandle* instance);
// ends and starts are in and out: a method that serves several planes in
// one pass reports the span it processed for each of them.
using HtProcessVectorFn = int16_t (*)(const uint8_t* const* sources, uint8_t* const* destinations, int32_t* ends,
                                      int32_t* starts, int32_t y, int32_t stride, MemHandle* instance);

struct HtMethod {
  uint32_t kind;  // 0 per plane, 1 whole line
  HtInitFn Init;
  HtProcessFn Process;
  HtTermFn Term;
  HtExportFn Export;
  HtInitVectorFn InitVector;
  HtProcessVectorFn ProcessVector;
};

struct HtPlaneMethod {
  uint32_t method;
  uint32_t bitsPerPixel;  // 0: the plane is off
};

struct HtContext {
  MemHandle self;
  uint32_t signature;
  uint32_t state;
  uint32_t planeCount;
  uint32_t maxWidth;
  int32_t outputMode;  // -128 when none
  int16_t channels;
  int16_t offsets[kHtPlanes];
  MemHandle instances[kHtPlanes];
  HtPlaneMethod planes[kHtPlanes];
  MemHandle exported[kHtPlanes];
  HtCommonParams common;
};

struct HtOutputMode {
  int32_t mode;
  int16_t channels;
  int16_t offsets[kHtPlanes];
};

// The fixed output-mode table; null for a mode not in it.
const HtOutputMode* HtFindOutputMode(int32_t mode);
// The descriptor of a method number 0 to 6; null otherwise.
const HtMethod* HtMethodOf(uint32_t method);
// A plane descriptor's method type to a method number, or -128.
int32_t HtMethodNumberOf(uint32_t methodType);

// Shared rules of the methods.
int16_t HtCheckBits(uint32_t bitsPerPixel, uint32_t levels);
int16_t HtResolutionRatio(const int32_t resolution[4]);
int32_t HtContinuityPolicy(uint32_t flags, uint32_t pageLength);
// The 256-entry curve of a plane from a validated HTTCS000 block; -128 when
// there is none or an entry lies above its maximum of 4080.
int16_t HtCurveOfPlane(const void* curveSet, uint32_t plane, uint16_t curve[256]);
void HtInverseCurve(const uint16_t curve[256], uint8_t inverse[4096]);
// Sets count pixels from pixel `from` to 0 in a line packed most significant
// bit first at bitsPerPixel.
void HtClearPixels(uint8_t* line, int64_t from, int64_t count, uint32_t bitsPerPixel);

int16_t HtCreate(HtContext** context);
int16_t HtInit(const PrintModeRecord* printMode, HtContext* context);
int16_t HtInitVector(const PrintModeRecord* printMode, HtContext* context);
int16_t HtProcessPlane(const uint8_t* source, uint8_t* destination, int32_t outputMode, int32_t plane, int32_t width,
                       int32_t lead, int32_t trail, int32_t x, int32_t extra, int16_t y, HtContext* context);
int16_t HtProcessVector(const uint8_t* const* sources, uint8_t* const* destinations, int32_t outputMode, int32_t* ends,
                        int32_t* starts, int16_t y, HtContext* context);
void HtDestroy(HtContext* context);
// Terminates every instance, frees exported tables; state 0.
void HtReset(HtContext* context);
