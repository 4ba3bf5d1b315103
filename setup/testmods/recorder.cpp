// The setup tests' stand-in for any program a setup program starts: it
// appends one line "<command line>|<current folder>" to C:\recorder.txt
// and ends with the code its command line names after "/exit:", else the
// number C:\recorder.code holds, else 0. While C:\recorder.hold exists it
// waits (at most 600 s on the scaled clock), so that a test can look at
// its starter meanwhile.
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"

namespace {

int CodeFromFile() {
  HANDLE f = CreateFileA("C:\\recorder.code", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  char text[16] = {};
  DWORD read = 0;
  ReadFile(f, text, sizeof text - 1, &read, nullptr);
  CloseHandle(f);
  return atoi(text);
}

}  // namespace

int main() {
  const char* line = GetCommandLineA();
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  std::string record = std::string(line ? line : "") + "|" + folder + "\r\n";
  HANDLE f = CreateFileA("C:\\recorder.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    SetFilePointer(f, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(f, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(f);
  }
  for (DWORD start = GetTickCount();
       GetFileAttributesA("C:\\recorder.hold") != INVALID_FILE_ATTRIBUTES && GetTickCount() - start < 600000;)
    Sleep(50);
  const char* code = line ? strstr(line, "/exit:") : nullptr;
  return code ? atoi(code + 6) : CodeFromFile();
}
