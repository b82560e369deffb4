#!/usr/bin/env python3
"""Draws Quillmoor's brand images and application icons (plain Python: zlib and struct only).

The mark is a white quill on a rounded square shaded from violet to blue; the dark logo puts the
mark beside the word "Quillmoor" drawn with a small stroke alphabet, in light text for dark pages.

Usage: tools/make_brand_images.py   (writes frontend/public/brand/*.png and icons/*)
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VIOLET = (124, 58, 237)
BLUE = (37, 99, 235)
LIGHT = (250, 250, 250)


def encode_png(width, height, rgba):
    rows = bytearray()
    stride = width * 4
    for y in range(height):
        rows.append(0)
        rows += rgba[y * stride:(y + 1) * stride]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    return png


def write_png(path, width, height, rgba):
    png = encode_png(width, height, rgba)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)
    return png


# Signed distances in unit coordinates (y grows downwards).
def d_circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def d_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def d_arc(px, py, cx, cy, r, a0, a1):
    """Distance to the arc from angle a0 to a1 (degrees, counter-clockwise with y up)."""
    ang = math.degrees(math.atan2(-(py - cy), px - cx)) % 360
    lo, hi = a0 % 360, a1 % 360
    inside = lo <= ang <= hi if lo <= hi else (ang >= lo or ang <= hi)
    if inside:
        return abs(math.hypot(px - cx, py - cy) - r)
    ends = []
    for a in (a0, a1):
        ex = cx + r * math.cos(math.radians(a))
        ey = cy - r * math.sin(math.radians(a))
        ends.append(math.hypot(px - ex, py - ey))
    return min(ends)


def d_rounded_square(px, py, radius):
    qx = abs(px - 0.5) - (0.5 - radius)
    qy = abs(py - 0.5) - (0.5 - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def lens(p1, p2, half_width):
    """The pointed leaf shape between two tips: the intersection of two circles."""
    mx, my = (p1[0] + p2[0]) / 2, (p1[1] + p2[1]) / 2
    h = math.hypot(p2[0] - p1[0], p2[1] - p1[1]) / 2
    r = (h * h + half_width * half_width) / (2 * half_width)
    nx, ny = -(p2[1] - p1[1]) / (2 * h), (p2[0] - p1[0]) / (2 * h)
    off = r - half_width
    c1 = (mx + nx * off, my + ny * off)
    c2 = (mx - nx * off, my - ny * off)
    return lambda x, y: max(d_circle(x, y, c1[0], c1[1], r), d_circle(x, y, c2[0], c2[1], r))


VANE = lens((0.33, 0.71), (0.80, 0.20), 0.13)


def d_quill(x, y):
    vane = VANE(x, y)
    tip = d_segment(x, y, 0.17, 0.87, 0.40, 0.62) - 0.026
    shaft_slit = d_segment(x, y, 0.40, 0.62, 0.70, 0.30) - 0.011
    notch = d_segment(x, y, 0.56, 0.38, 0.66, 0.40) - 0.010
    body = min(vane, tip)
    return max(body, -shaft_slit, -notch)


def coverage(d, px_size):
    return max(0.0, min(1.0, 0.5 - d / px_size))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def blend(dst, src, alpha):
    """Source-over of a colour with alpha onto an RGBA float pixel."""
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    return tuple((src[i] * alpha + dst[i] * a * (1 - alpha)) / out_a for i in range(3)) + (out_a,)


def draw_mark_pixel(x, y, px):
    """The brand mark at unit coordinates: gradient tile, white quill."""
    pixel = (0.0, 0.0, 0.0, 0.0)
    tile = coverage(d_rounded_square(x, y, 0.22), px)
    if tile > 0:
        pixel = blend(pixel, mix(VIOLET, BLUE, max(0.0, min(1.0, (x + y) / 2))), tile)
        quill = coverage(d_quill(x, y), px)
        if quill > 0:
            pixel = blend(pixel, (255, 255, 255), quill * tile)
    return pixel


def to_bytes(pixel):
    r, g, b, a = pixel
    return bytes((round(r), round(g), round(b), round(a * 255)))


def render_mark(size):
    px = 1.0 / size
    out = bytearray()
    for j in range(size):
        y = (j + 0.5) * px
        for i in range(size):
            out += to_bytes(draw_mark_pixel((i + 0.5) * px, y, px))
    return out


# Stroke alphabet: units of the cap height, baseline at 0, y up. Each glyph: advance and strokes.
GLYPHS = {
    "Q": (1.12, [("ring", 0.52, 0.52, 0.5), ("seg", 0.66, 0.2, 0.98, -0.1)]),
    "u": (0.86, [("seg", 0, 0.7, 0, 0.26), ("arc", 0.28, 0.26, 0.28, 180, 360), ("seg", 0.56, 0.7, 0.56, 0)]),
    "i": (0.34, [("seg", 0, 0, 0, 0.7), ("dot", 0, 0.96)]),
    "l": (0.34, [("seg", 0, 0, 0, 1.04)]),
    "m": (1.2, [("seg", 0, 0, 0, 0.7), ("arc", 0.23, 0.47, 0.23, 0, 180), ("seg", 0.46, 0.47, 0.46, 0),
                ("arc", 0.69, 0.47, 0.23, 0, 180), ("seg", 0.92, 0.47, 0.92, 0)]),
    "o": (0.9, [("ring", 0.35, 0.35, 0.35)]),
    "r": (0.62, [("seg", 0, 0, 0, 0.7), ("arc", 0.32, 0.38, 0.32, 60, 180)]),
}


def text_primitives(text, x0, baseline, cap, stroke):
    prims = []
    x = x0
    for ch in text:
        advance, strokes = GLYPHS[ch]
        for s in strokes:
            kind = s[0]
            if kind == "seg":
                _, ax, ay, bx, by = s
                prims.append(("seg", x + ax * cap, baseline - ay * cap, x + bx * cap, baseline - by * cap))
            elif kind == "ring":
                _, cx, cy, r = s
                prims.append(("ring", x + cx * cap, baseline - cy * cap, r * cap))
            elif kind == "arc":
                _, cx, cy, r, a0, a1 = s
                prims.append(("arc", x + cx * cap, baseline - cy * cap, r * cap, a0, a1))
            elif kind == "dot":
                _, cx, cy = s
                prims.append(("dot", x + cx * cap, baseline - cy * cap, stroke * 0.75))
        x += advance * cap + stroke * 0.7
    return prims, x


def d_prim(p, x, y, half):
    kind = p[0]
    if kind == "seg":
        return d_segment(x, y, p[1], p[2], p[3], p[4]) - half
    if kind == "ring":
        return abs(math.hypot(x - p[1], y - p[2]) - p[3]) - half
    if kind == "arc":
        return d_arc(x, y, p[1], p[2], p[3], p[4], p[5]) - half
    return math.hypot(x - p[1], y - p[2]) - p[3]


def prim_box(p, pad):
    kind = p[0]
    if kind == "seg":
        return (min(p[1], p[3]) - pad, min(p[2], p[4]) - pad, max(p[1], p[3]) + pad, max(p[2], p[4]) + pad)
    r = p[3]
    return (p[1] - r - pad, p[2] - r - pad, p[1] + r + pad, p[2] + r + pad)


def render_logo(width, height):
    out = [(0.0, 0.0, 0.0, 0.0)] * (width * height)
    # The mark on the left, a square of the full height with a small margin.
    margin = round(height * 0.08)
    mark = height - 2 * margin
    for j in range(mark):
        for i in range(mark):
            out[(margin + j) * width + margin + i] = draw_mark_pixel((i + 0.5) / mark, (j + 0.5) / mark, 1.0 / mark)
    cap = height * 0.46
    stroke = height * 0.08
    prims, _ = text_primitives("Quillmoor", margin + mark + height * 0.22, height * 0.73, cap, stroke)
    half = stroke / 2
    text = [0.0] * (width * height)
    for p in prims:
        x0, y0, x1, y1 = prim_box(p, half + 2)
        for j in range(max(0, int(y0)), min(height, int(y1) + 1)):
            for i in range(max(0, int(x0)), min(width, int(x1) + 1)):
                c = coverage(d_prim(p, i + 0.5, j + 0.5, half), 1.0)
                k = j * width + i
                # Strokes overlap where they join: keep the strongest coverage, not the sum.
                text[k] = max(text[k], c)
    data = bytearray()
    for k, pixel in enumerate(out):
        data += to_bytes(blend(pixel, LIGHT, text[k]) if text[k] > 0 else pixel)
    return data


def write_ico(path, pngs):
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries = b""
    blobs = b""
    for size, data in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    with open(path, "wb") as f:
        f.write(header + entries + blobs)


def main():
    brand = os.path.join(ROOT, "frontend", "public", "brand")
    icons = os.path.join(ROOT, "icons")
    write_png(os.path.join(brand, "icon.png"), 1254, 1254, render_mark(1254))
    write_png(os.path.join(brand, "wendlow-symbol.png"), 100, 100, render_mark(100))
    write_png(os.path.join(brand, "wendlow-logo-dark.png"), 1710, 336, render_logo(1710, 336))
    ico = []
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)):
        png = write_png(os.path.join(icons, name), size, size, render_mark(size))
        if size in (32, 256):
            ico.append((size, png))
    ico.insert(0, (16, encode_png(16, 16, render_mark(16))))
    write_ico(os.path.join(icons, "icon.ico"), ico)


if __name__ == "__main__":
    main()
