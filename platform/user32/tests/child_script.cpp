// Second process for the script tests: shows one Yes/No message box with the
// text given and writes its answer to <root>/answer-<text>.txt. The root's
// script (TESSALINE_UI_SCRIPT) answers it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "windows.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int answer = MessageBoxA(nullptr, argv[1], "Script", MB_YESNO);
  std::string path = std::string(getenv("TESSALINE_ROOT")) + "/answer-" + argv[1] + ".txt";
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return 3;
  fprintf(f, "%d\n", answer);
  fclose(f);
  return 0;
}
