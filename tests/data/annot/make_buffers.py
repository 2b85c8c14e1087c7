#!/usr/bin/python3
"""Writes marks32.bin and marks16.bin: imaging annotation data (the value of
TIFF tag 32932) in the 32-bit and the 16-bit layout.

Written by hand from the layout (header 0 and the integer size, then blocks
of type, size and content; marks as 164-byte attribute records followed by
their named blocks), not by the library. The values are those the tests
expect; marks16.bin holds one rectangle of the 16-bit layout, whose record
the library does not know, so it must give no objects.
Run: /usr/bin/python3 tests/data/annot/make_buffers.py tests/data/annot
"""

import struct
import sys


def i32(*vs):
    return b"".join(struct.pack("<i", v) for v in vs)


def attrib(kind, bounds, color1=(0, 0, 0), color2=(0, 0, 0), highlight=0, line=0,
           height=0, weight=400, italic=0, face=b""):
    """The 164-byte record; colours as (red, green, blue), stored blue first."""
    r = i32(kind) + i32(*bounds)
    r += bytes([color1[2], color1[1], color1[0], 0]) + bytes([color2[2], color2[1], color2[0], 0])
    r += i32(highlight, 0, line, 0, 0)
    r += i32(height, 0, 0, 0, weight) + bytes([italic, 0, 0, 0, 0, 0, 0, 0])
    r += face.ljust(32, b"\0")
    r += i32(0, 0, -1, 1046591) + i32(*([0] * 10))
    assert len(r) == 164
    return i32(5, 164) + r


def named(block, name, data, wide=True):
    head = name.ljust(8, b"\0") + i32(len(data)) + (b"" if wide else i32(0))
    return i32(block, 12 if wide else 16) + head + data


def text_block(scale, text):
    t = text.encode("utf-8") + b"\0"
    return named(6, b"OiAnText", i32(0, 1000, scale, len(t)) + t)


def dib_2x2():
    # 24-bit, bottom-up rows padded to 4 bytes: bottom row blue, white;
    # top row red, green.
    header = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 16, 7874, 7874, 0, 0)
    rows = bytes([255, 0, 0, 255, 255, 255, 0, 0]) + bytes([0, 0, 255, 0, 255, 0, 0, 0])
    return header + rows


def marks32():
    b = i32(0, 1)
    b += named(2, b"OiGroup", b"0\0") + named(2, b"OiIndex", b"1\0")
    # 1: hollow red rectangle, line size 3.
    b += attrib(5, (10, 20, 110, 70), color1=(255, 0, 0), line=3)
    b += named(6, b"OiGroup", b"0\0") + named(6, b"OiIndex", b"0\0")
    # A block of an unknown type, passed over by its size.
    b += i32(99, 6) + b"abcdef"
    # 2: highlighted green straight line of width 2 from (5, 5) to (45, 25).
    b += attrib(3, (5, 5, 45, 25), color1=(0, 255, 0), highlight=1, line=2)
    b += named(6, b"OiAnoDat", i32(2, 2, 0, 0, 40, 20))
    # 3: blue freehand line of 5 points.
    b += attrib(4, (50, 10, 90, 50), color1=(0, 0, 255), line=1)
    b += named(6, b"OiAnoDat", i32(5, 5, 0, 0, 10, 40, 20, 0, 30, 40, 40, 20))
    # 4: filled yellow rectangle.
    b += attrib(6, (0, 60, 20, 80), color1=(255, 255, 0))
    # 5: typed text at creation scale 0 (read as 7500), two lines, bold.
    b += attrib(7, (120, 10, 220, 60), color1=(0, 0, 128), height=-40, weight=700, face=b"Arial")
    b += text_block(0, "Hello\r\nwörld")
    # 6: a note at creation scale 1000: black text on yellow, italic.
    b += attrib(10, (120, 70, 220, 100), color1=(255, 255, 0), color2=(0, 0, 0), height=-40,
                italic=1, face=b"Courier New")
    b += text_block(1000, "Note")
    # 7: an embedded 2 x 2 image with its placement record.
    b += attrib(1, (230, 10, 250, 30))
    b += named(6, b"OiAnoDat", i32(1, 1000, 96, 96, 96, 96, 0, 0) + bytes(24))
    b += named(6, b"OiDIB", dib_2x2())
    # 8, 9, 10: an image reference, a form and an OCR region: kept, not drawn.
    b += attrib(2, (0, 0, 5, 5)) + named(6, b"OiFilNam", b"a.tif\0")
    b += attrib(11, (0, 0, 6, 6))
    b += attrib(12, (0, 0, 7, 7)) + named(6, b"OiAnoDat", i32(1, 1000, 96, 96, 96, 96, 0, 0) + bytes(24))
    return b


def marks16():
    b = i32(0, 0)
    b += named(2, b"OiGroup", b"0\0", wide=False)
    b += attrib(5, (10, 20, 110, 70), color1=(255, 0, 0), line=3)
    b += named(6, b"OiGroup", b"0\0", wide=False) + named(6, b"OiIndex", b"0\0", wide=False)
    return b


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(f"{out}/marks32.bin", "wb") as f:
        f.write(marks32())
    with open(f"{out}/marks16.bin", "wb") as f:
        f.write(marks16())
