#!/bin/sh
# The image of the container cases: built once for all of them (build), and
# built again from the same static builds in another folder, with another
# umask and time zone, to compare byte for byte (reproducible).
#   tests/container-image.sh build|reproducible BUILD_IMAGE_SCRIPT DIR
# Exits with 77 and the reason where the image cannot be built here.
set -eu
mode=$1
script=$2
dir=$3
# A build that does not happen leaves no image of an earlier one for the
# cases to take.
if [ "$mode" = build ]; then
  rm -f "$dir"/lanvoy-*-oci.tar
fi
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the container cases need root"
  exit 77
fi
if ! command -v buildah >/dev/null; then
  echo "skipped: buildah is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
case $mode in
  build)
    if ! [ -x "$(dirname "$script")/build-static.sh" ]; then
      echo "skipped: this tree has no scripts/build-static.sh for the static lanvoyd"
      exit 77
    fi
    exec "$script" "$dir" ;;
  reproducible)
    if ! [ -d "$dir/static" ] || ! ls "$dir"/lanvoy-*-oci.tar >/dev/null 2>&1; then
      echo "skipped: no image built from the static builds in $dir"
      exit 77
    fi
    rm -rf "$dir/again"
    (umask 002 && TZ=Pacific/Kiritimati "$script" "$dir/again" --static "$dir/static" >/dev/null)
    cmp "$dir"/lanvoy-*-oci.tar "$dir"/again/lanvoy-*-oci.tar
    rm -rf "$dir/again"
    echo "the same archive, byte for byte" ;;
  *)
    echo "usage: $0 build|reproducible BUILD_IMAGE_SCRIPT DIR" >&2
    exit 2 ;;
esac
