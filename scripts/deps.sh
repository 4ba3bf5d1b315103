#!/usr/bin/env bash
# Installs the packages of scripts/packages.txt that carry one of the given
# tags and are not installed yet. Usage: scripts/deps.sh TAG...
set -euo pipefail
list="$(dirname "$0")/packages.txt"
want=()
while read -r pkg tags; do
  case "$pkg" in ''|'#'*) continue ;; esac
  for tag in "$@"; do
    if [[ " $tags " == *" $tag "* ]]; then
      if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        want+=("$pkg")
      fi
      break
    fi
  done
done <"$list"
if [ ${#want[@]} -eq 0 ]; then
  echo "   every package tagged $* is installed"
  exit 0
fi
echo "   installing: ${want[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "deps.sh: not root and no sudo: install ${want[*]} as root, then run this again" >&2
    exit 1
  fi
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
${as_root[@]+"${as_root[@]}"} apt-get update -qq
${as_root[@]+"${as_root[@]}"} apt-get install -y -qq "${want[@]}" >/dev/null
