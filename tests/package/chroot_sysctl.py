#!/usr/bin/env python3
"""Installing lanvoyd into a chroot leaves the running kernel alone.

    chroot_sysctl.py (--deb LANVOYD_DEB | --debs DIR | --build BUILD_DIR) [--cache DIR]

An image being built, or a build chroot, has systemd's files but no running
systemd. The package's postinst raises net.core.rmem_max only on a system
that systemd runs; in such a chroot it must leave the host's kernel value as
it is, on a first installation and on an upgrade.

The kernel's value cannot be watched safely: a fault would change the host.
Instead a private mount namespace binds a temporary file holding 212992 over
/proc/sys/net/core/rmem_max, the chroot sees /proc through a recursive bind
(so it sees the fake file too), and the file must still hold 212992 after
`dpkg -i` of the package (a first installation) and after `dpkg -i` of it
again (an upgrade from the same version), each step from 212992. Before that, a write from inside
the chroot must land in the fake file, so that a postinst that wrote the
value would be seen.

The chroot is an overlay of the Debian 12 root that lifecycle.py makes and
caches (systemd, and lanvoyd's dependencies, so dpkg -i needs no network
after its first run); its /run is an empty tmpfs, as in a build chroot.
Needs root; exits 77 (CTest's "skipped") with the reason where it cannot run.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debs as packages  # noqa: E402
import lifecycle  # noqa: E402

SKIP = 77
FAKE = "212992"
RMEM_PATH = "/proc/sys/net/core/rmem_max"

# Runs in a private mount namespace (unshare --mount --propagation private):
# every mount here ends with it. Prints the fake file's value after each step.
SCRIPT = r"""
set -eu
fake=$1 lower=$2 work=$3 deb=$4
mount --bind "$fake" /proc/sys/net/core/rmem_max
[ "$(stat -c %d:%i /proc/sys/net/core/rmem_max)" = "$(stat -c %d:%i "$fake")" ] || {
  echo "SETUP: the fake file is not bound over rmem_max"; exit 3; }
root=$work/root
mkdir -p "$root" "$work/upper" "$work/scratch"
mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/scratch" "$root"
mount -t tmpfs tmpfs "$root/run"
mount --rbind /proc "$root/proc"
mount --rbind /dev "$root/dev"
cp "$deb" "$root/tmp/lanvoyd.deb"
# The chroot sees the fake file, and a write from it lands there.
[ "$(chroot "$root" cat /proc/sys/net/core/rmem_max)" = __FAKE__ ] || {
  echo "SETUP: the chroot does not see the fake file"; exit 3; }
chroot "$root" sh -c 'echo 212993 > /proc/sys/net/core/rmem_max'
[ "$(cat "$fake")" = 212993 ] || {
  echo "SETUP: a write from the chroot missed the fake file"; exit 3; }
for step in install upgrade; do
  echo __FAKE__ > "$fake"
  chroot "$root" env -u DPKG_ROOT dpkg -i /tmp/lanvoyd.deb >"$work/dpkg-$step.log" 2>&1 || {
    echo "dpkg -i ($step) failed:"; cat "$work/dpkg-$step.log"; exit 4; }
  echo "after $step: $(cat "$fake")"
done
chroot "$root" dpkg --purge lanvoyd >/dev/null 2>&1 || true
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    packages.add_arguments(ap)
    ap.add_argument("--cache", default="/var/cache/lanvoy-tests",
                    help="where the Debian root is kept between runs")
    args = ap.parse_args()

    if os.geteuid() != 0:
        print("skipped: a mount namespace and chroot need root")
        return SKIP
    for tool in ("unshare", "chroot", "dpkg-deb", "mount"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return SKIP
    if not os.path.isfile(RMEM_PATH):
        print(f"skipped: this kernel has no {RMEM_PATH}")
        return SKIP

    work = tempfile.mkdtemp(prefix="lanvoy-chroot-sysctl-", dir="/var/tmp")
    try:
        try:
            deb = packages.packages(args, ["lanvoyd"], work).get("lanvoyd")
        except packages.Missing as e:
            print(f"{'skipped' if e.skip else 'FAILED'}: {e}")
            return SKIP if e.skip else 1
        if deb is None:
            print("FAILED: no lanvoyd package given")
            return 1
        root = lifecycle.cached_root(args.cache, lifecycle.depends_of(deb))
        for must in ("usr/lib/systemd/systemd-sysctl", "usr/bin/deb-systemd-helper"):
            if not os.path.exists(os.path.join(root, must)):
                print(f"FAILED: the root {root} lacks /{must}")
                return 1
        fake = os.path.join(work, "rmem_max")
        with open(fake, "w") as f:
            f.write(FAKE + "\n")
        host_before = open(RMEM_PATH).read().strip()
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                            SCRIPT.replace("__FAKE__", FAKE), "sh", fake, root,
                            os.path.join(work, "ns"), deb],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=300)
        print(r.stdout, end="")
        host_after = open(RMEM_PATH).read().strip()
        if host_after != host_before:
            print(f"FAILED: the host's rmem_max changed from {host_before} to {host_after}")
            return 1
        if r.returncode != 0:
            print(f"FAILED: the chroot steps ended with {r.returncode}")
            return 1
        steps = [line for line in r.stdout.splitlines() if line.startswith("after ")]
        bad = [s for s in steps if s.split(": ")[1] != FAKE]
        if len(steps) != 2 or bad:
            print("FAILED: the package's scripts wrote the running kernel's "
                  f"net.core.rmem_max from a chroot: {'; '.join(bad or steps)}")
            return 1
        print(f"ok: {FAKE} kept through installation and upgrade in a chroot without systemd")
        return 0
    except lifecycle.Skip as e:
        print(f"skipped: {e}")
        return SKIP
    except lifecycle.Failure as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
