"""DDS files written by tools no one here wrote (ImageMagick, nvcompress, nvassemble) load with the shape and format
those tools report.

For every file: the size and mip count are those nvddsinfo reports (and the size is ImageMagick's too, where
identify can read the format),
the format the one its FourCC names, and the loaded pixel buffer is exactly the file's bytes after the 128-byte
header (these tools put nothing else in the file). The cube map that nvassemble builds from six pictures must hold
each picture as its face, in order.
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
FOURCC_FORMAT = {b"DXT1": 71, b"DXT3": 74, b"DXT5": 77, b"ATI1": 80, b"ATI2": 83}
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode()


def our_info(path, dump=None):
    args = [INFO, path] + (["--dump", dump] if dump else [])
    out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode()
    fields = dict(item.split("=") for item in out.split("\n")[0].split())
    return {k: (v if k == "hr" else int(v)) for k, v in fields.items()}


def identify_size(path):
    """ImageMagick's width and height, or None for formats it cannot read (BC4, BC5)."""
    done = subprocess.run([IDENTIFY, "-format", "%w %h\n", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        return None
    w, h = done.stdout.decode().split("\n")[0].split()
    return int(w), int(h)


def nvddsinfo(path):
    """Width, height and mip count as nvddsinfo reports them (a count of 0 means one level)."""
    text = run("nvddsinfo", path)
    number = lambda label: int(re.search(label + r": (\d+)", text).group(1))
    return number("Width"), number("Height"), max(number("Mipmap count"), 1)


def check_file(what, path, fourcc=None, array=1, cube=False):
    """Our loader against the tools' view of one file."""
    with open(path, "rb") as f:
        data = f.read()
    if fourcc is None:
        fourcc = data[84:88]
    info = our_info(path, dump="loaded.raw")
    if info["hr"] != "0x00000000":
        fail("%s: load failed with %s" % (what, info["hr"]))
        return None
    width, height, mips = nvddsinfo(path)
    im_size = identify_size(path)
    if im_size is not None and im_size != (width, height):
        fail("%s: ImageMagick says %dx%d, nvddsinfo %dx%d" % ((what,) + im_size + (width, height)))
    expected = {"width": width, "height": height, "mips": mips, "array": array,
                "misc": 4 if cube else 0, "dimension": 3, "depth": 1}
    if fourcc in FOURCC_FORMAT:
        expected["format"] = FOURCC_FORMAT[fourcc]
    for key, value in expected.items():
        if info[key] != value:
            fail("%s: %s is %d, the tools say %d" % (what, key, info[key], value))
    with open("loaded.raw", "rb") as f:
        raw = f.read()
    if raw != data[128:]:
        fail("%s: loaded pixels (%d bytes) differ from the file's %d bytes after the header"
             % (what, len(raw), len(data) - 128))
    return raw


def make_pictures():
    pictures = []
    for name, size, seed in (("plasma64", "64x64", 1), ("plasma128x32", "128x32", 2), ("plasma40x24", "40x24", 3)):
        run(CONVERT, "-size", size, "plasma:fractal", "-seed", str(seed), name + ".png")
        pictures.append(name + ".png")
    photos = sorted(p for p in os.listdir(PHOTOS) if p.endswith(".jpg")) if os.path.isdir(PHOTOS) else []
    if photos:
        run(CONVERT, os.path.join(PHOTOS, photos[0]), "-resize", "256x256!", "photo256.png")
        pictures.append("photo256.png")
    else:
        print("note: no photographs in %s; plasma pictures only" % PHOTOS)
    return pictures


def imagemagick_files(pictures):
    for picture in pictures:
        base = picture[:-4]
        # Mip chains only for power-of-two sizes: ImageMagick writes none otherwise.
        variants = [("dxt1", "dxt1", []), ("dxt1_3mips", "dxt1", ["-define", "dds:mipmaps=3"]),
                    ("dxt1_nomips", "dxt1", ["-define", "dds:mipmaps=0"]),
                    ("dxt5", "dxt5", ["-alpha", "on"]), ("dxt3", "dxt3", ["-alpha", "on"])]
        for tag, compression, extra in variants:
            out = "im_%s_%s.dds" % (base, tag)
            run(CONVERT, picture, *extra, "-define", "dds:compression=" + compression, out)
            yield "ImageMagick %s %s" % (picture, tag), out


def nvcompress_files(pictures):
    for picture in pictures:
        base = picture[:-4]
        for kind in ("bc1", "bc2", "bc3", "bc4", "bc5"):
            for mips in ([], ["-nomips"]):
                out = "nv_%s_%s%s.dds" % (base, kind, "_nomips" if mips else "")
                run("nvcompress", *mips, "-" + kind, picture, out)
                yield "nvcompress -%s %s %s" % (kind, " ".join(mips), picture), out


def check_cube():
    faces = []
    for i in range(6):
        faces.append("face%d.png" % i)
        run(CONVERT, "-size", "32x16", "plasma:fractal", "-seed", str(10 + i), faces[-1])
    run("nvassemble", "-cube", *faces, "-o", "cube.dds")
    raw = check_file("nvassemble cube", "cube.dds", array=6, cube=True)
    info = our_info("cube.dds")
    if info["format"] != 88:  # 32-bit RGB masks without alpha: B8G8R8X8
        fail("nvassemble cube: format %d, expected 88 (B8G8R8X8)" % info["format"])
    if raw is not None:
        face_bytes = 32 * 16 * 4
        for i, face in enumerate(faces):
            rgb = Image.open(face).convert("RGB").tobytes()
            stored = raw[i * face_bytes:(i + 1) * face_bytes]
            bgr = bytes(b for p in range(32 * 16) for b in (stored[4 * p + 2], stored[4 * p + 1], stored[4 * p]))
            if bgr != rgb:
                fail("nvassemble cube: face %d does not hold picture %s" % (i, face))
    run("nvcompress", "-bc1", "cube.dds", "cube_bc1.dds")
    check_file("nvcompress -bc1 of the cube", "cube_bc1.dds", array=6, cube=True)


def main():
    pictures = make_pictures()
    count = 0
    for what, path in list(imagemagick_files(pictures)) + list(nvcompress_files(pictures)):
        check_file(what, path)
        count += 1
    check_cube()
    count += 2
    print("%d peer-written files checked, %d failures" % (count, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
