#!/usr/bin/env python3
"""Floods, faults and bad input against lanvoyd, across the test bed of
relay_e2e.py. Every load is bounded in count and time.

    robust_e2e.py --relay LANVOYD --flood LANVOY_FLOOD [--count N] [--list]
                  [Class.case ...]

--count sets the datagrams of the flood (default 100,000; the figures in the
README come from --count 1000000). Exits with 77 (CTest's "skipped") and the
reason when namespaces cannot be made here.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import relay_e2e as e2e  # noqa: E402
import testbed  # noqa: E402
from testbed import settle  # noqa: E402
from relay_e2e import RELAY, SRV, SRV2, Client, Server, record  # noqa: E402

FLOOD_PROGRAM = None
FLOOD_COUNT = 100000
UPDATED = "SiteServer IP 地址已更新!"


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def udp_drops(bed, host):
    """Datagrams the kernel dropped at each bound UDP port of the host
    (a full receive buffer), from its /proc/net/udp."""
    out = subprocess.run(["ip", "netns", "exec", bed.ns(host), "cat", "/proc/net/udp"],
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    drops = {}
    for line in out.splitlines()[1:]:
        fields = line.split()
        port = int(fields[1].split(":")[1], 16)
        drops[port] = drops.get(port, 0) + int(fields[-1])
    return drops


def signal_answer_delay(relay, timeout=5.0):
    """Seconds from SIGUSR1 until the status line is out; reads only what
    the relay writes after the signal, however long its log has grown."""
    with open(relay.out_path, "rb") as f:
        f.seek(0, os.SEEK_END)
        begin = time.time()
        relay.proc.send_signal(signal.SIGUSR1)
        tail = b""
        while time.time() - begin < timeout:
            tail += f.read()
            if any(e2e.STATUS_RE.match(l) for l in tail.decode("utf-8", "replace").split("\n")):
                return time.time() - begin
            time.sleep(0.005)
    raise AssertionError("no status line")


def icmp_unreachable_in(bed, host):
    out = subprocess.run(["ip", "netns", "exec", bed.ns(host), "cat", "/proc/net/snmp"],
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    rows = [l.split()[1:] for l in out.splitlines() if l.startswith("Icmp:")]
    return int(dict(zip(rows[0], rows[1]))["InDestUnreachs"])


class Flood(unittest.TestCase):
    # (host, destination port, source port, relayable)
    STREAMS = (
        ("c1", 9920, 9921, True),     # requests
        ("srv", 9921, 9920, True),    # answers from the server
        ("c2", 9920, 5555, False),    # a client's wrong source port
        ("srv2", 9921, 9920, False),  # answers from a host that is not the server
        ("c2", 9921, 9921, False),    # a client at the server-facing endpoint
    )
    RATE = 10000  # datagrams a second, per stream

    def test_random_datagrams_at_both_endpoints(self):
        bed = testbed.TestBed()
        self.addCleanup(bed.close)
        relay = e2e.Relay(bed, SRV)
        self.addCleanup(relay.close)
        relay.wait_started()
        pid = relay.proc.pid
        settle(pid)
        rss_start = rss_kb(pid)

        per_stream = FLOOD_COUNT // len(self.STREAMS)
        seconds = per_stream / self.RATE * 3 + 20
        flooders = []
        for i, (host, port, from_port, _) in enumerate(self.STREAMS):
            argv = [FLOOD_PROGRAM, RELAY, port, from_port, per_stream, self.RATE, seconds,
                    1000 + i]
            flooders.append(bed.run(host, [str(a) for a in argv], stdout=subprocess.PIPE,
                                    text=True))

        # While it lasts: memory, and how soon the relay answers a signal.
        samples, delays = [], []
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                samples.append(rss_kb(pid))
                stop.wait(0.1)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        while any(f.poll() is None for f in flooders):
            delays.append(signal_answer_delay(relay))
            time.sleep(0.3)
        results = [dict(zip(*[iter(f.communicate(timeout=seconds)[0].split())] * 2))
                   for f in flooders]
        stop.set()
        watcher.join()
        settle(pid)

        sent = sum(int(r["sent"]) for r in results)
        requests = int(results[0]["small"])
        answers = int(results[1]["small"])
        drops = udp_drops(bed, "relay")
        counted = relay.status()
        log = relay.log()
        peak = max(samples + [rss_kb(pid)])
        # Settled after the first fifth of the flood: what it grows by after.
        settled = max(samples[:max(1, len(samples) // 5)])
        print(f"flood: {sent} datagrams sent ({requests} relayable requests, {answers} "
              f"relayable answers); relay counted {counted}; kernel drops at 9920/9921: "
              f"{drops.get(9920, 0)}/{drops.get(9921, 0)}; resident {rss_start} kB at start, "
              f"{settled} kB a fifth in, {peak} kB at the peak; slowest signal answer "
              f"{max(delays or [0]) * 1000:.0f} ms over {len(delays)}")

        self.assertIsNone(relay.proc.poll(), "the relay died")
        self.assertEqual(sum(int(r["failed"]) for r in results), 0)
        # Every relayable datagram that reached a socket is counted, and only those.
        self.assertLessEqual(counted[0], requests)
        self.assertGreaterEqual(counted[0], requests - drops.get(9920, 0))
        self.assertLessEqual(counted[1], answers)
        self.assertGreaterEqual(counted[1], answers - drops.get(9921, 0))
        # ... and each has its log line.
        self.assertEqual(sum(1 for l in log if "] -> -> -> Server [" in l), counted[0])
        self.assertEqual(sum(1 for l in log if "] <- <- <- Server [" in l), counted[1])
        self.assertLess(peak - settled, 4096, "memory grew under the flood")
        self.assertLess(max(delays or [0]), 1.0)

        # And it relays as before.
        (srv,) = [Server(bed, "srv")]
        self.addCleanup(srv.stop)
        c1 = Client(bed, "c1")
        c1.send(record(1))
        self.assertEqual([d for d, _ in srv.wait_count(1)], [record(1)])
        self.assertEqual([d for d, _, _ in c1.receive_all(want=1)], [Server.answer_for(record(1))])


class NetworkFaults(e2e.RelayCase):
    """Each fault is made, relaying is tried through it, the fault is mended,
    and the relay must carry on as before without a restart."""

    def ip(self, *args):
        subprocess.run(["ip", "-n", self.bed.ns("relay")] + list(args), check=True)

    def round_trip(self, c1, seq):
        """One request from c1 to srv, its answer broadcast back to c1."""
        (srv,) = self.servers("srv")
        c1.send(record(seq))
        self.assertEqual([d for d, _ in srv.wait_count(1)], [record(seq)])
        self.assertEqual([d for d, _, _ in c1.receive_all(want=1)],
                         [Server.answer_for(record(seq))])
        srv.stop()
        srv.sock.close()

    def test_server_unreachable(self):
        # Nobody listens at the server (port unreachable), then nobody is
        # there at all (host unreachable, from the router once ARP fails).
        c1 = Client(self.bed, "c1")
        before = icmp_unreachable_in(self.bed, "relay")
        for i in range(100):
            c1.send(record(i))
        self.relay.apply("198.19.0.99")
        self.assertTrue(self.relay.wait_for(lambda log: UPDATED in log))
        for i in range(100, 110):
            c1.send(record(i))
        deadline = time.time() + 10
        while time.time() < deadline and icmp_unreachable_in(self.bed, "relay") - before < 2:
            time.sleep(0.1)
        print(f"ICMP unreachable seen by the relay host: "
              f"{icmp_unreachable_in(self.bed, 'relay') - before}")
        self.assertGreaterEqual(icmp_unreachable_in(self.bed, "relay") - before, 2)
        self.assertEqual(self.relay.status(), (110, 0))
        self.relay.apply(SRV)
        self.assertTrue(self.relay.wait_for(lambda log: log.count(UPDATED) == 2))
        self.round_trip(c1, 200)
        self.assertEqual(self.relay.status(), (111, 1))

    def test_interface_down_and_up(self):
        c1 = Client(self.bed, "c1")
        self.round_trip(c1, 1)
        self.ip("link", "set", "eth0", "down")
        c1.send(record(2))  # lost on the way: the relay host is cut off
        time.sleep(0.5)
        self.ip("link", "set", "eth0", "up")
        # The address stays with the interface; its routes went with the link.
        self.ip("route", "replace", "default", "via", "198.18.0.1")
        time.sleep(0.5)
        self.round_trip(c1, 3)
        self.assertEqual(self.relay.status(), (2, 2))

    def test_default_route_removed(self):
        # Without a default route neither the server nor the limited
        # broadcast can be reached by a route: both sends fail, and both are
        # counted as the attempts they are. Once a request has come in, the
        # broadcast leaves by the interface it came in on, which needs no
        # route.
        (srv,) = self.servers("srv", answer=False)
        c1 = Client(self.bed, "c1")
        self.ip("route", "del", "default")
        srv.sock.sendto(Server.answer_for(record(1)), (RELAY, 9921))
        self.assertTrue(self.relay.wait_for(lambda log: len(log) >= 3))
        self.assertEqual(c1.receive_all(quiet=0.3), [])
        c1.send(record(2))
        self.assertTrue(self.relay.wait_for(lambda log: len(log) >= 4))
        self.assertEqual(srv.wait_count(1, timeout=0.5), [])
        srv.sock.sendto(Server.answer_for(record(3)), (RELAY, 9921))
        self.assertEqual([d for d, _, _ in c1.receive_all(want=1)],
                         [Server.answer_for(record(3))])
        self.assertEqual(self.relay.status(), (1, 2))
        srv.stop()
        srv.sock.close()
        self.ip("route", "add", "default", "via", "198.18.0.1")
        self.round_trip(c1, 4)
        self.assertEqual(self.relay.status(), (2, 3))


class SettingsFaults(unittest.TestCase):
    def setUp(self):
        self.bed = testbed.TestBed()
        self.addCleanup(self.bed.close)

    def test_settings_file_replaced_truncated_or_made_a_directory(self):
        srv, srv2 = Server(self.bed, "srv", answer=False), Server(self.bed, "srv2", answer=False)
        self.addCleanup(srv.stop)
        self.addCleanup(srv2.stop)
        relay = e2e.Relay(self.bed, SRV)
        self.addCleanup(relay.close)
        relay.wait_started()
        c1 = Client(self.bed, "c1")
        path = relay.config

        def replace(text):
            # As an editor saves: a new file renamed over the old one.
            with open(path + ".new", "w") as f:
                f.write(text)
            os.replace(path + ".new", path)

        def truncate():
            open(path, "w").close()

        def make_directory():
            os.remove(path)
            os.mkdir(path)

        cases = [
            # (what is done to the file, where requests go after SIGHUP, line logged)
            (lambda: replace(f"; edited\n[Config]\nSiteServerIP={SRV2}\n"), srv2, UPDATED),
            (truncate, srv2, f"设置文件 {path} 中没有 SiteServerIP, 继续使用原地址!"),
            (lambda: replace("[Other]\nKey=1\n"), srv2,
             f"设置文件 {path} 中没有 SiteServerIP, 继续使用原地址!"),
            (make_directory, srv2, f"设置文件 {path} 读取出错 (Is a directory), 继续使用原地址!"),
            (lambda: (os.rmdir(path), replace(f"[Config]\nSiteServerIP={SRV}\n")), srv, UPDATED),
        ]
        for seq, (fault, target, line) in enumerate(cases):
            lines_before = len(relay.log())
            fault()
            relay.proc.send_signal(signal.SIGHUP)
            self.assertTrue(relay.wait_for(lambda log: line in log[lines_before:]),
                            relay.log()[lines_before:])
            expected = len(target.received) + 1
            c1.send(record(seq))
            got = target.wait_count(expected)
            self.assertEqual(len(got), expected, line)
            self.assertEqual(got[-1][0], record(seq))
        self.assertEqual(relay.status(), (len(cases), 0))

    def test_disk_full_when_the_address_is_stored(self):
        # The settings live on a file system with no room left, mounted in a
        # mount namespace of the relay's own.
        work = tempfile.mkdtemp(prefix="lanvoy-full-")
        self.addCleanup(lambda: os.path.isdir(work) and os.rmdir(work))
        old = f"[Config]\nSiteServerIP={SRV}\n"
        config = os.path.join(work, "lanvoy.ini")
        script = ('mount -t tmpfs -o size=64k lanvoy-full "$1" && printf "$2" > "$1/lanvoy.ini"'
                  ' && { dd if=/dev/zero of="$1/fill" bs=4k 2>/dev/null; true; }'
                  ' && exec "$3" --config "$1/lanvoy.ini" --server "$4"')
        out = tempfile.TemporaryFile()
        runtime = tempfile.TemporaryDirectory(prefix="lanvoy-run-")
        self.addCleanup(runtime.cleanup)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime.name)
        proc = self.bed.run("relay", ["unshare", "-m", "--propagation", "private", "sh", "-c",
                                      script, "sh", work, old, e2e.RELAY_PROGRAM, SRV2],
                            stdout=out, stderr=subprocess.STDOUT, env=env)
        self.addCleanup(lambda: proc.poll() is None and (proc.terminate(), proc.wait(5)))
        (srv2,) = [Server(self.bed, "srv2", answer=False)]
        self.addCleanup(srv2.stop)

        def log():
            out.seek(0)
            return [e2e.LINE_RE.sub("", l) for l in out.read().decode("utf-8").splitlines()]

        deadline = time.time() + 5
        while time.time() < deadline and not any("写入出错" in l for l in log()):
            time.sleep(0.05)
        failed = [l for l in log() if "写入出错" in l]
        self.assertEqual(failed, [f"设置文件 {config} 写入出错 (No space left on device), "
                                  "下次启动仍将使用原地址!"], log())
        # The old file is whole, no temporary file is left, and the new
        # address serves all the same.
        with open(f"/proc/{proc.pid}/root{config}") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(sorted(os.listdir(f"/proc/{proc.pid}/root{work}")),
                         ["fill", "lanvoy.ini"])
        Client(self.bed, "c1").send(record(1))
        self.assertEqual([d for d, _ in srv2.wait_count(1)], [record(1)])

    def test_killed_while_storing_the_address(self):
        rounds = 40
        work = tempfile.TemporaryDirectory(prefix="lanvoy-kill-")
        self.addCleanup(work.cleanup)
        config = os.path.join(work.name, "lanvoy.ini")
        old = f"[Config]\nSiteServerIP={SRV}\n"
        new = f"[Config]\nSiteServerIP={SRV2}\n"
        env = dict(os.environ, XDG_RUNTIME_DIR=work.name)
        rng = random.Random(7)
        outcomes = {"old": 0, "new": 0}
        for _ in range(rounds):
            with open(config, "w") as f:
                f.write(old)
            proc = self.bed.run("relay", [e2e.RELAY_PROGRAM, "--config", config, "--server",
                                          SRV2], stdout=subprocess.DEVNULL, env=env)
            time.sleep(rng.uniform(0, 0.06))
            proc.send_signal(signal.SIGKILL)
            proc.wait(5)
            with open(config) as f:
                text = f.read()
            self.assertIn(text, (old, new))
            outcomes["old" if text == old else "new"] += 1
        litter = [n for n in os.listdir(work.name) if n.startswith(".lanvoy.ini.")]
        print(f"killed {rounds} times while storing: {outcomes}; temporary files left: "
              f"{len(litter)}")


# Run as nobody: swaps, with renameat2(RENAME_EXCHANGE), the settings file in
# the folder (fd 3) with the link beside it, and the folder in the user's
# folder (fd 4) with the link beside that, until killed or out of time. After
# each even number of swaps, when the names are as they began, it rests for
# up to 4 ms: on a machine of two cores a swapper that never rests leaves no
# store a chance, and the race then proves nothing.
SWAPPER = r"""
import ctypes, os, random, sys, time
libc = ctypes.CDLL(None, use_errno=True)
exchange = libc.renameat2
end = time.monotonic() + float(sys.argv[1])
sys.stdout.write("ready\n")
sys.stdout.flush()
while time.monotonic() < end:
    for _ in range(200):
        exchange(3, b"lanvoy.ini", 3, b"bait", 2)
        exchange(4, b"d", 4, b"swap", 2)
    time.sleep(random.uniform(0, 0.004))
"""


class LocalUserRace(unittest.TestCase):
    """Root's --set-server into a folder that an ordinary user owns, while
    that user swaps names in it (the file with a link to a root-only file,
    the folder with a link to a root-only folder), run again and again."""

    RUNS = 1500
    SECONDS = 8.0
    SECRET = "# root's own secret 51e0\n"
    ROOT_INI = "[Config]\nSiteServerIP=9.9.9.9\n"

    def test_set_server_in_another_users_folder_while_they_swap_names(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to write as root into another user's folder")
        base = tempfile.mkdtemp(prefix="lanvoy-race-")
        self.addCleanup(subprocess.run, ["rm", "-rf", base])
        os.chmod(base, 0o755)
        secret = os.path.join(base, "secret")
        with open(secret, "w") as f:
            f.write(self.SECRET)
        os.chmod(secret, 0o600)
        rootdir = os.path.join(base, "rootdir")
        os.mkdir(rootdir, 0o700)
        with open(os.path.join(rootdir, "lanvoy.ini"), "w") as f:
            f.write(self.ROOT_INI)
        user = os.path.join(base, "user")
        folder = os.path.join(user, "d")
        os.mkdir(user, 0o755)
        os.mkdir(folder, 0o755)
        with open(os.path.join(folder, "lanvoy.ini"), "w") as f:
            f.write(f"[Config]\nSiteServerIP={SRV}\n")
        os.symlink(secret, os.path.join(folder, "bait"))
        os.symlink(rootdir, os.path.join(user, "swap"))
        for p in (user, folder, os.path.join(folder, "lanvoy.ini"), os.path.join(folder, "bait"),
                  os.path.join(user, "swap")):
            os.lchown(p, 65534, 65534)

        fd_folder = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        fd_user = os.open(user, os.O_RDONLY | os.O_DIRECTORY)

        def hand_over():
            # Copies first: either may be 3 or 4 already.
            copies = os.dup(fd_folder), os.dup(fd_user)
            os.dup2(copies[0], 3)
            os.dup2(copies[1], 4)

        # The system's Python: the one running this may sit in root's home.
        python = shutil.which("python3", path="/usr/bin:/bin:/usr/local/bin")
        if python is None:
            self.skipTest("no python3 that another user may run")
        swapper = subprocess.Popen(
            [python, "-c", SWAPPER, str(self.SECONDS + 5)], stdout=subprocess.PIPE,
            text=True, user=65534, group=65534, extra_groups=[], pass_fds=(3, 4),
            preexec_fn=hand_over)
        self.addCleanup(swapper.wait)
        self.addCleanup(swapper.kill)
        os.close(fd_folder)
        os.close(fd_user)
        self.assertEqual(swapper.stdout.readline(), "ready\n")

        config = os.path.join(folder, "lanvoy.ini")
        stored = runs = 0
        deadline = time.monotonic() + self.SECONDS
        while runs < self.RUNS and time.monotonic() < deadline:
            done = subprocess.run([e2e.RELAY_PROGRAM, "--config", config, "--set-server", SRV2],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=10)
            stored += done.returncode == 0
            runs += 1
        self.assertIsNone(swapper.poll(), "the swapper ended early")
        swapper.kill()
        swapper.wait()
        print(f"{runs} runs, {stored} stored")
        self.assertGreater(stored, 0, "not one store got through: the race proves nothing")

        # The secret stays as it was, and no file the user can reach holds it.
        with open(secret) as f:
            self.assertEqual(f.read(), self.SECRET)
        st = os.lstat(secret)
        self.assertEqual((st.st_uid, st.st_mode & 0o7777), (0, 0o600))
        # The root-only folder holds its own file alone, unchanged.
        self.assertEqual(os.listdir(rootdir), ["lanvoy.ini"])
        with open(os.path.join(rootdir, "lanvoy.ini")) as f:
            self.assertEqual(f.read(), self.ROOT_INI)
        # No temporary file anywhere.
        for top, dirs, files in os.walk(base):
            for name in dirs + files:
                self.assertNotIn(".tmp-", name, os.path.join(top, name))
                path = os.path.join(top, name)
                if path != secret and os.path.isfile(path) and not os.path.islink(path):
                    with open(path, errors="replace") as f:
                        self.assertNotIn(self.SECRET, f.read(), path)


class ReceiveBuffer(unittest.TestCase):
    """A burst at the host's receive buffer cap as a stock system has it and
    as the package raises it, with lanvoyd lacking CAP_NET_ADMIN (as a
    service's dynamic user or the operator does), so that the cap holds for
    it. net.core.rmem_max is host-wide: the case sets it and puts it back."""

    STOCK, RAISED = 212992, 4194304
    COUNT, RATE = 10000, 10000
    RMEM_MAX = "/proc/sys/net/core/rmem_max"

    def set_rmem_max(self, value):
        with open(self.RMEM_MAX, "w") as f:
            f.write(f"{value}\n")

    def burst(self, limit, rate, stall=False):
        """Sends COUNT requests at `rate` a second (None: as fast as this
        process can), returns the log, how many reached the server and how
        many the kernel dropped at the relay's 9920. With `stall`, the relay
        is stopped while a tenth of the burst goes by, as a busy host may
        hold it up."""
        bed = testbed.TestBed()
        self.addCleanup(bed.close)
        self.set_rmem_max(limit)
        relay = e2e.Relay(bed, SRV, wrapper=("setpriv", "--bounding-set", "-net_admin"))
        self.addCleanup(relay.close)
        relay.wait_started()
        (srv,) = [Server(bed, "srv", answer=False)]
        self.addCleanup(srv.stop)
        c1 = Client(bed, "c1")
        start = began = time.time()
        for i in range(self.COUNT):
            if stall and i in (self.COUNT // 5, self.COUNT * 3 // 10):
                relay.proc.send_signal(signal.SIGSTOP if i == self.COUNT // 5 else signal.SIGCONT)
            c1.send(record(i))
            if rate and i % 50 == 49:
                lag = start + (i + 1) / rate - time.time()
                if lag > 0:
                    time.sleep(lag)
                elif lag < -0.005:
                    # This process was held up (a busy machine): go on at the
                    # rate from here, rather than catch up in a burst faster
                    # than the rate that the case is about.
                    start -= lag
        took = time.time() - began
        srv.wait_count(self.COUNT, timeout=10)
        settle(relay.proc.pid, limit=10)
        received = len(srv.received)
        drops = udp_drops(bed, "relay").get(9920, 0)
        print(f"burst of {self.COUNT} in {took:.2f} s ({rate or 'unpaced'}/s"
              f"{', relay stopped for a tenth' if stall else ''}), "
              f"net.core.rmem_max {limit}: "
              f"{self.COUNT - received} lost ({drops} dropped by the kernel at 9920), "
              f"relay counted {relay.status()[0]}")
        return relay.log(), received, drops

    def test_burst_at_the_stock_and_the_raised_cap(self):
        lock = testbed.HostSettingLock("net.core.rmem_max")
        lock.__enter__()
        self.addCleanup(lock.__exit__)
        with open(self.RMEM_MAX) as f:
            before = int(f.read())
        self.addCleanup(lambda: (self.set_rmem_max(before),
                                 print(f"net.core.rmem_max put back to {before}")))
        small = ("接收缓冲区只有 212992 字节 (要求 4194304 字节), 突发的数据包可能丢失, "
                 "请调高 net.core.rmem_max!")

        for rate, stall in ((self.RATE, False), (None, False), (self.RATE, True)):
            log, received, drops = self.burst(self.STOCK, rate, stall)
            self.assertEqual(log[:3], [e2e.READY_CLIENT, e2e.READY_SERVER, small])
            self.assertEqual(received + drops, self.COUNT)

            log, received, drops = self.burst(self.RAISED, rate, stall)
            self.assertEqual(log[:2], [e2e.READY_CLIENT, e2e.READY_SERVER])
            self.assertFalse(any("接收缓冲区" in l for l in log))
            self.assertEqual(received + drops, self.COUNT)
            if rate:
                self.assertEqual((received, drops), (self.COUNT, 0))


CASES = (Flood, NetworkFaults, SettingsFaults, LocalUserRace, ReceiveBuffer)


def all_case_names():
    loader = unittest.TestLoader()
    return [f"{c.__name__}.{n}" for c in CASES for n in loader.getTestCaseNames(c)]


def main():
    global FLOOD_PROGRAM, FLOOD_COUNT
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", help="lanvoyd")
    parser.add_argument("--flood", help="lanvoy_flood")
    parser.add_argument("--count", type=int, default=FLOOD_COUNT)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    if args.list:
        print(";".join(all_case_names()), end="")
        return 0
    e2e.RELAY_PROGRAM = os.path.abspath(args.relay)
    FLOOD_PROGRAM = os.path.abspath(args.flood)
    FLOOD_COUNT = args.count
    reason = testbed.usable()
    if reason:
        print(f"skipped: {reason}")
        return 77
    testbed.install_signal_teardown()
    names = args.cases or all_case_names()
    suite = unittest.TestLoader().loadTestsFromNames(names, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
