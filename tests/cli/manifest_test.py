#!/usr/bin/env python3
"""Manifests as users write and check them: each file read in order with
its size, time and CRC (and another tool agrees), a check that names
exactly what differs, a bad manifest named with its line, and a failed
scan that leaves none.

Usage: manifest_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, run, oracle, Fixture  # noqa: E402


def file_time(ns):
    """A modification time as a manifest gives it: UTC, to the nanosecond."""
    seconds, fraction = divmod(ns, 10**9)
    when = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%S") + ".%09dZ" % fraction


def edit(path):
    """Flips the first byte as an editor would: the time moves on, whatever
    the clock's tick since it was last written."""
    before = os.stat(path)
    with open(path, "r+b") as f:
        first = f.read(1)
        f.seek(0)
        f.write(bytes([first[0] ^ 1]))
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns + 3 * 10**9))


class Manifest(Fixture):
    def read_manifest(self, path):
        """(path, (size, time), CRC) of each file line, and the drive's CRC and bytes."""
        files, drive, size = [], None, None
        with open(path, encoding="utf-8") as f:
            for line in f.read().splitlines():
                if line.startswith("; drive "):
                    crc, total = line.split()[2:]
                    drive = (crc, int(total))
                elif re.fullmatch(r"; \d+ \S+", line):
                    size = (int(line.split()[1]), line.split()[2])
                elif not line.startswith(";"):
                    name, crc = line.rsplit(" ", 1)
                    files.append((name, size, crc))
        return files, drive

    def test_each_file_read_in_order_with_its_size_and_crc_and_rhash_agrees(self):
        os.makedirs(self.path("sub", "with space"))
        for i, name in enumerate(["b", "a", "sub/with space/c d", "empty", "sub/z"]):
            with open(self.path(name), "wb") as f:
                f.write(os.urandom(i * 7000))
        with open(self.path("sparse"), "wb") as f:  # holes too
            f.seek(3 << 20)
            f.write(b"end")
        manifest = os.path.join(tempfile.mkdtemp(prefix="pelorin-manifest-"), "drive.sfv")
        self.addCleanup(shutil.rmtree, os.path.dirname(manifest))
        for args in ([], ["--sequential"], ["--order", "name"], ["--order", "name", "--sequential"]):
            with self.subTest(args=args):
                got = run(SCAN, *args, "--manifest", manifest, self.dir)
                self.assertEqual(got.returncode, 0, got.stderr)
                crc, total = got.stdout.decode().split()[:2]
                files, drive = self.read_manifest(manifest)
                self.assertEqual(drive, (crc, int(total)))
                expected = {}
                for root, _, names in os.walk(self.dir):
                    for name in names:
                        with open(os.path.join(root, name), "rb") as f:
                            data = f.read()
                        expected[os.path.relpath(os.path.join(root, name), self.dir)] = (
                            (len(data), file_time(os.stat(os.path.join(root, name)).st_mtime_ns)), zlib.crc32(data))
                self.assertEqual({p: (s, int(c, 16)) for p, s, c in files}, expected)
                self.assertEqual(sum(s[0] for _, s, _ in files), int(total))
                if "name" in args:  # each directory's entries sorted, directories where they sort
                    keys = [p.encode().split(b"/") for p, _, _ in files]
                    self.assertEqual(keys, sorted(keys))
                checked = subprocess.run(["rhash", "-c", manifest], cwd=self.dir, capture_output=True)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertEqual(os.listdir(os.path.dirname(manifest)), ["drive.sfv"])  # nothing left aside

    def test_check_names_exactly_what_differs(self):
        for i in range(8):
            with open(self.path(f"f{(i * 3) % 8}"), "wb") as f:
                f.write(os.urandom(2000 + i))
        where = tempfile.mkdtemp(prefix="pelorin-manifest-")
        self.addCleanup(shutil.rmtree, where)
        manifest, copy = os.path.join(where, "source.sfv"), os.path.join(where, "copy")
        self.assertEqual(run(SCAN, "-q", "--manifest", manifest, self.dir).returncode, 0)
        shutil.copytree(self.dir, copy)
        got = run(SCAN, "-q", "--check", manifest, copy)
        self.assertEqual((got.returncode, got.stderr), (0, b""))
        self.assertRegex(got.stdout.decode(), r"^all 10 files match")
        # One byte changed, one file deleted, one added: exactly those three.
        edit(os.path.join(copy, "f5"))
        os.remove(os.path.join(copy, "sub", "deeper", "two"))
        with open(os.path.join(copy, "sub", "added"), "wb") as f:
            f.write(b"new")
        expected = ("modified: f5\nmissing: sub/deeper/two\nnew: sub/added\n"
                    "0 damaged, 1 modified, 0 moved, 1 missing, 1 new, of 10 files\n")
        got = run(SCAN, "-q", "--check", manifest, copy)
        self.assertEqual((got.returncode, got.stdout.decode()), (3, expected))
        got = run(SCAN, "-q", "--json", "--check", manifest, copy)
        self.assertEqual(got.returncode, 3)
        result = json.loads(got.stdout)
        self.assertEqual((result["modified"], result["missing"], result["new"]), (["f5"], ["sub/deeper/two"], ["sub/added"]))
        # Two manifests, compared without either drive.
        second = os.path.join(where, "copy.sfv")
        self.assertEqual(run(SCAN, "-q", "--manifest", second, copy).returncode, 0)
        got = run(SCAN, "--check", manifest, second)
        self.assertEqual((got.returncode, got.stdout.decode()), (3, expected))
        # The same files read in another order: said so, and still a match.
        by_name = os.path.join(where, "by-name.sfv")
        self.assertEqual(run(SCAN, "-q", "--order", "name", "--manifest", by_name, self.dir).returncode, 0)
        got = run(SCAN, "--check", manifest, by_name)
        self.assertEqual(got.returncode, 0)
        if oracle(self.dir) != oracle(self.dir, by_name=True):
            self.assertIn("the same files, listed in another order", got.stdout.decode())

    def test_a_bad_manifest_is_named_with_its_line_and_nothing_is_read(self):
        where = tempfile.mkdtemp(prefix="pelorin-manifest-")
        self.addCleanup(shutil.rmtree, where)
        good = os.path.join(where, "good.sfv")
        self.assertEqual(run(SCAN, "-q", "--manifest", good, self.dir).returncode, 0)
        with open(good, "rb") as f:
            lines = f.read().split(b"\n")
        file_line = next(i for i, line in enumerate(lines) if line and not line.startswith(b";"))
        path, crc = lines[file_line].rsplit(b" ", 1)
        flipped = b"%08X" % (int(crc, 16) ^ 1)
        cases = [
            ("an edited CRC", {file_line: path + b" " + flipped}, rb": damaged or edited: its lines give "),
            ("a CRC of 7 digits", {file_line: path + b" " + crc[:7]}, rb":%d: not a CRC of 8" % (file_line + 1)),
            ("a way out of the root", {file_line: b"../etc/passwd " + crc}, rb":%d: a path outside the root" % (file_line + 1)),
            ("an absolute path", {file_line: b"/etc/passwd " + crc}, rb":%d: a path outside the root" % (file_line + 1)),
            ("bytes that are not UTF-8", {file_line: b"\xff" + path + b" " + crc},
             rb":%d: a control character or bytes that are not UTF-8" % (file_line + 1)),
            ("a line past any path", {file_line: b"x" * (17 << 20) + b" " + crc}, rb":%d: a line longer" % (file_line + 1)),
            ("no size before a line", {file_line - 1: b"; note"}, rb":%d: no size before it" % (file_line + 1)),
            ("cut short", {len(lines) - 2: None}, rb": cut short"),
            ("a path listed twice", {file_line: lines[file_line] + b"\n" + lines[file_line - 1] + b"\n" + lines[file_line]},
             rb":%d: listed twice: " % (file_line + 3)),
        ]
        for what, changes, message in cases:
            with self.subTest(what):
                bad = os.path.join(where, "bad.sfv")
                with open(bad, "wb") as f:
                    kept = (changes.get(i, line) for i, line in enumerate(lines))
                    f.write(b"\n".join(line for line in kept if line is not None))
                got = run(SCAN, "--check", bad, self.dir)
                self.assertEqual(got.returncode, 2, got.stderr)
                self.assertEqual(got.stdout, b"")
                self.assertIn(message, got.stderr)
                self.assertTrue(got.stderr.startswith(b"pelorin-scan: " + bad.encode()), got.stderr)
        with self.subTest("one endless line"):  # refused as it is read, never held whole
            got = run(SCAN, "--check", "/dev/zero", self.dir)
            self.assertEqual(got.returncode, 2, got.stderr)
            self.assertIn(b"/dev/zero:1: a line longer", got.stderr)
        with self.subTest("CRLF line endings"):  # manifests travel between systems
            crlf = os.path.join(where, "crlf.sfv")
            with open(crlf, "wb") as f:
                f.write(b"\r\n".join(lines))
            got = run(SCAN, "-q", "--check", crlf, self.dir)
            self.assertEqual(got.returncode, 0, got.stdout + got.stderr)

    def test_every_line_that_makes_a_verdict_is_checked_and_older_manifests_as_before(self):
        where = tempfile.mkdtemp(prefix="pelorin-manifest-")
        self.addCleanup(shutil.rmtree, where)
        good = os.path.join(where, "good.sfv")
        got = run(SCAN, "-q", "--exclude", "x*", "--exclude", "!xy", "--manifest", good, self.dir)
        self.assertEqual(got.returncode, 0, got.stderr)
        with open(good, "rb") as f:
            lines = f.read().split(b"\n")
        # The last line is the CRC-32 of every line above it, as zlib has it.
        self.assertEqual(lines[-2], b"; check %08X" % zlib.crc32(b"\n".join(lines[:-2]) + b"\n"))
        file_line = next(i for i, line in enumerate(lines) if line and not line.startswith(b";"))
        path, crc = lines[file_line].rsplit(b" ", 1)
        facts = lines[file_line - 1].split(b" ")  # "; SIZE TIME"
        first_pattern = lines.index(b"; exclude: x*")
        later = file_time(os.stat(self.path(path.decode())).st_mtime_ns + 3 * 10**9).encode()
        edits = [
            ("a CRC", {file_line: path + b" %08X" % (int(crc, 16) ^ 1)}),
            ("a size", {file_line - 1: b"; %d %s" % (int(facts[1]) + 1, facts[2])}),
            ("a time", {file_line - 1: b"; %s %s" % (facts[1], later)}),
            ("a pattern added", {first_pattern: b"; exclude: new*\n" + lines[first_pattern]}),
            ("a pattern removed", {first_pattern: None}),
            ("a pattern changed", {first_pattern: b"; exclude: x?"}),
            ("a path", {file_line: b"renamed " + crc}),
            ("the order", {0: lines[0].replace(b"listing order", b"name order")}),
        ]

        def written(name, changes):
            bad = os.path.join(where, name)
            with open(bad, "wb") as f:
                kept = (changes.get(i, line) for i, line in enumerate(lines))
                f.write(b"\n".join(line for line in kept if line is not None))
            return bad

        for what, changes in edits:
            with self.subTest(what):
                bad = written("edited.sfv", changes)
                got = run(SCAN, "--check", bad, self.dir)
                self.assertEqual((got.returncode, got.stdout), (2, b""), got.stderr)
                self.assertIn(b"pelorin-scan: %s: damaged or edited: its lines give " % bad.encode(), got.stderr)
        # Its check line or its heading taken away: refused, never read as
        # a manifest of the form before.
        for what, changes, message in (
                ("no check line", {len(lines) - 2: None}, b": cut short: no check line at the end"),
                ("no heading of the check", {1: b"; each file's size in bytes and modification time, then its line"},
                 b":%d: a line after the drive's" % (len(lines) - 1))):
            with self.subTest(what):
                got = run(SCAN, "--check", written("edited.sfv", changes), self.dir)
                self.assertEqual(got.returncode, 2, got.stderr)
                self.assertIn(message, got.stderr)
        # As releases before the check wrote it: that heading, no check line.
        # It still checks, its drive line checking its CRCs and sizes only.
        old = {1: b"; each file's size in bytes and modification time, then its line", len(lines) - 2: None}
        got = run(SCAN, "-q", "--check", written("old.sfv", old), self.dir)
        self.assertEqual((got.returncode, got.stdout), (0, b"all 2 files match\n"), got.stderr)
        old_crc = {**old, file_line: path + b" %08X" % (int(crc, 16) ^ 1)}
        got = run(SCAN, "--check", written("old.sfv", old_crc), self.dir)
        self.assertEqual(got.returncode, 2, got.stderr)
        self.assertIn(b": damaged or edited: its lines give ", got.stderr)
        # Its times, as before, are no part of its check.
        got = run(SCAN, "-q", "--check", written("old.sfv", {**old, **edits[2][1]}), self.dir)
        self.assertEqual((got.returncode, got.stdout), (0, b"all 2 files match\n"), got.stderr)

    def test_a_failed_scan_leaves_no_manifest(self):
        # A root that cannot be listed: nothing was read, nothing is written.
        os.chmod(self.dir, 0o700)
        where = tempfile.mkdtemp(prefix="pelorin-manifest-")
        self.addCleanup(shutil.rmtree, where)
        os.chmod(where, 0o777)
        manifest = os.path.join(where, "drive.sfv")
        got = run(SCAN, "--manifest", manifest, self.dir, user=65534)
        self.assertEqual(got.returncode, 1, got.stderr)
        self.assertEqual(os.listdir(where), [])  # neither the manifest nor a part of it
        got = run(SCAN, "--manifest", os.path.join(where, "no", "such", "dir.sfv"), self.dir)
        self.assertEqual(got.returncode, 1)
        self.assertRegex(got.stderr.decode(), r"^pelorin-scan: cannot write .*dir\.sfv: No such file or directory\n$")

    def test_the_journal_goes_only_once_the_manifest_is_in_place(self):
        # Seen in the system calls: no moment of the run has neither the
        # journal to go on from nor the manifest in place.
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed")
        with open(self.path("a"), "wb") as f:
            f.write(b"x" * 100)
        where = tempfile.mkdtemp(prefix="pelorin-manifest-")
        self.addCleanup(shutil.rmtree, where)
        log = os.path.join(where, "calls")
        manifest = os.path.join(where, "drive.sfv")
        # LeakSanitizer cannot work under ptrace: leaks are the other runs' to find.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(where, "state"), ASAN_OPTIONS=asan)
        done = subprocess.run([strace, "-f", "-qq", "-e", "trace=rename,renameat,renameat2,unlink,unlinkat",
                               "-o", log, SCAN, "-q", "--manifest", manifest, self.dir], capture_output=True, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(log) as f:
            calls = [line for line in f if "= 0" in line]
        placed = [i for i, line in enumerate(calls) if "rename" in line and "drive.sfv" in line]
        removed = [i for i, line in enumerate(calls) if "unlink" in line and ".journal" in line]
        self.assertEqual(len(placed), 1, calls)
        self.assertEqual(len(removed), 1, calls)
        self.assertLess(placed[0], removed[0], calls)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
