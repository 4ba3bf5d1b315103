// The WIA minidriver's acquisition: the child item's scan settings
// (ScanItemContext, the item's device-specific context), the geometry
// derived from them, and the acquisition job that loads the image
// enhancement library and post-processes each band (scaling to the requested
// resolution, colour matching of 24-bit data, the bitmap's channel order).
#pragma once

#include <windows.h>

#include <cstddef>

#include "imgenhance.h"
#include "scanlow.h"

// 324 bytes, no pointer: the service keeps it with the item.
#pragma pack(push, 1)
struct ScanItemContext {
  DWORD size;  // 324
  char deviceId[260];
  LONG actualXRes;
  LONG actualYRes;
  LONG xPos;
  LONG yPos;
  LONG xExtent;
  LONG yExtent;
  // Shaped as the engine's scan record: resolutions, positions and extents
  // at the WIA resolution; byte 16 mode, 18 bit depth, 20 contrast, 21
  // brightness (each property + 127), 30 threshold.
  ScanParameter scan;
};
#pragma pack(pop)
static_assert(sizeof(ScanItemContext) == 324);
static_assert(offsetof(ScanItemContext, deviceId) == 4 && offsetof(ScanItemContext, actualXRes) == 264 &&
              offsetof(ScanItemContext, actualYRes) == 268 && offsetof(ScanItemContext, xPos) == 272 &&
              offsetof(ScanItemContext, yExtent) == 284 && offsetof(ScanItemContext, scan) == 288);

inline BYTE TemplateContrast(const ScanParameter& p) { return p.Reserved19[1]; }
inline BYTE TemplateBrightness(const ScanParameter& p) { return p.Reserved19[2]; }

// The geometry of one acquisition.
struct ScanGeometry {
  int depth = 0;
  int xExtent = 0, yExtent = 0;  // the delivered image
  int xRes = 0, yRes = 0;        // the delivered resolutions
  int actualXRes = 0, actualYRes = 0;
  int scanWidth = 0, scanLines = 0;  // at the actual resolutions
  int scanX = 0, scanY = 0;
  int outBytesPerLine = 0, scanBytesPerLine = 0;
  int mode = 0;
  double xRatio = 1.0, yRatio = 1.0;
  bool Scaled() const { return xRatio != 1.0 || yRatio != 1.0; }
};
ScanGeometry GeometryOf(const ScanItemContext& c);

// DWORD-aligned bytes of a line.
inline long long RowBytes(long long pixels, int depth) { return (pixels * depth + 31) / 8 & ~3LL; }

// Scan lines per band from a byte budget, with the resolution policy.
int BandLines(long long budget, const ScanGeometry& g);

class WiaTransferJob {
 public:
  WiaTransferJob(const ScanItemContext* context, const char* deviceKey);
  ~WiaTransferJob();
  WiaTransferJob(const WiaTransferJob&) = delete;
  WiaTransferJob& operator=(const WiaTransferJob&) = delete;

  // Loads the enhancement library and makes its objects: 0, or 1 when the
  // library, the scaler or the device values are missing.
  int Setup(const char* deviceId);
  // Another reference on the loaded enhancement library, for the driver to
  // keep between acquisitions; null before Setup loaded it.
  HMODULE HoldLibrary() const;
  // Turns the band's n scan lines into output lines in place; the buffer
  // holds `capacity` bytes. Answers the band's output line count.
  int PostProcess(BYTE* band, size_t capacity, int n, int delivered, int forced, bool last);
  void Release();

  const ScanGeometry& Geometry() const { return g_; }
  bool ColourMatching() const { return matching_ == 1 && matcher_ && g_.depth == 24; }
  long long runningTotal = 0;

 private:
  HMODULE library_ = nullptr;
  int matching_ = 1;
  KSImageEnhance* scaler_ = nullptr;
  KSHuevector* matcher_ = nullptr;
  char deviceKey_[MAX_PATH] = {};
  ScanGeometry g_;
  int32_t (*deleteScaler_)(KSImageEnhance*) = nullptr;
  int32_t (*deleteMatcher_)(KSHuevector*) = nullptr;
};
