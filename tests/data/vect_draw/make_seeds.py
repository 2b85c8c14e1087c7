"""Seeds of the object drawing fuzz target (fuzz/vect_draw_fuzz.cpp gives
the record layout): ordinary objects inside a 48 x 32 target, objects at the
ends of the 32-bit range, and pens, letters and arrow tips of extreme sizes.

Usage: /usr/bin/python3 tests/data/vect_draw/make_seeds.py fuzz/corpus/vect_draw
"""
import os
import struct
import sys

def rec(kind, r, pen=1, font=-12, sw=10, sh=6, a1=0.0, a2=1.5, begin=0, end=2, pts=(), text=b"", closed=1, pstyle=0, bstyle=1):
    head = struct.pack('<8B', (kind-1) % 11, pstyle, bstyle, begin, end, closed, len(pts), len(text))
    body = struct.pack('<8i2d', *r, pen, font, sw, sh, a1, a2)
    tail = b''.join(struct.pack('<2i', *p) for p in pts) + bytes(c - 32 for c in text)
    assert len(head + body) == 56
    return head + body + tail
LINE, BOX, ELLIPSE, ARC, BITMAP, TEXT, RULER, POLY, ANGLE, MEMO, LABEL = range(1, 12)
ordinary = (rec(LINE, (2, 2, 40, 25), pen=2) + rec(BOX, (5, 5, 20, 15), bstyle=0) +
            rec(ELLIPSE, (10, 3, 30, 28)) + rec(ARC, (1, 1, 45, 30)) +
            rec(TEXT, (2, 10, 46, 30), text=b"Ab 1") +
            rec(POLY, (0, 0, 0, 0), pts=((3, 3), (40, 8), (20, 28), (5, 20))) +
            rec(ANGLE, (0, 0, 0, 0), pts=((5, 25), (20, 5), (40, 25))) +
            rec(LABEL, (3, 28, 44, 4), text=b"x"))
I, J = -2**31, 2**31 - 1
extreme = (rec(LINE, (I, I, J, J)) + rec(BOX, (I, 5, J, 20)) + rec(ELLIPSE, (I, I, J, J)) +
           rec(ARC, (I, I, J, J), a1=float('nan'), a2=float('inf')) +
           rec(TEXT, (J, J, I, I), text=b"far") +
           rec(POLY, (0, 0, 0, 0), pts=((I, I), (J, 3), (3, J), (I, J)), closed=0) +
           rec(RULER, (I, 10, J, 10)) + rec(MEMO, (I, I, J, J), text=b"memo"))
huge = (rec(LINE, (4, 4, 40, 20), sw=8388618, sh=8388618, begin=1, end=2) +
        rec(LINE, (4, 4, 40, 20), sw=J, sh=I, begin=2, end=1) +
        rec(BOX, (4, 4, 40, 20), pen=2000000000) + rec(ELLIPSE, (4, 4, 40, 20), pen=J) +
        rec(TEXT, (0, 0, 48, 32), font=J, text=b"W") + rec(TEXT, (0, 0, 48, 32), font=I, text=b"W") +
        rec(LABEL, (0, 0, 48, 32), font=200000, sw=J, text=b"label") +
        rec(MEMO, (0, 0, 48, 32), font=-1000000, text=b"m"))
for name, data in (("ordinary.bin", ordinary), ("extreme-coordinates.bin", extreme), ("huge-sizes.bin", huge)):
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(data)
