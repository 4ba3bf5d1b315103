// What the setup road's tests share: the programs of a root run to their
// end, host commands, the root's snapshot as the road compares it, and the
// remains of two snapshots against a reviewed list.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tltest.h"
#include "windows.h"
#include "winspool.h"

namespace road {

namespace fs = std::filesystem;

// The programs' waits at a tenth, so that their limits hold on a loaded
// machine.
inline const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
constexpr DWORD kLimit = 600000;

inline std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A program of the root by its Windows path, to its end; its exit code.
inline int RunOnRoot(const std::string& program, const std::string& args) {
  std::string line = "\"" + program + "\" " + args;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -99;
  DWORD code = 99;
  if (WaitForSingleObject(pi.hProcess, kLimit) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 98);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

// A host command's exit code and output; killed past 90 s. The children run
// without the leak check at exit (their own tests check their leaks).
inline int Host(const std::string& command, std::string* out) {
  const char* asan = getenv("ASAN_OPTIONS");
  std::string options = asan ? std::string(asan) + ":" : "";
  std::string cmd = "ASAN_OPTIONS='" + options + "detect_leaks=0' timeout -k 5 90 " + command + " 2>&1";
  out->clear();
  int code = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out->append(buf, n);
    int st = pclose(p);
    code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return code;
}

// The root's snapshot with what differs between checkouts and builds left
// out, as the main job's road does it: the build's folder in links, the
// root's own folder, and the sizes and digests of files (their attributes
// stay).
inline std::string NormalSnapshot() {
  std::string out;
  EXPECT_EQ(tltest::RunMkroot("--snapshot", &out), 0) << out;
  std::istringstream in(out);
  std::string text;
  const std::string bin = tltest::BinDir(), root = tltest::Root();
  for (std::string l; std::getline(in, l);) {
    for (size_t at; (at = l.find(bin)) != std::string::npos;) l.replace(at, bin.size(), "<bin>");
    for (size_t at; (at = l.find(root)) != std::string::npos;) l.replace(at, root.size(), "<root>");
    if (l.rfind("F ", 0) == 0) {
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

// The changed lines of the two snapshots as `diff -U0` gives them, without
// its file names and hunk positions.
inline std::string Remains(const std::string& before, const std::string& after) {
  const std::string base = tltest::Root() + "-road-" + std::to_string(getpid());
  std::ofstream(base + ".before", std::ios::binary | std::ios::trunc) << before;
  std::ofstream(base + ".after", std::ios::binary | std::ios::trunc) << after;
  std::string out;
  Host("diff -U0 '" + base + ".before' '" + base + ".after'", &out);
  fs::remove(base + ".before");
  fs::remove(base + ".after");
  std::istringstream in(out);
  std::string text;
  for (std::string l; std::getline(in, l);)
    if (l.rfind("---", 0) != 0 && l.rfind("+++", 0) != 0 && l.rfind("@@", 0) != 0) text += l + "\n";
  return text;
}

// The reviewed list without its reasons (lines of "#") and blank lines.
inline std::string Reviewed(const fs::path& list) {
  std::istringstream in(Slurp(list));
  std::string text;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') text += l + "\n";
  return text;
}

inline std::string DefaultPrinter() {
  char name[256] = {};
  DWORD size = sizeof name;
  return GetDefaultPrinterA(name, &size) ? name : "<none: " + std::to_string(GetLastError()) + ">";
}

}  // namespace road
