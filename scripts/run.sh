#!/usr/bin/env bash
# Starts the stand-in services on loopback, opens the launcher, and stops the services when its window closes.
#   scripts/run.sh [build-dir]          run
#   scripts/run.sh --check-display      only say whether a display is there (used before building)
set -euo pipefail

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "vorn-launcher needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set (run it from a desktop session, or under xvfb-run)." >&2
  exit 1
fi
if [ "${1:-}" = "--check-display" ]; then exit 0; fi

build="${1:-build}"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
for service in asset-server web-service; do
  if [ -x "$build/tools/$service" ]; then
    "$build/tools/$service" &
    pids+=($!)
  fi
done
"$build/vorn-launcher"
