#!/usr/bin/env python3
"""Makes the Windows download with cpack and checks what it holds: Lanvoy.exe
for the right machine, the sample Lanvoy.ini with its comment, and the text
in Chinese and English (the window, the service's commands, a firewall rule
for each UDP port, the button named as it shows), all in one folder named
after the zip.

    check_zip.py CPACK BUILD_DIR ZIP_NAME MACHINE     (MACHINE: i386 or amd64)
"""
import os
import struct
import subprocess
import sys
import zipfile

MACHINES = {"i386": 0x14C, "amd64": 0x8664}


def pe_machine(data):
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", data, offset + 4)[0]


def main():
    cpack, build, name, machine = sys.argv[1:5]
    subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake")], check=True,
                   cwd=build, stdout=subprocess.DEVNULL)
    path = os.path.join(build, "packages", name + ".zip")
    failures = []

    def check(ok, what):
        print(("ok - " if ok else "not ok - ") + what)
        if not ok:
            failures.append(what)

    with zipfile.ZipFile(path) as z:
        names = sorted(i.filename for i in z.infolist() if not i.is_dir())
        check(names == [f"{name}/Lanvoy.exe", f"{name}/Lanvoy.ini", f"{name}/README.txt"],
              f"the three files in {name}/: {names}")
        if f"{name}/Lanvoy.exe" in names:
            check(pe_machine(z.read(f"{name}/Lanvoy.exe")) == MACHINES[machine],
                  f"Lanvoy.exe is built for {machine}")
        if f"{name}/Lanvoy.ini" in names:
            ini = z.read(f"{name}/Lanvoy.ini").decode("ascii")
            lines = ini.split("\r\n")
            check(ini.endswith("\r\n") and "\n" not in ini.replace("\r\n", ""),
                  "Lanvoy.ini has Windows line ends")
            check(lines[0].startswith(";"), "Lanvoy.ini opens with a comment")
            check("[Config]" in lines and "SiteServerIP=" in lines,
                  "Lanvoy.ini has the section and an empty address")
        if f"{name}/README.txt" in names:
            text = z.read(f"{name}/README.txt")
            check(text.startswith(b"\xef\xbb\xbf"), "README.txt is marked as UTF-8 for Notepad")
            body = text[3:].decode("utf-8")
            check("\n" not in body.replace("\r\n", ""), "README.txt has Windows line ends")
            for word in ("防火墙", "Windows Firewall", "9920", "Lanvoy.ini"):
                check(word in body, f"README.txt mentions {word}")
            lines = [l.strip() for l in body.split("\r\n")]
            for port in ("9920", "9921"):
                rule = ("netsh advfirewall firewall add rule name=\"Lanvoy UDP " + port
                        + "\" dir=in action=allow protocol=UDP localport=" + port)
                check(rule in lines, f"README.txt gives the firewall rule for UDP {port}")
            for command in ("Lanvoy.exe --install-service --server ADDRESS", "net start Lanvoy",
                            "Lanvoy.exe --set-server ADDRESS",
                            "Lanvoy.exe --uninstall-service", "Lanvoy.exe --status",
                            "%ProgramData%\\Lanvoy\\Lanvoy.ini"):
                check(command in body, f"README.txt tells the service's {command}")
            # The button as it shows, its mnemonic underlined: no "&".
            check("&" not in body and "\"应用 (A)\"" in body,
                  "README.txt names the button as it shows, \"应用 (A)\"")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
