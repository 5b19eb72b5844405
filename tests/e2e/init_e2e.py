#!/usr/bin/env python3
"""The busybox init script of the router tarball (dist/router/lanvoyd.init),
run as a router's rcS runs it: by busybox's sh, in a router's folder
(busybox_root.py) that holds busybox and the static lanvoyd of one
architecture, in the relay host of the test bed (testbed.py). The program
and its settings are where the tarball's README puts them.

    init_e2e.py --relay PATH --relay-root ARCH --init SCRIPT [--list] [Class.case ...]

Exits with 77 (CTest's "skipped") and the reason when namespaces cannot be
made here, or the router's folder cannot run its programs here.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import busybox_root  # noqa: E402
import metrics_e2e  # noqa: E402
import relay_e2e  # noqa: E402
import testbed  # noqa: E402
from relay_e2e import (LINE_RE, READY_CLIENT, READY_SERVER, SRV, SRV2, UPDATED,  # noqa: E402
                       Client, Server, record)

PROGRAM = None     # the static lanvoyd
ARCH = None
SCRIPT = None      # the init script

INIT = "/etc/init.d/S95lanvoyd"
BIN = "/usr/sbin/lanvoyd"
CONFIG = "/etc/lanvoyd/lanvoy.ini"
PIDFILE = "/var/run/lanvoyd.pid"
LOG = "/var/log/lanvoyd.log"
SYSLOG = "/var/log/messages"
# What a router's rcS passes on: no locale, no terminal.
ENV = {"PATH": "/sbin:/usr/sbin:/bin:/usr/bin", "HOME": "/", "TERM": "dumb"}
METRICS = "127.0.0.1:9922"


class InitScript(unittest.TestCase):
    def setUp(self):
        self.bed = testbed.TestBed()
        self.addCleanup(self.bed.close)
        self.root = busybox_root.Root(ARCH)
        self.bed.at_close(self.root.close)
        # Installed as the tarball's README says.
        os.makedirs(self.root.host_path(os.path.dirname(BIN)))
        shutil.copy(PROGRAM, self.root.host_path(BIN))
        os.chmod(self.root.host_path(BIN), 0o755)
        os.makedirs(self.root.host_path(os.path.dirname(INIT)))
        shutil.copy(SCRIPT, self.root.host_path(INIT))
        os.chmod(self.root.host_path(INIT), 0o755)
        os.makedirs(self.root.host_path("/var/log"))
        os.makedirs(self.root.host_path(os.path.dirname(CONFIG)))
        done = self.in_root([BIN, "--config", CONFIG, "--set-server", SRV])
        self.assertEqual(done.returncode, 0, done.stderr)
        # Whatever a failed case leaves running is ended, by its pid.
        self.addCleanup(self.kill_left)

    def in_root(self, argv, env=None, timeout=60):
        p = self.bed.run("relay", self.root.wrapper() + list(argv), env=dict(ENV, **(env or {})),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = p.communicate(timeout=timeout)
        return subprocess.CompletedProcess(argv, p.returncode, out, err)

    def init(self, command, env=None):
        """(exit status, what it said) of one command of the init script."""
        done = self.in_root(["/bin/sh", INIT, command], env)
        return done.returncode, (done.stdout + done.stderr).strip()

    def pid(self):
        with open(self.root.host_path(PIDFILE)) as f:
            return int(f.read().strip())

    def alive(self, pid):
        """Whether the process runs (a zombie does not)."""
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except FileNotFoundError:
            return False

    def kill_left(self):
        try:
            pid = self.pid()
        except (OSError, ValueError):
            return
        # Only a process of this folder's, never one that took the number.
        try:
            if os.readlink(f"/proc/{pid}/root") == self.root.path:
                os.kill(pid, signal.SIGKILL)
        except OSError:
            pass

    def log(self, path=LOG):
        try:
            with open(self.root.host_path(path), "rb") as f:
                return f.read().decode("utf-8").splitlines()
        except FileNotFoundError:
            return []

    def relay_log(self, path=LOG):
        """The relay's log lines without their time stamps."""
        lines = self.log(path)
        if path == SYSLOG:
            # syslogd's own prefix, then the relay's line.
            lines = [re.sub(r"^.*? lanvoyd: ", "", l) for l in lines if " lanvoyd: " in l]
        return [LINE_RE.sub("", l) for l in lines]

    def wait_log(self, predicate, path=LOG, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate(self.relay_log(path)):
                return True
            time.sleep(0.05)
        return predicate(self.relay_log(path))

    def assert_runs_in_the_folder(self, pid):
        self.assertTrue(self.alive(pid))
        self.assertEqual(os.readlink(f"/proc/{pid}/root"), self.root.path)
        if busybox_root.ARCHES[ARCH][3]:
            self.assertTrue(os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("qemu-"))

    def test_started_reloaded_counted_and_stopped(self):
        self.root.write("etc/default/lanvoyd", f"LANVOYD_LOG={LOG}\n")
        srv, srv2 = [Server(self.bed, h, answer=False) for h in ("srv", "srv2")]
        for s in (srv, srv2):
            self.addCleanup(s.stop)
        c1 = Client(self.bed, "c1")

        self.assertEqual(self.init("status"), (3, "lanvoyd does not run"))
        code, said = self.init("start")
        self.assertEqual(code, 0, (said, self.log()))
        pid = self.pid()
        self.assertEqual(said, f"lanvoyd started (pid {pid})")
        self.assert_runs_in_the_folder(pid)
        self.assertTrue(self.wait_log(lambda log: READY_SERVER in log), self.log())
        self.assertEqual(self.relay_log()[-2:], [READY_CLIENT, READY_SERVER])
        self.assertEqual(self.init("status"), (0, f"lanvoyd runs (pid {pid})"))
        self.assertEqual(self.init("start"), (0, f"lanvoyd already runs (pid {pid})"))

        c1.send(record(1, b"\xb2\xe2\xca\xd4"))
        self.assertEqual([d for d, _ in srv.wait_count(1)], [record(1, b"\xb2\xe2\xca\xd4")])
        self.assertTrue(self.wait_log(
            lambda log: f"Client [测试] -> -> -> Server [{SRV}]" in log), self.log())

        # A new address in the settings file, put into service by reload.
        done = self.in_root([BIN, "--config", CONFIG, "--set-server", SRV2])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.init("reload"), (0, ""))
        self.assertTrue(self.wait_log(
            lambda log: log[-2:] == [UPDATED, f"SiteServer 地址: {SRV2}"]), self.log())
        c1.send(record(2))
        self.assertEqual([d for d, _ in srv2.wait_count(1)], [record(2)])

        self.assertEqual(self.init("counts"), (0, ""))
        self.assertTrue(self.wait_log(lambda log: "客户包: 2 , 服务包: 0" in log), self.log())

        self.assertEqual(self.init("stop"), (0, "lanvoyd stopped"))
        self.assertFalse(self.alive(pid))
        self.assertFalse(os.path.exists(self.root.host_path(PIDFILE)))
        # Its last line, written as SIGTERM stopped it: the counts.
        self.assertTrue(self.wait_log(lambda log: log.count("客户包: 2 , 服务包: 0") == 2),
                        self.log())
        self.assertEqual(self.relay_log()[-1], "客户包: 2 , 服务包: 0")
        self.assertEqual(self.init("status"), (3, "lanvoyd does not run"))
        self.assertEqual(self.init("stop"), (0, "lanvoyd does not run"))

        # restart starts one whether or not one runs, and ends the one before.
        code, said = self.init("restart")
        first = self.pid()
        self.assertEqual((code, said), (0, f"lanvoyd does not run\nlanvoyd started (pid {first})"))
        code, said = self.init("restart")
        second = self.pid()
        self.assertEqual((code, said), (0, f"lanvoyd stopped\nlanvoyd started (pid {second})"))
        self.assertFalse(self.alive(first))
        self.assert_runs_in_the_folder(second)
        self.assertEqual(self.init("stop"), (0, "lanvoyd stopped"))

    def test_log_goes_to_syslog_by_default(self):
        # busybox's syslogd in the folder, as on a router.
        syslogd = self.bed.run("relay", self.root.wrapper() + ["/bin/syslogd", "-n", "-O",
                                                                SYSLOG], env=ENV)
        deadline = time.time() + 10
        while not os.path.exists(self.root.host_path("/dev/log")) and time.time() < deadline:
            time.sleep(0.05)
        self.assertIsNone(syslogd.poll())
        code, said = self.init("start")
        self.assertEqual(code, 0, said)
        self.assertTrue(self.wait_log(lambda log: READY_SERVER in log, path=SYSLOG),
                        self.log(SYSLOG))
        self.assertEqual(self.init("stop"), (0, "lanvoyd stopped"))
        self.assertTrue(self.wait_log(lambda log: log[-1:] == ["客户包: 0 , 服务包: 0"],
                                      path=SYSLOG), self.log(SYSLOG))
        self.assertFalse(os.path.exists(self.root.host_path(LOG)))

    def test_start_fails_with_the_reason_when_the_ports_are_held(self):
        self.root.write("etc/default/lanvoyd", f"LANVOYD_LOG={LOG}\n")
        held = [self.bed.udp("relay", port) for port in (9920, 9921)]
        code, said = self.init("start")
        self.assertEqual((code, said), (1, "lanvoyd did not start; its log says why"))
        self.assertIn("构建 Socket 9920 出错, 可能端口已被占用!", self.relay_log())
        self.assertEqual(self.init("status")[0], 1)
        for s in held:
            s.close()

    def test_metrics_address_from_the_defaults_file(self):
        self.root.write("etc/default/lanvoyd",
                        f"LANVOYD_LOG={LOG}\nLANVOYD_METRICS={METRICS}\n")
        code, said = self.init("start")
        self.assertEqual(code, 0, (said, self.log()))
        listening = f"指标端点已开启: http://{METRICS}/metrics"
        self.assertTrue(self.wait_log(lambda log: READY_SERVER in log and any(
            "指标端点" in l for l in log)), self.log())
        self.assertIn(listening, self.relay_log())
        status, _, body = metrics_e2e.http(self.bed)
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn("lanvoy_requests_relayed_total 0\n", body)
        self.assertEqual(self.init("stop"), (0, "lanvoyd stopped"))


def all_case_names():
    loader = unittest.TestLoader()
    return [f"InitScript.{n}" for n in loader.getTestCaseNames(InitScript)]


def main():
    global PROGRAM, ARCH, SCRIPT
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", help="the static lanvoyd")
    parser.add_argument("--relay-root", choices=sorted(busybox_root.ARCHES), required=True)
    parser.add_argument("--init", help="the busybox init script")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    if args.list:
        print(";".join(all_case_names()), end="")
        return 0
    PROGRAM, ARCH, SCRIPT = os.path.abspath(args.relay), args.relay_root, args.init
    reason = testbed.usable() or relay_e2e.root_usable(ARCH, PROGRAM)
    if reason:
        print(f"skipped: {reason}")
        return 77
    testbed.install_signal_teardown()
    suite = unittest.TestLoader().loadTestsFromNames(args.cases or all_case_names(),
                                                     sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
