#!/usr/bin/env python3
"""End-to-end cases of Lanvoy's container image, as a user runs it: the
image of scripts/build-image.sh, loaded into a podman of the test's own
(podman_bed.py) and run in the relay host of the test bed (testbed.py) with
that host's network, its settings on a volume, its address from the
environment or the command line; and the pod that podman kube play makes of
dist/kubernetes/lanvoy.yaml. The wire cases of relay_e2e.py run through the
image with `relay_e2e.py --image ARCHIVE`; these are the container's own.

    container_e2e.py --image ARCHIVE [--list] [Class.case ...]

Exits with 77 (CTest's "skipped") and the reason where podman or the
namespaces cannot be used here, or the archive was not built.
"""

import argparse
import copy
import json
import os
import shlex
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metrics_e2e  # noqa: E402
import relay_e2e  # noqa: E402
import testbed  # noqa: E402
from relay_e2e import (READY_CLIENT, READY_SERVER, RELAY, SRV, SRV2, STATUS_RE,  # noqa: E402
                       Client, ContainerRelay, Server, record)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MANIFEST = os.path.join(ROOT, "dist", "kubernetes", "lanvoy.yaml")
SETTINGS = "/var/lib/lanvoy/lanvoy.ini"
VERSION = "6.1.2.8"
MARKER_UNAVAILABLE = ("找不到只属于本用户的运行目录, 不使用单实例标记继续运行 "
                      "(端口仍只容一个中转程序占用)!")
RCVBUF_WANTED = 4194304


def podman():
    return relay_e2e.CONTAINER_PODMAN


def in_service(address):
    return f"使用设置文件 {SETTINGS}, SiteServer 地址: {address}"


def forget(*servers):
    """The servers' record of what they received, emptied."""
    for srv in servers:
        with srv.lock:
            srv.received.clear()


class ContainerCase(unittest.TestCase):
    def setUp(self):
        self.bed = testbed.TestBed()
        self.addCleanup(self.bed.close)

    def start(self, server_ip=None, args=(), env=None, wait=True, **kwargs):
        relay = ContainerRelay(self.bed, server_ip, args, env=env, **kwargs)
        self.addCleanup(relay.close)
        if wait:
            relay.wait_started()
        return relay

    def servers(self, *hosts, answer=True):
        out = []
        for h in hosts:
            s = Server(self.bed, h, answer)
            self.addCleanup(s.stop)
            out.append(s)
        return out

    def assert_relays_to(self, srv, relay, label=b"PC-1"):
        """One request from c1 reaches srv byte for byte, and its answer is
        broadcast back to c1."""
        if not hasattr(self, "c1"):
            self.c1 = Client(self.bed, "c1")
        c1 = self.c1
        request = record(1, label)
        c1.send(request)
        self.assertEqual(srv.wait_count(1), [(request, (RELAY, 9921))], relay.lines())
        got = c1.receive_all(want=1)
        self.assertEqual([(d, s) for d, s, _ in got],
                         [(Server.answer_for(request), (RELAY, 9920))], relay.lines())


class Image(unittest.TestCase):
    def test_holds_the_static_lanvoyd_and_its_licence_alone_for_a_user_without_rights(self):
        info = json.loads(podman().cmd("image", "inspect", podman().image).stdout)[0]
        config = info["Config"]
        self.assertEqual(config["User"], "65532:65532")
        self.assertEqual(config["Entrypoint"],
                         [relay_e2e.CONTAINER_ENTRYPOINT, "--config", SETTINGS])
        self.assertIn("/var/lib/lanvoy", config.get("Volumes", {}))
        labels = config["Labels"]
        self.assertEqual({k: labels.get(k) for k in (
            "org.opencontainers.image.title", "org.opencontainers.image.version",
            "org.opencontainers.image.licenses")},
            {"org.opencontainers.image.title": "Lanvoy",
             "org.opencontainers.image.version": VERSION,
             "org.opencontainers.image.licenses": "MIT"})
        self.assertTrue(labels.get("org.opencontainers.image.description"))
        # Every file of every layer: no shell, no libraries, nothing else.
        with tempfile.TemporaryDirectory(prefix="lanvoy-image-") as work:
            podman().cmd("save", "--format", "docker-archive", "--output",
                         f"{work}/image.tar", podman().image)
            files, owners = {}, {}
            with tarfile.open(f"{work}/image.tar") as outer:
                manifest = json.load(outer.extractfile("manifest.json"))
                for layer in manifest[0]["Layers"]:
                    with tarfile.open(fileobj=outer.extractfile(layer)) as inner:
                        for m in inner.getmembers():
                            name = m.name.lstrip("./")
                            owners[name] = (m.uid, m.gid, m.mode & 0o7777)
                            if not m.isdir():
                                files[name] = inner.extractfile(m).read() if m.isfile() else m
        self.assertEqual(sorted(files), ["usr/sbin/lanvoyd", "usr/share/doc/lanvoy/LICENSE"])
        with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
            self.assertEqual(files["usr/share/doc/lanvoy/LICENSE"], f.read())
        program = files["usr/sbin/lanvoyd"]
        self.assertEqual(program[:4], b"\x7fELF")
        self.assertNotIn(b"/lib64/ld-linux", program, "lanvoyd is not static")
        self.assertEqual(owners["var/lib/lanvoy"], (65532, 65532, 0o755))
        self.assertEqual(owners["tmp"], (0, 0, 0o1777))
        self.assertEqual(owners["var/lib"], (0, 0, 0o755))


    def test_the_arm64_image_runs_through_qemu(self):
        binfmt = "/proc/sys/fs/binfmt_misc/qemu-aarch64"
        if not os.path.exists(binfmt):
            self.skipTest("no qemu-aarch64 in binfmt_misc (update-binfmts --enable qemu-aarch64)")
        archive = podman().archive
        native = podman().inspect(podman().image, "{{.Id}}")
        r = podman().cmd("pull", "--quiet", "--arch", "arm64", f"oci-archive:{archive}")
        arm64 = r.stdout.strip().splitlines()[-1]
        # The archive's name is the native image's again for the other cases.
        self.addCleanup(podman().cmd, "tag", native, podman().image)
        self.assertEqual(podman().inspect(arm64, "{{.Architecture}}"), "arm64")
        r = podman().cmd("run", "--rm", "--pull", "never", "--network", "none", "--arch", "arm64",
                         arm64,
                         "--version", check=False, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[0], f"lanvoyd {VERSION}")


class ServerAddress(ContainerCase):
    def test_from_the_environment_or_the_command_line_which_wins(self):
        cases = (
            # (the stored address, environment, command line, the server in service)
            (None, {"LANVOY_SERVER": SRV}, (), "srv"),
            (SRV, {"LANVOY_SERVER": SRV2}, (), "srv2"),
            (None, {}, ("--server", SRV2), "srv2"),
            (None, {"LANVOY_SERVER": SRV}, ("--server", SRV2), "srv2"),
            # Empty counts as unset, as compose passes ${LANVOY_SERVER:-}.
            (SRV2, {"LANVOY_SERVER": ""}, (), "srv2"),
        )
        servers = dict(zip(("srv", "srv2"), self.servers("srv", "srv2")))
        addresses = {"srv": SRV, "srv2": SRV2}
        for stored, env, args, host in cases:
            with self.subTest(stored=stored, env=env, args=args):
                forget(*servers.values())
                relay = self.start(stored, args, env=env)
                address = addresses[host]
                self.assertTrue(relay.wait_for(lambda log: in_service(address) in log,
                                               start_line=True), relay.lines())
                self.assert_relays_to(servers[host], relay)
                self.assertEqual([s.received for h, s in servers.items() if h != host], [[]])
                with open(relay.config) as f:
                    self.assertIn(f"SiteServerIP={address}\n", f.read())
                relay.close()

    def test_a_refused_address_is_one_line_and_exit_status_2(self):
        server_env = ("invalid server address '198.19.0.256' in LANVOY_SERVER (expected four "
                      "numbers from 0 to 255 joined by dots)")
        cases = (
            ({"LANVOY_SERVER": "198.19.0.256"}, (), server_env),
            ({"LANVOY_SERVER": "siteserver.lan"}, (), server_env.replace(
                "198.19.0.256", "siteserver.lan")),
            ({"LANVOY_METRICS": "127.0.0.1:0"}, (), "invalid metrics address '127.0.0.1:0' in "
             "LANVOY_METRICS: '0' is no port (expected a number from 1 to 65535)"),
            ({}, ("--server", "198.19.0.256"), "invalid server address '198.19.0.256' "
             "(expected four numbers from 0 to 255 joined by dots)"),
        )
        for env, args, line in cases:
            with self.subTest(env=env, args=args):
                relay = self.start(SRV, args, env=env, wait=False)
                self.assertEqual(relay.proc.wait(30), 2, relay.stderr())
                self.assertEqual(relay.stderr().splitlines(), [f"lanvoyd: {line}"])
                self.assertEqual(relay.lines(), [])
                with open(relay.config) as f:
                    self.assertEqual(f.read(), f"[Config]\nSiteServerIP={SRV}\n")
                relay.close()

    def test_status_and_set_server_run_in_the_container_beside_its_environment(self):
        # podman exec gives them the container's environment, LANVOY_SERVER
        # included, which is the relay's alone.
        srv, srv2 = self.servers("srv", "srv2")
        relay = self.start(None, env={"LANVOY_SERVER": SRV})
        program = relay_e2e.CONTAINER_ENTRYPOINT
        r = podman().cmd("exec", relay.name, program, "--status", check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"SiteServer address in service: {SRV}\n", r.stdout)
        r = podman().cmd("exec", relay.name, program, "--config", SETTINGS, "--set-server", SRV2,
                         check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        podman().cmd("kill", "--signal", "HUP", relay.name)
        self.assertTrue(relay.wait_for(lambda log: log[-1:] == [f"SiteServer 地址: {SRV2}"]),
                        relay.log())
        self.assert_relays_to(srv2, relay)
        self.assertEqual(srv.received, [])

    def test_a_host_name_from_the_hosts_file_that_podman_writes(self):
        (srv,) = self.servers("srv")
        relay = self.start("siteserver.lan", podman_args=("--add-host", f"siteserver.lan:{SRV}"))
        self.assert_relays_to(srv, relay)
        self.assertTrue(relay.wait_for(lambda log: log[-2:] == [
            "Client [PC-1] -> -> -> Server [siteserver.lan]",
            "Client [PC-1] <- <- <- Server [siteserver.lan]"]), relay.log())


class Metrics(ContainerCase):
    def test_scraped_from_the_address_in_the_environment(self):
        (srv,) = self.servers("srv")
        relay = self.start(SRV, env={"LANVOY_METRICS": metrics_e2e.METRICS_ADDR})
        self.assertTrue(relay.wait_for(lambda log: metrics_e2e.LISTENING in log), relay.lines())
        self.assert_relays_to(srv, relay)
        deadline = time.time() + 10
        while True:
            status, _, body = metrics_e2e.http(self.bed)
            values = metrics_e2e.parse(body)
            got = (values.get(metrics_e2e.key("lanvoy_requests_relayed_total")),
                   values.get(metrics_e2e.key("lanvoy_answers_relayed_total")))
            if got == (1, 1) or time.time() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(got, (1, 1), body)
        self.assertEqual(values.get(metrics_e2e.key("lanvoy_build_info", version=VERSION)), 1)


class Lifecycle(ContainerCase):
    def test_podman_stop_ends_it_within_two_seconds_with_its_counts_and_status_0(self):
        (srv,) = self.servers("srv")
        relay = self.start(SRV)
        self.assert_relays_to(srv, relay)
        # Two seconds to end after SIGTERM, then podman sends SIGKILL.
        timeout = 2
        r = podman().cmd("stop", "--time", str(timeout), relay.name, timeout=timeout + 30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(relay.proc.wait(10), 0)
        state = json.loads(podman().inspect(relay.name, "{{json .State}}"))
        # Ended by SIGTERM within those two seconds: podman's SIGKILL would
        # give 137, and podman's own warning would say it had to.
        self.assertEqual(state["ExitCode"], 0, state)
        self.assertNotIn("SIGKILL", r.stderr)
        self.assertFalse(state.get("OOMKilled"))
        counts = [STATUS_RE.match(l) for l in relay.lines() if STATUS_RE.match(l)]
        self.assertEqual([(m.group(1), m.group(2)) for m in counts][-1:], [("1", "1")],
                         relay.lines())

    def test_a_new_container_on_the_volume_keeps_the_stored_address(self):
        srv, srv2 = self.servers("srv", "srv2")
        volume = podman().name("state")
        podman().cmd("volume", "create", volume)
        first = self.start(None, env={"LANVOY_SERVER": SRV2}, volume=volume)
        self.assertTrue(first.wait_for(lambda log: in_service(SRV2) in log, start_line=True))
        first.close()
        self.assertEqual(first.proc.returncode, 0)
        # Started again from the image alone, as after an upgrade.
        second = self.start(None, volume=volume)
        self.assertTrue(second.wait_for(lambda log: in_service(SRV2) in log, start_line=True),
                        second.lines())
        self.assertNotIn("SiteServer IP 地址已更新!", second.log())
        self.assert_relays_to(srv2, second)
        self.assertEqual(srv.received, [])
        # And restarted in place.
        r = podman().cmd("restart", "--time", "10", second.name)
        self.assertEqual(r.returncode, 0, r.stderr)
        logs = podman().cmd("logs", second.name).stdout.splitlines()
        self.assertEqual(sum(in_service(SRV2) in l for l in logs), 2, logs)

    def test_a_read_only_root_holds(self):
        # podman's --read-only keeps a tmpfs on /tmp, where the instance
        # marker goes; without it, the relay runs on without the marker. A
        # root that may be written has the image's own /tmp.
        cases = ((("--read-only-tmpfs=true",), False), (("--read-only-tmpfs=false",), True),
                 (("--read-only=false",), False))
        (srv,) = self.servers("srv")
        for podman_args, unmarked in cases:
            with self.subTest(podman_args=podman_args):
                forget(srv)
                with testbed.HostSettingLock("net.core.rmem_max"):
                    relay = self.start(None, ("--server", SRV), podman_args=podman_args)
                    with open("/proc/sys/net/core/rmem_max") as f:
                        rmem_max = int(f.read())
                self.assertEqual(podman().inspect(relay.name, "{{.HostConfig.ReadonlyRootfs}}"),
                                 str("--read-only=false" not in podman_args).lower())
                self.assert_relays_to(srv, relay)
                with open(relay.config) as f:
                    self.assertIn(f"SiteServerIP={SRV}\n", f.read())
                log = [relay_e2e.LINE_RE.sub("", l) for l in relay.lines()]
                self.assertEqual(log.count(MARKER_UNAVAILABLE), int(unmarked), log)
                # Without the right to force its receive buffer, the relay
                # says so where the host's limit is below its wish.
                warnings = [l for l in log if l.startswith(relay_e2e.RCVBUF_WARNING)]
                self.assertEqual(len(warnings), int(rmem_max < RCVBUF_WANTED), log)
                self.assertFalse([l for l in log if "出错" in l], log)
                relay.close()


def readme_podman_lines():
    """The podman commands of the README's container section, as written
    (continued lines joined, comments dropped)."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    block = text.split("Run it with podman", 1)[1].split("```sh\n", 1)[1].split("```", 1)[0]
    lines = []
    for line in block.replace("\\\n", " ").splitlines():
        line = line.split("  #", 1)[0].strip()
        if line:
            lines.append(shlex.split(line))
    return lines


class Readme(ContainerCase):
    def test_the_podman_commands_of_the_readme(self):
        # As written, but in the relay host's namespace instead of the
        # host's network, with this run's names.
        lines = readme_podman_lines()
        self.assertEqual([l[:2] for l in lines], [["podman", "volume"], ["podman", "run"],
                                                   ["podman", "logs"], ["podman", "kill"],
                                                   ["podman", "exec"], ["podman", "stop"]])
        volume, name = podman().name("state"), podman().name("relay")
        netns = f"ns:{testbed.NETNS_DIR}/{self.bed.ns('relay')}"

        def run(argv):
            argv = [netns if a == "host" and argv[i - 1] == "--network" else
                    name if a == "lanvoy" else
                    f"{volume}:/var/lib/lanvoy" if a == "lanvoy:/var/lib/lanvoy" else
                    volume if a == "lanvoy" else a for i, a in enumerate(argv)]
            return podman().cmd(*argv[1:], check=False)
        lines[0][-1] = volume
        (srv,) = self.servers("srv")
        for argv in lines[:2]:
            r = run(argv)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(podman().inspect(name, "{{.HostConfig.RestartPolicy.Name}}"),
                         "unless-stopped")

        def log():
            return [relay_e2e.LINE_RE.sub("", l) for l in run(lines[2]).stdout.splitlines()]
        deadline = time.time() + 10
        while READY_SERVER not in log() and time.time() < deadline:
            time.sleep(0.05)
        self.assertIn(in_service(SRV), log())
        self.assertIn(metrics_e2e.LISTENING, log())

        class Logged:
            def lines(self):
                return log()
        self.assert_relays_to(srv, Logged())
        self.assertEqual(run(lines[3]).returncode, 0)
        deadline = time.time() + 10
        while not any(STATUS_RE.match(l) for l in log()) and time.time() < deadline:
            time.sleep(0.05)
        self.assertIn("客户包: 1 , 服务包: 1", log())
        r = run(lines[4])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"SiteServer address in service: {SRV}\n", r.stdout)
        r = run(lines[5])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(podman().inspect(name, "{{.State.ExitCode}}"), "0")
        self.assertEqual(log().count("客户包: 1 , 服务包: 1"), 2, log())


def pod_of_the_daemonset(name, server_ip):
    """The manifest's ConfigMap (with the given address) and a Pod of the
    DaemonSet's template: podman 4.3's kube play takes no DaemonSet. The
    probes are left out: podman would run them as curl inside the
    container, which a scratch image does not have (the kubelet asks the
    endpoint itself); the case reads the probes' endpoint instead."""
    import yaml
    with open(MANIFEST) as f:
        docs = list(yaml.safe_load_all(f))
    (config_map,) = [d for d in docs if d["kind"] == "ConfigMap"]
    (daemon_set,) = [d for d in docs if d["kind"] == "DaemonSet"]
    config_map = copy.deepcopy(config_map)
    config_map["data"]["LANVOY_SERVER"] = server_ip
    spec = copy.deepcopy(daemon_set["spec"]["template"]["spec"])
    probes = []
    for container in spec["containers"]:
        container["image"] = podman().image
        for probe in ("livenessProbe", "readinessProbe"):
            probes.append(container.pop(probe)["httpGet"])
    pod = {"apiVersion": "v1", "kind": "Pod",
           "metadata": {"name": name, "labels": daemon_set["spec"]["template"]["metadata"]
                        ["labels"]},
           "spec": spec}
    return yaml.safe_dump_all([config_map, pod]), daemon_set, probes


class KubePlay(ContainerCase):
    def test_the_daemonsets_pod_relays_and_kube_down_removes_it(self):
        name = podman().name("pod")
        with tempfile.TemporaryDirectory(prefix="lanvoy-kube-") as work:
            text, daemon_set, probes = pod_of_the_daemonset(name, SRV)
            template = daemon_set["spec"]["template"]["spec"]
            self.assertTrue(template["hostNetwork"])
            path = os.path.join(work, "lanvoy.yaml")
            with open(path, "w") as f:
                f.write(text)
            # kube play's host network is that of the podman that plays it.
            nsenter = ["nsenter", f"--net={testbed.NETNS_DIR}/{self.bed.ns('relay')}"]
            (srv,) = self.servers("srv")

            def kube(*args):
                return subprocess.run(nsenter + podman().argv("kube", *args, path),
                                      env=podman().env, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, timeout=120)
            r = kube("play")
            try:
                self.assertEqual(r.returncode, 0, r.stderr)
                container = f"{name}-{template['containers'][0]['name']}"

                def logs():
                    return [relay_e2e.LINE_RE.sub("", l) for l in
                            podman().cmd("logs", container).stdout.splitlines()]
                deadline = time.time() + 10
                while READY_SERVER not in logs() and time.time() < deadline:
                    time.sleep(0.05)
                self.assertIn(in_service(SRV), logs())
                self.assertIn(READY_CLIENT, logs())
                c1 = Client(self.bed, "c1")
                request = record(1, b"PC-K8S")
                c1.send(request)
                self.assertEqual(srv.wait_count(1), [(request, (RELAY, 9921))], logs())
                got = c1.receive_all(want=1)
                self.assertEqual([(d, s) for d, s, _ in got],
                                 [(Server.answer_for(request), (RELAY, 9920))], logs())
                # What the manifest asks of the container, as podman made it.
                info = json.loads(podman().cmd("inspect", container).stdout)[0]
                self.assertTrue(info["HostConfig"]["ReadonlyRootfs"])
                self.assertEqual(info["Config"]["User"], "65532:65532")
                self.assertEqual(info["EffectiveCaps"] or [], [])
                self.assertEqual(info["HostConfig"]["Memory"], 64 << 20)
                # The probes' endpoint answers.
                for probe in probes:
                    status, _, _ = metrics_e2e.http(self.bed, path=probe["path"],
                                                    port=probe["port"])
                    self.assertEqual(status, "HTTP/1.1 200 OK")
                    self.assertEqual(probe["host"], "127.0.0.1")
            finally:
                down = kube("down")
            self.assertEqual(down.returncode, 0, down.stderr)
        self.assertEqual(podman().cmd("pod", "ps", "--quiet").stdout.strip(), "")
        self.assertEqual(podman().cmd("ps", "--all", "--quiet").stdout.strip(), "")


CASES = (Image, ServerAddress, Metrics, Lifecycle, Readme, KubePlay)


def all_case_names():
    loader = unittest.TestLoader()
    return [f"{cls.__name__}.{n}" for cls in CASES for n in loader.getTestCaseNames(cls)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=False, help="the image archive (build-image.sh)")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    if args.list:
        print(";".join(all_case_names()), end="")
        return 0
    reason = testbed.usable()
    if reason:
        print(f"skipped: {reason}")
        return 77
    testbed.install_signal_teardown()
    reason = relay_e2e.open_container_podman(os.path.abspath(args.image))
    if reason:
        print(f"skipped: {reason}")
        return 77
    names = args.cases or all_case_names()
    suite = unittest.TestLoader().loadTestsFromNames(names, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
