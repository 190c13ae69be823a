"""The reconvert tool's --exclude on a tree with subfolders: the files and folders its patterns match are left
byte for byte as they were, reported as excluded with the pattern that matched (a folder once, nothing inside it),
counted in the totals, the listing and the HTML report, and the run still exits 0; everything else is converted.
"""

import os
import random
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_common import dds_bytes, fingerprint, load_json, run, text

WORK = os.path.abspath("work")

# Relative path -> the pattern that excludes it (None: converted). The files inside excluded folders are not
# reported at all; the folders are, once each (FOLDERS).
TREE = {
    "textures/rock.dds": None,
    "textures/rock_n.dds": None,
    "textures/trees/tree_lod.dds": "*_lod*",
    "textures/trees/PINE_LOD_2.DDS": "*_lod*",  # without regard to case
    "textures/trees/lodge.dds": None,
    "textures/interfaces/x.dds": None,  # not a folder named interface
    "textures/interface.dds": None,  # a file, not a folder
    "interface/menu.dds": "interface/",
    "interface/sub/deep.dds": "interface/",
    "textures/interface/icons/icon.dds": "interface/",  # a pattern without a separator in it: at any depth
    "textures/armor/iron.dds": "textures\\armor\\",  # \ works as /; anchored at the PATH
    "mods/textures/armor/steel.dds": None,
}
FOLDERS = {"interface": "interface/", "textures/interface": "interface/", "textures/armor": "textures\\armor\\"}
EXCLUDE = ["--exclude", "interface/", "--exclude", "*_lod*", "--exclude", "textures\\armor\\"]


def opaque_dxt3(seed):
    """An 8 x 8 DXT3 texture whose alpha is opaque everywhere: converted to BC1 unless something stops it."""
    rng = random.Random(seed)
    blocks = b"".join(b"\xff" * 8 + bytes(rng.randrange(256) for _ in range(8)) for _ in range(4))
    return dds_bytes(8, 8, 1, b"DXT3", blocks)


def make_tree(root):
    if os.path.exists(root):
        shutil.rmtree(root)
    for i, rel in enumerate(sorted(TREE)):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(opaque_dxt3(i))


class Exclude(unittest.TestCase):
    def test_excluded_files_and_folders_are_left_alone_and_reported(self):
        root = os.path.join(WORK, "tree")
        make_tree(root)
        before = fingerprint(root)
        report_json = os.path.join(WORK, "exclude.json")
        report_html = os.path.join(WORK, "exclude.html")
        result = run(["-v", "--no-progress", "--json", report_json, "--report", report_html] + EXCLUDE + [root])
        out, err = text(result.stdout), text(result.stderr)
        self.assertEqual(result.returncode, 0, out + err)

        after = fingerprint(root)
        self.assertEqual(set(after), set(before))
        for rel, pattern in TREE.items():
            if pattern is None:
                self.assertNotEqual(after[rel], before[rel], rel + " should have been converted")
            else:
                self.assertEqual(after[rel], before[rel], rel + " must be left as it was")

        report = load_json(report_json)
        files = {os.path.relpath(f["path"], root): f for f in report["files"]}
        expected = {rel: "converted" for rel, pattern in TREE.items() if pattern is None}
        expected.update({rel: "excluded" for rel, pattern in TREE.items()
                         if pattern is not None and not any(rel.startswith(d + "/") for d in FOLDERS)})
        expected.update({folder: "excluded" for folder in FOLDERS})
        self.assertEqual({rel: f["outcome"] for rel, f in files.items()}, expected)
        for rel, f in files.items():
            if f["outcome"] == "excluded":
                pattern = FOLDERS.get(rel) or TREE[rel]
                self.assertEqual(f["reason"], f"excluded by --exclude '{pattern}'", rel)
                self.assertIsNone(f["status"], rel)  # never handed to the library
        totals = report["totals"]
        excluded = sum(1 for o in expected.values() if o == "excluded")
        self.assertEqual(totals["excluded"], excluded)
        self.assertEqual(totals["skipped"], excluded)
        self.assertEqual(totals["converted"], len(expected) - excluded)
        self.assertEqual(report["options"]["exclude"], ["interface/", "*_lod*", "textures\\armor\\"])

        self.assertIn(f"skipped       {os.path.join(root, 'interface')}: excluded by --exclude 'interface/'\n", out)
        self.assertRegex(out, rf"\n  skipped +{excluded}   excluded {excluded}\n")
        with open(report_html, encoding="utf-8") as f:
            page = f.read()
        self.assertIn('data-outcome="excluded"', page)
        self.assertIn(f'data-total="excluded">{excluded}<', page)

    def test_a_file_named_directly_is_matched_by_its_name(self):
        root = os.path.join(WORK, "direct")
        make_tree(root)
        before = fingerprint(root)
        lod = os.path.join(root, "textures", "trees", "tree_lod.dds")
        rock = os.path.join(root, "textures", "rock.dds")
        report_json = os.path.join(WORK, "direct.json")
        # "trees/*_lod.dds" has a separator: anchored, it cannot match the bare name; "*_lod*" can.
        result = run(["--json", report_json, "--exclude", "trees/*_lod.dds", "--exclude", "*_LOD*", lod, rock])
        self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))
        files = {f["path"]: f for f in load_json(report_json)["files"]}
        self.assertEqual(files[lod]["outcome"], "excluded")
        self.assertEqual(files[lod]["reason"], "excluded by --exclude '*_LOD*'")
        self.assertEqual(files[rock]["outcome"], "converted")
        after = fingerprint(root)
        self.assertEqual(after["textures/trees/tree_lod.dds"], before["textures/trees/tree_lod.dds"])

    def test_a_bad_pattern_is_a_usage_error_that_touches_nothing(self):
        root = os.path.join(WORK, "usage")
        make_tree(root)
        before = fingerprint(root)
        result = run(["--exclude", "/", root])
        self.assertEqual(result.returncode, 2)
        self.assertIn("the pattern '/' of --exclude names no file or folder", text(result.stderr))
        self.assertEqual(fingerprint(root), before)


if __name__ == "__main__":
    unittest.main()
