#!/usr/bin/env bash
# Step 16 of the main job: the address book road. abookclient loads abookapi
# from the root's system folder as the fax send dialog does; the user's part
# (the setup dialog, the recipient selection) is played by the UI script
# scripts/abook-road.ui, whose place is kept under the root from one process
# to the next. Run by scripts/main.sh on its root; the files it leaves are in
# build/out/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/out
mkdir -p "$out"
client=build/bin/abookclient
export TESSALINE_UI=${TESSALINE_UI:-headless}
export TESSALINE_UI_SCRIPT=$PWD/scripts/abook-road.ui
ui=$TESSALINE_ROOT/ui
say() { printf '%s\n' "$*"; }
indent() { sed 's/^/   /'; }

say "16.0. Starting from the address book of a fresh root (abookclient reset): the profile \"Profiles\", its file and the \"WAB File Name\" value go"
rm -f "$ui/script.pos"
$client reset | indent

say "16.1. Opening the address book (abookclient open): the setup dialog appears, keeps \"create\" and is confirmed, so the product's file and the profile are made"
$client open | indent
wab=$(find "$TESSALINE_ROOT" -path '*/Vorel/ZY5/*.wab' -newer "$TESSALINE_UI_SCRIPT" 2>/dev/null | head -n 1 || true)
[ -z "$wab" ] && wab=$(find "$TESSALINE_ROOT" -path '*/Vorel/ZY5/*.wab' | head -n 1)
[ -n "$wab" ] || { say "   no .wab file was made"; exit 1; }
say "   the address book file is ${wab#"$TESSALINE_ROOT"/}"

say "16.2. Adding three contacts (abookclient add); the container dialog confirms the personal address book by itself"
$client add "Anna Li" "010-6100 0001" "Vorel Beijing" | indent
$client add "Bo Wang" "(021) 6200-0002" "Vorel Shanghai" | indent
$client add "Chen Yu" "0755 6300 0003" "Vorel Shenzhen" | indent

say "16.3. Listing the address book without dialogs (abookclient list --out $out/abook-contacts.txt), and the same names from the file with sqlite3"
$client list --out "$out/abook-contacts.txt" | indent
indent <"$out/abook-contacts.txt"
names=$(sqlite3 "$wab" "SELECT display_name FROM entries WHERE kind = 6 ORDER BY display_name")
say "   sqlite3 finds in the file: $(tr '\n' ',' <<<"$names" | sed 's/,$//; s/,/, /g')"
for n in "Anna Li" "Bo Wang" "Chen Yu"; do
  grep -qx "$n" <<<"$names" || { say "   $n is missing from the file"; exit 1; }
  grep -q "	$n	" "$out/abook-contacts.txt" || { say "   $n is missing from the list"; exit 1; }
done

say "16.4. Picking a recipient (abookclient pick --slots 150 --out $out/abook-recipient.txt): the second contact is added to the list and confirmed"
$client pick --slots 150 --out "$out/abook-recipient.txt" | indent
indent <"$out/abook-recipient.txt"
grep -q "^name=Bo Wang	fax=(021) 6200-0002	" "$out/abook-recipient.txt" || { say "   the record is not Bo Wang's"; exit 1; }
if [ -f "$ui/abook-select.png" ]; then
  cp "$ui/abook-select.png" "$out/abook-select.png"
  say "   the selection dialog as the user saw it: $out/abook-select.png"
fi
