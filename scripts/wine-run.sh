#!/bin/sh
# Runs a Windows program under Wine, quietly and without any installer
# prompts, in the project's own Wine prefix (LANVOY_WINEPREFIX, by default
# in the build tree next to this script's caller).
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX=${LANVOY_WINEPREFIX:-${WINEPREFIX:-$HOME/.wine-lanvoy}}
exec wine "$@"
