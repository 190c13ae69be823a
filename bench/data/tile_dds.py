#!/usr/bin/env python3
"""Makes a larger version of a block-compressed DDS texture with a full mip chain by tiling its blocks.

    tile_dds.py IN.dds OUT.dds FACTOR

Level k of the result is FACTOR x FACTOR copies of level k of the input (its last level where the input has no
more), so the result holds the same blocks, FACTOR^2 times over: the same texture at FACTOR times the width and
height, for measuring how the job's time and memory grow with the size. Legacy 128-byte headers only.
"""

import struct
import sys


def levels(width, height, count, block_bytes):
    out = []
    for k in range(count):
        w, h = max(1, width >> k), max(1, height >> k)
        out.append((w, h, (w + 3) // 4, (h + 3) // 4))
    return out


def main():
    source, target, factor = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(source, "rb") as f:
        data = f.read()
    header = bytearray(data[:128])
    height, width = struct.unpack_from("<II", header, 12)
    count = max(1, struct.unpack_from("<I", header, 28)[0])
    block_bytes = 8 if header[84:88] == b"DXT1" else 16
    src = levels(width, height, count, block_bytes)
    blocks, at = [], 128
    for w, h, across, down in src:
        size = across * down * block_bytes
        blocks.append((across, down, data[at:at + size]))
        at += size

    new_w, new_h = width * factor, height * factor
    new_count = count
    while max(new_w, new_h) >> new_count:
        new_count += 1
    struct.pack_into("<II", header, 12, new_h, new_w)
    struct.pack_into("<I", header, 28, new_count)
    struct.pack_into("<I", header, 20, ((new_w + 3) // 4) * ((new_h + 3) // 4) * block_bytes)
    with open(target, "wb") as out:
        out.write(header)
        for k, (w, h, across, down) in enumerate(levels(new_w, new_h, new_count, block_bytes)):
            s_across, s_down, s_blocks = blocks[min(k, count - 1)]
            row_bytes = s_across * block_bytes
            for by in range(down):
                row = s_blocks[(by % s_down) * row_bytes:(by % s_down + 1) * row_bytes]
                whole, part = divmod(across, s_across)
                out.write(row * whole + row[:part * block_bytes])


if __name__ == "__main__":
    main()
