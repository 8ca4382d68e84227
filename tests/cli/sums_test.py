#!/usr/bin/env python3
"""Each file's strong hash from the scan's own read: --sums lists that
sha256sum -c and b3sum --check verify from the root for every name, a
manifest that keeps the hashes and is read back, and the options that ask
for them refused where they cannot be met.

Usage: sums_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, IS_ROOT, NOBODY, run, Fixture  # noqa: E402

# Names a list must carry for every checker: a newline, a backslash, a
# carriage return inside and at the end (which the coreutils take off a
# line), spaces at either end, a leading dash and star, a ";", bytes that
# are no UTF-8, and each in a directory's name too.
HOSTILE = [
    b"new\nline",
    b"back\\slash",
    b"both\\\n\\n",
    b"carriage\rreturn",
    b"ends in return\r",
    b" lead and trail ",
    b"-n",
    b"--check",
    b"*star",
    b";semicolon",
    b"latin\xe9",
    b"tab\there",
    "composed \u00e9".encode(),
]


def flip(path, at=0):
    """One byte of the file, changed in place: its size is the same."""
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0x20]))


def hostile_tree(root):
    """The tree's files, by their paths from `root` as bytes: every hostile
    name at the root and inside a directory of each hostile name, and a few
    plain ones, of sizes around the hashes' blocks."""
    files = []
    for i, name in enumerate(HOSTILE):
        directory = name + b".d"
        os.makedirs(os.path.join(root, directory, b"inner"))
        for path, size in ((name, 63 + i), (directory + b"/" + name, 64 + i),
                           (directory + b"/inner/" + name, 1025 * i)):
            with open(os.path.join(root, path), "wb") as f:
                f.write(os.urandom(size))
            files.append(path)
    with open(os.path.join(root, b"empty"), "wb"):
        files.append(b"empty")
    return files


def tool_checks(tool, sums, root):
    """`tool`'s check of the list from the root: its status and the names
    it says failed, as it shows them."""
    got = subprocess.run([tool, "--check", sums], cwd=root, capture_output=True)
    failed = [line for line in got.stdout.split(b"\n") if line.endswith(b": FAILED")]
    ok = [line for line in got.stdout.split(b"\n") if line.endswith(b": OK")]
    return got.returncode, ok, failed, got.stderr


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


class SumsOfAHostileTree(unittest.TestCase):
    def setUp(self):
        self.where = tempfile.mkdtemp(prefix="pelorin-sums-")
        os.chmod(self.where, 0o755)
        self.addCleanup(shutil.rmtree, self.where)
        self.root = os.path.join(self.where, "tree")
        os.mkdir(self.root)
        self.files = hostile_tree(os.fsencode(self.root))

    def scan(self, *args):
        got = run(SCAN, "-q", *args, self.root)
        self.assertEqual(got.returncode, 0, got.stderr)
        return got

    def test_each_tool_verifies_every_name_and_names_the_flipped_file(self):
        for algorithm, tool in (("sha256", "sha256sum"), ("md5", "md5sum"), ("sha512", "sha512sum"),
                                ("sha1", "sha1sum"), ("blake3", "b3sum")):
            with self.subTest(algorithm=algorithm):
                sums = os.path.join(self.where, algorithm + ".sums")
                if tool == "b3sum":
                    # b3sum reads no list with a name that is not UTF-8:
                    # said, and the list is checked without those files.
                    got = self.scan("--hash", algorithm, "--sums", sums)
                    self.assertRegex(got.stderr, b"^pelorin-scan: note: b3sum --check reads no list with a name that "
                                     b"is not UTF-8, as %s has: latin\\\\xE9(\\.d/(inner/)?latin\\\\xE9)?\n$"
                                     % re.escape(os.fsencode(sums)))
                    self.assertNotEqual(tool_checks(tool, sums, self.root)[0], 0)
                    for path in [path for path in self.files if b"\xe9" in path]:
                        os.remove(os.path.join(os.fsencode(self.root), path))
                        self.files.remove(path)
                self.assertEqual(self.scan("--hash", algorithm, "--sums", sums).stderr, b"")
                with open(sums, "rb") as f:
                    lines = f.read().split(b"\n")
                self.assertEqual(lines[-1], b"")
                self.assertEqual(len(lines) - 1, len(self.files))
                status, ok, failed, errors = tool_checks(tool, sums, self.root)
                self.assertEqual((status, len(ok), failed), (0, len(self.files), []), errors)
                # One byte of the file with a newline and a backslash in its
                # path: exactly it fails, and the rest still pass.
                victim = os.path.join(os.fsencode(self.root), b"both\\\n\\n.d", b"inner", b"both\\\n\\n")
                flip(victim, 5)
                try:
                    status, ok, failed, errors = tool_checks(tool, sums, self.root)
                finally:
                    flip(victim, 5)
                self.assertNotEqual(status, 0)
                self.assertEqual(len(ok), len(self.files) - 1)
                # Named as the list names it, escaped: "\\" before the
                # path, the hash's two spaces gone.
                line = next(line for line in lines if line.endswith(b"  both\\\\\\n\\\\n.d/inner/both\\\\\\n\\\\n"))
                self.assertEqual(failed, [b"\\" + line.split(b"  ", 1)[1] + b": FAILED"])

    def test_the_values_are_each_files_own_in_the_order_read(self):
        sums = os.path.join(self.where, "SHA512SUMS")
        manifest = os.path.join(self.where, "m.sfv")
        self.scan("--order", "name", "--hash", "sha512", "--sums", sums, "--manifest", manifest)
        with open(sums, "rb") as f:
            listed = f.read().split(b"\n")[:-1]
        paths = []
        for line in listed:
            escaped = line.startswith(b"\\")
            value, path = line[1:].split(b"  ", 1) if escaped else line.split(b"  ", 1)
            if escaped:
                path = re.sub(rb"\\(.)", lambda m: {b"\\": b"\\", b"n": b"\n", b"r": b"\r"}[m.group(1)], path)
            with open(os.path.join(os.fsencode(self.root), path), "rb") as f:
                self.assertEqual(value.decode(), hashlib.sha512(f.read()).hexdigest(), path)
            paths.append(path)
        self.assertEqual(sorted(paths), sorted(self.files))
        # The manifest's order, from the same read: the list's.
        with open(manifest, "rb") as f:
            kept = [line for line in f.read().split(b"\n") if line.startswith(b"; sha512:")]
        self.assertEqual([line[len(b"; sha512:"):] for line in kept], [line.lstrip(b"\\")[:128] for line in listed])

    def test_a_manifest_keeps_each_hash_and_is_read_back_with_them(self):
        manifest = os.path.join(self.where, "m.sfv")
        self.scan("--hash", "sha256", "--manifest", manifest)
        with open(manifest, "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines[2], b"; hash: sha256")
        hashes = [line for line in lines if line.startswith(b"; sha256:")]
        self.assertEqual(len(hashes), len(self.files))
        for i, line in enumerate(lines):  # each after its size and time, before its file's line
            if line.startswith(b"; sha256:"):
                self.assertRegex(lines[i - 1], rb"^; \d+ \S+Z$")
                self.assertFalse(lines[i + 1].startswith(b";"))
        checked = run(SCAN, "-q", "--check", manifest, self.root)
        self.assertEqual((checked.returncode, checked.stdout),
                         (0, b"all %d files match\n" % len(self.files)), checked.stderr)
        # A hash line taken out is told, naming its line, before anything is read.
        at = next(i for i, line in enumerate(lines) if line.startswith(b"; sha256:"))
        cut = os.path.join(self.where, "cut.sfv")
        with open(cut, "wb") as f:
            f.write(b"\n".join(lines[:at] + lines[at + 1:]))
        refused = run(SCAN, "-q", "--check", cut, self.root)
        self.assertEqual(refused.returncode, 2)
        self.assertEqual(refused.stderr, b"pelorin-scan: %s:%d: no sha256 hash before it\n" % (os.fsencode(cut), at + 1))
        # rhash takes the manifest for the SFV file it still is: the hash
        # lines are comments to it, and no file it finds differs (those
        # whose names SFV cannot carry it does not find).
        if shutil.which("rhash"):
            plain = subprocess.run(["rhash", "-c", manifest], cwd=self.root, capture_output=True)
            self.assertIn(b" Errors:0 ", plain.stdout)
            self.assertRegex(plain.stdout, rb"Success:[1-9]\d*  Total:%d \n" % len(self.files))

    def test_both_lists_on_standard_output_and_json(self):
        got = self.scan("--hash", "sha256", "--sums", "-")
        self.assertEqual(got.stdout.count(b"\n"), len(self.files))
        self.assertRegex(got.stderr, rb"^[0-9A-F]{8}  \d+  [^\n]*\n$")  # the result line beside it
        got = self.scan("--json", "--hash", "blake3", "--sums", os.path.join(self.where, "b3"))
        self.assertEqual(json.loads(got.stdout)["hash"], "blake3")
        got = self.scan("--json")
        self.assertIsNone(json.loads(got.stdout)["hash"])


class Failures(Fixture):
    def test_a_scan_that_cannot_read_everything_leaves_no_list(self):
        if not IS_ROOT:
            self.skipTest("needs root to read as another user")
        os.chmod(self.path("sub", "deeper", "two"), 0o600)  # unreadable to nobody
        where = tempfile.mkdtemp(prefix="pelorin-sums-")
        self.addCleanup(shutil.rmtree, where)
        os.chmod(where, 0o777)
        sums = os.path.join(where, "SUMS")
        manifest = os.path.join(where, "m.sfv")
        got = run(SCAN, "-q", "--hash", "sha256", "--sums", sums, "--manifest", manifest, self.dir, user=NOBODY)
        self.assertEqual(got.returncode, 1, got.stderr)
        self.assertIn(b"pelorin-scan: unreadable: sub/deeper/two: Permission denied\n", got.stderr)
        self.assertIn(b"no list of sums was written", got.stderr)
        self.assertEqual(os.listdir(where), ["m.sfv"])  # the manifest, incomplete, as without --sums
        with open(manifest, "rb") as f:
            self.assertIn(b"\n; incomplete: 1 unreadable, ", f.read())
        os.remove(manifest)
        got = run(SCAN, "-q", "--hash", "sha256", "--sums", sums, self.dir, user=NOBODY)
        self.assertEqual(got.returncode, 1, got.stderr)
        self.assertEqual(os.listdir(where), [])

    def test_a_stopped_scan_leaves_no_list(self):
        # 8 GiB of hole: no space, and as many zeros to hash, at the hash's
        # rate, as long as the stop needs.
        with open(self.path("long"), "wb") as f:
            f.truncate(8 << 30)
        where = tempfile.mkdtemp(prefix="pelorin-sums-")
        self.addCleanup(shutil.rmtree, where)
        sums = os.path.join(where, "SUMS")
        scan = subprocess.Popen([SCAN, "-q", "--hash", "sha256", "--sums", sums, self.dir],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Stopped once its list has been begun beside the target: whenever
        # that is, nothing is left.
        while not os.listdir(where) and scan.poll() is None:
            time.sleep(0.01)
        scan.send_signal(2)
        out, err = scan.communicate(timeout=60)
        if scan.returncode == 0:
            self.skipTest("the scan ended before it could be stopped")
        self.assertEqual(scan.returncode, 130, err)
        self.assertIn(b"the same command with --resume goes on from here", err)
        self.assertEqual(os.listdir(where), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
