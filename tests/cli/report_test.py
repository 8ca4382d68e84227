#!/usr/bin/env python3
"""--report as users read it: for a tree damaged every way a check tells
(damaged, modified, moved, missing, new, unreadable, unchecked, a name in
another Unicode form, a hostile name), the CSV's rows and counts are
--json's on the same list and tree; and no report where the check could
not be made.

Usage: report_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE
"""
import collections
import csv
import json
import os
import shutil
import sys
import tempfile
import unicodedata
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import IS_ROOT, NOBODY, SCAN, run, Fixture  # noqa: E402

HOSTILE = "=cmd,\"q\"\nline"
FORMULA = "=+-@\t\r"


def plain(cell):
    """A cell as the name it stands for: the ' that keeps a spreadsheet from
    taking it for a formula is no part of it."""
    return cell[1:] if cell[:1] == "'" and cell[1:2] and cell[1:2] in FORMULA else cell


class Report(Fixture):
    def scan(self, *args):
        # Root reads what chmod forbids: the scans run as nobody then.
        return run(SCAN, "-q", *args, user=NOBODY if IS_ROOT else None)

    def setUp(self):
        super().setUp()
        self.where = tempfile.mkdtemp(prefix="pelorin-report-")
        os.chmod(self.where, 0o777)
        self.addCleanup(shutil.rmtree, self.where)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def damaged_tree(self):
        """The manifest of the tree, and the tree changed each way after it."""
        for name in ["same", "damaged", "modified", "old-place", "gone", "locked", "lacked",
                     unicodedata.normalize("NFC", "caf\u00e9")]:
            self.write(name, os.urandom(3000) + name.encode())
        manifest = os.path.join(self.where, "tree.sfv")
        os.chmod(self.path("lacked"), 0)  # the manifest has no CRC of it
        self.assertEqual(self.scan("--manifest", manifest, self.dir).returncode, 1)
        os.chmod(self.path("lacked"), 0o644)
        before = os.stat(self.path("damaged"))
        with open(self.path("damaged"), "r+b") as f:
            f.write(b"\0")
        os.utime(self.path("damaged"), ns=(before.st_atime_ns, before.st_mtime_ns))
        with open(self.path("modified"), "ab") as f:
            f.write(b"more")
        os.utime(self.path("modified"), ns=(before.st_atime_ns, before.st_mtime_ns + 5 * 10**9))
        os.rename(self.path("old-place"), self.path("new-place"))
        os.remove(self.path("gone"))
        os.chmod(self.path("locked"), 0)
        os.rename(self.path("caf\u00e9"), self.path(unicodedata.normalize("NFD", "caf\u00e9")))
        self.write("new", b"new")
        self.write(HOSTILE, b"hostile")
        return manifest

    def report(self, *args):
        with open(os.path.join(self.where, args[0]), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
        with open(os.path.join(self.where, args[0]), encoding="utf-8-sig", newline="") as f:
            rows = list(csv.DictReader(f))
        return data, rows

    def test_the_reports_rows_and_counts_are_the_jsons(self):
        manifest = self.damaged_tree()
        report = os.path.join(self.where, "report.csv")
        got = self.scan("--json", "--check", manifest, self.dir, "--report", report)
        self.assertEqual(got.returncode, 1, got.stderr)  # unreadable and unchecked files
        result = json.loads(got.stdout)
        data, rows = self.report("report.csv")
        # Every line ends CRLF; none but the header's columns.
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
        self.assertEqual(list(rows[0].keys()), [
            "verdict", "path", "from", "expected_size", "found_size", "expected_crc", "found_crc",
            "expected_hash", "found_hash", "hash_algorithm", "expected_time", "found_time", "error", "other_form"])
        differ = [r for r in rows if r["verdict"] != "match"]
        seen = collections.Counter(r["verdict"] for r in differ)
        for verdict, key in [("damaged", "damaged"), ("modified", "modified"), ("changed", "changed"),
                             ("moved", "moved"), ("missing", "missing"), ("new", "new"),
                             ("unreadable", "unreadable"), ("unchecked", "unchecked")]:
            with self.subTest(verdict=verdict):
                self.assertEqual(seen[verdict], len(result[key]))
                if verdict != "changed":  # a manifest with times tells damage from edits
                    self.assertGreater(seen[verdict], 0)
        paths = collections.defaultdict(list)
        for r in differ:
            paths[r["verdict"]].append(plain(r["path"]))
        for key in ["damaged", "modified", "missing", "new", "unchecked"]:
            self.assertEqual(sorted(paths[key]), sorted(result[key]), key)
        self.assertEqual(sorted((plain(r["from"]), plain(r["path"])) for r in differ if r["verdict"] == "moved"),
                         sorted((m["from"], m["to"]) for m in result["moved"]))
        self.assertEqual(sorted((plain(r["path"]), r["error"]) for r in differ if r["verdict"] == "unreadable"),
                         sorted((u["path"], u["reason"]) for u in result["unreadable"]))
        self.assertEqual(sum(r["other_form"] == "yes" for r in rows), result["other_form"])
        self.assertEqual(len(rows), len(differ) + result["other_form"])  # no match but those
        # What was found is the file's own; what the list expected, the manifest's.
        by_path = {plain(r["path"]): r for r in rows}
        with open(self.path("damaged"), "rb") as f:
            data = f.read()
        damaged = by_path["damaged"]
        self.assertEqual((int(damaged["found_size"]), int(damaged["found_crc"], 16)), (len(data), zlib.crc32(data)))
        self.assertNotEqual(damaged["expected_crc"], damaged["found_crc"])
        self.assertEqual(damaged["expected_time"], damaged["found_time"])
        self.assertNotEqual(by_path["modified"]["expected_time"], by_path["modified"]["found_time"])
        self.assertEqual(by_path["gone"]["found_size"], "")
        # The hostile name: one cell, never a formula.
        hostile = [r["path"] for r in rows if r["verdict"] == "new" and r["path"].startswith("'=")]
        self.assertEqual(len(hostile), 1)
        self.assertIn(",\"q\"", hostile[0])
        self.assertNotIn("\n", hostile[0])  # escaped as the manifest escapes it

        # Every file on request: the matches too, the rest as before.
        every = os.path.join(self.where, "every.csv")
        got = self.scan("--check", manifest, self.dir, "--report", every, "--report-all")
        self.assertEqual(got.returncode, 1, got.stderr)
        _, all_rows = self.report("every.csv")
        self.assertEqual([r for r in all_rows if r["verdict"] != "match" or r["other_form"]], rows)
        self.assertEqual(sorted(plain(r["path"]) for r in all_rows if r["verdict"] == "match"), ["caf\u00e9", "one", "same", "sub/deeper/two"])

    def test_a_check_that_cannot_be_made_leaves_no_report(self):
        bad = os.path.join(self.where, "bad.sfv")
        with open(bad, "w") as f:
            f.write("one 1234567\n")  # seven digits: no CRC
        report = os.path.join(self.where, "report.csv")
        got = self.scan("--check", bad, self.dir, "--report", report)
        self.assertEqual(got.returncode, 2)
        missing = os.path.join(self.where, "nothing-here")
        got = self.scan("--check", os.path.join(self.where, "none.sfv"), missing, "--report", report)
        self.assertEqual(got.returncode, 2)
        self.assertEqual(os.listdir(self.where), ["bad.sfv"])
        # Refused before anything is read where it cannot be made.
        manifest = os.path.join(self.where, "tree.sfv")
        self.assertEqual(self.scan("--manifest", manifest, self.dir).returncode, 0)
        got = self.scan("--check", manifest, self.dir, "--report", self.where)
        self.assertEqual(got.returncode, 1)
        self.assertIn(b"cannot write", got.stderr)
        for usage in (["--report", report, self.dir], ["--check", manifest, "--report-all", self.dir],
                      ["--check", manifest, "--report", "-", self.dir]):
            self.assertEqual(self.scan(*usage).returncode, 2, usage)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
