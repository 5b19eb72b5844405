#!/usr/bin/env python3
"""Checks that Lanvoy.exe still starts on the oldest Windows the README
promises, Windows Vista (6.0) for both builds. A program whose import table
names a function that an older Windows lacks does not start there at all, so
the table is read with objdump, every function that is newer than Windows XP
is looked up in a table of first versions, and the newest of them, with the
PE header's subsystem version, must not pass the promise. The functions that
set the floor are printed: they are the README's "why".

    check_imports.py OBJDUMP Lanvoy.exe
"""
import re
import subprocess
import sys

PROMISED = (6, 0)  # Windows Vista / Server 2008

# Functions a mingw-w64 program may come to import that Windows XP lacks,
# with the Windows version that brought them.
FIRST_VERSION = {
    **dict.fromkeys([
        "GetTickCount64", "InitializeConditionVariable", "SleepConditionVariableCS",
        "SleepConditionVariableSRW", "WakeConditionVariable", "WakeAllConditionVariable",
        "InitializeSRWLock", "AcquireSRWLockExclusive", "AcquireSRWLockShared",
        "ReleaseSRWLockExclusive", "ReleaseSRWLockShared", "InitOnceExecuteOnce",
        "InitOnceBeginInitialize", "InitOnceComplete", "CreateEventExA", "CreateEventExW",
        "CreateMutexExA", "CreateMutexExW", "CreateSemaphoreExW", "GetFinalPathNameByHandleA",
        "GetFinalPathNameByHandleW", "SetFileInformationByHandle",
        "GetFileInformationByHandleEx", "CompareStringEx", "LCIDToLocaleName",
        "LocaleNameToLCID", "GetLocaleInfoEx", "GetUserDefaultLocaleName", "inet_pton",
        "inet_ntop", "InetPtonW", "InetNtopW", "WSAPoll", "WSASendMsg",
        "QueryFullProcessImageNameA", "QueryFullProcessImageNameW", "FlsAlloc", "FlsGetValue",
        "FlsSetValue", "FlsFree", "GetCurrentProcessorNumber", "GetErrorMode",
        "if_nametoindex", "if_indextoname", "GetIfEntry2", "GetIpInterfaceEntry",
        "NotifyIpInterfaceChange", "GetThreadId", "GetProcessId", "RegGetValueA",
        "RegGetValueW"], (6, 0)),
    **dict.fromkeys(["TryAcquireSRWLockExclusive", "TryAcquireSRWLockShared"], (6, 1)),
    **dict.fromkeys(["GetSystemTimePreciseAsFileTime", "CreateFile2"], (6, 2)),
    **dict.fromkeys(["SetThreadDescription", "GetThreadDescription"], (10, 0)),
}


def main():
    objdump, exe = sys.argv[1], sys.argv[2]
    dump = subprocess.run([objdump, "-p", exe], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    major = int(re.search(r"^MajorSubsystemVersion\s+(\d+)", dump, re.M).group(1))
    minor = int(re.search(r"^MinorSubsystemVersion\s+(\d+)", dump, re.M).group(1))
    failures = []
    ok = (major, minor) <= PROMISED
    print(("ok" if ok else "not ok") + f" - subsystem version {major}.{minor}")
    if not ok:
        failures.append("subsystem")
    imports = set()
    in_table = False
    for line in dump.splitlines():
        if line.strip().startswith("DLL Name:"):
            in_table = True
            continue
        m = re.match(r"^\s+[0-9a-f]+\s+\d+\s+(\w+)\s*$", line)
        if in_table and m:
            imports.add(m.group(1))
    newer = sorted((FIRST_VERSION[f], f) for f in imports if f in FIRST_VERSION)
    floor = newer[-1][0] if newer else (5, 1)
    ok = floor <= PROMISED
    print(("ok" if ok else "not ok") + f" - {len(imports)} imported functions need Windows "
          f"{floor[0]}.{floor[1]} at least; newer than XP: "
          + (", ".join(f"{f} ({v[0]}.{v[1]})" for v, f in newer) or "none"))
    if not ok:
        failures.append("imports")
    if len(imports) < 20:
        print("not ok - the import table was not read")
        failures.append("table")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
