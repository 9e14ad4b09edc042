#!/usr/bin/env python3
"""Checks the window's pictures and the program icon in a resources folder.

Usage: check_pictures.py RESOURCES_DIR

Decodes each PNG itself (chunks, CRCs, zlib, row filters) so that nothing else has to be installed, then
checks what the window relies on: sizes and pixel formats, the exact pause bars, the smooth play
triangle, see-through button corners, an opaque poster, and an icon file that carries the icon PNG as is.
"""

import os
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


class BadPicture(Exception):
    pass


class Png:
    def __init__(self, data):
        if data[:8] != PNG_SIGNATURE:
            raise BadPicture("no PNG signature")
        chunks, pos = [], 8
        while pos < len(data):
            (length,) = struct.unpack(">I", data[pos : pos + 4].rjust(4, b"\0"))
            if pos + 12 + length > len(data):
                raise BadPicture(f"truncated chunk at byte {pos}")
            kind, body = data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + length]
            (crc,) = struct.unpack(">I", data[pos + 8 + length : pos + 12 + length])
            if zlib.crc32(kind + body) != crc:
                raise BadPicture(f"chunk {kind!r} has a bad CRC")
            chunks.append((kind, body))
            pos += 12 + length
        if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
            raise BadPicture("IHDR must come first and IEND last")
        (
            self.width,
            self.height,
            self.bit_depth,
            self.colour_type,
            compression,
            filtering,
            self.interlace,
        ) = struct.unpack(">IIBBBBB", chunks[0][1])
        if compression != 0 or filtering != 0 or self.colour_type not in CHANNELS:
            raise BadPicture("unknown compression, filter method or colour type")
        self._idat = b"".join(body for kind, body in chunks if kind == b"IDAT")
        self._rows = None

    def rows(self):
        """Unfiltered scanlines (8-bit, non-interlaced pictures only)."""
        if self._rows is None:
            if self.bit_depth != 8 or self.interlace != 0:
                raise BadPicture("only 8-bit non-interlaced pictures are decoded")
            bpp = CHANNELS[self.colour_type]
            stride = self.width * bpp
            raw = zlib.decompress(self._idat)
            if len(raw) != self.height * (stride + 1):
                raise BadPicture(f"image data holds {len(raw)} bytes, expected {self.height * (stride + 1)}")
            rows, prev = [], bytes(stride)
            for y in range(self.height):
                start = y * (stride + 1)
                row = unfilter(raw[start], bytearray(raw[start + 1 : start + 1 + stride]), prev, bpp)
                rows.append(row)
                prev = row
            self._rows = rows
        return self._rows

    def alpha(self, x, y):
        return self.rows()[y][x * 4 + 3]


def unfilter(kind, row, prev, bpp):
    n = len(row)
    if kind == 0:
        pass
    elif kind == 1:
        for i in range(bpp, n):
            row[i] = (row[i] + row[i - bpp]) & 0xFF
    elif kind == 2:
        row = bytearray((a + b) & 0xFF for a, b in zip(row, prev))
    elif kind == 3:
        for i in range(n):
            left = row[i - bpp] if i >= bpp else 0
            row[i] = (row[i] + ((left + prev[i]) >> 1)) & 0xFF
    elif kind == 4:
        for i in range(n):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
    else:
        raise BadPicture(f"unknown row filter {kind}")
    return bytes(row)


# Each picture: size and PNG colour type.
PICTURES = {
    "PauseIcon.png": (120, 120, 6),
    "PlayIcon.png": (120, 120, 6),
    "GroupLinkPicture.png": (332, 140, 6),
    "InstallPicture.png": (331, 141, 6),
    "BackgroundPicture.png": (1080, 1604, 6),
    "ProgramIcon.png": (256, 256, 2),
}


def check_format(png, width, height, colour_type):
    problems = []
    if (png.width, png.height) != (width, height):
        problems.append(f"size {png.width}x{png.height}, expected {width}x{height}")
    if png.bit_depth != 8:
        problems.append(f"bit depth {png.bit_depth}, expected 8")
    if png.colour_type != colour_type:
        problems.append(f"colour type {png.colour_type}, expected {colour_type}")
    if png.interlace != 0:
        problems.append("interlaced")
    return problems


def music_badge(png):
    """The music buttons' common look: a round, anti-aliased badge in the poster's pinks (transparent
    corners, many alpha levels, opaque pixels pink: red above green and blue) with a mark in deep rose.
    Returns the problems and, per column, how many pixels of the mark it holds."""
    problems = []
    alphas = [png.alpha(x, y) for y in range(png.height) for x in range(png.width)]
    if len(set(alphas)) < 16:
        problems.append(f"only {len(set(alphas))} alpha levels: edges not smoothed")
    if any(png.alpha(x, y) for x, y in corners(png)):
        problems.append("a corner is not transparent")
    columns = [0] * png.width
    for y, row in enumerate(png.rows()):
        for x in range(png.width):
            r, g, b, a = row[x * 4 : x * 4 + 4]
            if a == 255 and not (r > g and r >= b):
                problems.append(f"pixel {x},{y} is not pink")
                break
            if a == 255 and g < 110:  # the rose-to-deep mark
                columns[x] += 1
    if sum(columns) < png.width * png.height // 20:
        problems.append("no mark to speak of")
    return problems, columns


def check_pause(png):
    # Two bars of the same height with a gap between them.
    problems, columns = music_badge(png)
    runs, inside = [], False
    for x, count in enumerate(columns):
        if count and not inside:
            runs.append([x, x])
        if count:
            runs[-1][1] = x
        inside = bool(count)
    if len(runs) != 2:
        problems.append(f"{len(runs)} bars, expected 2")
    return problems


def check_play(png):
    # Pointing right: the mark's columns fall in height from its left edge to its tip.
    problems, heights = music_badge(png)
    covered = [x for x, h in enumerate(heights) if h]
    if covered:
        left, right = covered[0], covered[-1]
        if not heights[left + 2] > heights[(left + right) // 2] > heights[right - 1]:
            problems.append("the triangle does not point right")
    return problems


def corners(png):
    return [(0, 0), (png.width - 1, 0), (0, png.height - 1), (png.width - 1, png.height - 1)]


def check_button(png):
    problems = []
    for x, y in corners(png):
        if png.alpha(x, y) != 0:
            problems.append(f"corner {x},{y} is not transparent")
    # The caption's area: the face must be solid there, or the button would show the poster through it.
    cy = png.height // 2
    for y in range(cy - png.height // 4, cy + png.height // 4):
        for x in range(png.width // 4, png.width * 3 // 4):
            if png.alpha(x, y) != 255:
                problems.append(f"middle pixel {x},{y} is not opaque")
                return problems
    return problems


def check_opaque(png):
    for y, row in enumerate(png.rows()):
        alpha = row[3::4]
        if alpha.count(255) != len(alpha):
            return [f"row {y} is not fully opaque"]
    return []


# The icon group: a picture for each usual size, smallest first, then the PNG for 256 and up.
ICON_SIZES = (16, 20, 24, 32, 40, 48, 256)


def icon_entries(ico):
    """(size, image bytes) per directory entry; raises BadPicture on a malformed file."""
    if len(ico) < 6:
        raise BadPicture("shorter than its header")
    reserved, kind, count = struct.unpack("<HHH", ico[:6])
    if (reserved, kind) != (0, 1):
        raise BadPicture(f"reserved {reserved}, type {kind}: not an icon file")
    entries = []
    for i in range(count):
        at = 6 + 16 * i
        if at + 16 > len(ico):
            raise BadPicture(f"entry {i} lies past the end")
        width, height, colours, reserved2, planes, bpp, size, offset = struct.unpack("<BBBBHHII", ico[at : at + 16])
        side = width or 256
        if height != width or colours or reserved2 or planes != 1 or bpp != 32:
            raise BadPicture(f"entry {i}: {width}x{height}, {colours} colours, {planes} planes, {bpp} bits")
        if offset + size > len(ico):
            raise BadPicture(f"entry {i}: its image lies past the end")
        entries.append((side, ico[offset : offset + size]))
    return entries


def dib_pixels(image, side):
    """The RGB rows, top-down, of a 32-bit icon image in BITMAPINFOHEADER form, checked on the way."""
    fields = struct.unpack("<IiiHHIIiiII", image[:40])
    header_size, width, height, planes, bpp, compression = fields[:6]
    if (header_size, width, height, planes, bpp, compression) != (40, side, 2 * side, 1, 32, 0):
        raise BadPicture(f"{side}: header {fields[:6]}, expected (40, {side}, {2 * side}, 1, 32, 0)")
    mask_row = ((side + 31) // 32) * 4
    if len(image) != 40 + side * side * 4 + mask_row * side:
        raise BadPicture(f"{side}: {len(image)} bytes, expected {40 + side * side * 4 + mask_row * side}")
    bgra = image[40 : 40 + side * side * 4]
    if bgra[3::4] != bytes([255]) * (side * side):
        raise BadPicture(f"{side}: not opaque")
    if any(image[40 + side * side * 4 :]):
        raise BadPicture(f"{side}: its AND mask hides pixels")
    rows = []
    for y in range(side - 1, -1, -1):
        row = bgra[y * side * 4 : (y + 1) * side * 4]
        rows.append(bytes(c for i in range(0, len(row), 4) for c in (row[i + 2], row[i + 1], row[i])))
    return rows


def area_average(rows, side, to):
    """Square RGB rows of `side` pixels averaged down to `to` x `to`: each source pixel counts by the share
    of it that a target pixel covers."""
    step = side / to
    out = []
    for ty in range(to):
        row = bytearray()
        for tx in range(to):
            total, weight = [0.0, 0.0, 0.0], 0.0
            for sy in range(int(ty * step), min(side, int((ty + 1) * step) + 1)):
                wy = min(sy + 1, (ty + 1) * step) - max(sy, ty * step)
                if wy <= 0:
                    continue
                for sx in range(int(tx * step), min(side, int((tx + 1) * step) + 1)):
                    wx = min(sx + 1, (tx + 1) * step) - max(sx, tx * step)
                    if wx <= 0:
                        continue
                    for c in range(3):
                        total[c] += rows[sy][sx * 3 + c] * wx * wy
                    weight += wx * wy
            row += bytes(int(round(t / weight)) for t in total)
        out.append(bytes(row))
    return out


def check_icon_file(ico, icon_png):
    try:
        entries = icon_entries(ico)
    except BadPicture as e:
        return [str(e)]
    sizes = tuple(side for side, _ in entries)
    if sizes != ICON_SIZES:
        return [f"sizes {sizes}, expected {ICON_SIZES}"]
    problems = []
    large = dict(entries)[256]
    if large != icon_png:
        problems.append("its 256 image is not ProgramIcon.png byte for byte")
    reference = Png(icon_png).rows()
    for side, image in entries[:-1]:
        # Each small picture shows the large one: the same letter, its red copy right and its cyan copy
        # left, though drawn for its size, so near (not equal to) the large one averaged down.
        try:
            rows = dib_pixels(image, side)
        except BadPicture as e:
            problems.append(str(e))
            continue
        expected = area_average(reference, 256, side)
        difference = sum(abs(a - b) for r, e in zip(rows, expected) for a, b in zip(r, e)) / (side * side * 3)
        if difference > ICON_LIKENESS:
            problems.append(f"{side}: differs from the large icon by {difference:.1f} levels on average")
        problems += [f"{side}: {p}" for p in check_fringes(rows)]
    return problems


# Mean difference per channel from the large icon averaged down; a picture drawn for its size stays within
# it (16 px: 16.5, 48 px: 2.8), a blank or another picture does not.
ICON_LIKENESS = 20.0


def check_fringes(rows):
    """The red copy lies right of and below the dark letter, the cyan one left of and above it; with red and
    blue swapped, as a wrongly converted image shows them, it would be the other way round."""

    def centre(test):
        points = [(x, y) for y, row in enumerate(rows) for x in range(len(row) // 3) if test(row[x * 3 : x * 3 + 3])]
        if not points:
            return None
        return sum(p[0] for p in points) / len(points), sum(p[1] for p in points) / len(points)

    ink = centre(lambda p: max(p) < 64)
    red = centre(lambda p: p[0] > p[2] + 100)
    cyan = centre(lambda p: p[2] > p[0] + 100)
    if ink is None or red is None or cyan is None:
        return [f"letter, red or cyan missing ({ink}, {red}, {cyan})"]
    problems = []
    if not (red[0] > ink[0] and red[1] > ink[1]):
        problems.append("the red copy is not right of and below the letter")
    if not (cyan[0] < ink[0] and cyan[1] < ink[1]):
        problems.append("the cyan copy is not left of and above the letter")
    return problems


def check_decodes(png):
    png.rows()
    return []


SHOWS = {
    "PauseIcon.png": check_pause,
    "PlayIcon.png": check_play,
    "GroupLinkPicture.png": check_button,
    "InstallPicture.png": check_button,
    "BackgroundPicture.png": check_opaque,
}


def main(argv):
    if len(argv) != 2:
        sys.exit(f"usage: {argv[0]} RESOURCES_DIR")
    folder = argv[1]
    passed, failed = 0, 0

    def report(name, problems):
        nonlocal passed, failed
        if problems:
            failed += 1
            for problem in problems:
                print(f"FAIL {name}: {problem}")
        else:
            passed += 1
            print(f"ok   {name}")

    files = {}
    for name, (width, height, colour_type) in PICTURES.items():
        try:
            with open(os.path.join(folder, name), "rb") as f:
                files[name] = f.read()
            png = Png(files[name])
            problems = check_format(png, width, height, colour_type) or SHOWS.get(name, check_decodes)(png)
        except (OSError, BadPicture, zlib.error) as e:
            problems = [str(e)]
        report(name, problems)

    try:
        with open(os.path.join(folder, "ProgramIcon.ico"), "rb") as f:
            ico = f.read()
        if "ProgramIcon.png" in files:
            problems = check_icon_file(ico, files["ProgramIcon.png"])
        else:
            problems = ["no ProgramIcon.png to compare with"]
    except OSError as e:
        problems = [str(e)]
    report("ProgramIcon.ico", problems)

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
