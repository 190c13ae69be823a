"""reconvert's default: BC2 and BC3 textures become BC1 by taking their own colour blocks over,
so every pixel of every surface decodes to the colour it had (within the rounding of the palette arithmetic), where
re-encoding (--reencode) loses.

Real files from nvcompress (-bc2, -bc3) and ImageMagick (DXT5), and hand-made variants of them: one whose every colour
block has its endpoints in the order BC1 would read as three-colour (c0 < c1, or equal), a typeless BC3, an sRGB BC3
(which becomes BC1_UNORM_SRGB), a BC5 (included with --include-bc5: the normal path) and a BC3 with real alpha (left
alone, as by the normal job).
Both files are decoded with the library's decoders and compared pixel by pixel (cli_compare_dds).
"""

import io
import os
import random
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_common import (compare, dds_bytes, fingerprint, header, imagemagick_dds, load_json, nvcompress, payload,
                        photo, run, text)

from PIL import Image

WORK = os.path.abspath("work")
SOURCES = os.path.join(WORK, "sources")
# A swapped block's interpolated entries are computed from the other endpoint: a few units in the last place.
ROUNDING = 4.0 / (1 << 24)

# name -> (lossless expected, outcome)
CASES = {
    "nv_bc3.dds": (True, "converted"),
    "stone_n.dds": (True, "converted"),  # named as a normal map: exact transcoding goes on
    "nv_bc2.dds": (True, "converted"),
    "im_dxt5.dds": (True, "converted"),
    "reordered_bc3.dds": (True, "converted"),
    "typeless_bc3.dds": (True, "converted"),
    "srgb_bc3.dds": (True, "converted"),
    "nv_bc5.dds": (False, "converted"),
    "alpha_bc3.dds": (False, "skipped_alpha"),
}
# --lossless asks for exact conversions only: what would be encoded again from its pixels is left.
EXACT_ONLY = dict(CASES, **{"nv_bc5.dds": (False, "skipped_not_exact")})


def reorder_color_blocks(data, seed):
    """BC3 data whose colour blocks all use the endpoint orders BC1 would not read as four colours: endpoints swapped
    with indices remapped (the same four colours), and every fifth block flattened to equal endpoints with random
    indices (all four entries equal then)."""
    rng = random.Random(seed)
    out = bytearray(data)
    for i in range(0, len(out), 16):
        c0, c1, idx = struct.unpack_from("<HHI", out, i + 8)
        if i // 16 % 5 == 0:
            c1 = c0
            idx = rng.getrandbits(32)
        elif c0 != c1:
            c0, c1 = min(c0, c1), max(c0, c1)
            if c0 != struct.unpack_from("<H", out, i + 8)[0]:
                idx ^= 0x55555555
        struct.pack_into("<HHI", out, i + 8, c0, c1, idx)
    return bytes(out)


def setUpModule():
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(SOURCES)
    s = lambda name: os.path.join(SOURCES, name)
    photo("Garden.jpg", 130, 98, s("garden.png"))
    photo("LadyBird.jpg", 64, 48, s("ladybird.png"))
    photo("Storm.jpg", 128, 128, s("storm.png"))
    nvcompress("bc3", s("garden.png"), s("nv_bc3.dds"))
    shutil.copyfile(s("nv_bc3.dds"), s("stone_n.dds"))
    nvcompress("bc2", s("ladybird.png"), s("nv_bc2.dds"))
    nvcompress("bc5", s("ladybird.png"), s("nv_bc5.dds"))
    imagemagick_dds(s("storm.png"), s("im_dxt5.dds"), "dxt5", mipmaps=8, extra=["-alpha", "opaque"])
    assert header(s("im_dxt5.dds"))["fourcc"] == b"DXT5" and header(s("im_dxt5.dds"))["mips"] > 1

    nv = header(s("nv_bc3.dds"))
    data = payload(s("nv_bc3.dds"))
    with open(s("reordered_bc3.dds"), "wb") as f:
        f.write(dds_bytes(nv["width"], nv["height"], nv["mips"], b"DXT5", reorder_color_blocks(data, 3)))
    with open(s("typeless_bc3.dds"), "wb") as f:
        f.write(dds_bytes(nv["width"], nv["height"], nv["mips"], None, data, dxgi=76))
    with open(s("srgb_bc3.dds"), "wb") as f:
        f.write(dds_bytes(nv["width"], nv["height"], nv["mips"], None, data, dxgi=78))
    # Real alpha: one alpha endpoint of one block of the last mip level lowered to 200.
    alpha = bytearray(data)
    alpha[len(alpha) - 16] = 200
    alpha[len(alpha) - 15] = 200
    with open(s("alpha_bc3.dds"), "wb") as f:
        f.write(dds_bytes(nv["width"], nv["height"], nv["mips"], b"DXT5", bytes(alpha)))


def fresh(folder):
    path = os.path.join(WORK, folder)
    if os.path.exists(path):
        shutil.rmtree(path)
    shutil.copytree(SOURCES, path)
    for name in os.listdir(path):
        if not name.endswith(".dds"):
            os.remove(os.path.join(path, name))
    return path


def pixels_of(name):
    h = header(os.path.join(SOURCES, name))
    return sum(max(1, h["width"] >> m) * max(1, h["height"] >> m) for m in range(h["mips"]))


class Lossless(unittest.TestCase):
    def test_every_pixel_of_every_surface_keeps_its_colour(self):
        folder = fresh("lossless")
        result = run(["--include-bc5", "-v", "--json", os.path.join(WORK, "lossless.json"), folder])
        self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))
        files = {os.path.basename(f["path"]): f for f in load_json(os.path.join(WORK, "lossless.json"))["files"]}
        self.assertEqual({n: (f["lossless"], f["outcome"]) for n, f in files.items()}, CASES)

        lossy = fresh("lossy")
        self.assertEqual(run(["-j", "1", "--reencode", "--include-bc5", lossy]).returncode, 0)
        # --lossless: the exact conversions of the default, byte for byte, and nothing encoded again.
        exact = fresh("exact")
        report = os.path.join(WORK, "exact.json")
        self.assertEqual(run(["--lossless", "--include-bc5", "--json", report, exact]).returncode, 0)
        exact_files = {os.path.basename(f["path"]): f for f in load_json(report)["files"]}
        self.assertEqual({n: (f["lossless"], f["outcome"]) for n, f in exact_files.items()}, EXACT_ONLY)
        self.assertEqual(exact_files["nv_bc5.dds"]["reason"],
                         "only exact conversions asked (--lossless); it would be encoded again")
        untouched = fresh("untouched")
        self.assertEqual(fingerprint(exact)["nv_bc5.dds"], fingerprint(untouched)["nv_bc5.dds"])
        for name, (lossless, _) in CASES.items():
            if lossless:
                self.assertEqual(fingerprint(exact)[name], fingerprint(folder)[name], name)
        for name, (lossless, outcome) in CASES.items():
            if outcome != "converted":
                continue
            source = os.path.join(SOURCES, name)
            kept = compare(source, os.path.join(folder, name))
            reencoded = compare(source, os.path.join(lossy, name))
            self.assertTrue(kept["shape_equal"], name)
            self.assertEqual(kept["pixels"], pixels_of(name), name)
            # An sRGB texture stays sRGB, which only the DX10 header can say; the normal job writes the plain header.
            srgb = name.startswith("srgb")
            written = header(os.path.join(folder, name))
            self.assertEqual(written["fourcc"], b"DX10" if srgb else b"DXT1", name)
            if srgb:
                self.assertEqual(written["dxgi"], 72, name)
            # Both paths give a BC1 file of the same size, but for the extension.
            self.assertEqual(os.path.getsize(os.path.join(folder, name)),
                             os.path.getsize(os.path.join(lossy, name)) + (20 if srgb else 0), name)
            self.assertEqual(files[name]["size_after"], os.path.getsize(os.path.join(folder, name)))
            if lossless:
                self.assertLessEqual(kept["max_difference"], ROUNDING, f"{name}: {kept}")
                # The normal job re-encodes and loses: the comparison can tell the two paths apart.
                self.assertGreater(reencoded["max_difference"], 1.0 / 255, f"{name}: {reencoded}")
            else:
                # Re-encoded from its pixels (by default with the best encoder, so not --reencode's bytes).
                self.assertGreater(kept["max_difference"], 1.0 / 255, f"{name} must be re-encoded: {kept}")
                self.assertEqual(kept["shape_equal"], reencoded["shape_equal"], name)
            # Pillow reads no DX10 BC1 file: it is shown the same blocks behind the legacy DXT1 header.
            with open(os.path.join(folder, name), "rb") as f:
                written_bytes = f.read()
            if srgb:
                written_bytes = written_bytes[:84] + b"DXT1" + written_bytes[88:128] + written_bytes[148:]
            with Image.open(io.BytesIO(written_bytes)) as im:
                self.assertEqual(im.pixel_format, "DXT1")
                im.load()
        # The reordered file really exercises the swapped and the equal-endpoint blocks.
        self.assertGreater(compare(os.path.join(SOURCES, "reordered_bc3.dds"),
                                   os.path.join(folder, "reordered_bc3.dds"))["pixels"], 0)
        self.assertIn("(lossless)", text(result.stdout))

    def test_a_lossless_dry_run_reports_and_writes_nothing(self):
        folder = fresh("dry")
        before = fingerprint(folder)
        result = run(["--lossless", "--include-bc5", "--dry-run", "--json", "-", folder])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(fingerprint(folder), before)
        import json
        files = {os.path.basename(f["path"]): f for f in json.loads(result.stdout.decode())["files"]}
        for name, (lossless, outcome) in EXACT_ONLY.items():
            self.assertEqual(files[name]["lossless"], lossless, name)
            self.assertEqual(files[name]["outcome"], "would_convert" if outcome == "converted" else outcome, name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
