// The uninstaller's switch parser and batch text over any command line:
// no crash, the arguments never outgrow the line, a switch is set only by
// an argument that is exactly that switch, and every "%" of a path is
// doubled in the batch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::string text = line.c_str();  // the command line ends at a NUL
  const std::vector<std::string> args = SplitArguments(text.c_str());
  size_t total = 0;
  for (const std::string& a : args) total += a.size();
  if (total > text.size()) abort();
  const UnsetupOptions o = ParseUnsetupArguments(args);
  bool d = false, adv = false;
  for (const std::string& a : args) {
    if (a.size() == 2 && (a[0] == '/' || a[0] == '-') && (a[1] == 'd' || a[1] == 'D')) d = true;
    if (a == "--Advanced") adv = true;
  }
  if (o.detectOnly != d || o.advanced != adv) abort();
  const std::string batch = SelfRemovalBatch(text, BatchPathOf(text));
  size_t percents = 0, doubled = 0;
  for (char c : text) percents += c == '%';
  for (char c : batch) doubled += c == '%';
  const std::string bat = BatchPathOf(text);
  size_t batPercents = 0;
  for (char c : bat) batPercents += c == '%';
  if (doubled != 2 * (2 * percents + batPercents)) abort();
  return 0;
}
