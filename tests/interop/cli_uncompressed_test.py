"""--include-uncompressed: opaque uncompressed textures (DX10 RGBA/BGRA/BGRX, sRGB too, and the legacy 32-, 24- and
16-bit layouts, R5G6B5 among them) become BC1 with the high-quality encoder, those with real alpha BC3; sRGB stays sRGB; a top level
that is not a multiple of 4 is left with its reason; by default they are all left alone. The results are read back by
Pillow and measured against the source's pixels. The reports measure them as the library's quality floor does, legacy
8-bit layouts and a new top level of a size limit too, and the HTML page shows their pictures."""

import base64
import ctypes
import html
import io
import math
import os
import re
import shutil
import struct
import subprocess
import unittest

from PIL import Image

from options_ctypes_test import Options, Report
from cli_common import BIN, CONVERT, PHOTOS, dds_bytes, header, imagemagick_dds, load_json, nvcompress, photo, run, text

WORK = os.path.abspath("uncompressed")
SOURCES = os.path.join(WORK, "sources")
SIDE = 64
PIXELS = {}  # name -> the RGBA pixels the source holds (before any quantisation of its layout)
MIPPED = "mipped.dds"
INCLUDE_UNCOMPRESSED = 0x800  # include/reconvert.h


def rgba_of_photo(name, side, alpha=None):
    raw = subprocess.run([CONVERT, os.path.join(PHOTOS, name), "-resize", f"{side}x{side}!", "-depth", "8", "rgb:-"],
                         check=True, capture_output=True).stdout
    out = bytearray()
    for i in range(side * side):
        a = 255 if alpha is None else alpha(i % side, i // side)
        out += raw[3 * i:3 * i + 3] + bytes([a])
    return bytes(out)


def legacy_front(width, height, bits, masks, alpha_mask=0):
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x8
    pf = struct.pack("<II4s5I", 32, 0x40 | (0x1 if alpha_mask else 0), b"\0\0\0\0", bits, *masks, alpha_mask)
    head = struct.pack("<7I44s", 124, flags, height, width, width * bits // 8, 0, 1, bytes(44)) + pf
    return b"DDS " + head + struct.pack("<5I", 0x1000, 0, 0, 0, 0)


def psnr(a, b, channels):
    error = sum((a[i] - b[i]) ** 2 for i in range(len(a)) if i % 4 in channels)
    samples = len(a) // 4 * len(channels)
    return math.inf if error == 0 else 10 * math.log10(255 * 255 * samples / error)


def pillow_rgba(path, srgb=False):
    with open(path, "rb") as f:
        data = f.read()
    if data[84:88] == b"DX10":  # Pillow reads no DX10 BC1/BC3: the same blocks behind the legacy header
        four = b"DXT1" if struct.unpack_from("<I", data, 128)[0] in (71, 72) else b"DXT5"
        data = data[:84] + four + data[88:128] + data[148:]
    with Image.open(io.BytesIO(data)) as im:
        return im.convert("RGBA").tobytes()


def setUpModule():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(SOURCES)
    s = lambda name: os.path.join(SOURCES, name)
    photo("Garden.jpg", SIDE, SIDE, s("garden.png"))
    nvcompress("rgb", s("garden.png"), s("nv_rgba.dds"), mips=False)
    imagemagick_dds(s("garden.png"), s("im_rgb24.dds"), "none", mipmaps=0, extra=("-alpha", "off"))
    pixels = rgba_of_photo("Garden.jpg", SIDE)
    for name in ("nv_rgba.dds", "im_rgb24.dds", "rgba.dds", "srgb.dds", "legacy1555.dds", "legacy565.dds", "wall_n.dds"):
        PIXELS[name] = pixels
    with open(s("rgba.dds"), "wb") as f:
        f.write(dds_bytes(SIDE, SIDE, 1, None, pixels, dxgi=28))
    with open(s("srgb.dds"), "wb") as f:
        f.write(dds_bytes(SIDE, SIDE, 1, None, pixels, dxgi=29))
    b555 = bytearray()  # legacy A1R5G5B5, every alpha bit set
    for i in range(SIDE * SIDE):
        r, g, b = pixels[4 * i:4 * i + 3]
        b555 += struct.pack("<H", 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
    with open(s("legacy1555.dds"), "wb") as f:
        f.write(legacy_front(SIDE, SIDE, 16, (0x7C00, 0x03E0, 0x001F), 0x8000) + bytes(b555))
    b565 = bytearray()  # legacy R5G6B5, the most common 16-bit layout (loaded as B5G6R5)
    for i in range(SIDE * SIDE):
        r, g, b = pixels[4 * i:4 * i + 3]
        b565 += struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3))
    with open(s("legacy565.dds"), "wb") as f:
        f.write(legacy_front(SIDE, SIDE, 16, (0xF800, 0x07E0, 0x001F)) + bytes(b565))
    soft = rgba_of_photo("Garden.jpg", SIDE, lambda x, y: max(0, 255 - int(3 * math.hypot(x - 32, y - 32))))
    with open(s("soft_alpha.dds"), "wb") as f:
        f.write(dds_bytes(SIDE, SIDE, 1, None, soft, dxgi=28))
    PIXELS["soft_alpha.dds"] = soft
    with open(s("odd.dds"), "wb") as f:
        f.write(dds_bytes(30, 30, 1, None, bytes(30 * 30 * 4), dxgi=28))
    shutil.copyfile(s("rgba.dds"), s("wall_n.dds"))
    # Legacy 8-bit layouts, which load widened: R3G3B2, and palette indices into a 3:3:2 cube.
    index = bytes((pixels[4 * i] >> 5) << 5 | (pixels[4 * i + 1] >> 5) << 2 | pixels[4 * i + 2] >> 6
                  for i in range(SIDE * SIDE))
    with open(s("legacy332.dds"), "wb") as f:
        f.write(legacy_front(SIDE, SIDE, 8, (0xE0, 0x1C, 0x03)) + index)
    palette = b"".join(bytes([(i >> 5) * 255 // 7, (i >> 2 & 7) * 255 // 7, (i & 3) * 85, 255]) for i in range(256))
    front = bytearray(legacy_front(SIDE, SIDE, 8, (0, 0, 0)))
    struct.pack_into("<I", front, 80, 0x20)  # DDPF_PALETTEINDEXED8
    with open(s("legacy_p8.dds"), "wb") as f:
        f.write(bytes(front) + palette + index)
    # A full mip chain, each level the photograph at its size: a size limit makes level 1 the new top level.
    chain = b"".join(rgba_of_photo("Garden.jpg", SIDE >> level) for level in range(7))
    with open(s(MIPPED), "wb") as f:
        f.write(dds_bytes(SIDE, SIDE, 7, None, chain, dxgi=28))
    os.remove(s("garden.png"))


class Uncompressed(unittest.TestCase):
    def fresh(self, name):
        folder = os.path.join(WORK, name)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(SOURCES, folder)
        return folder

    def test_left_alone_by_default(self):
        folder = self.fresh("default")
        report = os.path.join(WORK, "default.json")
        self.assertEqual(run(["--json", report, folder]).returncode, 0)
        for f in load_json(report)["files"]:
            self.assertEqual(f["outcome"], "skipped_not_compressed", f)

    def test_included_they_become_bc1_or_bc3_and_keep_their_pixels(self):
        folder = self.fresh("included")
        report = os.path.join(WORK, "included.json")
        result = run(["-v", "--include-uncompressed", "--json", report, folder])
        self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))
        files = {os.path.basename(f["path"]): f for f in load_json(report)["files"]}
        expected = {"nv_rgba.dds": "BC1_UNORM", "im_rgb24.dds": "BC1_UNORM", "rgba.dds": "BC1_UNORM",
                    "srgb.dds": "BC1_UNORM_SRGB", "legacy1555.dds": "BC1_UNORM", "legacy565.dds": "BC1_UNORM",
                    "soft_alpha.dds": "BC3_UNORM"}
        for name, target in expected.items():
            f = files[name]
            self.assertEqual((f["outcome"], f["target_format"]), ("converted", target), f)
            path = os.path.join(folder, name)
            blocks = (SIDE // 4) ** 2 * (16 if target.startswith("BC3") else 8)
            self.assertEqual(os.path.getsize(path), blocks + (148 if "SRGB" in target else 128), name)
            h = header(path)
            self.assertEqual(h["fourcc"], b"DX10" if "SRGB" in target else (b"DXT5" if "BC3" in target else b"DXT1"))
            source = PIXELS[name]
            decoded = pillow_rgba(path)
            self.assertGreater(psnr(decoded, source, (0, 1, 2)), 30, name)
            if name == "soft_alpha.dds":
                self.assertGreaterEqual(psnr(decoded, source, (3,)), 40, name)
        # At least stb_dxt's colour on the same pixels (its normal mode; a black box from libstb-dev).
        raw = os.path.join(WORK, "rgba.raw")
        with open(raw, "wb") as f:
            f.write(PIXELS["rgba.dds"])
        stb = os.path.join(WORK, "stb.dds")
        subprocess.run([os.path.join(BIN, "stb_dxt_encode"), raw, str(SIDE), str(SIDE), stb], check=True)
        ours = psnr(pillow_rgba(os.path.join(folder, "rgba.dds")), PIXELS["rgba.dds"], (0, 1, 2))
        theirs = psnr(pillow_rgba(stb), PIXELS["rgba.dds"], (0, 1, 2))
        self.assertGreaterEqual(ours, theirs, (ours, theirs))
        self.assertEqual(files["odd.dds"]["outcome"], "skipped_unaligned")
        self.assertEqual(files["odd.dds"]["reason"],
                         "its top level, 30x30, is not a multiple of 4 (Direct3D refuses such block-compressed textures)")
        self.assertEqual(files["wall_n.dds"]["outcome"], "skipped_normal_map")

    def test_reports_measure_them_as_the_library_floor_does_and_show_their_pictures(self):
        lib = ctypes.CDLL(os.environ["CONVERTER_LIBRARY"])
        lib.reconvert_with_options.argtypes = [ctypes.c_char_p, ctypes.POINTER(Options)]
        lib.reconvert_with_options.restype = ctypes.c_int32
        runs = {  # a size limit, and the files it converts: only the one with mips has a level to drop to
            0: {"nv_rgba.dds", "im_rgb24.dds", "rgba.dds", "srgb.dds", "legacy1555.dds", "legacy565.dds",
                "soft_alpha.dds", "legacy332.dds", "legacy_p8.dds", MIPPED},
            32: {MIPPED},
        }
        for max_size, converted in runs.items():
            with self.subTest(max_size=max_size):
                folder = self.fresh(f"measured{max_size}")
                report, page = os.path.join(WORK, f"measured{max_size}.json"), os.path.join(WORK, f"measured{max_size}.html")
                limit = ["--max-size", str(max_size)] if max_size else []
                result = run(["--include-uncompressed", "--min-psnr", "0", "--json", report, "--report", page]
                             + limit + [folder])
                self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))
                files = {os.path.basename(f["path"]): f for f in load_json(report)["files"]}
                self.assertEqual({n for n, f in files.items() if f["outcome"] == "converted"}, converted)
                with open(page, encoding="utf-8") as f:
                    shown = f.read()
                library = self.fresh(f"library{max_size}")
                for name in sorted(converted):
                    f = files[name]
                    # The library's own figure: the same conversion of a copy, its report's rgb_psnr_db.
                    out = Report(size=ctypes.sizeof(Report))
                    options = Options(size=ctypes.sizeof(Options), flags=INCLUDE_UNCOMPRESSED, max_size=max_size,
                                      min_psnr_db=-1.0, report=ctypes.pointer(out))
                    path = os.path.join(library, name).encode("utf-16-le") + b"\0\0"
                    self.assertEqual(lib.reconvert_with_options(path, ctypes.byref(options)), 0, name)
                    self.assertTrue(math.isfinite(out.rgb_psnr_db) and out.rgb_psnr_db > 10, (name, out.rgb_psnr_db))
                    self.assertIsInstance(f["rgb_psnr_db"], float, f)
                    self.assertAlmostEqual(f["rgb_psnr_db"], out.rgb_psnr_db, delta=0.001, msg=name)
                    self.assertEqual(f["format_after"], f["target_format"], f)
                    # Its row on the page (a long path is shortened, the whole one its title), with its figure
                    # and, on the row below, before and after and the crop.
                    escaped = re.escape(html.escape(f["path"]))
                    row = re.search(r'<td class="path"(?: title="' + escaped + r'">[^<]*|>' + escaped + r')</td>'
                                    r'(.*?)</tr>\s*<tr><td class="pictures"[^>]*>(.*?)</tr>', shown, re.S)
                    self.assertIsNotNone(row, name)
                    self.assertIn(f'<td class="n psnr">{f["rgb_psnr_db"]:.2f} dB</td>', row.group(1))
                    self.assertEqual(re.findall(r'<img alt="([^"]*)"', row.group(2)),
                                     ["before", "after", "before, enlarged", "after, enlarged"], name)
                    # The thumbnails are of the compared level: the new top level under the limit.
                    side = SIDE >> (1 if max_size else 0)
                    thumb = re.search(r'<img alt="before"[^>]* src="data:image/png;base64,([^"]+)"', row.group(2))
                    with Image.open(io.BytesIO(base64.b64decode(thumb.group(1)))) as im:
                        self.assertEqual(im.size, (side, side), name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
