#!/usr/bin/env python3
"""End-to-end cases of lanvoyd's metrics endpoint (--metrics), in the test
bed of testbed.py: the relay serves /metrics in the relay host, where the
test reads it, checks it with promtool, lets a real Prometheus scrape it and
throws bad HTTP at it while requests flow.

    metrics_e2e.py --relay PATH [--relay-root ARCH] [--list] [Class.case ...]

With --relay-root, the static lanvoyd of ARCH runs in a router's folder, as
in relay_e2e.py.

Exits with 77 (CTest's "skipped") and the reason when namespaces cannot be
made here. The cases that need promtool or prometheus skip without them.
With LANVOY_METRICS_SAMPLE=FILE, Values.test_known_mix_is_read_back_exactly
writes the page it read to FILE.
"""

import argparse
import errno
import json
import math
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import relay_e2e  # noqa: E402
import testbed  # noqa: E402
from relay_e2e import READY_SERVER, RELAY, SRV, Client, Relay, Server, record  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dist",
                        "prometheus")
METRICS_PORT = 9922
METRICS_ADDR = f"127.0.0.1:{METRICS_PORT}"
CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8"
LISTENING = f"指标端点已开启: http://{METRICS_ADDR}/metrics"

# The counts by reason come from the core's counting by outcome. Until that
# has landed, the samples are there but stay at 0: the assertions on them
# run only when this is True.
COUNTED_BY_REASON = True


def http(bed, method="GET", path="/metrics", host="relay", port=METRICS_PORT, extra=""):
    """(status line, head, body) of one request in its own connection."""
    s = bed.socket_in(host, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    s.sendall(f"{method} {path} HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n{extra}\r\n"
              .encode())
    raw = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        raw += chunk
    s.close()
    head, _, body = raw.partition(b"\r\n\r\n")
    text = head.decode("latin-1")
    return text.split("\r\n", 1)[0], text, body.decode("utf-8")


_SAMPLE = re.compile(r'^([a-z_]+)(?:\{(.*)\})? (\S+)$')
_LABEL = re.compile(r'([a-z_]+)="((?:[^"\\]|\\.)*)",?')


def parse(body):
    """{(name, ((label, value), ...)): value} of every sample."""
    out = {}
    for line in body.splitlines():
        if line.startswith("#"):
            continue
        m = _SAMPLE.match(line)
        assert m, line
        labels = tuple(sorted(_LABEL.findall(m.group(2) or "")))
        out[(m.group(1), labels)] = float(m.group(3))
    return out


def key(name, **labels):
    return (name, tuple(sorted(labels.items())))


class MetricsCase(relay_e2e.RelayCase):
    """The relay cases' bed, relay and servers, with the metrics endpoint on."""
    args = ("--metrics", METRICS_ADDR)

    def setUp(self):
        try:
            super().setUp()
        except AssertionError:
            # A build without the endpoint says so and stops; that alone is
            # a reason to skip, and only where the relay says it.
            said = self.relay_said_no_metrics()
            if said:
                self.skipTest(f"this lanvoyd has no metrics endpoint: {said}")
            raise

    def relay_said_no_metrics(self):
        relay = getattr(self, "relay", None)
        if relay is None or relay.proc.poll() is None:
            return None
        for line in relay.stderr().splitlines():
            if "metrics" in line and re.search(r"not built|built without|not available", line):
                return line.strip()
        return None

    def scrape(self):
        status, head, body = http(self.bed)
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn(f"\r\nContent-Type: {CONTENT_TYPE}", head)
        return body

    def wait_page(self, predicate, timeout=10.0):
        """Whether the page's values came to satisfy `predicate` in time."""
        deadline = time.time() + timeout
        while not predicate(parse(self.scrape())):
            if time.time() > deadline:
                return False
            time.sleep(0.05)
        return True


class Values(MetricsCase):
    def test_known_mix_is_read_back_exactly(self):
        start = time.time()
        self.assertTrue(self.relay.wait_for(lambda log: LISTENING in log), self.relay.log())
        srv, srv2 = self.servers("srv", "srv2")
        srv2.answer = False
        c1 = Client(self.bed, "c1")
        good = 3
        for i in range(good):
            c1.send(record(i))
        got = c1.receive_all(want=good)
        self.assertEqual(len(got), good, got)
        Client(self.bed, "c1", port=5555).send(record(10))     # client, wrong_port
        c1.send(b"x" * 600)                                    # client, too_long
        srv2.sock.sendto(record(11), (RELAY, 9921))            # server, not_server
        self.bed.udp("srv", 9999).sendto(record(12), (RELAY, 9921))  # server, wrong_port
        # The client side's two drops are counted once the relay has read
        # them, which a busy machine may put off: wait for the page to show
        # them rather than for a fixed time.
        self.assertTrue(self.wait_page(lambda v: all(
            v.get(key("lanvoy_datagrams_dropped_total", endpoint="client", reason=r))
            for r in ("wrong_port", "too_long"))), "the client side's drops were not counted")
        self.assertEqual(self.relay.status(), (good, good))
        self.assertEqual(c1.receive_all(quiet=0.2), [])
        self.assertEqual(len(srv.received), good)
        body = self.scrape()
        values = parse(body)
        if os.environ.get("LANVOY_METRICS_SAMPLE"):
            # The page of a known run, for the documentation.
            with open(os.environ["LANVOY_METRICS_SAMPLE"], "w") as f:
                f.write(body)

        want = {
            key("lanvoy_requests_relayed_total"): good,
            key("lanvoy_answers_relayed_total"): good,
            key("lanvoy_build_info", version="6.1.2.8"): 1,
        }
        self.assertEqual({k: values.get(k) for k in want}, want, body)
        by_reason = {}
        for ep in ("client", "server"):
            for reason in ("wrong_port", "too_long", "empty", "own", "no_server",
                           "not_server", "server_leg", "loop"):
                by_reason[key("lanvoy_datagrams_dropped_total", endpoint=ep,
                              reason=reason)] = 0
            by_reason[key("lanvoy_kernel_drops_total", endpoint=ep)] = 0
        # The answer from srv2 and the one from the server's port 9999 are
        # counted too, though the server-facing socket is connected to the
        # server in service; the relay's own broadcasts, looped back to port
        # 9921, are still not read (own stays 0).
        for k in (("client", "wrong_port"), ("client", "too_long"),
                  ("server", "not_server"), ("server", "wrong_port")):
            by_reason[key("lanvoy_datagrams_dropped_total", endpoint=k[0], reason=k[1])] = 1
        for reason in ("unresolved", "wait_expired", "send_error"):
            by_reason[key("lanvoy_requests_unsent_total", reason=reason)] = 0
        by_reason[key("lanvoy_answers_unsent_total", reason="send_error")] = 0
        by_reason[key("lanvoy_log_lines_dropped_total")] = 0
        by_reason[key("lanvoy_name_lookups_total", result="resolved")] = 0
        by_reason[key("lanvoy_name_lookups_total", result="failed")] = 0
        # Every sample of a fixed label set is there, counted or not.
        self.assertEqual(set(by_reason) - set(values), set(), body)
        info = [k for k in values if k[0] == "lanvoy_server_info"]
        self.assertEqual([dict(k[1])["text"] for k in info], [SRV], body)
        if COUNTED_BY_REASON:
            by_reason[key("lanvoy_server_info", text=SRV, address=SRV)] = 1
            # Each answer left once, by the relay's one client interface.
            by_reason[key("lanvoy_answer_copies_total", interface="eth0")] = good
        if COUNTED_BY_REASON:
            self.assertEqual({k: values[k] for k in by_reason}, by_reason, body)
            # The relay stamps whole milliseconds (truncated), so a request
            # relayed in the millisecond that holds `start` is stamped before
            # it: compare in milliseconds.
            start_ms, now_ms = math.floor(start * 1000), math.floor(time.time() * 1000)
            for name in ("lanvoy_last_request_relayed_timestamp_seconds",
                         "lanvoy_last_answer_relayed_timestamp_seconds"):
                stamp_ms = round(values[key(name)] * 1000)
                self.assertTrue(start_ms <= stamp_ms <= now_ms,
                                (name, values[key(name)], start_ms, now_ms))
            for ep in ("client", "server"):
                self.assertGreater(values[key("lanvoy_receive_buffer_bytes", endpoint=ep)], 0)
        else:
            self.assertEqual(values[key("lanvoy_receive_buffer_bytes", endpoint="client")], 0,
                             "the core counts by reason now: set COUNTED_BY_REASON to True")
            print("note: the counts by reason are not checked (COUNTED_BY_REASON is False)")

        if shutil.which("promtool"):
            r = subprocess.run(["promtool", "check", "metrics"], input=body.encode(),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
            self.assertEqual((r.returncode, r.stdout.decode()), (0, ""))
        else:
            print("note: promtool is not installed; the page is not checked with it")

    def test_methods_and_paths(self):
        cases = [
            ("GET", "/metrics", "HTTP/1.1 200 OK"),
            ("HEAD", "/metrics", "HTTP/1.1 200 OK"),
            ("GET", "/", "HTTP/1.1 404 Not Found"),
            ("GET", "/metrics/../etc/passwd", "HTTP/1.1 404 Not Found"),
            ("POST", "/metrics", "HTTP/1.1 405 Method Not Allowed"),
            ("DELETE", "/metrics", "HTTP/1.1 405 Method Not Allowed"),
        ]
        for method, path, want in cases:
            status, head, body = http(self.bed, method, path)
            self.assertEqual(status, want, (method, path))
            if method == "HEAD":
                self.assertEqual(body, "")
            if "405" in want:
                self.assertIn("\r\nAllow: GET, HEAD", head)


class Scanner(MetricsCase):
    """300 connections that send a 100 kB request head (or the first 8 kB of
    one) and then hang on, while a client's requests flow: each request is
    relayed at once, the relay holds a bounded number of descriptors, and
    /metrics answers again within a second of the connections' going."""

    def test_held_connections_do_not_hold_up_relaying(self):
        (srv,) = self.servers("srv", answer=False)
        c1 = Client(self.bed, "c1")
        held = []
        head = b"GET /metrics HTTP/1.1\r\nHost: relay\r\nX-Filler: " + b"a" * 100000
        # Every other one stops short of the head's limit and of its end, and
        # hangs on, as a slow client would, until the idle time-out.
        short = head[:8000]
        for i in range(300):
            s = self.bed.socket_in("relay", socket.SOCK_STREAM)
            s.setblocking(False)
            err = s.connect_ex(("127.0.0.1", METRICS_PORT))
            self.assertIn(err, (0, errno.EINPROGRESS))
            held.append([s, head if i % 2 == 0 else short])
        # Feeds the heads for as long as each connection takes bytes.
        stop = threading.Event()

        def feed():
            while not stop.is_set():
                busy = [h for h in held if h[1]]
                if not busy:
                    return
                _, w, _ = select.select([], [h[0] for h in busy], [], 0.05)
                for h in busy:
                    if h[0] in w:
                        try:
                            n = h[0].send(h[1])
                            h[1] = h[1][n:]
                        except OSError:
                            h[1] = b""
        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()

        count, latest = 100, []
        for i in range(count):
            sent = time.time()
            c1.send(record(i))
            got = srv.wait_count(i + 1, timeout=5)
            latest.append(time.time() - sent)
            self.assertEqual(len(got), i + 1, f"request {i} was not relayed")
            time.sleep(0.01)
        fds = len(os.listdir(f"/proc/{self.relay.proc.pid}/fd"))
        # The descriptors counted are the relay's own (in a router's folder,
        # the program may be the emulator that runs it).
        if self.relay.root:
            self.assertEqual(os.readlink(f"/proc/{self.relay.proc.pid}/root"),
                             self.relay.root.path)
        else:
            self.assertEqual(os.readlink(f"/proc/{self.relay.proc.pid}/exe"),
                             os.path.realpath(relay_e2e.RELAY_PROGRAM))
        unsent = sum(1 for h in held if h[1])
        stop.set()
        feeder.join(5)
        self.assertEqual([int(d[3:11]) for d, _ in srv.received], list(range(count)))
        # Each one crossed about at once (well under a millisecond when
        # idle); a relay held up by the endpoint would take seconds.
        self.assertLess(max(latest), 1.0, f"slowest request took {max(latest):.3f} s")
        # The endpoint's connections are bounded (64 at most, with the
        # relay's own few descriptors beside them).
        self.assertLess(fds, 64 + 40, f"the relay holds {fds} descriptors")
        print(f"figure: slowest request {max(latest) * 1000:.1f} ms, relay descriptors {fds}, "
              f"{unsent} of 300 heads not fully taken", flush=True)
        for s, _ in held:
            s.close()
        # Within a second of the connections' going, /metrics answers.
        closed = time.time()
        while True:
            try:
                status, _, body = http(self.bed)
                if status == "HTTP/1.1 200 OK":
                    break
            except OSError:
                pass
            self.assertLess(time.time(), closed + 1.0, "/metrics does not answer again")
            time.sleep(0.05)
        print(f"figure: answered {(time.time() - closed) * 1000:.0f} ms after the connections "
              "went", flush=True)
        self.assertEqual(parse(body)[key("lanvoy_requests_relayed_total")], count)


# The abusers' addresses (16 connections each fill the endpoint's 64) and a
# fifth one for the scraper; all are the relay host's own loopback.
ABUSERS = ("127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5")
FIFTH = "127.0.0.6"
PER_ADDRESS = 16
# The endpoint's time-outs where a case shortens them: the idle time and
# the time a request head may take to arrive whole (10 s each by default).
SHORT_TIMEOUT = 2


class Abuse(unittest.TestCase):
    """Connections that a scanner or an attacker holds (idle, or sending a
    byte now and then) from four addresses, up to the endpoint's 64: while
    they are held a scraper from a fifth address is answered within 2 s,
    once they end (closed by the client or by the time-outs, one at a time
    or all at once) the page answers within 1 s, and a head that trickles
    in is cut at its deadline. The relay runs under a notify socket with a
    watchdog, which must not be told all is well while the page is dead.
    Each case prints its times to answer as figures."""

    def setUp(self):
        self.bed = testbed.TestBed()
        self.addCleanup(self.bed.close)
        self.dir = relay_e2e.shared_folder(self.bed, "lanvoy-abuse-")
        self.addCleanup(self.dir.cleanup)
        self.notify_path = os.path.join(self.dir.name, "notify")
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.notify.close)
        self.notify.bind(self.notify_path)
        self.stop = threading.Event()
        self.addCleanup(self.stop.set)
        # Read all the time: the relay's notify messages wait on a full
        # socket, as they would on a service manager that stopped reading.
        self.ping_times = []
        done = threading.Event()

        def drain():
            while not done.is_set():
                r, _, _ = select.select([self.notify], [], [], 0.05)
                if r and self.notify.recv(4096) == b"WATCHDOG=1":
                    self.ping_times.append(time.monotonic())
        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        self.addCleanup(reader.join, 5)
        self.addCleanup(done.set)

    def start(self, timeout=None):
        """A relay of its own (the last one stopped first)."""
        if getattr(self, "relay", None):
            self.relay.close()
        env = {"NOTIFY_SOCKET": self.notify_path, "WATCHDOG_USEC": "1000000"}
        if timeout is not None:
            env["LANVOY_METRICS_TIMEOUT_SECONDS"] = str(timeout)
        self.relay = Relay(self.bed, SRV, ("--metrics", METRICS_ADDR), env=env)
        self.addCleanup(self.relay.close)
        self.assertTrue(self.relay.wait_for(lambda log: LISTENING in log), self.relay.log())

    def pings(self, seconds):
        """Arrival times of WATCHDOG=1 over the next `seconds`."""
        start = time.monotonic()
        time.sleep(seconds)
        return [t for t in self.ping_times if t >= start]

    def connect_from(self, src, timeout=3.0):
        s = self.bed.socket_in("relay", socket.SOCK_STREAM)
        s.bind((src, 0))
        s.settimeout(timeout)
        s.connect(("127.0.0.1", METRICS_PORT))
        return s

    def answer_time(self, src=FIFTH, limit=5.0):
        """Seconds until a scrape from src has its whole page, or None when
        it has none within `limit`."""
        start = time.monotonic()
        raw = b""
        s = None
        try:
            s = self.connect_from(src, limit)
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n")
            while True:
                left = limit - (time.monotonic() - start)
                if left <= 0:
                    return None
                s.settimeout(left)
                chunk = s.recv(65536)
                if not chunk:
                    break
                raw += chunk
        except OSError:
            return None
        finally:
            if s is not None:
                s.close()
        if raw.startswith(b"HTTP/1.1 200 OK") and b"\nlanvoy_build_info{" in raw:
            return time.monotonic() - start
        return None

    def hold(self, slow, per_address=PER_ADDRESS, addresses=ABUSERS, interval=1.0):
        """per_address connections from each address, idle or (slow) sending
        one byte of an endless head every `interval` s until self.stop."""
        held = []
        for src in addresses:
            for _ in range(per_address):
                held.append(self.connect_from(src))
        self.addCleanup(lambda: [s.close() for s in held])
        if slow:
            def trickle():
                head = b"GET /metrics HTTP/1.1\r\nHost: relay\r\n"
                n = 0
                # Bounded: 60 rounds at most, whatever happens.
                while n < 60 and not self.stop.wait(interval):
                    for s in held:
                        try:
                            s.send(bytes([head[n] if n < len(head) else b"X-a: b\r\n"[n % 8]]))
                        except OSError:
                            pass
                    n += 1
            t = threading.Thread(target=trickle, daemon=True)
            t.start()
            self.addCleanup(t.join, 5)
        return held

    @staticmethod
    def open_count(held):
        """How many of the held connections the server has not closed."""
        count = 0
        for s in held:
            try:
                s.setblocking(False)
                if s.recv(1, socket.MSG_PEEK) == b"":
                    continue
            except BlockingIOError:
                pass
            except OSError:
                continue
            count += 1
        return count

    def wait_closed(self, held, seconds):
        deadline = time.monotonic() + seconds
        while self.open_count(held) and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.open_count(held)

    def test_connections_timed_out_together_leave_it_serving(self):
        self.start(timeout=SHORT_TIMEOUT)
        for slow in (False, True):
            self.stop.clear()
            held = self.hold(slow)
            # Neither idle ones nor slow ones outlast the time-outs (10 s
            # idle where they are not set; a slow head never ends there).
            left = self.wait_closed(held, 15 if not slow else 5)
            if slow and left:
                self.stop.set()
                left = self.wait_closed(held, 15)
            self.stop.set()
            self.assertEqual(left, 0, "the endpoint kept connections past its time-outs")
            after = self.answer_time()
            # The watchdog hears all is well only from a relay that serves.
            pings = self.pings(2.5)
            late = [t for t in pings if t > pings[0] + 1.0] if pings else []
            print(f"figure: {'slow' if slow else 'idle'} x64 timed out together: answered "
                  f"{'never' if after is None else f'after {after * 1000:.0f} ms'}; "
                  f"{len(pings)} watchdog pings in the next 2.5 s", flush=True)
            for s in held:
                s.close()
            self.assertTrue(after is not None or not late,
                            "the page is dead and the watchdog is still told all is well")
            self.assertIsNotNone(after, "no answer once the time-outs closed every connection")
            self.assertLess(after, 1.0)

    def test_fifth_address_is_answered_while_64_are_held(self):
        kinds = [
            ("idle", dict(slow=False)),
            ("slow", dict(slow=True)),
            # 16 more from one address beyond its limit, closed at once.
            ("slow and over one address's limit", dict(slow=True)),
        ]
        figures = []
        srv = Server(self.bed, "srv", answer=False)
        self.addCleanup(srv.stop)
        c1 = Client(self.bed, "c1")
        for i, (name, kw) in enumerate(kinds):
            self.start()
            self.stop.clear()
            held = self.hold(**kw)
            extra = []
            if "limit" in name:
                for _ in range(PER_ADDRESS):
                    extra.append(self.connect_from(ABUSERS[0]))
            time.sleep(0.3)
            self.assertEqual(self.open_count(held), len(held), name)
            during = self.answer_time(limit=5.0)
            still = self.open_count(held)
            # Relaying goes on meanwhile.
            c1.send(record(i))
            self.assertEqual(len(srv.wait_count(i + 1, timeout=2)), i + 1, name)
            self.stop.set()
            for s in held + extra:
                s.close()
            after = self.answer_time(limit=5.0)
            figures.append((name, during, after, still))
        for name, during, after, still in figures:
            print(f"figure: 64 {name}: fifth address answered "
                  f"{'never (5 s)' if during is None else f'after {during * 1000:.0f} ms'}, "
                  f"{still} of 64 still held; once they went "
                  f"{'never (5 s)' if after is None else f'after {after * 1000:.0f} ms'}",
                  flush=True)
        for name, during, after, _ in figures:
            self.assertIsNotNone(during, f"64 {name}: no answer to a fifth address")
            self.assertLess(during, 2.0, name)
            self.assertIsNotNone(after, f"64 {name}: no answer once they went")
            self.assertLess(after, 1.0, name)

    def test_head_that_trickles_in_is_cut_at_its_deadline(self):
        self.start(timeout=SHORT_TIMEOUT)
        # A head that arrives whole within the deadline, if slowly, is
        # answered; one that never ends is closed, though it is never idle.
        s = self.connect_from(ABUSERS[0])
        for part in (b"GET /metrics HTTP/1.1\r\n", b"Host: relay\r\n", b"Connection: close\r\n",
                     b"\r\n"):
            s.sendall(part)
            time.sleep(0.3)
        s.settimeout(5)
        self.assertTrue(s.recv(65536).startswith(b"HTTP/1.1 200 OK"))
        s.close()
        s = self.connect_from(ABUSERS[0])
        start = time.monotonic()
        s.sendall(b"GET /metrics HTTP/1.1\r\n")
        closed = None
        while time.monotonic() - start < SHORT_TIMEOUT + 4:
            try:
                s.send(b"X")
            except OSError:
                closed = time.monotonic() - start
                break
            if self.open_count([s]) == 0:
                closed = time.monotonic() - start
                break
            time.sleep(0.25)
        s.close()
        print(f"figure: a head sent a byte every 0.25 s closed after "
              f"{'never' if closed is None else f'{closed:.2f} s'} "
              f"(deadline {SHORT_TIMEOUT} s)", flush=True)
        self.assertIsNotNone(closed, "a head that never ends holds its connection")
        self.assertLess(closed, SHORT_TIMEOUT + 1.5)


class ScrapedByPrometheus(MetricsCase):
    """A real Prometheus, with the example configuration and alert rules at a
    1 s scrape interval, scrapes the relay and answers the same count."""

    def setUp(self):
        if not shutil.which("prometheus"):
            self.skipTest("prometheus is not installed")
        super().setUp()

    def query(self, expr):
        q = urllib.parse.quote(expr)
        status, _, body = http(self.bed, path=f"/api/v1/query?query={q}", port=9090)
        if status != "HTTP/1.1 200 OK":
            return None
        return json.loads(body)

    def test_query_returns_the_requests_count(self):
        tmp = tempfile.TemporaryDirectory(prefix="lanvoy-prom-")
        self.addCleanup(tmp.cleanup)
        with open(os.path.join(EXAMPLES, "prometheus.yml")) as f:
            config = f.read().replace("scrape_interval: 15s", "scrape_interval: 1s") \
                .replace("evaluation_interval: 15s", "evaluation_interval: 1s")
        self.assertIn(f'"{METRICS_ADDR}"', config)
        with open(os.path.join(tmp.name, "prometheus.yml"), "w") as f:
            f.write(config)
        shutil.copy(os.path.join(EXAMPLES, "lanvoy-alerts.yml"), tmp.name)
        log = open(os.path.join(tmp.name, "prometheus.log"), "wb")
        self.addCleanup(log.close)
        self.bed.run("relay", ["prometheus", f"--config.file={tmp.name}/prometheus.yml",
                               f"--storage.tsdb.path={tmp.name}/data",
                               "--web.listen-address=127.0.0.1:9090",
                               "--storage.tsdb.retention.time=1h"],
                     stdout=log, stderr=log)
        (srv,) = self.servers("srv")
        c1 = Client(self.bed, "c1")
        count = 7
        for i in range(count):
            c1.send(record(i))
        self.assertEqual(len(srv.wait_count(count)), count)
        self.assertEqual(self.relay.status(), (count, count))
        deadline = time.time() + 60
        value = None
        while time.time() < deadline:
            try:
                r = self.query('lanvoy_requests_relayed_total{job="lanvoy"}')
            except OSError:
                r = None
            if r and r["data"]["result"]:
                value = r["data"]["result"][0]["value"][1]
                if value == str(count):
                    break
            time.sleep(0.5)
        with open(os.path.join(tmp.name, "prometheus.log"), "rb") as f:
            tail = f.read()[-2000:].decode("utf-8", "replace")
        self.assertEqual(value, str(count), tail)
        up = self.query('up{job="lanvoy"}')["data"]["result"]
        self.assertEqual([x["value"][1] for x in up], ["1"])
        # The alert rules loaded and evaluate without error.
        status, _, body = http(self.bed, path="/api/v1/rules", port=9090)
        groups = json.loads(body)["data"]["groups"]
        rules = [(r["name"], r["health"]) for g in groups for r in g["rules"]]
        self.assertTrue(rules == [("LanvoyServerSilent", "ok")], rules)


class StartUp(unittest.TestCase):
    def setUp(self):
        self.bed = testbed.TestBed()
        self.addCleanup(self.bed.close)

    def start(self, args):
        relay = Relay(self.bed, SRV, args)
        self.addCleanup(relay.close)
        return relay

    def listening(self):
        r = subprocess.run(["ip", "netns", "exec", self.bed.ns("relay"), "ss", "-Hltn"],
                           stdout=subprocess.PIPE, text=True, check=True)
        return r.stdout.strip()

    def test_nothing_listens_without_the_option(self):
        relay = self.start(())
        relay.wait_started()
        self.assertEqual(self.listening(), "")
        self.assertFalse(any("指标端点" in l for l in relay.log()))

    def test_port_in_use_is_a_line_and_relaying_goes_on(self):
        holder = self.bed.socket_in("relay", socket.SOCK_STREAM)
        holder.bind(("127.0.0.1", METRICS_PORT))
        holder.listen(1)
        (srv,) = [Server(self.bed, "srv", answer=False)]
        self.addCleanup(srv.stop)
        relay = self.start(("--metrics", METRICS_ADDR))
        line = f"指标端点 {METRICS_ADDR} 无法开启 (Address already in use), 继续中转但不提供指标!"
        self.assertTrue(relay.wait_for(lambda log: line in log and READY_SERVER in log),
                        relay.log())
        Client(self.bed, "c1").send(record(1))
        self.assertEqual([d for d, _ in srv.wait_count(1)], [record(1)])

    def test_bad_addresses_are_usage_errors(self):
        cases = [
            ("9922", "expected ADDRESS:PORT"),
            ("localhost:9922", "'localhost' is no IPv4 address"),
            ("127.0.0.1:0", "'0' is no port"),
            ("127.0.0.1:70000", "'70000' is no port"),
            ("[::1]9922", "expected [IPV6]:PORT"),
        ]
        for value, reason in cases:
            relay = self.start(("--metrics", value))
            self.assertEqual(relay.proc.wait(5), 2, value)
            self.assertIn(f"lanvoyd: invalid metrics address '{value}': {reason}",
                          relay.stderr())
            self.assertEqual(relay.lines(), [], value)
        relay = self.start(("--metrics",))
        self.assertEqual(relay.proc.wait(5), 2)
        self.assertIn("option '--metrics' requires an argument", relay.stderr())


CASES = (Values, Scanner, Abuse, ScrapedByPrometheus, StartUp)


def all_case_names():
    loader = unittest.TestLoader()
    return [f"{cls.__name__}.{n}" for cls in CASES for n in loader.getTestCaseNames(cls)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", help="lanvoyd")
    parser.add_argument("--relay-root", choices=sorted(relay_e2e.busybox_root.ARCHES),
                        help="run the static lanvoyd of this architecture in a router's folder")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    if args.list:
        print(";".join(all_case_names()), end="")
        return 0
    relay_e2e.RELAY_PROGRAM = os.path.abspath(args.relay)
    reason = testbed.usable()
    if not reason and args.relay_root:
        relay_e2e.ROOT_ARCH = args.relay_root
        reason = relay_e2e.root_usable(args.relay_root, relay_e2e.RELAY_PROGRAM)
    if reason:
        print(f"skipped: {reason}")
        return 77
    testbed.install_signal_teardown()
    suite = unittest.TestLoader().loadTestsFromNames(
        args.cases or all_case_names(), sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
