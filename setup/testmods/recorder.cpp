// The setup tests' stand-in for any program a setup program starts: it
// appends one line "<command line>|<current folder>" to C:\recorder.txt
// and ends with the code its command line names after "/exit:" (else 0).
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"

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
  const char* code = line ? strstr(line, "/exit:") : nullptr;
  return code ? atoi(code + 6) : 0;
}
