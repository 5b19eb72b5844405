#!/usr/bin/env python3
"""Benchmarks of the relays side by side, in one run, in a test bed of
namespaces like the end-to-end tests' (two clients, the relay host, a router,
the server). Prints figures and their ratios to the reference relay; asserts
nothing.

    sudo bench/run.py [--quick] [--repeat N] [--lanvoyd [LABEL=]PATH ...] [RELAY ...]
        (RELAY: ref-unconnected, ref-mmsg, lanvoyd, lanvoy, socat)
    sudo bench/run.py --wine [--repeat N] [--exe PATH ...] [--wine-cpu N|all]
        (Lanvoy.exe under Wine)

Relays: ref (bench/ref_relay.c: one epoll loop, recvfrom and sendto, its
server-side socket connect()ed to the server: the least a user-space relay
can do), ref-unconnected (the same with that socket unconnected, so that it
reads its own broadcasts back), ref-mmsg (the same as ref with recvmmsg and
sendmmsg, up to 64 datagrams a call), lanvoyd, lanvoy (the window program, offscreen, log and status
line working), socat (the request direction only, as a user would set it up).
Every load is bounded in count and time.

Each --lanvoyd PATH (or LABEL=PATH) adds a lanvoyd binary to measure in
place of the build's, labelled by its path or LABEL, so that builds can be
set side by side: `--lanvoyd qt=old/lanvoyd --lanvoyd build/src/daemon/lanvoyd`
measures ref and those two (and any RELAY named as well). --repeat N
measures every relay N times, in rounds (each round takes every relay once,
in order, so that a change in the machine's load falls on all of them
alike); the table gives each figure's median and its ratio to ref's median,
and below it the spread of the runs (min / median / max) of the steady-rate,
flat-out and round-trip figures. One run by default.

--wine measures Lanvoy.exe against a Winsock reference (bench/ref_relay_win.c:
one select loop, recvfrom and sendto, no window), both built with mingw-w64
and run under Wine on a virtual display, one after the other in the same bed.
Each --exe PATH adds a Lanvoy.exe to measure (the build's by default), so an
older build can be set beside the new one; the flat-out and burst figures are
the median of --repeat runs (3). Every Windows system call that touches a
socket or a window is a request to Wine's server, a process of its own, and
each costs a wake-up of the other process: on two CPUs that costs about three
times as much as on one, and the scheduler chooses anew for every run. So the
relay host's Wine (its server and the program) runs on one CPU (--wine-cpu:
the last one this process may use by default, `all` to leave the choice to
the scheduler).
"""
import argparse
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


def build_wine_tools(out):
    subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-O2", "-o",
                    os.path.join(out, "ref_relay_win.exe"),
                    os.path.join(HERE, "ref_relay_win.c"), "-lws2_32"], check=True)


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
        self.wine_cpu = None  # the CPU for the relay host's Wine; None: any
        # The lanvoyd binaries by the label each is measured under.
        self.lanvoyds = {"lanvoyd": BUILT["lanvoyd"]}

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
        elif kind in self.lanvoyds:
            ini = os.path.join(work, "lanvoy.ini")
            with open(ini, "w") as f:
                f.write(f"[Config]\nSiteServerIP={SRV}\n")
            argv = [self.lanvoyds[kind], "--config", ini]
        elif kind == "lanvoy":
            exe = os.path.join(work, "lanvoy")
            shutil.copy(BUILT["lanvoy"], exe)
            with open(exe + ".ini", "w") as f:
                f.write(f"[Config]\nSiteServerIP={SRV}\n")
            argv = [exe]
        else:  # socat, requests only
            argv = ["socat", "-u", "UDP4-RECV:9920", f"UDP4-SENDTO:{SRV}:9920,sourceport=9921"]
        proc = bed.run("relay", argv, env=env, stdout=devnull, stderr=devnull)
        time.sleep(1.0)
        return proc

    def start_wine_relay(self, bed, kind, work):
        """ref-win or a Lanvoy.exe (kind is its path) under Wine in the relay
        host; Wine's server runs in that namespace too, since it makes the
        sockets."""
        env = dict(os.environ, WINEPREFIX=self.wine_prefix, WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        if kind == "ref-win":
            argv = [os.path.join(self.tools, "ref_relay_win.exe"), SRV]
        else:
            exe = os.path.join(work, "Lanvoy.exe")
            shutil.copy(kind, exe)
            with open(os.path.join(work, "Lanvoy.ini"), "w") as f:
                f.write(f"[Config]\r\nSiteServerIP={SRV}\r\n")
            argv = [exe]
        pin = [] if self.wine_cpu is None else ["taskset", "-c", str(self.wine_cpu)]
        proc = bed.run("relay", pin + ["sh", "-c", 'wineserver -p; exec wine "$@"', "wine"] + argv,
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(4.0)  # Wine's start, the window's too
        return proc, self.wine_program_pid(bed, os.path.basename(argv[0]), proc.pid)

    @staticmethod
    def wine_program_pid(bed, name, fallback):
        """The process that runs the Windows program itself in the bed's
        relay host (not Wine's launcher), whose CPU time tells when it has
        worked off its queue."""
        netns = os.stat(f"/run/netns/{bed.ns('relay')}").st_ino
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            except OSError:
                continue
            try:
                same_host = os.stat(f"/proc/{entry}/ns/net").st_ino == netns
            except OSError:
                continue
            if same_host and name in cmd and "start.exe" not in cmd and not cmd.startswith("sh "):
                return int(entry)
        return fallback

    def wine_figures(self, kind):
        bed = testbed.TestBed()
        work = tempfile.mkdtemp(prefix="lanvoy-bench-")
        try:
            relay, pid = self.start_wine_relay(bed, kind, work)
            fig = {}
            # (a) highest steady rate with at most 0.1 % loss, both ways
            # Finer near the top, where the reference and Lanvoy.exe part.
            rates = [50, 100, 200, 500, 1000, 1500, 2000, 3000, 4000, 5000, 7000, 10000, 12000,
                     14000, 17000, 20000]
            if self.quick:
                rates = rates[:7]
            fig["a_req"] = fig["a_rtt"] = 0
            for rate in rates:
                count = max(500, 2 * rate)
                settle(pid, 120)
                srv, out = self.run_once(bed, rate, count)
                ok_req = srv["received"] >= count * 0.999
                ok_rtt = out["answers"] >= count * 0.999
                fig["a_req"] = rate if ok_req else fig["a_req"]
                fig["a_rtt"] = rate if ok_rtt else fig["a_rtt"]
                if not ok_req and not ok_rtt:
                    break
            # (b) flat out, each direction on its own, and (c) 1,000
            # requests at 100/s, answered: from the last request sent to the
            # last answer received. The median of the runs: Wine on a shared
            # machine moves from run to run.
            count = 5000 if self.quick else 10000
            wait = 10 if self.quick else 15
            req, rtt, tail, answers = [], [], [], []
            for _ in range(self.repeat):
                settle(pid, 120)
                sink = self.peer(bed, "srv", "sink", wait, background=True)
                time.sleep(0.2)
                self.peer(bed, "c1", "client", RELAY, 0, count)
                srv = self.parse(sink.communicate(timeout=180)[0])
                req.append(srv["received"] / max(srv["seconds"], 1e-6))
                settle(pid, 120)
                listener = self.peer(bed, "c2", "listen", wait, background=True)
                time.sleep(0.2)
                self.peer(bed, "srv", "answers", RELAY, count)
                got = self.parse(listener.communicate(timeout=180)[0])
                rtt.append(got["received"] / max(got["seconds"], 1e-6))
            for _ in range(self.repeat):
                settle(pid, 120)
                srv, out = self.run_once(bed, 100, 1000)
                tail.append(out["tail_ms"] if out["answers"] else float("inf"))
                answers.append(out["answers"])
            # Every run's figure, so that the spread shows beside the median.
            fig["runs"] = {"b_req": req, "b_rtt": rtt, "c_tail_ms": tail}
            fig["b_req"] = sorted(req)[len(req) // 2]
            fig["b_rtt"] = sorted(rtt)[len(rtt) // 2]
            fig["c_tail_ms"] = sorted(tail)[len(tail) // 2]
            fig["c_answers"] = float(sorted(answers)[len(answers) // 2])
            relay.terminate()
            relay.wait(10)
            return fig
        finally:
            subprocess.run(["ip", "netns", "exec", bed.ns("relay"), "wineserver", "-k"],
                           env=dict(os.environ, WINEPREFIX=self.wine_prefix),
                           stderr=subprocess.DEVNULL)
            bed.close()
            shutil.rmtree(work, ignore_errors=True)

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


# The figures both benchmark modes take.
THROUGHPUT_ROWS = [
    ("a_req", "(a) steady rate, <=0.1% loss, requests (/s)", True),
    ("a_rtt", "(a) steady rate, <=0.1% loss, round trip (/s)", True),
    ("b_req", "(b) flat out, requests alone, delivered (/s)", True),
    ("b_rtt", "(b) flat out, answers alone, broadcasts delivered (/s)", True),
]


def measure_all(kinds, measure):
    results = {}
    for kind in kinds:
        print(f"measuring {kind} ...", file=sys.stderr)
        results[kind] = measure(kind)
    return results


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    mean = (ordered[middle - 1] + ordered[middle]) / 2
    whole = all(isinstance(v, int) for v in ordered) and mean.is_integer()
    return int(mean) if whole else mean


def measure_rounds(kinds, measure, rounds):
    """Every relay measured `rounds` times, one round after the other, each
    round taking every relay once. Returns, per relay, the median of each
    figure, and the runs of each figure in order under "runs"; and the
    machine's load average (one minute) as each run began."""
    runs = {kind: [] for kind in kinds}
    loads = []
    for n in range(rounds):
        for kind in kinds:
            where = f" (round {n + 1} of {rounds})" if rounds > 1 else ""
            print(f"measuring {kind}{where} ...", file=sys.stderr)
            loads.append(os.getloadavg()[0])
            runs[kind].append(measure(kind))
    results = {}
    for kind in kinds:
        keys = runs[kind][0].keys()
        results[kind] = {key: median([run[key] for run in runs[kind]]) for key in keys}
        results[kind]["runs"] = {key: [run[key] for run in runs[kind]] for key in keys}
    return results, loads


def cell_text(v):
    return f"{v:,.1f}" if isinstance(v, float) else f"{v:,}"


def print_table(kinds, results, rows, ref_kind, names=None, what="one run"):
    ref = results[ref_kind]
    print(f"\nmachine: {os.cpu_count()} cores, {os.uname().release}; {what}, "
          f"ratios to {ref_kind}\n")
    names = names or [os.path.relpath(k, ROOT) if os.sep in k else k for k in kinds]
    width = max(20, max(len(n) for n in names) + 2)
    print(f"{'figure':52}" + "".join(f"{n:>{width}}" for n in names))
    for key, label, _higher in rows:
        line = f"{label:52}"
        for kind in kinds:
            v = results[kind][key]
            r = v / ref[key] if ref[key] else 0
            cell = cell_text(v)
            line += f"{cell + (f' ({r:.2f})' if kind != ref_kind and ref[key] else ''):>{width}}"
        print(line)


def print_spread(kinds, results, rows, names):
    """Each figure's runs as min / median / max, one column per relay."""
    count = len(results[kinds[0]]["runs"][rows[0][0]])
    print(f"\nthe spread of the {count} runs: min / median / max\n")
    cells = {}
    for key, _label, _higher in rows:
        for kind in kinds:
            values = results[kind]["runs"][key]
            cells[key, kind] = " / ".join(
                cell_text(v) for v in (min(values), median(values), max(values)))
    width = max(20, max(len(n) for n in names) + 2, max(len(c) for c in cells.values()) + 2)
    print(f"{'figure':52}" + "".join(f"{n:>{width}}" for n in names))
    for key, label, _higher in rows:
        print(f"{label:52}" + "".join(f"{cells[key, kind]:>{width}}" for kind in kinds))


def wine_main(args, tools):
    if not os.environ.get("DISPLAY"):
        # Lanvoy.exe needs a display: the same run again on a virtual one.
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24 -nolisten tcp",
                               sys.executable] + sys.argv)
    exes = [os.path.abspath(e) for e in args.exe] or [
        os.path.join(ROOT, "build-win32", "src", "win32", "Lanvoy.exe")]
    missing = [e for e in exes if not os.path.isfile(e)]
    if missing:
        sys.exit(f"not built: {', '.join(missing)} "
                 "(cmake --preset win32 && cmake --build --preset win32)")
    build_tools(tools)
    build_wine_tools(tools)
    bench = Bench(tools, args.quick)
    bench.repeat = args.repeat
    bench.wine_cpu = (None if args.wine_cpu == "all"
                      else int(args.wine_cpu) if args.wine_cpu is not None
                      else max(os.sched_getaffinity(0)))
    bench.wine_prefix = os.environ.get("LANVOY_GUI_WINEPREFIX",
                                       os.path.expanduser("~/.wine-lanvoy-gui"))
    subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix.sh"), bench.wine_prefix],
                   check=True)
    kinds = ["ref-win"] + exes
    results = measure_all(kinds, bench.wine_figures)
    rows = THROUGHPUT_ROWS + [
        ("c_tail_ms", "(c) 1,000 at 100/s: last request to last answer (ms)", False),
        ("c_answers", "(c) 1,000 at 100/s: answers received", True),
    ]
    print_table(kinds, results, rows, "ref-win")
    where = "any CPU" if bench.wine_cpu is None else f"CPU {bench.wine_cpu}"
    print(f"\nWine's server and the relay ran on {where}.")
    print(f"\nthe {args.repeat} runs of (b) and (c), in order:")
    for kind in kinds:
        name = os.path.relpath(kind, ROOT) if os.sep in kind else kind
        for key, values in results[kind]["runs"].items():
            print(f"  {name} {key}: " + ", ".join(f"{v:,.1f}" for v in values))


# The programs each relay kind runs from the build tree.
BUILT = {
    "lanvoyd": os.path.join(ROOT, "build", "src", "daemon", "lanvoyd"),
    "lanvoy": os.path.join(ROOT, "build", "src", "app", "lanvoy"),
}
RELAYS = ["ref-unconnected", "ref-mmsg", "lanvoyd", "lanvoy", "socat"]


def lanvoyd_spec(spec):
    """LABEL=PATH, or a PATH that labels itself. A label holds no slash, so
    a path with an equals sign in a folder's name is still a path."""
    label, sep, path = spec.partition("=")
    if sep and label and path and os.sep not in label:
        return label, path
    return spec, spec


def parse_args(argv):
    ap = argparse.ArgumentParser(
        prog="bench/run.py",
        description="Measures the relays side by side in a test bed of network namespaces "
                    "and prints each figure with its ratio to the reference relay. Needs "
                    "root; build the programs first (cmake --preset default && "
                    "cmake --build --preset default).")
    ap.add_argument("relays", nargs="*", metavar="RELAY",
                    help="measure only these beside ref (" + ", ".join(RELAYS) + "); "
                         "by default all of them")
    ap.add_argument("--quick", action="store_true", help="a shorter ladder and shorter runs")
    ap.add_argument("--wine", action="store_true",
                    help="Lanvoy.exe under Wine against the Winsock reference")
    ap.add_argument("--repeat", type=int, metavar="N",
                    help="runs of each figure (median and spread): natively of every "
                         "figure, in rounds (1 by default); with --wine of the flat-out "
                         "and burst figures (3 by default)")
    ap.add_argument("--wine-cpu", metavar="N|all",
                    help="with --wine: the CPU for the relay host's Wine (default: the last "
                         "one allowed; all: no pinning)")
    ap.add_argument("--exe", action="append", default=[], metavar="PATH",
                    help="with --wine: a Lanvoy.exe to measure (repeatable; the build's "
                         "by default)")
    ap.add_argument("--lanvoyd", action="append", default=[], metavar="[LABEL=]PATH",
                    help="a lanvoyd binary to measure in place of the build's (repeatable), "
                         "under LABEL or else its path")
    args = ap.parse_args(argv)
    unknown = [r for r in args.relays if r not in RELAYS + ["ref"]]
    if unknown:
        ap.error(f"unknown relay {unknown[0]!r} (choose from {', '.join(RELAYS)})")
    if args.repeat is not None and args.repeat < 1:
        ap.error("--repeat takes a count of at least 1")
    if args.repeat is None:
        args.repeat = 3 if args.wine else 1
    if not args.wine and (args.exe or args.wine_cpu is not None):
        ap.error("--exe and --wine-cpu go with --wine")
    if args.wine and args.lanvoyd:
        ap.error("--lanvoyd does not go with --wine")
    args.lanvoyds = {}
    for spec in args.lanvoyd:
        label, path = lanvoyd_spec(spec)
        if label in RELAYS + ["ref"] or label in args.lanvoyds:
            ap.error(f"--lanvoyd: the label {label!r} is taken; give one with LABEL=PATH")
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            ap.error(f"--lanvoyd: no program at {path!r}")
        args.lanvoyds[label] = os.path.abspath(path)
    if args.wine_cpu not in (None, "all") and (
            not args.wine_cpu.isdigit() or int(args.wine_cpu) not in os.sched_getaffinity(0)):
        ap.error(f"--wine-cpu takes a CPU this process may use, or all: {args.wine_cpu!r}")
    return args


def main():
    args = parse_args(sys.argv[1:])
    if os.geteuid() != 0:
        sys.exit("the benchmarks need root for their namespaces")
    # SIGTERM and SIGHUP end the run as Ctrl-C does: every bed's namespaces,
    # relays and peers are cleaned up on the way out.
    testbed.install_signal_teardown()
    tools = tempfile.mkdtemp(prefix="lanvoy-bench-tools-")
    try:
        if args.wine:
            wine_main(args, tools)
        else:
            native_main(args, tools)
    except KeyboardInterrupt:
        sys.exit("interrupted; the test bed is removed")
    finally:
        shutil.rmtree(tools, ignore_errors=True)


def native_main(args, tools):
    kinds = ["ref", "ref-unconnected", "ref-mmsg", "lanvoyd", "lanvoy"]
    kinds += ["socat"] if shutil.which("socat") else []
    if args.relays:
        kinds = ["ref"] + [k for k in args.relays if k != "ref"]
    if args.lanvoyds:
        # The binaries named stand in for the build's lanvoyd, unless it
        # is named as a RELAY too.
        named = kinds if args.relays else ["ref"]
        at = named.index("lanvoyd") + 1 if "lanvoyd" in named else len(named)
        kinds = named[:at] + list(args.lanvoyds) + named[at:]
    missing = [BUILT[k] for k in kinds if k in BUILT and not os.path.isfile(BUILT[k])]
    if missing:
        sys.exit(f"not built: {', '.join(missing)} "
                 "(cmake --preset default && cmake --build --preset default)")
    build_tools(tools)
    bench = Bench(tools, args.quick)
    bench.lanvoyds.update(args.lanvoyds)
    results, loads = measure_rounds(kinds, bench.figures, args.repeat)
    rows = THROUGHPUT_ROWS + [
        ("c_p50", "(c) round trip p50 at 10k/s, median of 3 (us)", False),
        ("c_p99", "(c) round trip p99 at 10k/s, median of 3 (us)", False),
        ("d_cpu_us", "(d) relay CPU per datagram (us)", False),
        ("e_rss_mb", "(e) relay peak resident memory (MB)", False),
        ("idle_wakeups", "idle wake-ups in the quiet period", False),
    ]
    what = "one run" if args.repeat == 1 else f"median of {args.repeat} runs"
    print_table(kinds, results, rows, "ref", names=kinds, what=what)
    if args.repeat > 1:
        print_spread(kinds, results, rows[:7], kinds)
    for label, path in args.lanvoyds.items():
        if label != path:
            print(f"{label}: {path}")
    print(f"\nload average (1 min) as each run began: {min(loads):.2f} to {max(loads):.2f}")


if __name__ == "__main__":
    main()
