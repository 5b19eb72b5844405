#!/bin/sh
# Checks that programs carry the hardening of every Debian network daemon:
# PIE, stack protector, fortified C library calls, read-only relocations and
# immediate binding (hardening-check), and, on x86-64, the control flow
# protection of -fcf-protection (endbr64 at the program's own branch targets).
#   check-hardening.sh [--debug-root DIR] PROGRAM...
# A stripped program's main is found through its detached symbols, by build
# ID under DIR/.build-id (DIR: the root of an unpacked -dbgsym package's
# usr/lib/debug).
# Exits 77 (skipped) where hardening-check is not installed.
#
# hardening-check's own control flow test reads the IBT/SHSTK property note,
# which the linker keeps only where every object has it; Debian 12's C
# library start files (Scrt1.o, crti.o) lack it, so no program linked on
# Debian 12 has the note. That test is left out, and the instructions that
# -fcf-protection emits are looked for instead.
set -eu
if ! command -v hardening-check >/dev/null 2>&1; then
  echo "skipped: hardening-check (devscripts) is not installed"
  exit 77
fi
debug_root=
if [ "${1:-}" = --debug-root ]; then
  debug_root=$2
  shift 2
fi
fail=0
for program in "$@"; do
  if ! hardening-check --nocfprotection "$program"; then
    fail=1
  fi
  machine=$(od -An -tx2 -j18 -N2 "$program" | tr -d ' ')
  if [ "$machine" != 003e ] || ! command -v objdump >/dev/null 2>&1; then
    continue
  fi
  # main() is the program's own; with -fcf-protection it begins with
  # endbr64. (The compiler's start files have endbr64 in any program, so the
  # whole text proves nothing.)
  first=$(objdump -d --no-show-raw-insn --disassemble=main "$program" |
          sed -n '/<main>:/{n;p;q}')
  if [ -z "$first" ] && [ -n "$debug_root" ]; then
    id=$(readelf -n "$program" | sed -n 's/.*Build ID: *//p')
    debug="$debug_root/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug"
    if [ -n "$id" ] && [ -f "$debug" ]; then
      start=$(nm "$debug" | sed -n 's/^\([0-9a-f]*\) T main$/\1/p')
      if [ -n "$start" ]; then
        first=$(objdump -d --no-show-raw-insn --start-address="0x$start" \
                  --stop-address="$(printf '0x%x' $((0x$start + 4)))" "$program" |
                grep -m1 "^ *$(echo "$start" | sed 's/^0*//'):")
      fi
    fi
  fi
  case "$first" in
    *endbr64*) echo " Control flow protection: yes (main begins with endbr64)" ;;
    "") echo " Control flow protection: not checked (no symbol main)" ;;
    *) echo "$program: main does not begin with endbr64: built without -fcf-protection"
       fail=1 ;;
  esac
done
exit $fail
