// Helpers shared by the file tests.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tltest.h"
#include "windows.h"

// Passed to posix_spawn so that the child runs with this process's environment.
extern char** environ;

namespace filetest {

// A second process (tlchild_files) that holds something until released.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    // Marks left by an earlier child must go before the spawn, or this one would seem ready, or be
    // told to end, at once.
    unlink((tltest::Root() + "/ready").c_str());
    unlink((tltest::Root() + "/release").c_str());
    args.insert(args.begin(), tltest::Program("tlchild_files"));
    std::vector<char*> argv;
    // The pointers refer into args, so args must not change from here until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ok_ = posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    struct stat st;
    std::string ready = tltest::Root() + "/ready";
    // Polls up to 1000 times with 5 ms between, about 5 seconds, and stops early if the child
    // ends.
    for (int i = 0; ok_ && i < 1000 && stat(ready.c_str(), &st) != 0; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ok_ = false;
        // The child has been reaped, so Release and Kill must no longer touch this pid.
        pid_ = 0;
      }
      usleep(5000);
    }
    ok_ = ok_ && stat(ready.c_str(), &st) == 0;
  }
  ~Child() { Release(); }
  bool ok() const { return ok_; }
  void Release() {
    if (pid_ <= 0) return;
    tltest::WriteRootFile("release", "");
    int status;
    // Waits with no time limit. Clearing pid_ afterwards makes a second call, such as the
    // destructor's, do nothing.
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  bool ok_ = false;
};

inline HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disp = OPEN_ALWAYS, DWORD flags = 0) {
  return CreateFileA(path, access, share, nullptr, disp, flags, nullptr);
}

inline bool WriteAll(const char* path, const std::string& bytes) {
  // Sharing nothing makes this fail while another handle with data access is open.
  HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
  return ok && n == bytes.size();
}

}  // namespace filetest
