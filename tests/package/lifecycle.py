#!/usr/bin/env python3
"""The lanvoyd package's life cycle under a real systemd, as an administrator
lives it.

    lifecycle.py --debs DEB_DIR [--cache DIR] [--burst N --rate R]

Takes the Debian packages that scripts/build-debs.sh built into DEB_DIR,
boots a Debian 12 root with
systemd in systemd-nspawn, inside the relay host of the test bed (see
../e2e/testbed.py), installs lanvoyd there with apt, and checks, in order:

  - the service is enabled, started under its hardening, and reported ready;
  - a client's request reaches the server and the answer the client, and
    both log lines are in the journal;
  - `systemctl reload` after an edit of the settings file, or after
    `lanvoyd --set-server`, puts the new address in service;
  - `--server` on an existing settings file works under the unit;
  - the control socket: the package's group `lanvoy` owns it (0660) and the
    runtime directory (0750); a member reads `lanvoyd --status` but may not
    change the address, a user outside the group is refused, root changes
    the address through it (the journal and `systemctl status` show it);
  - the README's `systemctl kill --kill-whom=main -s USR1` prints the counts into the
    journal;
  - a reinstall of the same version (an upgrade) restarts it and keeps
    the settings file;
  - the example drop-in for --metrics, as installed and put in place by
    the README's lines, serves /metrics under the unit's hardening;
  - kill -9 and a stopped (wedged) relay each bring a new one;
  - a burst of datagrams keeps every log line in the journal;
  - `apt-get remove` stops it and frees both ports, a reinstall enables and
    starts it again, and purge leaves nothing of it behind but the system
    group, which Debian leaves for the files that may still belong to it.

The root is made once with debootstrap, with lanvoyd's dependencies already
installed, and kept in the cache directory (default
/var/cache/lanvoy-tests), keyed on the Debian release, the mirror and the
packages in it; later runs need no network and boot an overlay of it.
Exits with 77 (CTest's "skipped") and the reason where it cannot boot a
container here.
"""

import argparse
import fcntl
import glob
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import testbed  # noqa: E402

SUITE = "bookworm"
# Bump when the way the root is made changes, so that old roots are rebuilt.
ROOT_RECIPE = 1
ROOT_PACKAGES = ["systemd", "dbus"]
SKIP = 77

RELAY = "198.18.0.2"
SRV = "198.19.0.10"
SRV2 = "198.19.0.20"
SERVER_PORT = 9920
CLIENT_PORT = 9921
SETTINGS = "/var/lib/lanvoy/lanvoy.ini"
UNIT = "lanvoyd.service"
STAMP_RE = re.compile(r"^\[\d+-\d\d-\d\d \d\d:\d\d:\d\d\] ")
READY_SERVER = "已就绪...,等待服务端中转请求!"
METRICS = "127.0.0.1:9922"
METRICS_LISTENING = f"指标端点已开启: http://{METRICS}/metrics"
UPDATED = "SiteServer IP 地址已更新!"
GROUP = "lanvoy"
RUNTIME_DIR = "/run/lanvoy"
CONTROL = f"{RUNTIME_DIR}/control"
PROGRAM = "/usr/sbin/lanvoyd"
MARKER_UNAVAILABLE = "找不到只属于本用户的运行目录"
MEMBER = "lanvoy-member"
OUTSIDER = "lanvoy-outsider"
STATUS_DENIED = (f"lanvoyd: permission denied at {CONTROL}: the relay's status is for root, its "
                 "own user and the members of the group 'lanvoy' (adduser USER lanvoy, then log "
                 "in again)")
RMEM_WANTED = 4194304
RMEM_PATH = "/proc/sys/net/core/rmem_max"


def request_line(server):
    return f"Client [PC-01] -> -> -> Server [{server}]"


def answer_line(server):
    return f"Client [PC-01] <- <- <- Server [{server}]"


def record(seq):
    return (b"REQ%08d" % seq).ljust(100, b"r") + b"PC-01".ljust(22, b"\0")


README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def readme_sh_block(containing):
    """The README's one shell block that holds the text `containing`, as
    written, for the container to run."""
    with open(README, encoding="utf-8") as f:
        blocks = re.findall(r"^```sh\n(.*?)^```", f.read(), re.S | re.M)
    found = [b for b in blocks if containing in b]
    if len(found) != 1:
        raise Failure(f"the README has {len(found)} shell blocks with {containing!r}")
    return found[0]


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)
    print(f"ok: {what}", flush=True)


def wait_until(predicate, timeout, step=0.1):
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value or time.time() >= deadline:
            return value
        time.sleep(step)


# --- the cached root --------------------------------------------------------

def debian_mirror():
    """The Debian mirror this machine's apt uses (deb822 or one-line form)."""
    texts = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*")):
        try:
            with open(path) as f:
                texts.append(f.read())
        except OSError:
            pass
    for text in texts:
        for m in re.finditer(r"^URIs:\s*(\S+)\s*\nSuites:\s*([^\n]*)", text, re.M):
            if SUITE in m.group(2).split() and m.group(1).rstrip("/").endswith("/debian"):
                return m.group(1)
        for m in re.finditer(r"^deb\s+(?:\[[^\]]*\]\s+)?(\S+)\s+(\S+)", text, re.M):
            if m.group(2) == SUITE and m.group(1).rstrip("/").endswith("/debian"):
                return m.group(1)
    return "http://deb.debian.org/debian"


def cached_root(cache, depends):
    """The root for this set of packages, made with debootstrap if missing."""
    mirror = debian_mirror()
    packages = sorted(set(ROOT_PACKAGES) | set(depends))
    key = hashlib.sha256(
        f"{ROOT_RECIPE} {SUITE} {mirror} {' '.join(packages)}".encode()).hexdigest()[:16]
    root = os.path.join(cache, f"debian12-{key}")
    os.makedirs(cache, mode=0o755, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "w") as lock:
        # Two runs at once make the root once.
        fcntl.flock(lock, fcntl.LOCK_EX)
        # Roots of other keys are out of date, but a run of another checkout
        # may still boot one: remove those that no run used for a week.
        for old in glob.glob(os.path.join(cache, "debian12-*")):
            if old != root and time.time() - os.stat(old).st_mtime > 7 * 86400:
                shutil.rmtree(old, ignore_errors=True)
        if os.path.isdir(root):
            os.utime(root)
            return root
        if shutil.which("debootstrap") is None:
            raise Skip("debootstrap is not installed")
        print(f"making the Debian 12 root once ({', '.join(packages)}) from {mirror} ...",
              flush=True)
        started = time.time()
        tmp = root + f".tmp-{os.getpid()}"
        shutil.rmtree(tmp, ignore_errors=True)
        r = subprocess.run(["debootstrap", "--variant=minbase", f"--include={','.join(packages)}",
                            SUITE, tmp, mirror], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            shutil.rmtree(tmp, ignore_errors=True)
            raise Skip("debootstrap could not make the root: " + r.stdout.strip()[-400:])
        # A minbase root lacks the hosts file that a real installation has.
        with open(os.path.join(tmp, "etc/hosts"), "w") as f:
            f.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n")
        with open(os.path.join(tmp, "etc/hostname"), "w") as f:
            f.write("lanvoy-test\n")
        subprocess.run(["chroot", tmp, "apt-get", "clean"], check=False)
        os.rename(tmp, root)
        print(f"root made in {time.time() - started:.0f} s: {root}", flush=True)
        return root


# --- the container ----------------------------------------------------------

class Container:
    """A booted systemd in an overlay of the cached root, in a network
    namespace of the test bed; commands run in it through nsenter."""

    def __init__(self, root, netns, debs, work):
        self.work = work
        merged = os.path.join(work, "root")
        upper = os.path.join(work, "upper")
        scratch = os.path.join(work, "scratch")
        for d in (merged, upper, scratch):
            os.makedirs(d)
        self.log_path = os.path.join(work, "console.log")
        # The host runs no systemd: nspawn needs a directory of its own at
        # /run/systemd/nspawn, and registers with no machine manager. Both
        # mounts live in a mount namespace of the container's own.
        os.makedirs("/run/systemd/nspawn", exist_ok=True)
        script = (
            "set -e; mount -t tmpfs tmpfs /run/systemd/nspawn; "
            f"mount -t overlay overlay -o lowerdir={root},upperdir={upper},workdir={scratch} "
            f"{merged}; "
            f"exec systemd-nspawn -q -D {merged} --boot --register=no --keep-unit "
            f"--network-namespace-path=/run/netns/{netns} --bind-ro={debs}:/debs "
            "--console=read-only")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(["unshare", "--mount", "--propagation", "private",
                                          "sh", "-c", script], stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT)
        try:
            self._wait_booted()
        except BaseException:
            self.stop()
            raise

    def _wait_booted(self):
        self.leader = wait_until(self._find_leader, 30)
        if not self.leader:
            raise Skip("systemd-nspawn did not boot the root: " + self.console()[-600:])

        def booted():
            state = self.run(["systemctl", "is-system-running"], check=False).stdout.strip()
            return state in ("running", "degraded")

        if not wait_until(booted, 90, 0.5):
            raise Failure("the container's systemd did not finish booting: " +
                          self.run(["systemctl", "--failed", "--no-pager"], check=False).stdout +
                          "\n--- its console:\n" + self.console()[-3000:])

    def console(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def _find_leader(self):
        """The container's PID 1: the child of systemd-nspawn."""
        if self.proc.poll() is not None:
            return None
        try:
            with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
                children = f.read().split()
        except OSError:
            return None
        for child in children:
            try:
                with open(f"/proc/{child}/comm") as f:
                    if f.read().strip() == "systemd":
                        return int(child)
            except OSError:
                pass
        return None

    def run(self, argv, check=True, timeout=120, input=None):
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
               "DEBIAN_FRONTEND": "noninteractive", "SYSTEMD_PAGER": "", "TERM": "dumb"}
        r = subprocess.run(["nsenter", "-t", str(self.leader), "-m", "-u", "-i", "-n", "-p", "-r", "-w",
                            "--"] + argv, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=timeout, input=input)
        if check and r.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({r.returncode}): {r.stdout.strip()}")
        return r

    def sh(self, command, check=True, timeout=120):
        return self.run(["sh", "-c", command], check=check, timeout=timeout)

    def show(self, prop):
        return self.run(["systemctl", "show", "-p", prop, "--value", UNIT]).stdout.strip()

    def exists(self, path):
        return self.run(["test", "-e", path], check=False).returncode == 0 or \
            self.run(["test", "-L", path], check=False).returncode == 0

    def journal(self, cursor=None, unit=UNIT):
        """The unit's log lines since the cursor, without their time stamps,
        and the cursor after them; unit None reads the whole journal."""
        argv = ["journalctl", "-o", "cat", "--no-pager", "--show-cursor"]
        if unit:
            argv += ["-u", unit]
        if cursor:
            argv.append(f"--after-cursor={cursor}")
        out = self.run(argv, check=False).stdout.splitlines()
        new_cursor = cursor
        if out and out[-1].startswith("-- cursor: "):
            new_cursor = out.pop()[len("-- cursor: "):]
        return [STAMP_RE.sub("", l) for l in out], new_cursor

    def stop(self):
        if self.proc.poll() is None:
            # nspawn asks the container's systemd to shut down on SIGTERM.
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# --- the checks -------------------------------------------------------------

class LifeCycle:
    def __init__(self, bed, box, deb, burst, rate):
        self.bed = bed
        self.box = box
        self.deb = deb
        self.burst = burst
        self.rate = rate
        self.client = bed.udp("c1", CLIENT_PORT)
        self.servers = {SRV: bed.udp("srv", SERVER_PORT), SRV2: bed.udp("srv2", SERVER_PORT)}
        self.cursor = None

    # helpers

    def wait_active(self, timeout=30):
        return wait_until(lambda: self.box.show("ActiveState") == "active" and
                          self.box.show("SubState") == "running", timeout, 0.25)

    def wait_log(self, predicate, timeout=15):
        """Waits for the journal lines since the last mark to fulfil the
        predicate; returns those lines."""
        lines = []

        def ok():
            nonlocal lines
            lines = self.box.journal(self.cursor)[0]
            return predicate(lines)

        wait_until(ok, timeout, 0.25)
        return lines

    def mark(self):
        self.cursor = self.box.journal(self.cursor)[1]

    def set_server(self, address):
        self.box.sh(f"printf '[Config]\\nSiteServerIP={address}\\n' > {SETTINGS}")

    def drain(self, sock):
        sock.setblocking(False)
        try:
            while True:
                sock.recvfrom(65536)
        except BlockingIOError:
            pass
        sock.setblocking(True)

    def round_trip(self, server, seq):
        """One request from c1 to the relay, its arrival at `server`, the
        server's answer, and its broadcast back at c1."""
        srv = self.servers[server]
        for s in [self.client] + list(self.servers.values()):
            self.drain(s)
        data = record(seq)
        self.client.sendto(data, (RELAY, SERVER_PORT))
        srv.settimeout(5)
        try:
            got, sender = srv.recvfrom(65536)
        except socket.timeout:
            raise Failure(f"the request did not reach {server}")
        check(got == data and sender == (RELAY, CLIENT_PORT),
              f"the request reached {server} unchanged from {RELAY}:{CLIENT_PORT}")
        srv.sendto(data, (RELAY, CLIENT_PORT))
        self.client.settimeout(5)
        try:
            while True:
                answer, sender = self.client.recvfrom(65536)
                if answer == data and sender[1] == SERVER_PORT:
                    break
        except socket.timeout:
            raise Failure("the answer was not broadcast back to the client")
        check(sender[0] == RELAY, "the answer came back to the client from the relay")
        lines = self.wait_log(lambda ls: request_line(server) in ls and answer_line(server) in ls)
        check(request_line(server) in lines and answer_line(server) in lines,
              "both log lines are in the journal")

    def ports_free(self):
        for port in (SERVER_PORT, CLIENT_PORT):
            s = self.bed.socket_in("relay")
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                return False
            finally:
                s.close()
        return True

    def lanvoyd_processes(self):
        out = self.box.sh("for f in /proc/[0-9]*/comm; do cat $f 2>/dev/null; done").stdout
        return out.split().count("lanvoyd")

    # steps

    def install(self):
        # The limit is host-wide: no other test run on this machine changes
        # it meanwhile, and what this machine had is put back.
        with testbed.HostSettingLock("net.core.rmem_max"):
            rmem_before = int(open(RMEM_PATH).read())
            try:
                # nspawn gives the container a read-only /proc/sys (here also
                # with a network namespace of its own); there the postinst
                # leaves the limit to the next boot, as it says.
                writable = self.box.run(["test", "-w", RMEM_PATH], check=False).returncode == 0
                self.box.run(["apt-get", "install", "-y", "-q",
                              f"/debs/{os.path.basename(self.deb)}"])
                if writable:
                    check(int(open(RMEM_PATH).read()) >= RMEM_WANTED,
                          f"net.core.rmem_max is at least {RMEM_WANTED} after the install")
                else:
                    print("note: the container's /proc/sys is read-only: the limit is not "
                          "raised at once, only the drop-in installed")
                    check(int(open(RMEM_PATH).read()) == rmem_before,
                          "net.core.rmem_max is left alone where /proc/sys is read-only")
                check(self.box.run(["test", "-f", "/usr/lib/sysctl.d/60-lanvoyd.conf"],
                                   check=False).returncode == 0,
                      "the sysctl drop-in is installed")
            finally:
                if int(open(RMEM_PATH).read()) == RMEM_WANTED != rmem_before:
                    with open(RMEM_PATH, "w") as f:
                        f.write(str(rmem_before))
        check(self.box.run(["systemctl", "is-enabled", UNIT], check=False).stdout.strip()
              == "enabled", "the service is enabled on installation")
        check(self.wait_active(), "the service is started on installation")
        group = self.box.run(["getent", "group", GROUP], check=False).stdout.strip()
        check(re.fullmatch(rf"{GROUP}:x:(\d+):", group) is not None and
              int(group.split(":")[2]) < 1000,
              f"the installation made the system group {GROUP} ({group})")

    def started_hardened(self):
        check(self.box.show("Type") == "notify", "the unit waits for the relay's readiness")
        lines = self.wait_log(lambda ls: READY_SERVER in ls)
        check(READY_SERVER in lines, "the relay logged that it is ready")
        check(self.box.show("StatusText") != "", "the relay reports a status text to systemd")
        check(not any("wrong permissions" in l for l in lines),
              "no warning about the runtime directory's permissions")
        check(any(l.startswith(f"使用设置文件 {SETTINGS}, ") for l in lines),
              "the relay names the settings file in use at start")
        raw = self.box.run(["journalctl", "-u", UNIT, "-o", "cat", "--no-pager"]).stdout
        check(READY_SERVER in raw and not any(STAMP_RE.match(l) for l in raw.splitlines()),
              "the journal's lines carry no second time stamp")
        check(self.box.run(["stat", "-c", "%a %G", RUNTIME_DIR]).stdout.strip() ==
              f"750 {GROUP}", f"the runtime directory is 0750, group {GROUP}")
        check(self.box.run(["stat", "-c", "%a %G %F", CONTROL]).stdout.strip() ==
              f"660 {GROUP} socket", f"the control socket is 0660, group {GROUP}")
        # The marker needs a directory that only the service's user can
        # enter, which the runtime directory no longer is: it lives in the
        # service's private /tmp.
        check(not any(MARKER_UNAVAILABLE in l for l in lines),
              "the relay holds its single-instance marker")
        marker = self.box.sh("ls -d /tmp/systemd-private-*-lanvoyd.service-*/tmp/lanvoy-*/"
                             "CorvaleLanvoyForSiteServer.lock", check=False).stdout.split()
        check(len(marker) == 1 and self.box.sh(
            f"stat -c %a $(dirname {marker[0]})").stdout.strip() == "700",
            f"the marker is in a 0700 directory of the service's private /tmp ({marker})")
        out = self.box.run(["systemd-analyze", "security", "--no-pager", UNIT]).stdout
        m = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", out)
        check(m is not None, "systemd-analyze security rates the unit")
        print(f"figure: systemd-analyze security exposure {m.group(1)}", flush=True)
        check(float(m.group(1)) <= 1.5, f"the service runs hardened (exposure {m.group(1)})")

    def relays_and_reloads(self):
        # The first reload gives the relay its first address, from an edit of
        # the file; the second one replaces it, by the documented command.
        program = re.search(r"path=(\S+)", self.box.show("ExecStart")).group(1)
        for seq, server in enumerate((SRV, SRV2), 1):
            self.mark()
            if seq == 1:
                self.set_server(server)
                self.box.run(["systemctl", "reload", UNIT])
            else:
                self.box.sh(f"{program} --set-server {server} && systemctl reload {UNIT}")
            check(UPDATED in self.wait_log(lambda ls: UPDATED in ls),
                  f"systemctl reload puts {server} from "
                  f"{'the edited settings file' if seq == 1 else 'lanvoyd --set-server'} in service")
            self.round_trip(server, seq)

    def server_option(self):
        # The settings file exists and belongs to root, as an administrator's
        # edit leaves it; the service's own user stores the new address.
        dropin = "/run/systemd/system/lanvoyd.service.d/server.conf"
        exec_start = self.box.show("ExecStart")
        path = re.search(r"path=(\S+)", exec_start).group(1)
        self.box.sh(f"mkdir -p {os.path.dirname(dropin)} && printf '[Service]\\nExecStart=\\n"
                    f"ExecStart={path} --config {SETTINGS} --server {SRV}\\n' > {dropin}")
        restarts = int(self.box.show("NRestarts"))
        self.box.run(["systemctl", "daemon-reload"])
        self.mark()
        self.box.run(["systemctl", "restart", UNIT])
        check(self.wait_active(), "the service starts with --server")
        lines = self.wait_log(lambda ls: READY_SERVER in ls)
        time.sleep(2)
        check(self.box.show("ActiveState") == "active" and
              int(self.box.show("NRestarts")) == restarts,
              "the relay with --server keeps running, unrestarted")
        lines = self.box.journal(self.cursor)[0]
        check(not any("出错" in l for l in lines), "the address was stored without an error")
        check(self.box.sh(f"cat {SETTINGS}").stdout.strip().splitlines()[-1] ==
              f"SiteServerIP={SRV}", "the settings file holds the address given")
        check(self.box.sh("ls -A /var/lib/private/lanvoy").stdout.split() == ["lanvoy.ini"],
              "no temporary file is left in the state directory")
        self.round_trip(SRV, 3)
        self.box.run(["rm", dropin])
        self.box.run(["systemctl", "daemon-reload"])
        self.box.run(["systemctl", "restart", UNIT])
        check(self.wait_active(), "the service runs again without --server")

    def channel(self, requests, user=None):
        """The control socket's greeting and its replies to `requests` (one
        line each), as root of the container or, by its name, one of its
        users with the groups that a login of theirs has. Spoken from this
        host, through the container's root: the container has no client for
        the requests beyond --status. A child process enters the runtime
        directory as root and then takes the user's credentials, which are
        what the relay sees at connect."""
        ids = None
        if user is not None:
            ids = (int(self.box.run(["id", "-u", user]).stdout),
                   int(self.box.run(["id", "-g", user]).stdout),
                   [int(g) for g in self.box.run(["id", "-G", user]).stdout.split()])
        rfd, wfd = os.pipe()
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                os.close(rfd)
                os.chdir(f"/proc/{self.box.leader}/root{RUNTIME_DIR}")
                if ids is not None:
                    os.setgroups(ids[2])
                    os.setresgid(ids[1], ids[1], ids[1])
                    os.setresuid(ids[0], ids[0], ids[0])
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(10)
                s.connect("control")
                f = s.makefile("rwb")
                out = [f.readline()]
                for request in requests:
                    f.write(request.encode() + b"\n")
                    f.flush()
                    while True:
                        out.append(f.readline())
                        if not out[-1] or out[-1] == b"ok\n" or out[-1].startswith(b"error"):
                            break
                os.write(wfd, b"".join(out))
                code = 0
            except BaseException as e:  # noqa: B036 (the child must end here)
                os.write(wfd, repr(e).encode())
            finally:
                os._exit(code)
        os.close(wfd)
        with os.fdopen(rfd, "rb") as f:
            got = f.read().decode("utf-8", "replace")
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise Failure(f"the control channel as {user or 'root'}: {got}")
        return got.splitlines()

    def control_channel(self):
        # A member of the group, as the README makes one, and a user outside.
        self.box.run(["useradd", "-G", GROUP, MEMBER])
        self.box.run(["useradd", OUTSIDER])
        self.round_trip(SRV, 7)
        # The README's command, as written (a user's PATH lacks /usr/sbin,
        # so it names the program by its path).
        command = [l for l in readme_sh_block(f'adduser "$USER" {GROUP}').splitlines()
                   if "--status" in l]
        check(command == [f"{PROGRAM} --status"], f"the README's status command: {command}")
        status = self.box.run(["runuser", "-u", MEMBER, "--", "sh", "-c", command[0]],
                              check=False)
        out = status.stdout
        read = (status.returncode == 0 and out.startswith(f"lanvoyd answers at {CONTROL}, ") and
                f"SiteServer address in service: {SRV}\n" in out and
                f"Settings file: {SETTINGS}\n" in out and
                "  lanvoy_requests_relayed_total 1\n" in out and
                "  lanvoy_answers_relayed_total 1\n" in out and
                re.search(rf"^  \[[^]]+\] {re.escape(answer_line(SRV))}$", out, re.M) is not None)
        check(read, f"a member of {GROUP} reads lanvoyd --status without root: the address, "
              "the settings file, the counts and the last lines" +
              ("" if read else f": {status.returncode} {out}"))
        refused = self.box.run(["runuser", "-u", OUTSIDER, "--", PROGRAM, "--status"],
                               check=False)
        check(refused.returncode == 4 and refused.stdout.strip() == STATUS_DENIED,
              f"a user outside {GROUP} is refused, exit status 4: {refused.returncode} "
              f"{refused.stdout.strip()}")
        lines = self.channel([f"set-server {SRV2}"], user=MEMBER)
        check(lines == ["lanvoy-control 1 read", "error denied"],
              f"a member may read but not change the address: {lines}")

        self.mark()
        pid = self.box.show("MainPID")
        lines = self.channel([f"set-server {SRV2}"])
        changed = (lines[0] == "lanvoy-control 1 change" and lines[-1] == "ok" and
                   any(l.startswith("log ") and l.endswith(UPDATED) for l in lines))
        check(changed, "root changes the address through the control socket, and the reply "
              "carries the change's log lines" + ("" if changed else f": {lines}"))
        journal = self.wait_log(lambda ls: f"SiteServer 地址: {SRV2}" in ls)
        check(UPDATED in journal and f"SiteServer 地址: {SRV2}" in journal,
              "journalctl -u lanvoyd shows the change's lines: " +
              " | ".join(l for l in journal if "SiteServer" in l))
        check(self.box.sh(f"cat {SETTINGS}").stdout.strip().splitlines()[-1] ==
              f"SiteServerIP={SRV2}", "the change is stored in the settings file")
        self.round_trip(SRV2, 8)
        check(self.box.show("MainPID") == pid, "the same relay took the change, unrestarted")
        # The relay updates its status line at most once a second.
        line = re.compile(rf'^\s*Status: "客户包: 2 , 服务包: 2 , SiteServer 地址: {SRV2}"$',
                          re.M)
        shown = ""

        def status_shows():
            nonlocal shown
            shown = self.box.run(["runuser", "-u", MEMBER, "--", "systemctl", "status",
                                  "--no-pager", UNIT], check=False).stdout
            return line.search(shown) is not None

        check(wait_until(status_shows, 5, 0.25),
              "systemctl status, for a user too, shows the counts and the address in service" +
              ("" if line.search(shown) else f": {shown}"))
        self.box.run(["userdel", MEMBER])
        self.box.run(["userdel", OUTSIDER])
        # The steps after this one relay to the first server.
        lines = self.channel([f"set-server {SRV}"])
        check(lines[-1] == "ok", f"root puts {SRV} back into service the same way")

    def readme_lines(self, containing, leave_out=()):
        """Runs the README's shell block with `containing` in the container,
        as written but for the lines that begin with a word of `leave_out`
        (a tool the container lacks); sudo is the root shell's no-op there."""
        if not self.box.exists("/usr/bin/sudo"):
            self.box.sh("printf '#!/bin/sh\\nexec \"$@\"\\n' > /usr/bin/sudo && "
                        "chmod 755 /usr/bin/sudo")
        lines = [l for l in readme_sh_block(containing).splitlines()
                 if l.strip() and l.split()[0] not in leave_out]
        r = self.box.run(["sh", "-ec", "\n".join(lines)], check=False)
        check(r.returncode == 0, f"the README's lines run as written: {lines}: {r.stdout.strip()}")
        return r.stdout

    def counts_on_usr1(self):
        # The README's command for the counts, as written: the counts of
        # the round trips so far reach the journal.
        self.mark()
        self.readme_lines("systemctl kill --kill-whom=main -s USR1 lanvoyd",
                         leave_out=("journalctl",))
        status = re.compile(r"^客户包: \d+ , 服务包: \d+$")
        lines = self.wait_log(lambda ls: any(status.match(l) for l in ls))
        check(any(status.match(l) for l in lines), "SIGUSR1 by systemctl kill prints the counts")
        out = self.readme_lines("systemctl kill --kill-whom=main -s USR1 lanvoyd",
                               leave_out=("sudo",))
        check(re.search(r"lanvoyd\[\d+\]: 客户包: \d+ , 服务包: \d+$", out, re.M),
              f"the README's journalctl line shows them: {out.strip()}")

    def metrics_dropin(self):
        # The example drop-in as the package installs it, put in place by
        # the README's lines: the relay serves /metrics under the unit's
        # hardening.
        example = "/usr/share/doc/lanvoyd/examples/metrics.conf.example"
        check(self.box.exists(example), f"the package installs {example}")
        text = self.box.run(["cat", example]).stdout
        dropin = "/etc/systemd/system/lanvoyd.service.d/metrics.conf"
        path = re.search(r"path=(\S+)", self.box.show("ExecStart")).group(1)
        check(f"ExecStart={path} --config {SETTINGS} --metrics {METRICS}" in text,
              "the drop-in starts the packaged program with --metrics")
        self.mark()
        # (The container has no curl; the scrape below asks the same.)
        self.readme_lines(f"cp {example}", leave_out=("curl",))
        check(self.box.run(["cat", dropin]).stdout == text, f"the README puts it in {dropin}")
        check(self.wait_active(), "the service starts with the metrics drop-in")
        lines = self.wait_log(lambda ls: READY_SERVER in ls and METRICS_LISTENING in ls)
        check(METRICS_LISTENING in lines, "the relay logged where the endpoint listens")
        self.round_trip(SRV, 4)
        body = ""
        for _ in range(50):
            try:
                status, body = self.scrape()
                if "lanvoy_requests_relayed_total 1\n" in body:
                    break
            except OSError:
                status = None
            time.sleep(0.1)
        check(status == "HTTP/1.1 200 OK" and "lanvoy_requests_relayed_total 1\n" in body and
              "lanvoy_answers_relayed_total 1\n" in body,
              "GET /metrics under the unit answers the counts of the round trip")
        out = self.box.run(["systemd-analyze", "security", "--no-pager", UNIT]).stdout
        m = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", out)
        check(m is not None and float(m.group(1)) <= 1.5,
              f"the service stays hardened with the drop-in (exposure {m and m.group(1)})")
        print(f"figure: systemd-analyze security exposure with --metrics {m.group(1)}",
              flush=True)
        self.box.run(["rm", dropin])
        self.box.run(["systemctl", "daemon-reload"])
        self.box.run(["systemctl", "restart", UNIT])
        check(self.wait_active(), "the service runs again without the drop-in")

    def scrape(self):
        """(status line, body) of GET /metrics from the relay host itself."""
        s = self.bed.socket_in("relay", socket.SOCK_STREAM)
        try:
            s.settimeout(5)
            s.connect(("127.0.0.1", int(METRICS.split(":")[1])))
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n")
            raw = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                raw += chunk
        finally:
            s.close()
        head, _, body = raw.partition(b"\r\n\r\n")
        return head.decode("latin-1").split("\r\n", 1)[0], body.decode("utf-8")

    def upgrade_restarts(self):
        pid = self.box.show("MainPID")
        settings = self.box.sh(f"cat {SETTINGS}").stdout
        self.box.run(["apt-get", "install", "-y", "-q", "--reinstall",
                      f"/debs/{os.path.basename(self.deb)}"])
        check(self.wait_active() and self.box.show("MainPID") not in ("0", pid),
              "an upgrade restarts the service")
        check(self.box.sh(f"cat {SETTINGS}").stdout == settings,
              "an upgrade keeps the settings file")

    def comes_back(self):
        restarts = int(self.box.show("NRestarts"))
        pid = self.box.show("MainPID")
        self.box.sh(f"kill -9 {pid}")
        check(wait_until(lambda: self.box.show("MainPID") not in ("0", pid) and
                         self.box.show("ActiveState") == "active", 30, 0.25),
              "kill -9 brings the relay back")
        check(int(self.box.show("NRestarts")) == restarts + 1, "systemd counted one restart")
        self.round_trip(SRV, 4)

        # A stopped process stands for a wedged event loop: the watchdog
        # notices the missing pings, and the relay is replaced.
        pid = self.box.show("MainPID")
        self.mark()
        self.box.sh(f"kill -STOP {pid}")
        check(wait_until(lambda: self.box.show("MainPID") not in ("0", pid) and
                         self.box.show("ActiveState") == "active", 60, 0.5),
              "the watchdog replaces a relay that stopped turning")
        lines = self.box.journal(self.cursor, unit=None)[0]
        check(any("Watchdog timeout" in l for l in lines),
              "systemd logged the watchdog's timeout")
        self.round_trip(SRV, 5)

    def burst_keeps_every_line(self):
        """`burst` requests at `rate` a second, each answered by the server:
        every relayed datagram's log line must be in the journal."""
        server = SRV
        srv = self.servers[server]
        for s in [self.client] + list(self.servers.values()):
            self.drain(s)
        self.mark()
        received = [0]
        answered = [0]
        stop = threading.Event()

        def serve():
            srv.settimeout(0.5)
            while not stop.is_set():
                try:
                    data, sender = srv.recvfrom(65536)
                except socket.timeout:
                    continue
                received[0] += 1
                srv.sendto(data, sender)

        def collect():
            self.client.settimeout(0.5)
            while not stop.is_set():
                try:
                    data, sender = self.client.recvfrom(65536)
                except socket.timeout:
                    continue
                if sender[1] == SERVER_PORT and len(data) == 122:
                    answered[0] += 1

        threads = [threading.Thread(target=serve), threading.Thread(target=collect)]
        for t in threads:
            t.start()
        try:
            started = time.time()
            for i in range(self.burst):
                due = started + i / self.rate
                now = time.time()
                if due > now:
                    time.sleep(due - now)
                self.client.sendto(record(i), (RELAY, SERVER_PORT))
            took = time.time() - started
            wait_until(lambda: received[0] >= self.burst and answered[0] >= self.burst, 20, 0.2)
            time.sleep(1)
        finally:
            stop.set()
            for t in threads:
                t.join()
        print(f"figure: burst of {self.burst} requests in {took:.1f} s; the server got "
              f"{received[0]}, the client {answered[0]} answers", flush=True)
        check(received[0] >= self.burst * 0.99 and answered[0] >= self.burst * 0.99,
              "the burst was relayed both ways")
        counts = [0, 0]

        def all_in():
            lines = self.box.journal(self.cursor)[0]
            counts[0] = lines.count(request_line(server))
            counts[1] = lines.count(answer_line(server))
            return counts[0] >= received[0] and counts[1] >= answered[0]

        wait_until(all_in, 60, 1)
        sent_lines = received[0] + answered[0]
        print(f"figure: journal kept {counts[0] + counts[1]} of {sent_lines} log lines "
              f"({counts[0]} requests, {counts[1]} answers)", flush=True)
        # A relayed answer that the client missed still has its line; a
        # request the relay never read has none. So each count lies between
        # what arrived and what was sent.
        check(received[0] <= counts[0] <= self.burst and answered[0] <= counts[1] <= self.burst,
              "the journal kept every line of the burst")
        journald = self.box.journal(self.cursor, unit="systemd-journald.service")[0]
        check(not any("Suppressed" in l for l in journald),
              "journald suppressed none of the relay's lines")

    def remove_reinstall_purge(self):
        self.box.run(["apt-get", "remove", "-y", "-q", "lanvoyd"])
        check(wait_until(lambda: self.lanvoyd_processes() == 0, 15, 0.25),
              "apt-get remove stops the relay")
        check(self.ports_free(), "both ports are free after the removal")
        check(not self.box.exists("/usr/sbin/lanvoyd"), "the program is gone")
        check(self.box.run(["systemctl", "is-active", UNIT], check=False).stdout.strip()
              != "active", "systemd no longer runs the unit")
        check(self.box.exists(SETTINGS), "the settings stay until purge")
        # The enable link stays for a reinstall, which enables the unit
        # again; systemd finds no unit behind it meanwhile.
        check(self.box.show("LoadState") == "not-found", "systemd finds no removed unit")
        check(self.box.exists("/etc/systemd/system/multi-user.target.wants/lanvoyd.service"),
              "the enable link stays until purge")

        self.box.run(["apt-get", "install", "-y", "-q", f"/debs/{os.path.basename(self.deb)}"])
        check(self.box.run(["systemctl", "is-enabled", UNIT], check=False).stdout.strip()
              == "enabled" and self.wait_active(),
              "a reinstall after removal is enabled and running")
        self.round_trip(SRV, 6)

        self.box.run(["apt-get", "purge", "-y", "-q", "lanvoyd"])
        check(wait_until(lambda: self.lanvoyd_processes() == 0, 15, 0.25) and self.ports_free(),
              "purge stops the relay and frees the ports")
        left = [p for p in ["/var/lib/private/lanvoy", "/var/lib/lanvoy",
                            "/etc/systemd/system/multi-user.target.wants/lanvoyd.service",
                            "/etc/systemd/system/lanvoyd.service",
                            "/usr/lib/systemd/system/lanvoyd.service",
                            "/usr/lib/sysctl.d/60-lanvoyd.conf",
                            "/usr/lib/sysusers.d/lanvoyd.conf",
                            "/var/lib/systemd/deb-systemd-helper-enabled/lanvoyd.service.dsh-also",
                            "/var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/"
                            "lanvoyd.service",
                            "/var/lib/systemd/deb-systemd-helper-masked/lanvoyd.service"]
                if self.box.exists(p)]
        check(left == [], f"purge leaves nothing behind {left if left else ''}".strip())
        check(self.box.run(["getent", "group", GROUP], check=False).returncode == 0,
              f"the system group {GROUP} stays after purge")
        status = self.box.run(["dpkg-query", "-W", "-f=${Status}", "lanvoyd"], check=False)
        check("installed" not in status.stdout or "not-installed" in status.stdout,
              "dpkg knows nothing of lanvoyd")
        check(self.box.show("LoadState") == "not-found", "systemd knows nothing of the unit")


def copy_package(debs_dir, out):
    """The lanvoyd package of DEB_DIR, copied into `out`, which the
    container sees."""
    debs = glob.glob(os.path.join(debs_dir, "lanvoyd_*.deb"))
    if len(debs) != 1:
        raise Skip(f"no lanvoyd package in {debs_dir} (scripts/build-debs.sh did not build it)")
    shutil.copy(debs[0], out)
    return os.path.join(out, os.path.basename(debs[0]))


def depends_of(deb):
    field = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], stdout=subprocess.PIPE,
                           text=True, check=True).stdout
    return [re.match(r"\s*([a-z0-9.+-]+)", d).group(1) for d in field.split(",") if d.strip()]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--debs", required=True, help="where scripts/build-debs.sh put the packages")
    ap.add_argument("--cache", default="/var/cache/lanvoy-tests",
                    help="where the Debian root is kept between runs")
    # 80,000 lines in 4 s: more than twice what journald's default limit
    # keeps in 30 s (10,000, scaled by the journal's free space: 37,500 on a
    # few GB), so that the limit shows even where a new 30 s window begins
    # inside the burst.
    ap.add_argument("--burst", type=int, default=40000, help="requests in the burst")
    ap.add_argument("--rate", type=int, default=10000, help="requests a second in the burst")
    args = ap.parse_args()

    if os.geteuid() != 0:
        print("skipped: booting a container needs root")
        return SKIP
    for tool in ("systemd-nspawn", "unshare", "nsenter", "dpkg-deb"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return SKIP
    reason = testbed.usable()
    if reason:
        print(f"skipped: {reason}")
        return SKIP
    testbed.install_signal_teardown()

    started = time.time()
    work = tempfile.mkdtemp(prefix="lanvoy-lifecycle-", dir="/var/tmp")
    bed = box = None
    try:
        debs = os.path.join(work, "debs")
        os.makedirs(debs)
        os.chmod(work, 0o755)
        os.chmod(debs, 0o755)
        deb = copy_package(os.path.abspath(args.debs), debs)
        print(f"package: {os.path.basename(deb)}, {os.path.getsize(deb)} bytes", flush=True)
        root = cached_root(args.cache, depends_of(deb))
        bed = testbed.TestBed()
        box = Container(root, bed.ns("relay"), debs, os.path.join(work, "box"))
        print(f"container booted after {time.time() - started:.0f} s", flush=True)
        life = LifeCycle(bed, box, deb, args.burst, args.rate)
        life.install()
        life.started_hardened()
        life.relays_and_reloads()
        life.server_option()
        life.control_channel()
        life.counts_on_usr1()
        life.metrics_dropin()
        life.upgrade_restarts()
        life.comes_back()
        life.burst_keeps_every_line()
        life.remove_reinstall_purge()
        print(f"life cycle passed in {time.time() - started:.0f} s")
        return 0
    except Skip as e:
        print(f"skipped: {e}")
        return SKIP
    except Failure as e:
        print(f"FAILED: {e}")
        if box is not None:
            print("--- the unit's journal, last lines:")
            print(box.run(["journalctl", "-u", UNIT, "--no-pager", "-n", "40"],
                          check=False).stdout)
            print(box.run(["systemctl", "status", "--no-pager", UNIT], check=False).stdout)
        return 1
    finally:
        if box is not None:
            box.stop()
        if bed is not None:
            bed.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
