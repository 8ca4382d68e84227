#!/usr/bin/env python3
"""Each file's strong hash from the scan's own read: --sums lists that
sha256sum -c and b3sum --check verify from the root for every name, a
manifest that keeps the hashes and is read back, and the options that ask
for them refused where they cannot be met.

Usage: sums_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, run, Fixture  # noqa: E402


class Refusals(Fixture):
    def test_what_cannot_be_met_is_refused_before_anything_is_written(self):
        where = tempfile.mkdtemp(prefix="pelorin-sums-")
        self.addCleanup(shutil.rmtree, where)
        sums = os.path.join(where, "SHA256SUMS")
        manifest = os.path.join(where, "m.sfv")
        cases = [
            (["--sums", sums], "--sums needs --hash ALG (sha256, blake3, md5, sha1 or sha512)"),
            (["--hash", "crc32", "--sums", sums], "--hash takes md5, sha1, sha256, sha512 or blake3, not: crc32"),
            (["--hash=", "--sums", sums], "--hash takes md5, sha1, sha256, sha512 or blake3, not: "),
            (["--hash", "sha256"], "--hash applies to --manifest, --sums or --check"),
            (["--hash", "sha256", "--sums="], "--sums needs a file"),
            (["--hash", "sha256", "--sums", sums, "--check", manifest], "--check and --sums: one at a time"),
            (["--hash", "sha256", "--sums", "-", "--json"],
             "--sums - and --json: both would be written to standard output"),
            (["--hash", "sha256", "--sums", sums, "--manifest", sums],
             "--manifest and --sums: each needs a file of its own"),
            (["--hash", "sha256", "--sums", "-", "--manifest", "-"],
             "--manifest and --sums: each needs a file of its own"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                got = run(SCAN, "-q", *args, self.dir)
                self.assertEqual(got.returncode, 2, got.stderr)
                self.assertIn(("pelorin-scan: " + message + "\n").encode(), got.stderr)
                self.assertEqual(got.stdout, b"")
                self.assertEqual(os.listdir(where), [])

    def test_a_list_that_cannot_be_made_is_refused_before_anything_is_read(self):
        where = tempfile.mkdtemp(prefix="pelorin-sums-")
        self.addCleanup(shutil.rmtree, where)
        manifest = os.path.join(where, "m.sfv")
        for sums in (where, os.path.join(where, "no", "such", "SUMS")):
            with self.subTest(sums=sums):
                got = run(SCAN, "-q", "--hash", "sha256", "--manifest", manifest, "--sums", sums, self.dir)
                self.assertEqual(got.returncode, 1, got.stderr)
                self.assertTrue(got.stderr.startswith(b"pelorin-scan: cannot write " + os.fsencode(sums)),
                                got.stderr)
                self.assertEqual(os.listdir(where), [])  # not even the manifest begun


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
