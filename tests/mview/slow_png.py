# Writes an RGB PNG whose rows repeat: a small file whose decode is slow
# (every row is unfiltered and copied). Usage: slow_png.py PATH WIDTH HEIGHT
import random
import struct
import sys
import zlib

path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(1)
row = b"\x04" + bytes(random.getrandbits(8) for _ in range(3 * w))
z = zlib.compressobj(6)
data = b"".join(z.compress(row) for _ in range(h)) + z.flush()


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
    f.write(chunk(b"IDAT", data))
    f.write(chunk(b"IEND", b""))
