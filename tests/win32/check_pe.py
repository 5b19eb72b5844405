#!/usr/bin/python3
"""Reads the PE headers and the embedded manifest of Lanvoy.exe and checks
every fact that Windows acts on: the machine, the GUI subsystem at version
6.0 (Vista) and the same operating-system version, address-space layout
randomisation with a relocatable image (DYNAMIC_BASE, and HIGH_ENTROPY_VA on
64-bit), data execution prevention (NX_COMPAT), TERMINAL_SERVER_AWARE, no
symbol table or debug sections (a stripped release), the stack protector's
failure handler linked in (its text is what a stripped binary still shows of
it), every source of the build compiled with -fstack-protector-strong and,
in an optimised build, -D_FORTIFY_SOURCE=2 (read from the build's
compile_commands.json: fortified calls leave no mark of their own in a
stripped binary), and the manifest (resource type 24,
id 1): asInvoker without UI access, every supported Windows from Vista to
11, per-monitor DPI awareness with its system-aware fallback, and Common
Controls 6.

    check_pe.py Lanvoy.exe MACHINE COMPILE_COMMANDS   (MACHINE: i386 or amd64)

Runs under Debian's python (pefile); exits 77 where pefile is missing.
"""
import json
import sys
import xml.etree.ElementTree as ET

try:
    import pefile
except ImportError:
    print("skipped: python3-pefile is not installed (pefile is not importable)")
    sys.exit(77)

MACHINES = {"i386": 0x14C, "amd64": 0x8664}
SUBSYSTEM_WINDOWS_GUI = 2
RT_MANIFEST = 24
DLL_FLAGS = {
    "HIGH_ENTROPY_VA": 0x0020,
    "DYNAMIC_BASE": 0x0040,
    "NX_COMPAT": 0x0100,
    "TERMINAL_SERVER_AWARE": 0x8000,
}
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}
NS = {
    "v1": "urn:schemas-microsoft-com:asm.v1",
    "v3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
}
# What GCC's libssp prints from __stack_chk_fail.
STACK_PROTECTOR_TEXT = b"*** stack smashing detected ***"


def manifests(pe):
    """The RT_MANIFEST resources as (id, bytes)."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if rtype.id != RT_MANIFEST:
            continue
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                data = lang.data.struct
                found.append((rid.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


def check_manifest(check, text):
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        check(False, f"the manifest is well-formed XML: {e}")
        return
    check(root.tag == f"{{{NS['v1']}}}assembly", "the manifest is an assembly")
    level = root.find(".//v3:trustInfo/v3:security/v3:requestedPrivileges/"
                      "v3:requestedExecutionLevel", NS)
    check(level is not None and level.get("level") == "asInvoker"
          and level.get("uiAccess", "false") == "false",
          "requestedExecutionLevel asInvoker, no UI access (no UAC file virtualisation)")
    ids = {e.get("Id", "").lower() for e in root.findall(".//compat:application/compat:supportedOS", NS)}
    missing = [name for guid, name in SUPPORTED_OS.items() if guid not in ids]
    check(not missing, "supportedOS from Vista to 11" + (f": missing {missing}" if missing else ""))
    aware = root.find(".//v3:application/v3:windowsSettings/ws2005:dpiAware", NS)
    check(aware is not None and aware.text.strip().lower() == "true/pm",
          "dpiAware true/pm (per-monitor on 8.1, system-aware before)")
    awareness = root.find(".//v3:application/v3:windowsSettings/ws2016:dpiAwareness", NS)
    modes = [m.strip().lower() for m in (awareness.text if awareness is not None else "").split(",")]
    check(modes[:1] == ["permonitorv2"] and "system" in modes,
          f"dpiAwareness PerMonitorV2 first, System as fallback: {modes}")
    cc = [a for a in root.findall(".//v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", NS)
          if a.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(cc) == 1 and cc[0].get("version") == "6.0.0.0"
          and cc[0].get("publicKeyToken") == "6595b64144ccf1df",
          "Common Controls 6.0.0.0")


def main():
    if len(sys.argv) != 4 or sys.argv[2] not in MACHINES:
        print(__doc__)
        return 2
    path, machine, commands_path = sys.argv[1:4]
    failures = []

    def check(ok, what):
        print(("ok - " if ok else "not ok - ") + what)
        if not ok:
            failures.append(what)

    pe = pefile.PE(path)
    oh = pe.OPTIONAL_HEADER
    check(pe.FILE_HEADER.Machine == MACHINES[machine], f"built for {machine}")
    check(oh.Subsystem == SUBSYSTEM_WINDOWS_GUI, "GUI subsystem")
    check((oh.MajorSubsystemVersion, oh.MinorSubsystemVersion) == (6, 0),
          f"subsystem version 6.0: {oh.MajorSubsystemVersion}.{oh.MinorSubsystemVersion}")
    check((oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion) == (6, 0),
          f"operating system version 6.0: "
          f"{oh.MajorOperatingSystemVersion}.{oh.MinorOperatingSystemVersion}")
    wanted = ["DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVER_AWARE"]
    if machine == "amd64":
        wanted.append("HIGH_ENTROPY_VA")
    for flag in wanted:
        check(oh.DllCharacteristics & DLL_FLAGS[flag] != 0, flag)
    relocs = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    check(relocs.Size > 0, "a relocation table, so that DYNAMIC_BASE can move the image")
    names = [s.Name.rstrip(b"\0").decode("ascii", "replace") for s in pe.sections]
    debug = [n for n in names if n.startswith(".debug") or n.startswith("/")]
    check(pe.FILE_HEADER.PointerToSymbolTable == 0 and pe.FILE_HEADER.NumberOfSymbols == 0
          and not debug, f"stripped: {pe.FILE_HEADER.NumberOfSymbols} symbols, debug sections {debug}")
    data = pe.__data__
    check(data.find(STACK_PROTECTOR_TEXT) >= 0, "the stack protector's handler is linked in")
    with open(commands_path, encoding="utf-8") as f:
        commands = [c for c in json.load(f) if "/src/" in c["file"].replace("\\", "/")
                    and c["file"].endswith((".c", ".cc", ".cpp"))]
    unguarded = [c["file"] for c in commands if "-fstack-protector-strong" not in c["command"]]
    check(commands and not unguarded,
          f"{len(commands)} sources compiled with -fstack-protector-strong"
          + (f"; not {len(unguarded)}, such as {unguarded[:3]}" if unguarded else ""))
    optimised = [c for c in commands if " -O" in c["command"]]
    unfortified = [c["file"] for c in optimised if "-D_FORTIFY_SOURCE=2" not in c["command"]]
    check(optimised and not unfortified,
          f"{len(optimised)} optimised sources compiled with -D_FORTIFY_SOURCE=2"
          + (f"; not {len(unfortified)}, such as {unfortified[:3]}" if unfortified else ""))
    found = manifests(pe)
    check([rid for rid, _ in found] == [1], f"one manifest, id 1: {[rid for rid, _ in found]}")
    if found:
        check_manifest(check, found[0][1])
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
