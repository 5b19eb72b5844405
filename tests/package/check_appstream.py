#!/usr/bin/env python3
"""The window program's software-centre listing and icons, as installed.

    check_appstream.py (--build BUILD_DIR | --deb LANVOY_DEB | --debs DIR) --version VERSION

Installs the lanvoy component of the build tree into a temporary root (or
unpacks the lanvoy package there with dpkg -x, given as a file or found in
a directory of built packages) and checks:

  - its AppStream metainfo in /usr/share/metainfo passes
    `appstreamcli validate --no-net` with no error, warning or info, and the
    installed tree passes `appstreamcli validate-tree --no-net` (the
    launchable desktop entry is there and matches);
  - the newest release it lists is the program's version;
  - the hicolor theme holds lanvoy.png at 16, 32, 48, 64 and 128 px, each a
    PNG of its directory's size, and a scalable lanvoy.svg with a square
    view box.

Exits with 77 (CTest's "skipped") where appstreamcli is not installed.
"""

import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIP = 77
SIZES = (16, 32, 48, 64, 128)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def appstream_problems(output):
    """Lines of appstreamcli's report that are errors, warnings or infos
    (its pedantic hints are left out)."""
    return [line for line in output.splitlines() if line[:2] in ("E:", "W:", "I:")]


def check_tree(root, version):
    failures = []
    usr = os.path.join(root, "usr")
    infos = glob.glob(os.path.join(usr, "share/metainfo/*.metainfo.xml"))
    if len(infos) != 1:
        return [f"expected one metainfo file in /usr/share/metainfo, found {len(infos)}"]
    info = infos[0]
    r = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", info],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0 or appstream_problems(r.stdout):
        failures.append(f"appstreamcli validate {os.path.basename(info)}:\n{r.stdout}")
    r = subprocess.run(["appstreamcli", "validate-tree", "--no-net", root],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0 or appstream_problems(r.stdout):
        failures.append(f"appstreamcli validate-tree:\n{r.stdout}")

    component = ET.parse(info).getroot()
    cid = component.findtext("id")
    if os.path.basename(info) != f"{cid}.metainfo.xml":
        failures.append(f"{os.path.basename(info)} is not named after its id {cid}")
    releases = component.findall("releases/release")
    newest = releases[0].get("version") if releases else None
    if newest != version:
        failures.append(f"the newest release listed is {newest}, the program is {version}")

    theme = os.path.join(usr, "share/icons/hicolor")
    for size in SIZES:
        path = os.path.join(theme, f"{size}x{size}/apps/lanvoy.png")
        if not os.path.isfile(path):
            failures.append(f"no {size} px icon at {path[len(root):]}")
        elif png_size(path) != (size, size):
            failures.append(f"{path[len(root):]} is {png_size(path) or 'no PNG'}, "
                            f"not {size} x {size}")
    svg = os.path.join(theme, "scalable/apps/lanvoy.svg")
    if not os.path.isfile(svg):
        failures.append(f"no scalable icon at {svg[len(root):]}")
    else:
        try:
            box = ET.parse(svg).getroot().get("viewBox", "").split()
        except ET.ParseError as e:
            box = []
            failures.append(f"{svg[len(root):]} is not well-formed: {e}")
        if len(box) != 4 or box[2] != box[3]:
            failures.append(f"{svg[len(root):]} has no square viewBox: {box}")
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--build", help="a CMake build tree; its lanvoy component is installed")
    src.add_argument("--deb", help="the lanvoy package, unpacked with dpkg -x")
    src.add_argument("--debs", help="a directory of built packages that holds lanvoy's")
    ap.add_argument("--version", required=True, help="the program's version")
    args = ap.parse_args()
    if shutil.which("appstreamcli") is None:
        print("skipped: appstreamcli is not installed (package appstream)")
        return SKIP

    root = tempfile.mkdtemp(prefix="lanvoy-appstream-")
    try:
        if args.build:
            cmd = ["cmake", "--install", args.build, "--component", "lanvoy", "--prefix", "/usr"]
            env = dict(os.environ, DESTDIR=root)
        else:
            deb = args.deb
            if args.debs:
                found = glob.glob(os.path.join(args.debs, "lanvoy_*.deb"))
                if len(found) != 1:
                    print(f"skipped: no lanvoy package in {args.debs}")
                    return SKIP
                deb = found[0]
            cmd = ["dpkg-deb", "-x", deb, root]
            env = None
        r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
        if r.returncode != 0:
            print(f"FAILED: {' '.join(cmd)}:\n{r.stdout}")
            return 1
        failures = check_tree(root, args.version)
        for f in failures:
            print(f"FAILED: {f}")
        if not failures:
            print(f"ok: metainfo valid, release {args.version} listed, icons at "
                  f"{', '.join(map(str, SIZES))} px and scalable")
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
