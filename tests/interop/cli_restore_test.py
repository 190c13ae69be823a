"""Undoing a run: --backup DIR writes a manifest of every converted file, and --restore DIR puts back each original
whose file is still exactly what the run wrote. A file another program replaced since is kept, a missing one is
reported, a dry run writes nothing, a second restore changes nothing, and a manifest of a run that was killed part
way (or two runs backing up into one folder at once) still restores everything it lists."""

import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_common import RECONVERT, dds_bytes, fingerprint, load_json, run, sha, text

WORK = os.path.abspath("work")


def opaque_dxt3(seed, side=64):
    """An opaque DXT3 texture of its own colours (every alpha 15/15): converted to BC1 exactly."""
    rng = random.Random(seed)
    blocks = bytearray()
    for _ in range((side // 4) ** 2):
        blocks += b"\xff" * 8 + bytes(rng.randrange(256) for _ in range(8))
    return dds_bytes(side, side, 1, b"DXT3", blocks)


def alpha_dxt3(side=16):
    blocks = (b"\x77" * 8 + b"\x00\xf8\xe0\x07\x55\x55\x55\x55") * ((side // 4) ** 2)
    return dds_bytes(side, side, 1, b"DXT3", blocks)


def make_mod(root, prefix, count, side=64):
    """A mod-like folder: textures in a few folders, and one with real alpha that no run converts."""
    if os.path.exists(root):
        shutil.rmtree(root)
    names = []
    for i in range(count):
        rel = os.path.join("textures", f"set{i % 3}", f"{prefix}{i:04d}.dds")
        os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(opaque_dxt3(hash((prefix, i)) & 0xFFFFFFFF, side))
        names.append(rel)
    with open(os.path.join(root, "textures", "glass.dds"), "wb") as f:
        f.write(alpha_dxt3())
    return names


def fresh(name):
    path = os.path.join(WORK, name)
    if os.path.exists(path):
        shutil.rmtree(path)
    return path


def manifests(backup):
    return sorted(n for n in os.listdir(backup) if n.startswith("reconvert-manifest-") and n.endswith(".jsonl"))


def manifest_entries(backup):
    entries = []
    for name in manifests(backup):
        with open(os.path.join(backup, name), encoding="utf-8") as f:
            lines = f.read().split("\n")
        for line in lines[:-1]:  # the piece after the last line feed is a line cut short, or nothing
            record = json.loads(line)
            if "source" in record:
                entries.append(record)
    return entries


def restore(backup, *extra):
    report = os.path.join(WORK, "restore.json")
    result = run(["--restore", backup, "--json", report] + list(extra))
    return result, load_json(report)


def outcomes(report):
    return {f["path"]: f["outcome"] for f in report["files"]}


class Restore(unittest.TestCase):
    def test_every_untouched_original_comes_back_and_a_file_changed_since_is_kept(self):
        root, backup = fresh("mod"), fresh("mod-backup")
        names = make_mod(root, "t", 12)
        before = fingerprint(root)
        result = run(["-j", "4", "--backup", backup, root])
        self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))

        # The manifest: one line per converted file, its hashes and sizes those of the backup and the file.
        entries = manifest_entries(backup)
        self.assertEqual(sorted(e["source"] for e in entries), sorted(os.path.join(root, n) for n in names))
        for e in entries:
            rel = os.path.relpath(e["source"], root)
            self.assertEqual(e["backup"], rel)
            self.assertEqual(e["original_sha256"], before[rel][1])
            self.assertEqual(e["original_sha256"], sha(os.path.join(backup, rel)))
            self.assertEqual(e["original_size"], os.path.getsize(os.path.join(backup, rel)))
            self.assertEqual(e["converted_sha256"], sha(e["source"]))
            self.assertEqual(e["converted_size"], os.path.getsize(e["source"]))

        # Another program replaces one file (a mod update) and removes another.
        updated, removed = os.path.join(root, names[3]), os.path.join(root, names[7])
        with open(updated, "wb") as f:
            f.write(opaque_dxt3(999))
        os.remove(removed)
        kept = sha(updated)
        after_run, backups = fingerprint(root), fingerprint(backup)

        # A dry run says what it would do and writes nothing.
        result, report = restore(backup, "-n")
        self.assertEqual(result.returncode, 0, text(result.stdout))
        self.assertEqual(fingerprint(root), after_run)
        self.assertEqual(fingerprint(backup), backups)
        self.assertEqual(report["totals"]["would_restore"], 10)
        self.assertEqual(report["totals"]["restored"], 0)
        self.assertIn("dry run: nothing was written", text(result.stdout))

        result, report = restore(backup)
        out = text(result.stdout)
        self.assertEqual(result.returncode, 0, out + text(result.stderr))
        self.assertIn(f"skipped       {updated}: changed since it was converted; left as it is", out)
        self.assertIn(f"skipped       {removed}: no longer there", out)
        self.assertEqual(outcomes(report)[updated], "changed")
        self.assertEqual(outcomes(report)[removed], "missing")
        self.assertEqual(report["totals"]["restored"], 10)
        now = fingerprint(root)
        self.assertEqual(sha(updated), kept)
        self.assertFalse(os.path.exists(removed))
        # Every other file byte for byte, and with its permissions, as before the run; the alpha one never touched.
        del before[names[3]], before[names[7]], now[names[3]]
        self.assertEqual(now, before)
        self.assertEqual(fingerprint(backup), backups)  # the backups stay: restoring again stays possible

        # A second restore finds nothing to do and changes nothing.
        restored = fingerprint(root)
        result, report = restore(backup, "-v")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(report["totals"]["restored"], 0)
        self.assertEqual(report["totals"]["already_restored"], 10)
        self.assertIn("already restored", text(result.stdout))
        self.assertEqual(fingerprint(root), restored)
        self.assertEqual(fingerprint(backup), backups)

    def test_a_backup_missing_or_not_the_original_is_reported_and_nothing_is_written(self):
        root, backup = fresh("damaged"), fresh("damaged-backup")
        names = make_mod(root, "d", 4)
        self.assertEqual(run(["--backup", backup, root]).returncode, 0)
        converted = {n: sha(os.path.join(root, n)) for n in names}
        with open(os.path.join(backup, names[0]), "r+b") as f:
            f.seek(200)
            f.write(b"\x00")
        os.remove(os.path.join(backup, names[1]))
        result, report = restore(backup)
        out = text(result.stdout)
        self.assertEqual(result.returncode, 1, out)
        self.assertIn("is not the original the manifest records (it changed since it was made); nothing written", out)
        self.assertIn(f"its backup {os.path.join(backup, names[1])} is missing; nothing written", out)
        self.assertEqual(sha(os.path.join(root, names[0])), converted[names[0]])
        self.assertEqual(sha(os.path.join(root, names[1])), converted[names[1]])
        self.assertEqual(sha(os.path.join(root, names[2])), sha(os.path.join(backup, names[2])))
        self.assertFalse([n for _, _, files in os.walk(root) for n in files if n.startswith("~rcv")])

    def test_a_manifest_cut_short_restores_every_file_of_its_complete_lines(self):
        root, backup = fresh("cut"), fresh("cut-backup")
        names = make_mod(root, "c", 6)
        originals = {n: sha(os.path.join(root, n)) for n in names}
        self.assertEqual(run(["-j", "1", "--backup", backup, root]).returncode, 0)
        [name] = manifests(backup)
        path = os.path.join(backup, name)
        with open(path, "rb") as f:
            data = f.read()
        last = data.rstrip(b"\n").rfind(b"\n") + 1
        cut_source = json.loads(data[last:])["source"]
        with open(path, "wb") as f:
            f.write(data[:last + 40])  # the last line cut in the middle, as by a run stopped while writing it
        result, report = restore(backup)
        self.assertEqual(result.returncode, 0, text(result.stdout))
        self.assertEqual(report["totals"]["restored"], 5)
        self.assertNotIn(cut_source, outcomes(report))
        for n in names:
            path = os.path.join(root, n)
            if path == cut_source:
                self.assertNotEqual(sha(path), originals[n])  # not listed: left converted, its backup kept
                self.assertEqual(sha(os.path.join(backup, n)), originals[n])
            else:
                self.assertEqual(sha(path), originals[n], n)

    def test_a_run_killed_part_way_leaves_a_manifest_that_restores_what_it_lists(self):
        root, backup = fresh("killed"), fresh("killed-backup")
        names = make_mod(root, "k", 400, side=128)
        originals = {os.path.join(root, n): sha(os.path.join(root, n)) for n in names}
        process = subprocess.Popen([RECONVERT, "-j", "2", "--backup", backup, root], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        while process.poll() is None and time.monotonic() < deadline:
            if os.path.isdir(backup) and manifests(backup) and len(manifest_entries(backup)) >= 20:
                break
            time.sleep(0.005)
        process.send_signal(signal.SIGKILL)
        process.wait()
        self.assertEqual(process.returncode, -signal.SIGKILL, "the run ended before it could be killed")
        listed = {e["source"] for e in manifest_entries(backup)}
        self.assertGreaterEqual(len(listed), 20)
        self.assertLess(len(listed), len(names))
        converted = {p for p, digest in originals.items() if sha(p) != digest}
        self.assertLessEqual(listed, converted)  # a line is written only once its file is converted

        result, report = restore(backup)
        self.assertEqual(result.returncode, 0, text(result.stdout))
        self.assertEqual(set(outcomes(report)), listed)
        self.assertEqual(set(outcomes(report).values()), {"restored"})
        for path, digest in originals.items():
            if path in listed or path not in converted:
                self.assertEqual(sha(path), digest, path)
        # At most the files in progress when it was killed are converted without their line.
        self.assertLessEqual(len(converted - listed), 2)

    def test_two_runs_backing_up_into_one_folder_at_once_restore_everything(self):
        backup = fresh("shared-backup")
        mods = [(fresh("mod-a"), "a"), (fresh("mod-b"), "b")]
        originals = {}
        for root, prefix in mods:
            for n in make_mod(root, prefix, 60):
                originals[os.path.join(root, n)] = sha(os.path.join(root, n))
        runs = [subprocess.Popen([RECONVERT, "-j", "3", "--backup", backup, root], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL) for root, _ in mods]
        for process in runs:
            out, _ = process.communicate(timeout=300)
            self.assertEqual(process.returncode, 0, text(out))
        self.assertEqual(len(manifests(backup)), 2)
        self.assertEqual(sorted(e["source"] for e in manifest_entries(backup)), sorted(originals))
        self.assertTrue(all(sha(p) != digest for p, digest in originals.items()))

        result, report = restore(backup, "-j", "4")
        self.assertEqual(result.returncode, 0, text(result.stdout))
        self.assertEqual(report["totals"]["restored"], 120)
        for path, digest in originals.items():
            self.assertEqual(sha(path), digest, path)

    def test_a_file_named_through_a_link_is_restored_behind_the_link(self):
        """The run converts the file a PATH that is a link leads to, and the manifest names that file."""
        root, backup = fresh("linked"), fresh("linked-backup")
        names = make_mod(root, "l", 1)
        target = os.path.join(root, names[0])
        original = sha(target)
        link = os.path.join(root, "link.dds")
        os.symlink(target, link)
        self.assertEqual(run(["--backup", backup, link]).returncode, 0)
        self.assertNotEqual(sha(target), original)
        result, report = restore(backup)
        self.assertEqual(result.returncode, 0, text(result.stdout))
        self.assertEqual(outcomes(report), {target: "restored"})
        self.assertTrue(os.path.islink(link))
        self.assertEqual(sha(target), original)

    def test_a_folder_without_a_manifest_is_bad_usage(self):
        empty = fresh("no-manifest")
        os.makedirs(empty)
        for folder, words in ((empty, "holds no manifest"), (os.path.join(WORK, "nowhere"), "does not exist")):
            result = run(["--restore", folder])
            self.assertEqual(result.returncode, 2)
            self.assertIn(words, text(result.stderr))


def setUpModule():
    os.makedirs(WORK, exist_ok=True)


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
