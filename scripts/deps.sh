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
[ ${#want[@]} -eq 0 ] && exit 0
echo "Installing: ${want[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${want[@]}" >/dev/null
