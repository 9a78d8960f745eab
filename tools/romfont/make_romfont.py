#!/usr/bin/env python3
"""Builds the VGA's ROM character sets (8x16, 8x14, 8x8, code page 437 order)
from the Linux console fonts of Debian's console-setup-linux package and
writes them as machine/vga_rom_font.cpp.

Each code's Unicode value (from machine/cp437.cpp) is looked up in the
font's Unicode table; fonts later in the list fill what earlier ones lack.
Run it again only when the font choice changes; the output is committed.

usage: make_romfont.py [--fonts DIR] [--out FILE]
"""
import argparse
import gzip
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

# Per cell height: the fonts to search, in order of preference.
FONT_SETS = {
    16: ["Uni2-VGA16.psf.gz", "FullGreek-VGA16.psf.gz", "Uni1-VGA16.psf.gz"],
    14: ["Uni2-VGA14.psf.gz", "FullGreek-VGA14.psf.gz", "Uni1-VGA14.psf.gz"],
    8: ["Uni2-VGA8.psf.gz", "FullGreek-VGA8.psf.gz", "Uni1-VGA8.psf.gz"],
}

# Stand-ins for code points no font has: similar shapes that are there.
SUBSTITUTES = {
    0x2302: [0x25B3, 0x0394],  # house: an open triangle
    0x25BA: [0x25B6, 0x25B8],  # pointers: the triangles
    0x25C4: [0x25C0, 0x25C2],
    0x2310: [0x00AC],          # reversed not sign: the not sign (flipped below)
    0x20A7: [0x0050],          # peseta: a P
    0x207F: [0x006E],          # superscript n: an n
}


def read_psf(path):
    """Returns (height, glyphs, map) where map takes a code point to a glyph."""
    with gzip.open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x36\x04":
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        width_bytes = 1
        offset = 4
        glyph_bytes = height
        has_table = bool(mode & 6)
        table = data[offset + count * glyph_bytes:]
        mapping = {}
        if has_table:
            pos = 0
            for glyph in range(count):
                in_sequence = False
                while pos + 1 < len(table):
                    value = table[pos] | (table[pos + 1] << 8)
                    pos += 2
                    if value == 0xFFFF:
                        break
                    if value == 0xFFFE:
                        in_sequence = True
                    elif not in_sequence:
                        mapping.setdefault(value, glyph)
    elif data[:4] == b"\x72\xb5\x4a\x86":
        header_size = int.from_bytes(data[8:12], "little")
        flags = int.from_bytes(data[12:16], "little")
        count = int.from_bytes(data[16:20], "little")
        glyph_bytes = int.from_bytes(data[20:24], "little")
        height = int.from_bytes(data[24:28], "little")
        width = int.from_bytes(data[28:32], "little")
        width_bytes = (width + 7) // 8
        offset = header_size
        table = data[offset + count * glyph_bytes:]
        mapping = {}
        if flags & 1:
            pos = 0
            glyph = 0
            text = table
            in_sequence = False
            while pos < len(text) and glyph < count:
                b = text[pos]
                if b == 0xFF:
                    glyph += 1
                    in_sequence = False
                    pos += 1
                    continue
                if b == 0xFE:
                    in_sequence = True
                    pos += 1
                    continue
                length = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
                ch = text[pos:pos + length].decode("utf-8", "replace")
                pos += length
                if not in_sequence and len(ch) == 1:
                    mapping.setdefault(ord(ch), glyph)
    else:
        raise ValueError(f"{path}: not a PSF font")
    if width_bytes != 1:
        raise ValueError(f"{path}: glyphs wider than 8 pixels")
    glyphs = [data[offset + g * glyph_bytes: offset + (g + 1) * glyph_bytes] for g in range(count)]
    return height, glyphs, mapping


def cp437_table():
    with open(os.path.join(ROOT, "machine", "cp437.cpp")) as f:
        text = f.read()
    body = text[text.index("= {"):]
    codes = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{4,6})", body)]
    if len(codes) != 256:
        raise ValueError("machine/cp437.cpp: expected 256 code points")
    return codes


def _or_rows(rows):
    value = 0
    for b in rows:
        value |= b
    return value


def build(height, font_dir, codes, report, tall=None):
    fonts = []
    for name in FONT_SETS[height]:
        path = os.path.join(font_dir, name)
        if os.path.exists(path):
            h, glyphs, mapping = read_psf(path)
            if h == height:
                fonts.append((name, glyphs, mapping))
    if not fonts:
        raise SystemExit(f"no {height}-line console font found in {font_dir}")

    def find(cp):
        for _, glyphs, mapping in fonts:
            if cp in mapping:
                return bytes(glyphs[mapping[cp]])
        return None

    out = []
    for code, cp in enumerate(codes):
        glyph = bytes(height) if code == 0 else find(cp)
        if glyph is None:
            for alt in SUBSTITUTES.get(cp, []):
                glyph = find(alt)
                if glyph is not None:
                    if cp == 0x2310:  # mirror the not sign
                        glyph = bytes(int(f"{b:08b}"[::-1], 2) for b in glyph)
                    report.append(f"{height}-line: {code:02X}h U+{cp:04X} drawn as U+{alt:04X}")
                    break
        if glyph is None and tall is not None and height != 16:
            # Squeeze the 16-line glyph: each row takes the rows it covers, ORed,
            # so one-pixel strokes survive.
            source = tall[code * 16:(code + 1) * 16]
            glyph = bytes(
                _or_rows(source[r * 16 // height:max(r * 16 // height + 1, (r + 1) * 16 // height)])
                for r in range(height))
            report.append(f"{height}-line: {code:02X}h U+{cp:04X} squeezed from the 16-line glyph")
        if glyph is None:
            # A hollow box says "this glyph is missing" without looking like text.
            rows = [0] * height
            for r in range(1, height - 1):
                rows[r] = 0x42
            rows[1] = rows[height - 2] = 0x7E
            glyph = bytes(rows)
            report.append(f"{height}-line: {code:02X}h U+{cp:04X} missing, drawn as a box")
        out.append(glyph)
    return b"".join(out), fonts[0][0]


def emit(name, height, data, source):
    lines = [f"// {height}-line cells, from {source}.",
             f"const uint8_t {name}[256 * {height}] = {{"]
    for code in range(256):
        row = data[code * height:(code + 1) * height]
        lines.append("    " + ", ".join(f"0x{b:02X}" for b in row) + f",  // {code:02X}h")
    lines.append("};")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fonts", default="/usr/share/consolefonts")
    parser.add_argument("--out", default=os.path.join(ROOT, "machine", "vga_rom_font.cpp"))
    args = parser.parse_args()
    codes = cp437_table()
    report = []
    parts = []
    tall = None
    for height, name in ((16, "kRomFont8x16"), (14, "kRomFont8x14"), (8, "kRomFont8x8")):
        data, source = build(height, args.fonts, codes, report, tall)
        if height == 16:
            tall = data
        parts.append(emit(name, height, data, source))
    text = ("// The VGA's ROM character sets in code page 437 order, one byte a pixel row,\n"
            "// leftmost pixel in bit 7. Generated by tools/romfont/make_romfont.py from\n"
            "// the console fonts of console-setup-linux; do not edit by hand.\n"
            "#include \"machine/vga.h\"\n\nnamespace machine {\n\n" +
            "\n\n".join(parts) + "\n\n}  // namespace machine\n")
    with open(args.out, "w") as f:
        f.write(text)
    for line in report:
        print(line, file=sys.stderr)


if __name__ == "__main__":
    main()
