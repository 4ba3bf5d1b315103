// Second process for the pipe tests:
//   tlchild_pipe read <handle> <file>   one read of up to 8192 bytes from the
//                                       inherited read end, kept in <file>;
//                                       then a second read, whose error is
//                                       the exit code (0 when it read more)
//   tlchild_pipe probe <handle>         exit 0 when <handle> names nothing here
#include <cstdlib>
#include <string>
#include <vector>

#include "windows.h"

int main(int argc, char** argv) {
  if (argc < 3) return 200;
  std::string mode = argv[1];
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoul(argv[2], nullptr, 0)));
  if (mode == "probe") {
    char b[4];
    DWORD got = 0;
    if (ReadFile(h, b, sizeof b, &got, nullptr)) return 1;
    return GetLastError() == ERROR_INVALID_HANDLE ? 0 : 2;
  }
  if (mode != "read" || argc < 4) return 200;
  std::vector<char> buf(8192);
  DWORD got = 0;
  if (!ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) return 201;
  HANDLE f = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 202;
  DWORD w = 0;
  WriteFile(f, buf.data(), got, &w, nullptr);
  CloseHandle(f);
  if (ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) return 0;
  DWORD e = GetLastError();
  CloseHandle(h);
  return static_cast<int>(e);
}
