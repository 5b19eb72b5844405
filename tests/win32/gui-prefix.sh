# The start that the window's scripts share (run-gui.sh, run-commands.sh),
# sourced after they set src and tools (the tools they need besides Wine's,
# separated by spaces: a dot script takes no arguments in every sh). It
# checks those tools and that a private network namespace can be made, and
# makes and prepares the window tests' Wine prefix, named in $prefix. A
# 32-bit build (LANVOY_WINEARCH=win32) gets its 32-bit prefix, and WINEARCH
# is exported for it. Exits 77 (skipped) with the reason where a tool or the
# namespaces are missing.
for tool in wine wineserver $tools; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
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
