"""The reconvert tool on a real texture tree: outcomes, the JSON report against the files on disk, dry runs, thread
counts, backups, exit statuses and the terminal output.

The tree holds files written by nvcompress and ImageMagick and hand-made ones: nested folders, upper-case
extensions, non-ASCII names, a symbolic link to a texture, a link loop and a link out of the tree, a pipe with a
.dds name, a text file and a truncated texture with .dds names, real alpha, uncompressed and already-BC1 textures.
"""

import json
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_common import (RECONVERT, dds_bytes, fingerprint, header, imagemagick_dds, load_json, nvcompress,
                        payload, photo, run, sha, text, without_timing)

from PIL import Image

WORK = os.path.abspath("work")
SOURCES = os.path.join(WORK, "sources")

# Relative path in the tree -> (fixture file, outcome by default).
TREE = {
    "nv_bc2.dds": ("nv_bc2.dds", "converted"),
    "nv_bc3.dds": ("nv_bc3.dds", "converted"),
    "nv_bc1.dds": ("nv_bc1.dds", "skipped_bc1"),
    "srgb_bc1.dds": ("srgb_bc1.dds", "skipped_bc1"),  # BC1_UNORM_SRGB is BC1 too
    # nvcompress -bc1 encodes the darkest pixels with the three-colour block's black entry, which BC1 decodes as
    # transparent: real alpha for the opacity rule, but what matters to the user is that it is already BC1.
    "nv_bc1_black.dds": ("nv_bc1_black.dds", "skipped_bc1"),
    "im_dxt5.dds": ("im_dxt5.dds", "converted"),
    "im_alpha.dds": ("im_alpha.dds", "skipped_alpha"),
    "im_rgba.dds": ("im_rgba.dds", "skipped_not_compressed"),
    "UPPER.DDS": ("nv_bc3_b.dds", "converted"),
    "nested/a/b/c/deep.Dds": ("nv_bc2_b.dds", "converted"),
    "ünïcödé/テクスチャ.dds": ("nv_bc3_b.dds", "converted"),
    "notes.dds": ("notes.txt", "failed"),
    "truncated.dds": ("truncated.dds", "failed"),
    "empty.dds": ("empty.bin", "failed"),
    "photo.png": ("photo.png", None),  # not a .dds name: not looked at
}
LINKS = {
    "link.dds": "nv_bc3.dds",  # a link to a texture in the tree: not followed (its target is converted once)
    "nested/loop": "..",  # a folder link loop
    "nested/outside": "/usr/share/backgrounds",  # a link out of the tree
}
SPECIAL = {"pipe.dds": "skipped_special"}  # opening a pipe would block: must never be opened
# A name that is not UTF-8 cannot be handed to the library (its paths are UTF-16): it fails, untouched.
BAD_NAME = os.fsdecode(b"latin1-\xe9t\xe9.dds")


def setUpModule():
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(SOURCES)
    s = lambda name: os.path.join(SOURCES, name)
    photo("Garden.jpg", 130, 98, s("garden.png"))
    photo("LadyBird.jpg", 64, 48, s("ladybird.png"))
    photo("Dune.jpg", 64, 48, s("dune.png"))
    photo("Storm.jpg", 128, 64, s("storm.png"))
    nvcompress("bc2", s("garden.png"), s("nv_bc2.dds"))
    nvcompress("bc3", s("garden.png"), s("nv_bc3.dds"))
    nvcompress("bc1", s("dune.png"), s("nv_bc1.dds"))
    nvcompress("bc1", s("ladybird.png"), s("nv_bc1_black.dds"))
    nvcompress("bc3", s("ladybird.png"), s("nv_bc3_b.dds"))
    nvcompress("bc2", s("storm.png"), s("nv_bc2_b.dds"), mips=False)
    # ImageMagick writes DXT1 for an image without alpha: give it an opaque alpha channel to get DXT5.
    imagemagick_dds(s("storm.png"), s("im_dxt5.dds"), "dxt5", mipmaps=4, extra=["-alpha", "opaque"])
    subprocess.run(["/usr/bin/convert", s("storm.png"), "(", "-size", "128x64", "gradient:white-black", ")",
                    "-alpha", "off", "-compose", "copy_opacity", "-composite", "-define", "dds:compression=dxt5",
                    s("im_alpha.dds")], check=True)
    imagemagick_dds(s("ladybird.png"), s("im_rgba.dds"), "none", extra=["-alpha", "opaque"])
    h = header(s("nv_bc1.dds"))
    with open(s("srgb_bc1.dds"), "wb") as f:
        f.write(dds_bytes(h["width"], h["height"], h["mips"], None, payload(s("nv_bc1.dds")), dxgi=72))
    with open(s("notes.txt"), "w") as f:
        f.write("These are not the textures you are looking for.\n")
    with open(s("nv_bc3.dds"), "rb") as f:
        data = f.read()
    with open(s("truncated.dds"), "wb") as f:
        f.write(data[: len(data) // 2])
    open(s("empty.bin"), "wb").close()
    shutil.copy(s("garden.png"), s("photo.png"))
    for name in ("im_dxt5.dds", "im_alpha.dds"):
        assert header(s(name))["fourcc"] == b"DXT5", name
    assert header(s("im_rgba.dds"))["fourcc"] == b"\0\0\0\0"


def make_tree(root):
    """Builds the test tree at root and returns {relative path: expected outcome} for the names reported."""
    if os.path.exists(root):
        shutil.rmtree(root)
    expected = {}
    for rel, (source, outcome) in TREE.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(os.path.join(SOURCES, source), path)
        if outcome:
            expected[rel] = outcome
    for rel, target in LINKS.items():
        os.symlink(target, os.path.join(root, rel))
    expected["link.dds"] = "skipped_link"
    for rel, outcome in SPECIAL.items():
        os.mkfifo(os.path.join(root, rel))
        expected[rel] = outcome
    shutil.copy(os.path.join(SOURCES, "nv_bc3.dds"), os.path.join(root, BAD_NAME))
    expected[BAD_NAME] = "failed"
    return expected


def by_path(report, root_prefix):
    """The report's files by path relative to the tree; JSON shows the name that is not UTF-8 with U+FFFD."""
    shown = BAD_NAME.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return {os.path.relpath(f["path"], root_prefix).replace(shown, BAD_NAME): f for f in report["files"]}


class Outcomes(unittest.TestCase):
    def test_every_outcome_and_the_json_report_match_the_files_on_disk(self):
        root = os.path.join(WORK, "outcomes")
        expected = make_tree(root)
        before = fingerprint(root)
        result = run(["-j", "4", "--json", os.path.join(WORK, "outcomes.json"), root], timeout=120)
        out, err = text(result.stdout), text(result.stderr)
        self.assertEqual(result.returncode, 1, out + err)  # four files fail
        report = load_json(os.path.join(WORK, "outcomes.json"))
        files = by_path(report, root)
        self.assertEqual({rel: f["outcome"] for rel, f in files.items()}, expected)
        self.assertEqual([f["path"] for f in report["files"]], sorted(f["path"] for f in report["files"]))

        after = fingerprint(root)
        for rel, f in files.items():
            path = os.path.join(root, rel)
            if f["outcome"] == "converted":
                source = header(os.path.join(SOURCES, TREE[rel][0]))
                h = header(path)
                self.assertEqual(h["fourcc"], b"DXT1", rel)
                self.assertEqual((h["width"], h["height"], h["mips"]),
                                 (source["width"], source["height"], source["mips"]), rel)
                self.assertEqual(f["size_after"], os.path.getsize(path), rel)
                self.assertLess(f["size_after"], f["size_before"], rel)
                with Image.open(path) as im:
                    self.assertEqual(im.pixel_format, "DXT1", rel)
                    self.assertEqual(im.size, (source["width"], source["height"]), rel)
                    im.load()
            else:
                self.assertEqual(after[rel], before[rel], rel + " must be left exactly as it was")
                self.assertEqual(f["size_after"], f["size_before"], rel)
        # Nothing else appeared or vanished: no temporary file, the links and the pipe untouched.
        self.assertEqual(sorted(after), sorted(before))

        # Reasons in words, and the failures listed (only them, without --verbose) on standard output.
        self.assertIn("not a DDS file", files["notes.dds"]["reason"])
        self.assertIn("could not be loaded", files["truncated.dds"]["reason"])
        self.assertEqual(files["truncated.dds"]["status"], 1)
        self.assertIn("not valid UTF-8", files[BAD_NAME]["reason"])
        self.assertIn("alpha", files["im_alpha.dds"]["reason"])
        self.assertEqual(files["nv_bc3.dds"]["format"], "BC3_UNORM")
        self.assertEqual(files["nv_bc2.dds"]["format"], "BC2_UNORM")
        failed_lines = [line for line in out.splitlines() if line.startswith("failed ")]
        self.assertEqual(len(failed_lines), 4, out)
        self.assertTrue(any("notes.dds: not a DDS file" in line for line in failed_lines), out)
        self.assertFalse(any(line.startswith(("converted", "skipped")) for line in out.splitlines()), out)
        for stream in (out, err):
            self.assertFalse(any(c in stream for c in "\r\x1b\b"), "control characters in redirected output")

        totals = report["totals"]
        self.assertEqual(totals["files"], len(expected))
        self.assertEqual(totals["converted"], sum(1 for o in expected.values() if o == "converted"))
        self.assertEqual(totals["failed"], 4)
        self.assertEqual(totals["skipped"], sum(1 for o in expected.values() if o.startswith("skipped")))
        regular = [f for rel, f in files.items() if f["outcome"] not in ("skipped_link", "skipped_special")]
        self.assertEqual(totals["size_before"], sum(f["size_before"] for f in regular))
        self.assertEqual(totals["size_after"], sum(os.path.getsize(os.path.join(root, rel))
                                                   for rel, f in files.items() if f in regular))
        self.assertEqual(totals["bytes_saved"], totals["size_before"] - totals["size_after"])
        self.assertIn("converted", out.split("files in")[1])

        # A second run finds everything done: the converted files are BC1 now, and skipped by default ...
        again = run(["--json", os.path.join(WORK, "again.json"), root])
        self.assertEqual(again.returncode, 1)  # the same four failures
        second = by_path(load_json(os.path.join(WORK, "again.json")), root)
        for rel, outcome in expected.items():
            self.assertEqual(second[rel]["outcome"], "skipped_bc1" if outcome == "converted" else outcome, rel)
        self.assertEqual(fingerprint(root), after)
        # ... unless asked: --include-bc1 re-encodes them, as the library's export does.
        bc1 = os.path.join(root, "nv_bc1.dds")
        forced = run(["--include-bc1", "--json", "-", bc1])
        self.assertEqual(forced.returncode, 0, text(forced.stderr))
        self.assertEqual(load_json_text(forced.stdout)["files"][0]["outcome"], "converted")
        self.assertEqual(header(bc1)["fourcc"], b"DXT1")
        self.assertNotEqual(sha(bc1), sha(os.path.join(SOURCES, "nv_bc1.dds")))

    def test_a_dry_run_changes_no_byte_and_predicts_the_sizes(self):
        root = os.path.join(WORK, "dry")
        expected = make_tree(root)
        before = fingerprint(root)
        result = run(["--dry-run", "-v", "--json", os.path.join(WORK, "dry.json"), root])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(fingerprint(root), before)
        self.assertIn("nothing was written", text(result.stdout))
        dry = by_path(load_json(os.path.join(WORK, "dry.json")), root)
        self.assertEqual({rel: f["outcome"] for rel, f in dry.items()},
                         {rel: "would_convert" if o == "converted" else o for rel, o in expected.items()})

        # The sizes the dry run predicts are the sizes a real run gives.
        self.assertIn(run(["--json", os.path.join(WORK, "real.json"), root]).returncode, (1,))
        real = by_path(load_json(os.path.join(WORK, "real.json")), root)
        for rel, f in dry.items():
            self.assertEqual(f["size_after"], real[rel]["size_after"], rel)

    @unittest.skipUnless(shutil.which("taskset"), "needs taskset")
    def test_the_default_jobs_are_the_processors_the_tool_may_use(self):
        root = os.path.join(WORK, "affinity")
        make_tree(root)
        result = subprocess.run(["taskset", "-c", "0", RECONVERT, "-n", "--json", "-", root], capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual(json.loads(result.stdout)["options"]["jobs"], 1, text(result.stderr))

    def test_one_thread_and_eight_threads_give_the_same_files_and_the_same_report(self):
        reports = []
        trees = []
        for jobs in ("1", "8"):
            root = os.path.join(WORK, "threads" + jobs)
            make_tree(root)
            # Run from inside the tree so that both reports name the files alike.
            result = run(["-j", jobs, "-v", "--json", "report.json", "."], cwd=root)
            self.assertEqual(result.returncode, 1)
            lines = [line for line in text(result.stdout).splitlines() if " files in " not in line]
            report = load_json(os.path.join(root, "report.json"))
            os.remove(os.path.join(root, "report.json"))
            self.assertEqual(report["jobs"], int(jobs))
            reports.append((lines, without_timing(report)))
            trees.append(fingerprint(root))
        self.assertEqual(reports[0], reports[1])
        self.assertEqual(trees[0], trees[1])
        # With --verbose: one line per file, sorted by path, then the summary.
        listing = [line for line in reports[0][0] if line and not line.startswith("  ")]
        names = [f["path"] for f in reports[0][1]["files"]]
        self.assertEqual(len(listing), len(names), "\n".join(listing))
        for line, name in zip(listing, names):
            self.assertIn(" " + name, line.encode("utf-8", "surrogateescape").decode("utf-8", "replace"))

    def test_a_file_reached_twice_is_converted_once_and_a_named_link_stays_a_link(self):
        root = os.path.join(WORK, "twice")
        make_tree(root)
        run(["--json", os.path.join(WORK, "twice.json"), root, os.path.join(root, "nv_bc3.dds"),
             os.path.join(root, "nested"), os.path.join(root, "nested", "a", "b", "c", "deep.Dds")])
        files = [f["path"] for f in load_json(os.path.join(WORK, "twice.json"))["files"]]
        real = [os.path.realpath(p) for p in files if not os.path.islink(p)]
        self.assertEqual(len(real), len(set(real)), files)

        # A link named on the command line is followed: the file it points to is converted, the link stays.
        folder = os.path.join(WORK, "named-link")
        if os.path.exists(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        shutil.copy(os.path.join(SOURCES, "nv_bc2.dds"), os.path.join(folder, "target.dds"))
        os.symlink("target.dds", os.path.join(folder, "link.dds"))
        result = run([os.path.join(folder, "link.dds")])
        self.assertEqual(result.returncode, 0, text(result.stdout))
        self.assertEqual(os.readlink(os.path.join(folder, "link.dds")), "target.dds")
        self.assertEqual(header(os.path.join(folder, "target.dds"))["fourcc"], b"DXT1")
        self.assertEqual(sorted(os.listdir(folder)), ["link.dds", "target.dds"])


def load_json_text(data):
    import json
    return json.loads(data.decode("utf-8"))


class Listing(unittest.TestCase):
    def test_names_with_control_characters_stay_one_line_each_and_read_back(self):
        root = os.path.join(WORK, "controls")
        if os.path.exists(root):
            shutil.rmtree(root)
        os.makedirs(root)
        # Name -> how the listing shows it: \n, \t and \xNN for control characters, a backslash doubled.
        names = {"two\nlines.dds": "two\\nlines.dds", "tab\there.dds": "tab\\there.dds",
                 "esc\x1b[31mred.dds": "esc\\x1B[31mred.dds", "back\\nslash.dds": "back\\\\nslash.dds"}
        for name in names:
            shutil.copy(os.path.join(SOURCES, "nv_bc3.dds"), os.path.join(root, name))
        shutil.copy(os.path.join(SOURCES, "truncated.dds"), os.path.join(root, "broken\nname.dds"))
        result = run(["-v", "--json", os.path.join(WORK, "controls.json"), root])
        out = text(result.stdout)
        self.assertEqual(result.returncode, 1, out + text(result.stderr))  # the truncated one fails
        listing = [line for line in out.splitlines() if line.startswith(("converted ", "failed "))]
        self.assertEqual(len(listing), len(names) + 1, out)
        for name, shown in names.items():
            line = next((l for l in listing if l.startswith("converted ") and (root + "/" + shown + ":") in l), None)
            self.assertIsNotNone(line, f"{shown!r} not in:\n{out}")
        # A failure is listed without -v too, on one line.
        quiet = text(run([os.path.join(root, "broken\nname.dds")]).stdout).splitlines()
        self.assertTrue(quiet[0].startswith("failed "), quiet)
        self.assertIn(root + "/broken\\nname.dds: ", quiet[0])
        # The JSON report keeps the real names (its own escapes).
        report = load_json(os.path.join(WORK, "controls.json"))
        self.assertEqual(sorted(os.path.basename(f["path"]) for f in report["files"]),
                         sorted(list(names) + ["broken\nname.dds"]))


class ReportPaths(unittest.TestCase):
    def test_a_report_path_that_cannot_be_written_is_bad_usage_before_any_file_changes(self):
        root = os.path.join(WORK, "report-paths")
        if os.path.exists(root):
            shutil.rmtree(root)
        os.makedirs(os.path.join(root, "tree"))
        tree = os.path.join(root, "tree")
        shutil.copy(os.path.join(SOURCES, "nv_bc3.dds"), os.path.join(tree, "a.dds"))
        with open(os.path.join(root, "plain-file"), "w") as f:
            f.write("not a folder\n")
        before = fingerprint(root)
        cases = [  # (arguments, words in the message)
            (["--json", tree], "'" + tree + "' cannot be written: it is a folder"),
            (["--report", os.path.join(root, "plain-file", "deeper", "r.html")], "its folder could not be made"),
            (["--json", os.path.join(root, "r.json"), "--report", os.path.join(root, ".", "r.json")],
             "--json and --report name the same file"),
            # The JSON one is fine, the HTML one is not: nothing is done, not even the JSON folder is left.
            (["--json", os.path.join(root, "new", "a", "r.json"), "--report", tree], "HTML report"),
            # A texture as the report (--json *.dds): it would be lost.
            (["--json", os.path.join(tree, "a.dds")], "would replace a DDS texture"),
            (["--report", os.path.join(tree, "a.dds")], "would replace a DDS texture"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                result = run(args + [tree])
                self.assertEqual(result.returncode, 2, text(result.stderr))
                self.assertIn(words, text(result.stderr))
                self.assertEqual(result.stdout, b"")
                self.assertEqual(fingerprint(root), before)

        # Missing folders are made; an earlier report is replaced whole, and no temporary stays beside it.
        json_path = os.path.join(root, "made", "for", "it", "r.json")
        html_path = os.path.join(root, "made", "r.html")
        for _ in range(2):
            result = run(["--json", json_path, "--report", html_path, tree])
            self.assertEqual(result.returncode, 0, text(result.stderr))
            self.assertIn("totals", load_json(json_path))
        self.assertEqual(sorted(os.listdir(os.path.join(root, "made"))), ["for", "r.html"])
        self.assertEqual(os.listdir(os.path.dirname(json_path)), ["r.json"])
        # A report that fails late (a full device) says so and fails the run.
        result = run(["--json", "/dev/full", tree])
        self.assertEqual(result.returncode, 1)
        self.assertIn("the JSON report '/dev/full' could not be written", text(result.stderr))


class Backups(unittest.TestCase):
    def test_only_converted_files_keep_a_backup_identical_to_the_original(self):
        root = os.path.join(WORK, "backup-tree")
        backup = os.path.join(WORK, "backup")
        if os.path.exists(backup):
            shutil.rmtree(backup)
        expected = make_tree(root)
        originals = fingerprint(root)
        result = run(["--backup", backup, "--json", os.path.join(WORK, "backup.json"), root])
        self.assertEqual(result.returncode, 1, text(result.stdout))
        files = by_path(load_json(os.path.join(WORK, "backup.json")), root)
        kept = fingerprint(backup)
        converted = {rel for rel, o in expected.items() if o == "converted"}
        manifests = [rel for rel in kept if rel.startswith("reconvert-manifest-") and rel.endswith(".jsonl")]
        self.assertEqual(len(manifests), 1, sorted(kept))
        self.assertEqual({rel for rel, v in kept.items() if v[0] == "file"},
                         converted | {".reconvert-backup", manifests[0]})
        for rel in converted:
            self.assertEqual(kept[rel][1], originals[rel][1], rel)
            self.assertEqual(files[rel]["backup"], os.path.join(backup, rel))
        # No folder is left behind for files that were not converted.
        for rel, v in kept.items():
            if v[0] == "dir":
                self.assertTrue(any(c.startswith(rel + os.sep) for c in converted), rel)

        # Running again with the same folder: the converted files are skipped now, no backup is disturbed.
        again = run(["--backup", backup, root])
        self.assertEqual(again.returncode, 1)
        self.assertEqual(fingerprint(backup), kept)

    def test_an_existing_backup_is_never_overwritten(self):
        root = os.path.join(WORK, "clash-tree")
        backup = os.path.join(WORK, "clash")
        if os.path.exists(backup):
            shutil.rmtree(backup)
        make_tree(root)
        os.makedirs(backup)
        with open(os.path.join(backup, "nv_bc3.dds"), "w") as f:
            f.write("an older backup")
        original = sha(os.path.join(root, "nv_bc3.dds"))
        result = run(["--backup", backup, "--json", os.path.join(WORK, "clash.json"), root])
        self.assertEqual(result.returncode, 1)
        files = by_path(load_json(os.path.join(WORK, "clash.json")), root)
        self.assertEqual(files["nv_bc3.dds"]["outcome"], "failed")
        self.assertIn("backup already exists", files["nv_bc3.dds"]["reason"])
        self.assertEqual(sha(os.path.join(root, "nv_bc3.dds")), original)
        with open(os.path.join(backup, "nv_bc3.dds")) as f:
            self.assertEqual(f.read(), "an older backup")
        self.assertEqual(files["nv_bc2.dds"]["outcome"], "converted")

    def test_a_backup_left_by_an_interrupted_run_is_taken_and_an_empty_one_replaced(self):
        """A run stopped after the backup and before the replace leaves a backup with exactly the file's bytes: the
        next run takes it as the file's backup. An empty file (a backup of an older version, never flushed before the
        power went) holds nothing to lose and is replaced."""
        root = os.path.join(WORK, "resume-tree")
        backup = os.path.join(WORK, "resume")
        if os.path.exists(backup):
            shutil.rmtree(backup)
        make_tree(root)
        originals = {name: open(os.path.join(root, name), "rb").read() for name in ("nv_bc3.dds", "nv_bc2.dds")}
        os.makedirs(backup)
        shutil.copyfile(os.path.join(root, "nv_bc3.dds"), os.path.join(backup, "nv_bc3.dds"))
        open(os.path.join(backup, "nv_bc2.dds"), "wb").close()
        result = run(["--backup", backup, "--json", os.path.join(WORK, "resume.json"), root])
        files = by_path(load_json(os.path.join(WORK, "resume.json")), root)
        for name, data in originals.items():
            self.assertEqual(files[name]["outcome"], "converted", files[name])
            self.assertEqual(files[name]["backup"], os.path.join(backup, name))
            with open(os.path.join(backup, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertFalse([n for n in os.listdir(backup) if n.startswith("~rcv")], "no temporary may be left")

    def test_a_backup_folder_inside_the_tree_is_not_converted(self):
        root = os.path.join(WORK, "inner-tree")
        expected = make_tree(root)
        backup = os.path.join(root, "backup")
        originals = fingerprint(root)
        run(["--backup", backup, root])
        kept = fingerprint(backup)
        self.assertIn("nv_bc3.dds", kept)
        # Later runs, even without --backup and with --include-bc1, never enter the marked folder.
        result = run(["--include-bc1", "--json", os.path.join(WORK, "inner.json"), root])
        files = by_path(load_json(os.path.join(WORK, "inner.json")), root)
        self.assertFalse(any(rel.startswith("backup" + os.sep) for rel in files), sorted(files))
        self.assertEqual(files["backup"]["outcome"], "skipped_backup")
        self.assertEqual(fingerprint(backup), kept)
        for rel, v in kept.items():
            if v[0] == "file" and rel != ".reconvert-backup" and not rel.startswith("reconvert-manifest-"):
                self.assertEqual(v[1], originals[rel][1], rel)
        self.assertEqual(result.returncode, 1)


class CommandLine(unittest.TestCase):
    def test_usage_errors_exit_2_with_a_message(self):
        cases = [
            [],
            ["--frobnicate", "x"],
            ["-j", "0", "x"],
            ["-j", "many", "x"],
            ["--jobs"],
            ["--json"],
            ["--dry-run=yes", "x"],
            ["--demo", "x"],
        ]
        for args in cases:
            result = run(args)
            self.assertEqual(result.returncode, 2, args)
            self.assertIn("reconvert: ", text(result.stderr), args)
            self.assertIn("--help", text(result.stderr), args)
            self.assertEqual(result.stdout, b"", args)

    def test_help_and_exit_statuses(self):
        result = run(["--help"])
        self.assertEqual(result.returncode, 0)
        help_text = text(result.stdout)
        self.assertTrue(help_text.startswith("Usage: reconvert "))
        for option in ("--jobs", "--dry-run", "--json", "--backup", "--lossless", "--include-bc1", "--verbose",
                       "--keep-going", "Exit status", "sRGB"):
            self.assertIn(option, help_text)

        root = os.path.join(WORK, "clean")
        if os.path.exists(root):
            shutil.rmtree(root)
        os.makedirs(root)
        shutil.copy(os.path.join(SOURCES, "nv_bc3.dds"), root)
        shutil.copy(os.path.join(SOURCES, "im_alpha.dds"), root)
        self.assertEqual(run([root]).returncode, 0)  # converted and skipped: nothing failed
        self.assertEqual(run([root]).returncode, 0)
        self.assertEqual(run([os.path.join(root, "missing.dds")]).returncode, 1)
        with open(os.path.join(root, "bad.dds"), "w") as f:
            f.write("no")
        self.assertEqual(run(["--fail-fast", "-j", "1", root]).returncode, 1)

    def test_the_progress_bar_is_drawn_only_on_a_terminal(self):
        root = os.path.join(WORK, "tty")
        make_tree(root)
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(RECONVERT, [RECONVERT, "-j", "2", root])
        chunks = []
        while True:
            try:
                ready, _, _ = select.select([fd], [], [], 60)
                if not ready:
                    break
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            chunks.append(data)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 1)
        screen = text(b"".join(chunks)).replace("\r\n", "\n")  # the terminal turns each newline into CR LF
        self.assertIn("\r", screen)
        self.assertRegex(screen, r"\[[#.]+\] +\d+% \d+/\d+ files, ")
        self.assertIn("files in", screen)
        # The bar is wiped before the report: the summary lines start clean.
        summary = screen[screen.rindex("\r") + 1:]
        self.assertIn("total size", summary)

    def test_the_demo_converts_a_sample_and_cleans_up(self):
        temp = os.path.join(WORK, "tmp")
        os.makedirs(temp, exist_ok=True)
        env = dict(os.environ, TMPDIR=temp)
        result = run(["--demo"], env=env)
        out = text(result.stdout)
        self.assertEqual(result.returncode, 0, out + text(result.stderr))
        self.assertRegex(out, r"converted +\S+opaque-dxt3\.dds: BC2_UNORM 256x256, 9 mips, 85\.\d KiB -> 42\.\d KiB")
        self.assertRegex(out, r"skipped +\S+alpha-dxt3\.dds: the alpha channel carries information")
        self.assertIn("The opaque texture is now BC1 at half its size", out)
        self.assertEqual(os.listdir(temp), [])

    def test_the_demo_says_the_sample_is_now_bc1_only_when_it_is(self):
        # Options go on to the demo's run: a dry run, an exclusion or an output folder leave the sample as it was.
        for extra in (["-n"], ["--exclude", "opaque*"], ["--output", os.path.join(WORK, "demo-output")]):
            temp = os.path.join(WORK, "tmp-" + extra[0].strip("-"))
            os.makedirs(temp, exist_ok=True)
            result = run(["--demo"] + extra, env=dict(os.environ, TMPDIR=temp))
            out = text(result.stdout)
            self.assertEqual(result.returncode, 0, out + text(result.stderr))
            self.assertNotIn("now BC1", out, extra)
            self.assertIn("The options given decided what became of the samples", out, extra)
            self.assertEqual(os.listdir(temp), [])

    def test_the_demo_with_the_json_report_on_standard_output_keeps_it_alone_there(self):
        # ./run.sh --json - runs the demo: its words go with the listing, to standard error.
        temp = os.path.join(WORK, "tmp-json")
        os.makedirs(temp, exist_ok=True)
        result = run(["--demo", "--json", "-"], env=dict(os.environ, TMPDIR=temp))
        self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))
        report = json.loads(text(result.stdout))
        self.assertEqual(sorted(os.path.basename(f["path"]) for f in report["files"]),
                         ["alpha-dxt3.dds", "opaque-dxt3.dds"])
        self.assertIn("reconvert --demo:", text(result.stderr))
        self.assertIn("The sample folder has been removed.", text(result.stderr))
        self.assertEqual(os.listdir(temp), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
