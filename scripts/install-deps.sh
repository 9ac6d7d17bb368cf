#!/usr/bin/env bash
# Installs whatever is missing to build, run and test on Debian 12:
# the Debian packages listed in scripts/debian-packages.txt and the page's npm packages.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

mapfile -t wanted < <(grep -v '^\s*#' "$root/scripts/debian-packages.txt" | sed '/^\s*$/d')
# Node.js may come from Debian or from elsewhere (its npm then comes with it).
if ! command -v node >/dev/null 2>&1; then wanted+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then wanted+=(npm); fi

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
stamp="$root/page/node_modules/.vorn-lock-stamp"
if [ ! -f "$stamp" ] || ! cmp -s "$root/page/package-lock.json" "$stamp"; then
  (cd "$root/page" && npm ci --no-audit --no-fund)
  cp "$root/page/package-lock.json" "$stamp"
fi
