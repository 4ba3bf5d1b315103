#!/usr/bin/env bash
# Builds and runs every test: a normal build in build/ and an
# AddressSanitizer + UndefinedBehaviorSanitizer build in build/asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build test
jobs=$(nproc)
# Let ccache reuse objects built from another checkout of the same sources.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,time_macros

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTL_SANITIZE=ON -DTL_BENCH=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600

# The services' ring buffer and queue under ThreadSanitizer.
cmake --preset tsan >/dev/null
cmake --build build/tsan -j "$jobs" --target svc_tests
ctest --preset tsan-ring-queue -j "$jobs"

# Fuzz targets, built with clang's libFuzzer and run briefly.
if command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_FUZZ=ON -DTL_BENCH=OFF
  if cmake --build build/fuzz --target help | grep -q '^fuzzers:'; then
    cmake --build build/fuzz -j "$jobs" --target fuzzers
    ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure
  fi
fi
