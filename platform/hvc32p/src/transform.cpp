// Transforms between two profiles, and the engine's fast evaluation. lcms2
// makes every transform; for a pair of matrix-shaper profiles the engine also
// keeps its own tables (see FastEval), which HVCEnableCache switches on. They
// do one table look-up per component in, nine multiplies and one look-up per
// component out, with no format conversion around them
// (bench/bench_colour: BM_MatchPixels against BM_CmsDoTransform).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "internal/engine.h"

namespace hvc {
namespace {

// A built transform: lcms2's and the fast tables. Read only once built, so
// that handles made from the same profile bytes share one.
struct Built {
  cmsHTRANSFORM transform = nullptr;
  std::unique_ptr<FastEval> fast;  // null when the pair has none
  Built() = default;
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
  ~Built() {
    if (transform) cmsDeleteTransform(transform);
  }
};

struct Xform {
  std::shared_ptr<const Built> built;
  bool cached = false;
};

std::mutex gLastMutex;
std::string gLastSource, gLastDestination;

// The transforms built last, by the bytes of their two profiles and the
// intent: building one (lcms2's pipeline, the inverse curves and the check of
// the fast tables) costs far more than the pages a scanner matches with it, and
// every page asks for the same pair again. A changed profile file has other
// bytes and gets a transform of its own.
class BuiltCache {
 public:
  std::shared_ptr<const Built> Find(const std::vector<uint8_t>& source, const std::vector<uint8_t>& destination,
                                    uint32_t intent) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      if (e.intent == intent && e.source == source && e.destination == destination) {
        std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                    entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return entries_.front().built;
      }
    }
    return nullptr;
  }
  void Add(std::vector<uint8_t> source, std::vector<uint8_t> destination, uint32_t intent,
           std::shared_ptr<const Built> built) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      if (entries_.size() >= kEntries) entries_.pop_back();
      entries_.insert(entries_.begin(), Entry{std::move(source), std::move(destination), intent, std::move(built)});
    } catch (const std::bad_alloc&) {
      // Not kept: the next request builds it again.
    }
  }

 private:
  static constexpr size_t kEntries = 4;
  struct Entry {
    std::vector<uint8_t> source, destination;
    uint32_t intent;
    std::shared_ptr<const Built> built;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;  // the most recently used first
};

BuiltCache& Cache() {
  static BuiltCache cache;  // freed with the library when it unloads
  return cache;
}

// Builds the transform between two profiles given by their bytes; null when
// lcms2 cannot, with the engine's error in *error.
std::shared_ptr<const Built> Build(const std::vector<uint8_t>& source, const std::vector<uint8_t>& destination,
                                   uint32_t intent, int32_t* error) {
  static const cmsUInt32Number kIntents[4] = {INTENT_RELATIVE_COLORIMETRIC, INTENT_PERCEPTUAL, INTENT_SATURATION,
                                              INTENT_ABSOLUTE_COLORIMETRIC};
  cmsHPROFILE src = cmsOpenProfileFromMem(source.data(), static_cast<cmsUInt32Number>(source.size()));
  cmsHPROFILE dst =
      src ? cmsOpenProfileFromMem(destination.data(), static_cast<cmsUInt32Number>(destination.size())) : nullptr;
  if (!src || !dst) {
    if (src) cmsCloseProfile(src);
    *error = HVC_ERR_PROFILE;
    return nullptr;
  }
  *error = HVC_ERR_TRANSFORM;
  std::shared_ptr<Built> b;
  try {
    b = std::make_shared<Built>();
  } catch (const std::bad_alloc&) {
    *error = HVC_ERR_MEMORY;
  }
  if (b && cmsGetColorSpace(src) == cmsSigRgbData && cmsGetColorSpace(dst) == cmsSigRgbData) {
    b->transform = cmsCreateTransform(src, TYPE_RGB_8, dst, TYPE_RGB_8, kIntents[intent], 0);
    if (b->transform) {
      b->fast.reset(new (std::nothrow) FastEval);
      if (b->fast && !b->fast->Build(src, dst, b->transform)) b->fast.reset();
      *error = 0;
    }
  }
  cmsCloseProfile(src);
  cmsCloseProfile(dst);
  if (*error != 0) return nullptr;
  return b;
}

LiveSet& Xforms() {
  static LiveSet set;  // freed with the library when it unloads
  return set;
}

int32_t Fixed14(double x) { return static_cast<int32_t>(floor(x * 16384.0 + 0.5)); }

uint16_t SaturateWord(double d) {
  d += 0.5;
  if (d <= 0) return 0;
  if (d >= 65535.0) return 0xFFFF;
  return static_cast<uint16_t>(floor(d));
}

uint8_t Word8(uint16_t w) { return static_cast<uint8_t>(((uint32_t{w} * 65281u + 8388608u) >> 24) & 0xFF); }

// The columns of a profile's colorants (red, green, blue XYZ), or false.
bool Colorants(cmsHPROFILE p, double m[3][3]) {
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  for (int c = 0; c < 3; ++c) {
    const cmsCIEXYZ* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
    if (!xyz) return false;
    m[0][c] = xyz->X;
    m[1][c] = xyz->Y;
    m[2][c] = xyz->Z;
  }
  return true;
}

bool Curves(cmsHPROFILE p, const cmsToneCurve* out[3]) {
  const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int c = 0; c < 3; ++c)
    if (!(out[c] = static_cast<const cmsToneCurve*>(cmsReadTag(p, tags[c])))) return false;
  return true;
}

bool Invert(const double a[3][3], double r[3][3]) {
  double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (fabs(det) < 1e-9) return false;
  r[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
  r[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  r[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  r[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
  r[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  r[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  r[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
  r[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  r[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  return true;
}

}  // namespace

bool FastEval::Build(cmsHPROFILE source, cmsHPROFILE destination, cmsHTRANSFORM reference) {
  if (!cmsIsMatrixShaper(source) || !cmsIsMatrixShaper(destination)) return false;
  if (cmsGetColorSpace(source) != cmsSigRgbData || cmsGetColorSpace(destination) != cmsSigRgbData) return false;
  double ms[3][3], md[3][3], mdInv[3][3];
  const cmsToneCurve *cs[3], *cd[3];
  if (!Colorants(source, ms) || !Colorants(destination, md) || !Invert(md, mdInv) || !Curves(source, cs) ||
      !Curves(destination, cd))
    return false;
  double m[3][3];
  bool identity = true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      m[i][j] = mdInv[i][0] * ms[0][j] + mdInv[i][1] * ms[1][j] + mdInv[i][2] * ms[2][j];
      if (fabs(m[i][j] - (i == j ? 1.0 : 0.0)) > 1.0 / 65535) identity = false;
    }

  if (identity) {
    // The transform is separable: each channel's table is the transform of
    // the grey ramp.
    uint8_t ramp[256 * 3], result[256 * 3];
    for (int i = 0; i < 256; ++i) ramp[3 * i] = ramp[3 * i + 1] = ramp[3 * i + 2] = static_cast<uint8_t>(i);
    cmsDoTransform(reference, ramp, result, 256);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) direct_[c][i] = result[3 * i + c];
    separable_ = true;
  } else {
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 256; ++i) {
        double y = cmsEvalToneCurveFloat(cs[c], static_cast<cmsFloat32Number>(i / 255.0));
        in_[c][i] = y < 2.0 ? std::max(0, Fixed14(y)) : 32768;
      }
      cmsToneCurve* inverse = cmsReverseToneCurve(cd[c]);
      if (!inverse) return false;
      for (int k = 0; k <= 16384; ++k) {
        double v = cmsEvalToneCurveFloat(inverse, static_cast<cmsFloat32Number>(k / 16384.0));
        v = std::min(1.0, std::max(0.0, v));
        out_[c][k] = Word8(SaturateWord(v * 65535.0));
      }
      cmsFreeToneCurve(inverse);
      for (int j = 0; j < 3; ++j) m_[c][j] = Fixed14(m[c][j]);
    }
    separable_ = false;
  }

  // Keep the tables only where they agree with the transform: a grid of 18
  // levels per component, corners and mid-tones included.
  constexpr int kLevels = 18;
  std::vector<uint8_t> grid(kLevels * kLevels * kLevels * 3), want(grid.size());
  size_t n = 0;
  for (int r = 0; r < kLevels; ++r)
    for (int g = 0; g < kLevels; ++g)
      for (int b = 0; b < kLevels; ++b) {
        grid[n++] = static_cast<uint8_t>(r * 15);
        grid[n++] = static_cast<uint8_t>(g * 15);
        grid[n++] = static_cast<uint8_t>(b * 15);
      }
  cmsDoTransform(reference, grid.data(), want.data(), static_cast<cmsUInt32Number>(n / 3));
  Run(grid.data(), grid.data() + 1, grid.data() + 2, 3, n / 3);
  for (size_t i = 0; i < n; ++i)
    if (abs(int(grid[i]) - int(want[i])) > 1) return false;
  return true;
}

void FastEval::Run(uint8_t* r, uint8_t* g, uint8_t* b, size_t stride, size_t n) const {
  if (separable_) {
    for (size_t i = 0; i < n; ++i, r += stride, g += stride, b += stride) {
      *r = direct_[0][*r];
      *g = direct_[1][*g];
      *b = direct_[2][*b];
    }
    return;
  }
  const int32_t m00 = m_[0][0], m01 = m_[0][1], m02 = m_[0][2];
  const int32_t m10 = m_[1][0], m11 = m_[1][1], m12 = m_[1][2];
  const int32_t m20 = m_[2][0], m21 = m_[2][1], m22 = m_[2][2];
  auto clip = [](int32_t v) { return v < 0 ? 0 : (v > 16384 ? 16384 : v); };
  for (size_t i = 0; i < n; ++i, r += stride, g += stride, b += stride) {
    const int32_t x = in_[0][*r], y = in_[1][*g], z = in_[2][*b];
    const int32_t l0 = (m00 * x + m01 * y + m02 * z + 0x2000) >> 14;
    const int32_t l1 = (m10 * x + m11 * y + m12 * z + 0x2000) >> 14;
    const int32_t l2 = (m20 * x + m21 * y + m22 * z + 0x2000) >> 14;
    *r = out_[0][clip(l0)];
    *g = out_[1][clip(l1)];
    *b = out_[2][clip(l2)];
  }
}

}  // namespace hvc

using namespace hvc;

extern "C" {

DLLEXPORT int32_t HVCCreateColorMatchingXform(const HVCPROFILEREC* source, const HVCPROFILEREC* destination,
                                              const HVCPROFILEREC*, HVCXFORM* out, uint32_t, uint32_t, uint32_t,
                                              uint32_t intent) {
  if (!out) return HVC_ERR_ARGUMENT;
  *out = nullptr;
  if (!source || !destination || intent > 3) return HVC_ERR_ARGUMENT;
  std::vector<uint8_t> src, dst;
  try {
    if (!ReadRecordBytes(source, &src) || !ReadRecordBytes(destination, &dst)) return HVC_ERR_PROFILE;
  } catch (const std::bad_alloc&) {
    return HVC_ERR_MEMORY;
  }
  std::unique_ptr<Xform> x(new (std::nothrow) Xform);
  if (!x) return HVC_ERR_MEMORY;
  x->built = Cache().Find(src, dst, intent);
  if (!x->built) {
    int32_t error = 0;
    x->built = Build(src, dst, intent, &error);
    if (!x->built) return error;
    Cache().Add(std::move(src), std::move(dst), intent, x->built);
  }
  {
    std::lock_guard<std::mutex> lock(gLastMutex);
    gLastSource = source->path;
    gLastDestination = destination->path;
  }
  Xforms().Add(x.get());
  *out = x.release();
  return 0;
}

DLLEXPORT int32_t HVCGetLastXformProfiles(char* source, char* destination, uint32_t size) {
  if (!source || !destination || size == 0) return HVC_ERR_ARGUMENT;
  std::lock_guard<std::mutex> lock(gLastMutex);
  if (gLastSource.size() >= size || gLastDestination.size() >= size) return HVC_ERR_SHORT;
  memcpy(source, gLastSource.c_str(), gLastSource.size() + 1);
  memcpy(destination, gLastDestination.c_str(), gLastDestination.size() + 1);
  return 0;
}

DLLEXPORT int32_t HVCEnableCache(HVCXFORM handle, uint32_t) {
  if (!Xforms().Has(handle)) return HVC_ERR_ARGUMENT;
  static_cast<Xform*>(handle)->cached = true;
  return 0;
}

DLLEXPORT int32_t HVCDisableCache(HVCXFORM handle) {
  if (!Xforms().Has(handle)) return HVC_ERR_ARGUMENT;
  static_cast<Xform*>(handle)->cached = false;
  return 0;
}

DLLEXPORT int32_t HVCDisposeXform(HVCXFORM handle) {
  if (!Xforms().Take(handle)) return HVC_ERR_ARGUMENT;
  delete static_cast<Xform*>(handle);
  return 0;
}

DLLEXPORT int32_t HVCMatchPixmap(HVCXFORM handle, const HVCPIXMAP* source, HVCPIXMAP* destination, void*, void*) {
  if (!Xforms().Has(handle) || !source || !destination) return HVC_ERR_ARGUMENT;
  const HVCPIXMAP& m = *source;
  if (m.version != 1 || m.components != 3 || m.pixelStride != 3) return HVC_ERR_ARGUMENT;
  for (int c = 0; c < 3; ++c)
    if (!m.planes[c] || m.bitsPerComponent[c] != 8 || destination->planes[c] != m.planes[c]) return HVC_ERR_ARGUMENT;
  if (uint64_t{m.width} * 3 > m.bytesPerRow) return HVC_ERR_SHORT;
  const Xform* x = static_cast<const Xform*>(handle);
  const Built& built = *x->built;
  uint8_t *r = m.planes[0], *g = m.planes[1], *b = m.planes[2];
  if (x->cached && built.fast) {
    built.fast->Run(r, g, b, 3, m.width);
  } else if (g == r + 1 && b == r + 2) {
    cmsDoTransform(built.transform, r, r, m.width);
  } else {
    // Components not in red-green-blue order within the pixel: through a
    // packed copy.
    uint8_t buffer[3 * 256];
    for (uint32_t done = 0; done < m.width;) {
      uint32_t n = std::min<uint32_t>(256, m.width - done);
      for (uint32_t i = 0; i < n; ++i) {
        buffer[3 * i] = r[3 * (done + i)];
        buffer[3 * i + 1] = g[3 * (done + i)];
        buffer[3 * i + 2] = b[3 * (done + i)];
      }
      cmsDoTransform(built.transform, buffer, buffer, n);
      for (uint32_t i = 0; i < n; ++i) {
        r[3 * (done + i)] = buffer[3 * i];
        g[3 * (done + i)] = buffer[3 * i + 1];
        b[3 * (done + i)] = buffer[3 * i + 2];
      }
      done += n;
    }
  }
  return 0;
}

}  // extern "C"
