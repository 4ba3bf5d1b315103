// The image enhancement library as the scanner drivers see it: the image
// descriptor, the three abstract operation classes and the factories that make
// and delete their objects. The drivers call every operation through the
// classes' tables, so the order of the virtual operations is fixed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// An image handed to KSImageEnhance::Scale. The caller fills it; Scale
// replaces the data through SetData, so a caller's own descriptor of this
// shape works.
class KS_ImageData {
 public:
  KS_ImageData() = default;
  KS_ImageData(const KS_ImageData&) = delete;
  KS_ImageData& operator=(const KS_ImageData&) = delete;
  virtual ~KS_ImageData() {
    if (ownsData) free(data);
  }
  // Replaces the data with a copy of `byteCount` bytes. 0, or 1 when memory
  // runs out (the old data kept).
  virtual int32_t SetData(const void* source, uint32_t byteCount, int32_t owns) {
    uint8_t* copy = static_cast<uint8_t*>(malloc(byteCount ? byteCount : 1));
    if (!copy) return 1;
    if (byteCount && source) memcpy(copy, source, byteCount);
    if (ownsData) free(data);
    data = copy;
    ownsData = owns;
    return 0;
  }

  uint32_t width = 0;            // pixels per line
  uint32_t lines = 0;            // number of lines
  uint32_t bytesPerLine = 0;     // ((width x bits per pixel + 31) / 8) AND NOT 3
  uint32_t samplesPerPixel = 0;  // 3 for 24 and 48 bits per pixel, else 1
  uint32_t bitsPerPixel = 0;     // 1, 8, 16, 24 or 48
  int32_t ownsData = 0;          // 1: the descriptor frees the data
  uint8_t* data = nullptr;       // the lines, top line first
};

class DLLEXPORT KSImageEnhance {
 public:
  KSImageEnhance() = default;
  KSImageEnhance(const KSImageEnhance&) {}
  virtual ~KSImageEnhance() = default;
  KSImageEnhance& operator=(const KSImageEnhance&) { return *this; }
  // Resizes the image to the new width and height: 0, or 1 with the image
  // unchanged.
  virtual int32_t Scale(KS_ImageData* image, uint32_t newWidth, uint32_t newHeight) = 0;
};

class DLLEXPORT KSHuevector {
 public:
  KSHuevector() = default;
  KSHuevector(const KSHuevector&) {}
  virtual ~KSHuevector() = default;
  KSHuevector& operator=(const KSHuevector&) { return *this; }
  virtual int32_t Open(char* deviceKey, char* deviceId, int32_t flag) = 0;
  virtual int32_t CreateTransform(int32_t destinationKind, int32_t sourceKind, int32_t unused) = 0;
  virtual int32_t MatchPixels(unsigned char* pixels, int32_t width, int32_t bytesPerRow, int32_t bitsPerPixel) = 0;
  virtual int32_t DisposeTransform() = 0;
  virtual int32_t Close() = 0;
};

class DLLEXPORT KSLetterfine {
 public:
  KSLetterfine() = default;
  KSLetterfine(const KSLetterfine&) {}
  virtual ~KSLetterfine() = default;
  KSLetterfine& operator=(const KSLetterfine&) { return *this; }
  virtual int32_t StartLetterfine(char* productId, char* deviceKey) = 0;
  virtual int32_t EndLetterfine() = 0;
  virtual int32_t Process(unsigned char* grey, unsigned char* bits, int32_t bytesPerLine, int32_t lines) = 0;
  virtual int IsLetterfineEnabled() = 0;
};

class DLLEXPORT KS_ImageEnhance : public KSImageEnhance {
 public:
  KS_ImageEnhance() = default;
  KS_ImageEnhance(const KS_ImageEnhance& other) : KSImageEnhance(other) {}
  ~KS_ImageEnhance() override = default;
  KS_ImageEnhance& operator=(const KS_ImageEnhance&) { return *this; }
  int32_t Scale(KS_ImageData* image, uint32_t newWidth, uint32_t newHeight) override;
};

// The thirteen text-enhancement parameters handed unchanged to the
// text-enhancement library: six integers, three floats, four integers.
struct S_CLetterfineParam32 {
  int32_t integers[6];
  float floats[3];
  int32_t more[4];
};
static_assert(sizeof(S_CLetterfineParam32) == 52);

// Text enhancement: binarises grey lines through the text-enhancement
// library with the parameters chosen for the device.
class DLLEXPORT KS_Letterfine : public KSLetterfine {
 public:
  KS_Letterfine();
  // A copy takes the table and the key; it loads its own library and starts
  // its own job, so the two never end one job or unload one library twice.
  KS_Letterfine(const KS_Letterfine& other);
  ~KS_Letterfine() override;
  KS_Letterfine& operator=(const KS_Letterfine& other);

  int32_t StartLetterfine(char* productId, char* deviceKey) override;
  int32_t EndLetterfine() override;
  int32_t Process(unsigned char* grey, unsigned char* bits, int32_t bytesPerLine, int32_t lines) override;
  int IsLetterfineEnabled() override;

  // The parameters in use, shared by every object of the process.
  static S_CLetterfineParam32 sParameters;

 private:
  typedef void* (*StartFn)(void);
  typedef void (*EndFn)(void*);
  typedef int32_t (*SetFn)(void*, const void*);
  typedef int32_t (*BinarizeFn)(void*, const void*);

  int32_t LoadLetterfine(const char* deviceKey);
  void GetLetterfineParameters(const char* productId, const char* deviceKey);
  void Unload();

  const void* table_;
  HMODULE library_ = nullptr;
  StartFn start_ = nullptr;
  EndFn end_ = nullptr;
  SetFn setParameter_ = nullptr;
  BinarizeFn binarize_ = nullptr;
  void* job_ = nullptr;
  char key_[256] = {};
};

// Factories: each answers 1; the out pointer is null when memory ran out. The
// delete functions accept null.
extern "C" {
DLLEXPORT int32_t CreateImgEnhObj(KSImageEnhance** out);
DLLEXPORT int32_t DeleteImgEnhObj(KSImageEnhance* object);
DLLEXPORT int32_t CreateHueVcObj(KSHuevector** out);
DLLEXPORT int32_t DeleteHueVcObj(KSHuevector* object);
DLLEXPORT int32_t CreateLtrFnObj(KSLetterfine** out);
DLLEXPORT int32_t DeleteLtrFnObj(KSLetterfine* object);
}
