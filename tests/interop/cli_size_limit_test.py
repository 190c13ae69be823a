"""The size limit (--max-size): textures of every common layout lose their largest mip levels byte for byte, read
back at the new size by this library, Pillow and ImageMagick; the format policy applies to what remains in the same
write unless --keep-format; what the limit cannot reach (no mips, a level that breaks the 4x4 rule) is left byte for
byte with its reason; a dry run writes nothing and says what each file would become."""

import os
import shutil
import struct
import subprocess
import unittest

from PIL import Image

from cli_common import BIN, CONVERT, bc7_photo, header, imagemagick_dds, load_json, nvcompress, photo, run, text

WORK = os.path.abspath("size_limit")
SOURCES = os.path.join(WORK, "sources")
DDS_INFO = os.path.join(BIN, "dds_info")

# name -> bytes per 4x4 block (block-compressed) or per pixel (negative), and whether it has mips.
KINDS = {}


def level_sizes(path):
    """Width, height and stored size of each mip level of a plain 2-D texture with one item."""
    h = header(path)
    with open(path, "rb") as f:
        data = f.read(148)
    fourcc = h["fourcc"]
    pf_flags, bits = struct.unpack_from("<II", data, 80)[0], struct.unpack_from("<I", data, 88)[0]
    block = {b"DXT1": 8, b"ATI1": 8, b"BC4U": 8, b"DXT3": 16, b"DXT5": 16, b"ATI2": 16, b"BC5U": 16}.get(fourcc)
    if fourcc == b"DX10":
        block = 8 if h["dxgi"] in (71, 72, 80, 81) else 16
    sizes, w, hh = [], h["width"], h["height"]
    for _ in range(h["mips"]):
        if block is not None and pf_flags & 0x4:
            size = max(1, (w + 3) // 4) * max(1, (hh + 3) // 4) * block
        else:
            size = w * hh * (bits // 8)
        sizes.append((w, hh, size))
        w, hh = max(1, w // 2), max(1, hh // 2)
    return sizes


def front_size(path):
    return 148 if header(path)["fourcc"] == b"DX10" else 128


def library_reads(path):
    out = subprocess.run([DDS_INFO, path], capture_output=True, text=True)
    assert out.returncode == 0, out.stdout + out.stderr
    fields = dict(kv.split("=") for kv in out.stdout.split())
    return int(fields["width"]), int(fields["height"]), int(fields["mips"])


def pillow_size(path):
    try:
        with Image.open(path) as image:
            image.load()
            return image.size
    except Exception:
        return None  # a layout Pillow does not read


def imagemagick_size(path):
    out = subprocess.run([CONVERT, path + "[0]", "-format", "%w %h", "info:"], capture_output=True, text=True)
    return tuple(int(v) for v in out.stdout.split()) if out.returncode == 0 and out.stdout.strip() else None


def contents(folder):
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


def setUpModule():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(SOURCES)
    s = lambda name: os.path.join(SOURCES, name)
    photo("Garden.jpg", 128, 128, s("garden.png"))
    photo("Storm.jpg", 120, 120, s("storm120.png"))
    nvcompress("bc1", s("garden.png"), s("nv_bc1.dds"))
    nvcompress("bc3", s("garden.png"), s("nv_bc3.dds"))
    nvcompress("bc5", s("garden.png"), s("wall_n.dds"))
    nvcompress("rgb", s("garden.png"), s("nv_rgba.dds"))
    nvcompress("bc3", s("garden.png"), s("flat.dds"), mips=False)
    nvcompress("bc3", s("storm120.png"), s("odd.dds"))
    imagemagick_dds(s("garden.png"), s("im_rgb24.dds"), "none", extra=("-alpha", "off"))
    subprocess.run([CONVERT, s("garden.png"), "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%",
                    "+channel", s("alpha.png")], check=True)
    imagemagick_dds(s("alpha.png"), s("im_alpha_dxt5.dds"), "dxt5")
    bc7_photo(s("bc7.dds"), 128, 98, mips=True)


class SizeLimit(unittest.TestCase):
    LIMIT = 32

    def fresh(self, name):
        folder = os.path.join(WORK, name)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(SOURCES, folder, ignore=shutil.ignore_patterns("*.png"))
        return folder

    def check_dropped_bytes(self, source, result):
        """The result's levels are the source's from the first level within the limit on, byte for byte."""
        levels = level_sizes(source)
        kept = [i for i, (w, h, _) in enumerate(levels) if max(w, h) <= self.LIMIT][0]
        with open(source, "rb") as f:
            src = f.read()
        with open(result, "rb") as f:
            out = f.read()
        start = front_size(source) + sum(size for _, _, size in levels[:kept])
        end = front_size(source) + sum(size for _, _, size in levels)
        self.assertEqual(out[front_size(result):], src[start:end], result)
        h = header(result)
        self.assertEqual((h["width"], h["height"], h["mips"]), (levels[kept][0], levels[kept][1], len(levels) - kept))
        return kept

    def test_keep_format_drops_levels_byte_for_byte_and_peers_read_the_new_size(self):
        folder = self.fresh("keep")
        report = os.path.join(WORK, "keep.json")
        result = run(["--max-size", str(self.LIMIT), "--keep-format", "--json", report, folder])
        self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))
        files = {os.path.basename(f["path"]): f for f in load_json(report)["files"]}
        read_by_pillow, read_by_imagemagick = set(), set()
        for name in ("nv_bc1.dds", "nv_bc3.dds", "wall_n.dds", "nv_rgba.dds", "im_rgb24.dds", "im_alpha_dxt5.dds",
                     "bc7.dds"):
            path = os.path.join(folder, name)
            f = files[name]
            self.assertEqual(f["outcome"], "converted", f)
            self.assertEqual(f["format_after"], f["format"], f)
            kept = self.check_dropped_bytes(os.path.join(SOURCES, name), path)
            self.assertEqual(f["levels_dropped"], kept, f)
            self.assertEqual((f["width_after"], f["height_after"]), (self.LIMIT, self.LIMIT), f)
            self.assertEqual(f["size_after"], os.path.getsize(path), f)
            if f["format"].startswith("BC"):
                # Compared with the original's level of the same size: the same pixels.
                self.assertEqual(f["rgb_psnr_db"], "exact", f)
            self.assertEqual(library_reads(path)[:2], (self.LIMIT, self.LIMIT), name)
            # Each peer that reads the original reads the result, at the new size.
            if pillow_size(os.path.join(SOURCES, name)) is not None:
                self.assertEqual(pillow_size(path), (self.LIMIT, self.LIMIT), name)
                read_by_pillow.add(name)
            if imagemagick_size(os.path.join(SOURCES, name)) is not None:
                self.assertEqual(imagemagick_size(path), (self.LIMIT, self.LIMIT), name)
                read_by_imagemagick.add(name)
        self.assertGreaterEqual(len(read_by_pillow), 4, read_by_pillow)
        self.assertGreaterEqual(len(read_by_imagemagick), 4, read_by_imagemagick)
        listing = text(run(["-n", "-v", "--max-size", str(self.LIMIT), "--keep-format", SOURCES]).stdout)
        # Left as they are, with their reasons: no mips; and 120 -> 60 -> 30, which breaks the 4x4 rule.
        for name, reason in (("flat.dds", "128x128 is above 32 but has no smaller mip levels"),):
            with open(os.path.join(SOURCES, name), "rb") as a, open(os.path.join(folder, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
            self.assertEqual(files[name]["outcome"], "skipped_size_not_reached")
            self.assertEqual(files[name]["reason"], reason)
        odd = files["odd.dds"]
        self.assertEqual(odd["outcome"], "converted", odd)
        self.assertEqual((odd["width_after"], odd["height_after"], odd["levels_dropped"]), (60, 60, 1), odd)
        self.assertIn("odd.dds: BC3_UNORM 120x120", listing)
        self.assertIn("120x120 -> 60x60, 1 level dropped (still above 32: the next level is not a multiple of 4",
                      listing)
        self.assertEqual(load_json(report)["totals"]["skipped_size_not_reached"], 1)

    def test_with_a_backup_the_largest_levels_are_dropped_and_the_original_kept(self):
        # A backup is made only of a file the job would write: one it would resize is one of them.
        folder = self.fresh("backup")
        backup = os.path.join(WORK, "backup-folder")
        shutil.rmtree(backup, ignore_errors=True)
        report = os.path.join(WORK, "backup.json")
        result = run(["--max-size", str(self.LIMIT), "--keep-format", "--backup", backup, "--json", report, folder])
        self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))
        files = {os.path.basename(f["path"]): f for f in load_json(report)["files"]}
        for name in ("nv_bc1.dds", "wall_n.dds", "nv_rgba.dds"):
            f = files[name]
            self.assertEqual(f["outcome"], "converted", f)
            self.check_dropped_bytes(os.path.join(SOURCES, name), os.path.join(folder, name))
            with open(os.path.join(SOURCES, name), "rb") as a, open(f["backup"], "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_the_format_policy_applies_to_what_remains_in_the_same_write(self):
        folder = self.fresh("policy")
        report = os.path.join(WORK, "policy.json")
        result = run(["--max-size", str(self.LIMIT), "--json", report, folder])
        self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))
        files = {os.path.basename(f["path"]): f for f in load_json(report)["files"]}
        # An opaque BC3 becomes BC1 at the new size, exactly; BC7 is re-encoded at the new size.
        for name, target in (("nv_bc3.dds", "BC1_UNORM"), ("bc7.dds", "BC1_UNORM")):
            f = files[name]
            self.assertEqual((f["outcome"], f["target_format"]), ("converted", target), f)
            self.assertEqual(library_reads(os.path.join(folder, name))[:2], (self.LIMIT, self.LIMIT))
            self.assertEqual(header(os.path.join(folder, name))["fourcc"], b"DXT1")
        self.assertTrue(files["nv_bc3.dds"]["lossless"])
        # Formats the policy leaves keep their format and lose their largest levels.
        for name in ("nv_bc1.dds", "wall_n.dds", "im_alpha_dxt5.dds", "nv_rgba.dds"):
            self.assertEqual(files[name]["outcome"], "converted", files[name])
            self.check_dropped_bytes(os.path.join(SOURCES, name), os.path.join(folder, name))

    def test_a_dry_run_says_what_each_file_would_become_and_writes_nothing(self):
        folder = self.fresh("dry")
        before = contents(folder)
        report = os.path.join(WORK, "dry.json")
        result = run(["-n", "-v", "--max-size", str(self.LIMIT), "--json", report, folder])
        self.assertEqual(result.returncode, 0, text(result.stderr))
        self.assertEqual(contents(folder), before)
        files = {os.path.basename(f["path"]): f for f in load_json(report)["files"]}
        listing = text(result.stdout)
        for name in ("nv_bc1.dds", "bc7.dds", "nv_rgba.dds"):
            self.assertEqual(files[name]["outcome"], "would_convert", files[name])
            self.assertLess(files[name]["size_after"], files[name]["size_before"])
            self.assertIn("128x128 -> 32x32, 2 levels dropped", [l for l in listing.splitlines() if name in l][0])
        # The size a dry run gives is the size a real run writes.
        real = self.fresh("dry-real")
        run(["--max-size", str(self.LIMIT), folder.replace("dry", "dry-real")])
        for name in ("nv_bc1.dds", "bc7.dds", "nv_rgba.dds"):
            self.assertEqual(files[name]["size_after"], os.path.getsize(os.path.join(real, name)), name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
