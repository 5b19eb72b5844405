"""Where the package tests find the Debian packages they check.

Three sources, one per command-line option that add_arguments() adds:
  --deb FILE    a package file (may be repeated);
  --debs DIR    a directory of built packages, <name>_<version>_<arch>.deb;
  --build DIR   a CMake build tree, whose packages cpack makes into a
                temporary directory.
packages() returns {package name: path} for the names asked for, or raises
Missing with the reason.
"""

import glob
import os
import shutil
import subprocess


class Missing(Exception):
    """No package to test. `skip` is true where an earlier step that builds
    them (and reports its own failure) left none."""

    def __init__(self, why, skip=False):
        super().__init__(why)
        self.skip = skip


def add_arguments(ap):
    ap.add_argument("--deb", action="append", default=[], help="a package file")
    ap.add_argument("--debs", help="a directory of built packages")
    ap.add_argument("--build", help="a CMake build tree; cpack makes its packages")


def _name(deb):
    r = subprocess.run(["dpkg-deb", "-f", deb, "Package"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise Missing(f"{deb} is no Debian package: {r.stdout.strip()}")
    return r.stdout.strip()


def packages(args, names, work):
    """The packages called `names` from the source the options give; `work`
    is a scratch directory for cpack's output."""
    given = [bool(args.deb), bool(args.debs), bool(args.build)]
    if sum(given) != 1:
        raise Missing("give one of --deb FILE, --debs DIR or --build DIR")
    if args.deb:
        found = {_name(d): os.path.abspath(d) for d in args.deb}
        if names:
            found = {n: p for n, p in found.items() if n in names}
        return found
    folder = args.debs
    if args.build:
        if shutil.which("cpack") is None:
            raise Missing("cpack is not installed")
        folder = os.path.join(work, "cpack")
        r = subprocess.run(["cpack", "-G", "DEB", "-B", folder], cwd=os.path.abspath(args.build),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            raise Missing("cpack could not make the packages: " + r.stdout[-400:])
    found = {}
    for name in names:
        debs = glob.glob(os.path.join(folder, f"{name}_*.deb"))
        if len(debs) != 1:
            raise Missing(f"expected one {name} package in {folder}, found {len(debs)}",
                          skip=bool(args.debs) and not debs)
        found[name] = os.path.abspath(debs[0])
    return found
