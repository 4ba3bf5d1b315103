// Tone curves: the curve computation and the colour and grey set-ups.
#include "tonecurve.h"

#include <cmath>
#include <new>

namespace tone {

// Divides by N, not by the top index N - 1, so 0 stays 0 and a value below N stays below N for a
// positive g. With n = 256 and g = 2.2, 64 becomes 256 * 0.25^(1 / 2.2), about 136.
void Gamma(std::vector<double>& v, int n, double g) {
  const double N = n;
  for (double& x : v) x = N * std::pow(x / N, 1.0 / g);
}

void Levels(std::vector<double>& v, int n, double lo, double mid, double hi) {
  // A channel whose white point is not above its black point has no levels.
  if (!(hi > lo)) return;
  const double M = n - 1;
  for (double& x : v) {
    if (x <= lo)
      x = 0;
    else if (x >= hi)
      x = M;
    else if (x >= lo + 1)
      x = M * (x - lo) / (hi - lo);
  }
  // The gamma is chosen so that mid lands near N / 2: for lo 0, mid 64, hi 255 it is about 1.99,
  // which lifts 64 to about 127.7. mid must lie strictly between lo and hi; at hi the gamma is 0
  // and Gamma would divide by it.
  Gamma(v, n, std::log((mid - lo) / (hi - lo)) / std::log(0.5));
}

namespace {

// Brightness below 128 on one value.
double Darken(double x, double N, double a) {
  const double H = static_cast<double>(static_cast<int>(N) / 2);
  // The upper half moves down by (128 - a) * N / 256. Both branches give a * N / 256 at N / 2, so
  // the curve has no jump: with N = 256 and a = 64, 200 becomes 136, 128 becomes 64 and 64 about
  // 21.3.
  if (x >= H) return (256 * x + a * N - 128 * N) / 256;
  return a * a * N * x / (16384 * N + 256 * a * x - 32768 * x);
}

// Contrast of 128 and above on the lower half.
double Steepen(double x, double N, double a) {
  // Keeps 0 and N / 2 fixed and pushes the values between them down: with N = 256 and a = 192, 64
  // becomes 12.8. At a = 128 it returns x.
  return N * x * (512 * a - a * a - 65536) / (x * (1024 * a - 131072) - a * a * N);
}

}  // namespace

void Brightness(std::vector<double>& v, int n, int a) {
  const double N = n, M = n - 1;
  for (double& x : v) {
    // Brightening is darkening mirrored about the top index: with n = 256 and a = 192, 55 becomes
    // 255 - Darken(200) = 119.
    if (a < 128)
      x = Darken(x, N, a);
    else
      x = M - Darken(M - x, N, 256 - a);
  }
}

void Contrast(std::vector<double>& v, int n, int a) {
  const double N = n, M = n - 1, H = n / 2;
  for (double& x : v) {
    // Below 128 a straight line flattens the curve around N / 2: with n = 256 and a = 64, 0
    // becomes 64 and 128 stays. From 128 up each half is bent away from the middle, the upper one
    // by mirroring.
    if (a < 128)
      x = (2.0 * a * x + 128 * N - a * N) / 256;
    else if (x < H)
      x = Steepen(x, N, a);
    else
      x = M - Steepen(M - x, N, a);
  }
}

void Scale(std::vector<double>& v, int n, int a) {
  const double M = n - 1;
  for (double& x : v) {
    // Both factors are 1 at 128. 64 multiplies by 0.75; 192 multiplies by 256 / 192, which can
    // pass the top index and is therefore capped.
    if (a < 128)
      x = (a + 128) * x / 256;
    else
      x = std::fmin(M, 256 * x / (384 - a));
  }
}

}  // namespace tone

namespace {

void BrightnessContrast(std::vector<double>& v, int n, int b, int c) {
  if (b != 128) {
    // The order matters, as the two do not commute: with n = 256 and b = c = 64, 0 becomes 64 by
    // contrast and then about 21.3 by brightness, while the other order would give 64.
    if (c == 128) {
      tone::Brightness(v, n, b);
    } else if (c < 128) {
      tone::Contrast(v, n, c);
      tone::Brightness(v, n, b);
    } else {
      tone::Brightness(v, n, b);
      tone::Contrast(v, n, c);
    }
  } else if (c != 128) {
    tone::Contrast(v, n, c);
  }
}

bool NeedsLevels(const ToneCurveParams& p, int k) {
  // Neutral is low 0, high N - 1 and middle N / 2. For N = 65536 a middle of 32896 is not neutral,
  // so Levels runs with a gamma of about 0.994.
  return p.low[k] != 0 || p.count != p.high[k] + 1 || p.middle[k] != (p.high[k] + 1) / 2;
}

// Whether channels a and b (1 to 3) have the same parameters, and so the
// same curve.
bool SameChannel(const ToneCurveParams& p, int a, int b) {
  return p.low[a] == p.low[b] && p.middle[a] == p.middle[b] && p.high[a] == p.high[b] && p.gamma[a] == p.gamma[b] &&
         p.brightness[a] == p.brightness[b] && p.contrast[a] == p.contrast[b] && p.scale[a - 1] == p.scale[b - 1];
}

}  // namespace

bool ComputeToneCurves(const ToneCurveParams& p, std::vector<int32_t>* out) {
  const int n = p.count;
  if (n < 2 || n > 65536 || !out) return false;
  // Channels with equal parameters get equal curves: each distinct one is
  // computed once (the set-ups give all three the same).
  const int channels = SameChannel(p, 1, 2) && SameChannel(p, 1, 3) ? 1 : 3;
  std::vector<double> ch[3];
  try {
    for (int k = 0; k < channels; ++k) {
      ch[k].resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) ch[k][static_cast<size_t>(i)] = i;
    }
    // The first value of each group of four is not written later and stays 0.
    out->assign(static_cast<size_t>(n) * 4, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int k = 0; k < channels; ++k) {
    std::vector<double>& a = ch[k];
    // Each step works on the result of the one before, the channel's own parameters ahead of the
    // master's (index 0), so the steps cannot be reordered without changing the curve.
    if (NeedsLevels(p, k + 1)) tone::Levels(a, n, p.low[k + 1], p.middle[k + 1], p.high[k + 1]);
    if (NeedsLevels(p, 0)) tone::Levels(a, n, p.low[0], p.middle[0], p.high[0]);
    if (p.gamma[k + 1] != 1.0f) tone::Gamma(a, n, p.gamma[k + 1]);
    if (p.gamma[0] != 1.0f) tone::Gamma(a, n, p.gamma[0]);
    BrightnessContrast(a, n, p.brightness[k + 1], p.contrast[k + 1]);
    BrightnessContrast(a, n, p.brightness[0], p.contrast[0]);
    if (p.scale[k] != 128) tone::Scale(a, n, p.scale[k]);
  }
  for (int i = 0; i < n; ++i) {
    // Reversing moves only the place written: with n = 256, entry 0 goes to group 255. The product
    // is formed in double before the division, so outputRange / n loses no fraction.
    size_t at = static_cast<size_t>(p.reverse == 1 ? n - 1 - i : i) * 4;
    for (int k = 0; k < 3; ++k)
      (*out)[at + 1 + k] = static_cast<int32_t>(ch[channels == 1 ? 0 : k][static_cast<size_t>(i)] * p.outputRange / n);
  }
  return true;
}

namespace {

// The master gamma of a code: up to 900 thousandths above 0.1, above 900
// hundredths above 1.0.
double GammaOfCode(int code) { return code <= 900 ? code * 0.001 + 0.1 : (code - 900) * 0.01 + 1.0; }

// middle is left at 0, so a caller must fill all four entries before ComputeToneCurves; b and c go
// to the master only.
ToneCurveParams Neutral(int n, int b, int c) {
  ToneCurveParams p = {};
  p.count = p.outputRange = n;
  p.reverse = 0;
  for (int k = 0; k < 4; ++k) {
    p.low[k] = 0;
    p.high[k] = n - 1;
    p.brightness[k] = p.contrast[k] = 128;
    p.gamma[k] = 1.0f;
  }
  p.spare = 128;
  p.scale[0] = p.scale[1] = p.scale[2] = 128;
  p.brightness[0] = static_cast<uint8_t>(b);
  p.contrast[0] = static_cast<uint8_t>(c);
  return p;
}

}  // namespace

std::unique_ptr<ToneCurveSet> CreateToneCurveSet(int b, int c) {
  std::unique_ptr<ToneCurveSet> set(new (std::nothrow) ToneCurveSet);
  if (!set) return nullptr;
  try {
    // Full size whatever n is used later, so the set-ups can fill any n they accept without
    // resizing.
    for (auto* t : {&set->grey, &set->red, &set->green, &set->blue}) t->assign(65536, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  set->b = b;
  set->c = c;
  return set;
}

bool ToneColourSetup(ToneCurveSet* set, int variant, bool colourMatching, int n) {
  if (!set || n < 2 || n > 65536) return false;
  // Through GammaOfCode, 1020 gives 2.2, 354 gives 0.454 and 900 gives 1.0, which skips the gamma
  // step. variant counts only with colour matching on.
  int code = !colourMatching ? 1020 : variant == 1 ? 354 : 900;
  ToneCurveParams p = Neutral(n, set->b, set->c);
  p.gamma[0] = static_cast<float>(GammaOfCode(code));
  for (int k = 1; k < 4; ++k) p.gamma[k] = static_cast<float>(GammaOfCode(900));
  for (int k = 0; k < 4; ++k) p.middle[k] = n == 65536 ? 32896 : 128;
  std::vector<int32_t> out;
  // The curves are computed into a local array first, so a failure leaves the set's tables as they
  // were.
  if (!ComputeToneCurves(p, &out)) return false;
  for (int i = 0; i < n; ++i) {
    size_t at = static_cast<size_t>(i) * 4;
    set->red[static_cast<size_t>(i)] = static_cast<WORD>(out[at + 1]);
    set->green[static_cast<size_t>(i)] = static_cast<WORD>(out[at + 2]);
    set->blue[static_cast<size_t>(i)] = static_cast<WORD>(out[at + 3]);
  }
  return true;
}

bool ToneGreySetup(ToneCurveSet* set, double gammaSelector, int n) {
  if (!set || n < 2 || n > 65536) return false;
  ToneCurveParams p = Neutral(n, set->b, set->c);
  p.gamma[0] = gammaSelector != 1.0 ? 2.2f : 1.0f;
  p.middle[0] = n == 65536 ? 32896 : 128;
  // Unlike the colour set-up, the channels get the neutral 32768 at n = 65536, so only the master
  // levels run. The three channels are equal, and the red column serves as grey.
  for (int k = 1; k < 4; ++k) p.middle[k] = n == 65536 ? 32768 : 128;
  std::vector<int32_t> out;
  if (!ComputeToneCurves(p, &out)) return false;
  for (int i = 0; i < n; ++i)
    set->grey[static_cast<size_t>(i)] = static_cast<WORD>(out[static_cast<size_t>(i) * 4 + 1]);
  return true;
}
