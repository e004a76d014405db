#!/usr/bin/env python3
"""Writes src/win32/main.ico: the library's "MAIN" icon.

One 32 x 32 image, 24 bits per pixel, no transparency: an orange "V" with a
white fuel drop in its notch, on a dark blue square. Standard library only; the output
is byte-for-byte the same on every run.

Usage: make_icon.py [output path]   (default: src/win32/main.ico beside tools/)
"""
import math
import os
import struct
import sys

SIZE = 32
SUBSAMPLES = 4  # per axis, for smooth edges
BACKGROUND = (22, 46, 96)
V_COLOUR = (245, 140, 20)
DROP_COLOUR = (240, 240, 240)


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / float(dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def in_v(x, y):
    # Two thick strokes meeting at the bottom.
    return min(distance_to_segment(x, y, 6, 5, 16, 27),
               distance_to_segment(x, y, 26, 5, 16, 27)) <= 3.2


def in_drop(x, y):
    # A fuel drop in the notch of the V: a round bottom and a pointed top.
    cx, cy, r, tip = 16.0, 13.0, 3.0, 5.0
    if math.hypot(x - cx, y - cy) <= r:
        return True
    return tip <= y <= cy and abs(x - cx) <= r * (y - tip) / (cy - tip)


def pixel(x, y):
    """Colour at pixel (x, y), y = 0 at the top: the mean of its samples."""
    total = [0, 0, 0]
    for i in range(SUBSAMPLES):
        for j in range(SUBSAMPLES):
            sx = x + (i + 0.5) / SUBSAMPLES
            sy = y + (j + 0.5) / SUBSAMPLES
            if in_drop(sx, sy):
                c = DROP_COLOUR
            elif in_v(sx, sy):
                c = V_COLOUR
            else:
                c = BACKGROUND
            for k in range(3):
                total[k] += c[k]
    n = SUBSAMPLES * SUBSAMPLES
    return tuple(int(round(t / n)) for t in total)


def icon_bytes():
    # The image: BITMAPINFOHEADER (height doubled for the AND mask), the
    # colour rows bottom-up in BGR order, then the AND mask (all opaque).
    row = SIZE * 3  # 96 bytes, already a multiple of 4
    mask_row = ((SIZE + 31) // 32) * 4
    pixels = bytearray()
    for y in range(SIZE - 1, -1, -1):
        for x in range(SIZE):
            r, g, b = pixel(x, y)
            pixels += bytes((b, g, r))
    mask = bytes(mask_row * SIZE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 24, 0,
                         row * SIZE + len(mask), 0, 0, 0, 0)
    image = header + bytes(pixels) + mask
    # ICONDIR, one ICONDIRENTRY, then the image.
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(image), 6 + 16)
    return directory + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "win32", "main.ico")
    with open(out, "wb") as f:
        f.write(icon_bytes())


if __name__ == "__main__":
    main()
