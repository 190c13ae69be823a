"""The tool's BC1 encoders on an opaque BC7 photograph: the high-quality encoder by default, --encoder to choose,
--reencode for reconvert_dxt3's own bytes, and sRGB kept. Quality is the RGB PSNR the tool's JSON report gives
against the texture's own decoded pixels."""

import ctypes
import os
import shutil
import subprocess
import unittest

from cli_common import bc7_photo, dds_bytes, header, load_json, payload, run, text

WORK = os.path.abspath("cli_encoder")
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

    def test_a_normal_map_by_its_name_is_not_reencoded_unless_asked(self):
        """wood_n.dds (a BC7 texture named as normal maps are) is left with its reason; --include-normal-maps
        converts it as any BC7 texture; its name in any case, and each of the usual suffixes, counts."""
        for name in ("wood_n.dds", "Wall_NRM.DDS", "rock_msn.dds", "tile_nm.dds", "floor_Normal.dds"):
            path = os.path.join(WORK, name)
            shutil.copyfile(os.path.join(WORK, "source.dds"), path)
            report = os.path.join(WORK, "normal.json")
            self.assertEqual(run(["--json", report, path]).returncode, 0)
            f = load_json(report)["files"][0]
            self.assertEqual(f["outcome"], "skipped_normal_map", name)
            self.assertEqual(f["reason"],
                             "normal map (by its name); BC1 would band its lighting (--include-normal-maps converts it)")
            with open(path, "rb") as a, open(os.path.join(WORK, "source.dds"), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        included, _ = converted("source.dds", "wood_n.dds", "--include-normal-maps")
        default, _ = converted("source.dds", "default_again.dds")
        self.assertEqual(included, default)
        # Not a normal-map name: "_n" must end the name.
        named, _ = converted("source.dds", "wood_no.dds")
        self.assertEqual(named, default)

    def test_the_quality_floor_leaves_noise_and_converts_a_photograph(self):
        """A BC7 texture of noise keeps too little as BC1: left by the default floor with its figures, converted with
        --min-psnr 0; the photograph (about 36.8 dB) is converted by default and left by a floor above it."""
        import random
        rng = random.Random(5)
        # Mode 1 blocks (no alpha) of random endpoints and indices.
        noise = b"".join(bytes([0x02 | (rng.getrandbits(8) & 0xFC)]) + rng.randbytes(15) for _ in range(24 * 24))
        path = os.path.join(WORK, "noise.dds")
        with open(path, "wb") as f:
            f.write(dds_bytes(96, 96, 1, None, noise, dxgi=98))
        report = os.path.join(WORK, "floor.json")
        self.assertEqual(run(["--json", report, path]).returncode, 0)
        f = load_json(report)["files"][0]
        self.assertEqual(f["outcome"], "skipped_low_quality", f)
        self.assertRegex(f["reason"], r"^BC1 would keep only \d+(\.\d)? dB; the floor is 30 \(--min-psnr\)$")
        with open(path, "rb") as a:
            self.assertEqual(a.read()[148:], noise)
        self.assertEqual(run(["--min-psnr", "0", "--json", report, path]).returncode, 0)
        self.assertEqual(load_json(report)["files"][0]["outcome"], "converted")
        photo, psnr = converted("source.dds", "floor_photo.dds")
        self.assertGreater(psnr, 30)
        above = os.path.join(WORK, "floor_above.dds")
        shutil.copyfile(os.path.join(WORK, "source.dds"), above)
        self.assertEqual(run(["--min-psnr", "50", "--json", report, above]).returncode, 0)
        f = load_json(report)["files"][0]
        self.assertEqual(f["outcome"], "skipped_low_quality")
        self.assertIn("the floor is 50", f["reason"])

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
