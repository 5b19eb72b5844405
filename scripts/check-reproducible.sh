#!/bin/sh
# Checks that the Debian packages build reproducibly: two builds of this
# checkout in two different directories must give byte-identical .debs
# (the -dbgsym packages included).
#   scripts/check-reproducible.sh WORK_DIR [FIRST_DEB_DIR]
# Builds with scripts/build-debs.sh into WORK_DIR/a and WORK_DIR/b; with
# FIRST_DEB_DIR (packages that build-debs.sh made already, from the same
# tree) only one more build, into WORK_DIR/b, is made and compared with
# those. The second build differs from the first as a build on another
# machine would: another directory, fresh file times, another time zone and
# umask. Exits 77 where dpkg-buildpackage is not installed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
if [ $# -ge 2 ]; then
  if ! ls "$2"/*.deb >/dev/null 2>&1; then
    echo "skipped: no packages in $2 to compare with"
    exit 77
  fi
  first=$(cd "$2" && pwd)
else
  first=$work/a
  "$here/build-debs.sh" "$first"
fi
rc=0
(umask 002 && TZ=Pacific/Kiritimati "$here/build-debs.sh" --fresh-times "$work/b") || rc=$?
[ $rc = 0 ] || exit $rc

fail=0
count=0
for deb in "$first"/*.deb; do
  name=$(basename "$deb")
  count=$((count + 1))
  if [ ! -f "$work/b/$name" ]; then
    echo "$name: only in the first build"; fail=1; continue
  fi
  if cmp -s "$deb" "$work/b/$name"; then
    echo "identical: $name $(sha256sum "$deb" | cut -c1-16)"
    continue
  fi
  fail=1
  echo "DIFFERENT: $name"
  # Say which members differ, so that the cause can be found.
  rm -rf "$work/x" && mkdir -p "$work/x/1" "$work/x/2"
  dpkg-deb -R "$deb" "$work/x/1" && dpkg-deb -R "$work/b/$name" "$work/x/2"
  diff -r "$work/x/1" "$work/x/2" | head -n 20 || true
  dpkg-deb -c "$deb" | awk '{print $1, $2, $4, $5, $6}' >"$work/x/list1"
  dpkg-deb -c "$work/b/$name" | awk '{print $1, $2, $4, $5, $6}' >"$work/x/list2"
  diff "$work/x/list1" "$work/x/list2" | head -n 20 || true
done
rm -rf "$work/x"
[ $count -gt 0 ] || { echo "no packages in $first"; exit 1; }
[ $fail = 0 ] && echo "reproducible: $count packages byte-identical across two build directories"
exit $fail
