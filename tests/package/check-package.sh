#!/bin/sh
# Builds the Debian packages, checks their control data, installs them with
# dpkg, checks what landed, and purges them again.
#   check-package.sh BUILD_DIR
# Needs root; exits 77 (skipped) otherwise, and where a copy of either
# package is installed already (this test would remove it). The package's
# life under systemd is tests/package/lifecycle.py's; here no service manager
# runs, so the maintainer scripts start nothing.
set -eu
build=$(cd "$1" && pwd)
if [ "$(id -u)" != 0 ]; then echo "skipped: dpkg -i needs root"; exit 77; fi
for p in lanvoy lanvoyd; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "skipped: the $p package is installed on this machine already"; exit 77
  fi
done
out=$(mktemp -d)
# The lanvoyd package raises net.core.rmem_max, which is host-wide: put back
# this machine's value.
rmem=$(cat /proc/sys/net/core/rmem_max)
cleanup() {
  dpkg --purge lanvoy lanvoyd >/dev/null 2>&1 || true
  # (unless someone else has changed it since)
  [ "$(cat /proc/sys/net/core/rmem_max)" != 4194304 ] || echo "$rmem" > /proc/sys/net/core/rmem_max
  rm -rf "$out"
}
trap cleanup EXIT INT TERM
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
daemon=$(ls "$out"/lanvoyd_*.deb)
window=$(ls "$out"/lanvoy_*.deb)
[ "$(ls "$out"/*.deb | wc -l)" = 2 ] || { echo "expected two packages:"; ls "$out"; exit 1; }
echo "packages: $(basename "$daemon") $(basename "$window")"

fail=0
no() { echo "$*"; fail=1; }
# The daemon links Qt Core only: a headless box must not get a graphics stack.
deps=$(dpkg-deb -f "$daemon" Depends)
echo "$deps" | grep -q libqt6core6 || no "lanvoyd: Depends lacks Qt Core: $deps"
# The metrics endpoint's HTTP library, found by the package's shlibs.
echo "$deps" | grep -q libmicrohttpd12 || no "lanvoyd: Depends lacks libmicrohttpd: $deps"
echo "$deps" | grep -Eq 'libqt6(gui|widgets|network)|libgl|libx|font' && no "lanvoyd: Depends pulls more than Qt Core: $deps"
[ -z "$(dpkg-deb -f "$daemon" Recommends)" ] || no "lanvoyd recommends: $(dpkg-deb -f "$daemon" Recommends)"
dpkg-deb -f "$window" Depends | grep -q libqt6widgets6 || no "lanvoy: Depends lacks Qt Widgets"
dpkg-deb -f "$window" Depends | grep -q lanvoyd && no "lanvoy depends on lanvoyd, whose service would take the window's ports"
dpkg-deb -f "$window" Recommends | grep -q fonts-noto-cjk || no "lanvoy does not recommend the CJK fonts"
for deb in "$daemon" "$window"; do
  name=$(dpkg-deb -f "$deb" Package)
  # A CMake list in a description turns into lines that begin with ';'.
  dpkg-deb -f "$deb" Description | grep -Eq '^ *;' && no "$name: a Description line begins with ';'"
  [ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 3 ] || no "$name: no long description"
  # Nothing of the packages is a conffile; the settings are the service's state.
  dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -q conffiles && no "$name lists conffiles"
  dpkg-deb -c "$deb" | grep -q ' \./var/' && no "$name ships files in /var"
done
for s in postinst prerm postrm; do
  dpkg-deb --ctrl-tarfile "$daemon" | tar -t | grep -qx "./$s" || no "lanvoyd lacks its $s"
done
in_daemon=$(dpkg-deb -c "$daemon")
in_window=$(dpkg-deb -c "$window")
for f in usr/bin/lanvoyd usr/lib/systemd/system/lanvoyd.service usr/share/man/man1/lanvoyd.1 \
         usr/lib/sysctl.d/60-lanvoyd.conf; do
  echo "$in_daemon" | grep -q " \./$f\$" || no "lanvoyd lacks /$f"
done
for f in usr/bin/lanvoy usr/share/applications/lanvoy.desktop usr/share/man/man1/lanvoy.1 \
         usr/share/icons/hicolor/32x32/apps/lanvoy.png; do
  echo "$in_window" | grep -q " \./$f\$" || no "lanvoy lacks /$f"
done
echo "$in_window" | grep -Eq 'lanvoyd|systemd|sysctl' && no "lanvoy holds a part of lanvoyd"
[ $fail = 0 ] || exit 1

dpkg -i "$daemon" "$window" >/dev/null
/usr/bin/lanvoyd --version | grep -qx 'lanvoyd 6.1.2.8'
test -x /usr/bin/lanvoy
test -f /usr/lib/systemd/system/lanvoyd.service
test -f /usr/lib/sysctl.d/60-lanvoyd.conf
if command -v systemd-analyze >/dev/null 2>&1; then
  # --man=no: a machine without man-db cannot look the man page up.
  systemd-analyze verify --man=no /usr/lib/systemd/system/lanvoyd.service
  echo "systemd-analyze verify: clean"
fi
dpkg --purge lanvoy lanvoyd >/dev/null
for f in /usr/bin/lanvoy /usr/bin/lanvoyd /usr/lib/systemd/system/lanvoyd.service \
         /usr/share/applications/lanvoy.desktop /usr/lib/sysctl.d/60-lanvoyd.conf \
         /etc/systemd/system/multi-user.target.wants/lanvoyd.service \
         /etc/systemd/system/lanvoyd.service; do
  if [ -e "$f" ] || [ -L "$f" ]; then echo "left behind after purge: $f"; exit 1; fi
done
echo "installed and purged cleanly"
