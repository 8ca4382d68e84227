#!/usr/bin/env python3
"""The floors bench/compare measures the scan against: the bare walker reads
every regular file of a tree whole, in any number of threads and reads of
any size, follows no link and opens nothing else (a FIFO would hang it),
and says so when a file could not be read; the memory pass sums the bytes
of a file the same whatever the threads share.

Usage: floors_test.py BARE_WALKER MEMORY_PASS
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

WALKER, MEMORY_PASS = sys.argv[1], sys.argv[2]
AS_ROOT = os.geteuid() == 0


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)


def fields(output):
    return {k: v for k, v in re.findall(r"(\w+)=(\S+)", output)}


def regular_files(root):
    """Count and bytes of the regular files below root, links not followed."""
    count = size = 0
    for directory, _, names in os.walk(root):
        for name in names:
            st = os.lstat(os.path.join(directory, name))
            if stat.S_ISREG(st.st_mode):
                count += 1
                size += st.st_size
    return count, size


class BareWalker(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pelorin-floors-")
        os.chmod(self.root, 0o755)
        self.addCleanup(shutil.rmtree, self.root)
        sizes = [0, 1, 64, 4095, 4096, 131072, 300001]
        for depth in range(4):
            directory = os.path.join(self.root, *["d%d" % d for d in range(depth)])
            os.makedirs(directory, exist_ok=True)
            for i, size in enumerate(sizes):
                with open(os.path.join(directory, "f%d-%d" % (depth, i)), "wb") as f:
                    f.write(os.urandom(size))
            for wide in range(depth * 3):
                os.makedirs(os.path.join(directory, "w%d" % wide, "below"), exist_ok=True)
                with open(os.path.join(directory, "w%d" % wide, "below", "x"), "wb") as f:
                    f.write(os.urandom(wide * 1000))
        os.symlink("f0-6", os.path.join(self.root, "to-file"))
        os.symlink("d0", os.path.join(self.root, "to-directory"))
        os.mkfifo(os.path.join(self.root, "d0", "fifo"))

    def test_every_regular_file_whole_whatever_the_threads_and_reads(self):
        count, size = regular_files(self.root)
        for options in ([], ["--threads", "1"], ["--threads", "3", "--buffer", "4096"], ["--buffer", "1"],
                        ["--threads", "64"]):
            with self.subTest(options=options):
                done = run([WALKER] + options + [self.root])
                self.assertEqual(done.returncode, 0, done.stderr)
                got = fields(done.stdout)
                self.assertEqual((int(got["files"]), int(got["bytes"]), int(got["errors"])), (count, size, 0))

    @unittest.skipUnless(AS_ROOT, "needs root to read as another user")
    def test_a_file_it_may_not_read_is_an_error_and_the_rest_still_read(self):
        secret = os.path.join(self.root, "d0", "d1", "f2-5")
        os.chmod(secret, 0)
        hidden = os.path.join(self.root, "d0", "w1")
        os.chmod(hidden, 0)
        count, size = regular_files(self.root)
        lost = os.path.getsize(secret) + os.path.getsize(os.path.join(hidden, "below", "x"))
        done = run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", WALKER, self.root])
        self.assertEqual(done.returncode, 1, done.stdout)
        got = fields(done.stdout)
        self.assertEqual((int(got["files"]), int(got["bytes"]), int(got["errors"])), (count - 2, size - lost, 2))

    def test_bad_usage(self):
        for args in ([], ["--threads", "0", self.root], ["--buffer", "0", self.root], [self.root, self.root]):
            with self.subTest(args=args):
                self.assertEqual(run([WALKER] + args).returncode, 2)
        self.assertEqual(run([WALKER, os.path.join(self.root, "missing")]).returncode, 1)


class MemoryPass(unittest.TestCase):
    def test_the_sum_of_the_words_and_the_tail_whatever_the_threads(self):
        with tempfile.NamedTemporaryFile(prefix="pelorin-floors-") as f:
            for size in (5, 8, 3 * 4096 + 5, 10 * 4096):
                with self.subTest(size=size):
                    data = os.urandom(size)
                    f.seek(0)
                    f.truncate()
                    f.write(data)
                    f.flush()
                    whole = size // 8 * 8
                    expected = (sum(int.from_bytes(data[i:i + 8], "little") for i in range(0, whole, 8))
                                + sum(data[whole:])) % (1 << 64)
                    for threads in ("1", "2", "5", "8", "64"):
                        done = run([MEMORY_PASS, "--threads", threads, f.name])
                        self.assertEqual(done.returncode, 0, done.stderr)
                        got = fields(done.stdout)
                        self.assertEqual((int(got["bytes"]), int(got["sum"], 16)), (size, expected))

    def test_an_empty_or_missing_file_fails(self):
        with tempfile.NamedTemporaryFile(prefix="pelorin-floors-") as f:
            self.assertEqual(run([MEMORY_PASS, f.name]).returncode, 1)
            self.assertEqual(run([MEMORY_PASS, f.name + ".missing"]).returncode, 1)
            self.assertEqual(run([MEMORY_PASS, "--threads", "0", f.name]).returncode, 2)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
