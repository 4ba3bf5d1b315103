#!/usr/bin/env bash
# Sub-step 16.5 of the main job: a fax whose recipient comes from the
# address book. printdoc prints one chart page to "Vorel QD250 FAX"; on the
# dispatcher's send sheet scripts/abook-fax.ui presses the address book
# button, picks the contact abookclient picked in 16.4 and sends; the page
# goes to the QD250's devsim, whose received file names the number dialled.
# Run by scripts/main.sh after the address book road, with the QD250's
# devsim up; its argument is devsim's output.
set -euo pipefail
cd "$(dirname "$0")/.."
simlog=$1
out=build/out
journal=$TESSALINE_ROOT/ui/journal.txt
mkdir -p "$out" "$(dirname "$journal")"
touch "$journal"
say() { printf '%s\n' "$*"; }
linesBefore=$(wc -l <"$journal")
pagesBefore=$(grep -c '^devsim: fax .* page ' "$simlog" || true)
# The contact 16.4 picked, and its number as dialled (its digits).
picked=$(sed -n 's/^name=\([^\t]*\)\tfax=\([^\t]*\)\t.*/\1\t\2/p' "$out/abook-recipient.txt" | head -n 1)
name=${picked%%$'\t'*}
number=${picked#*$'\t'}
digits=$(tr -cd '0-9' <<<"$number")
[ -n "$name" ] && [ -n "$digits" ] || { say "16.4 left no recipient in $out/abook-recipient.txt"; exit 1; }

# A fresh copy each run: the root keeps how far a script of a path was played.
script=$(mktemp "$PWD/$out/abook-fax-XXXXXX.ui")
trap 'rm -f "$script"' EXIT
cp scripts/abook-fax.ui "$script"

say "16.5. A fax to a recipient from the address book: printdoc prints a chart page to \"Vorel QD250 FAX\"; the send sheet's address book button opens the recipient selection, $name is picked and the page is sent"
if ! TESSALINE_UI_SCRIPT=$script build/bin/printdoc --printer "Vorel QD250 FAX" --pages p; then
  say "   printdoc could not print to the fax printer"
  exit 1
fi

# The dispatcher ends after its result box; at most 120 s.
box="" pid="" fresh=""
for _ in $(seq 1200); do
  fresh=$(tail -n +"$((linesBefore + 1))" "$journal")
  box=$(grep ' faxsched.exe message-box ' <<<"$fresh" | tail -n 1 || true)
  pid=$(grep ' faxsched.exe ' <<<"$fresh" | head -n 1 | awk '{print $2}' || true)
  if [ -n "$box" ] && [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$box" ]; then
  grep -v ' script-step ' <<<"$fresh" | tail -n 20 | sed 's/^/   /'
  say "   the dispatcher showed no result box within 120 s"
  exit 1
fi
if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
  say "   the dispatcher (process $pid) did not end within 120 s"
  exit 1
fi
grep -q ' template=103 code=1' <<<"$fresh" || { say "   the recipient selection was not confirmed"; exit 1; }
say "   the recipient selection (dialog 103) was opened from the send sheet and confirmed"
say "   the dispatcher's result box said: $(sed 's/.* text="\([^"]*\)".*/\1/' <<<"$box")"
grep -q '传真文档已成功发送' <<<"$box" || { say "   the fax was not sent"; exit 1; }

want=$((pagesBefore + 1))
for _ in $(seq 200); do
  [ "$(grep -c '^devsim: fax .* page ' "$simlog" || true)" -ge "$want" ] && break
  sleep 0.05
done
[ "$(grep -c '^devsim: fax .* page ' "$simlog" || true)" -ge "$want" ] || { say "   devsim received no page"; exit 1; }
received=$(grep '^devsim: fax .* page ' "$simlog" | tail -n 1 | sed 's/.* -> //')
[ -f "$received" ] || { say "   devsim kept no received fax file"; exit 1; }
say "   address book fax received: $received"
# devsim's file says whom it was sent to.
to=$(tiffinfo "$received" 2>/dev/null | sed -n 's/^ *ImageDescription: //p' | head -n 1)
say "   the received file says: $to"
grep -q "^fax to $digits," <<<"$to" || { say "   the fax did not go to $name's number $number"; exit 1; }
say "   the fax went to $name's number $number"
