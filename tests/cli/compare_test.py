#!/usr/bin/env python3
"""--compare FIRST SECOND as users read it: for a copy damaged every way a
check tells (damaged, modified, moved, missing, new, unreadable, a name in
another Unicode form, names the walk orders apart from plain order), the
differences, --json, exit status and --report are those of --manifest of
FIRST followed by --check of SECOND, the oracle; and what the first side
cannot read is named.

Usage: compare_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE
"""
import json
import os
import shutil
import sys
import tempfile
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import IS_ROOT, NOBODY, SCAN, run  # noqa: E402


class Compare(unittest.TestCase):
    def scan(self, *args):
        # Root reads what chmod forbids: the scans run as nobody then.
        return run(SCAN, "-q", *args, user=NOBODY if IS_ROOT else None)

    def setUp(self):
        self.where = tempfile.mkdtemp(prefix="pelorin-compare-")
        os.chmod(self.where, 0o777)
        self.addCleanup(self.clean)
        self.first = os.path.join(self.where, "first")
        self.second = os.path.join(self.where, "second")
        os.makedirs(os.path.join(self.first, "a", "b"))
        os.makedirs(os.path.join(self.first, "sub"))
        names = ["same", "damaged", "modified", "sub/old-place", "gone", "locked", "a/b/c", "a.b", "a0",
                 "a-", unicodedata.normalize("NFC", "caf\u00e9"), "=cmd,\"q\"\nline"]
        for name in names:
            with open(os.path.join(self.first, name), "wb") as f:
                f.write(os.urandom(2000) + name.encode())
        shutil.copytree(self.first, self.second, copy_function=shutil.copy2)
        for root, dirs, files in os.walk(self.where):
            for entry in dirs + files:
                os.chmod(os.path.join(root, entry), 0o755 if entry in dirs else 0o644)

    def clean(self):
        for root, dirs, files in os.walk(self.where):
            for entry in dirs + files:
                os.chmod(os.path.join(root, entry), 0o755)
        shutil.rmtree(self.where)

    def in_second(self, name):
        return os.path.join(self.second, name)

    def damage_second(self):
        before = os.stat(self.in_second("damaged"))
        with open(self.in_second("damaged"), "r+b") as f:
            f.write(b"\0")
        os.utime(self.in_second("damaged"), ns=(before.st_atime_ns, before.st_mtime_ns))
        with open(self.in_second("modified"), "ab") as f:
            f.write(b"more")
        os.utime(self.in_second("modified"), ns=(before.st_atime_ns, before.st_mtime_ns + 5 * 10**9))
        os.rename(self.in_second("sub/old-place"), self.in_second("sub/new-place"))
        os.remove(self.in_second("gone"))
        os.chmod(self.in_second("locked"), 0)
        os.rename(self.in_second("caf\u00e9"), self.in_second(unicodedata.normalize("NFD", "caf\u00e9")))
        with open(self.in_second("new"), "wb") as f:
            f.write(b"new")

    def oracle(self, *args):
        manifest = os.path.join(self.where, "first.sfv")
        made = self.scan("--manifest", manifest, "--order", "name", self.first)
        self.assertEqual(made.returncode, 0, made.stderr)
        checked = self.scan("--check", manifest, self.second, *args)
        os.remove(manifest)
        return checked

    def test_the_same_differences_as_a_check_of_the_firsts_manifest(self):
        self.damage_second()
        for args in [[], ["--json"]]:
            with self.subTest(args=args):
                want = self.oracle(*args)
                got = self.scan("--compare", self.first, self.second, *args)
                self.assertEqual(got.returncode, want.returncode, got.stderr)
                self.assertEqual(got.returncode, 1)  # the locked file
                if args:
                    self.assertEqual(json.loads(got.stdout), json.loads(want.stdout))
                    result = json.loads(got.stdout)
                    for key in ["damaged", "modified", "moved", "missing", "new", "unreadable"]:
                        self.assertTrue(result[key], key)
                    self.assertEqual(result["other_form"], 1)
                else:
                    self.assertEqual(got.stdout, want.stdout)
        # The report is the check's, row for row.
        reports = []
        for command in [lambda r: self.oracle("--report", r),
                        lambda r: self.scan("--compare", self.first, self.second, "--report", r)]:
            report = os.path.join(self.where, "report.csv")
            command(report)
            with open(report, "rb") as f:
                reports.append(f.read())
            os.remove(report)
        self.assertEqual(reports[0], reports[1])
        self.assertIn(b"damaged,damaged,", reports[1])

    def test_copies_made_file_by_file_match_whatever_their_names(self):
        for args, status in [([], 0), (["--json"], 0)]:
            got = self.scan("--compare", self.first, self.second, *args)
            self.assertEqual(got.returncode, status, got.stderr)
        result = json.loads(self.scan("--json", "--compare", self.first, self.second).stdout)
        self.assertEqual(result["files"], 12)
        self.assertTrue(result["same_order"])

    def test_what_the_first_side_cannot_read_is_named(self):
        os.chmod(os.path.join(self.first, "locked"), 0)
        os.chmod(os.path.join(self.first, "a", "b"), 0)
        got = self.scan("--json", "--compare", self.first, self.second)
        self.assertEqual(got.returncode, 1, got.stderr)
        result = json.loads(got.stdout)
        self.assertEqual(sorted(u["path"] for u in result["unreadable"]), ["a/b/", "locked"])
        self.assertEqual(result["new"], [])
        self.assertEqual(result["unchecked"], [])
        self.assertIsNone(result["same_order"])

    def test_a_side_that_is_not_there_fails(self):
        # As a scan of it would fail.
        alone = self.scan(os.path.join(self.where, "none"))
        got = self.scan("--compare", os.path.join(self.where, "none"), self.second)
        self.assertNotEqual(alone.returncode, 0)
        self.assertEqual(got.returncode, alone.returncode)
        self.assertIn(b"none", got.stderr)
        refused = self.scan("--compare", self.first, self.second, "--order", "name")
        self.assertEqual(refused.returncode, 2)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
