#!/usr/bin/env bash
# The main job: builds the system, lays out a machine root, starts the
# simulated device and runs the roads that exist so far against it, saying
# what it does as it goes. The root is build/root unless TESSALINE_ROOT names
# another; JOBS sets the parallel build jobs (default: the processors).
# Exit code 0 when every step worked, 1 when one failed (the last line names it).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
mkdir -p build
export TESSALINE_ROOT=${TESSALINE_ROOT:-$PWD/build/root}

say() { printf '%s\n' "$*"; }
indent() { sed 's/^/   /'; }
fail() {
  say ""
  say "main.sh: FAILED: $*"
  exit 1
}
sim=""
simlog=$(mktemp)
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null; rm -f "$simlog"' EXIT

say "1. Checking the Debian packages the build needs"
scripts/deps.sh build || fail "the packages could not be installed"

say "2. Building the system in build/ (the build's output is in build/main-build.log)"
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
# clang, as for every test build (scripts/test.sh): it compiles the system in
# less than half of gcc's time. The benchmarks are scripts/bench.sh's, in its
# own optimised build, the tests scripts/test.sh's.
if ! { cmake -S . -B build -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_BENCH=OFF -DTL_BUILD_TESTS=OFF &&
  cmake --build build -j "$jobs"; } >build/main-build.log 2>&1; then
  tail -n 30 build/main-build.log | indent
  fail "the build failed (see build/main-build.log)"
fi
say "   built: the modules and programs are in build/bin"

say "3. Laying out the machine root in $TESSALINE_ROOT"
if ! out=$(build/bin/mkroot --service-hosts --bin "$PWD/build/bin" "$TESSALINE_ROOT" 2>&1); then
  say "$out" | indent
  fail "mkroot could not lay out the machine root"
fi
say "$out" | indent

say "4. Starting the simulated QD250 (devsim), which serves the root while the roads run"
# devsim logs every command it answers.
mkdir -p build/out
commands=build/out/devsim-commands.log
: >"$commands"
build/bin/devsim --model QD250 --feeder-sheets 2 --log "$commands" --print-out build/out/print --exit-with-parent >"$simlog" 2>&1 &
sim=$!
for _ in $(seq 200); do
  grep -q plugged "$simlog" && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.05
done
indent <"$simlog"
grep -q plugged "$simlog" || fail "the simulated device did not start"

say "5. Finding the device through the device stack (stackclient device)"
set +e
build/bin/stackclient device 2>&1 | indent
found=${PIPESTATUS[0]}
set -e
[ "$found" -eq 0 ] || fail "the device was not found on every road through the stack (a root laid out by
an older build keeps its values: build/bin/mkroot --force \"$TESSALINE_ROOT\" rewrites its defaults)"

say "6. Asking the device's state through the command set (stackclient status)"
set +e
build/bin/stackclient status 2>&1 | indent
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || fail "a command of the device's status was not answered as expected"
say "   devsim has answered $(wc -l <"$commands") commands so far"

say "7. Scanning the QD250's whole glass through the device interface (stackclient scan)"
set +e
build/bin/stackclient scan --out build/out/scan.png --dpi 100 --mode colour 2>&1 | indent
scanned=${PIPESTATUS[0]}
set -e
[ "$scanned" -eq 0 ] || fail "the glass could not be scanned through scanif"
say "   open build/out/scan.png to see the page of the device's chart"

say "7b. Scanning the page through the scanner engine library and the device interface (stackclient scan --engine)"
set +e
build/bin/stackclient scan --engine --out build/out/scan-engine.png --dpi 100 --mode colour 2>&1 | indent
scanned=${PIPESTATUS[0]}
set -e
[ "$scanned" -eq 0 ] || fail "the page could not be scanned through scanlowb and scanif"
say "   the scanned page is build/out/scan-engine.png"

say "8. The fax road: printdoc prints two chart pages to the fax printer \"Vorel QD250 FAX\"; the dispatcher's send sheet takes the recipient (scripts/fax-road.ui) and the pages go through faxif to the QD250"
# The line runs at full speed for the main job; a real line takes its time.
build/bin/devsim --send "fax-speed max" >/dev/null 2>&1 || fail "the simulated device took no script line"
set +e
scripts/fax-road.sh "$simlog" 2>&1 | tee build/out/fax-result.txt | indent
faxed=${PIPESTATUS[0]}
set -e
[ "$faxed" -eq 0 ] || fail "the fax road did not bring the printed pages to the device"
say "   open build/out/fax-page-1.png (and the next pages) to see the fax as the QD250's remote received it"

say "9. Pressing the scanner's button while a scan event client listens (stackclient events)"
set +e
build/bin/stackclient events 2>&1 | indent
evented=${PIPESTATUS[0]}
set -e
[ "$evented" -eq 0 ] || fail "the scan button's message did not reach the event client's window"

say "10. What this build placed in the root (mkroot --show)"
if ! out=$(build/bin/mkroot --show "$TESSALINE_ROOT" 2>&1); then
  say "$out" | indent
  fail "a module placed in the root does not load"
fi
say "$out" | indent

say "11. Listing the root's still-image devices through the WIA service host (svchost -k imgsvc list)"
set +e
build/bin/svchost -k imgsvc list 2>&1 | indent
listed=${PIPESTATUS[0]}
set -e
[ "$listed" -eq 0 ] || fail "the WIA service host could not list the root's devices"

say "12. Pressing the scan button while the still-image service waits (stisvc wait-event=30, devsim --send \"event button\")"
set +e
scripts/scan-button.sh 2>&1 | indent
pressed=${PIPESTATUS[0]}
set -e
[ "$pressed" -eq 0 ] || fail "the scan button's event did not reach the still-image service through wiascanb"

say "13. The WIA road: svchost -k imgsvc acquires pages from the QD250 and a second devsim's QD210 into build/out/scan/"
set +e
scripts/wia-road.sh 2>&1 | indent
scanned=${PIPESTATUS[0]}
set -e
[ "$scanned" -eq 0 ] || fail "the WIA road left no page"

say "14. Printing the built-in 1-bit text page to the QD250 (rpxrender --device)"
rm -rf build/out/print
set +e
build/bin/rpxrender --model QD250 --printer "Vorel QD250 Printer" --page text1 --depth 1 --device 2>&1 | indent
printed=${PIPESTATUS[0]}
set -e
[ "$printed" -eq 0 ] || fail "the 1-bit page did not reach the simulated device"
# devsim writes the job's journal last, once its pages are stored.
journal=""
for _ in $(seq 200); do
  journal=$(find build/out/print -name journal.txt 2>/dev/null | head -n 1)
  [ -n "$journal" ] && grep -q 'pages stored' "$journal" && break
  sleep 0.05
done
plane=$(dirname "${journal:-.}")/page-0001-K.png
[ -f "$plane" ] || fail "devsim stored no page of the print job"
say "   devsim stored the page's K plane as $plane; its journal $journal says:"
indent <"$journal"

say "15. The print road: printdoc prints its chart through the spooler to \"Vorel QD250 Printer\" (colour, into devsim's ink planes)"
set +e
scripts/print-road.sh 2>&1 | indent
printed=${PIPESTATUS[0]}
set -e
[ "$printed" -eq 0 ] || fail "the print road stored no page"

say "   devsim answered $(wc -l <"$commands") commands (log: $commands)"

say "16. The address book road: abookclient makes, fills and reads the root's address book while scripts/abook-road.ui plays its user"
if [ -e build/bin/abookwab.so ]; then
  set +e
  scripts/abook-road.sh 2>&1 | indent
  road=${PIPESTATUS[0]}
  set -e
  [ "$road" -eq 0 ] || fail "the address book road failed"
  if [ -e build/bin/faxsched ]; then
    set +e
    scripts/abook-fax.sh "$simlog" 2>&1 | indent
    road=${PIPESTATUS[0]}
    set -e
    [ "$road" -eq 0 ] || fail "the fax to a recipient from the address book did not reach the device"
  fi
else
  say "   left out: the Windows Address Book provider abookwab is not in this build"
fi

say "17. The profile editor: abookprof opens the address books of the profile \"Profiles\" while scripts/abook-profiles.ui confirms them"
if [ -e build/bin/abookwab.so ] && [ -e build/bin/abookprof ]; then
  set +e
  scripts/abook-profiles.sh 2>&1 | indent
  edited=${PIPESTATUS[0]}
  set -e
  [ "$edited" -eq 0 ] || fail "the profile editor did not show the address book's profile as expected"
else
  say "   left out: abookprof or the Windows Address Book provider abookwab is not in this build"
fi

say "18. The setup road on a fresh XP root beside the job's ($TESSALINE_ROOT-setup): presetup, Plug and Play, unsetup, presetup /C"
set +e
scripts/setup-road.sh 2>&1 | indent
setup=${PIPESTATUS[0]}
set -e
[ "$setup" -eq 0 ] || fail "setup"

say ""
say "main.sh: done. The simulated QD250 was found through the whole device stack; the machine root is $TESSALINE_ROOT."
