// Factories of the image enhancement library. A caller never constructs the
// implementations: it takes an object from a factory, calls it through the
// class's table and hands it back to the matching delete function.
#include "imgenhance.h"

#include <new>

#include "huevector.h"

namespace {

template <typename T>
int32_t Delete(T* object) {
  delete object;
  return 1;
}

}  // namespace

extern "C" {

DLLEXPORT int32_t CreateImgEnhObj(KSImageEnhance** out) {
  if (out) *out = new (std::nothrow) KS_ImageEnhance();
  return 1;
}

DLLEXPORT int32_t DeleteImgEnhObj(KSImageEnhance* object) { return Delete(object); }

DLLEXPORT int32_t CreateHueVcObj(KSHuevector** out) {
  if (out) *out = new (std::nothrow) KS_Huevector();
  return 1;
}

DLLEXPORT int32_t DeleteHueVcObj(KSHuevector* object) { return Delete(object); }

DLLEXPORT int32_t CreateLtrFnObj(KSLetterfine** out) {
  if (out) *out = new (std::nothrow) KS_Letterfine();
  return 1;
}

DLLEXPORT int32_t DeleteLtrFnObj(KSLetterfine* object) { return Delete(object); }

}  // extern "C"
