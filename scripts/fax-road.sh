#!/usr/bin/env bash
# Step 8 of the main job: the fax road. printdoc prints its chart pages to
# the fax printer "Vorel QD250 FAX"; the graphics driver renders them,
# faxspool writes the image job and starts the dispatcher faxsched, which
# runs scripts/fax-road.ui (the send sheet takes the recipient, the box
# says the fax went), sends the pages through faxif and the stack to the
# QD250's devsim and ends. Run by scripts/main.sh with the root and the
# QD250's devsim up; its argument is devsim's output, which names the file
# each received page went to.
set -euo pipefail
cd "$(dirname "$0")/.."
simlog=$1
out=build/out
journal=$TESSALINE_ROOT/ui/journal.txt
mkdir -p "$out" "$(dirname "$journal")"
touch "$journal"
rm -f "$out"/fax-page-*.png "$out"/fax-page-*.pbm
linesBefore=$(wc -l <"$journal")
pagesBefore=$(grep -c '^devsim: fax .* page ' "$simlog" || true)

# The root keeps how far a script of a given path was played, so each run
# plays a copy of scripts/fax-road.ui under a name of its own from its start.
script=$(mktemp "$PWD/$out/fax-road-XXXXXX.ui")
trap 'rm -f "$script"' EXIT
cp scripts/fax-road.ui "$script"

pages=pl
echo "printing two chart pages (portrait, landscape) to \"Vorel QD250 FAX\" with printdoc"
if ! TESSALINE_UI_SCRIPT=$script build/bin/printdoc --printer "Vorel QD250 FAX" --pages "$pages"; then
  echo "printdoc could not print to the fax printer"
  exit 1
fi

# The dispatcher ends after its result box; at most 120 s.
box="" pid=""
for _ in $(seq 1200); do
  fresh=$(tail -n +"$((linesBefore + 1))" "$journal")
  box=$(grep ' faxsched.exe message-box ' <<<"$fresh" | tail -n 1 || true)
  pid=$(grep ' faxsched.exe ' <<<"$fresh" | head -n 1 | awk '{print $2}' || true)
  if [ -n "$box" ] && [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$box" ]; then
  grep -v ' script-step ' <<<"$fresh" | tail -n 20
  echo "the dispatcher showed no result box within 120 s"
  exit 1
fi
if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
  echo "the dispatcher (process $pid) did not end within 120 s"
  exit 1
fi
text=$(sed 's/.* text="\([^"]*\)".*/\1/' <<<"$box")
echo "the dispatcher's result box said: $text"
grep -q '传真文档已成功发送' <<<"$box" || { echo "the fax was not sent"; exit 1; }

# devsim prints a line for each page its remote took.
want=$((pagesBefore + ${#pages}))
for _ in $(seq 200); do
  [ "$(grep -c '^devsim: fax .* page ' "$simlog" || true)" -ge "$want" ] && break
  sleep 0.05
done
grep '^devsim: fax .* page ' "$simlog" | tail -n +"$((pagesBefore + 1))"
received=$(grep '^devsim: fax .* page ' "$simlog" | tail -n 1 | sed 's/.* -> //')
[ -f "$received" ] || { echo "devsim kept no received fax file"; exit 1; }
echo "fax received: $received"
if ! info=$(tiffinfo "$received" 2>&1); then
  echo "$info"
  echo "libtiff cannot read the received fax $received"
  exit 1
fi
echo "libtiff reads $(grep -c 'TIFF Directory' <<<"$info") pages:"
grep -E 'Image Width|Page Number' <<<"$info" | sed 's/^ */   /'
# efax's efix writes each page as a PBM; netpbm makes a PNG of it.
if ! efix -i tiffg3 -o pbm -n "$out/fax-page-%d.pbm" "$received" >/dev/null 2>&1; then
  echo "efix cannot read the received fax $received"
  exit 1
fi
n=0
for pbm in $(ls "$out"/fax-page-*.pbm | sort -V); do
  n=$((n + 1))
  pnmtopng "$pbm" >"$out/fax-page-$n.png" 2>/dev/null
  rm -f "$pbm"
  echo "fax page image: $out/fax-page-$n.png"
done
[ "$n" -ge 1 ] || { echo "efix made no page of the received fax"; exit 1; }
