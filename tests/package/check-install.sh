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
         share/man/man1/lanvoy.1 share/locale/zh_CN/LC_MESSAGES/lanvoyd.mo \
         share/locale/zh_CN/LC_MESSAGES/lanvoy.mo share/doc/lanvoyd/examples/metrics.conf.example \
         share/doc/lanvoyd/examples/prometheus.yml share/doc/lanvoyd/examples/lanvoy-alerts.yml \
         share/doc/lanvoyd/examples/lanvoy-alerts_test.yml; do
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
  # The metrics drop-in of dist/prometheus: its command is the unit's own
  # with --metrics, it verifies clean beside the unit (which reads it: the
  # same drop-in naming a missing program fails), and the unit stays as
  # hardened with it.
  example=$prefix/share/doc/lanvoyd/examples/metrics.conf.example
  units=$(mktemp -d)
  mkdir "$units/lanvoyd.service.d"
  cp "$prefix/lib/systemd/system/lanvoyd.service" "$units/"
  sed "s|/usr/sbin/lanvoyd|$prefix/sbin/lanvoyd|" "$example" >"$units/lanvoyd.service.d/metrics.conf"
  want="$(grep '^ExecStart=/' "$units/lanvoyd.service") --metrics 127.0.0.1:9922"
  grep -qxF "$want" "$units/lanvoyd.service.d/metrics.conf" ||
    { echo "the metrics drop-in's command is not the unit's with --metrics"; fail=1; }
  out=$(systemd-analyze verify --man=no "$units/lanvoyd.service" 2>&1) || {
    echo "systemd-analyze verify failed with the metrics drop-in:"; echo "$out"; fail=1; }
  sed -i "s|$prefix/sbin/lanvoyd|$prefix/sbin/no-such-lanvoyd|" "$units/lanvoyd.service.d/metrics.conf"
  systemd-analyze verify --man=no "$units/lanvoyd.service" >/dev/null 2>&1 &&
    { echo "systemd-analyze verify does not read the drop-in"; fail=1; }
  sed -i "s|$prefix/sbin/no-such-lanvoyd|$prefix/sbin/lanvoyd|" "$units/lanvoyd.service.d/metrics.conf"
  exposure=$(systemd-analyze security --offline=yes --no-pager "$units/lanvoyd.service" 2>/dev/null |
             sed -n 's/.*Overall exposure level for lanvoyd.service: \([0-9.]*\).*/\1/p')
  echo "figure: systemd-analyze security --offline exposure with the metrics drop-in: $exposure"
  awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 1.5) }' ||
    { echo "exposure with the metrics drop-in is not at most 1.5: '$exposure'"; fail=1; }
  rm -rf "$units"
else
  echo "systemd-analyze not found: the unit was not verified"
fi
[ $fail = 0 ] && echo "install tree complete"
exit $fail
