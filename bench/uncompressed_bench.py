#!/usr/bin/env python3
"""Uncompressed textures to BC1 and BC3 on every core: a 4096 x 4096 RGBA8 photograph (and the same with a soft alpha)
through `reconvert --include-uncompressed`, beside `nvcompress -bc1 -fast` / `-bc3 -fast` on the same pixels (both
without mip levels), rounds alternating; medians of wall time, and the RGB (and alpha) PSNR of each result against
the source, decoded by Pillow. The data goes to a folder outside the repository.

    bench/uncompressed_bench.py BUILD/bin [DATA_FOLDER] [--rounds N]
"""

import io
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

from PIL import Image

SIDE = 4096
PHOTO = "/usr/share/backgrounds/mate/nature/Garden.jpg"


def dds_rgba(width, height, pixels):
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x8
    pf = struct.pack("<II4s5I", 32, 0x4, b"DX10", 0, 0, 0, 0, 0)
    head = struct.pack("<7I44s", 124, flags, height, width, width * 4, 0, 1, bytes(44)) + pf
    return b"DDS " + head + struct.pack("<5I", 0x1000, 0, 0, 0, 0) + struct.pack("<5I", 28, 3, 0, 1, 0) + pixels


def decoded(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[84:88] == b"DX10":
        data = data[:84] + (b"DXT1" if struct.unpack_from("<I", data, 128)[0] == 71 else b"DXT5") + data[88:128] + data[148:]
    with Image.open(io.BytesIO(data)) as im:
        return im.convert("RGBA").tobytes()


def psnr(a, b, channels):
    import array
    error = 0
    for c in channels:
        x, y = a[c::4], b[c::4]
        error += sum((p - q) * (p - q) for p, q in zip(x, y))
    samples = len(a) // 4 * len(channels)
    return math.inf if error == 0 else 10 * math.log10(255 * 255 * samples / error)


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 3
    if "--rounds" in sys.argv:
        args.remove(str(rounds))
    tool = os.path.join(args[0], "reconvert")
    data = args[1] if len(args) > 1 else "/tmp/bench-uncompressed"
    os.makedirs(data, exist_ok=True)
    rows = []
    for kind, nv_mode in (("opaque", "bc1"), ("soft alpha", "bc3")):
        png = os.path.join(data, f"{nv_mode}.png")
        source = os.path.join(data, f"{nv_mode}_source.dds")
        if not os.path.exists(source):
            # The soft alpha: a radial fade from opaque in the middle to clear at the corners.
            extra = [] if kind == "opaque" else ["(", "-size", f"{SIDE}x{SIDE}", "radial-gradient:white-black", ")",
                                                 "-alpha", "off", "-compose", "copy_opacity", "-composite"]
            subprocess.run(["convert", PHOTO, "-resize", f"{SIDE}x{SIDE}!"] + extra + [png], check=True)
            with Image.open(png) as im:
                pixels = im.convert("RGBA").tobytes()
            with open(source, "wb") as f:
                f.write(dds_rgba(SIDE, SIDE, pixels))
        with Image.open(png) as im:
            reference = im.convert("RGBA").tobytes()
        ours, theirs = os.path.join(data, f"{nv_mode}_ours.dds"), os.path.join(data, f"{nv_mode}_nv.dds")
        t_ours, t_nv = [], []
        for _ in range(rounds):
            shutil.copyfile(source, ours)
            # The copy is flushed first, so that neither tool's time holds the write-back of the benchmark's own file.
            with open(ours, "rb+") as f:
                os.fsync(f.fileno())
            t_ours.append(timed([tool, "-q", "--include-uncompressed", "--min-psnr", "0", ours]))
            t_nv.append(timed(["nvcompress", f"-{nv_mode}", "-fast", "-nomips", png, theirs]))
        a, b = decoded(ours), decoded(theirs)
        channels = (0, 1, 2)
        rows.append((kind, nv_mode.upper(), statistics.median(t_ours), statistics.median(t_nv), psnr(a, reference, channels),
                     psnr(b, reference, channels),
                     psnr(a, reference, (3,)) if nv_mode == "bc3" else None,
                     psnr(b, reference, (3,)) if nv_mode == "bc3" else None))
    print("| 4096 x 4096 RGBA8 | to | reconvert | nvcompress -fast | x | RGB PSNR ours / nvcompress | alpha PSNR ours / nvcompress |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for kind, mode, t, n, p, q, pa, qa in rows:
        alpha = "" if pa is None else f"{pa:.2f} / {qa:.2f} dB"
        print(f"| {kind} | {mode} | {t:.3f} s | {n:.2f} s | {t / n:.3f} | {p:.2f} / {q:.2f} dB | {alpha} |")


if __name__ == "__main__":
    main()
