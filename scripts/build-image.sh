#!/usr/bin/env bash
# Builds Lanvoy's container image with buildah, without any registry, from
# the static lanvoyd builds, for amd64 and arm64, and writes one OCI archive
# with an index of both:
#   scripts/build-image.sh OUTDIR [--static DIR] [--binary ARCH=FILE]... [--arch ARCH]...
# writes OUTDIR/lanvoy-VERSION-oci.tar, whose image is named
# localhost/lanvoy:VERSION (`podman load -i` takes the host's architecture,
# `podman pull --arch arm64 oci-archive:FILE` the other).
#   --static DIR        the tarballs of scripts/build-static.sh
#                       (lanvoyd-VERSION-linux-x86_64.tar.gz, ...-aarch64...);
#                       without it, build-static.sh makes the ones needed in
#                       OUTDIR/static (in build-static-ARCH of this checkout)
#   --binary ARCH=FILE  this static lanvoyd for ARCH (amd64 or arm64) instead
#   --arch ARCH         only these architectures (default: amd64 and arm64)
# The build is reproducible: the image's time stamps are SOURCE_DATE_EPOCH
# (default: the last commit's time), so two builds of one checkout give the
# same archive, byte for byte. buildah works in a storage of its own under OUTDIR,
# removed afterwards: the host's images are left alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

usage() {
  echo "usage: $0 OUTDIR [--static DIR] [--binary ARCH=FILE]... [--arch ARCH]..." >&2
  exit 2
}
[ $# -ge 1 ] || usage
out=$1
shift
static_dir=
declare -A binary=()
archs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --static) [ $# -ge 2 ] || usage; static_dir=$2; shift 2 ;;
    --binary) [ $# -ge 2 ] || usage; binary[${2%%=*}]=${2#*=}; shift 2 ;;
    --arch) [ $# -ge 2 ] || usage; archs+=("$2"); shift 2 ;;
    *) usage ;;
  esac
done
[ ${#archs[@]} -gt 0 ] || archs=(amd64 arm64)

version=$(sed -n 's/^project(Lanvoy VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  # As build-static.sh: the last commit's time, or debian/changelog's last
  # entry in a tree without git.
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
  else
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/debian/changelog" -STimestamp)
  fi
fi
export SOURCE_DATE_EPOCH
for tool in buildah readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool is not installed (scripts/install-deps.sh)" >&2
    exit 1
  fi
done

# The build-static.sh name of each image architecture, and the ELF machine
# its lanvoyd must be.
declare -A triple=([amd64]=x86_64 [arm64]=aarch64)
declare -A machine=([amd64]="Advanced Micro Devices X86-64" [arm64]="AArch64")

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.build-image.XXXXXX")
storage=(--root "$work/storage" --runroot "$work/run" --storage-driver vfs)
# Nothing of the host's either: the build runs nothing and needs no network,
# and its network definitions (and their lock) stay in the folder too.
printf '[network]\nnetwork_config_dir = "%s"\n' "$work/networks" >"$work/containers.conf"
export CONTAINERS_CONF=$work/containers.conf
cleanup() {
  buildah "${storage[@]}" rm --all >/dev/null 2>&1 || true
  buildah "${storage[@]}" rmi --all --force >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

need_static=
for arch in "${archs[@]}"; do
  if [ -z "${triple[$arch]:-}" ]; then
    echo "$0: no such architecture: $arch (amd64, arm64)" >&2
    exit 2
  fi
  [ -n "${binary[$arch]:-}" ] || need_static=1
done
if [ -n "$need_static" ] && [ -z "$static_dir" ]; then
  # The static builds as the downloads have them, for these architectures.
  static_dir=$out/static
  static_args=()
  for arch in "${archs[@]}"; do
    [ -n "${binary[$arch]:-}" ] || static_args+=(--arch "${triple[$arch]}")
  done
  "$here/build-static.sh" "${static_args[@]}" "$static_dir"
fi

image=localhost/lanvoy:$version
buildah "${storage[@]}" manifest create "$image" >/dev/null
for arch in "${archs[@]}"; do
  context=$work/context-$arch
  mkdir -p "$context/state" "$context/skeleton/tmp" "$context/skeleton/var/lib"
  chmod 0755 "$context/state" "$context/skeleton/var" "$context/skeleton/var/lib"
  chmod 1777 "$context/skeleton/tmp"
  if [ -n "${binary[$arch]:-}" ]; then
    cp "${binary[$arch]}" "$context/lanvoyd"
  else
    tarball=$static_dir/lanvoyd-$version-linux-${triple[$arch]}.tar.gz
    [ -f "$tarball" ] || { echo "$0: $tarball is missing" >&2; exit 1; }
    mkdir "$work/unpack-$arch"
    tar -xzf "$tarball" -C "$work/unpack-$arch"
    found=$(find "$work/unpack-$arch" -type f -name lanvoyd | head -n 1)
    [ -n "$found" ] || { echo "$0: no lanvoyd in $tarball" >&2; exit 1; }
    cp "$found" "$context/lanvoyd"
  fi
  # A scratch image has no loader and no libraries: only a static program runs.
  if readelf -l "$context/lanvoyd" | grep -q 'Requesting program interpreter'; then
    echo "$0: the lanvoyd for $arch is not statically linked" >&2
    exit 1
  fi
  if ! readelf -h "$context/lanvoyd" | grep -q "Machine: *${machine[$arch]}"; then
    echo "$0: the lanvoyd for $arch is built for another machine" >&2
    exit 1
  fi
  chmod 0755 "$context/lanvoyd"
  cp "$root/LICENSE" "$context/LICENSE"
  chmod 0644 "$context/LICENSE"
  buildah "${storage[@]}" build --quiet --network none --timestamp "$SOURCE_DATE_EPOCH" \
    --arch "$arch" \
    --os linux --build-arg "VERSION=$version" --manifest "$image" \
    -f "$root/dist/container/Containerfile" "$context" >/dev/null
done
archive=$out/lanvoy-$version-oci.tar
rm -f "$archive"
# An OCI layout, packed here rather than by buildah's oci-archive, whose
# tar entries carry the time of the build: so the archive is the same byte
# for byte, not only the image digests in it.
buildah "${storage[@]}" manifest push --quiet --all "$image" "oci:$work/layout:$image"
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --mode=u+rw,go+r,go-w --format=posix \
  --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
  -cf "$archive" -C "$work/layout" .
echo "$archive"
