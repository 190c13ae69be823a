"""End to end: files written by tools no one here wrote go through reconvert_dxt3 in libconverter.so, loaded with
ctypes as a host program would, and are read back by ImageMagick and Pillow."""

import ctypes
import glob
import hashlib
import math
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import unittest

from PIL import Image

LIBRARY = os.environ["CONVERTER_LIBRARY"]
CONVERT = "/usr/bin/convert"
PHOTOS = sorted(glob.glob("/usr/share/backgrounds/mate/nature/*.jpg"))

# RGB PSNR of the BC1 result against the source picture, for these photographs and sizes, measured from 28.48 dB
# (nvcompress DXT3 of a 200x120 YellowFlower, whose own PSNR is already low) to 36.86 dB (ImageMagick DXT5 of a
# 256x256 Aqua). The floor sits a little below the lowest; a broken encoder or walk loses far more.
PSNR_FLOOR_DB = 27.5


def load_library():
    lib = ctypes.CDLL(LIBRARY)
    lib.reconvert_dxt3.argtypes = [ctypes.c_char_p]
    lib.reconvert_dxt3.restype = ctypes.c_int32
    return lib


def utf16z(path):
    return path.encode("utf-16-le") + b"\0\0"


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def header(path):
    with open(path, "rb") as f:
        front = f.read(148)
    fields = struct.unpack_from("<31I", front, 4)
    return {
        "height": fields[2],
        "width": fields[3],
        "mips": max(1, fields[6]),
        "fourcc": front[84:88],
        "size": os.path.getsize(path),
    }


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def psnr_rgb(a, b):
    a = a.convert("RGB").tobytes()
    b = b.convert("RGB").tobytes()
    assert len(a) == len(b)
    se = sum((x - y) * (x - y) for x, y in zip(a, b))
    if se == 0:
        return float("inf")
    return 10 * math.log10(255 * 255 * len(a) / se)


def pixel_bytes(width, height, mips, block_bytes):
    total = 0
    for m in range(mips):
        w, h = max(1, width >> m), max(1, height >> m)
        total += max(1, (w + 3) // 4) * max(1, (h + 3) // 4) * block_bytes
    return total


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PHOTOS:
            raise unittest.SkipTest("photographs missing: install Debian's mate-backgrounds")
        cls.lib = load_library()
        os.makedirs("e2e", exist_ok=True)
        cls.sources = []
        # Power-of-two and odd sizes, from two photographs.
        for i, (photo, size) in enumerate([(PHOTOS[0], "256x256"), (PHOTOS[-1], "200x120"), (PHOTOS[1], "97x61")]):
            png = f"e2e/src{i}.png"
            run([CONVERT, photo, "-resize", size + "!", png])
            cls.sources.append(png)

    def reconvert(self, path):
        return self.lib.reconvert_dxt3(utf16z(path))

    def check_converted(self, dds, png, source_block_bytes):
        before = header(dds)
        digest = sha(dds)
        self.assertEqual(self.reconvert(dds), 0, dds)
        after = header(dds)
        self.assertNotEqual(sha(dds), digest, f"{dds} was left alone")  # a BC1 source keeps its size: check bytes
        self.assertEqual(after["fourcc"], b"DXT1", dds)
        self.assertEqual((after["width"], after["height"], after["mips"]),
                         (before["width"], before["height"], before["mips"]), dds)
        expected_pixels = pixel_bytes(before["width"], before["height"], before["mips"], 8)
        self.assertEqual(after["size"], 128 + expected_pixels, dds)
        if source_block_bytes == 16:
            self.assertEqual(after["size"] - 128, (before["size"] - 128) // 2, dds)
        with Image.open(dds) as im:
            self.assertEqual(im.size, (before["width"], before["height"]))
            with Image.open(png) as src:
                quality = psnr_rgb(im, src)
        self.assertGreaterEqual(quality, PSNR_FLOOR_DB, f"{dds}: {quality:.2f} dB")
        # ImageMagick reads it back too, at the right size.
        out = subprocess.run([CONVERT, dds + "[0]", "-format", "%w %h", "info:"], check=True, capture_output=True,
                             text=True).stdout.split()
        self.assertEqual(out, [str(before["width"]), str(before["height"])], dds)
        return quality

    def test_nvcompress_and_imagemagick_files_become_half_size_bc1(self):
        qualities = []
        for i, png in enumerate(self.sources):
            cases = [
                (["nvcompress", "-bc2", png], 16),
                (["nvcompress", "-bc2", "-nomips", png], 16),
                (["nvcompress", "-bc3", png], 16),
            ]
            for n, (cmd, block) in enumerate(cases):
                dds = f"e2e/nv{i}_{n}.dds"
                run(cmd + [dds])
                qualities.append(self.check_converted(dds, png, block))
            for n, (compression, extra) in enumerate([("dxt1", []), ("dxt5", ["-alpha", "set"]),
                                                       ("dxt5", ["-alpha", "set", "-define", "dds:mipmaps=0"])]):
                dds = f"e2e/im{i}_{n}.dds"
                run([CONVERT, png] + extra + ["-define", "dds:compression=" + compression, dds])
                qualities.append(self.check_converted(dds, png, 8 if compression == "dxt1" else 16))
        print(f"RGB PSNR of the results: min {min(qualities):.2f} dB, max {max(qualities):.2f} dB")

    def test_nvcompress_bc1_with_transparent_black_is_left_alone(self):
        # nvcompress -bc1 stores dark pixels with the three-colour block's transparent-black entry, so its files
        # carry real (zero) alpha and are left alone; converting them would turn those pixels opaque.
        for n, extra in enumerate([[], ["-nomips"]]):
            dds = f"e2e/nvbc1_{n}.dds"
            run(["nvcompress", "-bc1"] + extra + [self.sources[0], dds])
            with Image.open(dds) as im:
                transparent = im.convert("RGBA").getextrema()[3][0] < 255
            digest = sha(dds)
            self.assertEqual(self.reconvert(dds), 0)
            if transparent:
                self.assertEqual(sha(dds), digest, dds)
            else:
                self.assertEqual(header(dds)["fourcc"], b"DXT1")

    def test_bc4_and_bc5_become_bc1(self):
        for flag in ("-bc4", "-bc5"):
            dds = f"e2e/nv{flag}.dds"
            run(["nvcompress", flag, self.sources[1], dds])
            before = header(dds)
            self.assertEqual(self.reconvert(dds), 0)
            after = header(dds)
            self.assertEqual(after["fourcc"], b"DXT1")
            self.assertEqual(after["mips"], before["mips"])
            with Image.open(dds) as im:
                self.assertEqual(im.size, (200, 120))

    def test_real_transparency_is_left_alone(self):
        png = "e2e/alpha.png"
        run([CONVERT, self.sources[0], "(", "-size", "256x256", "gradient:white-black", ")", "-alpha", "off",
             "-compose", "CopyOpacity", "-composite", png])
        dds = "e2e/alpha.dds"
        run([CONVERT, png, "-define", "dds:compression=dxt5", dds])
        self.assertEqual(header(dds)["fourcc"], b"DXT5")
        digest = sha(dds)
        self.assertEqual(self.reconvert(dds), 0)
        self.assertEqual(sha(dds), digest)

    def test_missing_uncompressed_and_unwritable(self):
        self.assertEqual(self.reconvert("e2e/no-such-file.dds"), 1)
        dds = "e2e/rgba.dds"
        run(["nvcompress", "-rgb", self.sources[2], dds])
        digest = sha(dds)
        self.assertEqual(self.reconvert(dds), 2)
        self.assertEqual(sha(dds), digest)

        # A write that fails part-way (file-size limit in a child process) gives 4 and keeps the original.
        dds = "e2e/limited.dds"
        run(["nvcompress", "-bc2", self.sources[0], dds])
        digest = sha(dds)

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        child = ("import ctypes, sys; lib = ctypes.CDLL(sys.argv[1]); lib.reconvert_dxt3.restype = ctypes.c_int32; "
                 "sys.exit(lib.reconvert_dxt3(sys.argv[2].encode('utf-16-le') + b'\\0\\0'))")
        status = subprocess.run([sys.executable, "-c", child, LIBRARY, dds], preexec_fn=limit).returncode
        self.assertEqual(status, 4)
        self.assertEqual(sha(dds), digest)
        leftovers = [n for n in os.listdir("e2e") if n.startswith("~rcv") or n.startswith("limited.dds.")]
        self.assertEqual(leftovers, [])

    def test_non_ascii_name(self):
        dds = "e2e/textur\u00e9-\u6f22\u5b57-\U0001F600.dds"
        run(["nvcompress", "-bc2", self.sources[2], "e2e/plain.dds"])
        shutil.copyfile("e2e/plain.dds", dds)
        self.assertEqual(self.reconvert(dds), 0)
        self.assertEqual(header(dds)["fourcc"], b"DXT1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
