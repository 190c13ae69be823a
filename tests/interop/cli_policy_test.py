"""The reconvert tool's defaults on a tree of every kind of block-compressed texture: BC4, BC5 and BC6H left alone
with their reasons in words, already-BC1 files reported as such whatever their alpha, BC2/BC3 transcoded exactly
(sRGB kept as BC1_UNORM_SRGB), BC7 re-encoded (sRGB kept); --include-bc4/5/6h and --include-bc1 converting them;
--reencode giving, file for file, the bytes of the library's reconvert_dxt3 (called through ctypes); and dry runs
predicting every size, sRGB headers included.
"""

import ctypes
import json
import os
import random
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_common import dds_bytes, header, imagemagick_dds, load_json, nvcompress, payload, photo, run, sha, text

LIBRARY = os.environ["CONVERTER_LIBRARY"]
WORK = os.path.abspath("work")
SOURCES = os.path.join(WORK, "sources")
INCLUDE_ALL = ["--include-bc1", "--include-bc4", "--include-bc5", "--include-bc6h"]

# name -> (outcome by default, target format by default, exact, outcome with every format included)
CASES = {
    "nv_bc3.dds": ("converted", "BC1_UNORM", True, "converted"),
    "im_dxt5.dds": ("converted", "BC1_UNORM", True, "converted"),
    "nv_bc2.dds": ("converted", "BC1_UNORM", True, "converted"),
    "srgb_bc3.dds": ("converted", "BC1_UNORM_SRGB", True, "converted"),
    "bc7.dds": ("converted", "BC1_UNORM", False, "converted"),
    "srgb_bc7.dds": ("converted", "BC1_UNORM_SRGB", False, "converted"),
    "nv_bc1.dds": ("skipped_bc1", None, False, "converted"),
    "nv_bc1_black.dds": ("skipped_bc1", None, False, "skipped_alpha"),  # already BC1, whatever its alpha
    "nv_bc4.dds": ("skipped_bc4", None, False, "converted"),
    "nv_bc5.dds": ("skipped_bc5", None, False, "converted"),
    "bc6h.dds": ("skipped_bc6h", None, False, "converted"),
}
REASONS = {
    "skipped_bc4": "no space to gain",
    "skipped_bc5": "two-channel texture, usually a normal map",
    "skipped_bc6h": "HDR texture; BC1 would clip it",
    "skipped_bc1": "already BC1",
}
STATUS = {"skipped_bc4": 5, "skipped_bc5": 5, "skipped_bc6h": 5, "skipped_bc1": 6, "converted": 0,
          "skipped_alpha": 0}


def setUpModule():
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(SOURCES)
    s = lambda name: os.path.join(SOURCES, name)
    photo("Garden.jpg", 130, 98, s("garden.png"))
    photo("LadyBird.jpg", 64, 48, s("ladybird.png"))
    photo("Dune.jpg", 64, 48, s("dune.png"))
    nvcompress("bc3", s("garden.png"), s("nv_bc3.dds"))
    nvcompress("bc2", s("dune.png"), s("nv_bc2.dds"))
    nvcompress("bc1", s("dune.png"), s("nv_bc1.dds"))
    nvcompress("bc1", s("ladybird.png"), s("nv_bc1_black.dds"))  # transparent black in its darkest blocks
    nvcompress("bc4", s("ladybird.png"), s("nv_bc4.dds"))
    nvcompress("bc5", s("ladybird.png"), s("nv_bc5.dds"))
    imagemagick_dds(s("garden.png"), s("im_dxt5.dds"), "dxt5", mipmaps=4, extra=["-alpha", "opaque"])
    nv = header(s("nv_bc3.dds"))
    with open(s("srgb_bc3.dds"), "wb") as f:
        f.write(dds_bytes(nv["width"], nv["height"], nv["mips"], None, payload(s("nv_bc3.dds")), dxgi=78))
    # No peer tool here writes BC7 or BC6H: random opaque BC7 blocks (mode 1, no alpha) of a 20x12 texture, and
    # mode 11 BC6H blocks.
    rng = random.Random(14)
    bc7 = b"".join(bytes([0x02 | (rng.getrandbits(8) & 0xFC)]) + rng.randbytes(15) for _ in range(5 * 3))
    for name, dxgi in (("bc7.dds", 98), ("srgb_bc7.dds", 99)):
        with open(s(name), "wb") as f:
            f.write(dds_bytes(20, 12, 1, None, bc7, dxgi=dxgi))
    with open(s("bc6h.dds"), "wb") as f:
        f.write(dds_bytes(8, 8, 1, None, bytes([0x03] + [0x40] * 15) * 4, dxgi=95))
    for name in os.listdir(SOURCES):
        if name.endswith(".png"):
            os.remove(s(name))
    assert sorted(os.listdir(SOURCES)) == sorted(CASES)


def fresh(folder):
    path = os.path.join(WORK, folder)
    if os.path.exists(path):
        shutil.rmtree(path)
    shutil.copytree(SOURCES, path)
    return path


def report_of(args, folder):
    json_path = os.path.join(WORK, os.path.basename(folder) + ".json")
    # The BC7 textures here are random blocks, noise the quality floor would leave; the floor has tests of its own.
    result = run(["--min-psnr", "0"] + list(args) + ["-v", "--json", json_path, folder])
    return result, {os.path.basename(f["path"]): f for f in load_json(json_path)["files"]}


class Policy(unittest.TestCase):
    def test_the_defaults_leave_alone_what_bc1_would_damage_and_say_why(self):
        folder = fresh("defaults")
        result, files = report_of([], folder)
        out = text(result.stdout)
        self.assertEqual(result.returncode, 0, out + text(result.stderr))
        for name, (outcome, target, exact, _) in CASES.items():
            f = files[name]
            self.assertEqual((f["outcome"], f["target_format"], f["lossless"], f["status"]),
                             (outcome, target, exact, STATUS[outcome]), name)
            path = os.path.join(folder, name)
            if outcome in REASONS:
                self.assertIn(REASONS[outcome], f["reason"], name)
                self.assertIn(REASONS[outcome], out, name)
                self.assertEqual(sha(path), sha(os.path.join(SOURCES, name)), name + " must be left byte for byte")
                continue
            h = header(path)
            self.assertEqual(h["fourcc"], b"DX10" if target == "BC1_UNORM_SRGB" else b"DXT1", name)
            self.assertEqual(h["dxgi"], 72 if target == "BC1_UNORM_SRGB" else None, name)
            self.assertEqual(f["size_after"], os.path.getsize(path), name)
        self.assertIn("already BC1 2", out)
        self.assertIn("BC4 (no space to gain) 1, BC5 (normal maps) 1, BC6H (HDR) 1", out)
        self.assertIn("as BC1_UNORM_SRGB (lossless)", out)

    def test_include_options_convert_them_and_a_dry_run_predicts_every_size(self):
        dry = fresh("included_dry")
        result, predicted = report_of(INCLUDE_ALL + ["--dry-run"], dry)
        self.assertEqual(result.returncode, 0)
        self.assertEqual({n: sha(os.path.join(dry, n)) for n in CASES},
                         {n: sha(os.path.join(SOURCES, n)) for n in CASES})
        folder = fresh("included")
        result, files = report_of(INCLUDE_ALL, folder)
        self.assertEqual(result.returncode, 0)
        for name, (_, _, _, outcome) in CASES.items():
            self.assertEqual(files[name]["outcome"], outcome, name)
            expected_dry = "would_convert" if outcome == "converted" else outcome
            self.assertEqual(predicted[name]["outcome"], expected_dry, name)
            self.assertEqual(predicted[name]["size_after"], files[name]["size_after"], name)
            self.assertEqual(predicted[name]["target_format"], files[name]["target_format"], name)
            if outcome == "converted":
                self.assertEqual(files[name]["size_after"], os.path.getsize(os.path.join(folder, name)), name)

    def test_reencode_gives_reconvert_dxt3s_bytes_for_every_file(self):
        lib = ctypes.CDLL(LIBRARY)
        lib.reconvert_dxt3.argtypes = [ctypes.c_char_p]
        lib.reconvert_dxt3.restype = ctypes.c_int32
        expected = fresh("dxt3")
        statuses = {n: lib.reconvert_dxt3(os.path.join(expected, n).encode("utf-16-le") + b"\0\0") for n in CASES}
        folder = fresh("reencoded")
        result, files = report_of(["--reencode"] + INCLUDE_ALL, folder)
        self.assertEqual(result.returncode, 0, text(result.stderr))
        for name in CASES:
            self.assertEqual(sha(os.path.join(folder, name)), sha(os.path.join(expected, name)), name)
            self.assertEqual(files[name]["status"], statuses[name], name)
            self.assertFalse(files[name]["lossless"], name)
        # Without the include options the policy still holds under --reencode.
        policy = fresh("reencoded_policy")
        result, files = report_of(["--reencode"], policy)
        for name, (outcome, _, _, _) in CASES.items():
            if outcome in REASONS:
                self.assertEqual(files[name]["outcome"], outcome, name)
            else:
                self.assertEqual(sha(os.path.join(policy, name)), sha(os.path.join(expected, name)), name)
        with open(os.path.join(WORK, "reencoded_policy.json"), encoding="utf-8") as f:
            document = json.load(f)
        self.assertEqual((document["reencode"], document["lossless"]), (True, False))


if __name__ == "__main__":
    unittest.main(verbosity=2)
