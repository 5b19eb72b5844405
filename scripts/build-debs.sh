#!/bin/sh
# Builds the Debian packages as Debian does, with dpkg-buildpackage, from a
# copy of this checkout, so that nothing of the build lands in the checkout
# or beside it:
#   scripts/build-debs.sh [--fresh-times] [OUT_DIR]
# OUT_DIR defaults to build/debian-packages of this checkout, where the
# README's install commands take the packages from.
# OUT_DIR/source is the copy (the files git tracks, and new ones it does not
# ignore; every file of the tree where there is no git); the .debs, the
# -dbgsym packages, .buildinfo and .changes land in OUT_DIR, and the build's
# output in OUT_DIR/build.log. Builds with LANVOY_JOBS jobs (default: all
# processors). --fresh-times gives every file of the copy the current time,
# as a fresh clone has. Exits 77 where dpkg-buildpackage is not installed.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  cat <<EOT
usage: scripts/build-debs.sh [--fresh-times] [OUT_DIR]
Builds the Debian packages lanvoyd and lanvoy with dpkg-buildpackage -us -uc -b
in a copy of this checkout (OUT_DIR/source) and puts the .debs into OUT_DIR
(default: $top/build/debian-packages), the build's output into
OUT_DIR/build.log. LANVOY_JOBS sets the number of jobs (default: all
processors).
  --fresh-times  give every file of the copy the current time, as a fresh clone has
  -h, --help     print this text and exit
EOT
}
fresh=false
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --fresh-times) fresh=true; shift ;;
    --) shift; break ;;
    -*) echo "scripts/build-debs.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -gt 1 ]; then
  echo "scripts/build-debs.sh: one OUT_DIR at most" >&2; usage >&2; exit 2
fi
outdir=${1:-$top/build/debian-packages}
if ! command -v dpkg-buildpackage >/dev/null 2>&1; then
  echo "skipped: dpkg-buildpackage (dpkg-dev) is not installed"
  exit 77
fi
mkdir -p "$outdir"
out=$(cd "$outdir" && pwd)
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
