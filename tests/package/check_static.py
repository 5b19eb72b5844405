#!/usr/bin/env python3
"""The static downloads for routers, as scripts/build-static.sh makes them.

    check_static.py --source SOURCE_DIR --work WORK_DIR --version VERSION

Runs scripts/build-static.sh twice: from SOURCE_DIR into WORK_DIR/a, then
from a second copy of the same tree (WORK_DIR/source-b: another path, fresh
file times) into WORK_DIR/b, with another umask and time zone, as a build on
another machine would differ. Then checks:

  - each output holds exactly the four tarballs and SHA256SUMS, whose lines
    are the tarballs' true sums, and both SHA256SUMS are byte-identical (a
    difference is narrowed down to the members that differ);
  - each tarball is gzip without a stored name or time, and holds one folder
    lanvoyd-VERSION-linux-ARCH/ with exactly the program, its man page,
    LICENSE, README.txt and the two init scripts: owner 0:0, every time the
    same, the program and the scripts 0755, the texts 0644;
  - each lanvoyd, read from its ELF header: the architecture's class,
    byte order and machine (armhf: the hard-float EABI 5; mipsel: o32,
    MIPS32 release 2), statically linked (no program interpreter, no dynamic
    section), stripped (no symbol table), at most 1.5 MB (1,500,000 bytes);
    and it answers --version with its version (under qemu-user for the
    foreign ones);
  - both init scripts pass busybox's `sh -n`, each starts with the right
    line, and README.txt names the settings file that they pass;
  - the x86_64 program, run here as root in namespaces of its own whose
    /etc/nsswitch.conf names systemd's module for users and groups (as
    Debian's does where libnss-systemd is installed), starts, answers
    SIGUSR1 with its counts and ends on SIGTERM with status 0: a static
    glibc program that loads such a module crashes.

Running the init scripts under busybox is the router test bed's.
"""

import argparse
import gzip
import hashlib
import os
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile
import time

MAX_BYTES = 1_500_000

# ARCH: (EI_CLASS, e_machine, qemu-user, what e_flags must hold as (mask, value))
ARCHES = {
    "x86_64": (2, 62, None, []),
    "aarch64": (2, 183, "qemu-aarch64-static", []),
    # EABI version 5, hard float
    "armhf": (1, 40, "qemu-arm-static", [(0xFF000000, 0x05000000), (0x00000400, 0x00000400)]),
    # o32 (and not n32's ABI2), MIPS32 release 2
    "mipsel": (1, 8, "qemu-mipsel-static",
               [(0x0000F000, 0x00001000), (0x00000020, 0), (0xF0000000, 0x70000000)]),
}
TEXTS = ("LICENSE", "README.txt", "lanvoyd.8")
PROGRAMS = ("lanvoyd", "lanvoyd.init", "lanvoyd.procd")
FIRST_LINES = {"lanvoyd.init": "#!/bin/sh", "lanvoyd.procd": "#!/bin/sh /etc/rc.common"}


def tarball(version, arch):
    return f"lanvoyd-{version}-linux-{arch}.tar.gz"


def run(cmd, **kw):
    print("$", " ".join(cmd), flush=True)
    subprocess.run(cmd, check=True, **kw)


def is_git(source):
    return subprocess.run(["git", "-C", source, "rev-parse", "--is-inside-work-tree"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def commit_time(source):
    """The time that build-static.sh gives every file: the last commit's, or
    debian/changelog's last entry's where there is no git."""
    if is_git(source):
        cmd = ["git", "-C", source, "log", "-1", "--format=%ct"]
    else:
        cmd = ["dpkg-parsechangelog", "-l", os.path.join(source, "debian/changelog"),
               "-STimestamp"]
    return int(subprocess.check_output(cmd, text=True).strip())


def copy_tree(source, dest):
    """The tree as a second checkout would hold it: the files git tracks and
    new ones it does not ignore, with the commit's history (the build takes
    its time stamp from there), or every file where there is no git."""
    if is_git(source):
        run(["git", "clone", "-q", "--shared", "--no-checkout", source, dest])
        run(["git", "-C", dest, "checkout", "-q", "--detach",
             subprocess.check_output(["git", "-C", source, "rev-parse", "HEAD"], text=True).strip()])
        files = subprocess.check_output(
            ["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"])
        # The work tree's own state, changes not yet committed included.
        pack = subprocess.Popen(["tar", "-C", source, "--null", "-T", "-", "--ignore-failed-read",
                                 "-cf", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        unpack = subprocess.Popen(["tar", "-C", dest, "-xf", "-"], stdin=pack.stdout)
        pack.stdin.write(files)
        pack.stdin.close()
        pack.stdout.close()
        if unpack.wait() != 0 or pack.wait() != 0:
            raise SystemExit("copying the tree failed")
    else:
        shutil.copytree(source, dest, symlinks=True,
                        ignore=shutil.ignore_patterns(".git", "build", "build-*"))
    # Fresh file times, as a fresh clone has.
    for root, dirs, files in os.walk(dest):
        for name in dirs + files:
            os.utime(os.path.join(root, name), follow_symlinks=False)


def elf_problems(data, arch):
    """What is wrong with the program's ELF headers for ARCH."""
    want_class, want_machine, _, want_flags = ARCHES[arch]
    if data[:4] != b"\x7fELF":
        return ["not an ELF file"]
    problems = []
    ei_class, ei_data = data[4], data[5]
    if ei_class != want_class:
        problems.append(f"EI_CLASS {ei_class}, not {want_class}")
        return problems
    if ei_data != 1:
        problems.append(f"EI_DATA {ei_data}, not little-endian")
        return problems
    if ei_class == 2:
        e_type, e_machine, _, _, e_phoff, e_shoff, e_flags, _, e_phentsize, e_phnum, \
            e_shentsize, e_shnum, _ = struct.unpack_from("<HHIQQQIHHHHHH", data, 16)
    else:
        e_type, e_machine, _, _, e_phoff, e_shoff, e_flags, _, e_phentsize, e_phnum, \
            e_shentsize, e_shnum, _ = struct.unpack_from("<HHIIIIIHHHHHH", data, 16)
    if e_machine != want_machine:
        problems.append(f"e_machine {e_machine}, not {want_machine}")
    # A static program is ET_EXEC; ET_DYN would be a static PIE, which
    # Debian 12's C library offers for only two of the four.
    if e_type != 2:
        problems.append(f"e_type {e_type}, not ET_EXEC")
    for mask, value in want_flags:
        if e_flags & mask != value:
            problems.append(f"e_flags {e_flags:#010x}: {e_flags & mask:#x} under {mask:#x}, "
                            f"not {value:#x}")
    for i in range(e_phnum):
        p_type = struct.unpack_from("<I", data, e_phoff + i * e_phentsize)[0]
        if p_type == 3:
            problems.append("has a program interpreter (PT_INTERP): not static")
        elif p_type == 2:
            problems.append("has a dynamic section (PT_DYNAMIC): not static")
    for i in range(e_shnum):
        sh_type = struct.unpack_from("<I", data, e_shoff + i * e_shentsize + 4)[0]
        if sh_type == 2:
            problems.append("has a symbol table (SHT_SYMTAB): not stripped")
    return problems


def check_tarball(path, version, arch, epoch, sizes):
    """What is wrong with one tarball; its program's size goes into sizes."""
    problems = []
    with open(path, "rb") as f:
        head = f.read(10)
    # RFC 1952: FLG at 3 (FNAME is 0x08), MTIME at 4..7.
    if head[:2] != b"\x1f\x8b" or head[3] & 0x08 or head[4:8] != b"\0\0\0\0":
        problems.append(f"gzip header {head.hex()}: a name or time is stored (gzip -n)")
    top = f"lanvoyd-{version}-linux-{arch}"
    want = {top: (tarfile.DIRTYPE, 0o755)}
    want.update({f"{top}/{n}": (tarfile.REGTYPE, 0o644) for n in TEXTS})
    want.update({f"{top}/{n}": (tarfile.REGTYPE, 0o755) for n in PROGRAMS})
    with tarfile.open(path, "r:gz") as tar:
        members = tar.getmembers()
        names = [m.name for m in members]
        if names != sorted(names):
            problems.append(f"members not sorted by name: {names}")
        if sorted(names) != sorted(want):
            problems.append(f"members {sorted(names)}, not {sorted(want)}")
        for m in members:
            if m.name not in want:
                continue
            kind, mode = want[m.name]
            if m.type != kind or m.mode != mode:
                problems.append(f"{m.name}: type {m.type!r} mode {m.mode:o}, "
                                f"not {kind!r} {mode:o}")
            if (m.uid, m.gid, m.uname, m.gname) != (0, 0, "", ""):
                problems.append(f"{m.name}: owner {m.uid}:{m.gid} ({m.uname}:{m.gname}), "
                                "not 0:0 by number")
            if m.mtime != epoch:
                problems.append(f"{m.name}: time {m.mtime}, not the commit's {epoch}")
        if problems:
            return problems
        data = tar.extractfile(f"{top}/lanvoyd").read()
        sizes[arch] = len(data)
        if len(data) > MAX_BYTES:
            problems.append(f"lanvoyd is {len(data)} bytes, more than {MAX_BYTES}")
        problems += [f"lanvoyd: {p}" for p in elf_problems(data, arch)]
    return problems


def check_unpacked(directory, version, arch):
    """The program and the scripts, unpacked, as they run."""
    problems = []
    top = os.path.join(directory, f"lanvoyd-{version}-linux-{arch}")
    qemu = ARCHES[arch][2]
    cmd = ([qemu] if qemu else []) + [os.path.join(top, "lanvoyd"), "--version"]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=60)
    if r.returncode != 0 or version not in r.stdout.split():
        problems.append(f"{' '.join(cmd)}: exit {r.returncode}, {r.stdout.strip()!r}")
    for script, first in FIRST_LINES.items():
        path = os.path.join(top, script)
        with open(path, encoding="utf-8") as f:
            line = f.readline().rstrip("\n")
        if line != first:
            problems.append(f"{script} begins with {line!r}, not {first!r}")
        r = subprocess.run(["busybox", "sh", "-n", path], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            problems.append(f"busybox sh -n {script}: {r.stdout.strip()}")
    with open(os.path.join(top, "README.txt"), encoding="utf-8") as f:
        readme = f.read()
    for script in FIRST_LINES:
        with open(os.path.join(top, script), encoding="utf-8") as f:
            config = [l.split("=", 1)[1].strip("}\"' \n") for l in f
                      if "LANVOYD_CONFIG:=" in l or l.startswith("LANVOYD_CONFIG=")]
        if len(config) != 1 or f"--config {config[0]}" not in readme:
            problems.append(f"README.txt does not name {script}'s settings file {config}")
    return problems


NSSWITCH = "passwd: files systemd\ngroup: files systemd\nhosts: files dns\n"
READY = "已就绪...,等待服务端中转请求!"
COUNTS = "客户包:"


def start_problems(program):
    """What goes wrong when the program starts where nsswitch.conf names a
    module that is a shared library; None where this cannot be tried."""
    if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("ip") is None:
        return None
    with tempfile.TemporaryDirectory(prefix="lanvoy-static-nss-") as d:
        os.chmod(d, 0o700)
        conf = os.path.join(d, "nsswitch.conf")
        with open(conf, "w", encoding="ascii") as f:
            f.write(NSSWITCH)
        ini = os.path.join(d, "lanvoy.ini")
        with open(ini, "w", encoding="ascii") as f:
            f.write("[Config]\nSiteServerIP=198.19.0.10\n")
        out = open(os.path.join(d, "out"), "wb")
        proc = subprocess.Popen(
            ["unshare", "-m", "-n", "sh", "-c",
             'mount --bind "$0" /etc/nsswitch.conf && ip link set lo up && exec "$@"',
             conf, program, "--config", ini],
            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            env=dict(os.environ, XDG_RUNTIME_DIR=d, LC_ALL="C.UTF-8"))

        def wait_for(text, seconds):
            deadline = time.time() + seconds
            while time.time() < deadline and proc.poll() is None:
                with open(out.name, "rb") as f:
                    if text in f.read().decode("utf-8", "replace"):
                        return True
                time.sleep(0.05)
            with open(out.name, "rb") as f:
                return text in f.read().decode("utf-8", "replace")

        problems = []
        try:
            if not wait_for(READY, 10):
                problems.append("it did not get ready")
            else:
                proc.send_signal(signal.SIGUSR1)
                if not wait_for(COUNTS, 5):
                    problems.append("SIGUSR1 gave no counts")
            if proc.poll() is None:
                proc.terminate()
            code = proc.wait(10)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            out.close()
        if code != 0:
            problems.append(f"exit status {code}")
        if problems:
            with open(out.name, "rb") as f:
                problems.append("its output: " + f.read().decode("utf-8", "replace").strip())
        return problems


def differing_members(a, b):
    """The names of the members whose bytes or headers differ."""
    out = []
    with tarfile.open(a, "r:gz") as ta, tarfile.open(b, "r:gz") as tb:
        ma = {m.name: m for m in ta.getmembers()}
        mb = {m.name: m for m in tb.getmembers()}
        for name in sorted(set(ma) | set(mb)):
            if name not in ma or name not in mb:
                out.append(f"{name}: only in one")
                continue
            x, y = ma[name], mb[name]
            if x.get_info() != y.get_info():
                out.append(f"{name}: headers differ")
            elif x.isfile() and ta.extractfile(x).read() != tb.extractfile(y).read():
                out.append(f"{name}: contents differ")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--version", required=True)
    args = ap.parse_args()
    source = os.path.abspath(args.source)
    work = os.path.abspath(args.work)
    for tool in ["busybox"] + [a[2] for a in ARCHES.values() if a[2]]:
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (scripts/install-deps.sh installs it)")
            return 1
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    first, second = os.path.join(work, "a"), os.path.join(work, "b")
    source_b = os.path.join(work, "source-b")

    # Both take their time stamp from the tree, as a build by hand does.
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    run([os.path.join(source, "scripts/build-static.sh"), first], env=env)
    copy_tree(source, source_b)
    run(["sh", "-c", 'umask 002 && exec "$@"', "sh",
         os.path.join(source_b, "scripts/build-static.sh"), second],
        env=dict(env, TZ="Pacific/Kiritimati"))

    failures = []
    names = sorted(tarball(args.version, a) for a in ARCHES)
    for out in (first, second):
        listed = sorted(os.listdir(out))
        if listed != sorted(names + ["SHA256SUMS"]):
            failures.append(f"{out} holds {listed}, not the four tarballs and SHA256SUMS")
            continue
        with open(os.path.join(out, "SHA256SUMS"), encoding="ascii") as f:
            sums = sorted(line.split() for line in f)
        true = sorted([hashlib.sha256(open(os.path.join(out, n), "rb").read()).hexdigest(), n]
                      for n in names)
        if sums != true:
            failures.append(f"{out}/SHA256SUMS lists {sums}, not {true}")
    if failures:
        print("\n".join(failures))
        return 1

    with open(os.path.join(first, "SHA256SUMS"), "rb") as f:
        sums_a = f.read()
    with open(os.path.join(second, "SHA256SUMS"), "rb") as f:
        sums_b = f.read()
    if sums_a != sums_b:
        failures.append("the two builds differ:")
        for n in names:
            diff = differing_members(os.path.join(first, n), os.path.join(second, n))
            failures += [f"  {n}: {d}" for d in diff]

    epoch = commit_time(source)
    sizes = {}
    unpacked = os.path.join(work, "unpacked")
    os.makedirs(unpacked)
    for arch in ARCHES:
        path = os.path.join(first, tarball(args.version, arch))
        problems = check_tarball(path, args.version, arch, epoch, sizes)
        if not problems:
            with tarfile.open(path, "r:gz") as tar:
                tar.extractall(unpacked)
            problems = check_unpacked(unpacked, args.version, arch)
        failures += [f"{arch}: {p}" for p in problems]

    program = os.path.join(unpacked, f"lanvoyd-{args.version}-linux-x86_64", "lanvoyd")
    if os.path.exists(program):
        problems = start_problems(program)
        if problems is None:
            print("not run without root: the start where nsswitch.conf names a module")
        else:
            failures += [f"x86_64, nsswitch.conf naming systemd: {p}" for p in problems]

    for arch, size in sizes.items():
        print(f"lanvoyd for {arch}: {size} bytes")
    if failures:
        print("\n".join(failures))
        return 1
    print("identical across two build directories:\n" + sums_a.decode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
