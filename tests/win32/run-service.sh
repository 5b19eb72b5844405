#!/bin/sh
# Lanvoy.exe as a Windows service under Wine, in the test bed's relay host:
# install, start, relay, stop, uninstall (service_e2e.py). The service gets a
# Wine prefix of its own, LANVOY_SERVICE_WINEPREFIX, so that a service left
# installed by a killed run can never start with another test's prefix.
# Under xvfb-run where it is installed, for the case with a window beside
# the service.
#   run-service.sh SOURCE_DIR LANVOY_EXE DRIVER_EXE
# Exits 77 (skipped) with the reason where Wine is missing.
set -u
src=$1; exe=$2; driver=$3
for tool in wine wineserver; do
  command -v $tool >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
prefix=${LANVOY_SERVICE_WINEPREFIX:-$HOME/.wine-lanvoy-service}
if [ "$(id -u)" = 0 ]; then
  "$src/scripts/wine-prefix.sh" "$prefix"
fi
set -- python3 "$src/tests/win32/service_e2e.py" --exe "$exe" --driver "$driver" --wine-prefix "$prefix"
if command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
fi
exec "$@"
