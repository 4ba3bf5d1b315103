// The acquisition job: geometry, the band rule, the enhancement library and
// the post-processing of each band.
#include "wiajob.h"

#include <cstring>
#include <utility>

#include "devvalue.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define WIAJOB_X86 1
#endif

namespace {

#ifdef WIADRV_MODEL_A
// Setup and HoldLibrary both load by this name, so the model chosen at build time decides the
// module for both.
const char kLibrary[] = "imgenha";
#else
const char kLibrary[] = "imgenhb";
#endif

typedef int32_t (*PFN_CreateImgEnhObj)(KSImageEnhance**);
typedef int32_t (*PFN_DeleteImgEnhObj)(KSImageEnhance*);
typedef int32_t (*PFN_CreateHueVcObj)(KSHuevector**);
typedef int32_t (*PFN_DeleteHueVcObj)(KSHuevector*);

// A missing export comes back as a null pointer, so the result has to be tested before it is
// called.
template <class F>
F Bind(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// A value at the scan resolution.
long long AtScan(long long v, long long actual, long long wia) {
  // The division truncates: 851 pixels at 200 dpi scanned at 300 give 300 * 851 / 200 = 1276. A
  // zero WIA resolution returns v unchanged instead of dividing by it.
  return actual == wia || wia == 0 ? v : actual * v / wia;
}

// The descriptor Scale works on: the caller's band, which it does not own.
class BandImage final : public KS_ImageData {};

// Swaps the first and third byte of each of a row's `pixels` 3-byte pixels.
void SwapRedBluePortable(BYTE* p, size_t pixels) {
  for (size_t x = 0; x < pixels; ++x, p += 3) std::swap(p[0], p[2]);
}

#ifdef WIAJOB_X86
// Sixteen pixels (three registers) a step: output byte i of a step is input
// byte i - i % 3 + 2 - i % 3, gathered from the three input registers by one
// shuffle each.
struct SwapMasks {
  alignas(16) int8_t m[3][3][16];  // [output register][input register]
  SwapMasks() {
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 16; ++k) {
        // Pixels straddle registers. Output byte 15 (r = 0, k = 15) has i % 3 = 0 and comes from
        // byte 17, which is byte 1 of input register 1; output byte 17 comes from byte 15, back in
        // register 0.
        const int i = 16 * r + k, from = i - i % 3 + 2 - i % 3;
        // An index with its high bit set makes the shuffle write zero, so for each output byte
        // exactly one of the three masks supplies data and the other two can be ORed in.
        for (int q = 0; q < 3; ++q) m[r][q][k] = static_cast<int8_t>(from / 16 == q ? from % 16 : -128);
      }
  }
};

// The target attribute enables SSSE3 for this function alone, so it may run only after the CPU
// check in SwapRedBlue.
__attribute__((target("ssse3"))) void SwapRedBlueSsse3(BYTE* p, size_t pixels) {
  static const SwapMasks s;
  __m128i m[3][3];
  // The aligned load relies on the alignas(16) of the mask table.
  for (int r = 0; r < 3; ++r)
    for (int q = 0; q < 3; ++q) m[r][q] = _mm_load_si128(reinterpret_cast<const __m128i*>(s.m[r][q]));
  size_t x = 0;
  for (; x + 16 <= pixels; x += 16, p += 48) {
    // The swap is in place, so the three registers are read before the first store: output
    // register 1 still needs byte 15 of input register 0.
    const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
    for (int r = 0; r < 3; ++r) {
      __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], m[r][0]), _mm_shuffle_epi8(in[1], m[r][1])),
                               _mm_shuffle_epi8(in[2], m[r][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * r), v);
    }
  }
  // p has already moved past the full steps; at most 15 pixels remain.
  SwapRedBluePortable(p, pixels - x);
}
#endif

// The bitmap's channel order: red and blue of each pixel exchanged.
void SwapRedBlue(BYTE* row, size_t pixels) {
#ifdef WIAJOB_X86
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return SwapRedBlueSsse3(row, pixels);
#endif
  SwapRedBluePortable(row, pixels);
}

}  // namespace

// Reads the engine-shaped record c.scan and the actual resolutions, not the context's own xPos to
// yExtent fields. Scan sizes are clamped to 1..0x7FFF before the row bytes and ratios are derived
// from them.
ScanGeometry GeometryOf(const ScanItemContext& c) {
  ScanGeometry g;
  g.depth = c.scan.BitsPerPixel;
  g.xExtent = c.scan.Width;
  g.yExtent = c.scan.Length;
  g.xRes = c.scan.XResolution;
  g.yRes = c.scan.YResolution;
  g.actualXRes = c.actualXRes;
  g.actualYRes = c.actualYRes;
  g.mode = c.scan.Mode;
  long long w = AtScan(g.xExtent, g.actualXRes, g.xRes), l = AtScan(g.yExtent, g.actualYRes, g.yRes);
  g.scanWidth = static_cast<int>(w < 1 ? 1 : w > 0x7FFF ? 0x7FFF : w);
  g.scanLines = static_cast<int>(l < 1 ? 1 : l > 0x7FFF ? 0x7FFF : l);
  g.scanX = static_cast<int>(AtScan(c.scan.XOrigin, g.actualXRes, g.xRes));
  g.scanY = static_cast<int>(AtScan(c.scan.YOrigin, g.actualYRes, g.yRes));
  g.outBytesPerLine = static_cast<int>(RowBytes(g.xExtent, g.depth));
  g.scanBytesPerLine = static_cast<int>(RowBytes(g.scanWidth, g.depth));
  // The ratio comes from the truncated, clamped width rather than from the resolutions, so it
  // matches the pixels really scanned. Equal resolutions leave it at exactly 1.0, which Scaled()
  // compares against.
  if (g.xRes != 0 && g.xExtent > 0 && g.actualXRes != g.xRes) g.xRatio = static_cast<double>(g.scanWidth) / g.xExtent;
  if (g.yRes != 0 && g.yExtent > 0 && g.actualYRes != g.yRes) g.yRatio = static_cast<double>(g.scanLines) / g.yExtent;
  return g;
}

// Takes the smaller of two limits: what the output buffer can hold after scaling, and a policy
// based on resolution and scan size. With a budget of 65535 and 2552 bytes per output line, n = 25
// - 11 = 14; a yRatio of 2.0 turns that into 28 scan lines.
int BandLines(long long budget, const ScanGeometry& g) {
  const long long B = g.outBytesPerLine;
  if (B <= 0) return 1;
  long long n = budget / B - 11;
  long long lines = static_cast<long long>(n * g.yRatio);
  while (n * B > budget && n > 0) {
    --n;
    lines = static_cast<long long>(n * g.yRatio);
  }
  // The resolution policy.
  const long long R = g.actualYRes, S = g.scanBytesPerLine, L = g.scanLines;
  // C is a byte ceiling for a band of raw scan data and grows with the vertical resolution.
  long long C = R > 500 ? 0xA0000 : R > 400 ? 0x60000 : R <= 200 ? 0x20000 : 0x40000;
  long long policy;
  if (S * L <= C) {
    policy = g.depth == 1 && L >= 64 ? 64 : L;
  } else if (C < 64 * S) {
    // Rounds up to a multiple of 8 lines: C = 0x40000 and S = 7652 give 34, then 40. When a line
    // is longer than C the quotient is 0, hence the floor of 1 below.
    policy = (C / S + 7) / 8 * 8;
    if (policy < 1) policy = 1;
  } else {
    policy = 64;
  }
  long long band = lines < policy ? lines : policy;
  // At least one line, so that a small budget still moves the image.
  return static_cast<int>(band < 1 ? 1 : band);
}

// The context is read here and not kept. deviceKey_ starts zeroed and the copy stops one byte
// short, so a long key is cut but still terminated.
WiaTransferJob::WiaTransferJob(const ScanItemContext* context, const char* deviceKey) {
  strncpy(deviceKey_, deviceKey ? deviceKey : "", sizeof deviceKey_ - 1);
  g_ = GeometryOf(*context);
}

WiaTransferJob::~WiaTransferJob() { Release(); }

// A failure returns 1 and leaves what was made so far in the members for Release to take down.
// Trouble with colour matching does not fail Setup; it just clears matching_.
int WiaTransferJob::Setup(const char* deviceId) {
  matching_ = 1;
  if (!library_) library_ = LoadLibraryA(kLibrary);
  if (!library_) return 1;
  // The delete functions are bound before any object is made, so Release can free the objects even
  // if a later step fails.
  deleteScaler_ = Bind<PFN_DeleteImgEnhObj>(library_, "DeleteImgEnhObj");
  deleteMatcher_ = Bind<PFN_DeleteHueVcObj>(library_, "DeleteHueVcObj");
  if (auto create = Bind<PFN_CreateImgEnhObj>(library_, "CreateImgEnhObj")) {
    if (create(&scaler_) != 1 || !scaler_) return 1;
  }
  DeviceValueStore store;
  if (store.LoadMachineValues(deviceKey_) != 0) return 1;
  if (g_.depth == 24 || g_.depth == 48) {
    auto create = Bind<PFN_CreateHueVcObj>(library_, "CreateHueVcObj");
    if (!create) {
      matching_ = 0;
    } else if (create(&matcher_) == 1 && matcher_) {
      char id[260] = {};
      strncpy(id, deviceId ? deviceId : "", sizeof id - 1);
      // Open and CreateTransform answer 0 for success, whereas the Create functions above answer
      // 1.
      if (matcher_->Open(deviceKey_, id, 0) == 0) {
        matcher_->DisposeTransform();
        if (matcher_->CreateTransform(3, 2, 0) != 0) matching_ = 0;
      } else {
        matching_ = 0;
      }
    } else {
      matching_ = 0;
    }
  }
  return 0;
}

// Loading an already loaded module adds a reference, which the caller must drop with FreeLibrary;
// Release gives back just the job's own.
HMODULE WiaTransferJob::HoldLibrary() const { return library_ ? LoadLibraryA(kLibrary) : nullptr; }

int WiaTransferJob::PostProcess(BYTE* band, size_t capacity, int n, int delivered, int forced, bool last) {
  runningTotal += n;
  long long k = last ? forced : static_cast<long long>(static_cast<long long>(runningTotal / g_.yRatio) - delivered);
  if (k < 0) k = 0;
  const size_t out = static_cast<size_t>(g_.outBytesPerLine);
  if (g_.Scaled()) {
    // A band too short for an output line delivers nothing, but its lines stay counted in
    // runningTotal.
    if (k == 0) return 0;
    BandImage image;
    image.width = static_cast<uint32_t>(g_.scanWidth);
    image.lines = static_cast<uint32_t>(n);
    image.bitsPerPixel = static_cast<uint32_t>(g_.depth);
    image.samplesPerPixel = g_.depth % 24 == 0 ? 3 : 1;
    image.bytesPerLine = static_cast<uint32_t>(RowBytes(g_.scanWidth, g_.depth));
    image.ownsData = 0;
    image.data = band;
    // A result is copied back when Scale answers 0 and has pointed image.data at another buffer.
    if (scaler_ && scaler_->Scale(&image, static_cast<uint32_t>(g_.xExtent), static_cast<uint32_t>(k)) == 0 &&
        image.data != band) {
      size_t bytes = static_cast<size_t>(image.bytesPerLine) * image.lines;
      // A scaled band that would not fit the buffer stays as it was read.
      if (bytes <= capacity) memcpy(band, image.data, bytes);
    }
    if (image.data == band) image.data = nullptr;  // never the descriptor's to free
  } else if (k > n) {
    k = n;  // the band holds n lines
  }
  if (k * static_cast<long long>(out) > static_cast<long long>(capacity))
    k = static_cast<long long>(capacity / (out ? out : 1));
  // Matching runs before the red and blue swap, so the matcher gets the channels in the order they
  // were scanned. The first row that fails ends matching for the band.
  if (ColourMatching() && k != 0) {
    for (long long i = 0; i < k; ++i)
      if (matcher_->MatchPixels(band + i * out, g_.xExtent, g_.outBytesPerLine, g_.depth) != 0) break;
  }
  // Swaps xExtent pixels per row and leaves the alignment padding alone.
  if (g_.depth == 24 && g_.xExtent > 0)
    for (long long i = 0; i < k; ++i) SwapRedBlue(band + i * out, static_cast<size_t>(g_.xExtent));
  return static_cast<int>(k);
}

// The objects go before FreeLibrary because their code lives in the library. Clearing the pointers
// makes a second call, such as the destructor's, do nothing.
void WiaTransferJob::Release() {
  if (library_) {
    if (scaler_ && deleteScaler_) deleteScaler_(scaler_);
    if (matcher_) {
      matcher_->Close();
      if (deleteMatcher_) deleteMatcher_(matcher_);
    }
    scaler_ = nullptr;
    matcher_ = nullptr;
    FreeLibrary(library_);
    library_ = nullptr;
  }
}
