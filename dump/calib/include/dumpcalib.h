// Calibration in the dump module: the job handed to the calibration module,
// the value text parser, the work folder and the lookup of a calibrated copy
// in the calibration index.
#pragma once

#include <cstdint>

#include "kwcalib.h"
#include "windows.h"

constexpr size_t kCalFolderChars = 260;  // with the terminator: paths of at most 259 characters

struct CalJob {
  KWCalibrationRequest request;
  char names[kCalNameBufferBytes];
  CalInkAdjustments ink;
  WCHAR workFolder[kCalFolderChars];
  WCHAR driverFolder[kCalFolderChars];
};

// The calibration value text: a hexadecimal value (later values replace it
// while the next token does not start with C, K, L, M or Y), then ink
// adjustments C, M, Y, K, LC, LM, LY with signed hexadecimal numbers. The
// value goes to the request's value of the mode (1: value 2, 2: value 3,
// 3: value 1). False for a text without a comma, a mode other than 1 to 3,
// or a number without a hexadecimal digit or out of range.
bool CalParseValueText(const char* text, int16_t mode, KWCalibrationRequest* request, CalInkAdjustments* ink);
// "<drive>:\KWPrinter\QVM<first folder>\<driver name>" of a driver folder;
// false when the folder has no ":\" or no folder behind it, or the path would
// exceed 259 characters.
bool CalWorkFolder(const WCHAR* driverFolder, const WCHAR* driverName, WCHAR out[kCalFolderChars]);
// Five characters of the module name, the id as three digits, ".ini".
bool CalIndexFileName(const char* moduleName, int16_t id, char out[16]);

// Loads the calibration module from the driver folder and calls it; true
// when it returned 0.
bool CalInvoke(CalJob* job);
// 1 when the index names a usable copy (its name then in bytes 16 to 31 of
// the name buffer), else 0 or a negative status.
int CalFindCopy(const KWCalibrationRequest* request, char* nameBuffer, const WCHAR* workFolder,
                const WCHAR* driverFolder);
// 1 when the first 32 bytes of the information texts of the source table
// file and of the copy are equal; 0, or the status of reading the source.
int CalSameSource(const char* nameBuffer, const WCHAR* workFolder, const WCHAR* driverFolder);
// The index walk of CalFindCopy on a text: the name of the first matching
// line (1), no match or a malformed line (0).
int CalMatchIndex(const uint8_t* data, size_t size, const KWCalibrationRequest* request, char name[16]);
