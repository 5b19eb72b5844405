#!/usr/bin/env python3
"""What serving /metrics costs the relay: lanvoyd with --metrics in the test
bed of tests/e2e, measured by hand (root, `ip netns`); it asserts nothing.

    sudo bench/metrics_scrape.py [--relay build/src/daemon/lanvoyd]

Prints (a) the time of one scrape (connect, GET /metrics, the whole page,
close), median and 99th percentile of 1,000 in a row, and the page's size;
(b) the round trip of answered requests (client -> relay -> server -> relay
-> client) at 1,000 a second, median and 99th percentile of 3,000, once with
no scraper, once while a curl loop in the relay host (up to 100 runs a
second) asks a port where nothing listens, and once while it scrapes.
"""

import argparse
import os
import select
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import metrics_e2e  # noqa: E402
import relay_e2e  # noqa: E402
import testbed  # noqa: E402
from relay_e2e import SRV, Client, Relay, Server, record  # noqa: E402


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(len(s) * p))]


def round_trips(c1, count, rate):
    sent = {}
    got = []
    done = threading.Event()

    def collect():
        while len(got) < count and not done.is_set():
            r, _, _ = select.select([c1.sock], [], [], 0.5)
            if r:
                data, _ = c1.sock.recvfrom(65535)
                seq = int(data[3:11])
                if seq in sent:
                    got.append(time.perf_counter() - sent[seq])

    reader = threading.Thread(target=collect, daemon=True)
    reader.start()
    start = time.perf_counter()
    for i in range(count):
        lag = start + i / rate - time.perf_counter()
        if lag > 0:
            time.sleep(lag)
        sent[i] = time.perf_counter()
        c1.send(record(i))
    reader.join(10)
    done.set()
    return got


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--relay", default=os.path.join(HERE, "..", "build", "src", "daemon",
                                                     "lanvoyd"))
    args = ap.parse_args()
    reason = testbed.usable()
    if reason:
        sys.exit(reason)
    testbed.install_signal_teardown()
    relay_e2e.RELAY_PROGRAM = os.path.abspath(args.relay)
    bed = testbed.TestBed()
    try:
        relay = Relay(bed, SRV, ("--metrics", metrics_e2e.METRICS_ADDR))
        relay.wait_started()
        srv = Server(bed, "srv")
        c1 = Client(bed, "c1")

        times = []
        size = 0
        for _ in range(1000):
            t = time.perf_counter()
            status, _, body = metrics_e2e.http(bed)
            times.append(time.perf_counter() - t)
            size = len(body.encode())
        print(f"(a) scrape: median {statistics.median(times) * 1e3:.2f} ms, "
              f"p99 {pct(times, 0.99) * 1e3:.2f} ms, page {size} bytes")

        # The same curl loop against a port where nothing listens tells the
        # cost of the loop's processes alone, apart from the endpoint's.
        for label, port in (("no scraper", None), ("curl, nothing listening", 9999),
                            ("curl scraping", metrics_e2e.METRICS_PORT)):
            scraper = None
            if port:
                # Another process (curl, in the relay host), bounded in time,
                # so that the scraper takes no time of this one's threads.
                script = ("end=$(( $(date +%s) + 6 )); n=0; while [ $(date +%s) -lt $end ]; do "
                          f"curl -s -o /dev/null http://127.0.0.1:{port}/metrics; "
                          "n=$((n+1)); sleep 0.01; done; echo $n")
                scraper = bed.run("relay", ["sh", "-c", script], stdout=subprocess.PIPE,
                                  text=True)
                time.sleep(0.5)
            rtt = round_trips(c1, 3000, 1000)
            scrapes = scraper.communicate(timeout=20)[0].strip() if scraper else ""
            print(f"(b) round trip, {label}: {len(rtt)} of 3000 answered, median "
                  f"{statistics.median(rtt) * 1e3:.3f} ms, p99 {pct(rtt, 0.99) * 1e3:.3f} ms"
                  + (f" ({scrapes} curl runs in 6 s)" if scraper else ""))
        srv.stop()
        relay.close()
    finally:
        bed.close()


if __name__ == "__main__":
    main()
