// Random value texts through the parser: a text it takes has a comma, and
// the value lands only in the slot of the mode.
#include <cstdlib>
#include <string>

#include "dumpcalib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int16_t mode = static_cast<int16_t>(data[0] % 5);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  KWCalibrationRequest r{};
  CalInkAdjustments ink{};
  if (!CalParseValueText(text.c_str(), mode, &r, &ink)) return 0;
  if (text.c_str() == nullptr || std::string(text.c_str()).find(',') == std::string::npos) abort();
  if (mode < 1 || mode > 3) abort();
  if ((mode != 3 && r.value1) || (mode != 1 && r.value2) || (mode != 2 && r.value3)) abort();
  return 0;
}
