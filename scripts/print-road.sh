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
# "QvmSLM_HCU" holds the calibration value: the page prints from a calibrated
# copy of the table file in the printer's work folder.
build/bin/rpxrender --printer "$printer" --printer-data QvmSLM_MID=TLMID1 --printer-data QvmSLM_HCU=1F,C3,M-3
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
work="${TESSALINE_ROOT:-build/root}/c/KWPrinter/QVMWINDOWS/$printer"
if [ ! -s "$work/qvcmc007.ini" ]; then
  echo "the page was not calibrated: no index in $work" >&2
  exit 1
fi
line=$(tr -d '\r' <"$work/qvcmc007.ini" | grep -a '^7,0,31,0,' | head -n 1 || true)
if [ -z "$line" ]; then
  echo "the page was not calibrated: qvcmc007.ini lists no copy for the value 1F" >&2
  exit 1
fi
echo "it printed from the calibrated copy ${line##*,} (C:\\KWPrinter\\QVMWINDOWS\\$printer), listed in qvcmc007.ini as:"
echo "  $line"
