#!/usr/bin/env bash
# Step 18 of the main job: the uninstaller removes the QD250 from a second
# root laid out as an installed Windows XP machine, answered by a UI script
# as a user would answer it; the root's snapshot afterwards, against that of
# a pristine root laid out with the same options, must differ by exactly the
# reviewed list of what the removal leaves by design. Run by scripts/main.sh;
# TESSALINE_ROOT names the job's root, and the roots of this step lie beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${TESSALINE_ROOT:-$PWD/build/root}
root=$base-setup
pristine=$base-pristine
remains=setup/unsetup/tests/remains-xp-QD250.diff
mkdir -p build/out
out=build/out/uninstall

usage=$(build/bin/mkroot 2>&1 || true)
if ! grep -q -- '--installed' <<<"$usage"; then
  echo "skipped: this build's mkroot lays no installed root (mkroot --installed)"
  exit 0
fi
rm -rf "$root" "$pristine"
mkdir -p "$out"
build/bin/mkroot --bin "$PWD/build/bin" --version xp --installed QD250 "$root" >"$out/mkroot-installed.txt" 2>&1 ||
  { cat "$out/mkroot-installed.txt"; echo "mkroot could not lay out the installed root"; exit 1; }
build/bin/mkroot --snapshot "$root" >"$out/before.txt"

cat >"$out/script.txt" <<'SCRIPT'
timeout 60000
window template=102
select id=1001 "QD250"
click id=1
answer text~="确定要删除这些驱动程序吗" Yes
answer text~="成功完成" OK
SCRIPT
set +e
TESSALINE_ROOT=$root TESSALINE_UI=headless TESSALINE_UI_SCRIPT=$PWD/$out/script.txt build/bin/unsetup
code=$?
set -e
# The exit code is a signed 32-bit value; the shell sees its low byte.
case $code in
  0) said="0: a supported device is still registered" ;;
  2) said="2: left with Exit" ;;
  100) said="100: a restart is needed" ;;
  255) said="-1: refused or left something behind" ;;
  254) said="-2: no supported device remains" ;;
  *) said="$code" ;;
esac
echo "unsetup ended with exit code $said"
grep -E 'message-box|script-fail' "$root/ui/journal.txt" | sed 's/^[0-9]* [0-9]* //' || true
[ "$code" -eq 254 ] || { echo "the removal did not end with -2"; exit 1; }

build/bin/mkroot --bin "$PWD/build/bin" --version xp --pnp "$pristine" >/dev/null 2>&1 ||
  { echo "mkroot could not lay out the pristine root"; exit 1; }
build/bin/mkroot --snapshot "$root" >"$out/after.txt"
build/bin/mkroot --snapshot "$pristine" >"$out/pristine.txt"
# The remains of the removal: the changed lines alone, without hunk positions,
# and with what differs between builds left out (the build's folder in the
# links, the sizes and digests of built files), so the list holds on any
# checkout and any build of the same sources.
normal() { sed -e "s|$PWD/build/bin|<bin>|g" -e 's/^\(F .*\) [0-9][0-9]* \([0-9A-Fa-f]\{8\}\) [0-9a-f]\{64\}$/\1 \2/' "$1"; }
diff -U0 <(normal "$out/pristine.txt") <(normal "$out/after.txt") | grep -v -e '^---' -e '^+++' -e '^@@' >"$out/remains.diff" || true
if [ ! -f "$remains" ]; then
  echo "no reviewed list of remains yet: review $out/remains.diff and keep it as $remains"
  exit 1
fi
if ! diff -u "$remains" "$out/remains.diff"; then
  echo "the root after the removal differs from the pristine root by more or less than $remains"
  exit 1
fi
echo "the root after the removal differs from a pristine root only by the reviewed remains ($remains)"
