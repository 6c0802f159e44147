#!/usr/bin/env python3
"""Draws the eleven toolbar icons and writes them as PCX files into buttons/.

Each icon is 24 x 24 pixels on light grey 0xC0C0C0, the colour the toolbar shows as its
own background; no drawing uses that grey. Shapes are filled from a pixel test and get a
one-pixel outline where they meet the outside, so every icon shares one clean style.
Half of the icons are written as 8-bit palette files and half as 24-bit (three plane)
files, so the program reads both kinds at run time.

Plain Python only: run it with any python3, e.g. `python3 tools/make_icons.py`.
"""

import os
import struct
import sys

SIZE = 24
BACKGROUND = 0xC0C0C0
OUTLINE = 0x202020


class Canvas:
    """A SIZE x SIZE picture of 0xRRGGBB pixels."""

    def __init__(self):
        self.px = [[BACKGROUND] * SIZE for _ in range(SIZE)]
        self.drawn = set()

    def put(self, x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = colour
            if colour == BACKGROUND:
                self.drawn.discard((x, y))
            else:
                self.drawn.add((x, y))

    def shape(self, inside, fill, outline=OUTLINE):
        """Fills the pixels whose centre passes inside(x, y); outlines its edge pixels.

        fill is a colour or a function of (x, y) giving one, for shading.
        """
        mask = [[inside(x + 0.5, y + 0.5) for x in range(SIZE)] for y in range(SIZE)]

        def held(x, y):
            return 0 <= x < SIZE and 0 <= y < SIZE and mask[y][x]

        for y in range(SIZE):
            for x in range(SIZE):
                if not mask[y][x]:
                    continue
                self.drawn.add((x, y))
                edge = not all(held(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                if edge and outline is not None:
                    self.px[y][x] = outline
                else:
                    self.px[y][x] = fill(x, y) if callable(fill) else fill

    def line(self, x0, y0, x1, y1, colour):
        """A one-pixel line between two pixel positions (Bresenham)."""
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.put(x0, y0, colour)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def rect(self, x0, y0, x1, y1, colour):
        """Fills the pixels x0..x1, y0..y1 without an outline."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def pattern(self, x0, y0, rows, colours):
        """Stamps a small character picture; '.' leaves a pixel as it is.

        A character may map to BACKGROUND to cut a pixel out of a shape.
        """
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch != '.':
                    self.put(x0 + dx, y0 + dy, colours[ch])


def box(x0, y0, x1, y1):
    """Pixel test for the pixels x0..x1, y0..y1."""
    return lambda x, y: x0 <= x < x1 + 1 and y0 <= y < y1 + 1


def rounded(x0, y0, x1, y1, r):
    """Pixel test for the pixels x0..x1, y0..y1 with corners rounded by r."""
    left, top, right, bottom = x0, y0, x1 + 1, y1 + 1

    def inside(x, y):
        if not (left <= x < right and top <= y < bottom):
            return False
        cx = min(max(x, left + r), right - r)
        cy = min(max(y, top + r), bottom - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return inside


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    """Pixel test for a polygon given by its corners in pixel-edge coordinates."""

    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit

    return inside


def stroke(points, half_width):
    """Pixel test for a path through points, half_width either side of its centre line."""

    def near(x, y):
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            dx, dy = bx - ax, by - ay
            t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
            t = min(max(t, 0.0), 1.0)
            if (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= half_width ** 2:
                return True
        return False

    return near


def union(*tests):
    return lambda x, y: any(t(x, y) for t in tests)


def minus(test, cut):
    return lambda x, y: test(x, y) and not cut(x, y)


def vertical(top_colour, bottom_colour, y0, y1):
    """Shading from top_colour at row y0 to bottom_colour at row y1."""

    def fill(_x, y):
        t = min(max((y - y0) / max(y1 - y0, 1), 0.0), 1.0)
        return mix(top_colour, bottom_colour, t)

    return fill


def mix(a, b, t):
    out = 0
    for shift in (16, 8, 0):
        ca, cb = (a >> shift) & 0xFF, (b >> shift) & 0xFF
        out |= int(round(ca + (cb - ca) * t)) << shift
    return out


# The icons, one function each.

FOLDED_CORNER = [
    "o     ",
    "oo    ",
    "o#o   ",
    "o##o  ",
    "o###o ",
    "oooooo",
]


def draw_new(c):
    # A blank white page with its top right corner folded over.
    c.shape(box(5, 2, 19, 21), vertical(0xFFFFFF, 0xE4E8EC, 2, 21))
    c.pattern(14, 2, FOLDED_CORNER, {'o': OUTLINE, '#': 0xD4D8DC, ' ': BACKGROUND})


def draw_open(c):
    # A yellow folder opening towards the viewer, a sheet of paper inside.
    back = union(rounded(2, 5, 9, 8, 1), box(2, 7, 19, 20))
    c.shape(back, 0xC89018)
    c.shape(box(5, 4, 17, 13), 0xFFFFFF)
    c.line(7, 7, 15, 7, 0x8090A8)
    c.line(7, 9, 15, 9, 0x8090A8)
    front = polygon([(5, 11), (23, 11), (19, 21), (1, 21)])
    c.shape(front, vertical(0xFFE070, 0xE8B020, 11, 21))


def draw_save(c):
    # A blue floppy disk: metal shutter at the top, white label at the bottom.
    disk = polygon([(2, 2), (19, 2), (22, 5), (22, 22), (2, 22)])
    c.shape(disk, vertical(0x3C6CD8, 0x1C3C98, 2, 22))
    c.shape(box(6, 2, 17, 9), 0xD8DCE4)
    c.rect(13, 4, 15, 7, 0x404850)
    c.shape(box(5, 13, 19, 22), 0xFFFFFF)
    c.line(7, 16, 17, 16, 0x7088B0)
    c.line(7, 19, 17, 19, 0x7088B0)


def draw_print(c):
    # A printer with a sheet going in at the back and a printed sheet coming out.
    c.shape(box(6, 1, 17, 10), 0xFFFFFF)
    c.shape(rounded(1, 8, 22, 18, 2), vertical(0x9CA4B0, 0x5C6470, 8, 18))
    c.rect(3, 10, 20, 10, 0xB4BCC8)
    c.rect(17, 12, 18, 13, 0x20D020)
    c.shape(box(4, 15, 19, 17), 0x383C44)
    c.shape(box(6, 15, 17, 22), 0xFFFFFF)
    c.line(8, 18, 15, 18, 0x303030)
    c.line(8, 20, 13, 20, 0x303030)


def draw_plug(c):
    # A cable plug: two metal pins, a dark moulded body and its cable curling away.
    cable = stroke([(13, 16), (13, 19.5), (11, 21.5), (5, 21.5), (3, 19.5), (3, 14)], 1.6)
    c.shape(cable, 0x586070)
    for x in (9, 14):
        c.shape(box(x, 1, x + 2, 6), vertical(0xF4F4F4, 0xA8A8B0, 1, 6))
    body = union(rounded(6, 6, 19, 12, 2), polygon([(8, 13), (18, 13), (16, 17), (10, 17)]))
    c.shape(body, vertical(0x6C7480, 0x30343C, 6, 17))
    c.rect(8, 8, 9, 9, 0x909AA8)


def draw_clock(c):
    # A round clock: blue rim, white face, hour marks, hands at three o'clock.
    c.shape(disc(12, 12, 11), 0x2858B8)
    c.shape(disc(12, 12, 8.6), 0xFFFFFF, outline=None)
    for x0, y0, x1, y1 in ((11, 4, 12, 5), (11, 18, 12, 19), (4, 11, 5, 12), (18, 11, 19, 12)):
        c.rect(x0, y0, x1, y1, 0x505860)
    c.rect(11, 6, 12, 12, 0x202020)
    c.rect(11, 11, 16, 12, 0x202020)
    c.line(12, 12, 8, 16, 0xE02020)


def draw_go(c):
    # A green "play" triangle pointing right.
    c.shape(polygon([(5, 2), (21, 12), (5, 22)]), vertical(0x50E050, 0x109010, 2, 22),
            outline=0x0C4C0C)


def draw_stop(c):
    # A red square, the "stop" of a recorder.
    c.shape(rounded(4, 4, 19, 19, 1.2), vertical(0xF05050, 0xA81010, 4, 19), outline=0x500808)


def draw_manual(c):
    # A hand pressing with its index finger: one record taken by hand.
    skin, shade = 0xFFD8B0, 0xD8A078
    hand = union(
        rounded(8, 1, 11, 14, 2),       # index finger, raised
        rounded(11, 8, 14, 15, 1.6),    # middle finger
        rounded(14, 9, 17, 15, 1.6),    # ring finger
        rounded(17, 10, 19, 15, 1.5),   # little finger
        rounded(7, 12, 19, 20, 3),      # palm
        stroke([(4.5, 13), (9, 17)], 2.2),  # thumb
    )
    c.shape(hand, skin)
    for x, y0 in ((11, 9), (14, 10), (17, 11)):
        c.line(x, y0, x, 13, shade)
    c.line(7, 13, 9, 15, shade)
    c.shape(box(8, 20, 18, 23), vertical(0x4070D0, 0x204090, 20, 23))
    for x0, y0, x1, y1 in ((5, 1, 6, 2), (15, 1, 14, 2), (4, 5, 6, 5), (14, 5, 16, 5)):
        c.line(x0, y0, x1, y1, 0xE02020)


QUESTION_MARK = [
    ".XXXXX.",
    "XXX.XXX",
    "XX...XX",
    ".....XX",
    "....XXX",
    "...XXX.",
    "...XX..",
    "...XX..",
    ".......",
    "...XX..",
    "...XX..",
]


def draw_help(c):
    # A blue disc with a white question mark.
    c.shape(disc(12, 12, 11), vertical(0x4C88F0, 0x1838A8, 1, 23), outline=0x102468)
    c.pattern(9, 6, QUESTION_MARK, {'X': 0xFFFFFF})


def draw_sort(c):
    # Three bins of sorted parts, green, amber and red, under a limit line.
    for x0, top, colour in ((2, 9, 0x30B040), (9, 13, 0xF0A020), (16, 16, 0xE03030)):
        c.shape(box(x0, top, x0 + 5, 21), vertical(mix(colour, 0xFFFFFF, 0.35), colour, top, 21))
    c.rect(1, 4, 22, 5, 0x2858B8)


# Name, drawing and file kind ('8' = 8-bit with palette, '24' = three 8-bit planes).
ICONS = [
    ("new", draw_new, '8'),
    ("open", draw_open, '8'),
    ("save", draw_save, '8'),
    ("print", draw_print, '8'),
    ("plug", draw_plug, '8'),
    ("clock", draw_clock, '24'),
    ("go", draw_go, '24'),
    ("stop", draw_stop, '24'),
    ("manual", draw_manual, '24'),
    ("help", draw_help, '24'),
    ("sort", draw_sort, '8'),
]


def rle(line):
    """Run-length codes one plane's line; a run never goes past the line."""
    out = bytearray()
    i = 0
    while i < len(line):
        value = line[i]
        run = 1
        while i + run < len(line) and line[i + run] == value and run < 63:
            run += 1
        if run > 1 or value >= 0xC0:
            out += bytes((0xC0 | run, value))
        else:
            out.append(value)
        i += run
    return bytes(out)


def encode_pcx(px, kind):
    """The PCX file (version 5, run-length coded) of a picture of 0xRRGGBB rows."""
    height, width = len(px), len(px[0])
    bytes_per_line = width + (width & 1)  # Lines are kept to an even length.
    planes = 1 if kind == '8' else 3
    header = struct.pack('<BBBBHHHHHH48sBBHHHH54s',
                         0x0A, 5, 1, 8, 0, 0, width - 1, height - 1, 72, 72,
                         bytes(48), 0, planes, bytes_per_line, 1, 0, 0, bytes(54))
    body = bytearray()
    if kind == '8':
        colours = sorted({p for row in px for p in row})
        if len(colours) > 256:
            sys.exit('an 8-bit icon has more than 256 colours')
        index = {colour: i for i, colour in enumerate(colours)}
        for row in px:
            body += rle(bytes(index[p] for p in row) + bytes(bytes_per_line - width))
        palette = bytearray()
        for colour in colours + [0] * (256 - len(colours)):
            palette += bytes(((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF))
        return header + body + b'\x0c' + palette
    for row in px:
        for shift in (16, 8, 0):
            body += rle(bytes((p >> shift) & 0xFF for p in row) + bytes(bytes_per_line - width))
    return header + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = os.path.join(here, '..', 'buttons')
    os.makedirs(out_dir, exist_ok=True)
    for name, draw, kind in ICONS:
        canvas = Canvas()
        draw(canvas)
        if any(canvas.px[y][x] == BACKGROUND for x, y in canvas.drawn):
            sys.exit(f'{name}: the drawing uses the background grey, which would turn transparent')
        with open(os.path.join(out_dir, name + '.pcx'), 'wb') as f:
            f.write(encode_pcx(canvas.px, kind))


if __name__ == '__main__':
    main()
