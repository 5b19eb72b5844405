#!/bin/sh
# The command lines of Lanvoy.exe under Wine (commands.py): refused ones,
# and answers that must never wait on a message box, on a virtual display
# where a box would stay open. In a private network namespace, with the
# window tests' prefix and its own server there, so that a command line
# taken for the window by mistake binds no port of the host's. A 32-bit
# build (LANVOY_WINEARCH=win32) runs in the 32-bit prefix.
#   run-commands.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) with the reason where Wine, Xvfb or namespaces are missing.
set -u
build=$1
src=$2
for tool in wine wineserver xvfb-run; do
  command -v $tool >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
if [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null; then
  echo "skipped: a private network namespace needs root"; exit 77
fi
if [ "${LANVOY_WINEARCH:-}" = win32 ]; then
  prefix=${LANVOY_GUI_WINEPREFIX32:-$HOME/.wine-lanvoy-gui32}
  export WINEARCH=win32
else
  prefix=${LANVOY_GUI_WINEPREFIX:-$HOME/.wine-lanvoy-gui}
fi
"$src/scripts/wine-prefix.sh" "$prefix" "${LANVOY_WINEARCH:-}"
export WINEPREFIX="$prefix"
exec unshare -n xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
  python3 "$src/tests/win32/commands.py" "$build/src/win32"
