#!/usr/bin/env python3
"""Dumps the resources of Lanvoy.exe with windres and checks every value
that the program's templates, string table, icon and version resource must
carry.

    check_resources.py WINDRES Lanvoy.exe
"""
import re
import subprocess
import sys


def esc(text):
    """A text as windres writes it: non-ASCII characters as \\xNNNN in L"..."."""
    if all(ord(c) < 128 for c in text):
        return f'"{text}"'
    return 'L"' + "".join(c if ord(c) < 128 else f"\\x{ord(c):x}" for c in text) + '"'


EXPECTED = [
    # language of every resource
    ("every resource is 0x0804", None),
    # the About box
    ("100 DIALOGEX 0, 0, 235, 55", "100 DIALOGEX 0, 0, 235, 55"),
    ("About style", "STYLE 0x80c800c8"),
    ("About caption", "CAPTION " + esc("关于 Lanvoy")),
    ("About icon", 'CONTROL 128, -1, "STATIC", 0x50000003, 11, 17, 20, 20'),
    ("About version text", 'CONTROL "Lanvoy Version 1.0", -1, "STATIC", 0x50020080, 40, 10, 119, 8'),
    ("About OK", "CONTROL " + esc("确定") + ', 1, "BUTTON", 0x50030001, 178, 7, 50, 16'),
    # the main window
    ("102 DIALOGEX 0, 0, 320, 200", "102 DIALOGEX 0, 0, 320, 200"),
    ("main style", "STYLE 0x90ca08c8"),
    ("main extended style", "EXSTYLE 0x40000"),
    ("main caption", 'CAPTION "Velmaro - Lanvoy"'),
    ("dialog font", 'FONT 9, "MS Shell Dlg"'),
    ("address field", 'CONTROL "", 1002, "EDIT", 0x50810080, 228, 3, 53, 12'),
    ("Apply", "CONTROL " + esc("应用 (&A)") + ', 1, "BUTTON", 0x50018000, 282, 3, 34, 12'),
    ("log list", 'CONTROL "", 1000, "LISTBOX", 0x50a10103, 4, 17, 312, 178'),
    # The label takes the whole gap to the address field (184 + 44 = 228).
    ("label", 'CONTROL "SiteServer IP:", -1, "STATIC", 0x50020000, 184, 5, 44, 8'),
    ("status line", "CONTROL " + esc("客户包: 0 , 服务包: 0") + ', 1004, "STATIC", 0x50020000, 4, 5, 161, 8'),
    # string 101
    ("string 101", "101, " + esc("关于 Lanvoy(&A)...")),
    # icon 128: one 32 x 32 image in 16 colours, 4 bits a pixel
    ("icon 128", '"\\040\\040\\020\\000", 1, 4,'),
    # the event source's one message: the service's log line as it stands
    ("event message 1", r"%1\n\000"),
    # the version resource
    ("file version", "FILEVERSION 6, 1, 2, 8"),
    ("product version", "PRODUCTVERSION 6, 1, 2, 8"),
    ("string block 0804 / 936", 'BLOCK "080403a8"'),
    ("description", 'VALUE "FileDescription", ' + esc("VelmaroIP辅助设置 - 跨网段转发器")),
    ("internal name", 'VALUE "InternalName", "Lanvoy.exe"'),
    ("original file name", 'VALUE "OriginalFilename", "Lanvoy.exe"'),
    ("translation", 'VALUE "Translation", 0x804, 936'),
    # the application manifest (its content: check_pe.py)
    ("manifest 1", "1 24 /* RT_MANIFEST */"),
]


def control(lines, text):
    """x, y, cx, cy of the control whose line starts with CONTROL text."""
    for l in lines:
        if l.startswith("CONTROL " + text + ","):
            return [int(v) for v in l.split(",")[-4:]]
    return None


def main():
    windres, exe = sys.argv[1], sys.argv[2]
    dump = subprocess.run([windres, "-i", exe, "-O", "rc"], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    lines = [l.strip() for l in dump.splitlines()]
    failed = 0
    for name, line in EXPECTED:
        if line is None:
            langs = set(re.findall(r"^LANGUAGE (\d+), (\d+)", dump, re.M))
            ok = langs == {("4", "2")}
        elif line.endswith(","):
            ok = any(l.startswith(line) for l in lines)
        else:
            ok = line in lines
        print(("ok - " if ok else "not ok - ") + name + ("" if ok else f": {line}"))
        failed += not ok
    # The label ends where the address field begins, never under it.
    label, field = control(lines, '"SiteServer IP:"'), control(lines, '""')
    ok = label is not None and field is not None and label[0] + label[2] <= field[0]
    print(("ok - " if ok else "not ok - ") + "the label stays left of the address field")
    failed += not ok
    print(f"{len(EXPECTED) + 1 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
