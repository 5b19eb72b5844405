#!/usr/bin/env python3
"""Writes the GB18030 decoding table of the relay's label text.

The table is read off the build host's own converter (the C library's iconv,
called through ctypes), so the relay decodes client labels exactly as that
converter does, and needs no conversion modules where it runs: a static
build on a router has none.

  gen_gb18030_table.py OUTPUT

What it writes:
- kTwoByte: the code point of every two-byte sequence, lead 0x81-0xFE, trail
  0x40-0x7E or 0x80-0xFE, in that order; 0 where the converter has none.
- kTwoByteBeyondBmp: the few two-byte sequences whose code points lie beyond
  U+FFFF (0 in kTwoByte), as (number in kTwoByte's order, code point).
- kFourByteRuns: the four-byte sequences from 81 30 81 30 to 8F 39 FE 39 (the
  part that maps into the Basic Multilingual Plane), numbered in order, as
  runs of numbers whose code points follow one another; a run whose code
  point is 0 holds sequences the converter does not decode.
The four-byte sequences from 90 30 81 30 on map to U+10000 and up in order;
this script checks that the converter agrees at many points and fails if not.
"""
import ctypes
import ctypes.util
import sys

TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))
BMP_FOUR_BYTE_COUNT = (0x8F - 0x81 + 1) * 10 * 126 * 10
SUPPLEMENTARY_COUNT = 0x110000 - 0x10000


def open_converter():
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    pp = ctypes.POINTER(ctypes.c_char_p)
    ps = ctypes.POINTER(ctypes.c_size_t)
    libc.iconv.restype = ctypes.c_size_t
    libc.iconv.argtypes = [ctypes.c_void_p, pp, ps, pp, ps]
    cd = libc.iconv_open(b"UTF-32LE", b"GB18030")
    if cd is None or cd == ctypes.c_void_p(-1).value:
        sys.exit("gen_gb18030_table.py: this host's iconv has no GB18030 converter")
    in_buf = ctypes.create_string_buffer(4)
    out_buf = ctypes.create_string_buffer(16)
    failed = ctypes.c_size_t(-1).value

    def decode(seq):
        libc.iconv(cd, None, None, None, None)
        ctypes.memmove(in_buf, seq, len(seq))
        p_in = ctypes.cast(in_buf, ctypes.c_char_p)
        n_in = ctypes.c_size_t(len(seq))
        p_out = ctypes.cast(out_buf, ctypes.c_char_p)
        n_out = ctypes.c_size_t(16)
        r = libc.iconv(cd, ctypes.byref(p_in), ctypes.byref(n_in), ctypes.byref(p_out),
                       ctypes.byref(n_out))
        if r == failed or n_in.value != 0 or 16 - n_out.value != 4:
            return 0
        return int.from_bytes(out_buf.raw[:4], "little")

    return decode


def four_byte(index, first_lead):
    b4 = 0x30 + index % 10
    index //= 10
    b3 = 0x81 + index % 126
    index //= 126
    b2 = 0x30 + index % 10
    b1 = first_lead + index // 10
    return bytes([b1, b2, b3, b4])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_gb18030_table.py OUTPUT")
    decode = open_converter()

    two = [decode(bytes([lead, trail])) for lead in range(0x81, 0xFF) for trail in TRAILS]
    beyond = [(i, cp) for i, cp in enumerate(two) if cp > 0xFFFF]
    two = [0 if cp > 0xFFFF else cp for cp in two]

    runs = []  # (first index, code point of the first index or 0)
    prev = None
    for index in range(BMP_FOUR_BYTE_COUNT):
        cp = decode(four_byte(index, 0x81))
        if prev is not None and ((cp == 0 and prev[1] == 0) or
                                 (cp != 0 and prev[1] != 0 and cp == prev[1] + index - prev[0])):
            continue
        prev = (index, cp)
        runs.append(prev)

    for index in list(range(0, SUPPLEMENTARY_COUNT, 997)) + [SUPPLEMENTARY_COUNT - 1]:
        if decode(four_byte(index, 0x90)) != 0x10000 + index:
            sys.exit("gen_gb18030_table.py: the four-byte sequences from 90 30 81 30 are not "
                     "in code point order here")
    if decode(four_byte(SUPPLEMENTARY_COUNT, 0x90)) != 0:
        sys.exit("gen_gb18030_table.py: a sequence past U+10FFFF decodes")

    out = ["// Written by cmake/gen_gb18030_table.py from the build host's iconv.",
           "// Do not edit: the build writes it anew.", "",
           f"constexpr uint32_t kBmpFourByteCount = {BMP_FOUR_BYTE_COUNT};",
           f"constexpr uint16_t kTwoByte[{len(two)}] = {{"]
    for i in range(0, len(two), 12):
        out.append("    " + " ".join(f"0x{cp:04X}," for cp in two[i:i + 12]))
    out.append("};")
    out.append(f"constexpr CTwoByteBeyondBmp kTwoByteBeyondBmp[{max(len(beyond), 1)}] = {{")
    out.append("    " + " ".join(f"{{{ix}, 0x{cp:X}}}," for ix, cp in beyond or [(len(two), 0)]))
    out.append("};")
    out.append(f"constexpr CFourByteRun kFourByteRuns[{len(runs)}] = {{")
    for i in range(0, len(runs), 4):
        out.append("    " + " ".join(f"{{{ix}, 0x{cp:04X}}}," for ix, cp in runs[i:i + 4]))
    out.append("};")
    with open(sys.argv[1] + ".tmp", "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    import os
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])


if __name__ == "__main__":
    main()
