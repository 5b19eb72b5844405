#!/bin/sh
# The window cases of Lanvoy.exe under Wine: starts the program in a private
# network namespace (its endpoints bind the real ports there, never the
# host's), on a virtual display, and lets lanvoy_driver.exe work its window.
# Pictures of the window go to BUILD_DIR/screenshots. A 32-bit build
# (LANVOY_WINEARCH=win32) runs in a 32-bit prefix of its own.
#   run-gui.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) with the reason where Wine, Xvfb or namespaces are missing.
set -u
build=$1
src=$2
tools="xvfb-run import"
. "$src/tests/win32/gui-prefix.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
# The program sits in a folder whose name code page 936 cannot hold (ά, the
# emoji), and runs with that code page (a Chinese locale): its settings are
# read and stored there all the same.
work="$tmp/Ελληνικά 😀"
mkdir "$work"
cp "$build/src/win32/Lanvoy.exe" "$build/src/win32/lanvoy_driver.exe" "$work/"
printf '[Config]\r\nSiteServerIP=127.0.0.1\r\n' > "$work/Lanvoy.ini"
mkdir -p "$build/screenshots"
# The window's cases at 96 dots per inch (100 %), then its layout once more
# at 144 and 192 (150 % and 200 %): the display's scale is the prefix's
# LogPixels, read when the server starts.
cat > "$work/session.sh" <<EOS
set -u
ip link set lo up
export WINEPREFIX="$prefix" ${WINEARCH:+WINEARCH=$WINEARCH} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
scale() {
  wineserver -k 2>/dev/null; wineserver -w
  wineserver -p
  wine reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d \$1 /f >/dev/null 2>&1
  wineserver -k; wineserver -w
  wineserver -p
}
scale 96
wine "$work/Lanvoy.exe" &
app=\$!
wine "$work/lanvoy_driver.exe" find >/dev/null
wine "$work/lanvoy_driver.exe" gui 'Z:$work/Lanvoy.exe' 'Z:$work/Lanvoy.ini'
rc=\$?
wine "$work/lanvoy_driver.exe" layout 'Z:$work/Lanvoy.exe' || rc=1
sleep 0.5
import -window root "$build/screenshots/lanvoy-exe-wine.png" 2>/dev/null
wine "$work/lanvoy_driver.exe" close >/dev/null
wait \$app
for dpi in 144 192; do
  scale \$dpi
  wine "$work/Lanvoy.exe" &
  app=\$!
  wine "$work/lanvoy_driver.exe" find >/dev/null
  wine "$work/lanvoy_driver.exe" layout 'Z:$work/Lanvoy.exe' || rc=1
  sleep 0.5
  import -window root "$build/screenshots/lanvoy-exe-wine-\$dpi.png" 2>/dev/null
  wine "$work/lanvoy_driver.exe" close >/dev/null
  wait \$app
done
scale 96
wineserver -k
exit \$rc
EOS
unshare -n "$src/tests/win32/zh-locale.sh" "$build/locale" \
  xvfb-run -a -s "-screen 0 2560x1600x24 -nolisten tcp" sh "$work/session.sh"
