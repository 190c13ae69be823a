"""The tool's BC1 encoders on an opaque BC7 photograph: the high-quality encoder by default, --encoder to choose,
--reencode for reconvert_dxt3's own bytes, and sRGB kept. Quality is the RGB PSNR the tool's JSON report gives
against the texture's own decoded pixels."""

import ctypes
import os
import shutil
import subprocess
import unittest

from cli_common import CONVERT, PHOTOS, dds_bytes, header, load_json, payload, run, text

WORK = os.path.abspath("cli_encoder")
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


def bc7_photo(path, size, dxgi):
    raw = subprocess.run([CONVERT, os.path.join(PHOTOS, "Garden.jpg"), "-resize", f"{size}x{size}!", "-depth", "8",
                          "rgb:-"], check=True, capture_output=True).stdout
    blocks = []
    for by in range(size // 4):
        for bx in range(size // 4):
            px = []
            for i in range(16):
                at = ((by * 4 + i // 4) * size + bx * 4 + i % 4) * 3
                px.append(tuple(raw[at:at + 3]))
            blocks.append(mode6_block(px))
    with open(path, "wb") as f:
        f.write(dds_bytes(size, size, 1, None, b"".join(blocks), dxgi=dxgi))


def setUpModule():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    bc7_photo(os.path.join(WORK, "source.dds"), 96, 98)
    bc7_photo(os.path.join(WORK, "source_srgb.dds"), 96, 99)


def converted(source, name, *args):
    """Copies `source` to `name`, runs the tool on it with `args` and a JSON report; the file's bytes and its PSNR."""
    path = os.path.join(WORK, name)
    shutil.copyfile(os.path.join(WORK, source), path)
    report = os.path.join(WORK, name + ".json")
    result = run(list(args) + ["--json", report, path])
    assert result.returncode == 0, text(result.stderr)
    with open(path, "rb") as f:
        data = f.read()
    return data, load_json(report)["files"][0]["rgb_psnr_db"]


class Encoders(unittest.TestCase):
    def test_the_default_is_the_high_quality_encoder_and_beats_the_librarys(self):
        default, default_psnr = converted("source.dds", "default.dds")
        chosen, _ = converted("source.dds", "high.dds", "--encoder", "high-quality")
        library, library_psnr = converted("source.dds", "library.dds", "--encoder", "library")
        exhaustive, exhaustive_psnr = converted("source.dds", "exhaustive.dds", "--encoder", "exhaustive")
        self.assertEqual(default, chosen)
        self.assertEqual(header(os.path.join(WORK, "default.dds"))["fourcc"], b"DXT1")
        self.assertNotEqual(default, library)
        # Measured on this small, detailed texture: 36.77 dB against the library encoder's 35.97 dB, and 36.80 dB
        # for the exhaustive level (the default's second look brought it from 36.45 dB to near the exhaustive one).
        self.assertGreater(default_psnr, library_psnr + 0.3, (default_psnr, library_psnr))
        self.assertGreaterEqual(exhaustive_psnr, default_psnr, (exhaustive_psnr, default_psnr))
        self.assertNotEqual(exhaustive, default)
        self.assertNotEqual(exhaustive, library)

    def test_reencode_gives_reconvert_dxt3s_bytes(self):
        reencoded, _ = converted("source.dds", "reencoded.dds", "--reencode")
        library = ctypes.CDLL(os.environ["CONVERTER_LIBRARY"])
        library.reconvert_dxt3.argtypes = [ctypes.c_char_p]  # UTF-16, NUL-terminated
        library.reconvert_dxt3.restype = ctypes.c_int32
        path = os.path.join(WORK, "reference.dds")
        shutil.copyfile(os.path.join(WORK, "source.dds"), path)
        self.assertEqual(library.reconvert_dxt3(path.encode("utf-16-le") + b"\0\0"), 0)
        with open(path, "rb") as f:
            self.assertEqual(reencoded, f.read())

    def test_srgb_is_encoded_on_its_srgb_values_and_stays_srgb(self):
        converted("source_srgb.dds", "srgb.dds")
        converted("source.dds", "twin.dds")
        self.assertEqual(header(os.path.join(WORK, "srgb.dds"))["dxgi"], 72)  # BC1_UNORM_SRGB
        self.assertEqual(payload(os.path.join(WORK, "srgb.dds")), payload(os.path.join(WORK, "twin.dds")))

    def test_an_unknown_encoder_is_a_usage_error(self):
        result = run(["--encoder", "best", os.path.join(WORK, "source.dds")])
        self.assertEqual(result.returncode, 2)
        self.assertIn("--encoder", text(result.stderr))


if __name__ == "__main__":
    unittest.main()
