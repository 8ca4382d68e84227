#!/usr/bin/env python3
"""Reads held to a rate: --bwlimit on a real ext4 in a loop image, read past
the system's cache so that the device is really read. The run's own bytes
over its own seconds keep to the rate, whatever else the machine does; a
run without it reads the same bytes faster, to the same CRC; both trees of
a compare keep to one rate together; what a resumed run takes from its
journal takes none of the rate; and a stop ends a run at once while its
readers sleep for their turn.

Usage: bwlimit_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE [STALL_FUSE]
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, mount_ext4_image, oracle  # noqa: E402

AS_ROOT = os.geteuid() == 0
RATE = 50_000_000
# 100 MB at 50 MB/s is two seconds a limited run: long enough that the
# bucket's burst (a twentieth of a second) and the run's start and end are
# a few percent of it, short enough for a test that makes several.
LARGE = 16
LARGE_BYTES = 5_000_000
SMALL = 1000
SMALL_BYTES = 20_000
TREE_BYTES = LARGE * LARGE_BYTES + SMALL * SMALL_BYTES


def write_tree(root):
    """Large files, which readers share in chunks, and many small ones, each
    read whole by one reader: both ways a file's bytes are asked for."""
    for i in range(LARGE):
        with open(os.path.join(root, "large%02d.bin" % i), "wb") as f:
            f.write(os.urandom(LARGE_BYTES))
    os.mkdir(os.path.join(root, "small"))
    for i in range(SMALL):
        with open(os.path.join(root, "small", "s%04d" % i), "wb") as f:
            f.write(os.urandom(SMALL_BYTES))


def read_so_far(pid):
    """What the process has read so far, by the kernel's count; None once
    it has ended."""
    try:
        with open("/proc/%d/io" % pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))
    except (OSError, StopIteration):
        return None


@unittest.skipUnless(AS_ROOT and shutil.which("mkfs.ext4"), "needs root to mount an ext4 image")
class AtARate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.where = tempfile.mkdtemp(prefix="pelorin-bwlimit-")
        try:
            cls.drive = mount_ext4_image(cls.where, TREE_BYTES + TREE_BYTES // 2 + (16 << 20))
        except BaseException:
            shutil.rmtree(cls.where)
            raise
        try:
            write_tree(cls.drive)
            os.sync()
            cls.crc, cls.bytes = oracle(cls.drive)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["umount", "-l", cls.drive])  # the loop device goes with it
        shutil.rmtree(cls.where)

    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="pelorin-bwlimit-out-")
        self.addCleanup(shutil.rmtree, self.out)
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.out, "state"))

    def scan(self, *args, quiet=True):
        got = subprocess.run([SCAN, *(["-q"] if quiet else []), "--json", *args], capture_output=True, env=self.env,
                             timeout=120)
        self.assertEqual(got.returncode, 0, got.stderr)
        return json.loads(got.stdout), got.stderr

    def assertAtTheRate(self, bytes_read, seconds):
        self.assertGreaterEqual(bytes_read / seconds, 0.9 * RATE, (bytes_read, seconds))
        self.assertLessEqual(bytes_read / seconds, 1.1 * RATE, (bytes_read, seconds))

    def test_a_limited_run_reads_at_the_rate_and_an_unlimited_one_faster_to_the_same_crc(self):
        # Each way the read core reads: chunks shared by readers, files a
        # hash has read whole by one reader, the disk's order of a spinning
        # disk. Alternated, so that neither has the machine to itself more
        # than the other; each run's figures are its own.
        for args in ([], ["--manifest", "LIST"], ["--hash", "sha256", "--manifest", "LIST"], ["--sequential"]):
            with self.subTest(args=args):
                lists = []
                for limit in (["--bwlimit", "50M"], []):
                    lists.append(os.path.join(self.out, "%d.sfv" % len(lists)))
                    got, _ = self.scan(*[arg if arg != "LIST" else lists[-1] for arg in args], *limit, self.drive)
                    self.assertEqual((got["crc"], got["bytes"]), (self.crc, self.bytes))
                    self.assertFalse(got["through_cache"])
                    if limit:
                        self.assertAtTheRate(got["bytes"], got["seconds"])
                        limited = got["seconds"]
                    else:
                        self.assertLess(got["seconds"], limited)
                if "LIST" in args:
                    with open(lists[0], "rb") as a, open(lists[1], "rb") as b:
                        # The header's time aside, line for line.
                        self.assertEqual(a.read().split(b"\n")[3:], b.read().split(b"\n")[3:])

    def test_a_check_and_both_trees_of_a_compare_keep_to_one_rate_together(self):
        manifest = os.path.join(self.out, "drive.sfv")
        self.scan("--manifest", manifest, self.drive)
        # A compare reads both trees: the same drive twice, at once.
        for args, bytes_read in ((["--check", manifest], self.bytes), (["--compare", self.drive], 2 * self.bytes)):
            with self.subTest(args=args[0]):
                start = time.monotonic()
                got, _ = self.scan(*args, "--bwlimit", "50M", self.drive)
                seconds = time.monotonic() - start
                self.assertEqual((got["files"], got["damaged"], got["missing"]), (LARGE + SMALL, [], []))
                # No more than the rate, both trees together; the run's
                # start and end are in this time, so only the least is sure.
                self.assertGreaterEqual(seconds, 0.95 * bytes_read / RATE)

    def test_what_a_resumed_run_takes_from_its_journal_takes_none_of_the_rate(self):
        manifest = os.path.join(self.out, "drive.sfv")
        command = [SCAN, "-q", "--manifest", manifest, "--bwlimit", "50M", self.drive]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        # Stopped once it has read more than half the tree, wherever the
        # machine's load puts that moment.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (read_so_far(process.pid) or TREE_BYTES) < 0.6 * TREE_BYTES:
            time.sleep(0.01)
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, err)
        resumed, err = self.scan("--manifest", manifest, "--bwlimit", "50M", "--resume", self.drive, quiet=False)
        self.assertEqual((resumed["crc"], resumed["bytes"]), (self.crc, self.bytes))
        said = re.search(rb"resumed: (\d+) files \((\d+) bytes\) read before the stop", err)
        self.assertIsNotNone(said, err)
        kept = int(said.group(2))
        self.assertGreaterEqual(kept, TREE_BYTES // 3)
        # The bytes it read itself, at the rate; all it counts, well past it.
        self.assertLessEqual((resumed["bytes"] - kept) / resumed["seconds"], 1.1 * RATE)
        self.assertGreater(resumed["bytes"] / resumed["seconds"], 1.2 * RATE)

    def test_a_stop_ends_a_run_at_once_while_its_readers_wait_for_their_turn(self):
        manifest = os.path.join(self.out, "drive.sfv")
        self.scan("--manifest", manifest, self.drive)
        # At the least rate, the tree would take a thousand seconds.
        for args in (["--bwlimit", "100K", self.drive], ["--check", manifest, "--bwlimit", "100K", self.drive],
                     ["--compare", self.drive, "--bwlimit", "100K", self.drive]):
            for how in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(args=args[0], signal=how):
                    process = subprocess.Popen([SCAN, "-q", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                               env=self.env)
                    # Into its reads, which then wait on the rate.
                    deadline = time.monotonic() + 60
                    while time.monotonic() < deadline and (read_so_far(process.pid) or 1 << 20) < 64 << 10:
                        time.sleep(0.01)
                    process.send_signal(how)
                    # Well within the time the rate would take to read on.
                    _, err = process.communicate(timeout=30)
                    self.assertEqual(process.returncode, 130, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
