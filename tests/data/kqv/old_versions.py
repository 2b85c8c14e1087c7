#!/usr/bin/python3
"""Writes KQV streams of older versions from the format's field table.

usage: old_versions.py OUTDIR BMPFILE

Writes OUTDIR/v<hex of the version character>.kqv for the versions
"1", "7", "<", "=", "T" and "U". Each holds a shared picture table of one
3 x 2 picture (BMPFILE, made by ImageMagick, for "1"; a PNG written here
from then on, with the separate alpha block in "7" to "<") and four
records: a picture object, a line label with the 8-bit text "Caf\\xe9"
(UTF-16 in "U"), a text object and an angle.
"""
import struct
import sys
import zlib

PIXELS = [(0x10, 0x20, 0x30), (0x40, 0x50, 0x60), (0x70, 0x80, 0x90),
          (0xA0, 0xB0, 0xC0), (0xD0, 0xE0, 0xF0), (0x01, 0x02, 0x03)]  # RGB, rows top-down
ALPHA = [200, 150, 100, 50, 25, 0]
W, H = 3, 2


def png(alpha):
    raw = b''
    for y in range(H):
        raw += b'\0'
        for x in range(W):
            raw += bytes(PIXELS[y * W + x])
            if alpha:
                raw += bytes([ALPHA[y * W + x]])

    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    ihdr = struct.pack('>IIBBBBB', W, H, 8, 6 if alpha else 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(raw)) +
            chunk(b'IEND', b''))


def has(v, c):
    return ord(v) >= ord(c)


class Rec:
    def __init__(self, v):
        self.v = v
        self.b = b''

    def i32(self, x):
        self.b += struct.pack('<i', x)

    def u8(self, x):
        self.b += bytes([x])

    def f64(self, x):
        self.b += struct.pack('<d', x)

    def text(self, s):
        if has(self.v, 'U'):
            self.i32(len(s))
            self.b += s.encode('utf-16-le')
        else:
            e = s.encode('cp1252')
            self.i32(len(e))
            self.b += e

    def font(self, height, face):
        self.u8(1)
        self.b += struct.pack('<5i8B', height, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 4, 0)
        if has(self.v, 'U'):
            self.b += face.encode('utf-16-le').ljust(64, b'\0')
        else:
            self.b += face.encode('cp1252').ljust(32, b'\0')


def common(r, handle, rect, kind):
    v = r.v
    if has(v, '<'):
        r.i32(handle)
    for c in rect:
        r.i32(c)
    r.u8(kind)
    if has(v, 'M'):
        r.u8(0)
    if has(v, 'R'):
        r.u8(0)
    if has(v, 'S'):
        r.i32(0)
    if has(v, '='):
        r.u8(1); r.f64(5.5); r.i32(4); r.i32(6)
    if has(v, 'O'):
        r.i32(80); r.u8(1); r.u8(2); r.u8(3)
    r.i32(4); r.b += b'name'
    r.i32(7)              # ID
    r.i32(0x0000FF)       # pen colour
    r.u8(0); r.i32(3)     # pen style, width
    r.i32(0x00FF00); r.u8(0)  # brush
    r.u8(0x0F)            # style: selectable, moveable, sizeable, visible
    if has(v, '='):
        r.i32(128)
    if has(v, '@'):
        r.u8(0)
    if has(v, 'Q'):
        r.u8(3)
    if has(v, 'I'):
        r.i32(0)


def tail(r):
    if has(r.v, 'J'):
        r.u8(1)


def records(v):
    out = []
    r = Rec(v)   # picture object
    common(r, 0, (1, 2, 11, 12), 5)
    r.i32(0)
    if has(v, 'B'):
        r.u8(1)
    if has(v, 'F'):
        r.text('')
    tail(r)
    out.append(r.b)
    r = Rec(v)   # line label
    common(r, 1, (0, 0, 50, 20), 11)
    r.i32(0xFFFFFF); r.u8(0); r.u8(1)
    if has(v, 'P'):
        r.u8(2)
    r.u8(2); r.u8(0); r.i32(8); r.i32(9)
    if has(v, '4'):
        r.u8(1)
    if has(v, '9'):
        r.u8(0)
    r.text('Caf\u00e9')
    r.font(-13, 'Arial')
    if has(v, '?'):
        r.i32(0)
    if has(v, 'T'):
        r.u8(1)
    tail(r)
    out.append(r.b)
    r = Rec(v)   # text
    common(r, 2, (5, 5, 60, 25), 6)
    if has(v, '4'):
        r.u8(2)
    if has(v, '9'):
        r.u8(1)
    r.text('Text')
    r.font(-20, 'DejaVu Sans')
    if has(v, '?'):
        r.i32(2); r.f64(0); r.f64(0.5); r.f64(1); r.f64(0.5); r.i32(900)
    if has(v, 'T'):
        r.u8(0)
    tail(r)
    out.append(r.b)
    r = Rec(v)   # angle
    common(r, 3, (0, 0, 30, 30), 9)
    tail(r)
    if has(v, ':'):
        for p in (1, 2, 3, 4, 5, 6):
            r.i32(p)
    if has(v, 'K'):
        r.font(-10, 'Arial')
    out.append(r.b)
    return out


def stream(v, bmp):
    head = b'KQV' + v.encode() + b'\0\0\0\0'
    head += struct.pack('<i', 2) if v == '1' else struct.pack('<d', 2.0)
    head += struct.pack('<i', 1) + struct.pack('<i', 1)
    if v in '12':
        head += bmp
    else:
        head += png(not ('7' <= v <= '<'))
        if '7' <= v <= '<':
            rowlen = (W + 3) // 4 * 4
            rows = b''
            for y in range(H - 1, -1, -1):
                rows += bytes(ALPHA[y * W:(y + 1) * W]).ljust(rowlen, b'\0')
            packed = zlib.compress(rows)
            head += struct.pack('<i', len(packed)) + packed
    recs = records(v)
    body = zlib.compress(struct.pack('<i', len(recs)) + b''.join(recs))
    data = bytearray(head + body)
    data[4:8] = struct.pack('<i', len(data))
    return bytes(data)


def main():
    out, bmpfile = sys.argv[1], sys.argv[2]
    bmp = open(bmpfile, 'rb').read()
    for v in '17<=TU':
        with open('%s/v%02X.kqv' % (out, ord(v)), 'wb') as f:
            f.write(stream(v, bmp))


main()
