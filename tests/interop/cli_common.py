"""Shared helpers of the reconvert tool's tests: running the real binary, making DDS files with peer tools and by
hand, reading DDS headers, and fingerprinting folder trees."""

import hashlib
import json
import os
import struct
import subprocess

BIN = os.environ.get("CONVERTER_BIN", ".")
RECONVERT = os.path.join(BIN, "reconvert")
COMPARE = os.path.join(BIN, "cli_compare_dds")
CONVERT = "/usr/bin/convert"  # ImageMagick; the first `convert` on PATH may be another one
NVCOMPRESS = "/usr/bin/nvcompress"
PHOTOS = "/usr/share/backgrounds/mate/nature"

# Fields of a JSON report that depend on timing or on the number of threads.
TIMING_FIELDS = ("seconds", "files_per_second", "bytes_per_second")


def run(args, cwd=None, timeout=300, **kwargs):
    """Runs reconvert with `args`; output is decoded as UTF-8 with undecodable bytes kept as surrogates."""
    return subprocess.run([RECONVERT] + list(args), cwd=cwd, capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, **kwargs)


def text(output):
    return output.decode("utf-8", "surrogateescape")


def photo(name, width, height, out_png):
    """A photograph from the mate-backgrounds package, resized (not keeping the aspect) to width x height."""
    subprocess.run([CONVERT, os.path.join(PHOTOS, name), "-resize", f"{width}x{height}!", out_png], check=True)


def nvcompress(mode, png, out, mips=True):
    args = [NVCOMPRESS, "-" + mode] + ([] if mips else ["-nomips"]) + [png, out]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def imagemagick_dds(png, out, compression, mipmaps=None, extra=()):
    args = [CONVERT, png] + list(extra) + ["-define", f"dds:compression={compression}"]
    if mipmaps is not None:
        args += ["-define", f"dds:mipmaps={mipmaps}"]
    subprocess.run(args + [out], check=True)


WEIGHTS = (0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64)


def mode6_block(pixels):
    """An opaque BC7 mode-6 block for sixteen (r, g, b) pixels: the box corners as odd 8-bit endpoints (low bit 1,
    so alpha 127 with it is 255) and each pixel's nearest weight."""
    lo = [min(p[c] for p in pixels) for c in range(3)]
    hi = [max(p[c] for p in pixels) for c in range(3)]
    e = [[min(127, v // 2) for v in lo], [min(127, v // 2) for v in hi]]
    full = [[2 * v + 1 for v in e[0]], [2 * v + 1 for v in e[1]]]
    index = []
    for p in pixels:
        best = min(range(16), key=lambda k: sum(
            (((full[0][c] * (64 - WEIGHTS[k]) + full[1][c] * WEIGHTS[k] + 32) >> 6) - p[c]) ** 2 for c in range(3)))
        index.append(best)
    if index[0] >= 8:  # pixel 0's index has an implicit top bit of 0
        e.reverse()
        index = [15 - k for k in index]
    bits, at = 0, 0

    def put(value, n):
        nonlocal bits, at
        bits |= (value & ((1 << n) - 1)) << at
        at += n

    put(1 << 6, 7)
    for c in range(3):
        put(e[0][c], 7)
        put(e[1][c], 7)
    put(127, 7)
    put(127, 7)
    put(1, 1)
    put(1, 1)
    for i, k in enumerate(index):
        put(k, 3 if i == 0 else 4)
    return bits.to_bytes(16, "little")


def bc7_photo(path, size, dxgi, mips=False, name="Garden.jpg"):
    """An opaque BC7 texture of a photograph, size x size (a multiple of 4), with its whole mip chain if asked (each
    level the photograph resized again; levels below 4 pixels are padded blocks)."""
    blocks, levels, side = [], 0, size
    while side >= 1 and (levels == 0 or mips):
        raw = subprocess.run([CONVERT, os.path.join(PHOTOS, name), "-resize", f"{side}x{side}!", "-depth", "8",
                              "rgb:-"], check=True, capture_output=True).stdout
        for by in range(max(1, side // 4)):
            for bx in range(max(1, side // 4)):
                px = []
                for i in range(16):
                    x, y = min(bx * 4 + i % 4, side - 1), min(by * 4 + i // 4, side - 1)
                    at = (y * side + x) * 3
                    px.append(tuple(raw[at:at + 3]))
                blocks.append(mode6_block(px))
        levels += 1
        side //= 2
    with open(path, "wb") as f:
        f.write(dds_bytes(size, size, levels, None, b"".join(blocks), dxgi=dxgi))


def header(path):
    """Width, height, mip count, FourCC and (for DX10 files) the DXGI format of a DDS file."""
    with open(path, "rb") as f:
        data = f.read(148)
    assert data[:4] == b"DDS ", path
    height, width = struct.unpack_from("<II", data, 12)
    mips = struct.unpack_from("<I", data, 28)[0]
    fourcc = data[84:88]
    dxgi = struct.unpack_from("<I", data, 128)[0] if fourcc == b"DX10" else None
    return {"width": width, "height": height, "mips": max(mips, 1), "fourcc": fourcc, "dxgi": dxgi}


def dds_bytes(width, height, mips, fourcc, data, dxgi=None):
    """A DDS file around block data: legacy header with a FourCC, or the DX10 extension with a DXGI format."""
    block = 8 if fourcc == b"DXT1" or dxgi in (70, 71, 72, 79, 80, 81) else 16
    linear = max(1, (width + 3) // 4) * max(1, (height + 3) // 4) * block
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000 | (0x20000 if mips > 1 else 0)
    caps = 0x401008 if mips > 1 else 0x1000
    pf = struct.pack("<II4s5I", 32, 0x4, b"DX10" if dxgi is not None else fourcc, 0, 0, 0, 0, 0)
    head = struct.pack("<7I44s", 124, flags, height, width, linear, 0, mips, bytes(44)) + pf
    head += struct.pack("<5I", caps, 0, 0, 0, 0)
    out = b"DDS " + head
    if dxgi is not None:
        out += struct.pack("<5I", dxgi, 3, 0, 1, 0)
    return out + bytes(data)


def payload(path):
    """The block data of a DDS file (after the plain or the DX10 header)."""
    with open(path, "rb") as f:
        data = f.read()
    return data[148:] if data[84:88] == b"DX10" else data[128:]


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def fingerprint(root):
    """Every name below root with what it is: file contents hash and mode, link target, folder mode."""
    result = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if os.path.islink(path):
                result[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                result[rel] = ("dir", st.st_mode)
            elif os.path.isfile(path):
                try:
                    result[rel] = ("file", sha(path), st.st_mode)
                except PermissionError:
                    result[rel] = ("file", "unreadable", st.st_size, st.st_mode)
            else:
                result[rel] = ("other", st.st_mode)
    return result


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def without_timing(report):
    """A JSON report with the fields that depend on timing and thread count removed."""
    report = json.loads(json.dumps(report))
    report.pop("jobs", None)
    report.get("options", {}).pop("jobs", None)
    for field in TIMING_FIELDS:
        report["totals"].pop(field, None)
    return report


def compare(a, b):
    """Decodes two DDS files with the library and compares every pixel of every surface (cli_compare_dds)."""
    out = subprocess.run([COMPARE, a, b], capture_output=True, check=True, text=True).stdout.split()
    values = dict(zip(out[0::2], out[1::2]))
    return {"shape_equal": values["shape-equal"] == "1", "surfaces": int(values["surfaces"]),
            "pixels": int(values["pixels"]), "max_difference": float(values["max-difference"]),
            "differing": int(values["differing"])}

