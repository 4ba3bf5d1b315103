// Second process for the mailslot and shared-section tests:
//   mailslot-write <name> <text>...     open the mailslot, write each text as one message;
//                                      exits with the open's or a write's error, 0 when all went
//   mailslot-read <name> <ready>       create the mailslot, set the named event <ready>, read one
//                                      message and exit with its length (200 + the error if none)
//   section-write <module> <value>     load the module, store <value> in its shared word, set
//                                      the event "section-written", hold the module until the
//                                      event "section-release" is set
//   section-read <module>              load the module and exit with its shared word (low 7 bits)
//   identity-write <version>           wait for the event "identity-go", write the root's settings
//                                      with that version, set the event "identity-written"
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/sysinfo.h"
#include "windows.h"

namespace {

int MailslotWrite(int argc, char** argv) {
  if (argc < 3) return 90;
  HANDLE h =
      CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  for (int i = 3; i < argc; ++i) {
    DWORD done = 0;
    DWORD len = static_cast<DWORD>(strlen(argv[i]));
    if (!WriteFile(h, argv[i], len, &done, nullptr) || done != len) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return err ? static_cast<int>(err) : 91;
    }
  }
  CloseHandle(h);
  return 0;
}

int MailslotRead(int argc, char** argv) {
  if (argc < 4) return 90;
  HANDLE m = CreateMailslotA(argv[2], 0, 1000000, nullptr);
  if (m == INVALID_HANDLE_VALUE) return 200 + static_cast<int>(GetLastError() % 50);
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
  if (!ready) return 96;
  SetEvent(ready);
  char buf[128];
  DWORD done = 0;
  if (!ReadFile(m, buf, sizeof buf, &done, nullptr)) return 200 + static_cast<int>(GetLastError() % 50);
  return static_cast<int>(done);
}

using GetFn = LONG(WINAPI*)();
using SetFn = void(WINAPI*)(LONG);

int Section(int argc, char** argv, bool write) {
  if (argc < 3) return 90;
  HMODULE m = LoadLibraryA(argv[2]);
  if (!m) return 92;
  auto get = reinterpret_cast<GetFn>(reinterpret_cast<void*>(GetProcAddress(m, "SharedGet")));
  auto set = reinterpret_cast<SetFn>(reinterpret_cast<void*>(GetProcAddress(m, "SharedSet")));
  if (!get || !set) return 93;
  if (!write) return static_cast<int>(get() & 0x7F);
  if (argc < 4) return 90;
  set(static_cast<LONG>(strtol(argv[3], nullptr, 0)));
  HANDLE written = OpenEventA(EVENT_MODIFY_STATE, FALSE, "section-written");
  HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, "section-release");
  if (!written || !release) return 94;
  SetEvent(written);
  if (WaitForSingleObject(release, 1000000) != WAIT_OBJECT_0) return 95;
  FreeLibrary(m);
  return 0;
}

int IdentityWrite(int argc, char** argv) {
  if (argc < 3) return 90;
  tl::Identity id;
  if (!tl::ApplyVersionName(argv[2], &id)) return 91;
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, "identity-go");
  HANDLE written = OpenEventA(EVENT_MODIFY_STATE, FALSE, "identity-written");
  if (!go || !written) return 94;
  if (WaitForSingleObject(go, 1000000) != WAIT_OBJECT_0) return 95;
  if (!tl::WriteIdentityFile(id)) return 96;
  SetEvent(written);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 99;
  std::string cmd = argv[1];
  if (cmd == "mailslot-write") return MailslotWrite(argc, argv);
  if (cmd == "mailslot-read") return MailslotRead(argc, argv);
  if (cmd == "section-write") return Section(argc, argv, true);
  if (cmd == "section-read") return Section(argc, argv, false);
  if (cmd == "identity-write") return IdentityWrite(argc, argv);
  return 99;
}
