// A path from the input through the code-page-936 split, the configuration
// dialog's path check (".wab" appended in its 260-byte buffer) and the
// browsed path's lower-casing: nothing written past the buffer, no
// double-byte character split.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "path.h"
#include "windows.h"

using namespace abwab;

namespace {

void Setup() {
  if (!getenv("TESSALINE_ROOT")) setenv("TESSALINE_ROOT", "/tmp/abookwab_path_fuzz_root", 1);
  std::string root = getenv("TESSALINE_ROOT");
  mkdir(root.c_str(), 0755);
  mkdir((root + "/c").c_str(), 0755);
}

bool Lead(char c) { return IsDBCSLeadByteEx(936, static_cast<BYTE>(c)) != FALSE; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, strnlen(text.c_str(), text.size()));
  PathParts parts = SplitPath(text.c_str());
  if (parts.drive.size() + parts.dir.size() + parts.name.size() + parts.ext.size() != text.size()) abort();
  InitialFolder(text);
  TrimBlanks(text);
  // The check over an exact 260-byte block: ASan catches a write past it.
  char* path = static_cast<char*>(malloc(kPathBuffer));
  size_t n = text.size() < kPathMax ? text.size() : kPathMax;
  memcpy(path, text.data(), n);
  path[n] = 0;
  CheckPath(path, ".wab");
  std::string before = path;
  LowerSingleByte(path);
  // Every byte of a double-byte character stays; single bytes only fold.
  for (size_t i = 0; i < before.size();) {
    if (Lead(before[i]) && i + 1 < before.size()) {
      if (path[i] != before[i] || path[i + 1] != before[i + 1]) abort();
      i += 2;
    } else {
      char want = before[i] >= 'A' && before[i] <= 'Z' ? static_cast<char>(before[i] + 32) : before[i];
      if (path[i] != want) abort();
      ++i;
    }
  }
  free(path);
  return 0;
}
