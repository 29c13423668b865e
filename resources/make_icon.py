#!/usr/bin/env python3
"""Draws the program's icon and writes orvane.ico: seven sizes, 32 bits per pixel,
the 256-pixel image stored as PNG. Standard library only; run it again after a change."""
import math
import os
import struct
import zlib

SIZES = (256, 128, 64, 48, 32, 24, 16)


def coverage(distance, pixel):
    """Antialiased coverage of a shape edge, from a signed distance in pixels."""
    return max(0.0, min(1.0, 0.5 - distance / pixel))


def rounded_square(x, y, radius):
    qx, qy = abs(x) - (1 - radius), abs(y) - (1 - radius)
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - radius


def blend(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def pixel(x, y, px):
    """Colour (r, g, b, a) in 0..1 at the centre x, y in -1..1; px is one pixel's size."""
    top, bottom = (0.13, 0.38, 0.85), (0.05, 0.66, 0.72)
    t = (y + 1) / 2
    rgb = blend(top, bottom, t)
    alpha = coverage(rounded_square(x, y, 0.32), px)
    ring = abs(math.hypot(x, y + 0.02) - 0.52) - 0.13
    rgb = blend(rgb, (1, 1, 1), coverage(ring, px))
    dot = math.hypot(x - 0.42, y + 0.42) - 0.15
    rgb = blend(rgb, (1.0, 0.62, 0.16), coverage(dot, px))
    return rgb + (alpha,)


def render(size):
    rows = []
    px = 2.0 / size
    for j in range(size):
        row = []
        for i in range(size):
            x = (i + 0.5) * px - 1
            y = (j + 0.5) * px - 1
            r, g, b, a = pixel(x, y, px)
            row.append(tuple(round(c * 255) for c in (r, g, b, a)))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def dib(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + b"\0" * (mask_row * size)


def main():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(rows) if size == 256 else dib(rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "orvane.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
