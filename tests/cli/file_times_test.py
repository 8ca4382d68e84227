#!/usr/bin/env python3
"""Modification times far from 1970, both ways, on file systems that hold
them: ext4 (256-byte inodes: 1901 to 2446) and btrfs (64-bit seconds, any
year) in loop images. Each is written to a manifest to the nanosecond, read
back by --check, and still tells damage from an edit; a time no manifest
can hold (before year 1, past 9999) refuses the manifest, naming the file.

Usage: file_times_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, run  # noqa: E402

AS_ROOT = os.geteuid() == 0
SECOND = 10**9
YEAR_1 = -62_135_596_800  # 0001-01-01T00:00:00Z, in seconds

# Each: a name, the time in seconds and nanoseconds, and whether ext4 holds it.
TIMES = [
    ("year-1", YEAR_1, 0, False),
    ("windows-epoch", -11_644_473_600, 100, False),                  # 1601, FILETIME's 0
    ("before-64-bit-ns", -9_223_372_037, 145_224_191, False),        # 1677, 1 ns before int64 ns reach
    ("ext4-first", -2_147_483_648, 0, True),                         # 1901-12-13T20:45:52Z
    ("before-1970", -1, 500_000_000, True),                          # 1969, a negative second with ns
    ("day-before-1970", -86_399, 999_999_999, True),
    ("past-64-bit-ns", 9_223_372_037, 0, True),                      # 2262-04-11T23:47:17Z
    ("year-2300", 10_413_792_000, 0, True),                          # set by touch -d
    ("ext4-last", 15_032_385_535, 0, True),                          # 2446-05-10T22:38:55Z, its last second
    ("year-9999", 253_402_300_799, 999_999_999, False),              # the last a manifest holds
]
# Times a manifest cannot hold, a name that must be escaped in the message.
UNHELD = [("before\x01year 1", YEAR_1 - 1, 999_999_999), ("year 10000", 253_402_300_800, 0)]


def text_of(seconds, nanoseconds):
    """The time as a manifest writes it, by Python's own calendar."""
    day = datetime.datetime(1, 1, 1) + datetime.timedelta(seconds=seconds - YEAR_1)
    return "%04d-%s.%09dZ" % (day.year, day.strftime("%m-%dT%H:%M:%S"), nanoseconds)


def set_time(path, seconds, nanoseconds):
    ns = seconds * SECOND + nanoseconds
    os.utime(path, ns=(ns, ns))


def flip_first_byte(path, seconds_later):
    """One byte changed; the time put back, or moved on."""
    before = os.stat(path).st_mtime_ns
    with open(path, "r+b") as f:
        first = f.read(1)
        f.seek(0)
        f.write(bytes([first[0] ^ 0x55]))
    later = before + seconds_later * SECOND
    os.utime(path, ns=(later, later))


def entries(manifest):
    """{path: time} of a manifest's files."""
    with open(manifest, encoding="utf-8") as f:
        lines = f.read().splitlines()
    found = {}
    for facts, line in zip(lines, lines[1:]):
        if facts.startswith("; ") and not line.startswith(";"):
            found[line.rsplit(" ", 1)[0]] = facts.split(" ")[2]
    return found


class Times:
    """The cases on one file system; `mkfs` and `size` make its image."""

    def setUp(self):
        where = tempfile.mkdtemp(prefix="pelorin-times-")
        self.addCleanup(shutil.rmtree, where)
        image = os.path.join(where, "drive.img")
        with open(image, "wb") as f:
            f.truncate(self.size)
        subprocess.run(self.mkfs + [image], check=True, capture_output=True)
        self.drive = os.path.join(where, "drive")
        os.mkdir(self.drive)
        subprocess.run(["mount", "-o", "loop", image, self.drive], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.drive])  # the loop device goes with it
        self.manifest = os.path.join(where, "m.sfv")
        self.tree = os.path.join(self.drive, "tree")
        os.mkdir(self.tree)

    def held(self):
        return [case for case in TIMES if self.holds_all or case[3]]

    def test_every_time_is_written_exactly_and_read_back(self):
        cases = self.held()
        for name, seconds, nanoseconds, _ in cases:
            path = os.path.join(self.tree, name)
            with open(path, "wb") as f:
                f.write(os.urandom(1000))
            if name == "year-2300":
                subprocess.run(["touch", "-d", "2300-01-01T00:00:00Z", path], check=True)
            else:
                set_time(path, seconds, nanoseconds)
            self.assertEqual(os.stat(path).st_mtime_ns, seconds * SECOND + nanoseconds, name)
        got = run(SCAN, "-q", "--manifest", self.manifest, self.tree)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(entries(self.manifest), {name: text_of(s, ns) for name, s, ns, _ in cases})
        got = run(SCAN, "-q", "--check", self.manifest, self.tree)
        self.assertEqual((got.returncode, got.stdout.decode()), (0, "all %d files match\n" % len(cases)))
        # Damage told from an edit at every time: bytes changed with the
        # time put back are damage; with the time moved on, an edit.
        damaged = sorted(name for name, *_ in cases[::2])
        modified = sorted(name for name, *_ in cases[1::2])
        for name in damaged:
            flip_first_byte(os.path.join(self.tree, name), 0)
        for name in modified:
            flip_first_byte(os.path.join(self.tree, name), -3 if name == "ext4-last" else 3)
        got = run(SCAN, "-q", "--json", "--check", self.manifest, self.tree)
        result = json.loads(got.stdout)
        self.assertEqual((got.returncode, sorted(result["damaged"]), sorted(result["modified"])),
                         (3, damaged, modified))

    def test_a_time_no_manifest_holds_refuses_the_manifest(self):
        if not self.holds_all:
            self.skipTest("this file system holds no such time")
        for name, seconds, nanoseconds in UNHELD:
            with self.subTest(name=name):
                shutil.rmtree(self.tree)
                os.mkdir(self.tree)
                for other in ("a", "z"):
                    with open(os.path.join(self.tree, other), "wb") as f:
                        f.write(b"x")
                path = os.path.join(self.tree, name)
                with open(path, "wb") as f:
                    f.write(b"y")
                set_time(path, seconds, nanoseconds)
                got = run(SCAN, "-q", "--manifest", self.manifest, self.tree)
                shown = name.replace("\x01", "\\x01")
                self.assertEqual(got.returncode, 1)
                self.assertIn(("cannot write %s: %s: modified at a time a manifest cannot hold" %
                               (self.manifest, shown)).encode(), got.stderr)
                self.assertFalse(os.path.exists(self.manifest))
                got = run(SCAN, "-q", "--json", "--manifest", self.manifest, self.tree)
                error = json.loads(got.stdout)["error"]
                self.assertEqual((got.returncode, error["path"], error["writing"]), (1, shown, True))
                self.assertFalse(os.path.exists(self.manifest))


@unittest.skipUnless(AS_ROOT and shutil.which("mkfs.ext4"), "needs root to mount an ext4 image")
class OnExt4(Times, unittest.TestCase):
    mkfs, size, holds_all = ["mkfs.ext4", "-q", "-F", "-I", "256"], 16 << 20, False


@unittest.skipUnless(AS_ROOT and shutil.which("mkfs.btrfs"), "needs root to mount a btrfs image")
class OnBtrfs(Times, unittest.TestCase):
    mkfs, size, holds_all = ["mkfs.btrfs", "-q", "-f"], 128 << 20, True


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
