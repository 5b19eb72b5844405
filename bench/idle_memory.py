#!/usr/bin/env python3
"""Resident memory of lanvoyd at rest: each binary named is started in the
relay host of a test bed of namespaces (tests/e2e/testbed.py) with a
settings file in a temporary folder, its server set; once both endpoints
have said they are ready and two more seconds have passed, the figures of
/proc/PID/status (VmRSS, VmHWM) and /proc/PID/smaps_rollup are read, and
the program is stopped. No datagram is sent.

    sudo bench/idle_memory.py [--metrics] [--maps N] [[LABEL=]PATH ...]

Without a PATH it measures the build's lanvoyd. --metrics measures each
binary a second time with `--metrics 127.0.0.1:PORT`. --maps N prints the N
objects (a library, the program, the heap, anonymous memory) whose mappings
hold the most resident memory, so that what holds it can be read off. Asserts
nothing.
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

SRV = "198.19.0.10"
METRICS_PORT = 9199
# The second of the two ready lines, the server side's.
READY = "已就绪...,等待服务端中转请求!"


def status_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        text = f.read()
    return {k: int(re.search(rf"^{k}:\s+(\d+) kB", text, re.M).group(1))
            for k in ("VmRSS", "VmHWM", "RssAnon", "RssFile", "RssShmem")}


def rollup_kb(pid):
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            m = re.match(r"(\w+):\s+(\d+) kB", line)
            if m:
                out[m.group(1)] = int(m.group(2))
    return out


def objects(pid):
    """What the process maps, by object (a file, the heap, the stack, the
    anonymous mappings together): each one's resident, proportional and
    private dirty kB and the size of its mappings."""
    maps, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)", line)
            if head:
                current = {"name": head.group(4) or "[anonymous]", "Rss": 0, "Pss": 0,
                           "Private_Dirty": 0,
                           "size": (int(head.group(2), 16) - int(head.group(1), 16)) // 1024}
                maps.append(current)
                continue
            m = re.match(r"(Rss|Pss|Private_Dirty):\s+(\d+) kB", line)
            if m and current is not None:
                current[m.group(1)] = int(m.group(2))
    by_name = {}
    for m in maps:
        total = by_name.setdefault(m["name"], dict.fromkeys(("Rss", "Pss", "Private_Dirty",
                                                             "size"), 0))
        for key in total:
            total[key] += m[key]
    return [dict(v, name=k) for k, v in by_name.items()]


def measure(bed, path, metrics, top):
    work = tempfile.mkdtemp(prefix="lanvoy-idle-")
    try:
        ini = os.path.join(work, "lanvoy.ini")
        with open(ini, "w") as f:
            f.write(f"[Config]\nSiteServerIP={SRV}\n")
        argv = [path, "--config", ini]
        if metrics:
            argv += ["--metrics", f"127.0.0.1:{METRICS_PORT}"]
        log = os.path.join(work, "out")
        with open(log, "w") as out:
            proc = bed.run("relay", argv, env=dict(os.environ, XDG_RUNTIME_DIR=work),
                           stdout=out, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while time.time() < deadline and proc.poll() is None:
            with open(log, encoding="utf-8", errors="replace") as f:
                if READY in f.read():
                    break
            time.sleep(0.05)
        else:
            with open(log, encoding="utf-8", errors="replace") as f:
                sys.exit(f"{path} did not get ready:\n{f.read()}")
        time.sleep(2.0)
        fig = status_kb(proc.pid)
        fig.update({"roll_" + k: v for k, v in rollup_kb(proc.pid).items()})
        maps = sorted(objects(proc.pid), key=lambda m: -m["Rss"])[:top] if top else []
        proc.terminate()
        proc.wait(10)
        return fig, maps
    finally:
        shutil.rmtree(work, ignore_errors=True)


def lanvoyd_spec(spec):
    label, sep, path = spec.partition("=")
    if sep and label and path and os.sep not in label:
        return label, path
    return spec, spec


def main():
    ap = argparse.ArgumentParser(prog="bench/idle_memory.py",
                                 description="lanvoyd's resident memory at rest (needs root)")
    ap.add_argument("binaries", nargs="*", metavar="[LABEL=]PATH")
    ap.add_argument("--metrics", action="store_true",
                    help="each binary also with --metrics 127.0.0.1:PORT")
    ap.add_argument("--maps", type=int, default=0, metavar="N",
                    help="the N objects whose mappings hold the most resident memory")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("the measurement needs root for its namespaces")
    specs = args.binaries or [os.path.join(ROOT, "build", "src", "daemon", "lanvoyd")]
    binaries = [lanvoyd_spec(s) for s in specs]
    for _label, path in binaries:
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            sys.exit(f"no program at {path!r}")
    testbed.install_signal_teardown()
    # A binary written moments ago has its pages dirty in the page cache
    # until they are written back, and smaps counts them as private dirty.
    os.sync()
    rows = []
    bed = testbed.TestBed()
    try:
        for label, path in binaries:
            for metrics in ([False, True] if args.metrics else [False]):
                fig, maps = measure(bed, os.path.abspath(path), metrics, args.maps)
                rows.append((label + (" --metrics" if metrics else ""), fig, maps))
    finally:
        bed.close()
    print(f"\nidle lanvoyd, 2 s after ready; kB (MB = 1024 kB); "
          f"load average {os.getloadavg()[0]:.2f}\n")
    cols = [("VmRSS", "VmRSS"), ("VmHWM", "VmHWM"), ("RssAnon", "anon"),
            ("RssFile", "file"), ("roll_Pss", "Pss"), ("roll_Private_Dirty", "priv.dirty"),
            ("roll_Shared_Clean", "shared clean")]
    width = max(len(r[0]) for r in rows) + 2
    print(f"{'lanvoyd':{width}}" + "".join(f"{name:>14}" for _k, name in cols))
    for label, fig, _maps in rows:
        print(f"{label:{width}}" + "".join(f"{fig.get(k, 0):>14,}" for k, _n in cols))
    for label, _fig, maps in rows:
        if not maps:
            continue
        print(f"\n{label}: the {len(maps)} objects with the most resident memory (kB)")
        print(f"{'Rss':>8}{'Pss':>8}{'priv.dirty':>12}{'mapped':>10}  object")
        for m in maps:
            print(f"{m['Rss']:>8,}{m['Pss']:>8,}{m['Private_Dirty']:>12,}{m['size']:>10,}  "
                  f"{m['name']}")


if __name__ == "__main__":
    main()
