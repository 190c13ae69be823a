#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets: small valid DDS files of every kind.

    fuzz/make_corpus.py            rewrites fuzz/corpus/{header,load,job}/ (files named regress-* are kept)

load/ and job/ get whole files: all 49 legacy layouts, every block format through the DX10 header (opaque, so that
the job runs to the save, and a few with real alpha), uncompressed and planar DX10 formats, cube maps, cube arrays,
2-D and 1-D arrays, volumes, palettes and edge sizes. header/ gets the first 148 bytes of each. The output is the
same on every run (a fixed random seed), so a change to this script shows in git as a change of seeds.
"""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

DDSD = 0x1007  # caps, height, width, pixel format
DDSD_MIPMAPCOUNT = 0x20000
DDSD_DEPTH = 0x800000
FOURCC, RGB, ALPHAPIXELS, ALPHA, LUMINANCE, PAL8, BUMPDUDV = 0x4, 0x40, 0x1, 0x2, 0x20000, 0x20, 0x80000
CUBE_ALL = 0xFE00

rng = random.Random(20261222)


def rand_bytes(n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def fourcc(s):
    return struct.unpack("<I", s.encode("ascii"))[0] if isinstance(s, str) else s


def front(width, height, mips=1, depth=0, flags=DDSD, pf_flags=FOURCC, four_cc=0, bits=0, masks=(0, 0, 0, 0),
          caps2=0, dx10=None):
    """The 128-byte front, plus the 20-byte extension when dx10 = (format, dimension, misc, array_size, misc2)."""
    if mips > 1:
        flags |= DDSD_MIPMAPCOUNT
    if dx10 is not None:
        pf_flags, four_cc = FOURCC, fourcc("DX10")
    b = bytearray(128)
    struct.pack_into("<4sIIIIIII", b, 0, b"DDS ", 124, flags, height, width, 0, depth, mips)
    struct.pack_into("<IIIIIIII", b, 76, 32, pf_flags, fourcc(four_cc), bits, *masks)
    struct.pack_into("<II", b, 108, 0x1000 | (0x401008 if mips > 1 else 0), caps2)
    if dx10 is not None:
        b += struct.pack("<IIIII", *dx10)
    return bytes(b)


# --- storage sizes (the library's pitch rules, for the formats used here) ---

BLOCK8 = set(range(70, 73)) | set(range(79, 82))
BLOCK16 = set(range(73, 79)) | set(range(82, 85)) | set(range(94, 100))
BPP = {2: 128, 10: 64, 11: 64, 13: 64, 16: 64, 24: 32, 28: 32, 29: 32, 31: 32, 34: 32, 35: 32, 37: 32, 41: 32,
       49: 16, 51: 16, 54: 16, 56: 16, 61: 8, 65: 8, 66: 1, 67: 32, 85: 16, 86: 16, 87: 32, 88: 32, 91: 32,
       115: 16, 116: 32, 117: 32, 189: 32, 190: 8}


def level_size(fmt, w, h, stored_bpp=None):
    bw, bh = max(1, (w + 3) // 4), max(1, (h + 3) // 4)
    if fmt in BLOCK8:
        return bw * bh * 8
    if fmt in BLOCK16:
        return bw * bh * 16
    if stored_bpp is not None:
        return (w * stored_bpp + 7) // 8 * h
    if fmt in (68, 69, 107):
        return (w + 1) // 2 * 4 * h
    if fmt in (108, 109):
        return (w + 1) // 2 * 8 * h
    if fmt in (103, 106):
        return ((w + 1) & ~1) * (h + (h + 1) // 2)
    if fmt in (104, 105, 118, 119, 120):
        return (w + 1) // 2 * 4 * (h + (h + 1) // 2)
    if fmt == 110:
        return ((w + 3) & ~3) * h * 2
    if fmt == 130:
        return ((w + 1) & ~1) * h * 2
    if fmt == 131:
        return w * (h + ((h + 1) & ~1))
    if fmt == 132:
        return w * (h + (h // 2) * 4)
    return (w * BPP[fmt] + 7) // 8 * h


def chain(w, h, mips, depth=1, array=1, volume=False):
    """(width, height) of every stored surface in storage order."""
    out = []
    if volume:
        d = depth
        for _ in range(mips):
            out += [(w, h)] * d
            w, h, d = max(1, w // 2), max(1, h // 2), max(1, d // 2)
        return out
    for _ in range(array):
        cw, ch = w, h
        for _ in range(mips):
            out.append((cw, ch))
            cw, ch = max(1, cw // 2), max(1, ch // 2)
    return out


# --- blocks ---

def bc1_colour(opaque=True):
    c0, c1 = rng.getrandbits(16), rng.getrandbits(16)
    if opaque and c0 <= c1:
        c0, c1 = max(c0, c1) | 1, min(c0, c1) & ~1  # c0 > c1: four colours, no transparent index
    if not opaque and c0 > c1:
        c0, c1 = c1, c0
    return struct.pack("<HHI", c0, c1, rng.getrandbits(32) | (0 if opaque else 3))


def bc3_alpha(opaque=True):
    if opaque:  # both endpoints 255 and codes 0 or 1 only: every alpha is 255
        codes = sum(rng.getrandbits(1) << (3 * i) for i in range(16))
        return bytes([255, 255]) + codes.to_bytes(6, "little")
    return rand_bytes(8)


def bc7_opaque():
    if rng.getrandbits(1):
        # Mode 6 with both alpha endpoints 127 and both p-bits 1: alpha 255 everywhere.
        v = 1 << 6
        pos = 7
        for _ in range(6):
            v |= rng.getrandbits(7) << pos
            pos += 7
        v |= 127 << pos | 127 << (pos + 7)
        pos += 14
        v |= 3 << pos
        pos += 2
        v |= rng.getrandbits(63) << pos
        return v.to_bytes(16, "little")
    # Modes 0 to 3 carry no alpha at all.
    mode = rng.randrange(4)
    b = bytearray(rand_bytes(16))
    b[0] = (b[0] & ~((2 << mode) - 1) & 0xFF) | (1 << mode)
    return bytes(b)


def block(fmt, opaque=True):
    t = {70: 71, 73: 74, 76: 77, 79: 80, 82: 83, 94: 95, 97: 98}.get(fmt, fmt)
    if t in (71, 72):
        return bc1_colour(opaque)
    if t in (74, 75):
        return (b"\xff" * 8 if opaque else rand_bytes(8)) + bc1_colour(True)
    if t in (77, 78):
        return bc3_alpha(opaque) + bc1_colour(True)
    if t in (98, 99):
        return bc7_opaque() if opaque else rand_bytes(16)
    return rand_bytes(8 if t in BLOCK8 else 16)  # BC4, BC5, BC6H: any bits are a block, none has alpha


def pixels(fmt, surfaces, opaque=True, stored_bpp=None):
    out = bytearray()
    for w, h in surfaces:
        if fmt in BLOCK8 or fmt in BLOCK16:
            for _ in range(max(1, (w + 3) // 4) * max(1, (h + 3) // 4)):
                out += block(fmt, opaque)
        else:
            out += rand_bytes(level_size(fmt, w, h, stored_bpp))
    return bytes(out)


# --- the files ---

def dx10_file(fmt, w, h, mips=1, dimension=3, misc=0, array=1, depth=1, misc2=0, opaque=True):
    flags = DDSD | (DDSD_DEPTH if dimension == 4 else 0)
    head = front(w, h, mips, depth=depth if dimension == 4 else 0, flags=flags,
                 dx10=(fmt, dimension, misc, array, misc2))
    faces = array * (6 if misc & 4 else 1)
    return head + pixels(fmt, chain(w, 1 if dimension == 2 else h, mips, depth, faces, dimension == 4), opaque)


# The legacy table: (flags, fourcc or number, bits, masks, PixelFormat, stored bits per pixel when widened).
LEGACY = [
    (FOURCC, "DXT1", 0, None, 71, None), (FOURCC, "DXT3", 0, None, 74, None), (FOURCC, "DXT5", 0, None, 77, None),
    (FOURCC, "DXT2", 0, None, 74, None), (FOURCC, "DXT4", 0, None, 77, None), (FOURCC, "BC4U", 0, None, 80, None),
    (FOURCC, "BC4S", 0, None, 81, None), (FOURCC, "BC5U", 0, None, 83, None), (FOURCC, "BC5S", 0, None, 84, None),
    (FOURCC, "ATI1", 0, None, 80, None), (FOURCC, "ATI2", 0, None, 83, None), (FOURCC, "RGBG", 0, None, 68, None),
    (FOURCC, "GRGB", 0, None, 69, None),
    (RGB | ALPHAPIXELS, 0, 32, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 87, None),
    (RGB, 0, 32, (0xFF0000, 0xFF00, 0xFF, 0), 88, None),
    (RGB | ALPHAPIXELS, 0, 32, (0xFF, 0xFF00, 0xFF0000, 0xFF000000), 28, None),
    (RGB, 0, 32, (0xFF, 0xFF00, 0xFF0000, 0), 28, None),
    (RGB, 0, 32, (0xFFFF, 0xFFFF0000, 0, 0), 35, None),
    (RGB, 0, 32, (0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000), 24, None),
    (RGB, 0, 32, (0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), 24, None),
    (RGB, 0, 24, (0xFF0000, 0xFF00, 0xFF, 0), 28, 24),
    (RGB, 0, 16, (0xF800, 0x7E0, 0x1F, 0), 85, None),
    (RGB | ALPHAPIXELS, 0, 16, (0x7C00, 0x3E0, 0x1F, 0x8000), 86, None),
    (RGB, 0, 16, (0x7C00, 0x3E0, 0x1F, 0), 86, None),
    (RGB, 0, 16, (0xE0, 0x1C, 0x3, 0xFF00), 28, 16),
    (RGB, 0, 8, (0xE0, 0x1C, 0x3, 0), 85, 8),
    (LUMINANCE, 0, 8, (0xFF, 0, 0, 0), 61, None),
    (LUMINANCE, 0, 16, (0xFFFF, 0, 0, 0), 56, None),
    (LUMINANCE | ALPHAPIXELS, 0, 16, (0xFF, 0, 0, 0xFF00), 49, None),
    (ALPHA, 0, 8, (0, 0, 0, 0xFF), 65, None),
    (FOURCC, 36, 0, None, 11, None), (FOURCC, 110, 0, None, 13, None), (FOURCC, 111, 0, None, 54, None),
    (FOURCC, 112, 0, None, 34, None), (FOURCC, 113, 0, None, 10, None), (FOURCC, 114, 0, None, 41, None),
    (FOURCC, 115, 0, None, 16, None), (FOURCC, 116, 0, None, 2, None),
    (RGB, 0, 32, (0xFFFFFFFF, 0, 0, 0), 41, None),
    (PAL8, 0, 16, None, 28, 16),
    (PAL8, 0, 8, None, 28, 8),
    (RGB | ALPHAPIXELS, 0, 16, (0xF00, 0xF0, 0xF, 0xF000), 115, None),
    (RGB, 0, 16, (0xF00, 0xF0, 0xF, 0), 115, None),
    (LUMINANCE, 0, 8, (0xF, 0, 0, 0xF0), 115, 8),
    (FOURCC, "YUY2", 0, None, 107, None), (FOURCC, "UYVY", 0, None, 107, None),
    (BUMPDUDV, 0, 16, (0xFF, 0xFF00, 0, 0), 51, None),
    (BUMPDUDV, 0, 32, (0xFF, 0xFF00, 0xFF0000, 0xFF000000), 31, None),
    (BUMPDUDV, 0, 32, (0xFFFF, 0xFFFF0000, 0, 0), 37, None),
]
assert len(LEGACY) == 49


def legacy_file(row, w=8, h=4, mips=2, caps2=0, depth=0):
    pf_flags, code, bits, masks, fmt, stored = LEGACY[row]
    flags = DDSD | (DDSD_DEPTH if depth else 0)
    head = front(w, h, mips, depth=depth, flags=flags, pf_flags=pf_flags, four_cc=code, bits=bits,
                 masks=masks or (0, 0, 0, 0), caps2=caps2)
    palette = rand_bytes(1024) if pf_flags == PAL8 else b""
    surfaces = chain(w, h, mips, depth or 1, 6 if caps2 == CUBE_ALL else 1, depth > 0)
    return head + palette + pixels(fmt, surfaces, stored_bpp=stored)


def seeds():
    out = {}
    for row in range(49):
        out["legacy-row%02d-format%d.dds" % (row, LEGACY[row][4])] = legacy_file(row)
    out["legacy-rgb888-3x2.dds"] = legacy_file(20, 3, 2, 1)
    out["legacy-p8-full-chain.dds"] = legacy_file(40, 8, 8, 4)
    out["legacy-cube-dxt1.dds"] = legacy_file(0, 4, 4, 2, caps2=CUBE_ALL)
    out["legacy-cube-a8r8g8b8.dds"] = legacy_file(13, 2, 2, 1, caps2=CUBE_ALL)
    out["legacy-volume-dxt5.dds"] = legacy_file(2, 4, 4, 3, depth=4)
    out["legacy-volume-rgb888.dds"] = legacy_file(20, 2, 2, 2, depth=2)

    for fmt in sorted(BLOCK8 | BLOCK16):
        out["dx10-format%d-8x8-mips.dds" % fmt] = dx10_file(fmt, 8, 8, 4)
    for fmt in (71, 74, 77, 98):
        out["dx10-format%d-alpha.dds" % fmt] = dx10_file(fmt, 8, 8, 1, opaque=False)
    for fmt in (2, 10, 24, 28, 29, 61, 65, 66, 67, 68, 85, 86, 87, 88, 91, 103, 104, 107, 108, 110, 115, 116, 117,
                118, 130, 131, 132, 189, 190):
        out["dx10-format%d-6x4.dds" % fmt] = dx10_file(fmt, 6, 4, 2)

    out["dx10-cube-array-bc7.dds"] = dx10_file(98, 4, 4, 1, misc=4, array=2)
    out["dx10-cube-bc1-mips.dds"] = dx10_file(71, 8, 8, 2, misc=4, array=1)
    out["dx10-array3-bc3.dds"] = dx10_file(77, 8, 4, 2, array=3)
    out["dx10-1d-array2-bc1.dds"] = dx10_file(71, 16, 1, 3, dimension=2, array=2)
    out["dx10-1d-bc1.dds"] = dx10_file(71, 16, 1, 3, dimension=2)
    out["dx10-1d-rgba8.dds"] = dx10_file(28, 16, 1, 2, dimension=2)
    out["dx10-volume-bc7.dds"] = dx10_file(98, 8, 8, 2, dimension=4, depth=2)
    out["dx10-volume-bc4-odd.dds"] = dx10_file(80, 5, 3, 3, dimension=4, depth=3)
    out["dx10-bc1-5x3.dds"] = dx10_file(71, 5, 3, 1)
    out["dx10-bc2-1x1.dds"] = dx10_file(74, 1, 1, 1)
    out["dx10-bc3-7x9-full-chain.dds"] = dx10_file(77, 7, 9, 4)
    out["dx10-bc6h-sf16-6x6.dds"] = dx10_file(96, 6, 6, 2)
    out["dx10-bc3-premultiplied.dds"] = dx10_file(77, 4, 4, 1, misc2=2)
    return out


def main():
    files = seeds()
    for target in ("header", "load", "job"):
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if not name.startswith("regress-"):
                os.remove(os.path.join(folder, name))
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data[:148] if target == "header" else data)
    largest = max(len(d) for d in files.values())
    print("%d seeds, the largest %d bytes" % (len(files), largest))


if __name__ == "__main__":
    sys.exit(main())
