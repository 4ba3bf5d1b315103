// Fuzz target for the DEVMODE merge: any bytes as a caller's DEVMODE (its
// dmSize and dmDriverExtra as they come), read only within the bytes given;
// whatever is asked, the driver works monochrome at 200 x 200 dpi with a
// 1728-pixel fax line, in portrait or landscape, at a scale of 100.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "faxgraph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that a read past the caller's bytes is caught.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) memcpy(copy.get(), data, size);
  faxgraph::ZyFaxDm out;
  if (!faxgraph::MergeDevmode(&out, size ? reinterpret_cast<const DEVMODEW*>(copy.get()) : nullptr, size, u"Fuzz Fax"))
    return 0;
  const DEVMODEW& d = out.dmPublic;
  if (d.dmPrintQuality != 200 || d.dmYResolution != 200 || d.dmScale != 100 || d.dmColor != 1 ||
      (d.dmOrientation != 1 && d.dmOrientation != 2) || out.dmPrivate.wFaxLineWidth != 1728 || d.dmSize != 220 ||
      d.dmDriverExtra != 240)
    abort();
  if (d.dmFormName[CCHFORMNAME - 1] != 0 || d.dmDeviceName[CCHDEVICENAME - 1] != 0) abort();
  return 0;
}
