#!/usr/bin/env bash
# Step 12 of the main job: the still-image service (stisvc) starts the QD250's
# driver (the wiascanb object, its engine scanlowb, the device interface and
# the device) and waits for one event; the simulated device's scan button is
# pressed once the service is ready, and the button's event comes back
# through the same road. Run by scripts/main.sh with the root and devsim up.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/out
journal=build/out/stisvc-button.log
out=build/out/stisvc-button.txt
rm -f "$journal"
: >"$out"
build/bin/stisvc --journal "$journal" wait-event=30 >"$out" 2>&1 &
svc=$!
trap 'kill "$svc" 2>/dev/null || true' EXIT
for _ in $(seq 600); do
  grep -q '^ready' "$out" && break
  kill -0 "$svc" 2>/dev/null || break
  sleep 0.05
done
grep -q '^ready' "$out" || { cat "$out"; echo "stisvc did not get ready"; exit 1; }
# The driver's event window and the device object's event wait come up just
# after the service reports ready.
sleep 2
build/bin/devsim --send "event button" >/dev/null 2>&1 || { echo "the simulated device took no script line"; exit 1; }
set +e
wait "$svc"
code=$?
set -e
trap - EXIT
grep -E 'create|Initialize|SetNotificationHandle|^event' "$journal" || true
cat "$out"
[ "$code" -eq 0 ] && grep -q 'wait-event=30: {E85D2C47-1A93-4B0E-B5F6-3C9A71D8E240} -> 0x00000000' "$out"
