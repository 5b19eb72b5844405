#!/usr/bin/env python3
"""Lanvoy.exe as a Windows service under Wine, in the test bed's relay host
(see tests/e2e/testbed.py), through its whole life: a refused install, an
install refused for a link in its folder's place, --set-server before
there is a service, the install, --set-server with the service stopped,
`net start`, a request relayed to the server and its answer broadcast back
to the clients, the log file under the prefix's ProgramData, --set-server
and --install-service --server taking effect on the running service
without a restart, --status and set-server through the service's control
pipe, the automatic start with the prefix, a window started
beside the running service, `net stop`, a start without the service's
folder, the uninstall.

    service_e2e.py --exe Lanvoy.exe --driver lanvoy_driver.exe --wine-prefix PREFIX

The cases run in order on one service: each takes it from the state the
previous one left. The prefix is the service's own (an installed service
that outlived a killed run would start with every later use of the prefix),
and a service left installed there is removed first. The window case needs
a display (xvfb-run) and is skipped without one.

Exits with 77 (CTest's "skipped") and the reason where Wine or the network
namespaces are missing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import testbed  # noqa: E402
from relay_e2e import (BROADCAST, LINE_RE, READY_CLIENT, READY_NO_SERVER,  # noqa: E402
                       READY_SERVER, RELAY, SRV, SRV2, STATUS_RE, Client, Server, record)

EXE = None
DRIVER = None
PREFIX = None

SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\Lanvoy"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Lanvoy"
BOM = "\ufeff"
PORT_HELD = "构建 Socket {} 出错, 可能端口已被占用!"
SETTINGS = "C:\\ProgramData\\Lanvoy\\Lanvoy.ini"
STORED = "Lanvoy.exe: SiteServer 地址已保存到设置文件 " + SETTINGS + "\n"
# The reload's lines, lanvoyd's on SIGHUP.
UPDATED = "SiteServer IP 地址已更新!"
IN_SERVICE = "SiteServer 地址: {}"
TAKES_IT = ("The running service reads its settings again now: the address takes effect at "
            "once, without a restart; its log says so.\n")


def wine_debugstr(text):
    """A text as Wine's debug channels print it: a quote and a backslash
    behind a backslash, other than printable ASCII as backslash and four
    hex digits."""
    return "".join("\\" + c if c in '"\\' else c if 0x20 <= ord(c) < 0x7f else "\\%04x" % ord(c)
                   for c in text)


class ServiceLife(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bed = testbed.TestBed("one-leg")
        # UTF-8 for the Unix side, so that reg.exe prints the path as it is.
        cls.env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", LC_ALL="C.UTF-8",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
        # A folder named outside any one code page, with a space: the
        # service's command must quote the path and keep it whole.
        cls.dir = tempfile.mkdtemp(prefix="lanvoy 服务 Ж-")
        cls.exe = os.path.join(cls.dir, "Lanvoy.exe")
        shutil.copy(EXE, cls.exe)
        shutil.copy(DRIVER, os.path.join(cls.dir, "lanvoy_driver.exe"))
        cls.data = os.path.join(PREFIX, "drive_c", "ProgramData", "Lanvoy")
        cls.log_path = os.path.join(cls.data, "Lanvoy.log")
        # The prefix's server must run in the relay host, which owns the
        # service's sockets; one that runs elsewhere goes first.
        subprocess.run(["wineserver", "-k"], env=cls.env, stderr=subprocess.DEVNULL)
        cls.start_wineserver()
        cls.wine(cls.exe, "--uninstall-service")  # one left by a killed run
        if os.path.islink(cls.data):  # left by a killed run
            os.remove(cls.data)
        shutil.rmtree(cls.data, ignore_errors=True)
        shutil.rmtree(cls.data + ".away", ignore_errors=True)
        cls.srv = Server(cls.bed, "srv")
        cls.srv2 = Server(cls.bed, "srv2")
        cls.c1, cls.c2 = Client(cls.bed, "c1"), Client(cls.bed, "c2")

    @classmethod
    def tearDownClass(cls):
        for srv in (cls.srv, cls.srv2):
            srv.stop()
        for sock in (cls.srv.sock, cls.srv2.sock, cls.c1.sock, cls.c2.sock):
            sock.close()
        cls.wine(cls.exe, "--uninstall-service")
        subprocess.run(["ip", "netns", "exec", cls.bed.ns("relay"), "wineserver", "-k"],
                       env=cls.env, stderr=subprocess.DEVNULL)
        cls.bed.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def start_wineserver(cls):
        subprocess.run(["ip", "netns", "exec", cls.bed.ns("relay"), "wineserver", "-p"],
                       env=cls.env, stderr=subprocess.DEVNULL, timeout=30)

    @classmethod
    def wine(cls, *args, timeout=90, stdout=subprocess.PIPE):
        r = subprocess.run(["ip", "netns", "exec", cls.bed.ns("relay"), "wine"] + list(args),
                           env=cls.env, stdin=subprocess.DEVNULL, stdout=stdout,
                           stderr=subprocess.DEVNULL, timeout=timeout)
        out = r.stdout.decode("utf-8", "replace").replace("\r\n", "\n") if r.stdout else ""
        return r.returncode, out

    def wine_to_null(self, *args):
        """A command as a deployment script runs it, its output going to a
        character device (/dev/null, as NUL is one): it
        must end by itself, never wait on a message box (the run is on a
        display, xvfb-run, where a box would stay open)."""
        try:
            return self.wine(*args, timeout=30, stdout=subprocess.DEVNULL)[0]
        except subprocess.TimeoutExpired:
            self.fail(f"{args} still runs after 30 s with its output to /dev/null")

    def reg_export(self, key):
        """The key as reg.exe exports it (UTF-16, so every name comes
        through whole), or None where it does not exist."""
        path = os.path.join(self.dir, "export.reg")
        if os.path.exists(path):
            os.remove(path)
        rc, _ = self.wine("reg", "export", key, path, "/y")
        if rc != 0 or not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read().decode("utf-16")

    def state(self):
        rc, out = self.wine("sc", "query", "Lanvoy")
        m = re.search(r"STATE\s+:\s+\d+\s+(\w+)", out)
        return rc, m.group(1) if m else None

    def start(self):
        """net start, then the wait for RUNNING: Wine's net returns once the
        service's process runs, Windows' once the service reports RUNNING
        (which it does once its endpoints are open)."""
        rc, out = self.wine("net", "start", "Lanvoy")
        self.assertEqual(rc, 0, out)
        self.wait_running()

    def wait_running(self, timeout=60):
        deadline = time.time() + timeout
        while self.state()[1] != "RUNNING" and time.time() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.state(), (0, "RUNNING"))

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8")
        except FileNotFoundError:
            return ""

    def log(self):
        """The log's texts after their stamps."""
        return [LINE_RE.sub("", l) for l in self.log_text().lstrip(BOM).split("\r\n") if l]

    def wait_log(self, predicate, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate(self.log()):
                return True
            time.sleep(0.1)
        return predicate(self.log())

    def relay_once(self, seq, label, to=SRV):
        """A request from c1, relayed to the server at `to` (and to no
        other); its answer broadcast to c1 and c2."""
        srv, other = (self.srv, self.srv2) if to == SRV else (self.srv2, self.srv)
        before = len(srv.wait_count(0))
        other_before = len(other.wait_count(0))
        request = record(seq, label)
        self.c1.send(request)
        got = srv.wait_count(before + 1, timeout=10)[before:]
        self.assertEqual(got, [(request, (RELAY, 9921))])
        self.assertEqual(len(other.received), other_before)
        for client in (self.c1, self.c2):
            answers = client.receive_all(want=1, timeout=10)
            self.assertEqual(answers, [(Server.answer_for(request), (RELAY, 9920), BROADCAST)])
        name = label.decode()
        self.assertTrue(self.wait_log(
            lambda log: f"Client [{name}] -> -> -> Server [{to}]" in log
            and f"Client [{name}] <- <- <- Server [{to}]" in log), self.log())

    def stored_address(self):
        with open(os.path.join(self.data, "Lanvoy.ini"), "rb") as f:
            m = re.search(rb"SiteServerIP=([^\r\n]*)", f.read())
        return m.group(1).decode() if m else None

    def starts_in_log(self):
        return sum(l.startswith("使用设置文件 ") for l in self.log())

    def assert_taken_at_once(self, address, before):
        """The running service read its settings again: the reload's lines
        after `before` lines of its log, and no start of its own."""
        starts = self.starts_in_log()
        self.assertTrue(self.wait_log(lambda log: len(log) >= before + 2), self.log()[before:])
        self.assertEqual(self.log()[before:], [UPDATED, IN_SERVICE.format(address)])
        self.assertEqual(self.starts_in_log(), starts)

    def test_1_a_refused_address_installs_nothing(self):
        rc, out = self.wine(self.exe, "--install-service", "--server", "198.19.0")
        self.assertEqual(rc, 2, out)
        self.assertIn("invalid server address '198.19.0'", out)
        self.assertIn("Usage: Lanvoy.exe --install-service", out)
        self.assertNotEqual(self.state()[0], 0)
        self.assertFalse(os.path.exists(os.path.join(self.data, "Lanvoy.ini")))

    def test_1_b_a_link_in_the_folders_place_is_refused(self):
        """A junction that a user made where the folder goes would lead the
        install's DACL and the service's files elsewhere. Wine makes no
        junctions, but shows a host's symbolic link as a reparse point."""
        elsewhere = os.path.join(self.dir, "elsewhere")
        os.mkdir(elsewhere)
        os.symlink(elsewhere, self.data)
        try:
            rc, out = self.wine(self.exe, "--install-service", "--server", SRV)
            self.assertEqual(rc, 1, out)
            self.assertIn("C:\\ProgramData\\Lanvoy is a junction or a symbolic link", out)
            self.assertNotEqual(self.state()[0], 0)
            self.assertEqual(os.listdir(elsewhere), [])
        finally:
            os.remove(self.data)
            shutil.rmtree(elsewhere, ignore_errors=True)

    def test_1_c_set_server_before_the_install_stores_the_address(self):
        """A refused address makes nothing, not even the folder; a good one
        is stored, in a folder made as the install makes it, and the
        message says when it takes effect."""
        rc, out = self.wine(self.exe, "--set-server", "198.19.0.256")
        self.assertEqual(rc, 2, out)
        self.assertTrue(out.startswith(
            "Lanvoy.exe: invalid server address '198.19.0.256' (expected four numbers from 0 "
            "to 255 joined by dots)\n"), out)
        self.assertIn("or:  Lanvoy.exe --set-server ADDRESS", out)
        self.assertFalse(os.path.exists(self.data))
        rc, out = self.wine(self.exe, "--set-server", SRV2)
        self.assertEqual((rc, out), (0, STORED + (
            'The service "Lanvoy" is not installed: the address takes effect once it is '
            "installed (Lanvoy.exe --install-service) and started (net start Lanvoy).\n")))
        self.assertEqual(self.stored_address(), SRV2)

    def test_2_install_registers_the_service(self):
        rc, out = self.wine(self.exe, "--install-service", "--server", SRV)
        self.assertEqual(rc, 0, out)
        self.assertIn('the service "Lanvoy" is installed', out)
        with open(os.path.join(self.data, "Lanvoy.ini"), "rb") as f:
            self.assertIn(f"SiteServerIP={SRV}".encode(), f.read())
        self.assertEqual(self.state(), (0, "STOPPED"))
        service = self.reg_export(SERVICE_KEY)
        self.assertIsNotNone(service)
        command = '"Z:' + self.exe.replace("/", "\\") + '" --service'
        self.assertIn('"ImagePath"="' + command.replace("\\", "\\\\").replace('"', '\\"') + '"',
                      service)
        self.assertIn('"Start"=dword:00000002', service)  # automatic
        self.assertIn('"ObjectName"="NT AUTHORITY\\\\LocalService"', service)
        self.assertIn('"Description"="Relays the clients', service)
        events = self.reg_export(EVENT_SOURCE_KEY)
        self.assertIsNotNone(events)
        self.assertIn('"TypesSupported"=dword:00000007', events)
        # EventMessageFile (REG_EXPAND_SZ, exported as UTF-16 bytes): the exe.
        m = re.search(r'"EventMessageFile"=hex\(2\):([0-9a-f,\\\s]+)', events)
        self.assertIsNotNone(m, events)
        raw = bytes(int(b, 16) for b in re.sub(r"[\\\s]", "", m.group(1)).split(",") if b)
        self.assertEqual(raw.decode("utf-16-le").rstrip("\0"), "Z:" + self.exe.replace("/", "\\"))

    def test_2_then_set_server_on_the_stopped_service_is_for_its_start(self):
        rc, out = self.wine(self.exe, "--set-server", SRV2)
        self.assertEqual((rc, out), (0, STORED + (
            'The service "Lanvoy" is not running: the address takes effect when it starts '
            "(net start Lanvoy).\n")))
        self.assertEqual(self.stored_address(), SRV2)
        self.assertEqual(self.state(), (0, "STOPPED"))

    def test_3_started_it_relays_and_logs(self):
        self.start()
        # Running is reported once the endpoints are open: the start-up
        # lines are in the file already. The address is the one stored
        # while the service was stopped.
        self.assertEqual(self.log()[:3], [
            f"使用设置文件 C:\\ProgramData\\Lanvoy\\Lanvoy.ini, SiteServer 地址: {SRV2}",
            READY_CLIENT, READY_SERVER])
        self.relay_once(1, b"PC-1", to=SRV2)
        text = self.log_text()
        self.assertTrue(text.startswith(BOM))
        self.assertTrue(text.endswith("\r\n"))
        self.assertNotIn("\n", text.replace("\r\n", ""))
        for line in text.lstrip(BOM).split("\r\n")[:-1]:
            self.assertRegex(line, LINE_RE)

    def test_3_then_a_set_server_takes_effect_on_the_running_service(self):
        """--set-server on the running service: stored, re-read at once with
        the reload's lines (SERVICE_CONTROL_PARAMCHANGE), and the next
        request goes to the new address, with no restart. A refused
        address changes neither the file nor the service."""
        before = len(self.log())
        rc, out = self.wine(self.exe, "--set-server", SRV)
        self.assertEqual((rc, out), (0, STORED + TAKES_IT))
        self.assertEqual(self.stored_address(), SRV)
        self.assert_taken_at_once(SRV, before)
        self.relay_once(2, b"PC-2", to=SRV)
        before = len(self.log())
        for bad in ("198.19.0", "siteserver.lan", ""):
            with self.subTest(address=bad):
                rc, out = self.wine(self.exe, "--set-server=" + bad)
                self.assertEqual(rc, 2, out)
                self.assertTrue(out.startswith(f"Lanvoy.exe: invalid server address '{bad}'"),
                                out)
                self.assertEqual(self.stored_address(), SRV)
        time.sleep(1)
        self.assertEqual(self.log()[before:], [])
        self.assertEqual(self.state(), (0, "RUNNING"))

    def test_3_then_b_a_file_that_cannot_be_replaced_changes_nothing(self):
        """A settings file that may not be replaced (read-only here; on
        Windows the folder's DACL refuses every user but Administrators and
        SYSTEM): exit code 1, the address and the service as they were."""
        path = os.path.join(self.data, "Lanvoy.ini")
        with open(path, "rb") as f:
            old = f.read()
        rc, out = self.wine("attrib", "+r", SETTINGS)
        self.assertEqual(rc, 0, out)
        before = len(self.log())
        try:
            rc, out = self.wine(self.exe, "--set-server", SRV2)
        finally:
            self.wine("attrib", "-r", SETTINGS)
        self.assertEqual(rc, 1, out)
        # Wine runs every program as an administrator: the refusal is the
        # plain one, not the one that asks for an administrator.
        self.assertRegex(out, r"^Lanvoy\.exe: cannot store the address in "
                         + re.escape(SETTINGS) + r" \(.+\); nothing was changed\n$")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(os.listdir(self.data).count("Lanvoy.ini"), 1)
        time.sleep(1)
        self.assertEqual(self.log()[before:], [])
        self.relay_once(3, b"PC-3", to=SRV)

    def pipe(self, request):
        """One request through the service's control pipe (the driver's
        client): the greeting's role and the reply's lines."""
        rc, out = self.wine(os.path.join(self.dir, "lanvoy_driver.exe"), "pipe", request)
        self.assertEqual(rc, 0, out)
        lines = out.splitlines()
        return lines[0], lines[1:]

    def test_3_then_c_status_shows_the_counts_after_relayed_requests(self):
        """Lanvoy.exe --status reads the running service through its pipe:
        the address in service, the settings file, the counts of the three
        requests relayed since its start and the last log lines, in the
        layout of lanvoyd --status."""
        rc, out = self.wine(self.exe, "--status")
        self.assertEqual(rc, 0, out)
        lines = out.splitlines()
        self.assertRegex(lines[0], r'^the service "Lanvoy" answers at \\\\\.\\pipe\\Lanvoy, '
                         r"running for \d+ s$")
        self.assertEqual(lines[1:4], [f"SiteServer address in service: {SRV}",
                                      "Settings file: " + SETTINGS,
                                      "Status: 客户包: 3 , 服务包: 3"])
        self.assertIn("  lanvoy_requests_relayed_total 3", lines)
        self.assertIn("  lanvoy_answers_relayed_total 3", lines)
        last = lines[lines.index("Last log lines:") + 1:]
        self.assertTrue(any(l.endswith(f"Client [PC-3] -> -> -> Server [{SRV}]") for l in last),
                        last)
        # As a script runs it, its output to a character device: no box.
        self.assertEqual(self.wine_to_null(self.exe, "--status"), 0)

    def test_3_then_d_set_server_through_the_pipe_takes_effect(self):
        """set-server through the pipe is the window's Apply on the running
        service: a refused address changes nothing; a good one is in
        service at once, stored, and logged with Apply's lines, which the
        reply carries. A request longer than the limit is refused."""
        before = len(self.log())
        role, reply = self.pipe("set-server 198.19.0.256")
        self.assertEqual(role, "role change")  # Wine: every program an administrator
        self.assertEqual(reply, ["error invalid-address IP 地址无效,请重输!"])
        self.assertEqual(self.stored_address(), SRV)
        role, reply = self.pipe("set-server " + "1" * 600)
        self.assertEqual(reply, ["error too-long"])
        role, reply = self.pipe("set-server " + SRV2)
        applied = [UPDATED, "SiteServer 地址已保存到设置文件 " + SETTINGS, IN_SERVICE.format(SRV2)]
        self.assertEqual([LINE_RE.sub("", l[4:]) for l in reply[:-1]], applied)
        self.assertEqual(reply[-1], "ok")
        self.assertEqual(self.stored_address(), SRV2)
        self.assertTrue(self.wait_log(lambda log: len(log) >= before + 3), self.log()[before:])
        self.assertEqual(self.log()[before:], applied)
        self.relay_once(6, b"PC-6", to=SRV2)
        rc, out = self.wine(self.exe, "--status")
        self.assertEqual(rc, 0, out)
        self.assertIn(f"SiteServer address in service: {SRV2}\n", out)

    def start_with_prefix(self, ini):
        """Writes the settings file, then starts the prefix anew, which
        starts the service with it. Returns the log's texts from this start
        (up to the server-side endpoint's line) and the warnings given to
        ReportEventW: Wine's event log keeps nothing, but its eventlog
        channel prints what it is given, and the service inherits the
        channel from the prefix's first program."""
        subprocess.run(["ip", "netns", "exec", self.bed.ns("relay"), "wineserver", "-k"],
                       env=self.env, stderr=subprocess.DEVNULL, timeout=30)
        time.sleep(1)
        with open(os.path.join(self.data, "Lanvoy.ini"), "w") as f:
            f.write(ini)
        self.start_wineserver()
        before = len(self.log())
        channel = os.path.join(self.dir, "eventlog.txt")
        with open(channel, "wb") as err:
            subprocess.run(["ip", "netns", "exec", self.bed.ns("relay"), "wine", "sc", "query",
                            "Lanvoy"], env=dict(self.env, WINEDEBUG="warn+eventlog"),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                           timeout=90)
        self.wait_running()
        self.assertTrue(self.wait_log(lambda log: log[before:].count(READY_SERVER) == 1))
        log = self.log()[before:]
        with open(channel, "rb") as f:
            reported = re.findall(r"warn:eventlog:ReportEventW L\"(.*)\"",
                                  f.read().decode("utf-8", "replace"))
        return log[:log.index(READY_SERVER) + 1], reported

    def test_4_it_starts_with_the_prefix_and_warns_in_the_event_log(self):
        """Started with the prefix, from a settings file without an address:
        the one warning among its lines reaches the event log."""
        log, reported = self.start_with_prefix("[Config]\r\n")
        self.assertEqual(log, [
            "使用设置文件 C:\\ProgramData\\Lanvoy\\Lanvoy.ini, SiteServer 地址未设置!",
            READY_NO_SERVER, READY_SERVER])
        self.assertEqual(reported, [wine_debugstr(READY_NO_SERVER)])

    def test_5_a_stored_number_that_is_no_address_is_refused(self):
        """198.19.0.256 is digits and dots but no address: the service
        refuses it as lanvoyd and the window do, with the line that names
        the file, and runs with no address rather than looking it up as a
        host name."""
        log, reported = self.start_with_prefix("[Config]\r\nSiteServerIP=198.19.0.256\r\n")
        refused = ('设置文件 C:\\ProgramData\\Lanvoy\\Lanvoy.ini 中的 SiteServerIP '
                   '"198.19.0.256" 无效, 继续使用原地址!')
        self.assertEqual(log, [
            refused,
            "使用设置文件 C:\\ProgramData\\Lanvoy\\Lanvoy.ini, SiteServer 地址未设置!",
            READY_NO_SERVER, READY_SERVER])
        self.assertEqual(reported, [wine_debugstr(refused), wine_debugstr(READY_NO_SERVER)])

    def test_6_installed_again_on_the_running_service_its_address_takes_effect(self):
        """Installing over the running service with --server puts the
        address into service at once, as --set-server does; without
        --server it says what waits for a restart."""
        # The folder exists now: it is taken.
        before = len(self.log())
        rc, out = self.wine(self.exe, "--install-service", "--server", SRV2)
        self.assertEqual(rc, 0, out)
        self.assertIn("installed (brought up to date)", out)
        self.assertIn(f"(SiteServer {SRV2})", out)
        self.assertIn(TAKES_IT, out)
        self.assertNotIn("Start it now", out)
        self.assert_taken_at_once(SRV2, before)
        self.relay_once(4, b"PC-4", to=SRV2)
        rc, out = self.wine(self.exe, "--install-service")
        self.assertEqual(rc, 0, out)
        self.assertIn("The service is running; a changed command or account takes effect when "
                      "it is restarted: net stop Lanvoy, then net start Lanvoy\n", out)
        self.assertNotIn("Start it now", out)
        self.assertEqual(self.wine_to_null(self.exe, "--install-service", "--server", SRV2), 0)
        self.assertEqual(self.state(), (0, "RUNNING"))

    def driver(self, *args):
        rc, out = self.wine(os.path.join(self.dir, "lanvoy_driver.exe"), *args)
        return rc, out.splitlines()

    def wait_window(self, predicate, *args, timeout=20.0):
        """Polls the driver's answer to args until predicate takes it."""
        deadline = time.time() + timeout
        lines = []
        while time.time() < deadline:
            _, lines = self.driver(*args)
            if predicate(lines):
                return lines
            time.sleep(0.3)
        self.fail(f"{args}: {lines}")

    def window_log(self):
        return [LINE_RE.sub("", l) for l in self.driver("log")[1]]

    @unittest.skipUnless(os.environ.get("DISPLAY"), "the window needs a display (xvfb-run)")
    def test_7_a_window_beside_the_service_shows_and_steers_it(self):
        """Lanvoy.exe started while the service runs is its viewer: the
        title says so, the log opens with the pipe's name and the service's
        last lines, then its new ones; the status line and the statistics
        are the service's counts; Apply puts a good address into the
        service's service (the next request goes there) and refuses a bad
        one with the window's box; closing it leaves the service relaying."""
        window = subprocess.Popen(
            ["ip", "netns", "exec", self.bed.ns("relay"), "wine", self.exe], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.wait_window(lambda out: out == ["Lanvoy — 服务 (Lanvoy)"], "title", timeout=60)
            lines = self.wait_window(lambda out: len(out) >= 2, "log")
            self.assertEqual(lines[0], "本窗口显示正在运行的服务 Lanvoy (\\\\.\\pipe\\Lanvoy), "
                                       "关闭本窗口不会停止服务。")
            shown = [LINE_RE.sub("", l) for l in lines[1:]]
            self.assertLessEqual(len(shown), 20)
            self.assertEqual(shown, self.log()[-len(shown):])
            self.assertNotIn(PORT_HELD.format(9920), shown)  # it opened no endpoint

            # A relayed request: its lines come live, the counts follow.
            self.relay_once(5, b"PC-5", to=SRV2)
            self.wait_window(lambda out: any(l.endswith(f"Client [PC-5] <- <- <- Server [{SRV2}]")
                                             for l in out), "log")
            rc, out = self.wine(self.exe, "--status")
            self.assertEqual(rc, 0, out)
            status = [l for l in out.splitlines() if l.startswith("Status: ")][0][len("Status: "):]
            self.assertRegex(status, r"^客户包: \d+ , 服务包: \d+$")
            self.wait_window(lambda out: out == [status], "status")
            requests = re.search(r"客户包: (\d+)", status).group(1)
            rc, rows = self.driver("stats")
            self.assertEqual(rc, 0, rows)
            self.assertIn("客户包 (已中转请求)\t" + requests, rows)

            # A refused address: the window's box; nothing changes.
            before = len(self.log())
            self.driver("apply", "198.19.0.256")
            rc, box = self.driver("box")
            self.assertEqual((rc, box), (0, ["IP 地址无效,请重输!"]))
            self.assertEqual(self.stored_address(), SRV2)
            self.assertEqual(self.log()[before:], [])

            # A good one is in service at once: the change's lines in the
            # service's log and in the window's; the next request goes there.
            for address, seq in ((SRV, 51), (SRV2, 52)):
                before = len(self.log())
                self.driver("apply", address)
                applied = [UPDATED, "SiteServer 地址已保存到设置文件 " + SETTINGS,
                           IN_SERVICE.format(address)]
                self.assertTrue(self.wait_log(lambda log: len(log) >= before + 3),
                                self.log()[before:])
                self.assertEqual(self.log()[before:before + 3], applied)
                self.wait_window(lambda out: [LINE_RE.sub("", l) for l in out[-3:]] == applied,
                                 "log")
                self.assertEqual(self.stored_address(), address)
                self.relay_once(seq, f"PC-{seq}".encode(), to=address)

            self.assertEqual(self.driver("close")[0], 0)
            window.wait(20)
        finally:
            if window.poll() is None:
                window.kill()
                window.wait()
        self.assertEqual(self.state(), (0, "RUNNING"))
        self.relay_once(53, b"PC-53", to=SRV2)  # the service relays on

    @unittest.skipUnless(os.environ.get("DISPLAY"), "the window needs a display (xvfb-run)")
    def test_7_b_the_window_says_when_the_service_goes_and_does_not_relay(self):
        """A service stopped under its viewer: the log and the status line
        say so; the window opens no endpoint of its own, so the service
        started again finds its ports free and relays."""
        window = subprocess.Popen(
            ["ip", "netns", "exec", self.bed.ns("relay"), "wine", self.exe], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.wait_window(lambda out: out == ["Lanvoy — 服务 (Lanvoy)"], "title", timeout=60)
            rc, out = self.wine("net", "stop", "Lanvoy")
            self.assertEqual(rc, 0, out)
            self.wait_window(lambda out: out == ["服务 Lanvoy 已断开"], "status")
            self.assertEqual(self.window_log()[-1],
                             "服务 Lanvoy 已断开 (已停止或正在重启), 本窗口不再显示它的状态, "
                             "也不会自行中转; 要重新连接, 请关闭本窗口后再次启动 Lanvoy.exe。")
            self.start()
            self.assertNotIn(PORT_HELD.format(9920), self.log())
            self.relay_once(54, b"PC-54", to=SRV2)
            self.assertEqual(self.driver("close")[0], 0)
            window.wait(20)
        finally:
            if window.poll() is None:
                window.kill()
                window.wait()
        self.assertEqual(self.state(), (0, "RUNNING"))

    def test_8_net_stop_closes_the_endpoints_and_logs_the_counts(self):
        rc, out = self.wine("net", "stop", "Lanvoy")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.state(), (0, "STOPPED"))
        m = STATUS_RE.match(self.log()[-1])
        self.assertIsNotNone(m, self.log()[-1])
        self.assertGreater(int(m.group(1)), 0)
        self.assertEqual(m.group(1), m.group(2))
        # Nothing is relayed any more.
        before = len(self.srv.wait_count(0))
        self.c1.send(record(9, b"PC-9"))
        self.assertEqual(self.srv.wait_count(before + 1, timeout=1.5)[before:], [])

    def test_8_status_with_no_service_running_exits_3(self):
        rc, out = self.wine(self.exe, "--status")
        self.assertEqual((rc, out), (3, 'Lanvoy.exe: no service "Lanvoy" answers (looked at '
                                        '\\\\.\\pipe\\Lanvoy); start it with: net start Lanvoy\n'))

    def test_8_then_a_start_without_its_folder_makes_none(self):
        """The service does not make its folder: one made by its account
        would lack the install's DACL. It says so in the event log, in the
        user's language, and runs without a log file."""
        away = self.data + ".away"
        subprocess.run(["ip", "netns", "exec", self.bed.ns("relay"), "wineserver", "-k"],
                       env=self.env, stderr=subprocess.DEVNULL, timeout=30)
        time.sleep(1)
        os.rename(self.data, away)
        try:
            self.start_wineserver()
            channel = os.path.join(self.dir, "eventlog.txt")
            with open(channel, "wb") as err:
                subprocess.run(["ip", "netns", "exec", self.bed.ns("relay"), "wine", "net",
                                "start", "Lanvoy"], env=dict(self.env, WINEDEBUG="warn+eventlog"),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                               timeout=90)
            self.wait_running()
            deadline = time.time() + 10
            reported = []
            while time.time() < deadline and not reported:
                with open(channel, "rb") as f:
                    reported = re.findall(r"err:eventlog:ReportEventW L\"(.*)\"",
                                          f.read().decode("utf-8", "replace"))
                time.sleep(0.2)
            self.assertEqual(reported, [wine_debugstr(
                "the folder C:\\ProgramData\\Lanvoy is missing: the service runs without its "
                "log file and without a SiteServer address. Lanvoy.exe --set-server ADDRESS or "
                "--install-service, run as administrator, makes it again")])
            self.assertFalse(os.path.exists(self.data))
            self.assertEqual(self.wine("net", "stop", "Lanvoy")[0], 0)
            self.assertFalse(os.path.exists(self.data))
        finally:
            # A folder that the service made after all goes; the real one
            # comes back.
            self.wine("net", "stop", "Lanvoy")
            shutil.rmtree(self.data, ignore_errors=True)
            os.rename(away, self.data)

    def test_9_uninstall_removes_the_service_and_its_event_source(self):
        self.assertEqual(self.wine_to_null(self.exe, "--uninstall-service"), 0)
        self.assertNotEqual(self.state()[0], 0)
        self.assertIsNone(self.reg_export(SERVICE_KEY))
        self.assertIsNone(self.reg_export(EVENT_SOURCE_KEY))
        self.assertTrue(os.path.exists(self.log_path))  # the log stays
        rc, out = self.wine(self.exe, "--uninstall-service")
        self.assertEqual(rc, 1, out)
        self.assertIn("OpenServiceW", out)
        self.assertEqual(self.wine_to_null(self.exe, "--uninstall-service"), 1)


def main():
    global EXE, DRIVER, PREFIX
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--wine-prefix", required=True)
    args = parser.parse_args()
    EXE = os.path.abspath(args.exe)
    DRIVER = os.path.abspath(args.driver)
    PREFIX = os.path.abspath(args.wine_prefix)
    for tool in ("wine", "wineserver"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return 77
    reason = testbed.usable()
    if reason:
        print(f"skipped: {reason}")
        return 77
    testbed.install_signal_teardown()
    suite = unittest.TestLoader().loadTestsFromTestCase(ServiceLife)
    result = unittest.TextTestRunner(verbosity=2, failfast=True).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
