// A machine root of its own for a benchmark: a fresh temporary folder, named
// in TESSALINE_ROOT before anything of the layer runs (so a benchmark runs the
// same whether or not the caller set one), laid out by the build's mkroot
// when the benchmark loads modules by name or reads the registry, and
// removed again at exit.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

// binDir: the build's bin folder, whose mkroot lays the root out; nullptr
// for an empty root (a benchmark that only writes its own files there).
inline bool MakeBenchRoot(const char* binDir) {
  static std::string root;
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tl_bench_root_XXXXXX";
  if (!mkdtemp(dir.data())) return false;
  root = dir;
  setenv("TESSALINE_ROOT", root.c_str(), 1);
  atexit([] { std::filesystem::remove_all(root); });
  if (!binDir) return true;
  std::string cmd = std::string("'") + binDir + "/mkroot' '" + root + "' > /dev/null";
  return system(cmd.c_str()) == 0;
}
