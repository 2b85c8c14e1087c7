"""numpy and scipy doing what bench_versus times of ours.

  versus_peer.py fft <in.ppm> <out.ppm>
      whole process: the grey picture's centred log spectrum, as a PPM
  versus_peer.py time <op> <in.ppm> first|warm
      prints the seconds of one call of op (fft, blur, rotate90):
      the first call in this process, or the median of three after one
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
    return np.frombuffer(data, np.uint8, w * h * 3, pos + 1).reshape(h, w, 3)


def write_ppm(path, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (rgb.shape[1], rgb.shape[0]))
        f.write(np.ascontiguousarray(rgb, np.uint8).tobytes())


def grey(rgb):
    return rgb @ np.array([0.299, 0.587, 0.114], np.float32)


def spectrum(rgb):
    g = grey(rgb)
    n = 1 << (max(g.shape) - 1).bit_length()
    square = np.zeros((n, n), np.float32)
    y, x = (n - g.shape[0]) // 2, (n - g.shape[1]) // 2
    square[y:y + g.shape[0], x:x + g.shape[1]] = g
    return np.fft.fftshift(np.fft.fft2(square))


def ops():
    from scipy import ndimage

    return {
        "fft": spectrum,
        "blur": lambda a: ndimage.gaussian_filter(a, sigma=(2, 2, 0)),
        "rotate90": lambda a: np.ascontiguousarray(np.rot90(a)),
    }


def main(argv):
    if argv[1] == "fft":
        s = np.log1p(np.abs(spectrum(read_ppm(argv[2]))))
        s = (255 * s / max(s.max(), 1e-12)).astype(np.uint8)
        write_ppm(argv[3], np.repeat(s[:, :, None], 3, axis=2))
        return 0
    if argv[1] == "time":
        op = ops()[argv[2]]
        a = read_ppm(argv[3])
        runs = 1 if argv[4] == "first" else 3
        if runs > 1:
            op(a)
        seconds = []
        for _ in range(runs):
            t = time.perf_counter()
            op(a)
            seconds.append(time.perf_counter() - t)
        print(sorted(seconds)[len(seconds) // 2])
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
