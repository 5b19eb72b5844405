#!/bin/sh
# Makes (once) and prepares the Wine prefix that the Windows tests use:
#   scripts/wine-prefix.sh PREFIX [win32]
# With win32 the prefix is a 32-bit one, for the i686 build.
# Chinese texts need the dialog fonts linked to a CJK font; without a window
# manager Wine draws its own frames, whose caption glyphs come from Marlett.
set -eu
prefix=$1
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "${2:-}" = win32 ]; then
  export WINEARCH=win32
fi
if [ ! -f "$prefix/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  timeout 60 wineserver -w || true
fi
[ -f "$prefix/.lanvoy-ready" ] && exit 0
link='NotoSansCJK-Regular.ttc,Noto Sans CJK SC'
key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
for face in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "Microsoft Sans Serif" "SimSun"; do
  wine reg add "$key" /v "$face" /t REG_MULTI_SZ /d "$link" /f >/dev/null 2>&1
done
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
for f in /usr/share/wine/fonts/marlett.ttf /usr/lib/x86_64-linux-gnu/wine/fonts/marlett.ttf; do
  [ -f "$f" ] && cp "$f" "$prefix/drive_c/windows/Fonts/" && break
done
timeout 60 wineserver -w || true
touch "$prefix/.lanvoy-ready"
