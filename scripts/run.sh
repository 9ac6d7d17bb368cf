#!/usr/bin/env bash
# Starts the stand-in services on loopback, opens the launcher, and stops the services when its window closes.
set -euo pipefail
build="${1:-build}"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
for service in asset-server web-service; do
  if [ -x "$build/tools/$service" ]; then
    "$build/tools/$service" &
    pids+=($!)
  fi
done
"$build/vorn-launcher"
