"""reconvert on a live folder, with real processes: two runs over the same thousand files at once (and a host
calling the library meanwhile), an editor saving over a texture again and again while the tool converts it, runs
killed at random moments (every file whole afterwards, every leftover recognised and reported, and removed only when
asked and old enough), files with several names, and links. Every case checks the bytes of every file afterwards."""

import ctypes
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_common import RECONVERT, dds_bytes, header, load_json, run, sha, text

WORK = os.path.abspath("work")
LIBRARY = os.environ.get("CONVERTER_LIBRARY", "./libconverter.so")
TEMPORARY = re.compile(r"~rcv[0-9a-f]{16}\.tmp")
CHANGED = "changed by another program while it was being converted; left as it is"


def opaque_dxt3(side, seed):
    """An opaque DXT3 texture of side x side pixels with every mip level; colours from `seed`."""
    rng = random.Random(seed)
    data = bytearray()
    mips, s = 0, side
    while s >= 1:
        blocks = max(1, (s + 3) // 4) ** 2
        for _ in range(blocks):
            c0, c1 = 0x8000 | rng.randrange(0x8000), rng.randrange(0x8000)
            data += b"\xff" * 8 + struct.pack("<HHI", c0, c1, rng.randrange(1 << 32))
        mips += 1
        s //= 2
    return dds_bytes(side, side, mips, b"DXT3", data)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def names_below(root):
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def is_whole_bc1(data, side):
    """A complete DXT1 file of a side x side texture with every mip level: header and exact size."""
    if len(data) < 128 or data[:4] != b"DDS " or data[84:88] != b"DXT1":
        return False
    height, width = struct.unpack_from("<II", data, 12)
    size, s = 128, side
    while s >= 1:
        size += max(1, (s + 3) // 4) ** 2 * 8
        s //= 2
    return (width, height) == (side, side) and len(data) == size


def converted_copies(folder, originals):
    """What the tool makes of each original: converted in a folder of its own."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    for rel, data in originals.items():
        write(os.path.join(folder, rel), data)
    assert run(["-q", folder]).returncode == 0
    return {rel: read(os.path.join(folder, rel)) for rel in originals}


def setUpModule():
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


class ReconvertReport(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in
                ("size", "hresult", "detail", "source_format", "target_format", "width", "height", "depth",
                 "mip_levels", "array_size", "exact", "dimension", "misc_flags")]


class ReconvertOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32), ("encoder", ctypes.c_uint32),
                ("threads", ctypes.c_uint32), ("report", ctypes.POINTER(ReconvertReport))]


DETAIL_CONVERTED, DETAIL_ALREADY_BC1, DETAIL_CONVERTED_MEANWHILE = 0, 4, 10


class TwoRunsAtOnce(unittest.TestCase):
    """Two runs meeting on the same files convert each file once: the second finds it converted (already BC1), or
    converted meanwhile to the very bytes it would write; no run fails, and every file ends whole."""
    COUNT = 1000

    @classmethod
    def setUpClass(cls):
        cls.originals = {os.path.join(f"pack{i % 5}", f"t{i:04d}.dds"): opaque_dxt3(16 if i % 4 else 64, i)
                         for i in range(cls.COUNT)}
        cls.converted = converted_copies(os.path.join(WORK, "reference"), cls.originals)

    def fresh(self, name):
        root = os.path.join(WORK, name)
        if os.path.exists(root):
            shutil.rmtree(root)
        for rel, data in self.originals.items():
            write(os.path.join(root, rel), data)
        return root

    def conversions(self, reports, root):
        """How many times the reports say each file was converted; every other outcome is one of the two that
        meeting another run gives."""
        counts = {rel: 0 for rel in self.originals}
        meanwhile = 0
        for report in reports:
            for f in report["files"]:
                if f["outcome"] == "leftover":  # the other's temporary, still there when this run ended
                    self.assertRegex(f["reason"], r"^leftover from an interrupted run, or a file of a run still in "
                                                  r"progress \(written \d+ s ago\); kept$")
                    continue
                self.assertIn(f["outcome"], ("converted", "skipped_bc1", "skipped_converted_meanwhile"), f)
                rel = os.path.relpath(f["path"], root)
                if f["outcome"] == "converted":
                    counts[rel] += 1
                elif f["outcome"] == "skipped_converted_meanwhile":
                    self.assertEqual(f["reason"], "converted meanwhile by another program")
                    meanwhile += 1
        return counts, meanwhile

    def check_folder(self, root):
        self.assertEqual(names_below(root), set(self.originals), "no temporary file may be left")
        for rel in self.originals:
            self.assertEqual(read(os.path.join(root, rel)), self.converted[rel], rel)

    def test_two_tool_processes_over_the_same_folder(self):
        meanwhile = 0
        for round_ in range(4):
            root = self.fresh(f"two{round_}")
            reports = [os.path.join(WORK, f"two{round_}-{k}.json") for k in range(2)]
            runs = [subprocess.Popen([RECONVERT, "-q", "-j", "4", "--json", r, root], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL) for r in reports]
            outputs = [p.communicate(timeout=300) for p in runs]
            for p, (out, err) in zip(runs, outputs):
                self.assertEqual(p.returncode, 0, text(out) + text(err))
            counts, met = self.conversions([load_json(r) for r in reports], root)
            self.assertEqual({rel for rel, n in counts.items() if n != 1}, set(), "each file converted once")
            self.check_folder(root)
            meanwhile += met
        print(f"4 rounds of two runs over {self.COUNT} files: {meanwhile} found their file converted meanwhile")

    def test_a_host_and_the_tool_over_the_same_folder(self):
        lib = ctypes.CDLL(LIBRARY)
        lib.reconvert_with_options.argtypes = [ctypes.c_char_p, ctypes.POINTER(ReconvertOptions)]
        lib.reconvert_with_options.restype = ctypes.c_int32
        for round_ in range(3):
            root = self.fresh(f"host{round_}")
            answers = []

            def host():
                for rel in sorted(self.originals, reverse=True):  # from the other end, so that the two meet
                    path = os.path.join(root, rel)
                    out = ReconvertReport(size=ctypes.sizeof(ReconvertReport))
                    options = ReconvertOptions(size=ctypes.sizeof(ReconvertOptions), report=ctypes.pointer(out))
                    status = lib.reconvert_with_options(path.encode("utf-16-le") + b"\0\0", ctypes.byref(options))
                    answers.append((rel, status, out.detail))

            thread = threading.Thread(target=host)
            report = os.path.join(WORK, f"host{round_}.json")
            tool = subprocess.Popen([RECONVERT, "-q", "-j", "3", "--json", report, root], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            thread.start()
            out, err = tool.communicate(timeout=300)
            thread.join()
            self.assertEqual(tool.returncode, 0, text(out) + text(err))
            counts, _ = self.conversions([load_json(report)], root)
            for rel, status, detail in answers:
                self.assertIn((status, detail), ((0, DETAIL_CONVERTED), (6, DETAIL_ALREADY_BC1),
                                                 (0, DETAIL_CONVERTED_MEANWHILE)), rel)
                counts[rel] += detail == DETAIL_CONVERTED
            self.assertEqual({rel for rel, n in counts.items() if n != 1}, set(), "each file converted once")
            self.check_folder(root)


class AnEditorSavingMeanwhile(unittest.TestCase):
    def test_an_edit_made_while_the_tool_converts_is_never_lost(self):
        """An editor saves new versions over a texture (a new file renamed over the old one) again and again while
        the tool converts it again and again. Afterwards the file is the editor's last version or its conversion,
        never the conversion of an older one; every run that lost the race says so."""
        root = os.path.join(WORK, "editor")
        os.makedirs(root)
        texture = os.path.join(root, "edited.dds")
        versions = [opaque_dxt3(512, 1000 + k) for k in range(30)]
        write(texture, versions[0])
        done = threading.Event()

        def editor():
            rng = random.Random(7)
            for data in versions[1:]:
                time.sleep(rng.uniform(0.0, 0.02))
                write(texture + ".saving", data)
                os.replace(texture + ".saving", texture)
            done.set()

        thread = threading.Thread(target=editor)
        thread.start()
        outcomes = {}
        report = os.path.join(WORK, "editor.json")
        while True:
            finished = done.is_set()
            result = run(["-q", "--json", report, texture])
            f = load_json(report)["files"][0]
            outcomes[f["outcome"]] = outcomes.get(f["outcome"], 0) + 1
            self.assertIn(f["outcome"], ("converted", "skipped_bc1", "failed"), f)
            if f["outcome"] == "failed":
                self.assertEqual(f["reason"], CHANGED)
                self.assertEqual(result.returncode, 1)
                self.assertIn(CHANGED, text(result.stdout))
            if finished:
                break
        thread.join()
        last = os.path.join(WORK, "last.dds")
        write(last, versions[-1])
        self.assertEqual(run(["-q", last]).returncode, 0)
        self.assertIn(read(texture), (versions[-1], read(last)), "an edit was lost")
        self.assertEqual(sorted(os.listdir(root)), ["edited.dds"])
        print(f"runs while an editor saved 29 times: {outcomes}")


class KilledAtRandomMoments(unittest.TestCase):
    def test_every_file_is_whole_and_every_leftover_is_recognised_and_removed_only_when_old(self):
        originals = {os.path.join(f"d{i % 3}", f"k{i:02d}.dds"): opaque_dxt3(256 if i % 2 else 128, 500 + i)
                     for i in range(40)}
        converted = converted_copies(os.path.join(WORK, "kill-reference"), originals)
        root = os.path.join(WORK, "killed")
        report = os.path.join(WORK, "killed.json")
        rng = random.Random(99)
        for rel, data in originals.items():
            write(os.path.join(root, rel), data)
        started = time.monotonic()
        assert run(["-q", "-j", "4", root]).returncode == 0
        span = time.monotonic() - started
        rounds, rounds_with_leftovers = 12, 0
        for round_ in range(rounds):
            shutil.rmtree(root)
            for rel, data in originals.items():
                write(os.path.join(root, rel), data)
            tool = subprocess.Popen([RECONVERT, "-q", "-j", "4", root], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, span))
            tool.send_signal(signal.SIGKILL)
            tool.wait()
            for rel in originals:
                now = read(os.path.join(root, rel))
                self.assertIn(now, (originals[rel], converted[rel]), f"round {round_}: {rel} is not whole")
            extra = names_below(root) - set(originals)
            for rel in extra:
                self.assertRegex(os.path.basename(rel), TEMPORARY)
            if round_ == rounds - 1 and not extra:
                # No kill of the last round fell between a temporary's creation and its rename: leave one as such
                # a kill does, cut short.
                rel = os.path.join("d1", "~rcv00000000deadbeef.tmp")
                write(os.path.join(root, rel), next(iter(originals.values()))[:300])
                extra = {rel}
            rounds_with_leftovers += bool(extra)

            # The next run names each leftover (and removes none), and converts what the kill left.
            result = run(["--json", report, root])
            self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))
            files = {os.path.relpath(f["path"], root): f for f in load_json(report)["files"]}
            self.assertEqual({rel for rel, f in files.items() if f["outcome"] == "leftover"}, extra)
            for rel in extra:
                self.assertTrue(files[rel]["reason"].startswith("leftover from an interrupted run"), files[rel])
                self.assertIn(rel, text(result.stdout))
                self.assertTrue(os.path.exists(os.path.join(root, rel)))
            for rel in originals:
                self.assertEqual(read(os.path.join(root, rel)), converted[rel], rel)
        print(f"{rounds} kills within {span:.2f} s: {rounds_with_leftovers} left temporaries")

        # Decoys: names that only look like leftovers, which nothing may touch.
        decoys = ["~rcv0123456789ABCDEF.tmp", "~rcv0123456789abcdef.tmp.bak", "x~rcv0123456789abcdef.tmp",
                  "k00.dds.0123abcd.reconvert-tmp"]
        for name in decoys:
            write(os.path.join(root, "d0", name), b"keep me")

        # Asked to remove them: a fresh one is kept (a run may still be writing it); old ones go; decoys stay.
        young = os.path.join(root, "d2", "~rcv0000000000000001.tmp")
        write(young, b"in progress")
        old = time.time() - 600
        for rel in extra:
            os.utime(os.path.join(root, rel), (old, old))
        result = run(["-n", "--remove-leftovers", "--json", report, root])  # a dry run only says so
        self.assertEqual(result.returncode, 0, text(result.stdout))
        files = {os.path.relpath(f["path"], root): f for f in load_json(report)["files"]}
        for rel in extra:
            self.assertEqual(files[rel]["reason"], "leftover from an interrupted run; would be removed")
            self.assertTrue(os.path.exists(os.path.join(root, rel)))
        result = run(["--remove-leftovers", "--json", report, root])
        self.assertEqual(result.returncode, 0, text(result.stdout))
        files = {os.path.relpath(f["path"], root): f for f in load_json(report)["files"]}
        for rel in extra:
            self.assertEqual(files[rel]["outcome"], "leftover_removed", files[rel])
            self.assertFalse(os.path.exists(os.path.join(root, rel)))
        young_rel = os.path.relpath(young, root)
        self.assertEqual(files[young_rel]["outcome"], "leftover")
        self.assertIn("kept", files[young_rel]["reason"])
        self.assertEqual(read(young), b"in progress")
        for name in decoys:
            self.assertEqual(read(os.path.join(root, "d0", name)), b"keep me", name)
        self.assertEqual(names_below(root), set(originals) | {young_rel} |
                         {os.path.join("d0", name) for name in decoys})

    def test_two_runs_removing_the_same_leftovers_at_once_both_succeed(self):
        # Each leftover is removed by one of them; the other finds it gone, which is no failure.
        root = os.path.join(WORK, "leftovers-twice")
        old = time.time() - 600
        for round_ in range(2):
            shutil.rmtree(root, ignore_errors=True)
            names = {os.path.join(f"d{i % 2}", f"~rcv{i:016x}.tmp") for i in range(2000)}
            for rel in names:
                write(os.path.join(root, rel), b"")
                os.utime(os.path.join(root, rel), (old, old))
            reports = [os.path.join(WORK, f"leftovers-twice-{k}.json") for k in range(2)]
            runs = [subprocess.Popen([RECONVERT, "-q", "--remove-leftovers", "--json", r, root],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                    for r in reports]
            outputs = [p.communicate(timeout=300) for p in runs]
            for p, (out, err) in zip(runs, outputs):
                self.assertEqual(p.returncode, 0, f"round {round_}: " + (text(out) + text(err))[:2000])
            removed = [os.path.relpath(f["path"], root) for r in reports for f in load_json(r)["files"]
                       if f["outcome"] == "leftover_removed"]
            self.assertEqual(sorted(removed), sorted(names), f"round {round_}: each removed once")
            self.assertEqual(names_below(root), set(), f"round {round_}")


class LinksAndNames(unittest.TestCase):
    def test_hard_links_are_skipped_unless_asked_and_links_lead_to_their_files(self):
        root = os.path.join(WORK, "names")
        store = os.path.join(WORK, "store")
        a, b = opaque_dxt3(32, 1), opaque_dxt3(32, 2)
        ref = converted_copies(os.path.join(WORK, "names-reference"), {"a.dds": a, "b.dds": b})
        write(os.path.join(root, "one.dds"), a)
        os.link(os.path.join(root, "one.dds"), os.path.join(root, "two.dds"))
        write(os.path.join(store, "target.dds"), b)
        os.symlink(os.path.join(store, "target.dds"), os.path.join(root, "inner-link.dds"))
        os.symlink(os.path.join(store, "target.dds"), os.path.join(WORK, "given-link.dds"))

        report = os.path.join(WORK, "names.json")
        result = run(["--json", report, root, os.path.join(WORK, "given-link.dds")])
        self.assertEqual(result.returncode, 0, text(result.stdout))
        files = {os.path.basename(f["path"]): f for f in load_json(report)["files"]}
        for name in ("one.dds", "two.dds"):
            self.assertEqual(files[name]["outcome"], "skipped_hard_links")
            self.assertEqual(files[name]["reason"],
                             "has 2 names (hard links); converting would split them (--break-hard-links converts it)")
            self.assertEqual(read(os.path.join(root, name)), a)
        self.assertEqual(os.stat(os.path.join(root, "one.dds")).st_nlink, 2)
        self.assertEqual(files["inner-link.dds"]["outcome"], "skipped_link")  # inside a folder: not followed
        self.assertEqual(files["given-link.dds"]["outcome"], "converted")     # named: the file it leads to
        self.assertTrue(os.path.islink(os.path.join(WORK, "given-link.dds")))
        self.assertTrue(os.path.islink(os.path.join(root, "inner-link.dds")))
        self.assertEqual(read(os.path.join(store, "target.dds")), ref["b.dds"])
        self.assertEqual(sorted(os.listdir(store)), ["target.dds"])

        result = run(["--break-hard-links", "--json", report, root])
        self.assertEqual(result.returncode, 0, text(result.stdout))
        files = {os.path.basename(f["path"]): f for f in load_json(report)["files"]}
        self.assertEqual((files["one.dds"]["outcome"], files["two.dds"]["outcome"]), ("converted", "converted"))
        for name in ("one.dds", "two.dds"):
            self.assertEqual(read(os.path.join(root, name)), ref["a.dds"])
            self.assertEqual(os.stat(os.path.join(root, name)).st_nlink, 1)
        self.assertEqual(sorted(os.listdir(root)), ["inner-link.dds", "one.dds", "two.dds"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
