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

