#!/usr/bin/env python3
"""scripts/run.sh run as the README gives it, in a network namespace of its
own (tests/run-in-netns.sh), so that the relay's ports are free:

  - without a display it starts lanvoyd with the address given, says where
    the settings are, how to give the address and how to stop it, and
    stops on the signal it names;
  - with a display it stores the address given before the window starts,
    in the one settings file that both programs use;
  - a refused address, and --config for the window, are usage errors that
    change nothing.

    run_script.py SOURCE_DIR

The settings file of the build tree is put back as it was afterwards.
"""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

SETTINGS = "build/src/app/lanvoy.ini"
DAEMON_SETTINGS = "build/src/daemon/lanvoy.ini"
SRV = "198.19.0.10"
SRV2 = "198.19.0.20"

failures = []
started = []


def check(cond, what):
    print(("ok - " if cond else "not ok - ") + what, flush=True)
    if not cond:
        failures.append(what)


def env_for(display, runtime):
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET",
                 "JOURNAL_STREAM"):
        env.pop(name, None)
    if display:
        # A display is named; the toolkit draws off screen.
        env.update(DISPLAY=":lanvoy-run-test", QT_QPA_PLATFORM="offscreen")
    return env


def start(args, display, runtime):
    proc = subprocess.Popen(["scripts/run.sh"] + args, env=env_for(display, runtime),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)
    started.append(proc)
    return proc


def read_until(proc, pattern, timeout=600):
    """The output lines up to the first that matches (and whether one did)."""
    lines = []
    buf = b""
    deadline = time.time() + timeout
    while time.time() < deadline:
        r, _, _ = select.select([proc.stdout], [], [], 0.1)
        if not r:
            if proc.poll() is not None:
                break
            continue
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        buf += chunk
        *done, buf = buf.split(b"\n")
        done = [l.decode("utf-8", "replace") for l in done]
        lines += done
        if any(re.search(pattern, l) for l in done):
            return lines, True
    return lines + ([buf.decode("utf-8", "replace")] if buf else []), False


def output(proc, timeout=600):
    return proc.communicate(timeout=timeout)[0].decode("utf-8", "replace")


def stored(path=SETTINGS):
    try:
        with open(path) as f:
            m = re.search(r"^SiteServerIP=(.*)$", f.read(), re.M)
            return m and m.group(1)
    except FileNotFoundError:
        return None


def main():
    # CTest's timeout ends the run with SIGTERM: put the file back then too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    os.chdir(sys.argv[1])
    before = None
    if os.path.exists(SETTINGS):
        with open(SETTINGS, "rb") as f:
            before = f.read()
    daemon_file_before = os.path.exists(DAEMON_SETTINGS)
    runtime = tempfile.mkdtemp(prefix="lanvoy-run-")
    try:
        # Without a display: lanvoyd with the address, the way to stop it.
        proc = start(["--server", SRV], False, runtime)
        lines, ok = read_until(proc, rf"使用设置文件 {re.escape(SETTINGS)}, SiteServer 地址: {SRV}$")
        text = "\n".join(lines)
        check(ok, "without a display lanvoyd starts with the address given, in the shared file")
        check(f"SiteServer 地址已保存到设置文件 {SETTINGS}" in text, "and says where it stored it")
        check("scripts/run.sh --server ADDRESS" in text and "--set-server ADDRESS" in text,
              "it says how to give the address")
        check(f"kill {proc.pid}" in text, f"it names the pid to stop it by ({proc.pid})")
        if not ok:
            print(text)
        read_until(proc, r"已就绪...,等待服务端中转请求!", timeout=10)
        os.kill(proc.pid, signal.SIGTERM)
        check(proc.wait(10) == 0, "and the signal it names stops it (exit status 0)")

        # With a display: the address is stored before the window starts.
        proc = start(["--server", SRV2], True, runtime)
        lines, ok = read_until(proc, r"^Starting the window program lanvoy")
        check(ok, "with a display the window program starts")
        check(stored() == SRV2, f"with the address given stored in {SETTINGS} ({stored()})")
        time.sleep(1)
        check(proc.poll() is None, "and the window keeps running")
        if proc.poll() is None:
            proc.terminate()
        proc.wait(10)

        # Usage errors change nothing.
        for args, display, what in ((["--server", "1.2.3"], False, "a refused address"),
                                    (["--server", "1.2.3"], True, "a refused address, display"),
                                    (["--config", "/tmp/x.ini"], True, "--config for the window")):
            proc = start(args, display, runtime)
            out = output(proc)
            check(proc.returncode == 2 and stored() == SRV2,
                  f"{what}: exit status 2, the file unchanged ({proc.returncode}: {out[-200:]})")
        check(daemon_file_before or not os.path.exists(DAEMON_SETTINGS),
              f"no second settings file {DAEMON_SETTINGS}")
    finally:
        for proc in started:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if before is None:
            if os.path.exists(SETTINGS):
                os.remove(SETTINGS)
        else:
            with open(SETTINGS, "wb") as f:
                f.write(before)
        subprocess.run(["rm", "-rf", runtime])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
