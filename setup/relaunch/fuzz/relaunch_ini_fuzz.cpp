// Any bytes as the update launcher's INI on a scratch root, run up to the
// start decision: never a crash or a hang, and every program it would start
// lies below the launcher's folder, started by its own quoted path.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher.h"
#include "windows.h"

namespace {

const char kFolder[] = "C:\\ZY\\Update";

class FuzzHost : public relaunch::Host {
 public:
  int Message(UINT, UINT, const std::string&) override { return IDNO; }
  bool WindowExists(const std::string&) override { return polls_++ < 3; }
  void Wait(DWORD) override {}
  bool Run(const std::string& program, const std::string& line) override {
    const std::string prefix = std::string(kFolder) + "\\";
    if (program.compare(0, prefix.size(), prefix) != 0 || !relaunch::IsRelativeBelow(program.substr(prefix.size())))
      abort();
    if (line.compare(0, program.size() + 2, "\"" + program + "\"") != 0) abort();
    return true;
  }
  bool Restart(bool) override { return true; }

 private:
  int polls_ = 0;
};

void Write(const char* path, const void* data, size_t size) {
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    CreateDirectoryA("C:\\ZY", nullptr);
    CreateDirectoryA(kFolder, nullptr);
    CreateDirectoryA("C:\\ZY\\Update\\sub", nullptr);
    Write("C:\\ZY\\Update\\u.exe", "program", 7);
    Write("C:\\ZY\\Update\\sub\\v.exe", "program", 7);
    Write("C:\\ZY\\x.exe", "outside", 7);
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS)
      RegCloseKey(key);
    return true;
  }();
  (void)ready;
  Write("C:\\ZY\\Update\\relaunch.ini", data, size);
  relaunch::Options options;
  options.quiet = size > 0 && (data[0] & 1);
  options.waitWindow = size > 0 && (data[0] & 2);
  options.windowClass = "#32770";
  FuzzHost host;
  relaunch::Run(options, kFolder, "C:\\ZY\\Update\\relaunch.ini", host);
  return 0;
}
