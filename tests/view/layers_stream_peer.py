#!/usr/bin/python3
"""An independent writer and reader of the viewer's layers stream, viewer
state and selection record, from their published layouts (struct and zlib
only), for the viewer's stream tests.

  layers_stream_peer.py write OUT VERSION STORAGE [PREFIX]
      two layers (a 4 x 3 opaque one, a 2 x 2 one with alpha), raw dumps
      stored deflated (-1) or plain (-2), after PREFIX zero bytes
  layers_stream_peer.py state OUT
      a version-1 state stream (centring byte 1) holding a 6 x 5 selection
      and a version-9 layers stream of the same two layers
  layers_stream_peer.py parse IN DIR
      prints the header and every record as key=value lines; writes each
      image's bytes (inflated for -1) to DIR/img<N>.bin
"""

import struct
import sys
import zlib

MAGIC = b"PICTRELLAYERS"


def pixel0(x, y):
    return (10 * x + y, 100 + x, 200 + y)  # r, g, b


def pixel1(x, y):
    return (50 * x, 50 * y, 7)


def alpha1(x, y):
    return 60 + x + 10 * y


def raw_dump(w, h, pix, alpha=None):
    out = b"TKQBITMAPRAW" + struct.pack("<ii", 0, 0)
    out += struct.pack("<iiBBiddiiiiBii", w, h, 5, 0, 0, 0.0, 0.0, 0, 0, 0, 0, 0, 0, 32)
    rowlen = (w * 24 + 31) // 32 * 4
    for y in range(h):
        row = b"".join(bytes((b, g, r)) for (r, g, b) in (pix(x, y) for x in range(w)))
        out += row + b"\0" * (rowlen - len(row))
    if alpha is None:
        return out + b"\0"
    out += b"\1"
    arow = (w * 8 + 31) // 32 * 4
    for y in range(h):
        row = bytes(alpha(x, y) for x in range(w))
        out += row + b"\0" * (arow - len(row))
    return out + b"\0"


LAYERS = [
    dict(visible=1, vbox=0, transp=200, opacity=0.25, posx=-3, posy=7, cropped=1, locked=1,
         magen=1, rate=3.5, style=1, source=0, op=4, rw=8, rh=6, filter=5, userf=1,
         name=b"back", ud=b"\x01\x02\x03", mask=0, selectable=0, outer=1, feather=3,
         rcx=0.25, rcy=0.75, rot=30.0, dump=raw_dump(4, 3, pixel0)),
    dict(visible=0, vbox=1, transp=90, opacity=0.5, posx=5, posy=-2, cropped=0, locked=0,
         magen=0, rate=1.5, style=0, source=1, op=0, rw=0, rh=0, filter=0, userf=0,
         name=b"top", ud=b"", mask=1, selectable=1, outer=0, feather=0,
         rcx=0.5, rcy=0.5, rot=-45.0, dump=raw_dump(2, 2, pixel1, alpha1)),
]


def record(v, L, pos):
    b = struct.pack("<BBi", L["visible"], L["vbox"], L["transp"])
    if v >= 7:
        b += struct.pack("<d", L["opacity"])
    b += struct.pack("<iiBB", L["posx"], L["posy"], L["cropped"], L["locked"])
    b += struct.pack("<BdB", L["magen"], L["rate"], L["style"])
    if v >= 3:
        b += struct.pack("<B", L["source"])
    b += struct.pack("<Bii", L["op"], L["rw"], L["rh"])
    if v >= 3:
        b += struct.pack("<BB", L["filter"], L["userf"])
        b += struct.pack("<i", len(L["name"])) + L["name"]
        b += struct.pack("<i", len(L["ud"])) + L["ud"]
        b += struct.pack("<B", L["mask"])
    if v >= 4:
        b += struct.pack("<B", L["selectable"])
    if v >= 6:
        b += struct.pack("<B", L["outer"])
    if v >= 8:
        b += struct.pack("<i", L["feather"])
    if v >= 9:
        b += struct.pack("<ddd", L["rcx"], L["rcy"], L["rot"])
    return b + struct.pack("<q", pos)


def layers_stream(version, storage, start):
    head = MAGIC + struct.pack("<iii", version, storage, len(LAYERS))
    size = len(head) + sum(len(record(version, L, 0)) for L in LAYERS)
    images, pos = [], []
    at = start + size
    for L in LAYERS:
        data = L["dump"] if storage == -2 else zlib.compress(L["dump"])
        pos.append(at)
        images.append(struct.pack("<i", len(data)) + data)
        at += len(images[-1])
    recs = b"".join(record(version, L, p) for L, p in zip(LAYERS, pos))
    return head + recs + b"".join(images)


def selection_record():
    w, h = 6, 5
    rowlen = (w + 31) // 32 * 4
    bits = bytearray(rowlen * h)
    # rows 1..3, columns 2..4 selected; stored bottom row first
    for y in range(1, 4):
        for x in range(2, 5):
            bits[(h - 1 - y) * rowlen + x // 8] |= 0x80 >> (x % 8)
    b = struct.pack("<iii", w, h, 0)
    b += struct.pack("<iiii", 0, 0, 0, 0) + struct.pack("<B", 1) + struct.pack("<ii", 0, 0)
    b += struct.pack("<i", 1) + struct.pack("<iiii", 2, 1, 4, 3) + struct.pack("<B", 0)
    return b + bytes(bits)


def state_stream():
    out = b"PICTRELVIEWSTATE" + struct.pack("<i", 1) + selection_record()
    out += struct.pack("<ddii", 150.0, 150.0, 3, 4)
    out += struct.pack("<BB", 0, 1)  # LegacyBitmap False; version 1: centred
    out += struct.pack("<BBBBBB", 2, 0, 1, 0, 0, 0)  # filter, style, grid, fit, stretch, shrink
    out += struct.pack("<HH", 0b101, 0b100)  # selection options, mouse interact
    out += struct.pack("<BBB", 1, 1, 3)
    out += struct.pack("<iiii", 640, 480, 650, 490)
    return out + layers_stream(9, -2, len(out))


def parse(data, folder):
    assert data[:13] == MAGIC
    version, storage, count = struct.unpack_from("<iii", data, 13)
    print("version=%d" % version)
    print("storage=%d" % storage)
    print("count=%d" % count)
    at = 25
    positions = []

    def take(fmt):
        nonlocal at
        v = struct.unpack_from("<" + fmt, data, at)
        at += struct.calcsize("<" + fmt)
        return v[0] if len(v) == 1 else v

    for i in range(count):
        f = {}
        f["visible"], f["vbox"], f["transp"] = take("BBi")
        f["opacity"] = take("d")
        f["posx"], f["posy"], f["cropped"], f["locked"] = take("iiBB")
        f["magen"], f["rate"], f["style"], f["source"] = take("BdBB")
        f["op"], f["rw"], f["rh"], f["filter"], f["userf"] = take("BiiBB")
        n = take("i")
        f["name"] = data[at:at + n].decode("latin-1")
        at += n
        n = take("i")
        f["ud"] = data[at:at + max(n, 0)].hex()
        at += max(n, 0)
        f["mask"], f["selectable"], f["outer"], f["feather"] = take("BBBi")
        f["rcx"], f["rcy"], f["rot"] = take("ddd")
        f["pos"] = take("q")
        positions.append(f["pos"])
        for k, v in f.items():
            print("L%d.%s=%r" % (i, k, v) if isinstance(v, float) else "L%d.%s=%s" % (i, k, v))
    for i, p in enumerate(positions):
        if storage in (-1, -2):
            (n,) = struct.unpack_from("<i", data, p)
            img = data[p + 4:p + 4 + n]
            if storage == -1:
                img = zlib.decompress(img)
        else:
            later = [q for q in positions if q > p]
            img = data[p:min(later) if later else len(data)]
        with open("%s/img%d.bin" % (folder, i), "wb") as f:
            f.write(img)


def main():
    mode = sys.argv[1]
    if mode == "write":
        prefix = int(sys.argv[5]) if len(sys.argv) > 5 else 0
        data = b"\0" * prefix + layers_stream(int(sys.argv[3]), int(sys.argv[4]), prefix)
        open(sys.argv[2], "wb").write(data)
    elif mode == "state":
        open(sys.argv[2], "wb").write(state_stream())
    elif mode == "parse":
        parse(open(sys.argv[2], "rb").read(), sys.argv[3])


main()
