#!/bin/sh
# Checks the control data and the files of the Debian packages that
# scripts/build-debs.sh built, installs them with dpkg, checks what landed,
# and purges them again.
#   check-package.sh DEB_DIR
# Needs root; exits 77 (skipped) otherwise, where there are no packages, and
# where a copy of either package is installed already (this test would
# remove it). The package's life under systemd is tests/package/lifecycle.py's;
# here no service manager runs, so the maintainer scripts start nothing and
# leave the running kernel's settings alone.
set -eu
if [ "$(id -u)" != 0 ]; then echo "skipped: dpkg -i needs root"; exit 77; fi
if ! ls "$1"/lanvoyd_*.deb >/dev/null 2>&1; then
  echo "skipped: no packages in $1 (scripts/build-debs.sh did not build them)"; exit 77
fi
dir=$(cd "$1" && pwd)
for p in lanvoy lanvoyd; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "skipped: the $p package is installed on this machine already"; exit 77
  fi
done
# Should the postinst raise net.core.rmem_max, which is host-wide, anyway:
# put back this machine's value. Meanwhile no other test run on this machine
# changes it: the whole check holds the lock that they take.
if [ -z "${LANVOY_RMEM_LOCKED:-}" ]; then
  LANVOY_RMEM_LOCKED=1 exec python3 "$(dirname "$0")/../e2e/testbed.py" --locked \
    net.core.rmem_max "$0" "$@"
fi
rmem=$(cat /proc/sys/net/core/rmem_max)
# The postinst makes the system group lanvoy, which a purge leaves (as
# Debian leaves system groups): remove it again where this check made it.
if getent group lanvoy >/dev/null; then had_group=true; else had_group=false; fi
cleanup() {
  dpkg --purge lanvoy lanvoyd >/dev/null 2>&1 || true
  if ! $had_group && getent group lanvoy >/dev/null; then groupdel lanvoy || true; fi
  # (unless someone else has changed it since)
  [ "$(cat /proc/sys/net/core/rmem_max)" != 4194304 ] || echo "$rmem" > /proc/sys/net/core/rmem_max
}
trap cleanup EXIT INT TERM
daemon=$(ls "$dir"/lanvoyd_*.deb)
window=$(ls "$dir"/lanvoy_*.deb)
[ "$(ls "$dir"/*.deb | grep -vc -- -dbgsym_)" = 2 ] || { echo "expected two packages:"; ls "$dir"; exit 1; }
echo "packages: $(basename "$daemon") $(basename "$window")"

fail=0
no() { echo "$*"; fail=1; }
# The daemon needs the C and C++ run-times and, for its system group,
# systemd-sysusers: a headless box gets no toolkit (Qt, and the ICU and glib
# that come with it) and no graphics stack.
deps=$(dpkg-deb -f "$daemon" Depends)
echo "$deps" | grep -q libstdc++6 || no "lanvoyd: Depends lacks the C++ run-time: $deps"
echo "$deps" | grep -q 'systemd | systemd-standalone-sysusers | systemd-sysusers' ||
  no "lanvoyd: Depends lacks what makes its system group: $deps"
# The metrics endpoint's HTTP is the relay's own: no HTTP library comes with it.
echo "$deps" | grep -q libmicrohttpd && no "lanvoyd: Depends names an HTTP library: $deps"
echo "$deps" | grep -Eiq 'qt|icu|glib|pcre|zstd|libb2|gomp|libgl|libx|font' && no "lanvoyd: Depends pulls more than the run-times: $deps"
[ -z "$(dpkg-deb -f "$daemon" Recommends)" ] || no "lanvoyd recommends: $(dpkg-deb -f "$daemon" Recommends)"
dpkg-deb -f "$window" Depends | grep -q libqt6widgets6 || no "lanvoy: Depends lacks Qt Widgets"
dpkg-deb -f "$window" Depends | grep -q lanvoyd && no "lanvoy depends on lanvoyd, whose service would take the window's ports"
dpkg-deb -f "$window" Recommends | grep -q fonts-noto-cjk || no "lanvoy does not recommend the CJK fonts"
dpkg-deb -f "$window" Recommends | grep -q qt6-translations-l10n ||
  no "lanvoy does not recommend Qt's translations (the message boxes' Chinese buttons)"
for deb in "$daemon" "$window"; do
  name=$(dpkg-deb -f "$deb" Package)
  # A CMake list in a description turns into lines that begin with ';'.
  dpkg-deb -f "$deb" Description | grep -Eq '^ *;' && no "$name: a Description line begins with ';'"
  [ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 3 ] || no "$name: no long description"
  # Nothing of the packages is a conffile; the settings are the service's state.
  dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -q conffiles && no "$name lists conffiles"
  dpkg-deb -c "$deb" | grep -q ' \./var/' && no "$name ships files in /var"
done
ctl=$(mktemp -d)
trap 'cleanup; rm -rf "$ctl"' EXIT INT TERM
dpkg-deb -e "$daemon" "$ctl"
for s in postinst prerm postrm; do
  [ -f "$ctl/$s" ] || no "lanvoyd lacks its $s"
done
# debhelper's steps for the unit, and the two that stay hand-written.
grep -q 'deb-systemd-helper enable' "$ctl/postinst" || no "the postinst does not enable the unit"
grep -q 'deb-systemd-invoke \$_dh_action' "$ctl/postinst" || no "the postinst does not start the unit"
grep -q 'deb-systemd-invoke stop' "$ctl/prerm" || no "the prerm does not stop the unit"
grep -q 'deb-systemd-helper purge' "$ctl/postrm" || no "the postrm does not purge the unit's state"
grep -q 'rm -rf /var/lib/private/lanvoy' "$ctl/postrm" || no "the postrm keeps the settings on purge"
grep -q '60-lanvoyd.conf' "$ctl/postinst" || no "the postinst does not apply the sysctl file"
grep -q 'systemd-sysusers .*lanvoyd.conf' "$ctl/postinst" || no "the postinst does not make the group lanvoy"
in_daemon=$(dpkg-deb -c "$daemon")
in_window=$(dpkg-deb -c "$window")
# The unit where Debian 12's debhelper looks for it (/lib is /usr/lib on a
# merged system); the daemon in /usr/sbin with its section-8 page.
for f in usr/sbin/lanvoyd lib/systemd/system/lanvoyd.service usr/share/man/man8/lanvoyd.8.gz \
         usr/lib/sysctl.d/60-lanvoyd.conf usr/lib/sysusers.d/lanvoyd.conf \
         usr/share/doc/lanvoyd/copyright \
         usr/share/doc/lanvoyd/changelog.gz usr/share/locale/zh_CN/LC_MESSAGES/lanvoyd.mo \
         usr/share/doc/lanvoyd/examples/metrics.conf.example \
         usr/share/doc/lanvoyd/examples/prometheus.yml \
         usr/share/doc/lanvoyd/examples/lanvoy-alerts.yml \
         usr/share/doc/lanvoyd/examples/lanvoy-alerts_test.yml; do
  echo "$in_daemon" | grep -q " \./$f\$" || no "lanvoyd lacks /$f"
done
for f in usr/bin/lanvoy usr/share/applications/lanvoy.desktop usr/share/man/man1/lanvoy.1.gz \
         usr/share/icons/hicolor/32x32/apps/lanvoy.png usr/share/doc/lanvoy/copyright \
         usr/share/doc/lanvoy/changelog.gz usr/share/locale/zh_CN/LC_MESSAGES/lanvoy.mo; do
  echo "$in_window" | grep -q " \./$f\$" || no "lanvoy lacks /$f"
done
echo "$in_daemon" | grep -q 'usr/bin/lanvoyd' && no "lanvoyd is in /usr/bin"
echo "$in_window" | grep -Eq 'lanvoyd|systemd|sysctl' && no "lanvoy holds a part of lanvoyd"
[ $fail = 0 ] || exit 1

# No service manager runs here, as in a chroot or an image being built: the
# postinst must leave the running kernel's limit alone. A file bound over it
# in a mount namespace of dpkg's own stands for the kernel's, with Debian's
# default value, so that what other programs do to the host's limit meanwhile
# does not matter.
fake=$ctl/rmem_max
echo 212992 >"$fake"
if [ ! -d /run/systemd/system ] &&
   unshare --mount --propagation private true 2>/dev/null; then
  unshare --mount --propagation private sh -c \
    'mount --bind "$0" /proc/sys/net/core/rmem_max && exec dpkg -i "$1" "$2" >/dev/null' \
    "$fake" "$daemon" "$window"
  [ "$(cat "$fake")" = 212992 ] ||
    { echo "without a running systemd the postinst set net.core.rmem_max to $(cat "$fake")"; exit 1; }
  echo "without a running systemd, net.core.rmem_max is left alone"
else
  dpkg -i "$daemon" "$window" >/dev/null
fi
/usr/sbin/lanvoyd --version | grep -qx 'lanvoyd 6.1.2.8'
# The group whose members read the service's status, a system one.
gid=$(getent group lanvoy | cut -d: -f3)
[ -n "$gid" ] && [ "$gid" -lt 1000 ] || { echo "no system group lanvoy after the installation"; exit 1; }
echo "the installation made the system group lanvoy ($gid)"
grep -qx 'Group=lanvoy' /lib/systemd/system/lanvoyd.service ||
  { echo "the unit does not run the service in the group lanvoy"; exit 1; }
# The installed programs find their catalogues: a usage error in Chinese
# under a Chinese locale (where one can be had), in English otherwise.
zh=$(dirname "$0")/../win32/zh-locale.sh
for p in /usr/sbin/lanvoyd /usr/bin/lanvoy; do
  name=${p##*/}
  LC_ALL=C.UTF-8 "$p" --bogus 2>&1 | grep -qx "Try '$name --help' for more information." ||
    { echo "$name: no English usage error under C.UTF-8"; exit 1; }
  out=$("$zh" "$ctl/locale" "$p" --bogus 2>&1) || true
  case $out in
    skipped:*) echo "$name in Chinese not checked: $out" ;;
    *) echo "$out" | grep -qx "请用 '$name --help' 查看更多信息。" ||
         { echo "$name: no Chinese usage error under zh_CN.UTF-8:"; echo "$out"; exit 1; } ;;
  esac
done
test -x /usr/bin/lanvoy
test -f /lib/systemd/system/lanvoyd.service
test -f /usr/lib/sysctl.d/60-lanvoyd.conf
# The README's metrics step copies the installed drop-in: it is the source's,
# uncompressed, byte for byte.
cmp /usr/share/doc/lanvoyd/examples/metrics.conf.example \
  "$(dirname "$0")/../../dist/prometheus/metrics.conf.example" ||
  { echo "the installed metrics drop-in differs from dist/prometheus's"; exit 1; }
grep -qx 'ExecStart=/usr/sbin/lanvoyd --config /var/lib/lanvoy/lanvoy.ini' \
  /lib/systemd/system/lanvoyd.service || { echo "the unit names the wrong program"; exit 1; }
if command -v systemd-analyze >/dev/null 2>&1; then
  # --man=no: a machine without man-db cannot look the man page up.
  systemd-analyze verify --man=no /lib/systemd/system/lanvoyd.service
  echo "systemd-analyze verify: clean"
fi
dpkg --purge lanvoy lanvoyd >/dev/null
for f in /usr/bin/lanvoy /usr/sbin/lanvoyd /lib/systemd/system/lanvoyd.service \
         /usr/share/applications/lanvoy.desktop /usr/lib/sysctl.d/60-lanvoyd.conf \
         /etc/systemd/system/multi-user.target.wants/lanvoyd.service \
         /etc/systemd/system/lanvoyd.service; do
  if [ -e "$f" ] || [ -L "$f" ]; then echo "left behind after purge: $f"; exit 1; fi
done
echo "installed and purged cleanly"
