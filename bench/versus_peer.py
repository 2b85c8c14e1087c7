"""scipy and numpy doing in process what bench_versus times of ours.

  versus_peer.py time <op> <in.ppm> first|warm <threads>
      prints the seconds of one call of op (the first call in this
      process, or the median of three after one) and the CPU seconds of
      that call (every thread of the process). Ops:
        fft       scipy.fft.fft2 of the grey picture as float32 (complex64
                  out) on <threads> workers; the grey square is made before
                  the clock starts
        fft-grey  the same of a grey PGM's samples as they are
        blur      scipy.ndimage.gaussian_filter, sigma 2 (one thread)
        rotate90  numpy.rot90 into a contiguous array (one thread)
"""

import sys
import time

import numpy as np


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    w, h = int(fields[1]), int(fields[2])
    if fields[0] == b"P5":
        return np.frombuffer(data, np.uint8, w * h, pos + 1).reshape(h, w)
    return np.frombuffer(data, np.uint8, w * h * 3, pos + 1).reshape(h, w, 3)


def grey_square(rgb):
    if rgb.ndim == 2:
        g = rgb.astype(np.float32)
    else:
        g = rgb @ np.array([0.299, 0.587, 0.114], np.float32)
    n = 1 << (max(g.shape) - 1).bit_length()
    square = np.zeros((n, n), np.float32)
    y, x = (n - g.shape[0]) // 2, (n - g.shape[1]) // 2
    square[y:y + g.shape[0], x:x + g.shape[1]] = g
    return square


def op_and_input(name, rgb, threads):
    if name in ("fft", "fft-grey"):
        import scipy.fft

        return (lambda a: scipy.fft.fft2(a, workers=threads)), grey_square(rgb)
    if name == "blur":
        from scipy import ndimage

        return (lambda a: ndimage.gaussian_filter(a, sigma=(2, 2, 0))), rgb
    if name == "rotate90":
        return (lambda a: np.ascontiguousarray(np.rot90(a))), rgb
    raise KeyError(name)


def main(argv):
    if len(argv) != 6 or argv[1] != "time":
        return 2
    op, a = op_and_input(argv[2], read_ppm(argv[3]), int(argv[5]))
    runs = 1 if argv[4] == "first" else 3
    if runs > 1:
        op(a)
    seconds = []
    for _ in range(runs):
        c = time.process_time()
        t = time.perf_counter()
        op(a)
        seconds.append((time.perf_counter() - t, time.process_time() - c))
    wall, cpu = sorted(seconds)[len(seconds) // 2]
    print(wall, cpu)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
