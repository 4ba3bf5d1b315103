// mkroot's print configuration reader on any text: it answers a
// configuration or an error naming a line, and a configuration it answers
// holds only names the spooler may be asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "printcfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  mkroot::PrintConfig c;
  std::string error;
  if (!mkroot::ParsePrintConfig(text, &c, &error)) {
    if (error.rfind("line ", 0) != 0) abort();
    return 0;
  }
  for (const std::string* s : {&c.printerName, &c.printerDriver, &c.printerPort, &c.driverPath})
    if (s->find('\\') != std::string::npos || s->find('/') != std::string::npos) abort();
  if (c.printerName.empty() || c.printerPort.empty() || c.printerDriver.empty()) abort();
  return 0;
}
