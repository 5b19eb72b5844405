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

# --- the router tests: a static busybox of each architecture, binfmt_misc ---
# The static lanvoyd of each architecture is tested in a folder that holds
# only Debian's busybox-static of that architecture and the program
# (tests/e2e/busybox_root.py). The foreign packages come through an apt of
# their own: its own package lists, cache and empty dpkg status under the
# folder below, the host's sources and settings, so that the host's dpkg
# architectures and package lists stay as they were. Each package is
# verified by apt against the signed lists like any other and unpacked once;
# after that nothing is fetched again (the lists are removed, 70 MB).
BUSYBOX_CACHE=${LANVOY_BUSYBOX_CACHE:-/var/cache/lanvoy-busybox}
BUSYBOX_ARCHES=(amd64 arm64 armhf mipsel)

fetch_busybox() {
  local todo=() a
  for a in "${BUSYBOX_ARCHES[@]}"; do
    [ -x "$BUSYBOX_CACHE/$a/bin/busybox" ] || todo+=("$a")
  done
  [ ${#todo[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "note: the router tests need busybox-static for ${todo[*]} in $BUSYBOX_CACHE;" \
         "run this script as root to fetch it (they skip without it)" >&2
    return 0
  fi
  echo "Fetching busybox-static for ${todo[*]} into $BUSYBOX_CACHE"
  local apt=$BUSYBOX_CACHE/apt log=/tmp/lanvoy-busybox-apt.log
  # (Each step checked by hand: errexit does not hold in a command whose
  # failure is handled.)
  (
    flock 9 || exit 1
    rm -rf "$apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs" || exit 1
    : >"$apt/status"
    {
      echo '#clear APT::Architectures;'
      printf 'APT::Architectures {'
      printf ' "%s";' "${todo[@]}"
      echo ' };'
      echo "Dir::State::Lists \"$apt/lists\";"
      echo "Dir::State::status \"$apt/status\";"
      echo "Dir::Cache \"$apt/cache\";"
      echo 'Acquire::Languages "none";'
    } >"$apt/apt.conf" || exit 1
    # apt fetches as its own user where that user may write.
    chown _apt "$apt/debs" 2>/dev/null || true
    apt-get -c "$apt/apt.conf" update -q >"$log" 2>&1 || exit 1
    cd "$apt/debs" || exit 1
    for a in "${todo[@]}"; do
      apt-get -c "$apt/apt.conf" download -q "busybox-static:$a" >>"$log" 2>&1 || exit 1
      rm -rf "$BUSYBOX_CACHE/$a.new"
      dpkg-deb -x busybox-static_*_"$a".deb "$BUSYBOX_CACHE/$a.new" &&
        [ -x "$BUSYBOX_CACHE/$a.new/bin/busybox" ] &&
        cp busybox-static_*_"$a".deb "$BUSYBOX_CACHE/$a.new/" || exit 1
      rm -rf "$BUSYBOX_CACHE/$a"
      mv "$BUSYBOX_CACHE/$a.new" "$BUSYBOX_CACHE/$a" || exit 1
    done
    cd / && rm -rf "$apt"
  ) 9>/tmp/lanvoy-apt.lock || {
    echo "fetching busybox-static failed; see $log" >&2
    tail -n 20 "$log" >&2
    exit 1
  }
}

# The foreign busybox and the static programs run in their folder through
# chroot, which needs qemu-user registered with binfmt_misc with the F flag
# (the emulator opened at registration, so that it need not be in the
# folder): Debian's qemu-user-static registers so through binfmt-support,
# whose service does it at boot; a container or a fresh root has no such
# boot, so it is done here. Where it cannot be done, the tests skip and say
# why.
register_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc q
  [ "$(id -u)" -eq 0 ] && command -v update-binfmts >/dev/null || return 0
  if [ ! -e "$dir/status" ]; then
    mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null || {
      echo "note: binfmt_misc cannot be mounted here; the router tests will skip" >&2
      return 0
    }
  fi
  for q in qemu-aarch64 qemu-arm qemu-mipsel; do
    [ -e "$dir/$q" ] || update-binfmts --enable "$q" >/dev/null 2>&1 ||
      echo "note: update-binfmts --enable $q failed; the router tests will skip" >&2
  done
}

finish() {
  if [ "$profile" = test ]; then
    fetch_busybox
    register_binfmt
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  finish
  exit 0
fi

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
finish
