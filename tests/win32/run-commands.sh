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
tools="xvfb-run"
. "$src/tests/win32/gui-prefix.sh"
export WINEPREFIX="$prefix"
exec unshare -n xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
  python3 "$src/tests/win32/commands.py" "$build/src/win32"
