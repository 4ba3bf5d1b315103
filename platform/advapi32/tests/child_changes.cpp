// Second process for the interruption tests: makes a fixed run of changes
// of the root, one per step, and says "done" on its standard output:
//   1 CreateDirectoryA C:\Run   2 CreateFileA C:\Run\a.txt   3 WriteFile
//   4 RegCreateKeyEx HKLM\Software\Run   5 RegSetValueEx One   6 RegSetValueEx Two
//   7 MoveFileExA a.txt -> b.txt   8 SetFileAttributesA b.txt   9 RegDeleteValue One
//   10 DeleteFileA b.txt
// With "parent" it then starts itself from C:\Tools (where the test links
// it) as "child", which writes C:\Child.txt with its own count.
#include <cstdio>
#include <cstring>
#include <string>

#include "windows.h"

int main(int argc, char** argv) {
  if (argc > 1 && !strcmp(argv[1], "child")) {
    HANDLE f = CreateFileA("C:\\Child.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 3;
    CloseHandle(f);
    return 0;
  }
  CreateDirectoryA("C:\\Run", nullptr);
  HANDLE f = CreateFileA("C:\\Run\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(f, "abc", 3, &n, nullptr);
  CloseHandle(f);
  HKEY k;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Run", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  RegSetValueExA(k, "One", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
  RegSetValueExA(k, "Two", 0, REG_SZ, reinterpret_cast<const BYTE*>("2"), 2);
  MoveFileExA("C:\\Run\\a.txt", "C:\\Run\\b.txt", 0);
  SetFileAttributesA("C:\\Run\\b.txt", FILE_ATTRIBUTE_HIDDEN);
  RegDeleteValueA(k, "One");
  DeleteFileA("C:\\Run\\b.txt");
  RegCloseKey(k);
  if (argc > 1 && !strcmp(argv[1], "parent")) {
    // The variables are this process's: a child starts from nothing.
    char line[] = "C:\\Tools\\tlchild_changes.exe child";  // the test links it there
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 4;
    // An hour on the scaled clock: a child that starts slowly (the
    // sanitizers, a loaded machine) is still waited for; a hung one is not.
    if (WaitForSingleObject(pi.hProcess, 3600000) != WAIT_OBJECT_0) return 6;
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (code != 0) return 5;
  }
  printf("done\n");
  return 0;
}
