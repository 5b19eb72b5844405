#!/usr/bin/env python3
"""Draws the program's icon, a 32 x 32 picture in the 16 standard colours
made of rectangles, and writes it as lanvoy.ico (the Windows resource),
lanvoy-16.png and lanvoy-32.png (embedded in the program), lanvoy-48.png,
lanvoy-64.png and lanvoy-128.png (the desktop's icon theme) and lanvoy.svg
(the theme's scalable icon). The larger sizes paint the same rectangles at
their scale, with edges on whole pixels and no smoothing, so every size
shows the same picture as sharply as the 32 px one. The outputs are
committed; run this only to change the picture.

    scripts/make-icon.py src/ui/resources
"""
import os
import struct
import sys
import zlib

# The 16 colours of the standard VGA palette, in their usual order.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
TRANSPARENT = -1
NAVY, TEAL, SILVER, WHITE, YELLOW = 4, 6, 7, 15, 11


def shapes():
    """Two subnets (two rows of hosts) joined by a relay's arrows, as
    rectangles (x0, y0, x1, y1, colour) on the 32 x 32 grid, inclusive, in
    painting order."""
    out = []

    def rect(x0, y0, x1, y1, c):
        out.append((x0, y0, x1, y1, c))

    # A rounded navy tile.
    rect(2, 1, 29, 30, NAVY)
    rect(1, 2, 30, 29, NAVY)
    # Hosts of the client subnet (top) and the server (bottom).
    for x0 in (5, 13, 21):
        rect(x0, 5, x0 + 5, 8, SILVER)
        rect(x0 + 1, 6, x0 + 4, 7, TEAL)
    rect(11, 23, 20, 27, SILVER)
    rect(12, 24, 19, 26, TEAL)
    # The relay's two arrows: down on the left, up on the right.
    rect(9, 11, 10, 19, WHITE)
    for i in range(4):
        rect(9 - i, 19 - i + 1, 10 + i, 19 - i + 1, WHITE)
    rect(21, 12, 22, 20, YELLOW)
    for i in range(4):
        rect(21 - i, 11 + i, 22 + i, 11 + i, YELLOW)
    return out


def draw(size=32):
    """The picture painted on a size x size grid of palette indices."""
    px = [[TRANSPARENT] * size for _ in range(size)]
    scale = size / 32

    def edge(v):
        return int(v * scale + 0.5)

    for x0, y0, x1, y1, c in shapes():
        for y in range(edge(y0), edge(y1 + 1)):
            for x in range(edge(x0), edge(x1 + 1)):
                px[y][x] = c
    return px


def svg(path):
    rects = "".join(
        f'  <rect x="{x0}" y="{y0}" width="{x1 - x0 + 1}" height="{y1 - y0 + 1}" '
        f'fill="#{"%02x%02x%02x" % PALETTE[c]}"/>\n' for x0, y0, x1, y1, c in shapes())
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" '
                'viewBox="0 0 32 32" shape-rendering="crispEdges">\n' + rects + "</svg>\n")


def png(path, px):
    size = len(px)
    raw = b""
    for row in px:
        raw += b"\0"
        for c in row:
            raw += bytes(PALETTE[c]) + b"\xff" if c >= 0 else b"\0\0\0\0"

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    data = (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def ico(path, px):
    """One 32 x 32 image, 4 bits a pixel, with its AND mask."""
    size = 32
    xor = b""
    andmask = b""
    for row in reversed(px):  # bottom-up
        for x in range(0, size, 2):
            a, b = row[x], row[x + 1]
            xor += bytes([((a if a >= 0 else 0) << 4) | (b if b >= 0 else 0)])
        bits = 0
        for x in range(size):
            bits = (bits << 1) | (1 if row[x] < 0 else 0)
        andmask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(andmask),
                         0, 0, 16, 0)
    pal = b"".join(bytes([b, g, r, 0]) for r, g, b in PALETTE)
    image = header + pal + xor + andmask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", size, size, 16, 0, 1, 4, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(directory + image)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    px = draw()
    ico(os.path.join(out, "lanvoy.ico"), px)
    png(os.path.join(out, "lanvoy-32.png"), px)
    png(os.path.join(out, "lanvoy-16.png"), [row[::2] for row in px[::2]])
    for size in (48, 64, 128):
        png(os.path.join(out, f"lanvoy-{size}.png"), draw(size))
    svg(os.path.join(out, "lanvoy.svg"))


if __name__ == "__main__":
    main()
