#!/usr/bin/env python3
"""A test bed of real subnets in network namespaces, for the relay's tests.

The one-leg bed ("one-leg", the default):

    client subnet 198.18.0.0/24           server subnet 198.19.0.0/24
    c1 .11  c2 .12  relay .2 --[br0 .1] router [br1 .1]-- srv .10  srv2 .20

Clients and the relay have a default route through the router, so limited
broadcasts (255.255.255.255) leave them and reach every host of the client
subnet.

Two multi-homed beds, where the relay host has a leg on more than one subnet
and its default route on the server's side, as on a gateway box:

    "gateway":     relay eth0 198.18.0.2 (br0), eth1 198.19.0.2 (br1),
                   default via 198.19.0.1; the rest as in the one-leg bed
    "two-clients": relay eth0 198.18.0.2 (br0), eth1 198.18.1.2 (br2),
                   eth2 198.19.0.2 (br1), default via 198.19.0.1; a second
                   client subnet 198.18.1.0/24 on br2 (router .1) with c3 .13
    "gateway-routed": relay eth0 198.18.0.2 (br0), eth1 198.18.2.2 (br3),
                   default via 198.18.2.1: its server-side leg is on a
                   transit subnet 198.18.2.0/24 (router .1, with t1 .20),
                   and the server lies beyond the router

Every host is a namespace named <prefix>-<host>; the prefix carries this
process's pid, so parallel runs never collide, and namespaces left by a run
that was killed outright are removed by the next run. A host's legs are
eth0, eth1, ... in the order listed; their peers in the router are named
after the host (and the leg's number after the first).

Sockets of any host are made from this process (setns around socket()), so
peers need no process of their own; programs run in a host through `ip netns
exec`. Everything is torn down on close(), also when a test fails or the run
is interrupted.

Run by hand, `testbed.py --hold [TOPOLOGY]` builds the bed, prints its names
and keeps it until Ctrl-C.
"""

import atexit
import ctypes
import errno
import os
import signal
import socket
import subprocess
import sys
import time

CLONE_NEWNET = 0x40000000
NETNS_DIR = "/run/netns"

_ONE_LEG_HOSTS = {
    # host: ((bridge in the router, address), ...), gateway
    "c1": ((("br0", "198.18.0.11"),), "198.18.0.1"),
    "c2": ((("br0", "198.18.0.12"),), "198.18.0.1"),
    "relay": ((("br0", "198.18.0.2"),), "198.18.0.1"),
    "srv": ((("br1", "198.19.0.10"),), "198.19.0.1"),
    "srv2": ((("br1", "198.19.0.20"),), "198.19.0.1"),
}
_BRIDGES = {"br0": "198.18.0.1/24", "br1": "198.19.0.1/24"}

TOPOLOGIES = {
    "one-leg": (_BRIDGES, _ONE_LEG_HOSTS),
    "gateway": (_BRIDGES, dict(_ONE_LEG_HOSTS, relay=(
        (("br0", "198.18.0.2"), ("br1", "198.19.0.2")), "198.19.0.1"))),
    "two-clients": (dict(_BRIDGES, br2="198.18.1.1/24"), dict(
        _ONE_LEG_HOSTS,
        c3=((("br2", "198.18.1.13"),), "198.18.1.1"),
        relay=((("br0", "198.18.0.2"), ("br2", "198.18.1.2"), ("br1", "198.19.0.2")),
               "198.19.0.1"))),
    "gateway-routed": (dict(_BRIDGES, br3="198.18.2.1/24"), dict(
        _ONE_LEG_HOSTS,
        t1=((("br3", "198.18.2.20"),), "198.18.2.1"),
        relay=((("br0", "198.18.0.2"), ("br3", "198.18.2.2")), "198.18.2.1"))),
}

_libc = ctypes.CDLL(None, use_errno=True)


def _ip(*args, ns=None, check=True):
    cmd = ["ip"] + (["-n", ns] if ns else []) + list(args)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: {r.stderr.strip()}")
    return r


def usable():
    """None when namespaces can be made here, else the reason they cannot."""
    if os.geteuid() != 0:
        return "the end-to-end tests need root for ip netns"
    name = f"lvt-probe-{os.getpid()}"
    r = subprocess.run(["ip", "netns", "add", name], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        return f"ip netns does not work here: {r.stderr.strip()}"
    subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)
    return None


def remove_stale():
    """Deletes namespaces of earlier runs whose process no longer exists."""
    try:
        names = os.listdir(NETNS_DIR)
    except FileNotFoundError:
        return
    for name in names:
        parts = name.split("-")
        if len(parts) >= 3 and parts[0] == "lvt" and parts[1].isdigit():
            pid = int(parts[1])
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)
            except PermissionError:
                pass


class HostSettingLock:
    """Held while a case changes a setting that every network namespace of
    the host shares (net.core.rmem_max): another test run on this machine
    (another clone, a fresh root beside it) would otherwise change it under
    the case. The lock is a name in the abstract socket namespace of the
    host's network namespace, where every such run lives; the kernel frees
    it when its holder dies, so a killed run leaves none behind.

        with testbed.HostSettingLock("net.core.rmem_max"):
            ...
    """

    def __init__(self, setting, timeout=240.0):
        self.name = f"\0lanvoy-test-{setting}"
        self.timeout = timeout
        self.sock = None

    def __enter__(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        deadline = time.time() + self.timeout
        while True:
            try:
                sock.bind(self.name)
                break
            except OSError as e:
                if e.errno != errno.EADDRINUSE or time.time() > deadline:
                    sock.close()
                    raise
                time.sleep(0.2)
        self.sock = sock
        return self

    def __exit__(self, *exc):
        self.sock.close()
        self.sock = None
        return False


def cpu_ticks(pid):
    """CPU time of every thread of the process, in clock ticks."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total


def settle(pid, limit=30.0):
    """Waits until the process has worked off what is queued for it: until
    its CPU time stands still for half a second, or `limit` seconds pass."""
    deadline = time.time() + limit
    last = cpu_ticks(pid)
    while time.time() < deadline:
        time.sleep(0.5)
        now = cpu_ticks(pid)
        if now == last:
            return
        last = now


class TestBed:
    _count = 0

    def __init__(self, topology="one-leg"):
        self.bridges, self.hosts = TOPOLOGIES[topology]
        TestBed._count += 1
        self.prefix = f"lvt-{os.getpid()}-{TestBed._count}"
        self.made = []
        self.procs = []
        self.sockets = []
        self.closers = []
        self.closed = False
        atexit.register(self.close)
        try:
            self._build()
        except BaseException:
            self.close()
            raise

    def ns(self, host):
        return f"{self.prefix}-{host}"

    def addr(self, host, leg=0):
        """The address of the host's leg (eth<leg>)."""
        return self.hosts[host][0][leg][1]

    def _build(self):
        remove_stale()
        router = self.ns("router")
        for host in ["router"] + list(self.hosts):
            _ip("netns", "add", self.ns(host))
            self.made.append(self.ns(host))
            _ip("link", "set", "lo", "up", ns=self.ns(host))
        for br, cidr in self.bridges.items():
            _ip("link", "add", br, "type", "bridge", "stp_state", "0", "forward_delay", "0",
                ns=router)
            _ip("addr", "add", cidr, "dev", br, ns=router)
            _ip("link", "set", br, "up", ns=router)
        subprocess.run(["ip", "netns", "exec", router, "sysctl", "-q", "-w",
                        "net.ipv4.ip_forward=1"], check=True)
        for host, (legs, gateway) in self.hosts.items():
            for leg, (br, address) in enumerate(legs):
                self.add_leg(host, leg, br, address)
            _ip("route", "add", "default", "via", gateway, ns=self.ns(host))

    def add_leg(self, host, leg, br, address):
        """Makes the host's leg eth<leg> on bridge br, with its address.
        Made inside the host, the peer inside the router: no name ever lives
        in the root namespace, so parallel beds cannot clash."""
        ns, router = self.ns(host), self.ns("router")
        peer = host if leg == 0 else f"{host}{leg}"
        _ip("link", "add", f"eth{leg}", "type", "veth", "peer", "name", peer, "netns", router,
            ns=ns)
        _ip("link", "set", peer, "master", br, "up", ns=router)
        _ip("addr", "add", f"{address}/24", "dev", f"eth{leg}", ns=ns)
        _ip("link", "set", f"eth{leg}", "up", ns=ns)

    def socket_in(self, host, kind=socket.SOCK_DGRAM, family=socket.AF_INET, proto=0):
        """A socket that lives in the host's namespace."""
        target = os.open(f"{NETNS_DIR}/{self.ns(host)}", os.O_RDONLY)
        home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        try:
            if _libc.setns(target, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
            try:
                s = socket.socket(family, kind, proto)
            finally:
                if _libc.setns(home, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns back")
        finally:
            os.close(target)
            os.close(home)
        self.sockets.append(s)
        return s

    def udp(self, host, port, broadcast=True, rcvbuf=8 << 20):
        s = self.socket_in(host)
        if broadcast:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.setsockopt(socket.SOL_SOCKET, 33, rcvbuf)  # SO_RCVBUFFORCE
        s.bind(("0.0.0.0", port))
        return s

    def run(self, host, argv, **kwargs):
        p = subprocess.Popen(["ip", "netns", "exec", self.ns(host)] + list(argv), **kwargs)
        self.procs.append(p)
        return p

    def at_close(self, fn):
        """Calls fn on close(), once the bed's programs have ended."""
        self.closers.append(fn)

    def close(self):
        if self.closed:
            return
        self.closed = True
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(3)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for fn in reversed(self.closers):
            fn()
        for s in self.sockets:
            s.close()
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        self.made = []


def _raise_exit(signum, _frame):
    raise SystemExit(128 + signum)


def install_signal_teardown():
    """Turns SIGTERM and SIGHUP into an exit that runs every clean-up."""
    signal.signal(signal.SIGTERM, _raise_exit)
    signal.signal(signal.SIGHUP, _raise_exit)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--locked"] and len(sys.argv) > 3:
        # testbed.py --locked SETTING COMMAND...: runs COMMAND holding the
        # setting's lock, which it and every child that keeps the
        # descriptor hold until they end.
        lock = HostSettingLock(sys.argv[2]).__enter__()
        os.set_inheritable(lock.sock.fileno(), True)
        os.execvp(sys.argv[3], sys.argv[3:])
    if "--hold" not in sys.argv:
        print(__doc__)
        sys.exit(0)
    reason = usable()
    if reason:
        sys.exit(reason)
    install_signal_teardown()
    args = [a for a in sys.argv[1:] if a != "--hold"]
    bed = TestBed(*args[:1])
    try:
        print("namespaces:", " ".join(bed.made))
        print("Ctrl-C tears the bed down.")
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        bed.close()
