// Second process for the kernel tests. The first argument that names a
// command selects what it does (arguments before it are ignored, so that a
// command line resolved at a shorter prefix still works):
//   report <file>                      write argv[0] and the command line to <root>/<file>
//   exit <code>                        ExitProcess(code)
//   set-event <name>                   open a named event and set it
//   signal-inherited <h> [<not-h>]     set inherited event <h>; <not-h> must not be open
//   hold-mutex <name> <ready> <go>     own the mutex, set <ready>, release it when <go> is set
//   abandon-mutex <name> <ready> <how> own the mutex, set <ready>, then end holding it:
//                                      how = exit | return | hang (wait to be killed)
//   try-mutex <name>                   exit 0 when the mutex can be taken at once, 1 when not
//   hog-events <prefix> <file> <ready> <go>
//                                      create named events <prefix>N until refused, write
//                                      "<count> <error>" to <root>/<file>, set <ready>, hold
//                                      them until <go> is set
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"

namespace {

HANDLE ParseHandle(const char* s) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoull(s, nullptr, 0))); }

int SetNamed(const char* name) {
  HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
  if (!e) return 20;
  SetEvent(e);
  CloseHandle(e);
  return 0;
}

int Run(int argc, char** argv, int i) {
  std::string cmd = argv[i];
  auto arg = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : ""; };
  if (cmd == "report") {
    std::string path = std::string(getenv("TESSALINE_ROOT")) + "/" + arg(1);
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return 30;
    fprintf(f, "%s\n%s\n", argv[0], GetCommandLineA());
    fclose(f);
    return 0;
  }
  if (cmd == "exit") ExitProcess(static_cast<UINT>(strtoul(arg(1), nullptr, 0)));
  if (cmd == "set-event") return SetNamed(arg(1));
  if (cmd == "signal-inherited") {
    if (!SetEvent(ParseHandle(arg(1)))) return 10 + static_cast<int>(GetLastError() == ERROR_INVALID_HANDLE);
    if (*arg(2) && SetEvent(ParseHandle(arg(2)))) return 12;
    return 0;
  }
  if (cmd == "hold-mutex" || cmd == "abandon-mutex") {
    HANDLE m = CreateMutexA(nullptr, FALSE, arg(1));
    if (!m) return 40;
    DWORD r = WaitForSingleObject(m, 10000);
    if (r != WAIT_OBJECT_0) return 41;
    if (SetNamed(arg(2)) != 0) return 42;
    std::string how = arg(3);
    if (cmd == "hold-mutex") {
      HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, arg(3));
      if (!go || WaitForSingleObject(go, 20000) != WAIT_OBJECT_0) return 43;
      return ReleaseMutex(m) ? 0 : 44;
    }
    if (how == "exit") ExitProcess(5);
    if (how == "hang") Sleep(INFINITE);
    return 6;  // returns from main still owning the mutex
  }
  if (cmd == "try-mutex") {
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, arg(1));
    if (!m) return 50;
    DWORD r = WaitForSingleObject(m, 0);
    if (r == WAIT_OBJECT_0) ReleaseMutex(m);
    return r == WAIT_OBJECT_0 ? 0 : r == WAIT_TIMEOUT ? 1 : 51;
  }
  if (cmd == "hog-events") {
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, arg(4));
    if (!go) return 60;
    unsigned count = 0;
    DWORD err = 0;
    for (; count < 100000; ++count) {
      std::string name = std::string(arg(1)) + std::to_string(count);
      if (!CreateEventA(nullptr, TRUE, FALSE, name.c_str())) {
        err = GetLastError();
        break;
      }
    }
    std::string path = std::string(getenv("TESSALINE_ROOT")) + "/" + arg(2);
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return 61;
    fprintf(f, "%u %lu", count, static_cast<unsigned long>(err));
    fclose(f);
    if (SetNamed(arg(3)) != 0) return 62;
    return WaitForSingleObject(go, 1000000) == WAIT_OBJECT_0 ? 0 : 63;  // the parent fills its own quota meanwhile
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const kCommands[] = {"report",     "exit",          "set-event", "signal-inherited",
                                          "hold-mutex", "abandon-mutex", "try-mutex", "hog-events"};
  for (int i = 1; i < argc; ++i)
    for (const char* c : kCommands)
      if (strcmp(argv[i], c) == 0) return Run(argc, argv, i);
  return 99;
}
