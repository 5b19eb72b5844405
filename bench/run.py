#!/usr/bin/env python3
"""Benchmarks of the relays side by side, in one run, in a test bed of
namespaces like the end-to-end tests' (two clients, the relay host, a router,
the server). Prints figures and their ratios to the reference relay; asserts
nothing.

    sudo bench/run.py [--quick] [RELAY ...]
        (RELAY: ref-unconnected, ref-mmsg, lanvoyd, lanvoy, socat)

Relays: ref (bench/ref_relay.c: one epoll loop, recvfrom and sendto, its
server-side socket connect()ed to the server: the least a user-space relay
can do), ref-unconnected (the same with that socket unconnected, so that it
reads its own broadcasts back), ref-mmsg (the same as ref with recvmmsg and
sendmmsg, up to 64 datagrams a call), lanvoyd, lanvoy (the window program, offscreen, log and status
line working), socat (the request direction only, as a user would set it up).
Every load is bounded in count and time.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import testbed  # noqa: E402
from testbed import cpu_ticks, settle  # noqa: E402

SRV = "198.19.0.10"
RELAY = "198.18.0.2"


def build_tools(out):
    for name in ("ref_relay", "peer"):
        subprocess.run(["cc", "-O2", "-o", os.path.join(out, name),
                        os.path.join(HERE, name + ".c")], check=True)


def wakeups(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
    return total


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        m = re.search(r"VmHWM:\s+(\d+)", f.read())
    return int(m.group(1)) if m else 0


class Bench:
    def __init__(self, tools, quick):
        self.tools = tools
        self.quick = quick

    def peer(self, bed, host, *args, background=False):
        argv = [os.path.join(self.tools, "peer")] + [str(a) for a in args]
        if background:
            return bed.run(host, argv, stdout=subprocess.PIPE, text=True)
        p = bed.run(host, argv, stdout=subprocess.PIPE, text=True)
        out, _ = p.communicate(timeout=180)
        return out

    @staticmethod
    def parse(text):
        words = text.split()
        return {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}

    def start_relay(self, bed, kind, work):
        env = dict(os.environ, XDG_RUNTIME_DIR=work, QT_QPA_PLATFORM="offscreen")
        devnull = subprocess.DEVNULL
        if kind.startswith("ref"):
            extra = {"ref": [], "ref-unconnected": ["--unconnected"], "ref-mmsg": ["--mmsg"]}
            argv = [os.path.join(self.tools, "ref_relay")] + extra[kind] + [SRV]
        elif kind == "lanvoyd":
            ini = os.path.join(work, "lanvoy.ini")
            with open(ini, "w") as f:
                f.write(f"[Config]\nSiteServerIP={SRV}\n")
            argv = [os.path.join(ROOT, "build", "src", "daemon", "lanvoyd"), "--config", ini]
        elif kind == "lanvoy":
            exe = os.path.join(work, "lanvoy")
            shutil.copy(os.path.join(ROOT, "build", "src", "app", "lanvoy"), exe)
            with open(exe + ".ini", "w") as f:
                f.write(f"[Config]\nSiteServerIP={SRV}\n")
            argv = [exe]
        else:  # socat, requests only
            argv = ["socat", "-u", "UDP4-RECV:9920", f"UDP4-SENDTO:{SRV}:9920,sourceport=9921"]
        proc = bed.run("relay", argv, env=env, stdout=devnull, stderr=devnull)
        time.sleep(1.0)
        return proc

    def run_once(self, bed, rate, count, answer=True):
        """Requests at a steady rate: (delivered to the server, answered)."""
        seconds = count / rate + 3 if rate else 15
        server = self.peer(bed, "srv", "server" if answer else "listen", seconds, background=True)
        time.sleep(0.2)
        out = self.parse(self.peer(bed, "c1", "client", RELAY, rate, count))
        srv = self.parse(server.communicate(timeout=180)[0])
        return srv, out

    def figures(self, kind):
        bed = testbed.TestBed()
        work = tempfile.mkdtemp(prefix="lanvoy-bench-")
        try:
            relay = self.start_relay(bed, kind, work)
            pid = relay.pid
            fig = {}
            two_way = kind != "socat"
            # (a) highest steady rate with at most 0.1 % loss
            rates = [5000, 10000, 20000, 30000, 40000, 50000, 70000, 100000, 150000, 200000,
                     300000, 400000]
            if self.quick:
                rates = rates[:6]
            fig["a_req"] = fig["a_rtt"] = 0
            for rate in rates:
                count = max(10000, rate)
                settle(pid)
                srv, out = self.run_once(bed, rate, count)
                ok_req = srv["received"] >= count * 0.999
                ok_rtt = out["answers"] >= count * 0.999
                if ok_req:
                    fig["a_req"] = rate
                if ok_rtt and two_way:
                    fig["a_rtt"] = rate
                if not ok_req and (not ok_rtt or not two_way):
                    break
            # (b) flat out, each direction on its own, and (d) CPU per
            # datagram over both
            count = 100000 if self.quick else 300000
            settle(pid)
            ticks = cpu_ticks(pid)
            wait = 6 if self.quick else 10
            sink = self.peer(bed, "srv", "sink", wait, background=True)
            time.sleep(0.2)
            self.peer(bed, "c1", "client", RELAY, 0, count)
            srv = self.parse(sink.communicate(timeout=180)[0])
            fig["b_req"] = srv["received"] / max(srv["seconds"], 1e-6)
            relayed = srv["received"]
            fig["b_rtt"] = 0
            if two_way:
                settle(pid)
                listener = self.peer(bed, "c2", "listen", wait, background=True)
                time.sleep(0.2)
                self.peer(bed, "srv", "answers", RELAY, count)
                got = self.parse(listener.communicate(timeout=180)[0])
                fig["b_rtt"] = got["received"] / max(got["seconds"], 1e-6)
                relayed += got["received"]
            used = (cpu_ticks(pid) - ticks) / os.sysconf("SC_CLK_TCK")
            fig["d_cpu_us"] = used * 1e6 / relayed if relayed else 0
            # (c) latency at 10,000 requests a second
            # (three runs, the median of each figure: one stall of the
            # machine moves a p99 a long way)
            p50s, p99s = [], []
            for _ in range(3 if two_way else 0):
                settle(pid)
                srv, out = self.run_once(bed, 10000, 10000)
                p50s.append(out["p50_us"])
                p99s.append(out["p99_us"])
            fig["c_p50"] = sorted(p50s)[1] if p50s else 0
            fig["c_p99"] = sorted(p99s)[1] if p99s else 0
            # (e) memory, and idle wake-ups over ten seconds
            fig["e_rss_mb"] = peak_rss_kb(pid) / 1024
            settle(pid)
            before = wakeups(pid)
            time.sleep(3 if self.quick else 10)
            fig["idle_wakeups"] = wakeups(pid) - before
            relay.terminate()
            relay.wait(10)
            return fig
        finally:
            bed.close()
            shutil.rmtree(work, ignore_errors=True)


def main():
    if os.geteuid() != 0:
        sys.exit("the benchmarks need root for their namespaces")
    quick = "--quick" in sys.argv
    tools = tempfile.mkdtemp(prefix="lanvoy-bench-tools-")
    build_tools(tools)
    bench = Bench(tools, quick)
    kinds = ["ref", "ref-unconnected", "ref-mmsg", "lanvoyd", "lanvoy"]
    kinds += ["socat"] if shutil.which("socat") else []
    only = [a for a in sys.argv[1:] if not a.startswith("--")]
    if only:
        kinds = ["ref"] + [k for k in only if k != "ref"]
    results = {}
    for kind in kinds:
        print(f"measuring {kind} ...", file=sys.stderr)
        results[kind] = bench.figures(kind)
    ref = results["ref"]
    rows = [
        ("a_req", "(a) steady rate, <=0.1% loss, requests (/s)", True),
        ("a_rtt", "(a) steady rate, <=0.1% loss, round trip (/s)", True),
        ("b_req", "(b) flat out, requests alone, delivered (/s)", True),
        ("b_rtt", "(b) flat out, answers alone, broadcasts delivered (/s)", True),
        ("c_p50", "(c) round trip p50 at 10k/s, median of 3 (us)", False),
        ("c_p99", "(c) round trip p99 at 10k/s, median of 3 (us)", False),
        ("d_cpu_us", "(d) relay CPU per datagram (us)", False),
        ("e_rss_mb", "(e) relay peak resident memory (MB)", False),
        ("idle_wakeups", "idle wake-ups in the quiet period", False),
    ]
    print(f"\nmachine: {os.cpu_count()} cores, {os.uname().release}; one run, ratios to ref\n")
    header = f"{'figure':48}" + "".join(f"{k:>20}" for k in kinds)
    print(header)
    for key, label, _higher in rows:
        line = f"{label:48}"
        for kind in kinds:
            v = results[kind][key]
            r = v / ref[key] if ref[key] else 0
            cell = f"{v:,.1f}" if isinstance(v, float) else f"{v:,}"
            line += f"{cell + (f' ({r:.2f})' if kind != 'ref' and ref[key] else ''):>20}"
        print(line)
    shutil.rmtree(tools, ignore_errors=True)


if __name__ == "__main__":
    main()
