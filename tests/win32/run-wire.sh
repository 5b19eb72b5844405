#!/bin/sh
# One end-to-end case against Lanvoy.exe under Wine, in the test bed's relay
# host, on a virtual display.
#   run-wire.sh SOURCE_DIR LANVOY_EXE DRIVER_EXE CASE
# Exits 77 (skipped) with the reason where Wine or Xvfb is missing.
set -u
src=$1; exe=$2; driver=$3; case=$4
for tool in wine wineserver xvfb-run; do
  command -v $tool >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
prefix=${LANVOY_GUI_WINEPREFIX:-$HOME/.wine-lanvoy-gui}
if [ "$(id -u)" = 0 ]; then
  "$src/scripts/wine-prefix.sh" "$prefix"
fi
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
  python3 "$src/tests/e2e/relay_e2e.py" --exe "$exe" --driver "$driver" --wine-prefix "$prefix" "$case"
