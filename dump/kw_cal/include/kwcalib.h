// The calibration module's call: the request, the name buffer and the ink
// adjustment record as the dump module hands them over, and the export.
#pragma once

#include <cstddef>
#include <cstdint>

#include "windows.h"

struct KWCalibrationRequest {
  int16_t id;       // calibration id, three digits of the index file name
  int16_t mode;     // calibration mode
  uint32_t value1;  // the calibration value for mode 3
  uint32_t value2;  // for mode 1
  uint32_t value3;  // for mode 2
  uint8_t zero[40];
};
static_assert(sizeof(KWCalibrationRequest) == 56);
static_assert(offsetof(KWCalibrationRequest, mode) == 2);
static_assert(offsetof(KWCalibrationRequest, value1) == 4);
static_assert(offsetof(KWCalibrationRequest, value2) == 8);
static_assert(offsetof(KWCalibrationRequest, value3) == 12);
static_assert(offsetof(KWCalibrationRequest, zero) == 16);

// Name buffer: the table file name, the name of the table file to use and
// the calibration module's file name, 16 bytes each; the rest zero.
constexpr size_t kCalNameBufferBytes = 160;
constexpr size_t kCalSourceName = 0;
constexpr size_t kCalResultName = 16;
constexpr size_t kCalModuleName = 32;
constexpr size_t kCalNameField = 16;

struct CalInkAdjustments {
  int16_t c, m, y, k, lc, lm, ly;
  uint8_t zero[26];
};
static_assert(sizeof(CalInkAdjustments) == 40);
static_assert(offsetof(CalInkAdjustments, ly) == 12);

// Results of the call.
constexpr uint16_t kCalOk = 0;
constexpr uint16_t kCalRefused = 128;
constexpr uint16_t kCalNoContext = 148;

typedef uint16_t(WINAPI* KWCalibrationFn)(KWCalibrationRequest* request, char* nameBuffer,
                                          CalInkAdjustments* inkAdjustments, const WCHAR* driverFolder,
                                          const WCHAR* workFolder);

extern const char kKWCalibrationVersionTag[];  // "TORVANEL_KWCALIBRATION_1,00,1,001"
