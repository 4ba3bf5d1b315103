#!/usr/bin/env bash
# Builds the system, lays out a machine root and runs the roads that exist
# so far against the simulated device. The root is build/root unless
# TESSALINE_ROOT names another.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

export TESSALINE_ROOT=${TESSALINE_ROOT:-$PWD/build/root}
build/bin/mkroot --bin "$PWD/build/bin" "$TESSALINE_ROOT"
build/bin/mkroot --show "$TESSALINE_ROOT"
