// A machine root of its own for a benchmark that loads modules by name and
// reads the registry: a temporary folder laid out by the build's mkroot,
// removed again at exit.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

inline bool MakeBenchRoot(const char* binDir) {
  static std::string root;
  char dir[] = "/tmp/tl_bench_root_XXXXXX";
  if (!mkdtemp(dir)) return false;
  root = dir;
  setenv("TESSALINE_ROOT", root.c_str(), 1);
  std::string cmd = std::string("'") + binDir + "/mkroot' '" + root + "' > /dev/null";
  if (system(cmd.c_str()) != 0) return false;
  atexit([] { std::filesystem::remove_all(root); });
  return true;
}
