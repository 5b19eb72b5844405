#!/usr/bin/env python3
"""Fails when a source file includes a folder on a floor above its own.

The tree is built in floors (docs/architecture.md): each folder of src/ may
include its own headers and those of folders on lower floors, never those of
a folder on its own floor or above. Tests count as part of their folder.

  check-floors.py SRC_DIR
"""
import pathlib
import re
import sys

# Floor of each folder; folders on one floor know nothing of each other.
FLOORS = {
    "settings": 0,
    "relay": 1,
    "console": 2,
    "loop": 3,
    "linux": 4,
    "qt": 5,
    "daemon": 5,
    "win32": 5,
    "ui": 6,
    "app": 7,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]+"', re.M)


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in FLOORS:
            faults.append(f"{path}: folder {folder}/ has no floor in tests/check-floors.py")
            continue
        text = path.read_text(encoding="utf-8")
        for m in INCLUDE.finditer(text):
            target = m.group(1)
            if target == folder or target not in FLOORS and not (src / target).is_dir():
                continue
            line = text.count("\n", 0, m.start()) + 1
            if target not in FLOORS:
                faults.append(f"{path}:{line}: includes {target}/, which has no floor")
            elif FLOORS[target] >= FLOORS[folder]:
                faults.append(f"{path}:{line}: {folder}/ (floor {FLOORS[folder]}) includes "
                              f"{target}/ (floor {FLOORS[target]})")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include(s) against the floors")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
