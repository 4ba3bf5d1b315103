#!/usr/bin/env bash
# Builds the system, lays out a machine root, starts the simulated device and
# runs the roads that exist so far against it. The root is build/root unless
# TESSALINE_ROOT names another.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

export TESSALINE_ROOT=${TESSALINE_ROOT:-$PWD/build/root}
build/bin/mkroot --bin "$PWD/build/bin" "$TESSALINE_ROOT"

# The simulated QD250 serves the root while the roads run; it logs every
# command it answers.
log=$(mktemp)
mkdir -p build/out
commands=build/out/devsim-commands.log
: >"$commands"
build/bin/devsim --model QD250 --feeder-sheets 2 --log "$commands" >"$log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 100); do
  grep -q plugged "$log" && break
  kill -0 $sim 2>/dev/null || break
  sleep 0.05
done
cat "$log"

build/bin/mkroot --show "$TESSALINE_ROOT"

echo "devsim answered $(wc -l <"$commands") commands (log: $commands)"
