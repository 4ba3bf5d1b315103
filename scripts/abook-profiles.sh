#!/usr/bin/env bash
# Step 17 of the main job: the profile editor. abookprof, as mkroot placed it
# in the root's system folder, opens the store's list of the address books of
# the profile "Profiles" (made by step 16) while scripts/abook-profiles.ui
# plays its user. Run by scripts/main.sh on its root; the snapshot of the
# editor is left in build/out/abook-profiles.png.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/out
mkdir -p "$out"
export TESSALINE_UI=${TESSALINE_UI:-headless}
export TESSALINE_UI_SCRIPT=$PWD/scripts/abook-profiles.ui
ui=$TESSALINE_ROOT/ui
journal=$ui/journal.txt
say() { printf '%s\n' "$*"; }

prog=$(find "$TESSALINE_ROOT/c" -maxdepth 3 -iname abookprof.exe | head -n 1)
[ -n "$prog" ] || { say "abookprof.exe is not in the root's system folder (mkroot places it)"; exit 1; }
say "starting ${prog#"$TESSALINE_ROOT"/}"
rm -f "$ui/script.pos" "$ui/abook-profiles.png"
mkdir -p "$ui"
touch "$journal"
before=$(wc -l <"$journal")
timeout 300 "$prog"
lines=$(tail -n +"$((before + 1))" "$journal")
if grep -q ' script-fail ' <<<"$lines"; then
  say "the editor was not as the script expects:"
  grep ' script-fail ' <<<"$lines" | sed 's/^/   /'
  exit 1
fi
grep -q ' dialog-end .*template=103 code=1$' <<<"$lines" || { say "the editor was not confirmed"; exit 1; }
say "the editor listed the Windows Address Book service with Delete disabled, and was confirmed"
[ -f "$ui/abook-profiles.png" ] || { say "no snapshot of the editor was written"; exit 1; }
cp "$ui/abook-profiles.png" "$out/abook-profiles.png"
say "the editor as the user saw it: $out/abook-profiles.png"
