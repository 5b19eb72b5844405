#!/usr/bin/env bash
# Installs the Debian 12 packages that Lanvoy needs, for one of two profiles:
#   scripts/install-deps.sh run     build the programs and run them
#   scripts/install-deps.sh [test]  all of run, and everything the test
#                                   command uses (the default)
# Quiet and quick when everything is already there.
set -euo pipefail

profile=${1:-test}

# Building with the default preset (its tests included) and running.
RUN_PACKAGES=(
  g++ cmake ninja-build pkg-config python3
  qt6-base-dev libgtest-dev libgmock-dev
  # the command lines' Chinese texts: msgfmt compiles po/zh_CN.po, and the
  # catalogue's test compares it with the texts (xgettext, msgcmp)
  gettext
  # Qt's own Chinese texts for the standard buttons of message boxes
  qt6-translations-l10n
  # the program's Chinese texts
  fonts-noto-cjk fonts-dejavu-extra
)

# The rest of the test command.
TEST_PACKAGES=(
  # the fuzz and sanitizer builds
  clang libclang-rt-14-dev
  # the Debian packages: dpkg-buildpackage, and file for the tests' checks
  dpkg-dev file
  # test bed: network namespaces, veth pairs, a bridge
  iproute2 util-linux procps
  # busybox's sh, which checks the router tarballs' init scripts
  busybox-static
  # systemd's name-service module, a shared library: the static lanvoyd is
  # started where nsswitch.conf names it, which it must not load
  libnss-systemd
  # the packages' life cycle under systemd in a container
  systemd-container debootstrap
  # the Windows program: cross compiler, Wine, a display for its window tests
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 fonts-wine
  xvfb xauth imagemagick
  # benchmarks: the forwarder a user would otherwise reach for
  socat
  # the Debian source package (debhelper's dh, the cmake+ninja build system)
  # and Debian's own checks of it (lintian; hardening-check is devscripts')
  build-essential debhelper devscripts fakeroot lintian piuparts adequate autopkgtest
  appstream desktop-file-utils
  # a real Prometheus (and promtool) against the metrics endpoint
  prometheus
  # the PE headers of Lanvoy.exe
  python3-pefile
  # the static builds for routers, and their tests under qemu-user
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-mipsel-linux-gnu qemu-user-static
  # update-binfmts, which registers qemu-user for those architectures' programs
  binfmt-support
  # the container image: buildah builds it, podman runs it with runc in the
  # test bed; catatonit for the pause image that podman kube play builds
  # locally, python3-yaml for the pod that the tests make of the manifest
  podman buildah runc catatonit python3-yaml
  # glibc's locale sources, from which the Windows tests compile the Chinese
  # locale (zh_CN.UTF-8) that Wine needs for code page 936
  locales
)

case "$profile" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

# --- Windows downloads: the 32-bit Lanvoy.exe, its tests and the zips ---
if [ "$profile" = test ]; then
  # The i686 cross compiler; Wine's 32-bit half, which comes from Debian's
  # i386 architecture; zip for the two downloads.
  PACKAGES+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 zip wine32:i386)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "Lanvoy's 32-bit Windows tests need Debian's i386 architecture:" >&2
      echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
      exit 1
    fi
    dpkg --add-architecture i386
    apt-get update -q >/tmp/lanvoy-apt-update.log 2>&1
  fi
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# python3 may come from elsewhere than Debian (pyenv); any python3 on PATH will do.
if command -v python3 >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [ "$p" = python3 ] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Lanvoy needs these Debian packages, which are not installed:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  echo "Run that line (or run this script as root), then try again." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y -q --no-install-recommends "${missing[@]}" >/tmp/lanvoy-apt.log 2>&1; then
  # A fresh machine may have no package lists yet.
  apt-get update -q >/tmp/lanvoy-apt-update.log 2>&1
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/tmp/lanvoy-apt.log 2>&1 || {
    echo "apt-get install failed; see /tmp/lanvoy-apt.log" >&2
    tail -n 20 /tmp/lanvoy-apt.log >&2
    exit 1
  }
fi
