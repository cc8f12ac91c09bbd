#!/usr/bin/env python3
"""Draws the library's cursors and writes them as cursor files (.cur), which
the build embeds as the program's cursor resources.

    python3 skin/controls/resources/make_cursors.py skin/controls/resources

CRASPIPETTE.cur: a pipette for picking colours, 32 x 32, its tip (the hot
spot) at the lower left: a white glass tube with a black outline and a black
bulb at the upper right.

A cursor file: a directory (reserved 0, type 2, one entry) and one picture, a
32-bit bitmap with straight alpha (rows bottom first) followed by its 1-bit
AND mask. The shapes are plain geometry, anti-aliased by 4x4 supersampling,
so the output is the same on every run.
"""
import math
import os
import struct
import sys

SIZE = 32


def segment_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def pipette(x, y):
    """(r, g, b, a) of the point, a in 0..1."""
    tip = (1.5, 30.5)
    d = (1 / math.sqrt(2), -1 / math.sqrt(2))

    def along(t):
        return tip[0] + d[0] * t, tip[1] + d[1] * t

    bulb = segment_distance(x, y, *along(24), *along(29)) - 3.2
    tube = segment_distance(x, y, *along(3), *along(24)) - 2.4
    point = segment_distance(x, y, *along(0), *along(3)) - 0.9
    if bulb <= 0 or point <= 0:
        return (0, 0, 0, 1)
    if tube <= 0:
        return (0, 0, 0, 1) if tube > -1.2 else (255, 255, 255, 1)
    return (0, 0, 0, 0)


def render(pixel):
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(4):
                for sx in range(4):
                    r, g, b, a = pixel(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / 16
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(c / acc[3])) for c in acc[:3]) + (int(round(a * 255)),))
        rows.append(row)
    return rows


def cursor_file(rows, hot_x, hot_y):
    height, width = len(rows), len(rows[0])
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = (width + 31) // 32 * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, hot_x, hot_y, len(image), 6 + 16)
    return directory + entry + image


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(folder, "CRASPIPETTE.cur"), "wb") as f:
        f.write(cursor_file(render(pipette), 1, 30))


if __name__ == "__main__":
    main()
