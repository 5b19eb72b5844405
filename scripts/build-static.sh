#!/bin/sh
# Builds lanvoyd statically for Linux boxes that have no C library of ours
# (routers and boards: x86_64, aarch64, armhf, mipsel), with Debian's own
# compilers, and packs one tarball per architecture for download:
#   scripts/build-static.sh [--arch ARCH]... OUT_DIR
# OUT_DIR/lanvoyd-VERSION-linux-ARCH.tar.gz holds one folder of that name
# with the stripped program, its man page, the licence, README.txt and the
# two init scripts of dist/router/; OUT_DIR/SHA256SUMS lists the tarballs
# built. Each architecture builds with its CMake preset static-ARCH in
# build-static-ARCH of this checkout (its output in build-static.log there).
#
# The tarballs are reproducible: the same commit gives the same bytes in any
# directory, at any time, with any umask. Build paths are mapped away in the
# presets (-ffile-prefix-map); every file's time is that of the last commit
# (SOURCE_DATE_EPOCH, unless set already); tar sorts names and gives no
# owner; gzip stores no name or time.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
all_arches="x86_64 aarch64 armhf mipsel"
usage() {
  cat <<EOT
usage: scripts/build-static.sh [--arch ARCH]... OUT_DIR
Builds lanvoyd statically for $all_arches (or only each ARCH given) and
writes OUT_DIR/lanvoyd-VERSION-linux-ARCH.tar.gz and OUT_DIR/SHA256SUMS.
LANVOY_JOBS sets the number of build jobs (default: all processors).
  --arch ARCH  build only ARCH (one of: $all_arches); may be repeated
  -h, --help   print this text and exit
EOT
}
arches=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --arch)
      [ $# -ge 2 ] || { echo "scripts/build-static.sh: --arch needs an ARCH" >&2; exit 2; }
      case " $all_arches " in
        *" $2 "*) arches="$arches $2" ;;
        *) echo "scripts/build-static.sh: unknown ARCH '$2'" >&2; usage >&2; exit 2 ;;
      esac
      shift 2 ;;
    --) shift; break ;;
    -*) echo "scripts/build-static.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 1 ]; then
  echo "scripts/build-static.sh: one OUT_DIR is needed" >&2; usage >&2; exit 2
fi
arches=${arches:-$all_arches}
jobs=${LANVOY_JOBS:-$(nproc)}

# Debian's compiler for each; say at once what is missing, not after a build.
missing=
for arch in $arches; do
  case $arch in
    x86_64) compiler=x86_64-linux-gnu-g++ package=g++ ;;
    aarch64) compiler=aarch64-linux-gnu-g++ package=g++-aarch64-linux-gnu ;;
    armhf) compiler=arm-linux-gnueabihf-g++ package=g++-arm-linux-gnueabihf ;;
    mipsel) compiler=mipsel-linux-gnu-g++ package=g++-mipsel-linux-gnu ;;
  esac
  command -v "$compiler" >/dev/null 2>&1 || missing="$missing $package"
done
for tool in cmake ninja msgfmt python3; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "scripts/build-static.sh needs what these Debian packages give:" >&2
  echo "  sudo apt-get install$missing" | sed 's/ ninja/ ninja-build/; s/ msgfmt/ gettext/' >&2
  echo "(scripts/install-deps.sh installs them all.)" >&2
  exit 1
fi

# The time of every file in the tarballs: the last commit's, as the Debian
# packages take it from their changelog; a tree without git has the date of
# debian/changelog's last entry.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct)
  else
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$top/debian/changelog" -STimestamp)
  fi
fi
export SOURCE_DATE_EPOCH

mkdir -p "$1"
out=$(cd "$1" && pwd)
umask 022
for arch in $arches; do
  rm -f "$out/lanvoyd-"*"-linux-$arch.tar.gz"
done
rm -f "$out/SHA256SUMS"

built=
for arch in $arches; do
  build=$top/build-static-$arch
  mkdir -p "$build"
  log=$build/build-static.log
  echo "== lanvoyd for $arch"
  # --fresh: the cache is the preset's alone, never a value left by hand.
  if ! (cd "$top" && cmake --preset "static-$arch" --fresh &&
        cmake --build --preset "static-$arch" -j "$jobs") >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "the build for $arch failed; its output is in $log" >&2
    exit 1
  fi
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
  name=lanvoyd-$version-linux-$arch
  stage=$build/stage
  rm -rf "$stage"
  DESTDIR=$stage/install cmake --install "$build" --component lanvoyd >>"$log" 2>&1
  dir=$stage/$name
  mkdir -p "$dir"
  install -m 0755 "$stage/install/usr/sbin/lanvoyd" "$dir/lanvoyd"
  install -m 0644 "$top/dist/lanvoyd.8" "$top/LICENSE" "$top/dist/router/README.txt" "$dir/"
  install -m 0755 "$top/dist/router/lanvoyd.procd" "$top/dist/router/lanvoyd.init" "$dir/"
  chmod 0755 "$dir"
  tar -C "$stage" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -n -9 >"$out/$name.tar.gz"
  size=$(wc -c <"$dir/lanvoyd")
  echo "$out/$name.tar.gz (lanvoyd: $size bytes)"
  built="$built $name.tar.gz"
done
# shellcheck disable=SC2086 # the names hold no blanks
(cd "$out" && sha256sum $built >SHA256SUMS)
echo "$out/SHA256SUMS"
