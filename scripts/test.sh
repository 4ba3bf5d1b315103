#!/usr/bin/env bash
# Builds and runs every test: every test program and fuzz target in an
# AddressSanitizer + UndefinedBehaviorSanitizer build in build/asan/ (its
# libraries carry the fuzzers' coverage), the tests labelled "tsan" under
# ThreadSanitizer in build/tsan/, and,
# in the normal build in build/ that scripts/main.sh makes, the tests whose
# cases the sanitizer builds thin out (label "normal"). Every build is
# clang's, which compiles the sanitizer builds in about a third of gcc's time. Installs the packages it lacks first; a missing test dependency fails
# the configure rather than leaving tests out. JOBS sets the parallel jobs
# (default: the number of processors). Exit code 0 when everything passed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
tests=$((2 * jobs))
step=""
trap 'rc=$?; if [ $rc -ne 0 ]; then echo; echo "test.sh: FAILED while ${step:-starting} (exit code $rc)"; fi' EXIT

step="installing the packages it needs"
scripts/deps.sh build test
# Let ccache reuse objects built from another checkout of the same sources.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,time_macros,pch_defines

# The normal build (the main job's, configured the same way), with the test
# programs whose cases the sanitizer builds thin out. Most of their time is
# spent waiting on other processes, so twice as many run at once as there
# are processors; every test holds on a machine loaded to twice its
# processors.
step="building and testing the normal build's full-case tests (build/)"
cmake -S . -B build -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTL_BENCH=OFF -DTL_BUILD_TESTS=ON -DTL_REQUIRE_TEST_DEPS=ON
cmake --build build -j "$jobs" --target normal_tests
ctest --test-dir build -L normal -j "$tests" --output-on-failure --no-tests=error --timeout 300

# Every test runs under the sanitizers, which see every fault an optimised
# build shows and more (the optimised libraries and programs run the main
# job); only the cases they thin out ran in the normal build above.
# The fuzz targets are built in the same build, with libFuzzer: one build of
# the libraries serves both (the coverage it adds costs the tests little
# beside a build of its own).
step="building and testing under AddressSanitizer and UndefinedBehaviorSanitizer (build/asan/)"
cmake -S . -B build/asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DTL_SANITIZE=ON -DTL_FUZZ=ON -DTL_BENCH=OFF -DTL_REQUIRE_TEST_DEPS=ON
cmake --build build/asan -j "$jobs"
# Most of a sanitized test's time is spent waiting on other threads and
# processes as well: two at a time per processor, as in the normal build.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -LE fuzz -j "$tests" --output-on-failure --no-tests=error --timeout 600

# Every test labelled "tsan" (tl_test's TSAN option) under ThreadSanitizer;
# only the programs that hold such tests are built.
step="testing the threaded tests under ThreadSanitizer (build/tsan/)"
cmake --preset tsan -DTL_REQUIRE_TEST_DEPS=ON >/dev/null
cmake --build --preset tsan-labelled -j "$jobs"
ctest --preset tsan-labelled -j "$tests" --no-tests=error

# The fuzz targets of the sanitizer build, each run briefly over its corpus.
step="running the fuzz targets (build/asan/)"
ctest --test-dir build/asan -L fuzz -j "$jobs" --output-on-failure --no-tests=error

step=""
echo
echo "test.sh: every test passed (ASan+UBSan, ThreadSanitizer, fuzz, normal build's full-case tests)."
