// Second process for the last-active-popup tests: for each window number
// given in hexadecimal, writes the number GetLastActivePopup answers for it
// (0 for none), one a line, to <root>/popup.txt.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "windows.h"

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoul(argv[i], nullptr, 16)));
    char line[32];
    snprintf(line, sizeof line, "%lx\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(GetLastActivePopup(h))));
    out += line;
  }
  std::string path = std::string(getenv("TESSALINE_ROOT")) + "/popup.txt";
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return 1;
  fputs(out.c_str(), f);
  fclose(f);
  return 0;
}
