// The text-enhancement library LFLIB32: a binarisation job that turns 8-bit
// grey lines into 1-bit lines for text. Callers bind its four functions by
// name from "LFLIB32.DLL".
//
// The thirteen values of the parameter record, in order, and what the job
// accepts (a record outside these ranges is refused):
//    1  input bits per pixel                 8
//    2  output bits per pixel                1
//    3  meaning of a set output bit          1 white, 0 black
//    4  padding bits past the last pixel     1 set, 0 clear
//    5  threshold grid                       1 every pixel, 2 one threshold per 2 x 2 block
//    6  threshold bias, grey levels          -64 .. 64 (added to the threshold)
//    7  k, the weight of the local contrast  0 .. 1 (float)
//    8  flat window: standard deviation      0 .. 64 (float); a window below it is flat
//       and its pixels are white unless darker than the dark limit
//    9  dark limit, % of full scale          0 .. 100 (float); darker pixels are always black
//   10  R, the contrast that counts as full  1 .. 255
//   11  window half size, pixels             1 .. 255 (the window is 2 h + 1 square)
//   12  lines kept from one call to the next 0 .. 1024 (the next band's window sees
//       up to this many lines above it, never more than the half size)
//   13  lines worked on at a time            1 .. 4096
// The threshold of a pixel is T = m (1 + k (s / R - 1)) + bias, m and s the
// mean and standard deviation of its window (clipped at the image's edges),
// and a pixel below T is black.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct LTFNPARAM32 {
  int32_t inputBits;
  int32_t outputBits;
  int32_t setBitWhite;
  int32_t padSet;
  int32_t grid;
  int32_t bias;
  float k;
  float flatDeviation;
  float darkLimitPercent;
  int32_t range;
  int32_t halfWindow;
  int32_t keptLines;
  int32_t strip;
};
static_assert(sizeof(LTFNPARAM32) == 52);
static_assert(offsetof(LTFNPARAM32, k) == 24 && offsetof(LTFNPARAM32, range) == 36);

// One call's lines: `lines` grey lines of `bytesPerLine` pixels in, as many
// 1-bit lines of ((bytesPerLine + 31) / 8) AND NOT 3 bytes out.
struct LTFNBINARIZE32 {
  const uint8_t* grey;
  uint8_t* bits;
  int32_t bytesPerLine;
  int32_t lines;
};

typedef void* HLTFNJOB;

extern "C" {
// A new job, or null.
HLTFNJOB StartLTFNJOB32(void);
// Nonzero when the job accepts the record.
int32_t SetLTFNParameter32(HLTFNJOB job, const LTFNPARAM32* parameters);
// Nonzero when the lines were binarised.
int32_t LTFNBinarize32(HLTFNJOB job, const LTFNBINARIZE32* work);
void EndLTFNJOB32(HLTFNJOB job);
}

typedef HLTFNJOB (*PFN_StartLTFNJOB32)(void);
typedef int32_t (*PFN_SetLTFNParameter32)(HLTFNJOB, const LTFNPARAM32*);
typedef int32_t (*PFN_LTFNBinarize32)(HLTFNJOB, const LTFNBINARIZE32*);
typedef void (*PFN_EndLTFNJOB32)(HLTFNJOB);
