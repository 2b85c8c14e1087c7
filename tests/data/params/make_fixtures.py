#!/usr/bin/python3
"""Writes v0.bin, v44.bin and v51.bin: parameter streams of older versions.

Each item of the stream is written only when the version has it, in the
order of the stream form; the values are those the tests expect.
Run: /usr/bin/python3 tests/data/params/make_fixtures.py tests/data/params
"""

import struct
import sys


def i32(v):
    return struct.pack("<i", v)


def u8(v):
    return struct.pack("<B", v)


def f64(v):
    return struct.pack("<d", v)


def rgb(b, g, r):
    return bytes([b, g, r])


def text8(s):
    b = s.encode("cp1252")
    return i32(len(b)) + b


def text16(s):
    b = s.encode("utf-16-le")
    return i32(len(b) // 2) + b


def lines(items):
    return i32(len(items)) + b"".join(text8(s) for s in items)


def block(b):
    return i32(len(b)) + b


def dicom_tags():
    # Version 3, one element: (0010,0010) PN "Roe ".
    value = b"Roe "
    return (u8(3) + i32(1) + struct.pack("<HHB", 0x10, 0x10, 15) + bytes(7) + i32(len(value))
            + bytes(4) + value + i32(0))


def stream(v, name, filetype, delay):
    # (since, bytes[, until]) in stream order; version 0 holds two words each
    # in the places of items 45 and 48.
    items = [
        (0, i32(v)),
        (51, text16('{"a":"b"}')),
        (43, i32(0)),
        (0, text8(name)),
        (0, i32(filetype) if v >= 2 else u8(filetype)),
        (0, i32(8) + i32(1) + i32(20) + i32(10) + i32(150) + i32(150)),
        (0, i32(2) + rgb(0, 0, 0) + rgb(255, 255, 255)),
        (25, i32(0) + i32(1)),
        (25, u8(0)),
        (38, u8(0)),
        (44, u8(1)),
        (0, u8(8) + i32(0) + u8(1) + i32(1)),
        (47, i32(0)),
        (0, i32(0) + i32(0)),
        (0, text8("") + text8("") + text8("p1")),
        (0, i32(-1) + i32(-1)),
        (4, i32(1)),
        (6, i32(1)),
        (10, i32(80)),
        (16, u8(2)),
        (26, i32(1)),
        (30, i32(1)),
        (31, i32(-1)),
        (32, u8(1)),
        (40, i32(-1)),
        (46, i32(0)),
        (51, u8(1)),
        (50, block(b"8BIM\x04\x04\x00\x00\x00\x00") + block(b"")),
        (0, text8("GIF87a")),
        (0, i32(0) + i32(0) + i32(0) + i32(0)),
        (0, u8(1) + rgb(10, 20, 30) + u8(0) + i32(0) + i32(0) + rgb(0, 0, 0) + i32(0)),
        (4, i32(1)),
        (9, lines(["c"])),
        (12, u8(2)),
        (49, u8(0)),
        (0, u8(2) + i32(90) + u8(0) + u8(0) + i32(0) + u8(0)),
        (1, u8(1)),
        (4, u8(0) + i32(0)),
        (7, i32(0) + i32(0)),
        (20, u8(0) + u8(0)),
        (39, u8(0)),
        (8, u8(1) + f64(0.07) + u8(0)),
        (0, i32(5) + u8(1) + u8(2) + u8(0)),
        (28, u8(0)),
        (1, i32(0)),
        (0, i32(77) + i32(78), 0),
        (3, rgb(255, 255, 255)),
        (11, b"".join(i32(x) for x in [64, 64] + [0] * 30) + b"".join(i32(x) for x in [8] + [0] * 15)),
        (1, i32(0) + i32(0) + i32(0)),
        (0, i32(5) + i32(6), 0),
        (3, rgb(255, 255, 255)),
        (0, u8(0) + rgb(0, 0, 0) + u8(0) + i32(7)),
        (23, lines([]) + lines([])),
        (37, dicom_tags()),
        (48, f64(0.0) + u8(0)),
        (50, u8(1) + i32(80) + f64(0.07)),
        (52, f64(0.0) + f64(1.0)),
        (27, u8(0)),
        (34, u8(1)),
        (36, u8(0)),
        (51, u8(0) + text8("Top")),
        (41, f64(0.5) + u8(0)),
        (3, i32(0) + i32(0) + u8(1) + text8("") + text8("") + f64(40000.0) + text8("")
         + rgb(0, 0, 0) + f64(1.0) + f64(2.2) + u8(0)),
        (4, i32(0) + i32(0)),  # an empty IPTC list: a zero word, the count
        (5, lines([])),
        (6, i32(0) + (f64(delay) if v >= 45 else i32(int(delay)))),
        (14, i32(595) + i32(842) + u8(1) + text8("No Title")),
        (14, i32(595) + i32(842) + u8(2)),
        (15, text8("") * 6),
        (18, i32(0)),
        (13, b""),
        (51, block(b"KQV")),
        (17, i32(0) + i32(0)),
        (33, i32(0)),
        (18, u8(0) + f64(0.6) + f64(1.0) + f64(1.0) + f64(1.0) + u8(1) + u8(0) + u8(0) + u8(0)
         + text8("") + u8(0)),
        (22, u8(0)),
        (35, text8("-q 3")),
        (21, i32(0) + (f64(delay / 2) if v >= 45 else i32(int(delay / 2)))),
        (23, u8(0) + u8(0) + i32(8) + i32(0)),
        (42, u8(0)),
    ]
    out = b""
    for since, data, *until in items:
        if v >= since and (not until or v <= until[0]):
            out += data
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    files = {
        "v0.bin": stream(0, "old.bmp", 5, 0),
        "v44.bin": stream(44, "v44.jpg", 3, 40),
        "v51.bin": stream(51, "v51.psd", 24, 12.5),
    }
    for name, data in files.items():
        with open(f"{folder}/{name}", "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
