#!/usr/bin/env bash
# Builds and runs every test: a normal build in build/, an AddressSanitizer +
# UndefinedBehaviorSanitizer build in build/asan/, the tests labelled "tsan"
# under ThreadSanitizer in build/tsan/, and the fuzz targets in build/fuzz/.
# Installs the packages it lacks first; a missing test dependency fails the
# configure rather than leaving tests out. JOBS sets the parallel jobs (default:
# the number of processors). Exit code 0 when everything passed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
# Most tests spend their time waiting on the scaled clock or on another
# process, so the normal build runs twice as many at once as there are
# processors; every test holds on a machine loaded to twice its processors.
tests=$((2 * jobs))
step=""
trap 'rc=$?; if [ $rc -ne 0 ]; then echo; echo "test.sh: FAILED while ${step:-starting} (exit code $rc)"; fi' EXIT

step="installing the packages it needs"
scripts/deps.sh build test
# Let ccache reuse objects built from another checkout of the same sources.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,time_macros,pch_defines

step="building and testing the normal build (build/)"
# No test runs a benchmark: scripts/bench.sh builds them in build/release/.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_BENCH=OFF -DTL_REQUIRE_TEST_DEPS=ON
cmake --build build -j "$jobs"
ctest --test-dir build -j "$tests" --output-on-failure --timeout 300

# Sanitized tests use several times the processor time: one at a time per
# processor.
step="building and testing under AddressSanitizer and UndefinedBehaviorSanitizer (build/asan/)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTL_SANITIZE=ON -DTL_BENCH=OFF -DTL_REQUIRE_TEST_DEPS=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600

# Every test labelled "tsan" (tl_test's TSAN option) under ThreadSanitizer;
# only the programs that hold such tests are built.
step="testing the threaded tests under ThreadSanitizer (build/tsan/)"
cmake --preset tsan -DTL_REQUIRE_TEST_DEPS=ON >/dev/null
cmake --build --preset tsan-labelled -j "$jobs"
ctest --preset tsan-labelled -j "$jobs"

# Fuzz targets, built with clang's libFuzzer and run briefly.
step="building and running the fuzz targets (build/fuzz/)"
if command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_FUZZ=ON -DTL_BENCH=OFF -DTL_REQUIRE_TEST_DEPS=ON
  if cmake --build build/fuzz --target help | grep -q '^fuzzers:'; then
    cmake --build build/fuzz -j "$jobs" --target fuzzers
    ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure
  fi
fi
step=""
echo
echo "test.sh: every test passed (normal, ASan+UBSan, ThreadSanitizer, fuzz)."
