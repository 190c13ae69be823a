"""BC1 files that the library saves are read back by ImageMagick, Python Pillow and nvddsinfo with the right size and
mip count, and decode to the same pixels as the file they were made from.

Each source is a BC1 file written by a peer tool; dds_info loads it and saves it again with the library's writer
(same blocks, the library's own header). Then:
  - ImageMagick and Pillow read our file with the source's size, and decode exactly the source's pixels;
  - nvddsinfo reports the source's mip count (and the cube-map bits for a cube), and the file holds exactly the
    header and the levels that mip count implies, the source's blocks after the header;
  - a file saved under a non-ASCII name is read by all of them too.
"""

import os
import re
import subprocess
import sys

from PIL import Image

BIN = os.environ.get("CONVERTER_BIN", ".")
INFO = os.path.join(BIN, "dds_info")
CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"
PHOTOS = "/usr/share/backgrounds/mate/nature"
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode()


def nvddsinfo(path):
    text = run("nvddsinfo", path)
    number = lambda label: int(re.search(label + r": (0x[0-9A-Fa-f]+|\d+)", text).group(1), 0)
    return {"width": number("Width"), "height": number("Height"), "mips": max(number("Mipmap count"), 1),
            "caps2": number("Caps 2"), "fourcc": re.search(r"FourCC: '(....)'", text).group(1)}


def bc1_levels_size(width, height, mips):
    total = 0
    for _ in range(mips):
        total += max(1, (width + 3) // 4) * max(1, (height + 3) // 4) * 8
        width, height = max(1, width // 2), max(1, height // 2)
    return total


def imagemagick_pixels(path):
    """The first image ImageMagick reads (for a cube map, the first face)."""
    if os.path.exists("decoded.png"):
        os.remove("decoded.png")
    run(CONVERT, path + "[0]", "-alpha", "off", "decoded.png")
    with Image.open("decoded.png") as im:
        return im.size, im.convert("RGB").tobytes()


def pillow_pixels(path):
    with Image.open(path) as im:
        return im.size, im.convert("RGB").tobytes()


def check(what, source, ours, faces=1):
    out = subprocess.run([INFO, source, "--save", ours], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if out.returncode != 0:
        fail("%s: dds_info could not load and save: %s" % (what, out.stdout.decode().strip()))
        return
    src, our = nvddsinfo(source), nvddsinfo(ours)
    for key in ("width", "height", "mips"):
        if our[key] != src[key]:
            fail("%s: nvddsinfo reports %s %d for our file, %d for the source" % (what, key, our[key], src[key]))
    if our["fourcc"] != "DXT1":
        fail("%s: FourCC %r" % (what, our["fourcc"]))
    if (our["caps2"] == 0xFE00) != (faces == 6):
        fail("%s: dwCaps2 0x%X" % (what, our["caps2"]))

    with open(source, "rb") as f:
        source_bytes = f.read()
    with open(ours, "rb") as f:
        our_bytes = f.read()
    expected_size = 128 + faces * bc1_levels_size(src["width"], src["height"], src["mips"])
    if len(our_bytes) != expected_size:
        fail("%s: our file has %d bytes, %d expected for %d levels"
             % (what, len(our_bytes), expected_size, src["mips"]))
    if our_bytes[128:] != source_bytes[128:expected_size]:
        fail("%s: our blocks differ from the source's" % what)

    size = (src["width"], src["height"])
    id_size = tuple(int(v) for v in run(IDENTIFY, "-format", "%w %h\n", ours).split("\n")[0].split())
    if id_size != size:
        fail("%s: identify reports %s, expected %s" % (what, id_size, size))
    for reader, decode in (("ImageMagick", imagemagick_pixels), ("Pillow", pillow_pixels)):
        our_size, our_pixels = decode(ours)
        src_size, src_pixels = decode(source)
        if our_size != size or src_size != size:
            fail("%s: %s reads %s (source %s), expected %s" % (what, reader, our_size, src_size, size))
        elif our_pixels != src_pixels:
            fail("%s: %s decodes our file differently from the source" % (what, reader))


def main():
    run(CONVERT, "-size", "64x64", "plasma:fractal", "-seed", "5", "p64.png")
    run(CONVERT, "-size", "40x24", "plasma:fractal", "-seed", "6", "p40x24.png")
    run(CONVERT, "p64.png", "-define", "dds:compression=dxt1", "im_full.dds")
    run(CONVERT, "p64.png", "-define", "dds:compression=dxt1", "-define", "dds:mipmaps=2", "im_3levels.dds")
    run("nvcompress", "-bc1", "p40x24.png", "nv_npot.dds")
    run("nvcompress", "-nomips", "-bc1", "p40x24.png", "nv_npot_nomips.dds")
    cases = [("ImageMagick DXT1, full chain", "im_full.dds", "ours_im_full.dds"),
             ("ImageMagick DXT1, 3 levels", "im_3levels.dds", "ours_im_3levels.dds"),
             ("nvcompress BC1 40x24 with mips", "nv_npot.dds", "ours_nv_npot.dds"),
             ("nvcompress BC1 40x24 without mips", "nv_npot_nomips.dds", "ours_nv_npot_nomips.dds"),
             ("non-ASCII name", "im_full.dds", "ours_t\u00e9xture_\u6f22\u5b57.dds")]
    photos = sorted(p for p in os.listdir(PHOTOS) if p.endswith(".jpg")) if os.path.isdir(PHOTOS) else []
    if photos:
        run(CONVERT, os.path.join(PHOTOS, photos[-1]), "-resize", "256x256!", "photo.png")
        run(CONVERT, "photo.png", "-define", "dds:compression=dxt1", "im_photo.dds")
        cases.append(("ImageMagick DXT1 photograph 256x256", "im_photo.dds", "ours_im_photo.dds"))
    for what, source, ours in cases:
        check(what, source, ours)

    faces = []
    for i in range(6):
        faces.append("face%d.png" % i)
        run(CONVERT, "-size", "16x16", "plasma:fractal", "-seed", str(20 + i), faces[-1])
    run("nvassemble", "-cube", *faces, "-o", "cube_rgb.dds")
    run("nvcompress", "-bc1", "cube_rgb.dds", "cube.dds")
    check("nvcompress BC1 cube map", "cube.dds", "ours_cube.dds", faces=6)

    print("%d saved files read back, %d failures" % (len(cases) + 1, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
