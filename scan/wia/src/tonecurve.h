// Tone curves of a scan: the curve set the driver loads into the engine, the
// parameter record of the curve computation with its five transforms
// (levels, gamma, brightness, contrast, scale), and the colour and grey
// set-ups. Double precision throughout; conversions to integers truncate.
// Every computation has its own work arrays, so several may run at once.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

struct ToneCurveParams {
  int32_t count;        // entries N (65,536 or 256)
  int32_t outputRange;  // the output is scaled by outputRange / N
  int32_t reverse;      // 1: the table is written in reverse order
  int32_t low[4];       // master, red, green, blue
  int32_t middle[4];
  int32_t high[4];
  uint8_t brightness[4];
  uint8_t contrast[4];
  uint8_t spare;
  uint8_t scale[3];  // red, green, blue
  float gamma[4];
};

// The curves of a record: N entries of four values, of which the second,
// third and fourth are red, green and blue. False when N is not 2 to 65,536.
bool ComputeToneCurves(const ToneCurveParams& p, std::vector<int32_t>* out);

// The transforms over an array of N values, for tests and the computation.
namespace tone {
void Levels(std::vector<double>& v, int n, double lo, double mid, double hi);
void Gamma(std::vector<double>& v, int n, double g);
void Brightness(std::vector<double>& v, int n, int a);
void Contrast(std::vector<double>& v, int n, int a);
void Scale(std::vector<double>& v, int n, int a);
}  // namespace tone

// The tables of one scan set-up: 65,536 16-bit entries each (the first N are
// filled), and the brightness and contrast parameters (1 to 255, 128 neutral).
struct ToneCurveSet {
  std::vector<WORD> grey, red, green, blue;
  int b = 128, c = 128;
};

// Null when the tables cannot be allocated.
std::unique_ptr<ToneCurveSet> CreateToneCurveSet(int b, int c);
// Variant 0 or 1; colour matching on or off. False on a bad N.
bool ToneColourSetup(ToneCurveSet* set, int variant, bool colourMatching, int n);
// Gamma 2.2 unless the selector is 1.0.
bool ToneGreySetup(ToneCurveSet* set, double gammaSelector, int n);
