"""A podman of the test's own, for running Lanvoy's image in the test bed.

Its storage (images, containers, pods, volumes) lies under a temporary
folder of this process (--root, --runroot, the vfs driver), so a test never
sees or touches the host's images nor another test's, and close() removes
everything it made by removing that folder. Its settings are a
containers.conf of its own (CONTAINERS_CONF): runc, since Debian 12's
default crun fails here, and ulimits that a process inside a container may
set; the host's /etc/containers is only read.

    with podman_bed.Podman("lanvoy-6.1.2.8-oci.tar") as pm:
        pm.run(["--rm", "--network", f"ns:/run/netns/{ns}", pm.image])

The image archive is loaded once per Podman; names of containers and pods,
and the folder, carry this process's pid, so tests that run side by side
never clash, and what a run killed outright left is removed by the next.
"""

import os
import shutil
import subprocess
import tempfile

# No network for a container that names none: podman's default bridge
# would be made in the host's own namespace. Where podman would otherwise
# write outside its storage (network definitions), the folder of its own;
# no events log. (runc keeps a
# container's state in /run/runc while it exists, as it does for every
# podman; the clean-up removes it with the container.)
CONTAINERS_CONF = """[containers]
default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]
netns = "none"

[engine]
runtime = "runc"
events_logger = "none"

[network]
network_config_dir = "{dir}/networks"
"""


def usable():
    """None when podman can run containers here, else the reason it cannot."""
    if os.geteuid() != 0:
        return "the container tests need root (podman with the test bed's namespaces)"
    for tool in ("podman", "runc"):
        if not shutil.which(tool):
            return f"{tool} is not installed (scripts/install-deps.sh installs it)"
    return None


PREFIX = "lanvoy-podman-"


def remove_stale():
    """Removes what the podmans of runs killed outright left: their
    containers (still running under conmon), pods, images and folders."""
    top = tempfile.gettempdir()
    for name in os.listdir(top):
        parts = name[len(PREFIX):].split("-")
        if not name.startswith(PREFIX) or not parts[0].isdigit():
            continue
        try:
            os.kill(int(parts[0]), 0)
            continue
        except ProcessLookupError:
            pass
        except PermissionError:
            continue
        Podman(None, os.path.join(top, name)).close()


class Podman:
    def __init__(self, archive, folder=None):
        """A new podman with the image of the archive loaded; with folder
        instead, the podman that left that folder (to close it)."""
        if folder is None:
            remove_stale()
            self.dir = tempfile.mkdtemp(prefix=f"{PREFIX}{os.getpid()}-")
        else:
            self.dir = folder
        self.closed = False
        conf = os.path.join(self.dir, "containers.conf")
        if folder is None:
            with open(conf, "w") as f:
                f.write(CONTAINERS_CONF.format(dir=self.dir))
        self.env = dict(os.environ, CONTAINERS_CONF=conf, TMPDIR=self.dir)
        self.base = ["podman", "--root", os.path.join(self.dir, "storage"),
                     "--runroot", os.path.join(self.dir, "run"), "--storage-driver", "vfs",
                     "--cgroup-manager", "cgroupfs", "--events-backend", "none",
                     "--tmpdir", os.path.join(self.dir, "tmp")]
        self.count = 0
        self.archive = archive
        if archive is None:
            return
        try:
            r = self.cmd("load", "--quiet", "--input", archive)
            # "Loaded image: localhost/lanvoy:VERSION"
            self.image = r.stdout.strip().rsplit(" ", 1)[-1]
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def name(self, what):
        """A name for a container, pod or volume, unique on this machine."""
        self.count += 1
        return f"lvt-{os.getpid()}-{what}{self.count}"

    def argv(self, *args):
        return self.base + list(args)

    def cmd(self, *args, check=True, timeout=60, input=None):
        r = subprocess.run(self.argv(*args), env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=timeout, input=input)
        if check and r.returncode != 0:
            raise RuntimeError(f"podman {' '.join(args)}: {r.stderr.strip()}")
        return r

    def popen(self, *args, **kwargs):
        return subprocess.Popen(self.argv(*args), env=self.env, **kwargs)

    def inspect(self, name, fmt):
        return self.cmd("inspect", "--format", fmt, name).stdout.strip()

    def close(self):
        """Removes every container, pod, volume and image of this podman,
        then its whole storage."""
        if self.closed:
            return
        self.closed = True
        for args in (("pod", "rm", "--all", "--force"), ("rm", "--all", "--force"),
                     ("volume", "rm", "--all", "--force"), ("rmi", "--all", "--force")):
            try:
                self.cmd(*args, check=False, timeout=60)
            except subprocess.TimeoutExpired:
                pass
        # What podman left mounted under its run folder (a container's
        # shm) would keep the folder from going.
        run = os.path.join(self.dir, "")
        with open("/proc/self/mounts") as f:
            mounts = [line.split()[1] for line in f]
        for point in sorted((m for m in mounts if m.startswith(run)), reverse=True):
            subprocess.run(["umount", "-l", point], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)
