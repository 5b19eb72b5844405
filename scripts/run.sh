#!/usr/bin/env bash
# Builds Lanvoy and starts it: the window program where a display is
# available, otherwise the headless relay lanvoyd in the foreground (Ctrl-C
# stops it). Arguments go to lanvoyd (e.g. --config FILE, --server ADDRESS).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target lanvoy lanvoyd
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting the window program lanvoy."
  exec build/src/app/lanvoy
fi
echo "No display: starting lanvoyd, the relay without a window, in the foreground."
exec build/src/daemon/lanvoyd "$@"
