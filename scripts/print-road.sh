#!/bin/bash
# The print road of the main job: the QD250 printer's "QvmSLM_MID" printer
# data value is set, printdoc prints its chart through the spooler to
# "Vorel QD250 Printer" (graphics driver tlrender, dump module rasterpost,
# output module qvmopya) and the running devsim stores the page's ink planes
# under build/out/print/<serial>/job-NNNN/. Prints where they are and the
# job's journal.
set -euo pipefail
cd "$(dirname "$0")/.."
printer="Vorel QD250 Printer"
build/bin/rpxrender --printer "$printer" --printer-data QvmSLM_MID=TLMID1
before=$( (find build/out/print -name journal.txt 2>/dev/null || true) | sort)
build/bin/printdoc --printer "$printer" --pages p
# devsim writes a job's journal last, once its pages are stored.
journal=""
for _ in $(seq 400); do
  journal=$(comm -13 <(echo "$before") <( (find build/out/print -name journal.txt 2>/dev/null || true) | sort) | head -n 1 || true)
  [ -n "$journal" ] && grep -q 'pages stored' "$journal" && break
  sleep 0.05
done
if [ -z "$journal" ] || ! grep -q 'pages stored' "$journal"; then
  echo "devsim stored no page of the print job" >&2
  exit 1
fi
job=$(dirname "$journal")
ls "$job"/page-0001-*.png >/dev/null 2>&1 || { echo "devsim stored no ink plane in $job" >&2; exit 1; }
echo "devsim stored the page's ink planes:"
for f in "$job"/page-0001-*.png; do echo "  $f"; done
echo "and the job's journal $journal:"
sed 's/^/  /' "$journal"
