// Second process for the file tests:
//   tlchild_files hold <path> <share-hex>   holds <path> open for read/write
//   tlchild_files cwd <path>                makes <path> its current directory
// then creates <root>/ready and stays until <root>/release appears (30 s at most).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/root.h"
#include "windows.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if (mode == "hold") {
    DWORD share = argc > 3 ? static_cast<DWORD>(strtoul(argv[3], nullptr, 16)) : 0;
    HANDLE h = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
  } else if (mode == "cwd") {
    if (!SetCurrentDirectoryA(argv[2])) return 3;
  } else {
    return 2;
  }
  std::string ready = tl::RootDir() + "/ready", release = tl::RootDir() + "/release";
  if (FILE* f = fopen(ready.c_str(), "w")) fclose(f);
  struct stat st;
  for (int i = 0; i < 3000 && stat(release.c_str(), &st) != 0; ++i) usleep(10000);
  return 0;
}
