#!/usr/bin/env bash
# Builds Lanvoy and starts the relay in the foreground (Ctrl-C stops it).
# The server address is read from lanvoy.ini beside the program
# (build/src/daemon/lanvoy.ini); pass --config FILE to use another file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target lanvoyd
echo "Starting lanvoyd (the relay without a window) in the foreground."
exec build/src/daemon/lanvoyd "$@"
