#!/bin/sh
# Runs a Windows program under Wine, quietly and without any installer
# prompts, in the project's own Wine prefix: LANVOY_WINEPREFIX (by default
# ~/.wine-lanvoy), or for 32-bit programs (LANVOY_WINEARCH=win32) a 32-bit
# prefix, LANVOY_WINEPREFIX32 (by default ~/.wine-lanvoy32).
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ "${LANVOY_WINEARCH:-}" = win32 ]; then
  export WINEARCH=win32
  export WINEPREFIX=${LANVOY_WINEPREFIX32:-$HOME/.wine-lanvoy32}
else
  export WINEPREFIX=${LANVOY_WINEPREFIX:-${WINEPREFIX:-$HOME/.wine-lanvoy}}
fi
exec wine "$@"
