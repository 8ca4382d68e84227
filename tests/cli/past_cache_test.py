#!/usr/bin/env python3
"""A verdict about the drive, not about memory: files are read from the
device past the system's cache, on a real ext4 in a loop image, and the
scan says so where a file system cannot.

Usage: past_cache_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, run  # noqa: E402

AS_ROOT = os.geteuid() == 0


def blocks_read_by(args):
    """Runs pelorin-scan; its result, and the 512-byte blocks it read from
    devices (what the kernel counts as block input)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock
    got = run(SCAN, *args)
    return got, resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock - before


@unittest.skipUnless(AS_ROOT and shutil.which("mkfs.ext4"), "needs root to mount an ext4 image")
class OnExt4(unittest.TestCase):
    def setUp(self):
        self.where = tempfile.mkdtemp(prefix="pelorin-past-cache-")
        self.addCleanup(shutil.rmtree, self.where)
        self.image = os.path.join(self.where, "ext4.img")
        self.mount = os.path.join(self.where, "drive")
        os.mkdir(self.mount)
        with open(self.image, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", self.image], check=True)
        subprocess.run(["mount", "-o", "loop", self.image, self.mount], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.mount])  # the loop device goes with it
        # A block no other place of the image holds, to find it there.
        self.marker = os.urandom(4096)
        with open(os.path.join(self.mount, "photo"), "wb") as f:
            f.write(self.marker + os.urandom(1 << 20))
        with open(os.path.join(self.mount, "other"), "wb") as f:
            f.write(os.urandom(5000))
        os.sync()

    def damage_under_the_file_system(self):
        """Changes one byte of the photo in the image itself, as a failing
        disk would: the file system's cache of the file still has the old."""
        with open(self.image, "r+b") as f:
            data = f.read()
            at = data.find(self.marker)
            self.assertGreaterEqual(at, 0)
            f.seek(at + 100)
            f.write(bytes([data[at + 100] ^ 0xFF]))
        os.sync()

    def test_a_check_sees_the_device_where_memory_still_holds_the_old_bytes(self):
        manifest = os.path.join(self.where, "drive.sfv")
        got = run(SCAN, "-q", "--manifest", manifest, self.mount)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.damage_under_the_file_system()
        with open(os.path.join(self.mount, "photo"), "rb") as f:
            f.read()  # in memory, as a file just copied is
        for args in ([], ["--sequential"]):
            with self.subTest(args=args):
                got = run(SCAN, "-q", *args, "--check", manifest, self.mount)
                self.assertEqual((got.returncode, got.stdout.decode().splitlines()[0]), (3, "damaged: photo"),
                                 got.stdout + got.stderr)
        # Through the cache, the old bytes are what the system answers with.
        got = run(SCAN, "-q", "--cached", "--check", manifest, self.mount)
        self.assertEqual((got.returncode, got.stdout), (0, b"all 2 files match\n"), got.stderr)

    def test_a_file_in_memory_is_read_from_the_device_and_leaves_no_note(self):
        with open(os.path.join(self.mount, "photo"), "rb") as f:
            f.read()
        for args in ([], ["--sequential"]):
            with self.subTest(args=args):
                got, blocks = blocks_read_by(["--json", *args, self.mount])
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertEqual(got.stderr, b"")
                self.assertFalse(json.loads(got.stdout)["through_cache"])
                self.assertGreaterEqual(blocks * 512, (1 << 20) + 4096 + 5000)
        got, blocks = blocks_read_by(["--json", "--cached", self.mount])
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertTrue(json.loads(got.stdout)["through_cache"])
        self.assertLess(blocks * 512, 1 << 20)


class OnAFileSystemThatCannot(unittest.TestCase):
    def test_tmpfs_is_read_through_the_cache_and_says_so_once(self):
        where = tempfile.mkdtemp(prefix="pelorin-tmpfs-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, where)
        for i in range(3):
            with open(os.path.join(where, "f%d" % i), "wb") as f:
                f.write(os.urandom(70000))
        got = run(SCAN, where)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(got.stderr.decode().count("note: read through the system's cache"), 1, got.stderr)
        got = run(SCAN, "-q", "--json", where)
        self.assertEqual(got.stderr, b"")
        self.assertTrue(json.loads(got.stdout)["through_cache"])


if __name__ == "__main__":
    del sys.argv[1:]
    unittest.main(verbosity=2)
