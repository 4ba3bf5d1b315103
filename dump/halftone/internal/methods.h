// Entry points of the methods that the registry names.
#pragma once

#include "halftone.h"

int16_t TableEdInit(const HtPlaneParams* params, MemHandle* instance);
int16_t TableEdProcess(const uint8_t* source, uint8_t* destination, int32_t count, int32_t x, int32_t y, int32_t stride,
                       MemHandle* instance);
int16_t TableEdTerm(MemHandle* instance);
bool TableEdEntry(MemHandle* instance, int32_t index, int32_t* level, int32_t* error);

int16_t DitherInit(const HtPlaneParams* params, MemHandle* instance);
int16_t DitherProcess(const uint8_t* source, uint8_t* destination, int32_t count, int32_t x, int32_t y, int32_t stride,
                      MemHandle* instance);
int16_t DitherTerm(MemHandle* instance);
int16_t DitherExport(void* buffer, MemHandle* instance);
// For tests: the prepared row r (width entries), or false.
bool DitherRow(MemHandle* instance, int32_t row, uint16_t* entries, int32_t* width);

int16_t ThresholdEdInit(const HtPlaneParams* params, MemHandle* instance);
int16_t ThresholdEdProcess(const uint8_t* source, uint8_t* destination, int32_t count, int32_t x, int32_t y,
                           int32_t stride, MemHandle* instance);
int16_t ThresholdEdTerm(MemHandle* instance);
// For tests: the output table's entry at index -384 to 639.
bool ThresholdEdOutput(MemHandle* instance, int32_t index, int32_t* level, int32_t* value);

int16_t CoefEdInit(const HtPlaneParams* params, MemHandle* instance);
int16_t CoefEdProcess(const uint8_t* source, uint8_t* destination, int32_t count, int32_t x, int32_t y, int32_t stride,
                      MemHandle* instance);
int16_t CoefEdTerm(MemHandle* instance);
// For tests: the output table's entry at index -384 to 639.
bool CoefEdOutput(MemHandle* instance, int32_t index, int32_t* level, int32_t* value);

int16_t VectorEdInitVector(int32_t plane, const HtCommonParams* common, const HtPlaneRecord* records,
                           MemHandle* instance);
int16_t VectorEdProcessVector(const uint8_t* const* sources, uint8_t* const* destinations, int32_t* ends,
                              int32_t* starts, int32_t y, int32_t stride, MemHandle* instance);
int16_t VectorEdTerm(MemHandle* instance);
// For tests: plane 0 or 1 of the pair's quantiser bin at index 0 to 511 and
// tone entry 0 to 255.
bool VectorEdQuantiser(MemHandle* instance, int32_t which, int32_t index, int32_t* bin);
bool VectorEdTone(MemHandle* instance, int32_t which, int32_t index, int32_t* value);
