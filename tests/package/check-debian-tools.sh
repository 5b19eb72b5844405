#!/bin/sh
# Debian's own checks of the built packages:
#   - lintian --pedantic --info --display-info on both packages and the
#     .changes: no error and no warning (info and pedantic tags are
#     printed, not failed; overrides are in debian/*.lintian-overrides);
#   - the programs are stripped, with their symbols in the -dbgsym packages,
#     and hardening-check passes on them as packaged.
#   check-debian-tools.sh DEB_DIR
# DEB_DIR holds what scripts/build-debs.sh made. Exits 77 (skipped) where
# there are no packages or lintian is missing.
set -eu
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
changes=$(ls "$dir"/lanvoy_*.changes 2>/dev/null || true)
if [ -z "$changes" ]; then
  echo "skipped: no packages in $dir (scripts/build-debs.sh did not build them)"
  exit 77
fi
if ! command -v lintian >/dev/null 2>&1; then
  echo "skipped: lintian is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
fail=0
no() { echo "$*"; fail=1; }

# lintian exits 1 where it found tags, 2 where it could not run. (It warns
# on stderr that it runs as root, as CI does.)
rc=0
lintian --pedantic --info --display-info --display-experimental "$dir"/lanvoyd_*.deb "$dir"/lanvoy_*.deb \
  "$changes" >"$work/lintian" 2>&1 || rc=$?
[ $rc -le 1 ] || no "lintian failed ($rc): $(cat "$work/lintian")"
grep -E '^[EWIPX]: ' "$work/lintian" || true
tags=$(grep -cE '^[EWIPX]: ' "$work/lintian" || true)
bad=$(grep -cE '^[EW]: ' "$work/lintian" || true)
echo "lintian --pedantic --info: $tags tags, $bad errors or warnings"
[ "$bad" = 0 ] || no "lintian reports errors or warnings"

for pkg in lanvoyd lanvoy; do
  deb=$(ls "$dir/${pkg}_"*.deb)
  dbgsym=$(ls "$dir/${pkg}-dbgsym_"*.deb 2>/dev/null || true)
  [ -n "$dbgsym" ] || { no "$pkg has no -dbgsym package"; continue; }
  dpkg-deb -x "$deb" "$work/$pkg"
  dpkg-deb -x "$dbgsym" "$work/$pkg"
done
for program in "$work/lanvoyd/usr/sbin/lanvoyd" "$work/lanvoy/usr/bin/lanvoy"; do
  [ -f "$program" ] || { no "not packaged: $program"; continue; }
  readelf -S "$program" | grep -q '\.symtab' && no "$(basename "$program") is not stripped"
  root=$work/$(basename "$program")/usr/lib/debug
  id=$(readelf -n "$program" | sed -n 's/.*Build ID: *//p')
  [ -f "$root/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug" ] ||
    no "$(basename "$program"): no detached symbols for build ID $id"
  rc=0
  "$here/check-hardening.sh" --debug-root "$root" "$program" || rc=$?
  case $rc in
    0) ;;
    77) echo "hardening-check is not installed: the packaged programs' flags are unchecked" ;;
    *) fail=1 ;;
  esac
done
[ $fail = 0 ] && echo "lintian clean; programs stripped, hardened, symbols in -dbgsym"
exit $fail
