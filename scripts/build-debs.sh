#!/bin/sh
# Builds the Debian packages as Debian does, with dpkg-buildpackage, from a
# copy of this checkout, so that nothing of the build lands in the checkout
# or beside it:
#   scripts/build-debs.sh [--fresh-times] OUT_DIR
# OUT_DIR/source is the copy (the files git tracks, and new ones it does not
# ignore; every file of the tree where there is no git); the .debs, the
# -dbgsym packages, .buildinfo and .changes land in OUT_DIR, and the build's
# output in OUT_DIR/build.log. Builds with LANVOY_JOBS jobs (default: all
# processors). --fresh-times gives every file of the copy the current time,
# as a fresh clone has. Exits 77 where dpkg-buildpackage is not installed.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
fresh=false
if [ "${1:-}" = --fresh-times ]; then
  fresh=true
  shift
fi
if ! command -v dpkg-buildpackage >/dev/null 2>&1; then
  echo "skipped: dpkg-buildpackage (dpkg-dev) is not installed"
  exit 77
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
jobs=${LANVOY_JOBS:-$(nproc)}
rm -rf "$out/source"
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo "$out/build.log"
mkdir "$out/source"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # --ignore-failed-read: a tracked file deleted in the work tree is left out.
  (cd "$top" && git ls-files -z --cached --others --exclude-standard) |
    tar -C "$top" --null -T - --ignore-failed-read -cf - 2>/dev/null |
    tar -C "$out/source" -xf -
else
  tar -C "$top" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . |
    tar -C "$out/source" -xf -
fi
if $fresh; then
  find "$out/source" -exec touch -h {} +
fi
started=$(date +%s)
if ! (cd "$out/source" && dpkg-buildpackage -us -uc -b -J"$jobs") >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  echo "dpkg-buildpackage failed; its output is in $out/build.log"
  exit 1
fi
echo "built in $(($(date +%s) - started)) s with $jobs jobs:"
(cd "$out" && ls -1 *.deb *.changes)
