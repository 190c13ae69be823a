"""--output DIR: converted textures go under DIR at their relative paths, with exactly the bytes an in-place run
writes, the sources only read (bytes and times kept), textures left alone not copied; a re-run replaces only what an
earlier run wrote for the same source; a file of another program there is left unless --overwrite; DIR is never
searched; DIR equal to a PATH or holding one is bad usage; a dry run writes nothing."""

import os
import shutil
import unittest

from cli_common import load_json, nvcompress, photo, run, text

WORK = os.path.abspath("output")
SOURCES = os.path.join(WORK, "sources")


def tree(folder):
    """Every file below `folder`: relative path -> (bytes, modification time in ns)."""
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = (f.read(), os.stat(path).st_mtime_ns)
    return found


def setUpModule():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(SOURCES, "textures", "armor"))
    s = lambda *name: os.path.join(SOURCES, *name)
    photo("Garden.jpg", 64, 64, s("garden.png"))
    photo("Storm.jpg", 64, 64, s("storm.png"))
    nvcompress("bc3", s("garden.png"), s("textures", "armor", "plate_d.dds"))
    nvcompress("bc2", s("storm.png"), s("textures", "sky.dds"))
    nvcompress("bc1", s("storm.png"), s("textures", "already_bc1.dds"))
    for png in ("garden.png", "storm.png"):
        os.remove(s(png))


class OutputFolder(unittest.TestCase):
    def mod(self, name):
        root = os.path.join(WORK, name)
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree(SOURCES, os.path.join(root, "mod"))
        return os.path.join(root, "mod"), os.path.join(root, "out")

    def test_outputs_are_an_in_place_runs_bytes_and_the_sources_stay_as_they_were(self):
        mod, out = self.mod("overlay")
        reference, _ = self.mod("in-place")
        self.assertEqual(run(["-q", reference]).returncode, 0)
        before = tree(mod)
        report = os.path.join(WORK, "overlay.json")
        result = run(["-v", "--output", out, "--json", report, mod])
        self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))
        self.assertEqual(tree(mod), before, "the sources were touched")
        written = {rel: data for rel, (data, _) in tree(out).items() if rel != ".reconvert-output"}
        expected = {rel: data for rel, (data, _) in tree(reference).items() if data != before[rel][0]}
        self.assertEqual(sorted(written), ["textures/armor/plate_d.dds", "textures/sky.dds"])
        self.assertEqual(written, expected)
        files = {os.path.relpath(f["path"], mod): f for f in load_json(report)["files"]}
        self.assertEqual(files["textures/sky.dds"]["output"], os.path.join(out, "textures", "sky.dds"))
        self.assertIsNone(files["textures/already_bc1.dds"]["output"])
        self.assertIn("-> " + os.path.join(out, "textures", "sky.dds"), text(result.stdout))

        # A re-run replaces its own outputs; a source changed since gives its new conversion.
        self.assertEqual(run(["-q", "--output", out, mod]).returncode, 0)
        shutil.copyfile(os.path.join(mod, "textures", "sky.dds"), os.path.join(WORK, "sky-before.dds"))
        shutil.copyfile(os.path.join(mod, "textures", "armor", "plate_d.dds"), os.path.join(mod, "textures", "sky.dds"))
        self.assertEqual(run(["-q", "--output", out, mod]).returncode, 0)
        with open(os.path.join(out, "textures", "sky.dds"), "rb") as f:
            self.assertEqual(f.read(), written["textures/armor/plate_d.dds"])

        # Another program's file at an output is left and reported, unless --overwrite.
        with open(os.path.join(out, "textures", "sky.dds"), "wb") as f:
            f.write(b"edited by hand")
        result = run(["--json", report, "--output", out, mod])
        self.assertEqual(result.returncode, 0)
        files = {os.path.relpath(f["path"], mod): f for f in load_json(report)["files"]}
        self.assertEqual(files["textures/sky.dds"]["outcome"], "skipped_output_exists")
        with open(os.path.join(out, "textures", "sky.dds"), "rb") as f:
            self.assertEqual(f.read(), b"edited by hand")
        self.assertEqual(run(["-q", "--overwrite", "--output", out, mod]).returncode, 0)
        with open(os.path.join(out, "textures", "sky.dds"), "rb") as f:
            self.assertEqual(f.read(), written["textures/armor/plate_d.dds"])
        self.assertEqual(tree(mod)["textures/armor/plate_d.dds"], before["textures/armor/plate_d.dds"])

    def test_a_dry_run_writes_nothing_and_the_output_folder_is_apart_from_what_is_read(self):
        mod, out = self.mod("apart")
        result = run(["-n", "-v", "--output", out, mod])
        self.assertEqual(result.returncode, 0)
        self.assertFalse(os.path.exists(out), "a dry run made the output folder")
        self.assertIn("-> " + os.path.join(out, "textures", "sky.dds"), text(result.stdout))
        # The output or backup folder equal to a PATH or holding one: bad usage, and nothing written.
        before = tree(mod)
        for flag in ("--output", "--backup"):
            for folder in (mod, os.path.dirname(mod)):
                result = run([mod, flag, folder])
                self.assertEqual(result.returncode, 2, text(result.stderr))
                self.assertIn("choose a folder outside what is converted", text(result.stderr))
        self.assertEqual(tree(mod), before)
        # Inside a searched folder: written there, and not searched.
        inner = os.path.join(mod, "optimised")
        report = os.path.join(WORK, "inner.json")
        self.assertEqual(run(["--output", inner, "--json", report, mod]).returncode, 0)
        again = run(["-v", "--json", report, mod])
        files = {os.path.relpath(f["path"], mod): f for f in load_json(report)["files"]}
        self.assertEqual(files["optimised"]["outcome"], "skipped_backup", files["optimised"])
        self.assertFalse([rel for rel in files if rel.startswith("optimised" + os.sep)])
        self.assertEqual(again.returncode, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
