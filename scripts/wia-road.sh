#!/usr/bin/env bash
# Step 13 of the main job: the WIA road. The WIA service host (svchost -k
# imgsvc) drives the minidrivers, their engines, the device interface and
# the simulated devices, and leaves each page as a BMP under build/out/scan/:
# colour pages by intent from the QD250 (by callback) and the QD210 (to a
# file), a grey and a 1-bit text page at 300 dpi and a feeder page from the
# QD250, and a page started by the QD250's scan button. Run by
# scripts/main.sh with the root and the QD250's devsim up.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/out/scan
mkdir -p "$out"
rm -f "$out"/*.bmp
journal=build/out/wia-road.log
: >"$journal"

size() {
  local d
  d=$(bmptopnm "$1" 2>&1 >/dev/null | sed -n 's/.*BMP, //p' | head -n 1)
  [ -n "$d" ] || { echo "$1 is no bitmap bmptopnm reads"; return 1; }
  echo "$1: $d ($(stat -c %s "$1") bytes)"
}

# One acquisition: svchost's steps, the page it must leave.
page() {
  local bmp=$1
  shift
  if ! build/bin/svchost -k imgsvc --journal "$journal" "$@" "acquire=$bmp" >"$out/svchost.txt" 2>&1; then
    cat "$out/svchost.txt"
    echo "the WIA service host failed: $*"
    return 1
  fi
  size "$bmp"
}

page "$out/qd250-colour150-callback.bmp" --device 0 intent=colour extent=1275,1755 medium=callback
page "$out/qd250-grey300.bmp" --device 0 intent=grey extent=2550,3300 medium=file
page "$out/qd250-text300.bmp" --device 0 intent=text extent=2550,3300 medium=file
# The feeder's state reaches a freshly started service with the device's
# first status report: an empty feeder this early is asked again.
for try in 1 2 3; do
  page "$out/qd250-feeder150.bmp" --device 0 feeder intent=colour extent=1275,1650 medium=file && break
  grep -q '0x80210003' "$out/svchost.txt" && [ "$try" -lt 3 ] || exit 1
  sleep 1
done

# The scan button: the service waits for the QD250's event and acquires.
button="$out/qd250-button.bmp"
build/bin/svchost -k imgsvc --journal "$journal" --device 0 intent=colour extent=1275,1755 medium=file \
  "button=$button" wait-event=30 >"$out/button.txt" 2>&1 &
svc=$!
trap 'kill "$svc" 2>/dev/null || true' EXIT
for _ in $(seq 600); do
  grep -q '^ready' "$out/button.txt" && break
  kill -0 "$svc" 2>/dev/null || break
  sleep 0.05
done
grep -q '^ready' "$out/button.txt" || { cat "$out/button.txt"; echo "svchost did not get ready"; exit 1; }
# The driver's event thread comes up just after the service reports ready.
sleep 2
build/bin/devsim --send "event button" >/dev/null 2>&1 || { echo "the simulated device took no script line"; exit 1; }
set +e
wait "$svc"
code=$?
set -e
trap - EXIT
[ "$code" -eq 0 ] || { cat "$out/button.txt"; echo "the scan button's page did not arrive"; exit 1; }
size "$button"

# The QD210 as a second device, \\.\Usbscan1.
simlog=build/out/devsim-qd210.log
build/bin/devsim --model QD210 --scan-index 1 --exit-with-parent >"$simlog" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  build/bin/svchost -k imgsvc list 2>/dev/null | grep -q '^0001 .* answering' && break
  sleep 0.05
done
page "$out/qd210-colour150-file.bmp" --device 1 intent=colour extent=1275,2070 medium=file
