// devlist50.ini texts and port names through the port-type and library-name
// lookups of both builds, loaded by name. The input is split at its first zero byte: the
// part before it is the file's text, the part after it the port name (and,
// after a second zero byte, a port type looked up on its own). Nothing may
// crash, every result stays inside its buffer and is terminated, and a
// library name that carries a path is refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"

typedef BOOL(WINAPI* PFN_Lookup)(LPCSTR, LPSTR, DWORD);

namespace {

// One build's two lookups, loaded by name.
struct Lookups {
  PFN_Lookup portType = nullptr;
  PFN_Lookup dllName = nullptr;
  explicit Lookups(const char* name) {
    HMODULE m = LoadLibraryA(name);
    if (!m) abort();
    portType = reinterpret_cast<PFN_Lookup>(reinterpret_cast<void*>(GetProcAddress(m, "ZysifTestGetPortType")));
    dllName = reinterpret_cast<PFN_Lookup>(reinterpret_cast<void*>(GetProcAddress(m, "ZysifTestGetDllName")));
    if (!portType || !dllName) abort();
  }
};

void WriteDevList(const char* text, size_t size) {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  CreateDirectoryA("C:\\WINDOWS\\system32", nullptr);
  HANDLE f = CreateFileA("C:\\WINDOWS\\system32\\devlist50.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) abort();
  DWORD n = 0;
  if (size && !WriteFile(f, text, static_cast<DWORD>(size), &n, nullptr)) abort();
  CloseHandle(f);
}

bool HasPath(const char* name) { return strpbrk(name, "\\/:") != nullptr || strstr(name, "..") != nullptr; }

// A buffer with guard bytes on both sides: the lookup may write only inside.
struct Guarded {
  char bytes[8 + 64 + 8];
  explicit Guarded() { memset(bytes, 0x5A, sizeof bytes); }
  char* Inside() { return bytes + 8; }
  void Check(size_t size) const {
    for (size_t i = 0; i < 8; ++i)
      if (bytes[i] != 0x5A) abort();
    for (size_t i = 8 + size; i < sizeof bytes; ++i)
      if (bytes[i] != 0x5A) abort();
    if (!memchr(bytes + 8, 0, size)) abort();
  }
};

void LookUpLibrary(const Lookups& b, const char* type) {
  for (DWORD size : {1u, 8u, 32u, 64u}) {
    Guarded library;
    BOOL ok = b.dllName(type, library.Inside(), size);
    library.Check(size);
    if (ok && (library.Inside()[0] == 0 || HasPath(library.Inside()))) abort();
    if (!ok && library.Inside()[0] != 0) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* end = text + size;
  const char* cut = static_cast<const char*>(memchr(text, 0, size));
  WriteDevList(text, cut ? static_cast<size_t>(cut - text) : size);
  std::string port = cut ? std::string(cut + 1, strnlen(cut + 1, static_cast<size_t>(end - cut - 1))) : "USB001";
  const char* second = cut ? static_cast<const char*>(memchr(cut + 1, 0, static_cast<size_t>(end - cut - 1))) : nullptr;
  static const Lookups builds[] = {Lookups("faxif.DLL"), Lookups("scanif.DLL")};
  for (const Lookups& b : builds) {
    for (DWORD typeSize : {1u, 5u, 32u, 64u}) {
      Guarded type;
      if (!b.portType(port.c_str(), type.Inside(), typeSize)) abort();
      type.Check(typeSize);
      if (strlen(type.Inside()) >= 32) abort();
      if (typeSize == 64) LookUpLibrary(b, type.Inside());
    }
    if (second)
      LookUpLibrary(b, std::string(second + 1, strnlen(second + 1, static_cast<size_t>(end - second - 1))).c_str());
  }
  return 0;
}
