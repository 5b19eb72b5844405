#!/bin/sh
# Builds the Debian package, installs it with dpkg, checks it, removes it.
#   check-package.sh BUILD_DIR
# Needs root; exits 77 (skipped) otherwise, and where a copy of the package is
# installed already (this test would remove it).
set -eu
build=$(cd "$1" && pwd)
if [ "$(id -u)" != 0 ]; then echo "skipped: dpkg -i needs root"; exit 77; fi
if dpkg-query -W -f='${Status}' lanvoy 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: the lanvoy package is installed on this machine already"; exit 77
fi
out=$(mktemp -d)
trap 'dpkg -r lanvoy >/dev/null 2>&1 || true; rm -rf "$out"' EXIT INT TERM
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/lanvoy_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -q libqt6core6 || { echo "Depends lacks Qt"; exit 1; }
dpkg -i "$deb" >/dev/null
/usr/bin/lanvoyd --version | grep -qx 'lanvoyd 6.1.2.8'
test -f /usr/lib/systemd/system/lanvoyd.service
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify /usr/lib/systemd/system/lanvoyd.service
  echo "systemd-analyze verify: clean"
fi
dpkg -r lanvoy >/dev/null
for f in /usr/bin/lanvoy /usr/bin/lanvoyd /usr/lib/systemd/system/lanvoyd.service \
         /usr/share/applications/lanvoy.desktop; do
  [ ! -e "$f" ] || { echo "left behind after removal: $f"; exit 1; }
done
echo "installed and removed cleanly"
