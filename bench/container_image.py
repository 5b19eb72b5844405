#!/usr/bin/env python3
"""The container image's size per architecture and how long the relay takes
from `podman run` to its ready line, measured by hand (root, `ip netns`,
podman and runc); it asserts nothing.

    sudo bench/container_image.py [--runs 20] build/container/lanvoy-6.1.2.8-oci.tar

Prints (a) for each architecture in the archive's index: the image's layers
as stored in the archive (compressed) and unpacked, and lanvoyd's own size;
(b) the time from starting `podman run` (a podman of its own, as in the
tests, with the image loaded) to the line "已就绪...,等待服务端中转请求!" on
its standard output, median and maximum of `--runs` starts in the relay
host of a test bed; (c) the time of each `podman stop` (SIGTERM) until
`podman run` has ended with the container, which is removed then.
"""

import argparse
import gzip
import io
import json
import os
import statistics
import subprocess
import sys
import tarfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import podman_bed  # noqa: E402
import relay_e2e  # noqa: E402
import testbed  # noqa: E402


def sizes(archive):
    """{architecture: (stored bytes, unpacked bytes, lanvoyd's bytes)}."""
    out = {}
    with tarfile.open(archive) as tar:
        def blob(digest):
            return tar.extractfile("./blobs/" + digest.replace(":", "/")).read()
        index = json.loads(tar.extractfile("./index.json").read())
        for entry in index["manifests"]:
            manifests = json.loads(blob(entry["digest"]))["manifests"]
            for m in manifests:
                manifest = json.loads(blob(m["digest"]))
                stored = unpacked = program = 0
                for layer in manifest["layers"]:
                    data = blob(layer["digest"])
                    stored += len(data)
                    if layer["mediaType"].endswith("gzip"):
                        data = gzip.decompress(data)
                    unpacked += len(data)
                    with tarfile.open(fileobj=io.BytesIO(data)) as inner:
                        for member in inner.getmembers():
                            if member.name.lstrip("./") == "usr/sbin/lanvoyd":
                                program = member.size
                out[m["platform"]["architecture"]] = (stored, unpacked, program)
    return out


def start_and_stop_times(pm, bed, runs):
    times, stops = [], []
    for _ in range(runs):
        name = pm.name("bench")
        start = time.perf_counter()
        proc = pm.popen("run", "--rm", "--name", name, "--pull", "never", "--read-only",
                        "--network", f"ns:{testbed.NETNS_DIR}/{bed.ns('relay')}",
                        "--env", f"LANVOY_SERVER={relay_e2e.SRV}", pm.image,
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        seen = []
        for line in proc.stdout:
            seen.append(line)
            if relay_e2e.READY_SERVER.encode() in line:
                times.append(time.perf_counter() - start)
                break
        else:
            print("no ready line:", b"".join(seen).decode("utf-8", "replace"), file=sys.stderr)
        start = time.perf_counter()
        pm.cmd("stop", "--time", "5", name, check=False)
        proc.wait(10)
        stops.append(time.perf_counter() - start)
    return times, stops


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("archive")
    args = parser.parse_args()
    print(f"{'arch':8} {'stored':>10} {'unpacked':>10} {'lanvoyd':>10}")
    for arch, (stored, unpacked, program) in sorted(sizes(args.archive).items()):
        print(f"{arch:8} {stored:10,} {unpacked:10,} {program:10,}")
    reason = podman_bed.usable() or testbed.usable()
    if reason:
        sys.exit(f"no start times: {reason}")
    testbed.install_signal_teardown()
    bed = testbed.TestBed()
    try:
        with podman_bed.Podman(os.path.abspath(args.archive)) as pm:
            times, stops = start_and_stop_times(pm, bed, args.runs)
    finally:
        bed.close()
    if times:
        print(f"podman run to the ready line: median {statistics.median(times) * 1000:.0f} ms,"
              f" max {max(times) * 1000:.0f} ms ({len(times)} of {args.runs} starts)")
    print("podman stop until podman run has ended: "
          f"median {statistics.median(stops) * 1000:.0f} ms, max {max(stops) * 1000:.0f} ms")


if __name__ == "__main__":
    main()
