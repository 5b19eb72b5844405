#!/usr/bin/env bash
# Runs the test command, exactly as CI runs it (`bash .ci/run` as root, CI=true,
# LANG=C.UTF-8, no standard input), on a freshly bootstrapped Debian 12: the
# way to find what a new machine lacks and a developer's machine hides. A tool
# for developers; the test command itself never runs it.
#
#   tests/fresh-root/run.sh [--cpus LIST] [--keep] [--log FILE] [--command CMD]
#                           [REPO [COMMIT]]
#
# REPO is a git repository (default: the one holding this script), COMMIT what
# to check out of it (default: its HEAD). --cpus pins the run to those cores
# (taskset's list, e.g. 0,1 for two cores, as CI may have); --keep leaves the
# root in place after the run for a look inside; --command runs CMD (a shell
# line, in the clone) instead of `bash .ci/run`. Exits with the command's code.
#
# The root is `debootstrap --variant=minbase bookworm` from the Debian mirror
# of this host's sources, with git to clone into it, and what a fresh install
# has and minbase lacks: /etc/hosts and /etc/hostname, /etc/machine-id, and the
# install's apt sources (the host's). Nothing else: whatever the tests need
# beyond that, scripts/install-deps.sh must install. The bootstrapped root is
# cached as a tarball under /var/cache/lanvoy-fresh-root (remove it to
# bootstrap anew), so a rerun starts in seconds; each run unpacks a new root
# under /var/tmp/lanvoy-fresh-root and removes the roots of earlier runs.
#
# The root is entered as a machine of its own would be, not with chroot (a
# chroot cannot create user namespaces, which the service tests need): new
# mount, PID, UTS and IPC namespaces (unshare), the root bind-mounted onto
# itself so that it is a mount point, fresh /proc, /sys, /dev (a private
# devpts and /dev/shm), a tmpfs on /run, then pivot_root into it and the old
# root unmounted. The network is the host's, so apt reaches the mirror. The
# run's process is PID 1 of its namespace, so everything it started ends with
# it, and every mount it made goes with its mount namespace; /run/netns inside
# is its own, so the host's network namespace names are never touched.
set -euo pipefail
# The whole script is one block, read before any of it runs: a run takes an
# hour, and a checkout that changes this file meanwhile must not change it.
{
cpus=
keep=0
command='bash .ci/run'
log=
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --log) log=$2; shift 2 ;;
    --command) command=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
repo=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
commit=${2:-HEAD}

[ "$(id -u)" = 0 ] || { echo "run.sh needs root (debootstrap, namespaces, mounts)" >&2; exit 1; }
for tool in debootstrap unshare pivot_root git tar; do
  command -v $tool >/dev/null || { echo "run.sh needs $tool" >&2; exit 1; }
done
sha=$(git -C "$repo" rev-parse --verify "$commit^{commit}") ||
  { echo "no commit $commit in $repo" >&2; exit 1; }

suite=bookworm
variant=minbase
include=git
sources=/etc/apt/sources.list.d/debian.sources
# The mirror is the first one that serves the suite in the host's sources.
mirror=$(awk -v suite=$suite '
  /^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) { print uri; exit } }
  /^$/ { uri = "" }' "$sources" 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}

cache=/var/cache/lanvoy-fresh-root
base=/var/tmp/lanvoy-fresh-root
mkdir -p "$cache" "$base"

# One run at a time: a second run would remove the first one's root.
exec 9>"$base/.lock"
flock -n 9 || { echo "another run.sh holds $base/.lock" >&2; exit 1; }

# Removes a root of an earlier run, refusing while anything is mounted in it.
remove_root() {
  if awk -v d="$1" '$5 == d || index($5, d "/") == 1 { found = 1 } END { exit !found }' \
      /proc/self/mountinfo; then
    echo "something is still mounted under $1; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}
for old in "$base"/root-* "$base"/bootstrap-*; do
  [ -e "$old" ] && remove_root "$old"
done

key=$(printf '%s\n' "$suite" "$variant" "$include" "$mirror" | sha256sum | cut -c1-12)
tarball=$cache/$suite-$variant-$key.tar.gz
if [ ! -s "$tarball" ]; then
  echo "== debootstrap $suite ($variant, with $include) from $mirror, once"
  exec 8>"$cache/.lock"
  flock 8
  if [ ! -s "$tarball" ]; then
    build=$(mktemp -d "$base/bootstrap-XXXXXX")
    if ! debootstrap --variant=$variant --include=$include --arch=amd64 $suite "$build" "$mirror" \
        >"$base/debootstrap.log" 2>&1; then
      echo "debootstrap failed; see $base/debootstrap.log" >&2
      tail -n 20 "$base/debootstrap.log" >&2
      rm -rf --one-file-system "$build"
      exit 1
    fi
    chmod 755 "$build"
    tar -C "$build" --numeric-owner --xattrs -czf "$tarball.tmp" .
    mv "$tarball.tmp" "$tarball"
    rm -rf --one-file-system "$build"
  fi
  exec 8>&-
fi

stamp=$(date -u +%Y%m%dT%H%M%SZ)
root=$base/root-$stamp
log=${log:-$base/run-$stamp.log}
mkdir "$root"
tar -C "$root" --numeric-owner --xattrs -xzf "$tarball"
chmod 755 "$root"

# What a fresh install has and minbase lacks.
host=lanvoy-fresh
echo $host >"$root/etc/hostname"
cat >"$root/etc/hosts" <<EOF
127.0.0.1	localhost
127.0.1.1	$host

# The following lines are desirable for IPv6 capable hosts
::1     localhost ip6-localhost ip6-loopback
ff02::1 ip6-allnodes
ff02::2 ip6-allrouters
EOF
tr -d '-' </proc/sys/kernel/random/uuid >"$root/etc/machine-id"
if [ -f "$sources" ]; then
  cp "$sources" "$root/etc/apt/sources.list.d/debian.sources"
  rm -f "$root/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# The clone, as CI makes it: a fresh one of the commit.
git clone -q --no-hardlinks "$repo" "$root/root/lanvoy"
git -C "$root/root/lanvoy" checkout -q --detach "$sha"

# Runs as PID 1 of the new namespaces: makes the root a machine, enters it.
inner='
set -eu
root=$1 host=$2 command=$3
mount --bind "$root" "$root"
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount -t devtmpfs -o nosuid devtmpfs "$root/dev"
# (The devtmpfs is the host'"'"'s own: nothing is made in it, only mounted on it.)
mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs "$root/dev/shm"
[ ! -d "$root/dev/mqueue" ] || mount -t mqueue -o nosuid,nodev,noexec mqueue "$root/dev/mqueue"
mount -t tmpfs -o nosuid,nodev,mode=755 tmpfs "$root/run"
mkdir -m 1777 "$root/run/lock"
chmod 1777 "$root/tmp"
hostname "$host"
cd "$root"
mkdir .old-root
pivot_root . .old-root
cd /
umount -l /.old-root
rmdir /.old-root
rc=0
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root USER=root \
  LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 CI=true \
  bash -c "cd /root/lanvoy && $command" </dev/null || rc=$?
exit $rc
'

pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
cores=$("${pin[@]}" nproc)
start=$(date +%s)
{
  echo "== fresh root $root: Debian $suite $variant, commit $sha of $repo"
  echo "== $cores cores${cpus:+ ($cpus)}; started $(date -u '+%F %T') UTC"
} | tee "$log"
# The namespaces end with their PID 1; the root goes unless --keep.
[ $keep = 1 ] || trap 'remove_root "$root" || true' EXIT
# unshare ignores SIGINT and SIGTERM while its child runs: a run that is
# stopped kills it, and with it (--kill-child) the PID 1 of the namespace and
# so everything inside.
"${pin[@]}" unshare --mount --uts --ipc --pid --fork --kill-child --propagation private \
  bash -c "$inner" inner "$root" "$host" "$command" </dev/null 9>&- > >(tee -a "$log") 2>&1 &
child=$!
trap 'kill -KILL $child 2>/dev/null' INT TERM HUP
rc=0
wait $child || rc=$?
while kill -0 $child 2>/dev/null; do
  rc=0
  wait $child || rc=$?
done
trap - INT TERM HUP
end=$(date +%s)
echo "== $command exited $rc after $((end - start)) s on $cores cores; log: $log" | tee -a "$log"
exit "$rc"
}
