#!/usr/bin/env bash
# Step 18 of the main job: the whole setup road on a fresh Windows XP root
# beside the job's, with the product medium in D:\: presetup pre-installs the
# drivers (and its update launcher updates a system file), devsim is plugged
# in and Plug and Play installs the QD250, the device stack finds it,
# unsetup removes it as a user answering its dialog would, and presetup /C
# removes the copied drivers. The root's snapshot afterwards, against its
# fresh one, must differ by exactly the reviewed remains of
# setup/medium/tests/remains/xp.diff (the road's test checks the same list).
# Run by scripts/main.sh; TESSALINE_ROOT names the job's root, and the root
# of this step lies beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${TESSALINE_ROOT:-$PWD/build/root}
root=$base-setup
remains=setup/medium/tests/remains/xp.diff
mkdir -p build/out
out=build/out/setup
sim=""
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null; true' EXIT

# A signed 32-bit exit code as the shell sees its low byte.
code_of() {
  case $1 in
    255) echo "-1" ;;
    254) echo "-2" ;;
    *) echo "$1" ;;
  esac
}

rm -rf "$root" "$out"
mkdir -p "$out"
build/bin/mkroot --bin "$PWD/build/bin" --version xp --pnp --medium 'D:\' "$root" >"$out/mkroot.txt" 2>&1 ||
  { cat "$out/mkroot.txt"; echo "mkroot could not lay out the fresh root"; exit 1; }
build/bin/mkroot --snapshot "$root" >"$out/fresh.txt"
export TESSALINE_ROOT=$root TESSALINE_UI=headless

set +e
"$root/d/presetup.exe" /Q 2>"$out/presetup.txt" </dev/null
code=$?
set -e
echo "presetup /Q ended with $(code_of $code) (0 done, 100 a restart needed, -1 error)"
[ "$code" -eq 0 ] || [ "$code" -eq 100 ] || { cat "$out/presetup.txt"; echo "presetup failed"; exit 1; }

build/bin/devsim --model QD250 --serial QD250-1 --exit-with-parent >"$out/devsim.txt" 2>&1 &
sim=$!
# devsim plugs the device into the PnP root; Plug and Play installs it and
# the co-installer makes its printer the default; devsim says "plugged" once
# the device is ready, its interfaces published (bounded wait).
installed=""
for _ in $(seq 400); do
  if grep -q '^devsim: QD250 QD250-1 plugged$' "$out/devsim.txt"; then
    build/bin/mkroot --show "$root" >"$out/show.txt" 2>&1 || true
    grep -q '^  default printer: Vorel QD250 Printer$' "$out/show.txt" && { installed=1; break; }
  fi
  sleep 0.05
done
[ -n "$installed" ] || { cat "$out/devsim.txt" "$out/show.txt"; echo "Plug and Play installed no default QD250 printer"; exit 1; }
echo "installed (pnpmgr list):"
build/bin/pnpmgr list 2>&1 | sed 's/^/  /'
echo "printers, drivers and the default printer (mkroot --show):"
grep -E '^printers:|^  (Vorel|driver |default printer:)' "$out/show.txt" | sed 's/^/  /'
build/bin/stackclient device --model QD250 >"$out/stackclient.txt" 2>&1 ||
  { cat "$out/stackclient.txt"; echo "the device stack did not find the QD250"; exit 1; }
grep 'Found the QD250' "$out/stackclient.txt" || { cat "$out/stackclient.txt"; exit 1; }

cat >"$out/script.txt" <<'SCRIPT'
timeout 60000
window template=102
select id=1001 "QD250"
click id=1
answer text~="确定要删除这些驱动程序吗" Yes
answer text~="成功完成" OK
SCRIPT
set +e
TESSALINE_UI_SCRIPT=$PWD/$out/script.txt "$root/d/unsetup.exe" /Z </dev/null 2>"$out/unsetup.txt"
code=$?
set -e
echo "unsetup /Z ended with $(code_of $code) (100 a restart needed, -2 no supported device remains)"
grep -E 'message-box|script-fail' "$root/ui/journal.txt" | sed 's/^[0-9]* [0-9]* /  /' || true
[ "$code" -eq 100 ] || [ "$code" -eq 254 ] || { echo "the removal did not end with 100 or -2"; exit 1; }
kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null || true
sim=""

set +e
"$root/d/presetup.exe" /C 2>>"$out/presetup.txt" </dev/null
code=$?
set -e
echo "presetup /C ended with $(code_of $code)"
[ "$code" -eq 0 ] || { echo "presetup /C failed"; exit 1; }

build/bin/mkroot --snapshot "$root" >"$out/after.txt"
# The remains: the changed lines alone, without hunk positions, and with what
# differs between checkouts and builds left out (the build's folder in the
# links, the root's own folder, the sizes and digests of files).
normal() {
  sed -e "s|$PWD/build/bin|<bin>|g" -e "s|$root|<root>|g" \
    -e 's/^\(F .*\) [0-9][0-9]* \([0-9A-Fa-f]\{8\}\) [0-9a-f]\{64\}$/\1 \2/' "$1"
}
diff -U0 <(normal "$out/fresh.txt") <(normal "$out/after.txt") | grep -v -e '^---' -e '^+++' -e '^@@' >"$out/remains.diff" || true
if ! diff -u <(grep -v -e '^#' -e '^$' "$remains") "$out/remains.diff"; then
  echo "the root after the road differs from its fresh snapshot by more or less than $remains"
  exit 1
fi
echo "the root after the road differs from its fresh snapshot only by the reviewed remains ($remains)"
