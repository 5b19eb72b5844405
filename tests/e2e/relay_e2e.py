#!/usr/bin/env python3
"""End-to-end cases of the relay across real subnets (see testbed.py).

Each case builds its own test bed, starts the real relay program in the relay
host and reads what crosses the wire at the peers: clients on c1 and c2
(port 9921), servers on srv and srv2 (port 9920).

    relay_e2e.py --relay PATH [--relay-root ARCH] [--list] [Class.case ...]

With --relay-root, PATH is the static lanvoyd of ARCH (x86_64, aarch64,
armhf, mipsel), and the relay runs as on a router: in a folder that holds
only busybox of that architecture and the program (busybox_root.py), under
qemu-user where ARCH is foreign; the cases are then those of ROOT_CASES.

Exits with 77 (CTest's "skipped") and the reason when namespaces cannot be
made here, or the router's folder cannot run its programs here.
"""

import argparse
import atexit
import contextlib
import fcntl
import itertools
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import busybox_root  # noqa: E402
import testbed  # noqa: E402

RELAY_PROGRAM = None       # lanvoyd
ROOT_ARCH = None           # with --relay-root: the architecture of the router's folder
EXE_PROGRAM = None         # Lanvoy.exe, run under Wine
EXE_DRIVER = None          # lanvoy_driver.exe
WINE_PREFIX = None
CONTAINER_PODMAN = None    # podman_bed.Podman with Lanvoy's image loaded
CONTAINER_UID = 65532      # the image's user
CONTAINER_ENTRYPOINT = "/usr/sbin/lanvoyd"
RECORD = 122
RELAY = "198.18.0.2"
SRV = "198.19.0.10"
SRV2 = "198.19.0.20"
BROADCAST = "255.255.255.255"
IP_PKTINFO = 8
SO_TIMESTAMP = 29  # struct timeval (Linux, 64-bit)
STATUS_RE = re.compile(r"^客户包: (-?\d+) , 服务包: (-?\d+)$")
LINE_RE = re.compile(r"^\[\d+-\d\d-\d\d \d\d:\d\d:\d\d\] ")
# lanvoyd's line before the endpoints open: the settings file and the address.
START_RE = re.compile(r"^使用设置文件 .*, SiteServer 地址(: .*|未设置!)$")

READY_SERVER = "已就绪...,等待服务端中转请求!"
READY_CLIENT = "已就绪...,等待客户端中转请求!"
READY_NO_SERVER = "已就绪...,SiteServer地址未设置,客户端数据包将不能中转到服务端!"
OWN_SERVER = "SiteServer 地址 {} 是本机自己的地址, 中转的请求会回到本机并被丢弃, 请设置服务端的地址!"
UPDATED = "SiteServer IP 地址已更新!"
RCVBUF_WARNING = "接收缓冲区只有 "
# The service's own settings file, and a wrapper that runs the relay with an
# empty /var/lib of its own mount namespace, as before the first address.
SERVICE_FILE = "/var/lib/lanvoy/lanvoy.ini"
EMPTY_VAR_LIB = ("unshare", "-m", "--propagation", "private", "sh", "-c",
                 'mount -t tmpfs lanvoy-state /var/lib && exec "$@"', "sh")


def record(seq, label=b"PC-01", size=RECORD):
    """A request whose body carries a sequence number, with a client label."""
    body = (b"REQ%08d" % seq).ljust(100, b"r")
    data = body + label.ljust(22, b"\0")
    return data[:size] if size <= RECORD else data + b"x" * (size - RECORD)


class Relay:
    """The relay program running in the relay host, its log in a file."""

    kind = "daemon"
    root = None   # the router's folder it runs in (busybox_root.Root), with --relay-root

    def __init__(self, bed, server_ip, args=(), runtime_dir=None, env=None, wrapper=(),
                 host="relay", **popen):
        """wrapper: a command line that the relay program is run under; host:
        the test bed's host it runs in."""
        # In a router's folder (--relay-root), the settings file and marker
        # lie in a folder of its own, at the same path inside and here.
        self.root = relay_root(bed) if ROOT_ARCH else None
        self.dir = shared_folder(bed, "lanvoy-e2e-")
        self.config = os.path.join(self.dir.name, "lanvoy.ini")
        if server_ip is not None:
            self.set_server(server_ip)
        self.out_path = os.path.join(self.dir.name, "out.txt")
        self.err_path = os.path.join(self.dir.name, "err.txt")
        self.out = open(self.out_path, "wb")
        self.err = open(self.err_path, "wb")
        # A marker directory of its own, so that relays of parallel cases do
        # not take each other for a second copy.
        # The command line's texts in English, which the cases match,
        # whatever the language of the session that runs the tests.
        full_env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir or self.dir.name,
                        LC_ALL="C.UTF-8")
        for name in ("NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM",
                     "LANGUAGE"):
            full_env.pop(name, None)
        full_env.update(env or {})
        popen.setdefault("stdout", self.out)
        popen.setdefault("stderr", self.err)
        program = RELAY_PROGRAM
        if self.root:
            wrapper = self.root.wrapper() + list(wrapper)
            program = busybox_root.PROGRAM
        self.proc = bed.run(host, list(wrapper) + [program, "--config", self.config]
                            + list(args), env=full_env, **popen)

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def set_server(self, server_ip):
        with open(self.config, "w") as f:
            f.write(f"[Config]\nSiteServerIP={server_ip}\n")

    def apply(self, server_ip):
        """Puts a new server address into service, as the operator would."""
        self.set_server(server_ip)
        self.proc.send_signal(signal.SIGHUP)

    def lines(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8").splitlines()

    def log(self, start_line=False):
        """The log lines without their time stamps. Without start_line, the
        line that names the settings file at start is left out, so that the
        rest compares with the window programs' log, which has none; the
        daemon's own cases check it."""
        log = [LINE_RE.sub("", l) for l in self.lines() if LINE_RE.match(l)]
        if not start_line:
            for i, l in enumerate(log):
                if START_RE.match(l):
                    return log[:i] + log[i + 1:]
        return log

    def wait_for(self, predicate, timeout=5.0, start_line=False):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate(self.log(start_line)):
                return True
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        return predicate(self.log(start_line))

    def wait_started(self):
        ok = self.wait_for(lambda log: any(
            l == READY_SERVER or "出错" in l for l in log))
        if not ok:
            raise AssertionError(f"relay did not start: {self.lines()}")
        if self.root and self.proc.poll() is None:
            # It runs in the router's folder, not in the host's files (a
            # relay that has just given up may be gone already).
            try:
                seen = os.readlink(f"/proc/{self.proc.pid}/root")
            except FileNotFoundError:
                seen = self.root.path
            if seen != self.root.path:
                raise AssertionError(f"the relay's root is {seen}, not {self.root.path}")
            # A foreign one runs under qemu-user, which the kernel started.
            if busybox_root.ARCHES[ROOT_ARCH][3]:
                with contextlib.suppress(FileNotFoundError):
                    exe = os.path.basename(os.readlink(f"/proc/{self.proc.pid}/exe"))
                    if not exe.startswith("qemu-"):
                        raise AssertionError(f"the {ROOT_ARCH} relay runs as {exe}, not qemu")

    def status(self):
        """Asks the relay for its counters."""
        before = len([l for l in self.lines() if STATUS_RE.match(l)])
        self.proc.send_signal(signal.SIGUSR1)
        deadline = time.time() + 5
        while time.time() < deadline:
            found = [STATUS_RE.match(l) for l in self.lines() if STATUS_RE.match(l)]
            if len(found) > before:
                return int(found[-1].group(1)), int(found[-1].group(2))
            time.sleep(0.02)
        raise AssertionError("no status line")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.out.close()
        self.err.close()
        self.dir.cleanup()


class ExeRelay(Relay):
    """Lanvoy.exe under Wine in the relay host, its window read and worked
    through lanvoy_driver.exe. Wine's server runs inside the relay host's
    namespace too, since it is the server that makes the program's sockets."""

    kind = "exe"

    def __init__(self, bed, server_ip, args=(), runtime_dir=None):
        self.bed = bed
        self.dir = tempfile.TemporaryDirectory(prefix="lanvoy-e2e-exe-")
        self.exe = os.path.join(self.dir.name, "Lanvoy.exe")
        self.driver = os.path.join(self.dir.name, "lanvoy_driver.exe")
        shutil.copy(EXE_PROGRAM, self.exe)
        shutil.copy(EXE_DRIVER, self.driver)
        self.config = os.path.join(self.dir.name, "Lanvoy.ini")
        if server_ip is not None:
            self.set_server(server_ip)
        self.env = dict(os.environ, WINEPREFIX=WINE_PREFIX, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.proc = bed.run("relay", ["sh", "-c", 'wineserver -p; exec wine "$0"', self.exe],
                            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def set_server(self, server_ip):
        with open(self.config, "w") as f:
            f.write(f"[Config]\r\nSiteServerIP={server_ip}\r\n")

    def _driver(self, *args):
        r = subprocess.run(["ip", "netns", "exec", self.bed.ns("relay"), "wine", self.driver]
                           + list(args), env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=60)
        return r.stdout.decode("utf-8", "replace")

    def apply(self, server_ip):
        self._driver("apply", server_ip)

    def lines(self):
        return [l for l in self._driver("log").splitlines() if l != "no window"]

    def stderr(self):
        return ""

    def status(self):
        m = STATUS_RE.match(self._driver("status").strip())
        if not m:
            raise AssertionError("no status line")
        return int(m.group(1)), int(m.group(2))

    def close(self):
        if self.proc.poll() is None:
            self._driver("close")
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        subprocess.run(["ip", "netns", "exec", self.bed.ns("relay"), "wineserver", "-k"],
                       env=self.env, stderr=subprocess.DEVNULL)
        self.dir.cleanup()


class ContainerRelay(Relay):
    """lanvoyd in Lanvoy's image, run by a podman of the test's own
    (podman_bed.py) in the relay host's network namespace, as a user runs it
    with host networking: its settings file on a volume (a folder of the
    test's, or the named volume `volume`), its log read from podman's
    standard output. Signals reach the relay through podman's signal proxy.
    A hosts file that the case gave the relay host is the container's
    /etc/hosts, so a change to it is seen inside as well."""

    kind = "container"

    def __init__(self, bed, server_ip, args=(), env=None, host="relay", podman_args=(),
                 volume=None, **popen):
        self.podman = CONTAINER_PODMAN
        self.dir = tempfile.TemporaryDirectory(prefix="lanvoy-e2e-ctr-")
        # The folder on the volume belongs to the image's user, as a named
        # volume would.
        os.chown(self.dir.name, CONTAINER_UID, CONTAINER_UID)
        self.config = os.path.join(self.dir.name, "lanvoy.ini")
        if server_ip is not None:
            self.set_server(server_ip)
            os.chown(self.config, CONTAINER_UID, CONTAINER_UID)
        self.out_path = os.path.join(self.dir.name, "out.txt")
        self.err_path = os.path.join(self.dir.name, "err.txt")
        self.out = open(self.out_path, "wb")
        self.err = open(self.err_path, "wb")
        self.name = self.podman.name("relay")
        argv = ["run", "--name", self.name, "--pull", "never", "--read-only",
                "--network", f"ns:{testbed.NETNS_DIR}/{bed.ns(host)}",
                "--volume", f"{volume or self.dir.name}:/var/lib/lanvoy"]
        hosts = f"/etc/netns/{bed.ns(host)}/hosts"
        if os.path.exists(hosts):
            argv += ["--volume", f"{hosts}:/etc/hosts:ro"]
        for key, value in (env or {}).items():
            argv += ["--env", f"{key}={value}"]
        argv += list(podman_args) + [self.podman.image] + list(args)
        popen.setdefault("stdout", self.out)
        popen.setdefault("stderr", self.err)
        self.proc = self.podman.popen(*argv, stdin=subprocess.DEVNULL, **popen)

    def log(self, start_line=False):
        """As the daemon's, without the warning that the receive buffer is
        short: the relay runs without the right to force a larger one, so
        it says so wherever the host's net.core.rmem_max is below its wish,
        which is the machine's setting and not the case's. The container's
        own cases check that line."""
        return [l for l in super().log(start_line) if not l.startswith(RCVBUF_WARNING)]

    def close(self):
        # podman stop rather than a signal to `podman run`, which may end
        # before the container does and leave the ports held a moment.
        if self.proc.poll() is None:
            self.podman.cmd("stop", "--ignore", "--time", "10", self.name, check=False)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.podman.cmd("rm", "--force", "--ignore", self.name, check=False)
        self.out.close()
        self.err.close()
        self.dir.cleanup()


class Server(threading.Thread):
    """A SiteServer: records each request and, if asked, answers it from 9920
    to the sender's address and port with a recognisable body."""

    def __init__(self, bed, host, answer=True):
        super().__init__(daemon=True)
        self.sock = bed.udp(host, 9920)
        self.host = host
        self.answer = answer
        self.received = []
        self.lock = threading.Lock()
        self.stopping = False
        self.start()

    @staticmethod
    def answer_for(data):
        return b"ANS" + data[3:]

    def run(self):
        while not self.stopping:
            r, _, _ = select.select([self.sock], [], [], 0.05)
            if not r:
                continue
            try:
                data, sender = self.sock.recvfrom(65535)
            except OSError:
                return
            with self.lock:
                self.received.append((data, sender))
            if self.answer:
                self.sock.sendto(self.answer_for(data), sender)

    def wait_count(self, n, timeout=5.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if len(self.received) >= n:
                    return list(self.received)
            time.sleep(0.01)
        with self.lock:
            return list(self.received)

    def stop(self):
        self.stopping = True
        self.join(2)


class Client:
    """A client host's socket on port 9921: sends requests, receives answers
    together with the address they were sent to."""

    def __init__(self, bed, host, port=9921):
        self.sock = bed.udp(host, port)
        self.sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)

    def send(self, data, to=RELAY, port=9920):
        self.sock.sendto(data, (to, port))

    def send_paced(self, count, rate):
        """Requests 0 .. count-1 at `rate` a second, paced every 50."""
        start = time.time()
        for i in range(count):
            self.send(record(i))
            if i % 50 == 49:
                lag = start + (i + 1) / rate - time.time()
                if lag > 0:
                    time.sleep(lag)
                elif lag < -0.005:
                    # Held up (a busy machine): on at the rate from here, not
                    # a burst to catch up.
                    start -= lag

    def receive_all(self, quiet=0.3, timeout=5.0, want=None):
        """(data, sender, destination) of every datagram until none came for
        `quiet` seconds (or `want` arrived)."""
        got = []
        deadline = time.time() + timeout
        last = time.time()
        while time.time() < deadline:
            if want is not None and len(got) >= want:
                break
            r, _, _ = select.select([self.sock], [], [], 0.02)
            if not r:
                if want is None and time.time() - last > quiet:
                    break
                continue
            data, anc, _flags, sender = self.sock.recvmsg(65535, socket.CMSG_SPACE(12))
            dst = None
            for level, kind, payload in anc:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                    dst = socket.inet_ntoa(payload[8:12])
            got.append((data, sender, dst))
            last = time.time()
        return got


class ServiceCgroup:
    """A control group named like the service's unit, lanvoyd.service, below
    a group of this test's own in the name=systemd (or the unified)
    hierarchy, for a process to be taken for the service."""

    def __init__(self, root, pid):
        self.root = root
        self.pid = pid
        self.top = os.path.join(root, f"lanvoy-e2e-{os.getpid()}")
        self.unit = os.path.join(self.top, "lanvoyd.service")
        os.makedirs(self.unit)

    def enter(self):
        with open(os.path.join(self.unit, "cgroup.procs"), "w") as f:
            f.write(str(self.pid))

    def close(self):
        with contextlib.suppress(OSError):
            with open(os.path.join(self.root, "cgroup.procs"), "w") as f:
                f.write(str(self.pid))
        for path in (self.unit, self.top):
            with contextlib.suppress(OSError):
                os.rmdir(path)


def service_cgroup(pid):
    for root in ("/sys/fs/cgroup/systemd", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"):
        if os.path.exists(os.path.join(root, "cgroup.procs")):
            try:
                return ServiceCgroup(root, pid)
            except OSError:
                continue
    return None


class RelayCase(unittest.TestCase):
    server_ip = SRV
    args = ()
    topology = "one-leg"

    def setUp(self):
        self.bed = testbed.TestBed(self.topology)
        self.addCleanup(self.bed.close)
        self.before_start()
        relay_class = (ExeRelay if EXE_PROGRAM else
                       ContainerRelay if CONTAINER_PODMAN else Relay)
        self.relay = relay_class(self.bed, self.server_ip, self.args)
        self.addCleanup(self.relay.close)
        self.relay.wait_started()

    def before_start(self):
        pass

    def servers(self, *hosts, answer=True):
        out = []
        for h in hosts:
            s = Server(self.bed, h, answer)
            self.addCleanup(s.stop)
            out.append(s)
        return out


class Forwarding(RelayCase):
    def test_requests_reach_the_server_byte_for_byte(self):
        (srv,) = self.servers("srv", answer=False)
        c1, c2 = Client(self.bed, "c1"), Client(self.bed, "c2")
        r1, r2 = record(1, b"PC-1"), record(2, b"\xb2\xe2\xca\xd4")  # GBK label
        c1.send(r1)                  # addressed to the relay host
        c2.send(r2, to=BROADCAST)    # broadcast on the client subnet
        got = srv.wait_count(2)
        self.assertEqual(sorted(d for d, _ in got), sorted([r1, r2]))
        for data, sender in got:
            self.assertEqual(len(data), RECORD)
            self.assertEqual(sender, (RELAY, 9921))
        self.assertTrue(self.relay.wait_for(lambda log: log.count(
            f"Client [PC-1] -> -> -> Server [{SRV}]") == 1 and log.count(
            f"Client [测试] -> -> -> Server [{SRV}]") == 1))
        self.assertEqual(self.relay.log()[:2], [READY_CLIENT, READY_SERVER])

    def test_answers_are_broadcast_to_every_client(self):
        (srv,) = self.servers("srv")
        c1, c2 = Client(self.bed, "c1"), Client(self.bed, "c2")
        request = record(7, b"PC-7")
        c1.send(request)
        answer = Server.answer_for(request)
        for client in (c1, c2):
            got = client.receive_all(want=1)
            self.assertEqual(len(got), 1, got)
            data, sender, dst = got[0]
            self.assertEqual(data, answer)
            self.assertEqual(sender, (RELAY, 9920))
            self.assertEqual(dst, BROADCAST)
        self.assertTrue(self.relay.wait_for(
            lambda log: f"Client [PC-7] <- <- <- Server [{SRV}]" in log))
        self.assertEqual(self.relay.status(), (1, 1))

    def test_what_is_not_relayed(self):
        srv, srv2 = self.servers("srv", "srv2", answer=False)
        c1, c2 = Client(self.bed, "c1"), Client(self.bed, "c2")
        other_port = Client(self.bed, "c1", port=5555)
        other_port.send(record(1))                        # request from port 5555
        srv2.sock.sendto(record(2), (RELAY, 9921))        # answer from another host
        wrong_port = self.bed.udp("srv", 9999)
        wrong_port.sendto(record(3), (RELAY, 9921))       # answer from the server's port 9999
        time.sleep(0.3)
        self.assertEqual(srv.wait_count(1, timeout=0.3), [])
        self.assertEqual(c1.receive_all(), [])
        self.assertEqual(c2.receive_all(), [])
        self.assertEqual(self.relay.status(), (0, 0))
        # The relay was alive all along.
        c1.send(record(4))
        self.assertEqual([d for d, _ in srv.wait_count(1)], [record(4)])
        self.assertEqual(srv2.received, [])

    def test_short_and_overlong_datagrams(self):
        (srv,) = self.servers("srv", answer=False)
        c1 = Client(self.bed, "c1")
        c1.send(record(1, size=60))
        c1.send(b"x" * 600)
        c1.send(record(3, size=200))
        got = srv.wait_count(2)
        time.sleep(0.2)
        self.assertEqual([d for d, _ in srv.received],
                         [record(1, size=60) + b"\0" * 62, record(3)])
        self.assertEqual(self.relay.status(), (2, 0))

    def test_burst_of_ten_thousand_arrives_complete_and_in_order(self):
        (srv,) = self.servers("srv", answer=False)
        c1 = Client(self.bed, "c1")
        count, rate = 10000, 10000
        if self.relay.kind == "exe":
            # Under Wine, whose sockets and drawing both go through its
            # server, Lanvoy.exe carries a few thousand datagrams a second,
            # and its receive buffer stays at the system's cap: the burst is
            # paced below that.
            count, rate = 2000, 500
        c1.send_paced(count, rate)
        got = srv.wait_count(count, timeout=30)
        seqs = [int(d[3:11]) for d, _ in got]
        self.assertEqual(len(seqs), count)
        self.assertEqual(seqs, list(range(count)))


class AnsweredBurst(RelayCase):
    def test_every_request_and_answer_crosses_within_two_seconds_of_the_last_send(self):
        """1,000 requests at 100/s from one client, each answered by the
        server: every request reaches the server and every answer the client,
        each in order, by 2 s after the last request left, and every one of
        them has its log line."""
        (srv,) = self.servers("srv")
        c1 = Client(self.bed, "c1")
        count, rate = 1000, 100
        answers = []

        def collect():
            while len(answers) < count:
                r, _, _ = select.select([c1.sock], [], [], 0.5)
                if not r:
                    if time.time() > deadline[0]:
                        return
                    continue
                data, _ = c1.sock.recvfrom(65535)
                if data[:3] == b"ANS":
                    answers.append((time.time(), data))

        deadline = [time.time() + count / rate + 30]
        reader = threading.Thread(target=collect, daemon=True)
        reader.start()
        start = time.time()
        for i in range(count):
            lag = start + i / rate - time.time()
            if lag > 0:
                time.sleep(lag)
            c1.send(record(i))
        last_send = time.time()
        got = srv.wait_count(count, timeout=2.0)
        reader.join(max(0.0, last_send + 2.0 - time.time()))
        requests_done = time.time() - last_send
        self.assertEqual([int(d[3:11]) for d, _ in got], list(range(count)),
                         f"requests at {requests_done:.1f} s after the last send")
        seqs = [int(d[3:11]) for _, d in answers]
        late = [t - last_send for t, _ in answers if t > last_send + 2.0]
        self.assertEqual(seqs, list(range(count)), f"{len(late)} answers came late")
        self.assertEqual(late, [])
        self.assertEqual(self.relay.status(), (count, count))
        want = [f"Client [PC-01] -> -> -> Server [{SRV}]",
                f"Client [PC-01] <- <- <- Server [{SRV}]"]
        shown = 2 + 2 * count  # with the two start-up lines
        if self.relay.kind == "exe":
            # The window's list is emptied whenever it holds more than
            # 1,000 lines and another one comes.
            shown = 0
            for _ in range(2 + 2 * count):
                shown = 1 if shown > 1000 else shown + 1
        self.assertTrue(self.relay.wait_for(
            lambda log: len(log) == shown and log[-1] == want[1], timeout=10),
            f"{len(self.relay.log())} lines, not {shown}")
        self.assertEqual(sum(l in want for l in self.relay.log()), min(shown, 2 * count))


class ServerUnreachable(RelayCase):
    def test_port_unreachable_reports_never_stop_relaying(self):
        # Nobody listens at the server's port: each request brings an ICMP
        # port unreachable back to the relay's server-side socket, which is
        # connected to the server. Once the server listens again, requests
        # and answers cross as before.
        c1 = Client(self.bed, "c1")
        for i in range(20):
            c1.send(record(i))
            time.sleep(0.02)
        self.assertTrue(self.relay.wait_for(lambda log: log.count(
            f"Client [PC-01] -> -> -> Server [{SRV}]") == 20))
        time.sleep(0.5)  # the reports are in
        (srv,) = self.servers("srv")
        for i in range(20, 23):
            c1.send(record(i))
            self.assertEqual([d for d, _ in srv.wait_count(i - 19)][-1], record(i))
            got = c1.receive_all(want=1)
            self.assertEqual([d for d, _, _ in got], [Server.answer_for(record(i))])
        self.assertTrue(self.relay.wait_for(lambda log: log.count(
            f"Client [PC-01] <- <- <- Server [{SRV}]") == 3))


class LogOrder(RelayCase):
    def test_lines_stay_in_the_order_they_came_though_their_texts_sort_otherwise(self):
        """Requests from two clients, each answered, with labels that count
        down: lines of one second whose texts sort the other way round, and
        the start-up lines, whose texts sort after them. Lanvoy.exe's list
        box carries the sort style, so a line added at its sorted place
        (LB_ADDSTRING) rather than at the end fails here."""
        (srv,) = self.servers("srv")
        clients = Client(self.bed, "c1"), Client(self.bed, "c2")
        labels = [b"PC-%d" % i for i in range(9, -1, -1)]
        want = [READY_CLIENT, READY_SERVER]
        for i, label in enumerate(labels):
            # One exchange at a time, so that the order of its two lines is
            # the relay's to keep.
            clients[i % 2].send(record(i, label))
            for client in clients:
                self.assertEqual(len(client.receive_all(want=1)), 1, label)
            name = label.decode()
            want += [f"Client [{name}] -> -> -> Server [{SRV}]",
                     f"Client [{name}] <- <- <- Server [{SRV}]"]
        self.assertTrue(self.relay.wait_for(lambda log: len(log) >= len(want), timeout=10),
                        self.relay.log())
        self.assertEqual(self.relay.log(), want)


class NoServer(RelayCase):
    server_ip = ""

    def test_nothing_is_relayed_while_no_server_is_set(self):
        (srv,) = self.servers("srv")
        c1 = Client(self.bed, "c1")
        c1.send(record(1))
        srv.sock.sendto(record(2), (RELAY, 9921))
        self.assertEqual(c1.receive_all(), [])
        self.assertEqual(srv.received, [])
        self.assertEqual(self.relay.log(), [READY_NO_SERVER, READY_SERVER])
        self.assertEqual(self.relay.status(), (0, 0))


class Port9920Held(RelayCase):
    def before_start(self):
        self.holder = self.bed.udp("relay", 9920)

    def test_nothing_is_ever_relayed(self):
        (srv,) = self.servers("srv")
        c1 = Client(self.bed, "c1")
        self.assertEqual(self.relay.log(), ["构建 Socket 9920 出错, 可能端口已被占用!"])
        c1.send(record(1))
        srv.sock.sendto(record(2), (RELAY, 9921))
        self.assertEqual(c1.receive_all(), [])
        self.assertEqual(srv.received, [])
        if self.relay.kind == "daemon":
            # With no endpoint open the headless relay gives up, so that a
            # service manager can start it again.
            self.assertNotEqual(self.relay.proc.wait(5), 0)
            self.assertEqual(self.relay.lines()[-1], "客户包: 0 , 服务包: 0")
        else:
            # The window runs on with whatever opened.
            self.assertEqual(self.relay.status(), (0, 0))


class Port9921Held(RelayCase):
    def before_start(self):
        self.holder = self.bed.udp("relay", 9921)

    def test_client_side_opens_alone(self):
        (srv,) = self.servers("srv")
        c1 = Client(self.bed, "c1")
        self.assertEqual(self.relay.log(),
                         [READY_CLIENT, "构建 Socket 9921 出错, 可能端口已被占用!"])
        c1.send(record(1))
        self.assertTrue(self.relay.wait_for(
            lambda log: f"Client [PC-01] -> -> -> Server [{SRV}]" in log))
        self.assertEqual(self.relay.status(), (1, 0))  # counted, though it could not be sent
        self.assertEqual(srv.wait_count(1, timeout=0.5), [])


class NotRelayedLine(RelayCase):
    def test_sigusr1_names_what_was_dropped_by_reason(self):
        (srv,) = self.servers("srv", answer=False)
        c1 = Client(self.bed, "c1")
        Client(self.bed, "c1", port=5555).send(record(1))   # a request from another port
        c1.send(b"x" * 600)                                   # longer than the receive buffer
        c1.send(b"")                                          # empty
        c1.send(record(2))                                    # relayed
        self.assertEqual(len(srv.wait_count(1)), 1)
        time.sleep(0.2)
        self.assertEqual(self.relay.status(), (1, 0))
        line = ("未中转: 丢弃 (客户端侧, 端口不符) 1, 丢弃 (客户端侧, 数据包过长) 1, "
                "丢弃 (客户端侧, 空数据包) 1")
        self.assertTrue(self.relay.wait_for(lambda log: line in log), self.relay.log()[-3:])
        # Right after the counts line, and once.
        lines = self.relay.lines()
        at = [i for i, l in enumerate(lines) if l.endswith(line)]
        self.assertEqual(len(at), 1)
        self.assertEqual(lines[at[0] - 1], "客户包: 1 , 服务包: 0")


class SilentServer(RelayCase):
    """About 65 s: the server is silent for a minute after a request, then
    answers again."""

    def test_one_warning_after_sixty_seconds_and_one_line_when_answers_come_again(self):
        (srv,) = self.servers("srv", answer=False)
        c1 = Client(self.bed, "c1")
        warning = f"SiteServer {SRV} 已 60 秒无应答, 请检查服务端和网络!"
        recovery = f"SiteServer {SRV} 恢复应答!"
        started = time.time()
        c1.send(record(1))
        self.assertEqual(len(srv.wait_count(1)), 1)
        # More requests while it is silent do not move the deadline or add lines.
        time.sleep(20)
        c1.send(record(2))
        self.assertTrue(self.relay.wait_for(lambda log: warning in log, timeout=50))
        self.assertGreaterEqual(time.time() - started, 59)
        srv.answer = True
        c1.send(record(3))
        self.assertTrue(self.relay.wait_for(lambda log: recovery in log))
        c1.send(record(4))
        self.assertEqual(len(srv.wait_count(4)), 4)
        time.sleep(1)
        log = self.relay.log()
        self.assertEqual(log.count(warning), 1)
        self.assertEqual(log.count(recovery), 1)
        self.assertLess(log.index(warning), log.index(recovery))
        self.assertEqual(self.relay.status(), (4, 2))


class ServerChange(RelayCase):
    def test_new_server_takes_over_and_old_answers_are_dropped(self):
        srv, srv2 = self.servers("srv", "srv2", answer=False)
        c1 = Client(self.bed, "c1")
        c1.send(record(1))
        self.assertEqual(len(srv.wait_count(1)), 1)

        self.relay.apply(SRV2)
        self.assertTrue(self.relay.wait_for(lambda log: "SiteServer IP 地址已更新!" in log))
        c1.send(record(2))
        self.assertEqual([d for d, _ in srv2.wait_count(1)], [record(2)])
        self.assertEqual(len(srv.received), 1)

        srv.sock.sendto(b"OLD" + record(3)[3:], (RELAY, 9921))
        self.assertEqual(c1.receive_all(), [])
        srv2.sock.sendto(b"NEW" + record(4)[3:], (RELAY, 9921))
        self.assertEqual([d for d, _, _ in c1.receive_all(want=1)], [b"NEW" + record(4)[3:]])
        self.assertEqual(self.relay.status(), (2, 1))


def relay_root(bed):
    """The router's folder that the bed's relays run in (with --relay-root),
    made at first need and removed with the bed."""
    root = getattr(bed, "relay_root", None)
    if root is None:
        root = busybox_root.Root(ROOT_ARCH, RELAY_PROGRAM)
        bed.relay_root = root
        bed.at_close(root.close)
    return root


def shared_folder(bed, prefix):
    """A temporary folder that the bed's relays see at the same path as the
    test (in a router's folder with --relay-root): its name, and cleanup()."""
    if ROOT_ARCH:
        return relay_root(bed).folder(prefix)
    return tempfile.TemporaryDirectory(prefix=prefix)


def hosts_file(bed, host, text):
    """Gives a host its own /etc/hosts, and a name service of files alone, as
    `ip netns exec` mounts them for programs started in it afterwards. The
    file is rewritten in place, so a running program sees a change. A relay
    in a router's folder has the folder's own /etc/hosts, and the C
    library's default name service, as a router has."""
    if ROOT_ARCH and host == "relay":
        root = relay_root(bed)
        root.write("etc/hosts", busybox_root.HOSTS + text)
        return lambda: None
    folder = f"/etc/netns/{bed.ns(host)}"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/nsswitch.conf", "w") as f:
        f.write("hosts: files\n")
    with open(f"{folder}/hosts", "w") as f:
        f.write("127.0.0.1 localhost\n" + text)
    return lambda: shutil.rmtree(folder, ignore_errors=True)


class HostNameServer(RelayCase):
    """SiteServerIP holds a host name that the relay host's hosts file maps."""
    server_ip = "siteserver.lan"
    unresolved = ("SiteServer 地址 siteserver.lan 无法解析, 继续使用原地址 "
                  f"{SRV}!")
    resolved_again = f"SiteServer 地址 siteserver.lan 已重新解析为 {SRV2}!"

    def before_start(self):
        self.set_hosts(f"{SRV} siteserver.lan\n")

    def set_hosts(self, text):
        remove = hosts_file(self.bed, "relay", text)
        if not hasattr(self, "hosts_set"):
            self.hosts_set = True
            self.addCleanup(remove)

    def test_first_request_after_start_reaches_the_server(self):
        (srv,) = self.servers("srv")
        c1 = Client(self.bed, "c1")
        request = record(1, b"PC-1")
        c1.send(request)             # at once: the lookup started with the relay
        self.assertEqual(srv.wait_count(1), [(request, (RELAY, 9921))])
        got = c1.receive_all(want=1)
        self.assertEqual([(d, s) for d, s, _ in got], [(Server.answer_for(request),
                                                        (RELAY, 9920))])
        self.assertTrue(self.relay.wait_for(lambda log: log[-2:] == [
            "Client [PC-1] -> -> -> Server [siteserver.lan]",
            "Client [PC-1] <- <- <- Server [siteserver.lan]"]), self.relay.log())
        self.assertEqual(self.relay.status(), (1, 1))

    def test_failed_refresh_keeps_the_address_until_the_name_resolves_again(self):
        srv, srv2 = self.servers("srv", "srv2", answer=False)
        c1 = Client(self.bed, "c1")
        c1.send(record(0))
        self.assertEqual(len(srv.wait_count(1)), 1)
        self.set_hosts("")           # the name is gone; the next refresh fails

        def keep_sending(until, seconds):
            """Sends a request every 0.2 s until the log shows `until`."""
            deadline = time.time() + seconds
            n = 0
            while time.time() < deadline and until not in self.relay.log():
                n += 1
                c1.send(record(n))
                time.sleep(0.2)
            return n

        sent = keep_sending(self.unresolved, 45)   # the address is kept 30 s
        self.assertIn(self.unresolved, self.relay.log())
        # Every request so far went to the last good address.
        self.assertEqual(len(srv.wait_count(1 + sent)), 1 + sent)
        self.set_hosts(f"{SRV2} siteserver.lan\n")
        keep_sending(self.resolved_again, 20)      # failures are retried after 5 s
        log = self.relay.log()
        self.assertEqual(log.count(self.unresolved), 1)
        self.assertEqual(log.count(self.resolved_again), 1)
        c1.send(record(999))
        self.assertIn(record(999), [d for d, _ in srv2.wait_count(1)])


class ServerIsTheRelayItself(RelayCase):
    server_ip = RELAY

    def test_one_request_is_no_storm(self):
        sniffer = self.bed.socket_in("relay", socket.SOCK_DGRAM, socket.AF_PACKET,
                                     socket.htons(0x0800))
        sniffer.setblocking(False)
        c1 = Client(self.bed, "c1")
        c1.send(record(1))
        seen = 0
        deadline = time.time() + 1.0
        while time.time() < deadline:
            r, _, _ = select.select([sniffer], [], [], 0.05)
            if not r:
                continue
            while True:
                try:
                    pkt, addr = sniffer.recvfrom(65535)
                except BlockingIOError:
                    break
                if addr[2] == socket.PACKET_OUTGOING or len(pkt) < 28 or pkt[9] != 17:
                    continue
                ihl = (pkt[0] & 0x0F) * 4
                sport, dport = struct.unpack("!HH", pkt[ihl:ihl + 4])
                if {sport, dport} & {9920, 9921}:
                    seen += 1
        # The request, and the one copy the relay sends to itself.
        self.assertLessEqual(seen, 4)
        self.assertGreaterEqual(seen, 1)
        self.assertEqual(self.relay.status(), (1, 0))
        self.assertEqual(c1.receive_all(), [])

    def test_one_warning_line_while_the_own_address_is_in_service(self):
        # Said when the address goes into service, or at the latest when the
        # first request comes back; once either way.
        warning = OWN_SERVER.format(RELAY)
        c1 = Client(self.bed, "c1")

        def relayed(log):
            return sum(l.startswith("Client [") for l in log)
        # Three requests relayed (and come back); under Wine the first ones
        # after the start may not reach the program yet.
        for seq in range(20):
            c1.send(record(seq))
            if self.relay.wait_for(lambda log: relayed(log) >= 3, timeout=0.3):
                break
        self.assertGreaterEqual(relayed(self.relay.log()), 3, self.relay.log())
        self.assertTrue(self.relay.wait_for(lambda log: warning in log), self.relay.log())
        self.assertEqual(self.relay.log().count(warning), 1, "traffic repeats no warning")
        # Another host's address says nothing; the own one again says it again.
        self.relay.apply(SRV)
        self.assertTrue(self.relay.wait_for(lambda log: log.count(UPDATED) == 1), self.relay.log())
        self.relay.apply(RELAY)
        self.assertTrue(self.relay.wait_for(lambda log: log.count(UPDATED) == 2), self.relay.log())
        self.assertTrue(self.relay.wait_for(lambda log: log.count(warning) == 2), self.relay.log())
        self.assertFalse(any("本机自己的地址" in l and RELAY not in l for l in self.relay.log()))


class WrongSender(RelayCase):
    """A server that answers from another address of its host (a second
    interface, say) or from another port: the relay does not relay those
    answers, and counts each under its reason, though its server-side socket
    is connected to the server; its own broadcasts, which the host loops back
    to port 9921, are still never read."""

    def test_answers_from_another_address_or_port_are_counted(self):
        second = "198.19.0.30"
        testbed._ip("addr", "add", f"{second}/24", "dev", "eth0", ns=self.bed.ns("srv"))
        (srv,) = self.servers("srv", answer=False)
        c1 = Client(self.bed, "c1")
        c1.send(record(1))
        (data, sender), = srv.wait_count(1)
        self.assertEqual(sender, (RELAY, 9921))
        answer = Server.answer_for(data)
        # From the server's second address, as a host with two legs may.
        from_second = struct.pack("=I4s4s", 0, socket.inet_aton(second), bytes(4))
        srv.sock.sendmsg([answer], [(socket.IPPROTO_IP, IP_PKTINFO, from_second)], 0, sender)
        self.bed.udp("srv", 9999).sendto(answer, sender)     # from another port
        srv2 = self.bed.udp("srv2", 9920)
        srv2.sendto(answer, sender)                          # from another host
        self.assertEqual(c1.receive_all(quiet=0.3), [])
        srv.sock.sendto(answer, sender)                      # the server itself
        got = c1.receive_all(want=1)
        self.assertEqual([(d, dst) for d, _, dst in got], [(answer, BROADCAST)])
        # A few more answers broadcast: none of them comes back as "own".
        for i in range(2, 5):
            srv.sock.sendto(Server.answer_for(record(i)), sender)
        self.assertEqual(len(c1.receive_all(want=3)), 3)
        time.sleep(0.2)
        self.assertEqual(self.relay.status(), (1, 4))
        line = "未中转: 丢弃 (服务端侧, 端口不符) 1, 丢弃 (服务端侧, 非服务端发出) 2"
        self.assertTrue(self.relay.wait_for(lambda log: line in log), self.relay.log()[-3:])


class RelaysNamingEachOther(RelayCase):
    """Two relays, each the other's server: the relay on the relay host
    names the server host's address, and a second relay running there names
    the first. A request crosses once and is dropped as a loop where it
    arrives; nothing circles."""

    def before_start(self):
        self.other = Relay(self.bed, RELAY, host="srv")
        self.addCleanup(self.other.close)
        self.other.wait_started()

    def test_a_request_crosses_once_and_ends_as_a_loop(self):
        c1 = Client(self.bed, "c1")
        c1.send(record(1))
        time.sleep(1.0)
        first = self.relay.status(), self.other.status()
        time.sleep(0.5)
        self.assertEqual((self.relay.status(), self.other.status()), first)
        self.assertEqual(first, ((1, 0), (0, 0)))
        line = "未中转: 丢弃 (客户端侧, 中转环路) 1"
        self.assertTrue(self.other.wait_for(lambda log: line in log), self.other.log()[-3:])
        # The drop writes no line of its own: the other relay's log holds its
        # start, the counts and that line.
        self.assertFalse([l for l in self.other.log() if "Client [" in l], self.other.log())
        self.assertEqual([l for l in self.relay.log() if "Client [" in l],
                         [f"Client [PC-01] -> -> -> Server [{SRV}]"])
        self.assertEqual(c1.receive_all(quiet=0.2), [])


class ServerOption(RelayCase):
    server_ip = ""
    args = ("--server", SRV2)

    def test_server_option_is_applied_and_stored(self):
        (srv2,) = self.servers("srv2", answer=False)
        # Stored and in service before the endpoints open: their start-up
        # lines tell the address in service.
        config = self.relay.config
        self.assertTrue(self.relay.wait_for(lambda log: log == [
            "SiteServer IP 地址已更新!", f"SiteServer 地址已保存到设置文件 {config}",
            f"SiteServer 地址: {SRV2}", f"使用设置文件 {config}, SiteServer 地址: {SRV2}",
            READY_CLIENT, READY_SERVER], start_line=True), self.relay.log(start_line=True))
        with open(self.relay.config) as f:
            self.assertIn(f"SiteServerIP={SRV2}", f.read())
        Client(self.bed, "c1").send(record(1))
        self.assertEqual([d for d, _ in srv2.wait_count(1)], [record(1)])


README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
# Debian 12's /etc/nftables.conf as installed, which the nftables service
# loads once it is enabled (it is not by default).
DEBIAN_NFTABLES_CONF = """#!/usr/sbin/nft -f

flush ruleset

table inet filter {
	chain input {
		type filter hook input priority filter;
	}
	chain forward {
		type filter hook forward priority filter;
	}
	chain output {
		type filter hook output priority filter;
	}
}
"""
# A host closed but for ssh, its policy set apart from the chain's type.
CLOSED_NFTABLES_CONF = """flush ruleset
table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		iif lo accept
		tcp dport 22 accept
	}
}
"""


def readme_firewall_lines():
    """The shell block of the README's firewall section, as written."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## The firewall\n(.*?)^## ", text, re.S | re.M)
    block = section and re.search(r"^```sh\n(.*?)^```", section.group(1), re.S | re.M)
    if not block:
        raise AssertionError("the README's firewall section has no sh block")
    return block.group(1)


class NftCase(RelayCase):
    """The README's nftables lines, run as written in the relay host from the
    state a host may be in, and then the host closed (input policy drop):
    relaying passes, another port stays closed."""

    start_state = None   # the rule set loaded before the README's lines
    readme_lines = True

    def before_start(self):
        if not shutil.which("nft"):
            self.skipTest("nft (package nftables) is not installed")
        if self.start_state is not None:
            self.nft_file(self.start_state)
        if self.readme_lines:
            env = dict(os.environ)
            if not shutil.which("sudo"):
                # The lines name sudo; this test runs as root already.
                shim = tempfile.mkdtemp(prefix="lanvoy-sudo-")
                self.addCleanup(shutil.rmtree, shim)
                with open(os.path.join(shim, "sudo"), "w") as f:
                    f.write('#!/bin/sh\nexec "$@"\n')
                os.chmod(os.path.join(shim, "sudo"), 0o755)
                env["PATH"] = shim + os.pathsep + env["PATH"]
            p = self.bed.run("relay", ["sh", "-ec", readme_firewall_lines()], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            out = p.communicate(timeout=20)[0]
            self.assertEqual(p.returncode, 0, f"the README's lines failed: {out}")
        # The host is closed now, whatever it was: only what is accepted passes.
        self.nft("add chain inet filter input { policy drop ; }")

    def nft_file(self, text):
        p = self.bed.run("relay", ["nft", "-f", "-"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out = p.communicate(text, timeout=20)[0]
        self.assertEqual(p.returncode, 0, out)

    def nft(self, command):
        self.nft_file(command + "\n")

    def check_relaying_and_a_closed_port(self, relayed=True):
        (srv,) = self.servers("srv")
        c1 = Client(self.bed, "c1")
        closed = self.bed.udp("relay", 9930)
        c1.send(record(1))
        c1.send(record(2), port=9930)
        got = c1.receive_all(want=1 if relayed else None, timeout=3.0)
        if relayed:
            self.assertEqual([d for d, _ in srv.wait_count(1)], [record(1)])
            self.assertEqual([d for d, _, _ in got], [Server.answer_for(record(1))])
        else:
            self.assertEqual(srv.wait_count(1, timeout=1.0), [])
            self.assertEqual(got, [])
        r, _, _ = select.select([closed], [], [], 0.3)
        self.assertEqual(r, [], "a datagram to a port the rules do not open came in")


class Firewall(NftCase):
    def test_stock_system_without_rules(self):
        self.check_relaying_and_a_closed_port()


class FirewallOnDebianRuleSet(NftCase):
    start_state = DEBIAN_NFTABLES_CONF

    def test_debian_default_rule_set_loaded(self):
        self.check_relaying_and_a_closed_port()


class FirewallOnClosedHost(NftCase):
    start_state = CLOSED_NFTABLES_CONF

    def test_host_closed_but_for_ssh(self):
        self.check_relaying_and_a_closed_port()


class FirewallWithoutTheLines(NftCase):
    """The same closed host without the README's lines: nothing crosses, so
    the cases above pass by the lines alone."""

    start_state = DEBIAN_NFTABLES_CONF
    readme_lines = False

    def test_nothing_is_relayed(self):
        self.check_relaying_and_a_closed_port(relayed=False)


class Daemon(unittest.TestCase):
    """What is particular to the headless relay."""

    def setUp(self):
        self.bed = testbed.TestBed()
        self.addCleanup(self.bed.close)

    def start(self, server_ip=SRV, args=(), runtime_dir=None):
        relay = Relay(self.bed, server_ip, args, runtime_dir)
        self.addCleanup(relay.close)
        return relay

    def test_refused_server_option(self):
        relay = self.start(args=("--server", "198.19.0"))
        self.assertEqual(relay.proc.wait(5), 2)
        self.assertIn("invalid server address '198.19.0'", relay.stderr())
        with open(relay.config) as f:
            self.assertEqual(f.read(), f"[Config]\nSiteServerIP={SRV}\n")
        self.assertEqual(relay.lines(), [])

    def test_failed_write_is_reported_and_the_address_still_used(self):
        relay = self.start(args=("--config", "/proc/version/lanvoy.ini", "--server", SRV2))
        (srv2,) = [Server(self.bed, "srv2", answer=False)]
        self.addCleanup(srv2.stop)
        self.assertTrue(relay.wait_for(lambda log: READY_SERVER in log))
        log = relay.log()
        self.assertEqual(log[0], "SiteServer IP 地址已更新!")
        self.assertTrue(log[1].startswith("设置文件 /proc/version/lanvoy.ini 写入出错 ("), log[1])
        self.assertTrue(log[1].endswith("), 下次启动仍将使用原地址!"), log[1])
        self.assertEqual(log[2:], [f"SiteServer 地址: {SRV2}", READY_CLIENT, READY_SERVER])
        Client(self.bed, "c1").send(record(1))
        self.assertEqual(len(srv2.wait_count(1)), 1)

    def test_second_copy_is_refused(self):
        first = self.start()
        first.wait_started()
        second = self.start(runtime_dir=first.dir.name)
        self.assertEqual(second.proc.wait(5), 1)
        self.assertIn("another copy", second.stderr())
        self.assertEqual(second.lines(), [])
        self.assertIsNone(first.proc.poll())

    def test_unreadable_settings_keep_the_address(self):
        (srv,) = [Server(self.bed, "srv", answer=False)]
        self.addCleanup(srv.stop)
        relay = self.start()
        relay.wait_started()
        os.remove(relay.config)
        os.mkdir(relay.config)
        relay.proc.send_signal(signal.SIGHUP)
        self.assertTrue(relay.wait_for(lambda log: any("读取出错" in l for l in log)))
        line = [l for l in relay.log() if "读取出错" in l][0]
        self.assertTrue(line.startswith(f"设置文件 {relay.config} 读取出错 ("), line)
        self.assertTrue(line.endswith("), 继续使用原地址!"), line)
        Client(self.bed, "c1").send(record(1))
        self.assertEqual(len(srv.wait_count(1)), 1)

    def test_stops_on_sigterm_and_every_line_has_the_log_format(self):
        # SIGTERM as a service manager or an init script stops it, SIGINT as
        # Ctrl-C does.
        c1 = Client(self.bed, "c1")
        for stop in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=stop.name):
                relay = self.start()
                relay.wait_started()
                c1.send(record(1))
                self.assertTrue(relay.wait_for(lambda log: len(log) == 3))
                relay.proc.send_signal(stop)
                self.assertEqual(relay.proc.wait(5), 0)
                lines = relay.lines()
                self.assertEqual(lines[-1], "客户包: 1 , 服务包: 0")
                for line in lines[:-1]:
                    self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \S")
                relay.close()

    def test_start_names_the_settings_file_and_the_address_in_service(self):
        cases = [
            # (the file's SiteServerIP, None for no file; the lines before the
            # endpoints' own, "{}" standing for the file)
            (SRV, ["使用设置文件 {}, SiteServer 地址: " + SRV], READY_CLIENT),
            ("siteserver.lan", ["使用设置文件 {}, SiteServer 地址: siteserver.lan"], READY_CLIENT),
            ("", ["使用设置文件 {}, SiteServer 地址未设置!"], READY_NO_SERVER),
            (None, ["设置文件 {} 不存在!", "使用设置文件 {}, SiteServer 地址未设置!"],
             READY_NO_SERVER),
            # The service's own file before the first address: no warning,
            # but the next step.
            ("service", [f"SiteServer 地址尚未设置 (设置文件 {SERVICE_FILE} 尚未建立), 设置方法: "
                         "lanvoyd --set-server ADDRESS && systemctl reload lanvoyd",
                         f"使用设置文件 {SERVICE_FILE}, SiteServer 地址未设置!"],
             READY_NO_SERVER),
        ]
        for server_ip, before, first_ready in cases:
            with self.subTest(server_ip=server_ip):
                if server_ip == "service":
                    relay = Relay(self.bed, None, args=("--config", SERVICE_FILE),
                                  wrapper=EMPTY_VAR_LIB)
                else:
                    relay = Relay(self.bed, server_ip)
                try:
                    want = [l.format(relay.config) for l in before] + [first_ready, READY_SERVER]
                    self.assertTrue(relay.wait_for(lambda log: READY_SERVER in log))
                    self.assertEqual(relay.log(start_line=True)[:len(want)], want)
                finally:
                    relay.close()

    def test_set_server_stores_the_address_for_a_running_relay(self):
        (srv2,) = [Server(self.bed, "srv2", answer=False)]
        self.addCleanup(srv2.stop)
        relay = self.start()
        relay.wait_started()
        # As the service's file is: its own user's, not readable by others.
        os.chown(relay.config, 65534, 65534)
        os.chmod(relay.config, 0o640)

        def set_server(*args):
            return subprocess.run(["ip", "netns", "exec", self.bed.ns("relay"), RELAY_PROGRAM]
                                  + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, timeout=10)

        # Refused ones leave the file as it was.
        for args, code, error in (
                (("--set-server", "198.19.0"), 2, "invalid server address '198.19.0'"),
                (("--set-server", SRV2, "--server", SRV2), 2, "exclude each other"),
                (("--set-server",), 2, "requires an argument"),
                (("--config", "/proc/version/lanvoy.ini", "--set-server", SRV2), 1,
                 "lanvoyd: cannot store the address in /proc/version/lanvoy.ini (")):
            with self.subTest(args=args):
                done = set_server(*args)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertIn(error, done.stderr)
                self.assertEqual(done.stdout, "")
        with open(relay.config) as f:
            self.assertEqual(f.read(), f"[Config]\nSiteServerIP={SRV}\n")

        # While the relay runs, ports and marker taken: it stores and ends.
        done = set_server("--config", relay.config, "--set-server", SRV2)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, f"SiteServer 地址已保存到设置文件 {relay.config}\n", ""))
        with open(relay.config) as f:
            self.assertEqual(f.read(), f"[Config]\nSiteServerIP={SRV2}\n")
        st = os.stat(relay.config)
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (65534, 65534, 0o640))
        self.assertIsNone(relay.proc.poll())
        # The reload puts it into service.
        relay.proc.send_signal(signal.SIGHUP)
        self.assertTrue(relay.wait_for(lambda log: log[-2:] == [
            "SiteServer IP 地址已更新!", f"SiteServer 地址: {SRV2}"]), relay.log())
        Client(self.bed, "c1").send(record(1))
        self.assertEqual([d for d, _ in srv2.wait_count(1)], [record(1)])

    def test_set_server_without_config_writes_the_services_file_only_when_installed(self):
        # In a mount namespace of its own: /var/lib empty, as before the
        # service's first start, and a copy of the program in /opt (where a
        # package would put it) and in a folder of a build tree's kind.
        work = tempfile.TemporaryDirectory(prefix="lanvoy-e2e-")
        self.addCleanup(work.cleanup)
        script = ('umask 077 && mount -t tmpfs lanvoy-state /var/lib &&'
                  ' mount -t tmpfs lanvoy-opt /opt && mkdir /opt/lanvoy &&'
                  ' cp "$0" /opt/lanvoy/lanvoyd && cp "$0" "$2/lanvoyd" &&'
                  ' echo built: && "$2/lanvoyd" --set-server "$1" && ls -A /var/lib &&'
                  ' cat "$2/lanvoy.ini" &&'
                  ' echo installed: && /opt/lanvoy/lanvoyd --set-server "$1" &&'
                  ' stat -c "%a %U" /var/lib/lanvoy/lanvoy.ini && cat /var/lib/lanvoy/lanvoy.ini')
        done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                               RELAY_PROGRAM, SRV2, work.name], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=10)
        self.assertEqual(done.returncode, 0, done.stderr)
        # A build tree's program keeps to its own file and leaves /var/lib
        # alone; the installed one writes the service's, readable by the
        # service's own user whatever the caller's umask.
        self.assertEqual(done.stdout.splitlines(), [
            "built:", f"SiteServer 地址已保存到设置文件 {work.name}/lanvoy.ini",
            "[Config]", f"SiteServerIP={SRV2}",
            "installed:", f"SiteServer 地址已保存到设置文件 {SERVICE_FILE}", "644 root",
            "[Config]", f"SiteServerIP={SRV2}"])

    def test_set_server_without_rights_says_root_is_needed_and_changes_nothing(self):
        work = tempfile.TemporaryDirectory(prefix="lanvoy-e2e-")
        self.addCleanup(work.cleanup)
        os.chmod(work.name, 0o755)
        config = os.path.join(work.name, "lanvoy.ini")
        with open(config, "w") as f:
            f.write(f"[Config]\nSiteServerIP={SRV}\n")
        # A copy of its own that nobody can run: the build tree may lie
        # where only root may go (a checkout under /root).
        bin_dir = tempfile.TemporaryDirectory(prefix="lanvoy-e2e-bin-")
        self.addCleanup(bin_dir.cleanup)
        os.chmod(bin_dir.name, 0o755)
        program = os.path.join(bin_dir.name, "lanvoyd")
        shutil.copy2(RELAY_PROGRAM, program)
        env = {k: v for k, v in os.environ.items() if k not in ("LANGUAGE", "LC_MESSAGES")}
        env["LC_ALL"] = "C.UTF-8"
        done = subprocess.run([program, "--config", config, "--set-server", SRV2],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=10, user=65534, group=65534, extra_groups=[], env=env)
        self.assertEqual((done.returncode, done.stdout), (1, ""), done.stderr)
        self.assertEqual(done.stderr,
                         f"lanvoyd: storing the address in {config} needs root (Permission "
                         "denied); nothing was changed. Run the command again with sudo\n")
        with open(config) as f:
            self.assertEqual(f.read(), f"[Config]\nSiteServerIP={SRV}\n")
        self.assertEqual(os.listdir(work.name), ["lanvoy.ini"])

    def test_server_option_while_another_relay_holds_the_ports_stores_nothing(self):
        first = self.start()
        first.wait_started()
        pid = first.proc.pid
        # As the service is to root: another marker, so only the ports meet.
        cases = [("relay", f"lanvoyd: lanvoyd (process {pid}) holds the relay's ports (UDP 9920 "
                           f"and 9921); nothing was stored.\nStop it first (kill {pid}), or store "
                           "the address in its settings file with --set-server and reload it "
                           f"(kill -HUP {pid})\n")]
        unit = service_cgroup(pid)
        if unit:
            self.addCleanup(unit.close)
            cases.append(("service", f"lanvoyd: the lanvoyd service (process {pid}) holds the "
                                     "relay's ports (UDP 9920 and 9921); nothing was stored.\n"
                                     "To change the address the service uses: lanvoyd "
                                     "--set-server ADDRESS && systemctl reload lanvoyd\n"))
        else:
            print("the service's case skipped: no cgroup hierarchy to make a unit's group in")
        for kind, want in cases:
            with self.subTest(kind=kind):
                if kind == "service":
                    unit.enter()
                second = self.start(server_ip=None, args=("--server", SRV2))
                self.assertEqual(second.proc.wait(5), 1)
                self.assertEqual(second.stderr(), want)
                self.assertEqual(second.lines(), [])
                self.assertFalse(os.path.exists(second.config))
                self.assertIsNone(first.proc.poll())

    def test_a_storm_of_signals_loses_no_sigterm(self):
        relay = self.start()
        relay.wait_started()
        pid = relay.proc.pid
        # A long settings file (the same address behind many comment lines)
        # makes each reload take its time, so that the signals come faster
        # than the relay takes them.
        with open(relay.config, "w") as f:
            f.write("; a comment line\n" * 50000 + f"[Config]\nSiteServerIP={SRV}\n")
        for kinds in ((signal.SIGHUP,), (signal.SIGUSR1,), (signal.SIGHUP, signal.SIGUSR1)):
            with self.subTest(kinds=kinds):
                for _ in range(5000):
                    for kind in kinds:
                        os.kill(pid, kind)
                # It still answers and relays after each storm.
                self.assertEqual(relay.status(), (0, 0))
        (srv,) = [Server(self.bed, "srv", answer=False)]
        self.addCleanup(srv.stop)
        Client(self.bed, "c1").send(record(1))
        self.assertEqual(len(srv.wait_count(1)), 1)
        srv.stop()
        # The last storm, with the stop right behind it: far more than the
        # wake-up pipe holds, still unread when SIGTERM comes.
        for _ in range(5000):
            os.kill(pid, signal.SIGHUP)
            os.kill(pid, signal.SIGUSR1)
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(relay.proc.wait(5), 0)
        self.assertEqual(relay.lines()[-1], "客户包: 1 , 服务包: 0")

    @staticmethod
    def cpu_seconds(pid):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def test_started_with_standard_streams_closed(self):
        (srv,) = [Server(self.bed, "srv", answer=False)]
        self.addCleanup(srv.stop)
        c1 = Client(self.bed, "c1")
        for closed in ("0<&- 1>&-", "0<&- 1>&- 2>&-", "1>&-"):
            with self.subTest(closed=closed):
                relay = Relay(self.bed, SRV,
                              wrapper=("sh", "-c", f'exec "$@" {closed}', "sh"))
                before = len(srv.received)
                # Its log goes nowhere: ask until a request comes through.
                deadline = time.time() + 5
                while time.time() < deadline and len(srv.received) == before:
                    c1.send(record(1))
                    srv.wait_count(before + 1, timeout=0.2)
                self.assertGreater(len(srv.received), before, "nothing was relayed")
                start = self.cpu_seconds(relay.proc.pid)
                time.sleep(1.0)
                spent = self.cpu_seconds(relay.proc.pid) - start
                self.assertLess(spent, 0.2, f"{spent:.2f} s of CPU time in 1 s")
                relay.proc.send_signal(signal.SIGTERM)
                self.assertEqual(relay.proc.wait(5), 0)
                relay.close()


class MultiHomedCase(RelayCase):
    """A relay host with more than one leg, its default route on the server's
    side: answers must reach the clients' subnets all the same, and never the
    server's."""

    def relay_server_leg(self):
        return self.bed.addr("relay", len(self.bed.hosts["relay"][0]) - 1)

    def listeners(self, *hosts):
        """A socket on port 9921 of each host, as a client has."""
        return [Client(self.bed, h) for h in hosts]

    def answer(self, srv, seq):
        """An answer of the server's, sent to the relay without a request."""
        data = Server.answer_for(record(seq))
        srv.sock.sendto(data, (self.relay_server_leg(), 9921))
        return data

    def assert_got_once(self, client, answers, sender):
        got = client.receive_all(want=len(answers))
        got += client.receive_all(quiet=0.2, timeout=0.5)  # nothing more comes
        self.assertEqual(sorted(d for d, _, _ in got), sorted(answers))
        for _, from_, dst in got:
            self.assertEqual(from_, (sender, 9920))
            self.assertEqual(dst, BROADCAST)

    def assert_answered(self, requests, receivers, on_server_side):
        """Each request's answer, relayed once, reached every (client,
        expected sender address) once and nothing reached the server's
        subnet; one log line and one count per answer."""
        answers = [Server.answer_for(r) for r in requests]
        for client, sender in receivers:
            self.assert_got_once(client, answers, sender)
        self.assertEqual(on_server_side.receive_all(), [])
        self.assertTrue(self.relay.wait_for(lambda log: sum(
            1 for l in log if " <- <- <- Server [" in l) == len(requests)))
        self.assertEqual(self.relay.status(), (len(requests), len(requests)))


class GatewayHost(MultiHomedCase):
    topology = "gateway"

    def test_answers_reach_the_clients_and_not_the_servers_subnet(self):
        (srv,) = self.servers("srv")
        c1, c2, on_srv2 = self.listeners("c1", "c2", "srv2")
        requests = [record(1, b"PC-01"), record(2, b"PC-02")]
        c1.send(requests[0])
        c2.send(requests[1], to=BROADCAST)
        got = srv.wait_count(2)
        self.assertEqual(sorted(d for d, _ in got), sorted(requests))
        for _, sender in got:
            self.assertEqual(sender, (self.relay_server_leg(), 9921))
        self.assert_answered(requests, ((c1, RELAY), (c2, RELAY)), on_srv2)

    def test_the_servers_leg_is_never_learnt_and_what_the_server_heard_is_not_relayed(self):
        (srv,) = self.servers("srv")
        c1, c2, srv2 = self.listeners("c1", "c2", "srv2")
        server_leg = self.relay_server_leg()
        # A host of the server's subnet broadcasts a request, which the server
        # hears itself, and a client sends one to the relay's server-side
        # address through the router: neither may teach the relay that leg,
        # and neither is relayed, for the server is on that leg's subnet.
        heard = record(1, b"PC-SRV2")
        srv2.send(heard, to=BROADCAST)
        c1.send(record(2, b"PC-01"), to=server_leg)
        # Then a client of the client subnet asks.
        asked = record(3, b"PC-02")
        c2.send(asked, to=BROADCAST)
        got = srv.wait_count(2)
        got += srv.wait_count(3, timeout=0.5)[len(got):]  # nothing more comes
        self.assertEqual(sorted((d, s) for d, s in got),
                         sorted([(heard, (SRV2, 9921)), (asked, (server_leg, 9921))]))
        # The answer to c2 goes onto the client subnet alone; srv2 has only
        # the server's own answer to its request, none of the relay's.
        answer = Server.answer_for(asked)
        self.assert_got_once(c2, [answer], RELAY)
        self.assert_got_once(c1, [answer], RELAY)
        self.assertEqual([(d, s) for d, s, _ in srv2.receive_all()],
                         [(Server.answer_for(heard), (SRV, 9920))])
        self.assertTrue(self.relay.wait_for(lambda log: sum(
            1 for l in log if " <- <- <- Server [" in l) == 1))
        self.assertEqual(sum(1 for l in self.relay.log() if " -> -> -> Server [" in l), 1)
        self.assertEqual(self.relay.status(), (1, 1))


class RoutedGatewayHost(MultiHomedCase):
    """The relay's server-side leg on a transit subnet, the server beyond a
    router: a client's request that comes by that leg is relayed, but the
    leg is never taught by it."""
    topology = "gateway-routed"

    def test_a_request_by_the_servers_leg_is_relayed_and_its_answer_stays_off_that_leg(self):
        (srv,) = self.servers("srv")
        c1, c2, on_transit = self.listeners("c1", "c2", "t1")
        server_leg = self.relay_server_leg()
        requests = [record(1, b"PC-02"), record(2, b"PC-01")]
        c2.send(requests[0], to=BROADCAST)
        c1.send(requests[1], to=server_leg)  # through the router
        got = srv.wait_count(2)
        self.assertEqual(sorted(d for d, _ in got), sorted(requests))
        for _, sender in got:
            self.assertEqual(sender, (server_leg, 9921))
        self.assert_answered(requests, ((c1, RELAY), (c2, RELAY)), on_transit)


class TwoClientSubnets(MultiHomedCase):
    topology = "two-clients"

    def ip(self, *args):
        subprocess.run(["ip", "-n", self.bed.ns("relay")] + list(args), check=True)

    def test_every_client_subnet_gets_each_answer_once(self):
        (srv,) = self.servers("srv")
        c1, c2, c3, on_srv2 = self.listeners("c1", "c2", "c3", "srv2")
        second = self.bed.addr("relay", 1)
        requests = [record(1, b"PC-01"), record(3, b"PC-03")]
        c1.send(requests[0])
        c3.send(requests[1], to=second)
        self.assertEqual(len(srv.wait_count(2)), 2)
        # c2 asked nothing, but is on a subnet that clients ask from.
        self.assert_answered(requests, ((c1, RELAY), (c2, RELAY), (c3, second)), on_srv2)

    def test_a_renumbered_gone_or_recreated_leg(self):
        (srv,) = self.servers("srv", answer=False)
        c1, c3 = self.listeners("c1", "c3")
        c1.send(record(1))
        c3.send(record(3), to=self.bed.addr("relay", 1))
        self.assertEqual(len(srv.wait_count(2)), 2)

        # Renumbered: the same interface, a new address; it keeps working.
        self.ip("addr", "flush", "dev", "eth1")
        self.ip("addr", "add", "198.18.1.3/24", "dev", "eth1")
        first = self.answer(srv, 10)
        self.assert_got_once(c1, [first], RELAY)
        self.assert_got_once(c3, [first], "198.18.1.3")

        # Down: answers cannot leave by it, and come by it once it is up.
        self.ip("link", "set", "eth1", "down")
        down = self.answer(srv, 11)
        self.assert_got_once(c1, [down], RELAY)
        self.assertEqual(c3.receive_all(), [])
        self.ip("link", "set", "eth1", "up")
        time.sleep(0.5)  # the link's carrier comes back
        up = self.answer(srv, 12)
        self.assert_got_once(c1, [up], RELAY)
        self.assert_got_once(c3, [up], "198.18.1.3")

        # Gone: the other subnet is served on; made anew (a new interface),
        # it is served again from the first request that comes by it.
        self.ip("link", "del", "eth1")
        gone = self.answer(srv, 13)
        self.assert_got_once(c1, [gone], RELAY)
        self.bed.add_leg("relay", 1, "br2", "198.18.1.2")
        time.sleep(0.5)
        before_request = self.answer(srv, 14)
        self.assert_got_once(c1, [before_request], RELAY)
        self.assertEqual(c3.receive_all(), [])
        c3.send(record(4), to=BROADCAST)  # c3 still has the old leg's MAC address
        self.assertEqual(len(srv.wait_count(3)), 3)
        again = self.answer(srv, 15)
        self.assert_got_once(c1, [again], RELAY)
        self.assert_got_once(c3, [again], "198.18.1.2")
        self.assertEqual(self.relay.status(), (3, 6))


class ServiceManager(unittest.TestCase):
    """The relay started as a service manager starts a Type=notify service:
    the test holds the notify socket and reads what the relay tells it."""

    def setUp(self):
        self.bed = testbed.TestBed()
        self.addCleanup(self.bed.close)
        self.dir = shared_folder(self.bed, "lanvoy-notify-")
        self.addCleanup(self.dir.cleanup)
        self.path = os.path.join(self.dir.name, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.sock.close)
        # The kernel stamps each message as it is sent, so the times below are
        # the relay's, however late a busy machine lets this process read.
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMP, 1)
        self.sock.bind(self.path)

    def messages(self, seconds, until=None):
        """(time sent, text) of each message for `seconds`, or until one
        starts with `until`."""
        got = []
        deadline = time.time() + seconds
        while time.time() < deadline:
            r, _, _ = select.select([self.sock], [], [], 0.05)
            if r:
                data, ancdata, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(16))
                sent = time.time()
                for level, kind, value in ancdata:
                    if (level, kind) == (socket.SOL_SOCKET, SO_TIMESTAMP):
                        sec, usec = struct.unpack("qq", value[:16])
                        sent = sec + usec / 1e6
                got.append((sent, data.decode("utf-8")))
                if until and got[-1][1].startswith(until):
                    break
        return got

    def test_ready_status_watchdog_and_stopping(self):
        (srv,) = [Server(self.bed, "srv", answer=False)]
        self.addCleanup(srv.stop)
        relay = Relay(self.bed, SRV, env={"NOTIFY_SOCKET": self.path, "WATCHDOG_USEC": "400000"})
        self.addCleanup(relay.close)
        first = self.messages(10, until="READY=1")
        self.assertTrue(first, "no READY=1")
        # The manager's status text names the address in service too.
        self.assertEqual(first[-1][1],
                         f"READY=1\nSTATUS=客户包: 0 , 服务包: 0 , SiteServer 地址: {SRV}")
        # Ready means open: both start-up lines are out and the ports are taken.
        self.assertEqual(relay.log(), [READY_CLIENT, READY_SERVER])
        probe = self.bed.socket_in("relay")
        with self.assertRaises(OSError):
            probe.bind(("0.0.0.0", 9920))

        c1 = Client(self.bed, "c1")
        start = time.time()
        got = []
        for i in range(25):
            c1.send(record(i))
            got += self.messages(0.1)
        # The last change is told within a second of the one before it.
        got += self.messages(5, until="STATUS=客户包: 25 , 服务包: 0")
        elapsed = time.time() - start
        self.assertEqual(len(srv.wait_count(25)), 25)
        status = [(t, m) for t, m in got if m.startswith("STATUS=")]
        watchdog = [t for t, m in got if m == "WATCHDOG=1"]
        self.assertEqual(status[-1][1],
                         f"STATUS=客户包: 25 , 服务包: 0 , SiteServer 地址: {SRV}")
        # 25 changes in 2.5 s or more, told at most once a second.
        self.assertGreaterEqual(len(status), 2)
        self.assertLessEqual(len(status), elapsed + 1, status)
        for (t0, _), (t1, _) in zip(status, status[1:]):
            self.assertGreater(t1 - t0, 0.8, status)
        # A ping every 0.2 s from the event loop, also while it relays.
        self.assertGreaterEqual(len(watchdog), elapsed / 0.2 / 2, (elapsed, watchdog))
        self.assertLessEqual(len(watchdog), elapsed / 0.2 + 2, (elapsed, watchdog))

        relay.proc.send_signal(signal.SIGTERM)
        last = self.messages(5, until="STOPPING=1")
        self.assertTrue(last and last[-1][1].startswith("STOPPING=1"), last)
        self.assertEqual(relay.proc.wait(5), 0)

    @staticmethod
    def wake_ups(pid):
        """Voluntary context switches of all the process's threads."""
        count = 0
        for name in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{name}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        count += int(line.split()[1])
        return count

    def test_no_watchdog_unless_asked_and_nothing_when_idle(self):
        relay = Relay(self.bed, SRV, env={"NOTIFY_SOCKET": self.path})
        self.addCleanup(relay.close)
        self.assertTrue(self.messages(10, until="READY=1"))
        self.assertEqual(self.messages(1.0), [])
        # Idle, the relay sleeps: no timer of its own wakes it.
        before = self.wake_ups(relay.proc.pid)
        self.assertEqual(self.messages(2.0), [])
        self.assertEqual(self.wake_ups(relay.proc.pid) - before, 0)


class ControlChannel(unittest.TestCase):
    """lanvoyd's control channel: a socket beside its instance marker, read
    by lanvoyd --status and spoken to directly, as a window would."""

    def setUp(self):
        self.bed = testbed.TestBed()
        self.addCleanup(self.bed.close)
        self.relay = Relay(self.bed, SRV)
        self.addCleanup(self.relay.close)
        self.relay.wait_started()
        self.path = os.path.join(self.relay.dir.name, "lanvoyd.control")

    def status(self, *args):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.relay.dir.name, LC_ALL="C.UTF-8")
        env.pop("LANGUAGE", None)
        # In a router's folder, asked from there too.
        argv = ([RELAY_PROGRAM] if not self.relay.root
                else self.relay.root.wrapper() + [busybox_root.PROGRAM])
        return subprocess.run(argv + ["--status"] + list(args), env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=10)

    def ask(self, request):
        """The greeting and the reply's lines, as the server sent them."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(5)
            sock.connect(self.path)
            reader = sock.makefile("r", encoding="utf-8", newline="\n")
            greeting = reader.readline().rstrip("\n")
            sock.sendall(request.encode() + b"\n")
            lines = []
            while not lines or not (lines[-1] == "ok" or lines[-1].startswith("error")):
                line = reader.readline()
                self.assertTrue(line, lines)
                lines.append(line.rstrip("\n"))
            return greeting, lines

    def test_status_after_a_relayed_request_and_a_server_change_through_the_channel(self):
        (srv,) = [Server(self.bed, "srv", answer=False)]
        self.addCleanup(srv.stop)
        (srv2,) = [Server(self.bed, "srv2", answer=False)]
        self.addCleanup(srv2.stop)
        client = Client(self.bed, "c1")
        client.send(record(1))
        self.assertEqual(len(srv.wait_count(1)), 1)
        self.assertTrue(self.relay.wait_for(
            lambda log: f"Client [PC-01] -> -> -> Server [{SRV}]" in log))

        done = self.status()
        self.assertEqual(done.returncode, 0, done.stderr)
        out = done.stdout.splitlines()
        self.assertTrue(out[0].startswith(f"lanvoyd answers at {self.path}, running for "), out)
        self.assertIn(f"SiteServer address in service: {SRV}", out)
        self.assertIn(f"Settings file: {self.relay.config}", out)
        self.assertIn("Status: 客户包: 1 , 服务包: 0", out)
        self.assertIn("  lanvoy_requests_relayed_total 1", out)
        self.assertIn("  lanvoy_answers_relayed_total 0", out)
        self.assertTrue(any(l.endswith(f"Client [PC-01] -> -> -> Server [{SRV}]")
                            for l in out[out.index("Last log lines:"):]), out)
        # With --config: only the relay that uses that file counts.
        self.assertEqual(self.status("--config", self.relay.config).returncode, 0)
        other = self.status("--config", "/etc/other.ini")
        self.assertEqual(other.returncode, 3, other.stderr)
        self.assertIn("no lanvoyd that uses the settings file /etc/other.ini answers",
                      other.stderr)

        # Judged as Apply judges it: a refused text changes nothing.
        greeting, reply = self.ask("set-server 198.19.0.256")
        self.assertEqual(greeting, "lanvoy-control 1 change")
        self.assertEqual(reply, ["error invalid-address IP 地址无效,请重输!"])
        greeting, reply = self.ask(f"set-server {SRV2}")
        self.assertEqual([LINE_RE.sub("", l[4:]) for l in reply[:-1]],
                         ["SiteServer IP 地址已更新!",
                          f"SiteServer 地址已保存到设置文件 {self.relay.config}",
                          f"SiteServer 地址: {SRV2}"])
        self.assertEqual(reply[-1], "ok")
        with open(self.relay.config) as f:
            self.assertIn(f"SiteServerIP={SRV2}", f.read())
        # The next request goes to the new server.
        client.send(record(2))
        self.assertEqual(len(srv2.wait_count(1)), 1)
        self.assertEqual(len(srv.wait_count(1, timeout=0.5)), 1)
        done = self.status()
        self.assertIn(f"SiteServer address in service: {SRV2}", done.stdout.splitlines())

    def test_status_says_when_no_relay_runs(self):
        self.relay.proc.terminate()
        self.assertEqual(self.relay.proc.wait(5), 0)
        self.assertFalse(os.path.exists(self.path), "the relay removes its socket")
        done = self.status()
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn(f"lanvoyd: no lanvoyd answers (looked at {self.path}, /run/lanvoy/control)",
                      done.stderr)


class StartUp(unittest.TestCase):
    """What the relay does before its event loop runs."""

    def setUp(self):
        self.bed = testbed.TestBed()
        self.addCleanup(self.bed.close)

    def test_a_signal_sent_while_starting_is_handled_once_it_runs(self):
        # The relay is started with SIGHUP blocked, so the signal sent at
        # once waits however early it comes; the relay must take it as a
        # reload, not die of it nor leave it blocked.
        relay = Relay(self.bed, None, preexec_fn=lambda: signal.pthread_sigmask(
            signal.SIG_BLOCK, {signal.SIGHUP}))
        self.addCleanup(relay.close)
        os.mkdir(relay.config)
        relay.proc.send_signal(signal.SIGHUP)
        self.assertTrue(relay.wait_for(lambda log: any("继续使用原地址" in l for l in log)),
                        relay.lines())
        self.assertIsNone(relay.proc.poll())

    def test_unreadable_settings_at_start_give_the_reason(self):
        relay = Relay(self.bed, None, args=("--config", "/proc/self/mem"))
        self.addCleanup(relay.close)
        self.assertTrue(relay.wait_for(lambda log: READY_SERVER in log), relay.lines())
        log = relay.log()
        self.assertRegex(log[0], r"^设置文件 /proc/self/mem 读取出错 \(.+\)!$")
        self.assertEqual(log[1:], [READY_NO_SERVER, READY_SERVER])

    def test_server_option_is_stored_though_no_endpoint_opens(self):
        held = self.bed.udp("relay", 9920)
        held2 = self.bed.udp("relay", 9921)
        relay = Relay(self.bed, SRV, args=("--server", SRV2))
        self.addCleanup(relay.close)
        self.assertEqual(relay.proc.wait(10), 1)
        with open(relay.config) as f:
            self.assertEqual(f.read(), f"[Config]\nSiteServerIP={SRV2}\n")
        self.assertEqual(relay.log()[:3], ["SiteServer IP 地址已更新!",
                                           f"SiteServer 地址已保存到设置文件 {relay.config}",
                                           f"SiteServer 地址: {SRV2}"])
        held.close()
        held2.close()


class LogOutput(unittest.TestCase):
    """Where the log goes: a reader that stops reading, and the journal."""

    def setUp(self):
        self.bed = testbed.TestBed()
        self.addCleanup(self.bed.close)

    @staticmethod
    def read_all(fd, until, timeout=20.0):
        """What the fd gives until `until(text)` holds; the fd is non-blocking."""
        data = b""
        deadline = time.time() + timeout
        while time.time() < deadline and not until(data.decode("utf-8", "replace")):
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                try:
                    chunk = os.read(fd, 1 << 16)
                except BlockingIOError:
                    continue
                if not chunk:
                    break
                data += chunk
        return data.decode("utf-8")

    def test_a_reader_that_stops_reading_never_stops_relaying(self):
        (srv,) = [Server(self.bed, "srv", answer=False)]
        self.addCleanup(srv.stop)
        r, w = os.pipe()
        self.addCleanup(os.close, r)
        fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
        relay = Relay(self.bed, SRV, stdout=w)
        self.addCleanup(relay.close)
        os.close(w)
        os.set_blocking(r, False)
        out = self.read_all(r, lambda t: READY_SERVER in t)
        self.assertIn(READY_SERVER, out)

        # Nobody reads while 20,000 requests are relayed, each with its line:
        # far more than the pipe and the relay's queue hold.
        c1 = Client(self.bed, "c1")
        count = 20000
        c1.send_paced(count, 10000)
        self.assertEqual(len(srv.wait_count(count, timeout=30)), count)
        self.assertIsNone(relay.proc.poll())

        # Reading again: the kept lines, then one line with the count of
        # those dropped, then the answer to SIGUSR1.
        dropped_re = re.compile(r"日志输出受阻, 已丢弃 (\d+) 行!$")
        out += self.read_all(r, lambda t: dropped_re.search(t) is not None)
        relay.proc.send_signal(signal.SIGUSR1)
        out += self.read_all(r, lambda t: t.endswith(f"客户包: {count} , 服务包: 0\n"))
        lines = out.splitlines()
        self.assertEqual(lines[-1], f"客户包: {count} , 服务包: 0")
        reports = [i for i, l in enumerate(lines) if dropped_re.search(l)]
        self.assertEqual(len(reports), 1, lines[-5:])
        dropped = int(dropped_re.search(lines[reports[0]]).group(1))
        self.assertGreater(dropped, 0)
        kept = [LINE_RE.sub("", l) for l in lines[:reports[0]]]
        self.assertEqual(kept[1:3], [READY_CLIENT, READY_SERVER])
        self.assertRegex(kept[0], START_RE)
        requests = kept[3:]
        self.assertTrue(all(l == f"Client [PC-01] -> -> -> Server [{SRV}]" for l in requests))
        self.assertEqual(len(requests) + dropped, count)
        self.assertEqual(reports[0], len(lines) - 2)

    def test_failure_lines_are_warnings_in_the_journal(self):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(ours.close)
        st = os.fstat(theirs.fileno())
        relay = Relay(self.bed, "", stdout=theirs.fileno(),
                      env={"JOURNAL_STREAM": f"{st.st_dev}:{st.st_ino}"})
        self.addCleanup(relay.close)
        theirs.close()
        ours.setblocking(False)
        out = self.read_all(ours.fileno(), lambda t: READY_SERVER in t)
        relay.apply("10.0.0")
        out += self.read_all(ours.fileno(), lambda t: "无效" in t)
        lines = out.splitlines()
        self.assertEqual(len(lines), 4, lines)
        # The journal stamps each line itself: no time stamp of the relay's.
        self.assertEqual(lines[0], f"使用设置文件 {relay.config}, SiteServer 地址未设置!")
        self.assertEqual(lines[1], "<4>" + READY_NO_SERVER)
        self.assertEqual(lines[2], READY_SERVER)
        self.assertRegex(lines[3], r"^<4>设置文件 .* 中的 SiteServerIP \"10.0.0\" 无效")

    def test_errors_on_standard_error_are_warnings_in_the_journal(self):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(ours.close)
        st = os.fstat(theirs.fileno())
        relay = Relay(self.bed, SRV, args=("--server", "10.0.0"), stderr=theirs.fileno(),
                      env={"JOURNAL_STREAM": f"{st.st_dev}:{st.st_ino}"})
        self.addCleanup(relay.close)
        theirs.close()
        self.assertEqual(relay.proc.wait(5), 2)
        ours.setblocking(False)
        self.assertEqual(self.read_all(ours.fileno(), lambda t: False, timeout=0.5),
                         "<4>lanvoyd: invalid server address '10.0.0' (expected four numbers "
                         "from 0 to 255 joined by dots)\n")


class Reload(RelayCase):
    """SIGHUP with the various things a settings file may hold."""

    def before_start(self):
        self.addCleanup(hosts_file(self.bed, "relay", f"{SRV2} siteserver.lan\n"))

    def test_a_host_name_is_put_into_service(self):
        (srv2,) = self.servers("srv2", answer=False)
        self.relay.apply("siteserver.lan")
        self.assertTrue(self.relay.wait_for(lambda log: log[-2:] == [
            "SiteServer IP 地址已更新!", "SiteServer 地址: siteserver.lan"]), self.relay.log())
        Client(self.bed, "c1").send(record(1))
        self.assertEqual([d for d, _ in srv2.wait_count(1)], [record(1)])

    def test_new_address_is_named_refused_one_kept_empty_one_clears(self):
        (srv2,) = self.servers("srv2", answer=False)
        self.relay.apply(SRV2)
        self.assertTrue(self.relay.wait_for(
            lambda log: log[2:] == ["SiteServer IP 地址已更新!", f"SiteServer 地址: {SRV2}"]),
            self.relay.log())
        self.relay.apply("198.19.0.300")
        refused = (f"设置文件 {self.relay.config} 中的 SiteServerIP \"198.19.0.300\" 无效, "
                   "继续使用原地址!")
        self.assertTrue(self.relay.wait_for(lambda log: log[-1] == refused), self.relay.log())
        Client(self.bed, "c1").send(record(1))
        self.assertEqual([d for d, _ in srv2.wait_count(1)], [record(1)])
        self.relay.apply("")
        self.assertTrue(self.relay.wait_for(lambda log: log[-2:] == [
            "SiteServer IP 地址已更新!", "SiteServer 地址已清除, 客户端数据包将不能中转到服务端!"]),
            self.relay.log())


class ServerText(unittest.TestCase):
    """One server text judged alike at start, at a reload and in --server:
    digits and dots that are no address are refused on every path, and a
    host name stands in the settings file alone."""

    # text, taken from the settings file (start, reload), taken by --server
    TEXTS = (("198.19.0.256", False, False), ("1.2.3", False, False),
             ("198.19.0.20", True, True), ("siteserver.lan", True, False))
    PATHS = ("start", "reload", "--server")

    def setUp(self):
        self.bed = testbed.TestBed()
        self.addCleanup(self.bed.close)

    @contextlib.contextmanager
    def relay_for(self, path, text):
        """The relay started for one path of the text, stopped once its
        check is done, failed or not."""
        server_ip, args = {"start": (text, ()), "reload": (SRV, ()),
                           "--server": (None, ("--server", text))}[path]
        relay = Relay(self.bed, server_ip, args)
        try:
            yield relay
        finally:
            relay.close()

    @staticmethod
    def refused(relay, text):
        return f"设置文件 {relay.config} 中的 SiteServerIP \"{text}\" 无效, 继续使用原地址!"

    def test_digits_and_dots_that_are_no_address_are_refused_everywhere(self):
        for (text, in_file, by_option), path in itertools.product(self.TEXTS, self.PATHS):
            with self.subTest(path=path, text=text), self.relay_for(path, text) as relay:
                refused = self.refused(relay, text)
                if path == "start":
                    self.assertTrue(relay.wait_for(lambda log: READY_SERVER in log),
                                    relay.lines())
                    log = relay.log()
                    self.assertEqual(refused in log, not in_file, log)
                    self.assertIn(READY_CLIENT if in_file else READY_NO_SERVER, log)
                elif path == "reload":
                    relay.wait_started()
                    relay.apply(text)
                    self.assertTrue(relay.wait_for(lambda log: log[-1] in (
                        refused, f"SiteServer 地址: {text}")), relay.log())
                    self.assertEqual(relay.log()[-1] == refused, not in_file)
                elif by_option:
                    self.assertTrue(relay.wait_for(lambda log: READY_SERVER in log),
                                    relay.lines())
                    self.assertIn(f"SiteServer 地址: {text}", relay.log())
                else:
                    self.assertEqual(relay.proc.wait(5), 2)
                    self.assertIn(f"invalid server address '{text}'", relay.stderr())


WIRE_CASES = (Forwarding, AnsweredBurst, ServerUnreachable, LogOrder, NoServer, Port9920Held,
              Port9921Held, ServerChange,
              ServerIsTheRelayItself, HostNameServer)
MULTI_HOMED_CASES = (GatewayHost, RoutedGatewayHost, TwoClientSubnets)
DAEMON_CASES = (ServerOption, Daemon, ServiceManager, ControlChannel, StartUp, LogOutput, Reload,
                ServerText,
                NotRelayedLine, SilentServer, Firewall, FirewallOnDebianRuleSet,
                FirewallOnClosedHost, FirewallWithoutTheLines, WrongSender,
                RelaysNamingEachOther)


# Through the image (--image): the wire as the container relays it; the
# daemon's own behaviour is the same program's and is not run again.
CONTAINER_CASES = (Forwarding, NoServer, ServerChange, ServerIsTheRelayItself, WrongSender,
                   "HostNameServer.test_first_request_after_start_reaches_the_server")


# The cases run against the static relay in a router's folder (--relay-root):
# the wire as a router relays it, the name service, reloads and the stop.
ROOT_CASES = (
    # requests and answers byte for byte, a client label in GBK decoded in
    # the log (the build's own table: the folder has no gconv modules)
    "Forwarding.test_requests_reach_the_server_byte_for_byte",
    "Forwarding.test_answers_are_broadcast_to_every_client",
    "Forwarding.test_short_and_overlong_datagrams",
    "Forwarding.test_burst_of_ten_thousand_arrives_complete_and_in_order",
    "AnsweredBurst.test_every_request_and_answer_crosses_within_two_seconds_of_the_last_send",
    # wrong ports and senders, the relay's own datagrams, errors from the
    # network and from the system
    "Forwarding.test_what_is_not_relayed",
    "WrongSender.test_answers_from_another_address_or_port_are_counted",
    "NotRelayedLine.test_sigusr1_names_what_was_dropped_by_reason",
    "ServerIsTheRelayItself.test_one_request_is_no_storm",
    "ServerIsTheRelayItself.test_one_warning_line_while_the_own_address_is_in_service",
    "RelaysNamingEachOther.test_a_request_crosses_once_and_ends_as_a_loop",
    "ServerUnreachable.test_port_unreachable_reports_never_stop_relaying",
    "Port9920Held.test_nothing_is_ever_relayed",
    # a host name through the folder's /etc/hosts, static glibc's resolver
    "HostNameServer.test_first_request_after_start_reaches_the_server",
    "HostNameServer.test_failed_refresh_keeps_the_address_until_the_name_resolves_again",
    "Reload.test_a_host_name_is_put_into_service",
    # the gateway host with a leg on each subnet, and legs that change
    # (netlink through the emulator)
    "GatewayHost.test_answers_reach_the_clients_and_not_the_servers_subnet",
    "GatewayHost.test_the_servers_leg_is_never_learnt_and_what_the_server_heard_is_not_relayed",
    "RoutedGatewayHost.test_a_request_by_the_servers_leg_is_relayed_and_its_answer_stays_off_that_leg",
    "TwoClientSubnets.test_every_client_subnet_gets_each_answer_once",
    "TwoClientSubnets.test_a_renumbered_gone_or_recreated_leg",
    # the control channel, asked by lanvoyd --status in the folder
    "ControlChannel.test_status_after_a_relayed_request_and_a_server_change_through_the_channel",
    "ControlChannel.test_status_says_when_no_relay_runs",
    # sd_notify and the watchdog without libsystemd, as a static build has
    "ServiceManager.test_ready_status_watchdog_and_stopping",
    "ServiceManager.test_no_watchdog_unless_asked_and_nothing_when_idle",
    # SIGHUP with a new address; SIGTERM and SIGINT; signals early and many
    "ServerChange.test_new_server_takes_over_and_old_answers_are_dropped",
    "Reload.test_new_address_is_named_refused_one_kept_empty_one_clears",
    "Daemon.test_stops_on_sigterm_and_every_line_has_the_log_format",
    "StartUp.test_a_signal_sent_while_starting_is_handled_once_it_runs",
    "Daemon.test_a_storm_of_signals_loses_no_sigterm",
    "LogOutput.test_a_reader_that_stops_reading_never_stops_relaying",
)


def all_case_names(kind="daemon"):
    if kind == "root":
        return list(ROOT_CASES)
    loader = unittest.TestLoader()
    names = []
    classes = (CONTAINER_CASES if kind == "container" else
               WIRE_CASES + MULTI_HOMED_CASES + (DAEMON_CASES if kind == "daemon" else ()))
    for cls in classes:
        if isinstance(cls, str):
            names.append(cls)
        else:
            names += [f"{cls.__name__}.{n}" for n in loader.getTestCaseNames(cls)]
    return names


def open_container_podman(archive):
    """The podman of the container cases, with the image of the archive
    loaded (CONTAINER_PODMAN), or the reason (a string) why it cannot run
    here. Everything it holds goes at exit."""
    global CONTAINER_PODMAN
    import podman_bed
    reason = podman_bed.usable() or testbed.usable()
    if reason:
        return reason
    if not os.path.exists(archive):
        return (f"no image archive {archive}: scripts/build-image.sh makes it from the static "
                "lanvoyd")
    CONTAINER_PODMAN = podman_bed.Podman(archive)
    atexit.register(CONTAINER_PODMAN.close)
    return None


def root_usable(arch, program):
    """With --relay-root: None when the static program can run in a router's
    folder of its architecture here, else why it cannot. A program of
    another kind is a fault of the build, not of this machine: it raises."""
    wrong = busybox_root.check_program(arch, program)
    if wrong:
        raise SystemExit(f"--relay-root {arch}: {wrong}")
    return busybox_root.usable(arch)


def main():
    global RELAY_PROGRAM, EXE_PROGRAM, EXE_DRIVER, WINE_PREFIX, ROOT_ARCH
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", help="lanvoyd")
    parser.add_argument("--relay-root", choices=sorted(busybox_root.ARCHES),
                        help="run the static lanvoyd of this architecture in a router's folder")
    parser.add_argument("--exe", help="Lanvoy.exe, run under Wine")
    parser.add_argument("--driver", help="lanvoy_driver.exe, with --exe")
    parser.add_argument("--wine-prefix", help="the Wine prefix, with --exe")
    parser.add_argument("--image", help="the image archive: lanvoyd in a container")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    kind = ("exe" if args.exe else "container" if args.image else "root" if args.relay_root
            else "daemon")
    if args.list:
        print(";".join(all_case_names(kind)), end="")
        return 0
    if args.exe:
        EXE_PROGRAM = os.path.abspath(args.exe)
        EXE_DRIVER = os.path.abspath(args.driver)
        WINE_PREFIX = os.path.abspath(args.wine_prefix)
        if not shutil.which("wine"):
            print("skipped: Wine is not installed")
            return 77
        if not os.environ.get("DISPLAY"):
            print("skipped: Lanvoy.exe needs a display (run under xvfb-run)")
            return 77
    elif not args.image:
        RELAY_PROGRAM = os.path.abspath(args.relay)
    reason = testbed.usable()
    if not reason and args.relay_root:
        ROOT_ARCH = args.relay_root
        reason = root_usable(ROOT_ARCH, RELAY_PROGRAM)
    if reason:
        print(f"skipped: {reason}")
        return 77
    testbed.install_signal_teardown()
    if args.image:
        reason = open_container_podman(os.path.abspath(args.image))
        if reason:
            print(f"skipped: {reason}")
            return 77
    names = args.cases or all_case_names(kind)
    suite = unittest.TestLoader().loadTestsFromNames(names, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
