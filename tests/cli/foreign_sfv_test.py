#!/usr/bin/env python3
"""SFV files written by other tools, checked with --check: a list read by
its names and CRCs whatever tool wrote it and however it travelled (CRLF, a
byte order mark, lower-case hex, comments, "\\" between names), exactly the
file whose byte was flipped named, a missing file, files it does not name
counted and listed with --new, lines that are no name and CRC or lead out
of the root refused naming the line, and hostile names escaped.

Usage: foreign_sfv_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, run  # noqa: E402

# Names no terminal may be shown raw: an escape sequence, a C1 control, a
# byte that is not UTF-8, a tab.
HOSTILE = [b"\x1b[31mred", "c1\u009bx".encode(), b"latin\xe9", b"tab\there"]


def flip(path, at=0):
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0x20]))


class ForeignSfv(unittest.TestCase):
    def setUp(self):
        self.where = tempfile.mkdtemp(prefix="pelorin-sfv-")
        self.root = os.path.join(self.where, "tree")
        os.makedirs(os.path.join(self.root, "dir5", "deeper"))
        self.files = {}
        for i, name in enumerate(["empty", "a", "with space", "dir5/a", "dir5/deeper/b"]):
            data = os.urandom(i * 3001)
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(data)
            self.files[name] = data

    def tearDown(self):
        shutil.rmtree(self.where)

    def sfv(self, text, name="list.sfv"):
        path = os.path.join(self.where, name)
        with open(path, "wb") as f:
            f.write(text)
        return path

    def crc(self, name):
        return b"%08X" % zlib.crc32(self.files[name])

    def check(self, *args):
        got = run(SCAN, "-q", *args, self.root)
        return got.returncode, got.stdout.decode(errors="replace"), got.stderr.decode(errors="replace")

    def test_good_files_are_read_and_bad_crcs_refused_with_their_line(self):
        # As cksfv's own tests lay it out, a "\" between names as a Windows
        # tool writes them.
        good = b"; written by hand\n" + b"".join(
            name.replace("/", "\\").encode() + b" " + self.crc(name) + b"\n" for name in self.files)
        self.assertEqual(self.check("--check", self.sfv(good))[:2], (0, "all 5 files match\n"))
        for what, crc in (("7 digits", b"1234567"), ("9 digits", b"123456789"), ("an x before it", b"x1234567"),
                          ("0x before it", b"0x1234567"), ("not hex", b"1234567G")):
            with self.subTest(what):
                bad = self.sfv(good + b"dir5\\extra " + crc + b"\n" + good.split(b"\n")[1] + b"\n")
                status, out, err = self.check("--check", bad)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err, "pelorin-scan: %s:7: not a CRC of 8 hexadecimal digits: %s\n" % (bad, crc.decode()))
                status, out, _ = self.check("--json", "--check", bad)
                result = json.loads(out)
                self.assertEqual((status, result["files"], result["list"]), (2, None, None))
                self.assertIn(":7: not a CRC", result["error"]["reason"])

    def test_lists_written_by_rhash_and_cksfv_check_clean_and_name_exactly_a_flipped_byte(self):
        writers = {
            "rhash": ["rhash", "-r", "--sfv", "."],
            "cksfv": ["cksfv", "-R", "."],  # writes "./a"
        }
        for tool, command in writers.items():
            with self.subTest(tool):
                written = subprocess.run(command, cwd=self.root, capture_output=True, check=True).stdout
                travelled = {
                    "as written": written,
                    "CRLF, a byte order mark, lower-case hex": b"\xef\xbb\xbf" + b"\r\n".join(
                        line if line.startswith(b";") else line[:-8] + line[-8:].lower()
                        for line in written.split(b"\n")),
                }
                for how, text in travelled.items():
                    status, out, err = self.check("--check", self.sfv(text))
                    self.assertEqual((status, out, err), (0, "all 5 files match\n", ""), how)
                # Kept inside the tree it lists, as one shipped with the data:
                # never read as one of its files.
                inside = os.path.join(self.root, tool + ".sfv")
                with open(inside, "wb") as f:
                    f.write(written)
                flipped = os.path.join(self.root, "dir5", "deeper", "b")
                try:
                    status, out, _ = self.check("--check", inside)
                    self.assertEqual((status, out), (0, "all 5 files match\n"))
                    flip(flipped, 4000)
                    status, out, _ = self.check("--check", inside)
                    self.assertEqual((status, out), (3, "changed: dir5/deeper/b\n1 changed, 0 missing, of 5 files\n"))
                    status, out, _ = self.check("--json", "--check", inside)
                    result = json.loads(out)
                    self.assertEqual(status, 3)
                    self.assertEqual({k: result[k] for k in ("files", "changed", "damaged", "modified", "missing",
                                                             "new", "moved", "list")},
                                     {"files": 5, "changed": ["dir5/deeper/b"], "damaged": [], "modified": [],
                                      "missing": [], "new": [], "moved": [], "list": "sfv"})
                finally:
                    os.remove(inside)
                    with open(flipped, "wb") as f:
                        f.write(self.files["dir5/deeper/b"])

    def test_a_missing_file_differs_and_files_not_listed_are_counted(self):
        listed = b"".join(name.encode() + b" " + self.crc(name) + b"\n" for name in self.files)
        sfv = self.sfv(listed)
        os.remove(os.path.join(self.root, "with space"))
        for extra in ("extra one", "dir5/extra two"):
            with open(os.path.join(self.root, extra), "wb") as f:
                f.write(b"not listed")
        cases = [
            (["--check", sfv], 3, "missing: with space\n0 changed, 1 missing, of 5 files; "
                                  "2 files here not in the list (--new names them)\n"),
            (["--new", "--check", sfv], 3, "missing: with space\nnew: extra one\nnew: dir5/extra two\n"
                                           "0 changed, 1 missing, of 5 files; 2 files here not in the list\n"),
        ]
        for args, want_status, want in cases:
            with self.subTest(args=args):
                status, out, _ = self.check(*args)
                # The walk's order is the file system's: compare the lines as a set.
                self.assertEqual((status, sorted(out.splitlines())), (want_status, sorted(want.splitlines())))
        # Restored, the files beside the list are no difference.
        with open(os.path.join(self.root, "with space"), "wb") as f:
            f.write(self.files["with space"])
        status, out, _ = self.check("--check", sfv)
        self.assertEqual((status, out), (0, "all 5 files match; 2 files here not in the list (--new names them)\n"))
        status, out, _ = self.check("--json", "--check", sfv)
        result = json.loads(out)
        self.assertEqual((status, sorted(result["new"]), result["missing"]), (0, ["dir5/extra two", "extra one"], []))
        got = run(SCAN, "--new", self.root)
        self.assertEqual((got.returncode, got.stderr), (2, b"pelorin-scan: --new applies to --check\n"))

    def test_a_path_outside_the_root_is_refused_naming_its_line(self):
        good = b"a " + self.crc("a") + b"\n"
        for name in (b"../tree/a", b"dir5/../../tree/a", b"/etc/passwd", b"\\\\server\\share\\a", b"C:\\tree\\a",
                     b"~/a", b"..\\\x1b[2Jx"):
            with self.subTest(name=name):
                bad = self.sfv(b"; a comment\r\n" + good + name + b" 00000000\r\n")
                status, out, err = self.check("--check", bad)
                self.assertEqual((status, out), (2, ""))
                self.assertTrue(err.startswith("pelorin-scan: %s:3: a path outside the root: " % bad), err)
                self.assertNotIn("\x1b", err)
                status, out, _ = self.check("--json", "--check", bad)
                self.assertEqual((status, json.loads(out)["error"]["path"]), (2, bad))

    def test_hostile_names_are_escaped_on_the_terminal(self):
        for name in HOSTILE:
            with open(os.path.join(os.fsencode(self.root), b"dir5", name), "wb") as f:
                f.write(name * 100)
        written = subprocess.run(["rhash", "-r", "--sfv", "."], cwd=self.root, capture_output=True, check=True).stdout
        sfv = self.sfv(written)
        self.assertEqual(self.check("--check", sfv)[:2], (0, "all %d files match\n" % (5 + len(HOSTILE))))
        flip(os.path.join(os.fsencode(self.root), b"dir5", HOSTILE[0]))
        os.remove(os.path.join(os.fsencode(self.root), b"dir5", HOSTILE[1]))
        got = run(SCAN, "-q", "--check", sfv, self.root)
        self.assertEqual(got.returncode, 3)
        self.assertEqual(sorted(got.stdout.split(b"\n")[:-2]),
                         [b"changed: dir5/\\x1B[31mred", b"missing: dir5/c1\\xC2\\x9Bx"])
        for control in [bytes([c]) for c in range(32) if c != 10] + [b"\x7f", b"\xc2\x9b", b"\xe9"]:
            self.assertNotIn(control, got.stdout)
        result = json.loads(run(SCAN, "-q", "--json", "--check", sfv, self.root).stdout)
        self.assertEqual((result["changed"], result["missing"]), (["dir5/\\x1B[31mred"], ["dir5/c1\\xC2\\x9Bx"]))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
