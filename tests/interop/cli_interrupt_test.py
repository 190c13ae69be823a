"""Interrupting reconvert: after SIGINT no new file starts, the files in progress finish, the summary and the JSON
report say what was done, and the exit status is 130. Every file is then either its original bytes or the complete
converted file, and no temporary file is left behind. A second SIGINT stops at once, and even then no file is half
written."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_common import RECONVERT, load_json, nvcompress, photo, run, sha, text

WORK = os.path.abspath("work")


class Texture:
    """A BC3 texture of the given size, its converted bytes, and how many copies keep one thread busy for about
    `seconds` (so that an interrupt lands in the middle of the run)."""

    def __init__(self, size, seconds, most):
        self.source = os.path.join(WORK, f"source{size}.dds")
        png = os.path.join(WORK, f"storm{size}.png")
        photo("Storm.jpg", size, size, png)
        nvcompress("bc3", png, self.source)
        reference = os.path.join(WORK, f"reference{size}.dds")
        shutil.copy(self.source, reference)
        start = time.monotonic()
        assert run(["-j", "1", reference]).returncode == 0
        elapsed = max(time.monotonic() - start, 0.001)
        self.original, self.converted = sha(self.source), sha(reference)
        assert self.original != self.converted
        self.count = max(30, min(most, int(seconds / elapsed)))


def setUpModule():
    global SMALL, LARGE
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    SMALL = Texture(512, 4.0, 800)
    LARGE = Texture(1024, 3.0, 60)  # slow files: a second interrupt surely finds some in progress


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)  # a few hundred copies of a texture: not worth keeping


def make_tree(name, texture):
    root = os.path.join(WORK, name)
    if os.path.exists(root):
        shutil.rmtree(root)
    names = []
    for i in range(texture.count):
        rel = os.path.join(f"set{i % 4}", f"texture{i:04d}.dds")
        os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
        shutil.copy(texture.source, os.path.join(root, rel))
        names.append(rel)
    return root, sorted(names)


def converted_count(root, names):
    count = 0
    for rel in names:
        with open(os.path.join(root, rel), "rb") as f:
            if f.read(88)[84:88] == b"DXT1":
                count += 1
    return count


def start_and_interrupt(root, names, jobs, signals):
    process = subprocess.Popen([RECONVERT, "-j", str(jobs), "--json", os.path.join(root, "..", "report.json"), root],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while converted_count(root, names) < 3 and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    for k in range(signals):
        if k:
            time.sleep(0.002)
        process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=120)
    return process.returncode, text(out), text(err)


def all_files(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, files in os.walk(root) for name in files)


class Interrupt(unittest.TestCase):
    def test_interrupted_run_finishes_files_in_progress_and_reports_what_it_did(self):
        root, names = make_tree("once", SMALL)
        ORIGINAL, CONVERTED = SMALL.original, SMALL.converted
        status, out, err = start_and_interrupt(root, names, jobs=1, signals=1)
        self.assertEqual(status, 130, out + err)
        self.assertIn("interrupted", err)
        self.assertIn("interrupted", out)

        self.assertEqual(all_files(root), names, "no temporary file may be left behind")
        done = [rel for rel in names if sha(os.path.join(root, rel)) == CONVERTED]
        untouched = [rel for rel in names if sha(os.path.join(root, rel)) == ORIGINAL]
        self.assertEqual(len(done) + len(untouched), len(names), "a file is neither original nor converted")
        self.assertGreater(len(untouched), 0, "the interrupt came too late to test anything")

        report = load_json(os.path.join(WORK, "report.json"))
        self.assertTrue(report["interrupted"])
        outcomes = {os.path.relpath(f["path"], root): f["outcome"] for f in report["files"]}
        self.assertEqual(sorted(outcomes), names)
        self.assertEqual(sorted(rel for rel, o in outcomes.items() if o == "converted"), sorted(done))
        self.assertEqual(sorted(rel for rel, o in outcomes.items() if o == "not_processed"), sorted(untouched))
        self.assertEqual(report["totals"]["not_processed"], len(untouched))
        self.assertIn(f"{len(untouched)} files were not processed", out)

        # The interrupted run can simply be run again to finish the job.
        self.assertEqual(run([root]).returncode, 0)
        self.assertTrue(all(sha(os.path.join(root, rel)) == CONVERTED for rel in names))

    def test_a_second_interrupt_stops_at_once_without_half_written_files(self):
        ORIGINAL, CONVERTED = LARGE.original, LARGE.converted
        # The files in flight may all finish before the second signal lands (the job is fast); then the run ends
        # as after one interrupt. Every attempt must leave whole files; one of a few must show the second stop.
        stopped_at_once = False
        for attempt in range(5):
            root, names = make_tree(f"twice{attempt}", LARGE)
            status, out, err = start_and_interrupt(root, names, jobs=4, signals=2)
            self.assertEqual(status, 130, out + err)
            leftovers = [rel for rel in all_files(root) if rel not in names]
            # Stopping at once may leave a save's temporary file, never under a texture's name.
            self.assertTrue(all(re.fullmatch(r"(.*/)?~rcv[0-9a-f]{16}\.tmp", rel) for rel in leftovers), leftovers)
            for rel in names:
                self.assertIn(sha(os.path.join(root, rel)), (ORIGINAL, CONVERTED), rel)
            shutil.rmtree(root, ignore_errors=True)
            if "stopping at once" in err:
                stopped_at_once = True
                break
            self.assertIn("interrupted", err)
        self.assertTrue(stopped_at_once, "no second interrupt landed while files were in progress")


if __name__ == "__main__":
    unittest.main(verbosity=2)
