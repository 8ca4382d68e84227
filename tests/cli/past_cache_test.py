#!/usr/bin/env python3
"""A verdict about the drive, not about memory: files are read from the
device past the system's cache, on a real ext4 in a loop image, and the
scan says so where a file system cannot, or where a read past it cannot be
proven to reach the device (FUSE: exFAT through exfat-fuse, and the tests'
own FUSE drive).

Usage: past_cache_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import collections
import contextlib
import ctypes
import json
import mmap
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, STALL_FUSE, run, stall_drive  # noqa: E402

AS_ROOT = os.geteuid() == 0
HAS_FUSE = os.access("/dev/fuse", os.R_OK | os.W_OK)
CAN_MOUNT_EXFAT = AS_ROOT and HAS_FUSE and bool(shutil.which("mkfs.exfat") and shutil.which("mount.exfat-fuse"))
NOTE = "note: read through the system's cache"


def blocks_read_by(args):
    """Runs pelorin-scan; its result, and the 512-byte blocks it read from
    devices (what the kernel counts as block input)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock
    got = run(SCAN, *args)
    return got, resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock - before


@contextlib.contextmanager
def held_in_memory(path):
    """The file's pages kept in the system's cache for the block's length (a
    locked mapping of them): memory wanted elsewhere on the machine cannot
    drop them, so a read through the cache keeps answering with them."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
    libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    libc.mlock.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    size = os.path.getsize(path)
    fd = os.open(path, os.O_RDONLY)
    try:
        address = libc.mmap(None, size, mmap.PROT_READ, mmap.MAP_SHARED, fd, 0)
        if address in (None, ctypes.c_void_p(-1).value):
            raise OSError(ctypes.get_errno(), "cannot map " + path)
        try:
            if libc.mlock(address, size) != 0:
                raise OSError(ctypes.get_errno(), "cannot lock " + path)
            yield
        finally:
            libc.munmap(address, size)
    finally:
        os.close(fd)


@unittest.skipUnless(AS_ROOT and shutil.which("mkfs.ext4"), "needs root to mount an ext4 image")
def damage_in_image(test, image, marker):
    """Flips one byte of the file that begins with `marker` in the drive's
    image itself, beneath its file system and whatever it keeps in memory."""
    with open(image, "r+b") as f:
        data = f.read()
        at = data.find(marker)
        test.assertGreaterEqual(at, 0)
        f.seek(at + 100)
        f.write(bytes([data[at + 100] ^ 0xFF]))
    os.sync()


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
        # A small file, read otherwise where none of it is in memory.
        self.small_marker = os.urandom(4096)
        with open(os.path.join(self.mount, "note"), "wb") as f:
            f.write(self.small_marker + os.urandom(20000))
        with open(os.path.join(self.mount, "other"), "wb") as f:
            f.write(os.urandom(5000))
        os.sync()

    def damage_under_the_file_system(self, marker):
        """Changes one byte of the file that begins with `marker` in the
        image itself, as a failing disk would: the file system's cache of
        the file still has the old."""
        damage_in_image(self, self.image, marker)

    def test_a_check_sees_the_device_where_memory_still_holds_the_old_bytes(self):
        manifest = os.path.join(self.where, "drive.sfv")
        # In memory as written, as a file just copied is, and kept there: a
        # large file, and a small one.
        with held_in_memory(os.path.join(self.mount, "photo")), held_in_memory(os.path.join(self.mount, "note")):
            got = run(SCAN, "-q", "--manifest", manifest, self.mount)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.damage_under_the_file_system(self.marker)
            self.damage_under_the_file_system(self.small_marker)
            for args in ([], ["--sequential"]):
                with self.subTest(args=args):
                    got = run(SCAN, "-q", *args, "--check", manifest, self.mount)
                    self.assertEqual((got.returncode, sorted(got.stdout.decode().splitlines()[:2])),
                                     (3, ["damaged: note", "damaged: photo"]), got.stdout + got.stderr)
            # Through the cache, the old bytes are what the system answers with.
            got = run(SCAN, "-q", "--cached", "--check", manifest, self.mount)
            self.assertEqual((got.returncode, got.stdout), (0, b"all 3 files match\n"), got.stderr)

    def test_a_file_in_memory_is_read_from_the_device_and_leaves_no_note(self):
        with open(os.path.join(self.mount, "photo"), "rb") as f:
            f.read()
        for args in ([], ["--sequential"]):
            with self.subTest(args=args):
                got, blocks = blocks_read_by(["--json", *args, self.mount])
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertEqual(got.stderr, b"")
                self.assertFalse(json.loads(got.stdout)["through_cache"])
                self.assertGreaterEqual(blocks * 512, (1 << 20) + 4096 + 4096 + 20000 + 5000)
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


def opens_by(args, names):
    """Runs pelorin-scan under strace; its result, and how many times each of
    `names` was opened (every open, by every thread)."""
    with tempfile.NamedTemporaryFile(prefix="pelorin-opens-") as trace:
        # LeakSanitizer cannot work under ptrace: in a sanitized build the
        # leak check is left to the runs that are not traced.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        got = run("strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace.name, "-E", f"ASAN_OPTIONS={asan}",
                  SCAN, *args)
        opened = collections.Counter()
        with open(trace.name, errors="replace") as lines:
            log = lines.read().splitlines()
        for line in log:
            found = re.search(r'open(?:at)?\((?:[^,]*, )?"([^"]*)"', line)
            if found and found.group(1) in names:
                opened[found.group(1)] += 1
    return got, opened


@contextlib.contextmanager
def exfat_drive(test, where):
    """exFAT through exfat-fuse on a loop device over a small image: yields
    the image, the loop device and the mount point."""
    image = os.path.join(where, "exfat.img")
    mount = os.path.join(where, "exfat")
    os.mkdir(mount)
    with open(image, "wb") as f:
        f.truncate(32 << 20)
    subprocess.run(["mkfs.exfat", image], check=True, capture_output=True)
    loop = subprocess.run(["losetup", "--find", "--show", image], check=True, capture_output=True,
                          text=True).stdout.strip()
    try:
        subprocess.run(["mount.exfat-fuse", loop, mount], check=True, capture_output=True)
        try:
            yield image, loop, mount
        finally:
            subprocess.run(["umount", "-l", mount])
    finally:
        subprocess.run(["losetup", "-d", loop])


@unittest.skipUnless(HAS_FUSE, "needs /dev/fuse")
class OnFuse(unittest.TestCase):
    """A FUSE drive takes a read past the cache and its process answers it
    as it likes: exfat-fuse from the system's cache of its block device.
    Such a drive is read through the cache, and the scan says so; nor can it
    tell where its files lie, so the disk's order reads it as listed, each
    file opened once."""

    def drives(self):
        """(what, mount point, names of its files) of each FUSE drive at
        hand, mounted for the test's length."""
        where = tempfile.mkdtemp(prefix="pelorin-fuse-cache-")
        self.addCleanup(shutil.rmtree, where)
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)  # before the directory goes
        found = []
        if CAN_MOUNT_EXFAT:
            _, _, mount = stack.enter_context(exfat_drive(self, where))
            names = ["f%d" % i for i in range(6)]
            for name in names:
                with open(os.path.join(mount, name), "wb") as f:
                    f.write(os.urandom(70000))
            found.append(("exfat-fuse", mount, names))
        if STALL_FUSE:
            mount, _, _ = stack.enter_context(stall_drive(self, "plain"))
            found.append(("the tests' FUSE drive", mount, list("abcdef")))
        if not found:
            self.skipTest("needs root and exfat-fuse, or the tests' FUSE daemon")
        return found

    def test_a_fuse_drive_is_read_through_the_cache_and_says_so(self):
        for what, mount, _ in self.drives():
            for args in ([], ["--sequential"]):
                with self.subTest(drive=what, args=args):
                    got = run(SCAN, *args, mount)
                    self.assertEqual(got.returncode, 0, got.stderr)
                    self.assertEqual(got.stderr.decode().count(NOTE), 1, got.stderr)
                    got = run(SCAN, "-q", "--json", *args, mount)
                    self.assertEqual((got.returncode, got.stderr), (0, b""))
                    self.assertTrue(json.loads(got.stdout)["through_cache"])
            # Asked for, the cache is no news.
            got = run(SCAN, "--json", "--cached", mount)
            self.assertEqual((got.returncode, got.stderr), (0, b""), what)
            self.assertTrue(json.loads(got.stdout)["through_cache"], what)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_a_drive_that_cannot_tell_where_its_files_lie_has_each_opened_once(self):
        for what, mount, names in self.drives():
            listed = run(SCAN, "-q", "--cached", mount)  # the listing's order: the CRC every order gives
            self.assertEqual(listed.returncode, 0, listed.stderr)
            for args in ([], ["--sequential"], ["--sequential", "--cached"]):
                with self.subTest(drive=what, args=args):
                    got, opened = opens_by(["-q", *args, mount], names)
                    self.assertEqual((got.returncode, got.stdout), (0, listed.stdout), got.stderr)
                    self.assertEqual(opened, collections.Counter(names))

    @unittest.skipUnless(CAN_MOUNT_EXFAT, "needs root and exfat-fuse")
    def test_a_byte_changed_under_exfat_fuse_is_found_once_its_device_cache_is_dropped(self):
        where = tempfile.mkdtemp(prefix="pelorin-fuse-damage-")
        self.addCleanup(shutil.rmtree, where)
        with exfat_drive(self, where) as (image, loop, mount):
            marker = os.urandom(4096)  # a block no other place of the image holds
            with open(os.path.join(mount, "photo"), "wb") as f:
                f.write(marker + os.urandom(1 << 20))
            with open(os.path.join(mount, "other"), "wb") as f:
                f.write(os.urandom(5000))
            os.sync()
            manifest = os.path.join(where, "drive.sfv")
            got = run(SCAN, "-q", "--manifest", manifest, mount)
            self.assertEqual(got.returncode, 0, got.stderr)
            # As a failing disk would: the system's cache of the loop device,
            # which exfat-fuse reads, and of the file, still hold the old byte.
            damage_in_image(self, image, marker)
            with open(os.path.join(mount, "photo"), "rb") as f:
                f.read()
            # Whatever the drive answers now, the verdict says it came
            # through a cache.
            for args in ([], ["--sequential"]):
                with self.subTest(args=args):
                    got = run(SCAN, *args, "--check", manifest, mount)
                    self.assertIn(got.returncode, (0, 3), got.stderr)
                    self.assertIn(NOTE, got.stderr.decode())
            # With the device's cache dropped, exfat-fuse reads the image
            # again, and the reads asked past the kernel's cache of the file
            # reach it.
            subprocess.run(["blockdev", "--flushbufs", loop], check=True)
            for args in ([], ["--sequential"]):
                with self.subTest(args=args, flushed=True):
                    got = run(SCAN, "-q", *args, "--check", manifest, mount)
                    self.assertEqual((got.returncode, got.stdout.decode().splitlines()[0]), (3, "damaged: photo"),
                                     got.stdout + got.stderr)


if __name__ == "__main__":
    del sys.argv[1:]
    unittest.main(verbosity=2)
