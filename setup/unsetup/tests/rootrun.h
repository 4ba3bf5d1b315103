// The uninstaller of the medium run on roots mkroot lays out with the
// product installed: the root laid out afresh, the program started as a
// host process of the root (so that variables the layer drops for its own
// children, the kill point and the change log, reach it), answered by a
// UI script of its own, and the root's snapshot.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/root.h"
#include "tltest.h"

extern char** environ;

namespace rootrun {

// The programs' waits at a tenth, so that their limits hold on a loaded
// machine.
inline const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

// A run that ended by its own kill point.
constexpr int kKilled = 1000;
// A run that did not end within its limit (killed by the test).
constexpr int kHung = 1001;

inline bool Is9x(const std::string& version) { return version == "98" || version == "98se" || version == "me"; }

// Lays the root out afresh with mkroot's `args`; false (and a failure) when
// mkroot fails.
inline bool LayOut(const std::string& args) {
  tl::ResetRootForTesting();
  std::string out;
  const int code = tltest::RunMkroot(args, &out);
  EXPECT_EQ(code, 0) << "mkroot " << args << "\n" << out;
  return code == 0;
}

// The root's snapshot with the build's folder and the root's own folder
// written as <bin> and <root>; `normal` also leaves out the sizes and
// digests of files (their attributes stay), as the reviewed lists of
// remains have them.
inline std::string Snapshot(bool normal) {
  std::string out;
  EXPECT_EQ(tltest::RunMkroot("--snapshot", &out), 0) << out;
  std::istringstream in(out);
  std::string text;
  const std::string bin = tltest::BinDir(), root = tltest::Root();
  for (std::string l; std::getline(in, l);) {
    for (size_t at; (at = l.find(bin)) != std::string::npos;) l.replace(at, bin.size(), "<bin>");
    for (size_t at; (at = l.find(root)) != std::string::npos;) l.replace(at, root.size(), "<root>");
    if (normal && l.rfind("F ", 0) == 0) {
      // "F path size attributes digest" keeps "F path attributes".
      const size_t digest = l.rfind(' ');
      const size_t attributes = digest == std::string::npos ? digest : l.rfind(' ', digest - 1);
      const size_t size =
          attributes == std::string::npos || attributes < 2 ? std::string::npos : l.rfind(' ', attributes - 1);
      if (size != std::string::npos && size > 1) l = l.substr(0, size) + l.substr(attributes, digest - attributes);
    }
    text += l + "\n";
  }
  return text;
}

// The answers that remove `model` with every box set: the model picked,
// Perform, Yes to the question and, where no restart is needed (2000, XP),
// OK to the closing box; on 98 and Me the run ends under /Z without one.
inline std::string RemovalScript(const std::string& version, const std::string& model) {
  std::string s = "timeout 60000\nwindow template=102\nselect id=1001 \"" + model +
                  "\"\nclick id=1\nanswer text~=\"确定要删除这些驱动程序吗\" Yes\n";
  if (!Is9x(version)) s += "answer text~=\"成功完成\" OK\n";
  return s;
}

// Runs D:\unsetup.exe of the root (the medium's copy, with its removal
// libraries beside it) with `args`, answered by `script` (none when empty)
// and with the extra variables `env` ("NAME=value"); its exit code as the
// program gave it (signed), kKilled when it killed itself at its kill point,
// kHung past the limit.
inline int RunUnsetup(const std::string& args, const std::string& script, const std::vector<std::string>& env = {}) {
  static int serial = 0;
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("TESSALINE_UI_SCRIPT=", 0) == 0 || v.rfind("ASAN_OPTIONS=", 0) == 0) continue;
    vars.push_back(v);
  }
  // The program's own tests check its leaks.
  const char* asan = getenv("ASAN_OPTIONS");
  vars.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
  if (!script.empty()) {
    // A script of its own name each run: the layer goes on with a script
    // where an ended process stopped only when the name is the same.
    const std::string path =
        tltest::Root() + "/ui/run-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".txt";
    tltest::WriteRootFile(path.substr(tltest::Root().size() + 1), script);
    vars.push_back("TESSALINE_UI_SCRIPT=" + path);
  }
  for (const std::string& v : env) vars.push_back(v);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string program = tltest::Root() + "/d/unsetup.exe";
  std::vector<std::string> words = {program};
  std::istringstream split(args);
  for (std::string w; split >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return kHung;
  }
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 || std::chrono::steady_clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kHung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? kKilled : kHung;
  return static_cast<int8_t>(WEXITSTATUS(status));
}

}  // namespace rootrun
