#!/usr/bin/env python3
"""A router's userland in a folder: what the static lanvoyd of one
architecture is tested in, as it will run on a small router.

The folder holds Debian's busybox-static of that architecture (fetched by
scripts/install-deps.sh into /var/cache/lanvoy-busybox, or
$LANVOY_BUSYBOX_CACHE), its applets as links, the static program as
/lanvoyd, and the few files such a box has: /etc/hosts, a minimal
/etc/passwd and /etc/group, /tmp, /var/run, /dev with null, zero and urandom, and /proc
(mounted for each program). Nothing of the build host's is in it: no C library, no gconv modules,
no locales, no name service modules, no shell but busybox's.

A program of a foreign architecture runs there through qemu-user, which the
kernel starts for it by binfmt_misc; the registration must carry the F flag
(the emulator opened when it was registered), since the folder holds no
emulator. usable() says why it cannot run here, if it cannot.

Programs are started in the folder by the command line that wrapper()
gives: `unshare` with a mount namespace of its own, /proc mounted in it, and
the folder as its root. No shell stands between: a signal sent to the
process at once reaches the program however early, with the signal mask it
was started with. The proc mount goes with the namespace when its last
process ends, so a killed test leaves no mount behind. folder() makes a
folder inside that has the same path on the host (a link to it), so that a
test names a file by one path both ways.

    busybox_root.py --check ARCH [PROGRAM]

makes a folder, runs busybox (and PROGRAM --version) in it and says what it
found.
"""

import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

CACHE = os.environ.get("LANVOY_BUSYBOX_CACHE", "/var/cache/lanvoy-busybox")
BINFMT = "/proc/sys/fs/binfmt_misc"

# arch: (Debian's name, ELF e_machine, ELF class (1: 32-bit, 2: 64-bit),
# binfmt_misc entry of qemu-user-static, None where it runs natively)
ARCHES = {
    "x86_64": ("amd64", 62, 2, None),
    "aarch64": ("arm64", 183, 2, "qemu-aarch64"),
    "armhf": ("armhf", 40, 1, "qemu-arm"),
    "mipsel": ("mipsel", 8, 1, "qemu-mipsel"),
}
PROGRAM = "/lanvoyd"
# name: (major, minor) of the character devices a program may open
DEVICES = {"null": (1, 3), "zero": (1, 5), "urandom": (1, 9)}
HOSTS = "127.0.0.1 localhost\n"
PASSWD = "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/var:/bin/false\n"
GROUP = "root:x:0:\nnogroup:x:65534:\n"

_applets = {}


def busybox(arch):
    return os.path.join(CACHE, ARCHES[arch][0], "bin", "busybox")


def elf_kind(path):
    """(e_machine, ELF class, static) of an ELF file (little-endian, as all
    four architectures are), or None when it is no such file."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            if len(head) < 52 or head[:4] != b"\x7fELF" or head[5] != 1:
                return None
            elf_class = head[4]
            machine = struct.unpack_from("<H", head, 18)[0]
            if elf_class == 2:
                phoff, = struct.unpack_from("<Q", head, 32)
                phentsize, phnum = struct.unpack_from("<HH", head, 54)
            else:
                phoff, = struct.unpack_from("<I", head, 28)
                phentsize, phnum = struct.unpack_from("<HH", head, 42)
            interp = False
            for i in range(phnum):
                f.seek(phoff + i * phentsize)
                p_type, = struct.unpack("<I", f.read(4))
                interp = interp or p_type == 3  # PT_INTERP: a dynamic loader
            return machine, elf_class, not interp
    except OSError:
        return None


def check_program(arch, program):
    """None when the program is a static one of the architecture, else what
    it is not."""
    _, machine, elf_class, _ = ARCHES[arch]
    kind = elf_kind(program)
    if kind is None:
        return f"{program} is no ELF program"
    if kind[:2] != (machine, elf_class):
        return f"{program} is not a program for {arch} (ELF machine {kind[0]}, class {kind[1]})"
    if not kind[2]:
        return f"{program} is not linked statically"
    return None


def usable(arch):
    """None when programs of the architecture can run in a folder here, else
    the reason they cannot."""
    if os.geteuid() != 0:
        return "a router's folder needs root (chroot, mounts)"
    if not os.access(busybox(arch), os.X_OK):
        return (f"no busybox-static for {arch} in {CACHE}: scripts/install-deps.sh "
                "fetches it (as root)")
    entry = ARCHES[arch][3]
    if entry is None:
        return None
    if not os.path.exists(os.path.join(BINFMT, "status")):
        return (f"binfmt_misc is not mounted at {BINFMT}, so no {arch} program runs here "
                "(scripts/install-deps.sh mounts it and registers qemu-user-static)")
    try:
        with open(os.path.join(BINFMT, entry)) as f:
            text = f.read().split("\n")
    except OSError:
        return (f"qemu-user for {arch} is not registered with binfmt_misc ({BINFMT}/{entry}): "
                f"update-binfmts --enable {entry}")
    if text[0] != "enabled":
        return f"binfmt_misc's {entry} is disabled: update-binfmts --enable {entry}"
    flags = next((l.split(":", 1)[1].strip() for l in text if l.startswith("flags:")), "")
    if "F" not in flags:
        return (f"binfmt_misc's {entry} lacks the F flag, so its emulator cannot be found "
                "inside a folder (qemu-user-static registers with it)")
    return None


class Root:
    """One folder for one test, removed by close()."""

    def __init__(self, arch, program=None, hosts=HOSTS):
        self.arch = arch
        self.path = tempfile.mkdtemp(prefix=f"lanvoy-root-{arch}-")
        self.links = []
        try:
            self._make(program, hosts)
        except BaseException:
            self.close()
            raise

    def _make(self, program, hosts):
        join = os.path.join
        for folder in ("bin", "etc", "tmp", "var/run", "proc", "dev", "root"):
            os.makedirs(join(self.path, folder))
        os.chmod(join(self.path, "tmp"), 0o1777)
        os.chmod(self.path, 0o755)
        shutil.copy(busybox(self.arch), join(self.path, "bin", "busybox"))
        for applet in self.applets():
            link = join(self.path, "bin", applet)
            if not os.path.lexists(link):
                os.symlink("busybox", link)
        for device, (major, minor) in DEVICES.items():
            os.mknod(join(self.path, "dev", device), stat.S_IFCHR | 0o666,
                     os.makedev(major, minor))
            os.chmod(join(self.path, "dev", device), 0o666)
        self.write("etc/hosts", hosts)
        self.write("etc/passwd", PASSWD)
        self.write("etc/group", GROUP)
        if program:
            shutil.copy(program, join(self.path, PROGRAM.lstrip("/")))
            os.chmod(join(self.path, PROGRAM.lstrip("/")), 0o755)

    def applets(self):
        """The names busybox answers to, read once per architecture from the
        program itself; all of them are linked in /bin (those a full system
        keeps in /sbin too), which is on every PATH."""
        if self.arch not in _applets:
            done = subprocess.run(["chroot", self.path, "/bin/busybox", "--list"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  timeout=30)
            if done.returncode != 0:
                raise RuntimeError(f"busybox for {self.arch} does not run in its folder: "
                                   f"{done.stderr.strip()}")
            _applets[self.arch] = [a for a in done.stdout.split() if "/" not in a]
        return _applets[self.arch]

    def host_path(self, path):
        """Where a path of the folder's own lies on the host."""
        return os.path.join(self.path, path.lstrip("/"))

    def write(self, path, text, mode=0o644):
        """Writes a file of the folder in place (a running program sees the
        change, as with /etc/hosts)."""
        full = self.host_path(path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        os.chmod(full, mode)

    def folder(self, prefix):
        """A new folder in the folder's /tmp, at the same path on the host
        (a link there to it); its cleanup() removes both."""
        inside = tempfile.mkdtemp(prefix=prefix, dir=self.host_path("/tmp"))
        name = "/tmp/" + os.path.basename(inside)
        os.symlink(inside, name)
        self.links.append(name)
        root = self

        class Folder:
            def __init__(self):
                self.name = name

            def cleanup(self):
                if name in root.links:
                    root.links.remove(name)
                    os.unlink(name)
                    shutil.rmtree(inside, ignore_errors=True)
        return Folder()

    def wrapper(self):
        """The command line to put before a command of the folder's own (its
        path as seen inside) to run it there."""
        return ["unshare", "--mount", "--propagation", "private", "--mount-proc=/proc",
                "--root", self.path]

    def close(self):
        for link in self.links:
            os.unlink(link)
        self.links = []
        if self.path and os.path.isdir(self.path):
            # Nothing is mounted in it outside the programs' namespaces, but
            # a folder that some mistake mounted onto is left, not emptied.
            with open("/proc/self/mountinfo") as f:
                points = [l.split()[4] for l in f]
            if any(p == self.path or p.startswith(self.path + "/") for p in points):
                raise RuntimeError(f"something is mounted under {self.path}")
            shutil.rmtree(self.path)
        self.path = None


def main(argv):
    if len(argv) < 3 or argv[1] != "--check" or argv[2] not in ARCHES:
        print(__doc__)
        return 2
    arch = argv[2]
    program = argv[3] if len(argv) > 3 else None
    reason = usable(arch) or (program and check_program(arch, program))
    if reason:
        print(f"cannot: {reason}")
        return 77
    root = Root(arch, program)
    try:
        cmd = root.wrapper() + ["/bin/sh", "-c", "uname -m; ls /; cat /etc/hosts"]
        if program:
            cmd[-1] += f"; {PROGRAM} --version"
        done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=60)
        print(done.stdout, end="")
        return done.returncode
    finally:
        root.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
