#!/bin/sh
# Installs the build tree into a temporary prefix and checks what lands where.
#   check-install.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT INT TERM
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in bin/lanvoy sbin/lanvoyd share/applications/lanvoy.desktop \
         share/icons/hicolor/32x32/apps/lanvoy.png share/icons/hicolor/16x16/apps/lanvoy.png \
         lib/systemd/system/lanvoyd.service share/man/man8/lanvoyd.8 lib/sysctl.d/60-lanvoyd.conf \
         share/man/man1/lanvoy.1; do
  [ -e "$prefix/$f" ] || { echo "missing: $f"; fail=1; }
done
[ -x "$prefix/sbin/lanvoyd" ] || { echo "lanvoyd is not executable"; fail=1; }
"$prefix/sbin/lanvoyd" --version | grep -qx 'lanvoyd 6.1.2.8' || { echo "wrong --version"; fail=1; }
grep -qx "ExecStart=$prefix/sbin/lanvoyd --config /var/lib/lanvoy/lanvoy.ini" \
  "$prefix/lib/systemd/system/lanvoyd.service" || { echo "unit names the wrong program"; fail=1; }
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$prefix/share/applications/lanvoy.desktop" || fail=1
fi
if command -v systemd-analyze >/dev/null 2>&1; then
  # verify also checks that the program the unit starts exists.
  out=$(systemd-analyze verify --man=no "$prefix/lib/systemd/system/lanvoyd.service" 2>&1) || {
    echo "systemd-analyze verify failed:"; echo "$out"; fail=1; }
  echo "$out" | grep -i lanvoyd && { echo "systemd-analyze has remarks on the unit"; fail=1; }
else
  echo "systemd-analyze not found: the unit was not verified"
fi
[ $fail = 0 ] && echo "install tree complete"
exit $fail
