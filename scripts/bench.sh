#!/usr/bin/env bash
# Builds the benchmarks in an optimised build (build/release/), runs every
# benchmark program and prints one table: for each goal of bench/goals.txt
# the benchmark, ours, the peer or floor, the ratio measured in this run and
# the goal, marked "short" where it falls short. Installs what it lacks first
# (the packages tagged build and bench). BENCH=NAME runs one program (for
# example BENCH=bench_ring); BENCH_REPETITIONS=N runs each benchmark N times
# and takes the medians (default 3); JOBS sets the parallel build jobs.
# Exit code 0 when every program ran, 1 when one failed or could not be built.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
reps=${BENCH_REPETITIONS:-3}
out=build/release/bench-results
step=""
trap 'rc=$?; if [ $rc -ne 0 ]; then echo; echo "bench.sh: FAILED while ${step:-starting} (exit code $rc)"; fi' EXIT

step="installing the packages it needs"
echo "1. Checking the Debian packages the benchmarks need"
scripts/deps.sh build bench

step="building the benchmarks (build/release/)"
echo "2. Building the benchmarks in an optimised build (build/release/; log: build/release/build.log)"
mkdir -p build/release
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
if ! { cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTL_BUILD_TESTS=OFF \
  -DTL_REQUIRE_BENCH_DEPS=ON && cmake --build build/release -j "$jobs"; } >build/release/build.log 2>&1; then
  tail -n 30 build/release/build.log | sed 's/^/   /'
  exit 1
fi

step="running the benchmarks"
programs=()
if [ -n "${BENCH:-}" ]; then
  [ -x "build/release/bench/$BENCH" ] || { echo "bench.sh: no benchmark program $BENCH in build/release/bench"; exit 1; }
  programs=("$BENCH")
else
  for p in build/release/bench/bench_*; do [ -x "$p" ] && programs+=("$(basename "$p")"); done
fi
rm -rf "$out"
mkdir -p "$out"
failed=0
echo "3. Running ${#programs[@]} benchmark programs, $reps repetitions each (results: $out/)"
for p in "${programs[@]}"; do
  printf '   %-18s' "$p"
  start=$SECONDS
  # Each program makes the machine root it needs itself. The repetitions of
  # a program's benchmarks run interleaved in random order, so that a slow
  # spell of the machine falls on ours and the peer alike rather than on
  # every repetition of one of them.
  if env -u TESSALINE_ROOT "build/release/bench/$p" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/$p.json" --benchmark_out_format=json \
    >"$out/$p.log" 2>&1; then
    echo "ran in $((SECONDS - start)) s"
  else
    echo "FAILED (exit code $?; see $out/$p.log)"
    failed=1
  fi
done

step="reading the results"
echo ""
python3 scripts/bench_table.py bench/goals.txt "$out" "${programs[@]}"
step=""
exit $failed
