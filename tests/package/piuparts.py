#!/usr/bin/env python3
"""Debian's piuparts on each of the packages: installation, purge, upgrade.

    piuparts.py (--deb DEB ... | --debs DIR | --build BUILD_DIR) [--package NAME ...]
                [--cache DIR]

For each package, one piuparts run on a Debian 12 base:

  - install and purge, with --pedantic-purge-test (no file may be left,
    not even in /tmp) and --fail-if-inadequate (adequate's findings, such as
    a missing copyright file or a library that is not found, fail the run);
  - an upgrade to the package from an older copy of the same build: the copy
    is the package with only its Version lowered (V becomes V~pre, which
    dpkg sorts just below V), served to apt from a local repository. The
    package under test is the build itself, byte for byte, in both tests;
    the older copy only supplies the starting point, with the same
    maintainer scripts;
  - for lanvoyd, the settings file in its state directory (put there after
    the first installation, by the scripts in piuparts-lanvoyd/, as no
    service runs) is kept by the upgrade and deleted by the purge.

The dependencies come from the Debian mirror that this machine's apt uses,
read from its sources at run time (through apt's HTTP proxy, if it has
one). The base is a minimal Debian 12 root
that debootstrap makes once and that is kept as a tarball in the cache
directory (default /var/cache/lanvoy-tests), keyed on the release and the
mirror. Exits with 77 (CTest's "skipped") and the reason where root,
piuparts, adequate, debootstrap or the mirror is missing.
"""

import argparse
import fcntl
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import debs as packages  # noqa: E402
import lifecycle  # noqa: E402

SKIP = 77
SUITE = lifecycle.SUITE
# Bump when the way the base is made changes, so that old tarballs are remade.
BASE_RECIPE = 2
# lanvoyd's settings, which its service keeps in its state directory.
SETTINGS = "/var/lib/lanvoy/lanvoy.ini"
# systemd, which lanvoyd depends on for systemd-sysusers (its system group),
# makes these directories with its tmpfiles when it is installed into the
# base, and its purge after the test leaves them: dpkg owns none of them, and
# none is lanvoyd's. Only the directories themselves are let pass: anything
# in them, such as lanvoyd's state in /var/lib/private/lanvoy, still fails.
SYSTEMD_LEFTOVERS = ["/root/.ssh/", "/var/cache/private/", "/var/lib/private/",
                     "/var/lib/systemd/coredump/", "/var/lib/systemd/pstore/", "/var/log/private/"]


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def run(cmd, **kw):
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, **kw)


def apt_proxy():
    """The HTTP proxy this machine's apt goes through, if any."""
    r = run(["apt-config", "shell", "PROXY", "Acquire::http::Proxy"])
    m = re.match(r"PROXY='([^']+)'", r.stdout.strip()) if r.returncode == 0 else None
    return m.group(1) if m and m.group(1) not in ("", "DIRECT", "false") else None


def mirror_reachable(mirror, proxy):
    url = f"{mirror.rstrip('/')}/dists/{SUITE}/Release"
    handlers = [urllib.request.ProxyHandler({"http": proxy})] if proxy else []
    try:
        with urllib.request.build_opener(*handlers).open(url, timeout=20) as r:
            r.read(64)
        return None
    except OSError as e:
        return f"the Debian mirror {mirror} cannot be reached ({e})"


def base_tarball(cache, mirror, proxy):
    """The piuparts base for Debian 12, made with debootstrap if missing."""
    key = hashlib.sha256(f"{BASE_RECIPE} {SUITE} {mirror}".encode()).hexdigest()[:16]
    tarball = os.path.join(cache, f"piuparts-debian12-{key}.tar.gz")
    os.makedirs(cache, mode=0o755, exist_ok=True)
    with open(os.path.join(cache, ".piuparts.lock"), "w") as lock:
        # Two runs at once make the tarball once.
        fcntl.flock(lock, fcntl.LOCK_EX)
        for old in glob.glob(os.path.join(cache, "piuparts-debian12-*.tar.gz")):
            if old != tarball and time.time() - os.stat(old).st_mtime > 7 * 86400:
                os.unlink(old)
        if os.path.isfile(tarball):
            os.utime(tarball)
            return tarball
        print(f"making the piuparts base once from {mirror} ...", flush=True)
        started = time.time()
        tmp = tempfile.mkdtemp(prefix="lanvoy-piuparts-base-", dir="/var/tmp")
        try:
            root = os.path.join(tmp, "root")
            env = dict(os.environ, http_proxy=proxy) if proxy else None
            r = run(["debootstrap", "--variant=minbase", SUITE, root, mirror], env=env)
            if r.returncode != 0:
                raise Skip("debootstrap could not make the base: " + r.stdout.strip()[-400:])
            # apt fetches no translated descriptions: a tenth of the index
            # that each run fetches anew.
            with open(os.path.join(root, "etc/apt/apt.conf.d/90lanvoy-no-translations"),
                      "w") as f:
                f.write('Acquire::Languages "none";\n')
            run(["chroot", root, "apt-get", "clean"])
            part = tarball + f".tmp-{os.getpid()}"
            r = run(["tar", "-C", root, "-czf", part, "."])
            if r.returncode != 0:
                raise Failure("tar could not pack the base: " + r.stdout[-400:])
            os.rename(part, tarball)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        print(f"base made in {time.time() - started:.0f} s: {tarball}", flush=True)
        return tarball


def older_copy(deb, repo):
    """The package with its Version lowered to V~pre, in an apt repository
    of its own (a flat one: Packages at its root)."""
    unpacked = os.path.join(repo, "unpacked")
    r = run(["dpkg-deb", "-R", deb, unpacked])
    if r.returncode != 0:
        raise Failure(f"dpkg-deb -R {deb}: {r.stdout}")
    control = os.path.join(unpacked, "DEBIAN", "control")
    with open(control) as f:
        lines = f.read().splitlines()
    version = None
    for i, line in enumerate(lines):
        if line.startswith("Version: "):
            version = line.split(": ", 1)[1].strip()
            lines[i] = f"Version: {version}~pre"
    if version is None:
        raise Failure(f"{deb} has no Version")
    with open(control, "w") as f:
        f.write("\n".join(lines) + "\n")
    name = run(["dpkg-deb", "-f", deb, "Package"]).stdout.strip()
    old = os.path.join(repo, f"{name}_{version}~pre.deb")
    r = run(["dpkg-deb", "--root-owner-group", "-b", unpacked, old])
    if r.returncode != 0:
        raise Failure(f"dpkg-deb -b: {r.stdout}")
    shutil.rmtree(unpacked)
    r = subprocess.run(["dpkg-scanpackages", "--multiversion", "."], cwd=repo,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if r.returncode != 0:
        raise Failure("dpkg-scanpackages failed")
    with open(os.path.join(repo, "Packages"), "w") as f:
        f.write(r.stdout)
    return name, version


def piuparts(deb, tarball, mirror, proxy, work):
    """One piuparts run: install/purge and the upgrade from the older copy."""
    repo = os.path.join(work, "repo")
    os.makedirs(repo)
    os.chmod(work, 0o755)
    os.chmod(repo, 0o755)
    name, version = older_copy(deb, repo)
    log = os.path.join(work, "piuparts.log")
    # Debian's main component only: the packages and their dependencies are
    # all in it, and apt fetches a quarter less.
    cmd = ["piuparts", "--distribution", SUITE, "--mirror", f"{mirror} main", "--basetgz", tarball,
           "--no-check-valid-until", "--pedantic-purge-test", "--fail-if-inadequate",
           "--bindmount", repo, "--extra-repo", f"deb [trusted=yes] file://{repo} ./",
           "--log-file", log]
    if proxy:
        cmd += ["--proxy", proxy]
    for path in SYSTEMD_LEFTOVERS:
        cmd += ["--ignore", path]
    scripts = os.path.join(HERE, f"piuparts-{name}")
    if os.path.isdir(scripts):
        cmd += ["--scriptsdir", scripts]
    cmd.append(deb)
    started = time.time()
    r = run(cmd, timeout=1200)
    took = time.time() - started
    out = r.stdout
    if r.returncode != 0 or "PASS: All tests." not in out:
        # piuparts' own verdicts, each with the lines it quotes, then the end.
        lines = [line for line in out.splitlines() if " DEBUG: " not in line]
        keep = set(range(max(0, len(lines) - 15), len(lines)))
        for i, line in enumerate(lines):
            if " ERROR: " in line:
                keep.update(range(i, min(i + 8, len(lines))))
        shown = "\n".join(lines[i] for i in sorted(keep))
        raise Failure(f"piuparts failed on {os.path.basename(deb)} ({took:.0f} s):\n{shown}")
    # piuparts skips the upgrade test, and still passes, where apt does not
    # know the package: make sure that it ran, from the older copy.
    phases = ["PASS: Installation and purging test.",
              "PASS: Installation, upgrade and purging tests.",
              f"Unpacking {name} ({version}) over ({version}~pre)"]
    if name == "lanvoyd":
        phases.append(f"the upgrade kept {SETTINGS}")
    for phase in phases:
        if phase not in out:
            raise Failure(f"piuparts on {name}: no '{phase}' in its log")
    print(f"ok: piuparts on {name} {version}: install, pedantic purge, adequate, "
          f"upgrade from {version}~pre ({took:.0f} s)", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    packages.add_arguments(ap)
    ap.add_argument("--package", action="append", default=[],
                    help="the package to test (lanvoyd, lanvoy; default: both)")
    ap.add_argument("--cache", default="/var/cache/lanvoy-tests",
                    help="where the base tarball is kept between runs")
    args = ap.parse_args()

    if os.geteuid() != 0:
        print("skipped: piuparts needs root")
        return SKIP
    for tool, package in (("piuparts", "piuparts"), ("adequate", "adequate"),
                          ("debootstrap", "debootstrap"),
                          ("dpkg-scanpackages", "dpkg-dev")):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed (package {package})")
            return SKIP

    started = time.time()
    work = tempfile.mkdtemp(prefix="lanvoy-piuparts-", dir="/var/tmp")
    try:
        try:
            debs = list(packages.packages(args, args.package or ["lanvoyd", "lanvoy"],
                                          work).values())
        except packages.Missing as e:
            if e.skip:
                raise Skip(str(e))
            raise Failure(str(e))
        mirror = lifecycle.debian_mirror()
        proxy = apt_proxy()
        reason = mirror_reachable(mirror, proxy)
        if reason:
            raise Skip(reason)
        tarball = base_tarball(args.cache, mirror, proxy)
        for i, deb in enumerate(debs):
            piuparts(deb, tarball, mirror, proxy, os.path.join(work, f"run{i}"))
        print(f"piuparts passed for {len(debs)} package(s) in {time.time() - started:.0f} s")
        return 0
    except Skip as e:
        print(f"skipped: {e}")
        return SKIP
    except (Failure, subprocess.TimeoutExpired) as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
