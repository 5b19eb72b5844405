#!/usr/bin/env python3
"""Lanvoy.exe's command lines under Wine, on a display where a message box
would stay open until somebody closed it (run-commands.sh):

- anything but the known options is refused with the usage and exit code 2,
  a typo of a service command included, and never opens the window;
- an answer goes into a redirected standard output, also where that is a
  character device (cmd's NUL, the host's /dev/null), and on a window
  station that nobody sees with no output at all it goes nowhere: the
  command ends in time with its exit code either way.

    commands.py DIR    (DIR holds Lanvoy.exe and lanvoy_driver.exe)

Runs in the prefix of WINEPREFIX, whose server it starts and ends. No
service is installed: --uninstall-service, with none installed, fails with
exit code 1 and a message, which is what a box used to hold open.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DIR = None
# A command that shows a box waits for ever; one that does not ends in a
# few seconds even on a loaded machine.
TIMEOUT = 20


class CommandLines(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                       LC_ALL="C.UTF-8")
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        subprocess.run(["wineserver", "-k"], env=cls.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=cls.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], env=cls.env, stderr=subprocess.DEVNULL, timeout=30)
        # A folder of its own, without a space, so that cmd's command line
        # needs no quoting; no Lanvoy.ini beside the program.
        cls.dir = tempfile.mkdtemp(prefix="lanvoy-commands-")
        for name in ("Lanvoy.exe", "lanvoy_driver.exe"):
            shutil.copy(os.path.join(DIR, name), cls.dir)
        cls.exe = os.path.join(cls.dir, "Lanvoy.exe")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_wine(self, args, stdout=subprocess.PIPE):
        """(exit code, standard output); a command still running after
        TIMEOUT fails the case."""
        try:
            r = subprocess.run(["wine"] + args, env=self.env, cwd=self.dir,
                               stdin=subprocess.DEVNULL, stdout=stdout,
                               stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"{args} still runs after {TIMEOUT} s (waiting on a message box?)")
        out = r.stdout.decode("utf-8", "replace").replace("\r\n", "\n") if r.stdout else ""
        return r.returncode, out

    def test_unknown_arguments_are_refused_with_the_usage(self):
        cases = [
            (["--bogus"], "unrecognized option '--bogus'"),
            (["--instal-service", "--server", "198.19.0.10"],
             "unrecognized option '--instal-service'"),
            (["whatever"], "unrecognized option 'whatever'"),
            (["--server", "198.19.0.10"], "option '--server' goes only with '--install-service'"),
            (["--uninstall-service", "--force"], "unrecognized option '--force'"),
        ]
        for args, refusal in cases:
            with self.subTest(args=args):
                rc, out = self.run_wine([self.exe] + args)
                self.assertEqual(rc, 2, out)
                self.assertTrue(out.startswith("Lanvoy.exe: " + refusal + "\n"), out)
                self.assertIn("Usage: Lanvoy.exe", out)

    def test_output_to_a_character_device_never_waits(self):
        cases = [
            (["--uninstall-service"], 1),
            (["--bogus"], 2),
            (["--instal-service", "--server", "198.19.0.10"], 2),
            (["--version"], 0),
        ]
        for args, code in cases:
            with self.subTest(args=args, stdout="NUL"):
                line = "Lanvoy.exe " + " ".join(args) + " > NUL"
                rc, out = self.run_wine(["cmd", "/c", line])
                self.assertEqual(rc, code, out)
                self.assertEqual(out, "")
            with self.subTest(args=args, stdout="/dev/null"):
                rc, _ = self.run_wine([self.exe] + args, stdout=subprocess.DEVNULL)
                self.assertEqual(rc, code)

    def test_nothing_waits_on_a_station_nobody_sees(self):
        driver = os.path.join(self.dir, "lanvoy_driver.exe")
        for args, code in [(["--uninstall-service"], 1), (["--bogus"], 2), (["--help"], 0)]:
            with self.subTest(args=args):
                rc, out = self.run_wine([driver, "hidden", "15000", self.exe] + args)
                self.assertEqual((rc, out), (0, f"exit {code}\n"))


def main():
    global DIR
    DIR = os.path.abspath(sys.argv[1])
    suite = unittest.TestLoader().loadTestsFromTestCase(CommandLines)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
