"""reconvert against files and folders it may not read or write: an unreadable file, a read-only file (left alone
even though the folder would let it be replaced, and said so; --force converts it and keeps it read-only), a
read-only file with real alpha (skipped as usual), a file in a read-only folder (the save fails, the original stays),
an unreadable folder. Tests run as root, which bypasses
permission bits, so the tool runs as the unprivileged user 65534 here."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_common import RECONVERT, fingerprint, load_json, nvcompress, photo, sha, text

WORK = os.path.abspath("work")
NOBODY = 65534


def as_nobody():
    os.setgid(NOBODY)
    os.setgroups([])
    os.setuid(NOBODY)


def run_as_user(args):
    kwargs = {"preexec_fn": as_nobody} if os.geteuid() == 0 else {}
    return subprocess.run([RECONVERT] + args, capture_output=True, timeout=120, stdin=subprocess.DEVNULL, **kwargs)


def setUpModule():
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    if os.geteuid() == 0:
        probe = subprocess.run(["sh", "-c", f"test -x '{RECONVERT}' && test -w '{WORK}' || exit 1"],
                               preexec_fn=as_nobody)
        if probe.returncode != 0:
            os.chmod(WORK, 0o777)
            probe = subprocess.run(["sh", "-c", f"test -x '{RECONVERT}'"], preexec_fn=as_nobody)
        if probe.returncode != 0:
            raise unittest.SkipTest(f"user {NOBODY} cannot run {RECONVERT}: the permission cases need it")


class Permissions(unittest.TestCase):
    def test_files_and_folders_the_user_may_not_touch_are_reported_and_left_alone(self):
        root = os.path.join(WORK, "tree")
        os.makedirs(os.path.join(root, "locked"))
        os.makedirs(os.path.join(root, "closed"))
        png = os.path.join(WORK, "garden.png")
        photo("Garden.jpg", 64, 48, png)
        opaque = os.path.join(WORK, "opaque.dds")
        nvcompress("bc3", png, opaque)
        alpha = os.path.join(WORK, "alpha.dds")
        subprocess.run(["/usr/bin/convert", png, "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%",
                        "+channel", "-define", "dds:compression=dxt5", alpha], check=True)
        for rel, source in (("ok.dds", opaque), ("unreadable.dds", opaque), ("readonly.dds", opaque),
                            ("readonly_alpha.dds", alpha), ("locked/inner.dds", opaque),
                            ("closed/hidden.dds", opaque)):
            shutil.copy(source, os.path.join(root, rel))
        for folder, _, files in os.walk(root):
            os.chown(folder, NOBODY, NOBODY)
            for name in files:
                os.chown(os.path.join(folder, name), NOBODY, NOBODY)
        os.chmod(os.path.join(root, "unreadable.dds"), 0o000)
        os.chmod(os.path.join(root, "readonly.dds"), 0o444)
        os.chmod(os.path.join(root, "readonly_alpha.dds"), 0o444)
        os.chmod(os.path.join(root, "locked"), 0o555)
        os.chmod(os.path.join(root, "closed"), 0o000)
        before = fingerprint(root)

        report_path = os.path.join(WORK, "report.json")
        result = run_as_user(["--json", report_path, root])
        out = text(result.stdout)
        self.assertEqual(result.returncode, 1, out + text(result.stderr))
        files = {os.path.relpath(f["path"], root): f for f in load_json(report_path)["files"]}
        outcomes = {rel: f["outcome"] for rel, f in files.items()}
        self.assertEqual(outcomes, {"ok.dds": "converted", "unreadable.dds": "failed",
                                    "readonly.dds": "skipped_read_only",
                                    "readonly_alpha.dds": "skipped_alpha", "locked/inner.dds": "failed",
                                    "closed": "failed"})
        self.assertEqual(files["unreadable.dds"]["reason"], "could not be loaded: access denied")
        self.assertEqual(files["readonly.dds"]["reason"],
                         "read-only; left as it is (--force converts it and keeps it read-only)")
        self.assertIn("could not be written (the original is kept): access denied",
                      files["locked/inner.dds"]["reason"])
        self.assertIn("folder could not be read", files["closed"]["reason"])

        after = fingerprint(root)
        changed = sorted(rel for rel in set(before) | set(after) if before.get(rel) != after.get(rel))
        self.assertEqual(changed, ["ok.dds"], "only the writable file may change, and nothing may be added")
        for rel in ("readonly.dds", "locked/inner.dds"):
            self.assertEqual(sha(os.path.join(root, rel)), sha(opaque), rel)
        os.chmod(os.path.join(root, "closed"), 0o755)
        self.assertEqual(os.listdir(os.path.join(root, "closed")), ["hidden.dds"])
        for rel in ("unreadable.dds", "locked/inner.dds", "closed"):
            self.assertIn(rel, out)

        # --force converts the read-only file, and it stays read-only; the one with real alpha is still skipped.
        converted_ok = sha(os.path.join(root, "ok.dds"))
        result = run_as_user(["--force", "--json", report_path, os.path.join(root, "readonly.dds"),
                              os.path.join(root, "readonly_alpha.dds")])
        self.assertEqual(result.returncode, 0, text(result.stdout) + text(result.stderr))
        outcomes = {os.path.basename(f["path"]): f["outcome"] for f in load_json(report_path)["files"]}
        self.assertEqual(outcomes, {"readonly.dds": "converted", "readonly_alpha.dds": "skipped_alpha"})
        self.assertEqual(sha(os.path.join(root, "readonly.dds")), converted_ok)
        self.assertEqual(os.stat(os.path.join(root, "readonly.dds")).st_mode & 0o7777, 0o444)
        self.assertEqual(os.stat(os.path.join(root, "readonly.dds")).st_uid, NOBODY)
        self.assertEqual(sha(os.path.join(root, "readonly_alpha.dds")), sha(alpha))

    def test_a_report_in_a_folder_that_cannot_be_made_stops_the_run_before_any_file_changes(self):
        root = os.path.join(WORK, "reports")
        locked = os.path.join(WORK, "reports-locked")
        os.makedirs(root)
        os.makedirs(locked)
        png = os.path.join(WORK, "dune.png")
        photo("Dune.jpg", 64, 48, png)
        nvcompress("bc3", png, os.path.join(root, "opaque.dds"))
        for path in (root, os.path.join(root, "opaque.dds"), locked):
            os.chown(path, NOBODY, NOBODY)
        os.chmod(locked, 0o555)
        before = fingerprint(root)
        for option in ("--json", "--report"):
            with self.subTest(option=option):
                target = os.path.join(locked, "missing", "report")
                result = run_as_user([option, target, root])
                err = text(result.stderr)
                self.assertEqual(result.returncode, 2, err)
                self.assertIn(f"'{target}' cannot be written: its folder could not be made: ", err)
                self.assertEqual(result.stdout, b"")  # no listing: nothing was done
                self.assertEqual(fingerprint(root), before)
                self.assertEqual(os.listdir(locked), [])
        # A report beside it that can be written: the run goes ahead.
        result = run_as_user(["--json", os.path.join(root, "out", "report.json"), root])
        self.assertEqual(result.returncode, 0, text(result.stderr))
        self.assertEqual(load_json(os.path.join(root, "out", "report.json"))["totals"]["converted"], 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
